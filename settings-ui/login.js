"use strict";
// The sign-in window's controller: sign in or register with the cloud
// account, checks before anything is sent, and the outcome in the user's
// language. On success the native side closes this window and brings the
// main window forward; the page only shows its success text.
//
// Expects: theme.js (window.OmbrelinTheme), the page API (window.__VELLUM__)
// and window.__ombrelinAppVersion from the version bootstrap; shows the
// notice of set-aside files through file-notice.js when that is loaded.
(function () {
  const STR = {
    en: {
      brand: "Vellumbrook",
      subtitleLogin: "Sign in with your membership account to continue.",
      subtitleRegister: "Create a membership account to get started.",
      tabLogin: "Sign in",
      tabRegister: "Register",
      email: "Email",
      password: "Password",
      confirm: "Confirm password",
      signIn: "Sign in",
      signingIn: "Signing in…",
      register: "Create account",
      registering: "Creating account…",
      showPassword: "Show password",
      hidePassword: "Hide password",
      quit: "Quit",
      needEmail: "Enter your email.",
      needPassword: "Enter your password.",
      fillAll: "Please fill in all fields.",
      invalidEmail: "Enter a valid email address.",
      emailNoSpaces: "Email cannot contain spaces.",
      emailNoChinese: "Email cannot contain Chinese characters.",
      passwordMismatch: "Passwords do not match.",
      passwordMinLen: "Password must be at least 6 characters.",
      registerOk: "Registered. Signing you in…",
      emailAlready: "This email is already registered.",
      networkError: "Network error. Please try again.",
      incorrectPassword: "Incorrect password",
      acctNotExist: "Account does not exist",
      loginFailed: "Sign-in failed",
      invalidEmailOrPassword: "Incorrect email or password",
      unreachable: "Could not reach the cloud service at {origin}: {reason}.",
      unreachableProxy: "Could not reach the cloud service at {origin} through the proxy {proxy}: {reason}.",
      "reason.connection refused": "connection refused",
      "reason.name not found": "name not found",
      "reason.proxy name not found": "the proxy's name was not found",
      "reason.certificate not trusted": "certificate not trusted",
      "reason.secure connection failed": "secure connection failed",
      "reason.timed out": "timed out",
      "reason.connection lost": "connection lost",
      "reason.the proxy refused the request": "the proxy refused the request",
      "reason.the proxy address is not valid": "the proxy address is not valid",
      networkSettings: "Network settings",
      subtitleNetwork: "The proxy that sign-in and every cloud request go through.",
      proxyMode: "Proxy",
      modeSystem: "System proxy",
      modeDirect: "No proxy",
      modeCustom: "Custom proxy",
      proxyScheme: "Type",
      proxyHost: "Host",
      proxyPort: "Port",
      proxyUser: "User name (optional)",
      proxyPassword: "Password (optional)",
      passwordKept: "Unchanged",
      back: "Back",
      save: "Save",
      saving: "Saving…",
      networkSaved: "Network settings saved.",
      needHostPort: "Enter the proxy's host and a port from 1 to 65535.",
      refusedLocked: "Vellumbrook is locked.",
      refusedForbidden: "This action is not allowed here.",
      networkSaveFail: "The network settings could not be saved: {detail}",
    },
    zh: {
      brand: "Vellumbrook",
      subtitleLogin: "请使用会员账号登录后继续。",
      subtitleRegister: "创建会员账号，开始使用。",
      tabLogin: "登录",
      tabRegister: "注册",
      email: "邮箱",
      password: "密码",
      confirm: "确认密码",
      signIn: "登录",
      signingIn: "正在登录…",
      register: "创建账号",
      registering: "正在注册…",
      showPassword: "显示密码",
      hidePassword: "隐藏密码",
      quit: "退出",
      needEmail: "请输入邮箱。",
      needPassword: "请输入密码。",
      fillAll: "请填写所有字段。",
      invalidEmail: "请输入有效的邮箱地址。",
      emailNoSpaces: "邮箱不能包含空格。",
      emailNoChinese: "邮箱不能包含中文。",
      passwordMismatch: "两次输入的密码不一致。",
      passwordMinLen: "密码长度至少 6 位。",
      registerOk: "注册成功，正在登录…",
      emailAlready: "该邮箱已注册。",
      networkError: "网络错误，请稍后重试。",
      incorrectPassword: "密码错误",
      acctNotExist: "账号不存在",
      loginFailed: "登录失败",
      invalidEmailOrPassword: "邮箱或密码不正确",
      unreachable: "无法连接云服务 {origin}：{reason}。",
      unreachableProxy: "无法经由代理 {proxy} 连接云服务 {origin}：{reason}。",
      "reason.connection refused": "连接被拒绝",
      "reason.name not found": "找不到该主机名",
      "reason.proxy name not found": "找不到代理的主机名",
      "reason.certificate not trusted": "证书不受信任",
      "reason.secure connection failed": "安全连接失败",
      "reason.timed out": "连接超时",
      "reason.connection lost": "连接中断",
      "reason.the proxy refused the request": "代理拒绝了该请求",
      "reason.the proxy address is not valid": "代理地址无效",
      networkSettings: "网络设置",
      subtitleNetwork: "登录及所有云服务请求所经由的代理。",
      proxyMode: "代理",
      modeSystem: "系统代理",
      modeDirect: "不使用代理",
      modeCustom: "自定义代理",
      proxyScheme: "类型",
      proxyHost: "主机",
      proxyPort: "端口",
      proxyUser: "用户名（可选）",
      proxyPassword: "密码（可选）",
      passwordKept: "未更改",
      back: "返回",
      save: "保存",
      saving: "正在保存…",
      networkSaved: "网络设置已保存。",
      needHostPort: "请输入代理的主机和 1 到 65535 之间的端口。",
      refusedLocked: "Vellumbrook 已锁定。",
      refusedForbidden: "此处不允许此操作。",
      networkSaveFail: "无法保存网络设置：{detail}",
    },
  };

  const CJK = /[\u4e00-\u9fff]/;
  const LABEL = "(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)";
  const EMAIL = new RegExp("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@" + LABEL + "(?:\\." + LABEL + ")+$");

  const state = { lang: "zh", mode: "login", busy: false, network: false, storedProxy: null };

  function $(id) {
    return document.getElementById(id);
  }

  function t(key, vars) {
    const table = STR[state.lang] || STR.en;
    let text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : STR.en[key];
    if (text === undefined) text = key;
    if (vars) {
      text = text.replace(/\{(\w+)\}/g, (whole, name) =>
        Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole);
    }
    return text;
  }

  function invoke(cmd, args) {
    const api = window.__VELLUM__;
    if (!api || !api.core || typeof api.core.invoke !== "function") {
      return Promise.reject(new Error("Vellumbrook login requires the desktop runtime."));
    }
    return api.core.invoke(cmd, args || {});
  }

  function errorText(e) {
    if (e && typeof e === "object" && "message" in e) return e.message;
    return e;
  }

  // The network save's refusals in the window's language: the table the
  // settings window shares (refusals.js) knows them; this window words them
  // with its own texts, a file that could not be written with its detail.
  const NETWORK_REFUSALS = {
    "refusal.proxyHostPort": "needHostPort",
    "security.errLocked": "refusedLocked",
    "refusal.forbidden": "refusedForbidden",
  };

  function networkErrorText(e) {
    const raw = String(errorText(e) || "");
    const shared = window.VellumRefusals;
    const found = raw && shared && typeof shared.match === "function" ? shared.match(raw) : null;
    if (!found) return raw || t("loginFailed");
    if (Object.prototype.hasOwnProperty.call(NETWORK_REFUSALS, found.key)) return t(NETWORK_REFUSALS[found.key]);
    return t("networkSaveFail", { detail: found.detail || raw });
  }

  function applyTheme(theme) {
    const themes = window.OmbrelinTheme;
    if (!themes || typeof themes.apply !== "function") return;
    const prefersDark = !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
    themes.apply(document, theme, prefersDark);
  }

  function setText(id, text) {
    const el = $(id);
    if (el) el.textContent = text;
  }

  function syncEyeLabel(button) {
    const label = button.getAttribute("aria-pressed") === "true" ? t("hidePassword") : t("showPassword");
    button.setAttribute("aria-label", label);
    button.title = label;
  }

  // The network view's fixed texts: element id, text key.
  const NETWORK_TEXTS = [
    ["login-network", "networkSettings"],
    ["network-mode-label", "proxyMode"],
    ["network-mode-system", "modeSystem"],
    ["network-mode-direct", "modeDirect"],
    ["network-mode-custom", "modeCustom"],
    ["network-scheme-label", "proxyScheme"],
    ["network-host-label", "proxyHost"],
    ["network-port-label", "proxyPort"],
    ["network-user-label", "proxyUser"],
    ["network-password-label", "proxyPassword"],
    ["network-back", "back"],
  ];

  function applyCopy() {
    const register = state.mode === "register";
    document.documentElement.lang = state.lang === "en" ? "en" : "zh-CN";
    const version = window.__ombrelinAppVersion ? String(window.__ombrelinAppVersion) : "0.0.0";
    document.title = (register ? t("tabRegister") : t("tabLogin")) + " · Vellumbrook v" + version;
    setText("login-heading", t("brand"));
    setText("login-subtitle", state.network ? t("subtitleNetwork") : register ? t("subtitleRegister") : t("subtitleLogin"));
    setText("tab-login", t("tabLogin"));
    setText("tab-register", t("tabRegister"));
    setText("login-email-label", t("email"));
    setText("login-password-label", t("password"));
    setText("register-email-label", t("email"));
    setText("register-password-label", t("password"));
    setText("register-confirm-label", t("confirm"));
    setText("login-submit", state.busy && !register ? t("signingIn") : t("signIn"));
    setText("register-submit", state.busy && register ? t("registering") : t("register"));
    for (const [id, key] of NETWORK_TEXTS) setText(id, t(key));
    setText("network-save", state.busy && state.network ? t("saving") : t("save"));
    const quit = $("login-quit");
    if (quit) {
      quit.setAttribute("aria-label", t("quit"));
      quit.title = t("quit");
    }
    for (const id of ["toggle-login-password", "toggle-register-password", "toggle-register-confirm"]) {
      const button = $(id);
      if (button) syncEyeLabel(button);
    }
  }

  function setError(text, look) {
    const line = $("login-error");
    if (!line) return;
    line.textContent = text || "";
    // A new message is read from its start, however far the last one was
    // scrolled in its box.
    line.scrollTop = 0;
    line.classList.toggle("is-info", look === "info");
    line.classList.toggle("is-success", look === "success");
  }

  // Scrolls as much of a message that ran below the window into view as
  // can be shown without moving |keep| (the button that sends the form)
  // above the top.
  function revealMessage(keep) {
    const box = $("login-body");
    const line = $("login-error");
    if (!box || !line) return;
    const view = box.getBoundingClientRect();
    const below = line.getBoundingClientRect().bottom - view.bottom;
    if (below <= 0) return;
    const room = keep ? keep.getBoundingClientRect().top - view.top : below;
    box.scrollTop += Math.max(0, Math.min(below, room));
  }

  // A refused call: its reason below the form, and the keyboard back in the
  // field to fix (the email when the service refused it, else the
  // password), so that Enter sends again. Busy must be off: a disabled
  // field takes no focus.
  function showFailure(raw, emailField, passwordField, submit) {
    const text = localizeAuthError(raw);
    setError(text);
    const emailRefused = text === t("acctNotExist") || text === t("emailAlready");
    const field = $(emailRefused ? emailField : passwordField);
    if (field) field.focus();
    revealMessage($(submit));
  }

  function showRegisterEmailError(text) {
    const line = $("register-email-error");
    if (line) {
      line.textContent = text || "";
      line.hidden = !text;
    }
    const input = $("register-email");
    if (input) input.classList.toggle("input-invalid", !!text);
    setError("");
  }

  function clearRegisterEmailError() {
    showRegisterEmailError("");
  }

  function switchTab(next) {
    if (state.busy) return;
    state.mode = next === "register" ? "register" : "login";
    const register = state.mode === "register";
    for (const [id, on] of [["tab-login", !register], ["tab-register", register]]) {
      const tab = $(id);
      tab.classList.toggle("is-active", on);
      tab.setAttribute("aria-selected", on ? "true" : "false");
    }
    $("login-form").hidden = register;
    $("register-form").hidden = !register;
    setError("");
    clearRegisterEmailError();
    applyCopy();
    $(register ? "register-email" : "login-email").focus();
  }

  function setBusy(on) {
    state.busy = !!on;
    const controls = ["login-submit", "register-submit", "tab-login", "tab-register"];
    for (const id of controls.concat(["login-network", "network-back", "network-save"])) {
      if ($(id)) $(id).disabled = state.busy;
    }
    for (const form of [$("login-form"), $("register-form"), $("network-form")]) {
      if (!form) continue;
      for (const input of form.querySelectorAll("input, select")) input.disabled = state.busy;
    }
    applyCopy();
  }

  // The native side's text for a cloud service it could not reach:
  // "request failed: could not reach <origin>[ through the proxy <proxy>]:
  // <reason>", the reason in fixed plain words (or the client's own).
  const UNREACHABLE = /^request failed: could not reach (\S+)(?: through the proxy (\S+))?: (.+)$/;

  function localizeUnreachable(err) {
    const m = UNREACHABLE.exec(err);
    if (!m) return null;
    const key = "reason." + m[3];
    const reason = Object.prototype.hasOwnProperty.call(STR.en, key) ? t(key) : m[3];
    const vars = { origin: m[1], proxy: m[2] || "", reason: reason };
    return m[2] ? t("unreachableProxy", vars) : t("unreachable", vars);
  }

  function localizeAuthError(raw) {
    let err = String(raw === null || raw === undefined ? "" : raw).trim();
    if (!err) return t("loginFailed");
    const unreachable = localizeUnreachable(err);
    if (unreachable) return unreachable;
    err = err.replace(/^HTTP\s*\d+\s*:\s*/i, "");
    err = err.replace(/^[A-Z0-9_]+\s*:\s*/, "");
    const lower = err.toLowerCase();
    const has = (...words) => words.some((w) => lower.includes(w));
    if (has("user not found", "account not found", "email not found")) return t("acctNotExist");
    if (has("incorrect password", "wrong password", "invalid credentials", "invalid password")) {
      return t("incorrectPassword");
    }
    if (has("invalid email", "email or password")) return t("invalidEmailOrPassword");
    if (has("already registered", "email already") || err.includes("已注册")) return t("emailAlready");
    if (has("network", "request failed", "timed out", "timeout", "connection")) return t("networkError");
    if (CJK.test(err)) return err;
    return err || t("loginFailed");
  }

  function isValidEmail(text) {
    return EMAIL.test(String(text || "").trim());
  }

  async function doLogin(email, password) {
    setBusy(true);
    setError("");
    let failure = null;
    try {
      await invoke("membership_login", { email, password, apiBase: null });
    } catch (e) {
      failure = { raw: errorText(e) };
    }
    setBusy(false);
    if (failure) showFailure(failure.raw, "login-email", "login-password", "login-submit");
  }

  function onLoginSubmit(event) {
    if (event) event.preventDefault();
    if (state.busy) return;
    const email = $("login-email").value.trim();
    const password = $("login-password").value;
    if (!email) {
      setError(t("needEmail"));
      $("login-email").focus();
      return;
    }
    if (!password) {
      setError(t("needPassword"));
      $("login-password").focus();
      return;
    }
    doLogin(email, password);
  }

  async function onRegisterSubmit(event) {
    if (event) event.preventDefault();
    if (state.busy) return;
    const raw = $("register-email").value;
    if (/\s/.test(raw)) {
      showRegisterEmailError(t("emailNoSpaces"));
      return;
    }
    if (CJK.test(raw)) {
      showRegisterEmailError(t("emailNoChinese"));
      return;
    }
    // The password is taken exactly as typed, like at sign-in: what is
    // registered is what later signs in.
    const email = raw.trim();
    const password = $("register-password").value;
    const confirm = $("register-confirm").value;
    if (!email || !password.trim() || !confirm.trim()) {
      clearRegisterEmailError();
      setError(t("fillAll"));
      return;
    }
    if (!isValidEmail(email)) {
      showRegisterEmailError(t("invalidEmail"));
      return;
    }
    clearRegisterEmailError();
    if (password !== confirm) {
      setError(t("passwordMismatch"));
      return;
    }
    if (password.length < 6) {
      setError(t("passwordMinLen"));
      return;
    }
    setBusy(true);
    setError(t("registering"), "info");
    let failure = null;
    try {
      await invoke("membership_register", { email, password });
      setError(t("registerOk"), "success");
    } catch (e) {
      failure = { raw: errorText(e) };
    }
    setBusy(false);
    if (failure) showFailure(failure.raw, "register-email", "register-password", "register-submit");
  }

  // ---- Network settings (the program-wide proxy) ----

  function showCustomFields() {
    $("network-custom").hidden = $("network-mode").value !== "custom";
  }

  function fillNetworkForm(settings) {
    const mode = settings && typeof settings.proxy_mode === "string" ? settings.proxy_mode : "system";
    $("network-mode").value = ["system", "direct", "custom"].indexOf(mode) >= 0 ? mode : "system";
    const custom = settings && settings.proxy_custom && typeof settings.proxy_custom === "object" ? settings.proxy_custom : null;
    state.storedProxy = custom;
    $("network-scheme").value = custom && ["http", "https", "socks5"].indexOf(custom.scheme) >= 0 ? custom.scheme : "http";
    $("network-host").value = custom && typeof custom.host === "string" ? custom.host : "";
    $("network-port").value = custom && Number(custom.port) > 0 ? String(custom.port) : "";
    $("network-user").value = custom && typeof custom.username === "string" ? custom.username : "";
    // The stored password never comes to this page: an empty field keeps it.
    $("network-password").value = "";
    $("network-password").placeholder = custom && custom.username ? t("passwordKept") : "";
    showCustomFields();
  }

  function showNetwork(on) {
    state.network = !!on;
    const register = state.mode === "register";
    document.querySelector(".tabs").hidden = state.network;
    $("login-form").hidden = state.network || register;
    $("register-form").hidden = state.network || !register;
    $("network-form").hidden = !state.network;
    $("login-network").hidden = state.network;
    clearRegisterEmailError();
    applyCopy();
  }

  async function openNetwork() {
    if (state.busy) return;
    let settings = null;
    try {
      settings = await invoke("get_settings", {});
    } catch (_) {
      settings = null;
    }
    fillNetworkForm(settings);
    showNetwork(true);
    $("network-mode").focus();
  }

  // The first field of the current form that is still empty, else the
  // password.
  function focusForm() {
    const ids = state.mode === "register"
      ? ["register-email", "register-password", "register-confirm"]
      : ["login-email", "login-password"];
    const empty = ids.find((id) => !$(id).value);
    $(empty || ids[1]).focus();
  }

  function closeNetwork() {
    if (state.busy) return;
    showNetwork(false);
    $(state.mode === "register" ? "register-email" : "login-email").focus();
  }

  async function onNetworkSubmit(event) {
    if (event) event.preventDefault();
    if (state.busy) return;
    const mode = $("network-mode").value;
    const host = $("network-host").value.trim();
    const portText = $("network-port").value.trim();
    const port = /^\d{1,5}$/.test(portText) ? Number(portText) : 0;
    const args = { mode: mode };
    if (mode === "custom" || host) {
      if (!host || port < 1 || port > 65535) {
        setError(t("needHostPort"));
        $(host ? "network-port" : "network-host").focus();
        return;
      }
      const password = $("network-password").value;
      args.custom = {
        scheme: $("network-scheme").value,
        host: host,
        port: port,
        username: $("network-user").value.trim(),
        password: password,
      };
      args.keepPassword = password === "";
    }
    setBusy(true);
    setError("");
    let saved = false;
    try {
      await invoke("set_network_proxy", args);
      saved = true;
    } catch (e) {
      setError(networkErrorText(e));
    }
    setBusy(false);
    if (!saved) {
      $(mode === "custom" ? "network-host" : "network-mode").focus();
      return;
    }
    showNetwork(false);
    setError(t("networkSaved"), "success");
    // Back where the user left off, so that Enter signs in at once.
    focusForm();
  }

  function bindEyeToggle(button, field) {
    if (!button || !field) return;
    button.addEventListener("click", () => {
      const show = field.type === "password";
      field.type = show ? "text" : "password";
      button.setAttribute("aria-pressed", show ? "true" : "false");
      syncEyeLabel(button);
    });
  }

  function currentWindow() {
    const api = window.__VELLUM__;
    if (!api || !api.window || typeof api.window.getCurrentWindow !== "function") return null;
    try {
      return api.window.getCurrentWindow();
    } catch (_) {
      return null;
    }
  }

  function closeLoginWindow() {
    const win = currentWindow();
    if (!win || typeof win.close !== "function") {
      window.close();
      return;
    }
    Promise.resolve()
      .then(() => win.close())
      .catch(() => window.close());
  }

  // The card's blank areas move the window; its controls do not.
  function onDragStart(event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!target || !target.closest || !target.closest("[data-drag]")) return;
    if (target.closest("button, input, label, a, select, textarea")) return;
    const win = currentWindow();
    if (win && typeof win.startDragging === "function") {
      Promise.resolve()
        .then(() => win.startDragging())
        .catch(() => {});
    }
  }

  async function init() {
    try {
      const settings = await invoke("get_settings", {});
      const uiLang = settings && typeof settings.ui_lang === "string" ? settings.ui_lang.toLowerCase() : "";
      state.lang = uiLang === "en" || uiLang.startsWith("en-") ? "en" : "zh";
      const theme = settings && typeof settings.theme === "string" && settings.theme ? settings.theme : "light";
      applyTheme(theme);
    } catch (_) {
      try {
        applyTheme(await invoke("get_theme", {}));
      } catch (_e) {
        applyTheme("light");
      }
    }
    applyCopy();
    $("tab-login").addEventListener("click", () => switchTab("login"));
    $("tab-register").addEventListener("click", () => switchTab("register"));
    $("login-form").addEventListener("submit", onLoginSubmit);
    $("register-form").addEventListener("submit", onRegisterSubmit);
    $("login-quit").addEventListener("click", closeLoginWindow);
    $("login-network").addEventListener("click", openNetwork);
    $("network-back").addEventListener("click", closeNetwork);
    $("network-mode").addEventListener("change", showCustomFields);
    $("network-form").addEventListener("submit", onNetworkSubmit);
    bindEyeToggle($("toggle-login-password"), $("login-password"));
    bindEyeToggle($("toggle-register-password"), $("register-password"));
    bindEyeToggle($("toggle-register-confirm"), $("register-confirm"));
    document.addEventListener("mousedown", onDragStart);
    const notices = window.OmbrelinFileNotice;
    if (notices && $("file-notice-slot")) {
      notices.mount($("file-notice-slot"), { invoke: invoke, lang: state.lang, compact: true });
    }
    // Without moving the view: a notice above the form is read first.
    $("login-email").focus({ preventScroll: true });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", init, { once: true });
  } else {
    init();
  }
})();
