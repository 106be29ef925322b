"use strict";
// The sign-in window's page: language and theme at start, the checks before
// anything is sent, the busy guard, and the localisation of native errors.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile, reject } = require("./harness");

async function loginPage(invoke, before) {
  const page = createPage({
    html: readRepoFile("settings-ui/login.html"),
    clock: false,
    invoke: Object.assign({ get_settings: { ui_lang: "en", theme: "ocean" } }, invoke || {}),
    before(window) {
      window.__ombrelinAppVersion = "2.6.6";
      if (before) before(window);
    },
  });
  page.load("settings-ui/theme.js");
  page.load("settings-ui/refusals.js");
  page.load("settings-ui/login.js");
  await page.api.settle();
  page.$ = (id) => page.document.getElementById(id);
  page.message = () => page.$("login-error").textContent;
  page.submit = async (formId) => {
    page.$(formId).dispatchEvent(new page.window.Event("submit", { bubbles: true, cancelable: true }));
    await page.flush();
  };
  page.fillRegister = (email, password, confirm) => {
    page.$("register-email").value = email;
    page.$("register-password").value = password;
    page.$("register-confirm").value = confirm === undefined ? password : confirm;
  };
  return page;
}

// A page whose sign-in and registration both fail with the text given to
// page.refuse, its sign-in form filled in.
async function refusingPage(invoke) {
  let refusal = "";
  const fail = () => {
    throw new Error(refusal);
  };
  const page = await loginPage(Object.assign({ membership_login: fail, membership_register: fail }, invoke || {}));
  page.refuse = (text) => (refusal = text);
  page.$("login-email").value = "a@x.io";
  page.$("login-password").value = "pw";
  return page;
}

test("start: language and theme from the settings, else Chinese and get_theme or light", async () => {
  for (const [uiLang, lang] of [["en", "en"], ["EN-gb", "en"], ["en_US", "zh-CN"], ["fr", "zh-CN"], [undefined, "zh-CN"]]) {
    const page = await loginPage({ get_settings: { ui_lang: uiLang, theme: "" } });
    assert.equal(page.document.documentElement.lang, lang, String(uiLang));
    assert.equal(page.document.documentElement.dataset.theme, "light");
    page.close();
  }
  const en = await loginPage();
  assert.equal(en.document.documentElement.dataset.theme, "ocean");
  assert.equal(en.document.title, "Sign in · Vellumbrook v2.6.6");
  assert.equal(en.$("login-submit").textContent, "Sign in");
  assert.equal(en.$("login-subtitle").textContent, "Sign in with your membership account to continue.");
  assert.equal(en.document.activeElement, en.$("login-email"));
  en.click(en.$("tab-register"));
  assert.equal(en.document.title, "Register · Vellumbrook v2.6.6");
  assert.ok(en.$("login-form").hidden && !en.$("register-form").hidden);
  assert.equal(en.$("tab-register").getAttribute("aria-selected"), "true");
  assert.equal(en.document.activeElement, en.$("register-email"));
  en.close();

  const fallback = await loginPage({ get_settings: reject("no settings"), get_theme: "forest" });
  assert.equal(fallback.document.documentElement.dataset.theme, "forest");
  assert.equal(fallback.$("login-submit").textContent, "登录");
  fallback.close();
  const bare = await loginPage({ get_settings: reject("no"), get_theme: reject("no") });
  assert.equal(bare.document.documentElement.dataset.theme, "light");
  assert.equal(bare.document.documentElement.lang, "zh-CN");
  bare.close();
});

test("sign-in sends the email trimmed and the password as typed, once while busy", async () => {
  let release;
  const page = await loginPage({
    membership_login: () => new Promise((resolve) => (release = resolve)),
  });
  page.$("login-email").value = "  ";
  await page.submit("login-form");
  assert.equal(page.message(), "Enter your email.");
  page.$("login-email").value = " User@Example.test ";
  await page.submit("login-form");
  assert.equal(page.message(), "Enter your password.");
  assert.equal(page.document.activeElement, page.$("login-password"));

  page.$("login-password").value = "  secret  ";
  await page.submit("login-form");
  await page.submit("login-form");  // Enter again while the first call runs
  const calls = page.api.callsOf("membership_login");
  assert.equal(calls.length, 1);
  assert.deepEqual(calls[0].args, { email: "User@Example.test", password: "  secret  ", apiBase: null });
  assert.equal(page.$("login-submit").textContent, "Signing in…");
  assert.ok(page.$("login-submit").disabled && page.$("tab-register").disabled && page.$("register-email").disabled);
  page.click(page.$("tab-register"));
  assert.ok(!page.$("login-form").hidden);
  release({ kind: "ok" });
  await page.flush();
  assert.ok(!page.$("login-submit").disabled);
  assert.equal(page.$("login-submit").textContent, "Sign in");
  assert.equal(page.message(), "");
  page.close();
});

// However the form is sent twice (Enter twice, Enter and a click, a double
// click), one sign-in or registration goes out while the first is on its way.
test("sign-in and registration go out once however the form is sent twice", async () => {
  const forms = [
    ["sign in", "login-form", "login-submit", "membership_login", (page) => {
      page.$("login-email").value = "user@example.test";
      page.$("login-password").value = "secret";
    }],
    ["register", "register-form", "register-submit", "membership_register", (page) => {
      page.click(page.$("tab-register"));
      page.fillRegister("user@example.test", "secret1");
    }],
  ];
  const twice = [
    ["Enter twice", (page, form) => [page.submit(form), page.submit(form)]],
    ["Enter and a click", (page, form, button) => [page.submit(form), page.click(page.$(button))]],
    ["a double click", (page, form, button) => [page.click(page.$(button)), page.click(page.$(button))]],
  ];
  for (const [what, form, button, command, fill] of forms) {
    for (const [how, send] of twice) {
      let release = null;
      const page = await loginPage({ [command]: () => new Promise((resolve) => (release = resolve)) });
      fill(page);
      await Promise.all(send(page, form, button));
      await page.flush();
      assert.equal(page.api.callsOf(command).length, 1, what + ", " + how);
      assert.equal(page.$(button).disabled, true, what + ", " + how);
      release(null);
      await page.flush();
      assert.equal(page.$(button).disabled, false, what + ", " + how);
      page.close();
    }
  }
});

test("registration checks, in order, before anything is sent", async () => {
  const page = await loginPage({ membership_register: { kind: "ok" } });
  page.click(page.$("tab-register"));
  const cases = [
    // [email, password, confirm, email error, message]
    ["a b@x.io", "", "", "Email cannot contain spaces.", ""],
    ["a@x.io ", "123456", "123456", "Email cannot contain spaces.", ""],
    ["名@x.io", "123456", "123456", "Email cannot contain Chinese characters.", ""],
    ["a@x.io", "   ", "123456", "", "Please fill in all fields."],
    ["a@localhost", "123456", "123456", "Enter a valid email address.", ""],
    ["a@" + "b".repeat(64) + ".io", "123456", "123456", "Enter a valid email address.", ""],
    ["a@-x.io", "123456", "123456", "Enter a valid email address.", ""],
    ["a@x.io", "1234", "12345", "", "Passwords do not match."],
    ["a@x.io", "12345", "12345", "", "Password must be at least 6 characters."],
    ["a@x.io", " 123456", "123456 ", "", "Passwords do not match."],
  ];
  for (const [email, password, confirm, emailError, message] of cases) {
    page.fillRegister(email, password, confirm);
    await page.submit("register-form");
    assert.equal(page.$("register-email-error").textContent, emailError, email);
    assert.equal(page.$("register-email-error").hidden, !emailError, email);
    assert.equal(page.$("register-email").classList.contains("input-invalid"), !!emailError, email);
    assert.equal(page.message(), message, email + " / " + password);
  }
  assert.equal(page.api.callsOf("membership_register").length, 0);

  // Three characters outside the Basic Multilingual Plane are six code
  // units: the page lets them through (the native side counts characters).
  page.fillRegister("New@X.io", "😀😀😀");
  await page.submit("register-form");
  // Blanks around a password are kept, as at sign-in.
  page.fillRegister("New@X.io", "  pass word  ");
  await page.submit("register-form");
  assert.deepEqual(page.api.callsOf("membership_register").map((c) => c.args), [
    { email: "New@X.io", password: "😀😀😀" },
    { email: "New@X.io", password: "  pass word  " },
  ]);
  assert.equal(page.message(), "Registered. Signing you in…");
  assert.ok(page.$("login-error").classList.contains("is-success"));
  page.close();
});

test("native errors are localised: prefixes stripped, first rule wins, Chinese passes", async () => {
  const errors = {
    "HTTP 401: Invalid Credentials": "Incorrect password",
    "http   500 :  wrong password and network": "Incorrect password",
    "USER_NOT_FOUND: user not found": "Account does not exist",
    "E_1: The email already exists": "This email is already registered.",
    "该邮箱已注册": "This email is already registered.",
    "request failed: Couldn't connect to server": "Network error. Please try again.",
    "Missing email or password": "Incorrect email or password",
    "ERR: 账号已被封禁": "账号已被封禁",
    "密码长度至少6位": "密码长度至少6位",
    "登录成功但未返回 token，请检查账号或稍后重试": "登录成功但未返回 token，请检查账号或稍后重试",
    "login failed": "login failed",
    "HTTP 502:   ": "Sign-in failed",
    "   ": "Sign-in failed",
  };
  const page = await refusingPage();
  for (const [raw, shown] of Object.entries(errors)) {
    page.refuse(raw);
    await page.submit("login-form");
    assert.equal(page.message(), shown, raw);
    assert.ok(!page.$("login-error").classList.contains("is-info"));
  }
  page.close();

  const zh = await loginPage({ get_settings: { ui_lang: "zh" }, membership_register: reject("HTTP 409: email already registered") });
  zh.click(zh.$("tab-register"));
  zh.fillRegister("a@x.io", "123456");
  await zh.submit("register-form");
  assert.equal(zh.message(), "该邮箱已注册。");
  assert.ok(!zh.$("register-submit").disabled);
  zh.close();
});

test("after a failed call the focus is back in the field to fix, so Enter tries again", async () => {
  const page = await refusingPage();
  const cases = [
    // [native error, field to fix]
    ["request failed: could not reach https://cloud.test through the proxy http://127.0.0.1:9: connection refused", "login-password"],
    ["HTTP 401: invalid password", "login-password"],
    ["USER_NOT_FOUND: user not found", "login-email"],
    ["Missing email or password", "login-password"],
    ["login failed", "login-password"],
  ];
  for (const [raw, field] of cases) {
    page.refuse(raw);
    page.$("login-submit").focus();  // pressed with the mouse
    await page.submit("login-form");
    assert.ok(!page.$("login-submit").disabled, raw);
    assert.equal(page.document.activeElement, page.$(field), raw);
  }
  // Enter in the focused field sends again.
  const before = page.api.callsOf("membership_login").length;
  await page.submit("login-form");
  assert.equal(page.api.callsOf("membership_login").length, before + 1);

  page.click(page.$("tab-register"));
  for (const [raw, field] of [["HTTP 409: email already registered", "register-email"], ["request failed: timeout", "register-password"]]) {
    page.refuse(raw);
    page.fillRegister("a@x.io", "123456");
    page.$("register-submit").focus();
    await page.submit("register-form");
    assert.equal(page.document.activeElement, page.$(field), raw);
  }
  page.close();
});

test("a cloud service that could not be reached is named with its proxy and the reason, in both languages", async () => {
  const cases = [
    ["request failed: could not reach https://cloud.test:8443: connection refused",
      "Could not reach the cloud service at https://cloud.test:8443: connection refused.",
      "无法连接云服务 https://cloud.test:8443：连接被拒绝。"],
    ["request failed: could not reach https://cloud.test through the proxy http://127.0.0.1:9: connection refused",
      "Could not reach the cloud service at https://cloud.test through the proxy http://127.0.0.1:9: connection refused.",
      "无法经由代理 http://127.0.0.1:9 连接云服务 https://cloud.test：连接被拒绝。"],
    ["request failed: could not reach https://127.0.0.1:4000: certificate not trusted",
      "Could not reach the cloud service at https://127.0.0.1:4000: certificate not trusted.",
      "无法连接云服务 https://127.0.0.1:4000：证书不受信任。"],
    ["request failed: could not reach http://127.0.0.1:5000: timed out",
      "Could not reach the cloud service at http://127.0.0.1:5000: timed out.",
      "无法连接云服务 http://127.0.0.1:5000：连接超时。"],
    ["request failed: could not reach https://nowhere.invalid: name not found",
      "Could not reach the cloud service at https://nowhere.invalid: name not found.",
      "无法连接云服务 https://nowhere.invalid：找不到该主机名。"],
    // A reason without words of its own is shown as the client said it.
    ["request failed: could not reach https://cloud.test: too many redirects (more than 4 in a row)",
      "Could not reach the cloud service at https://cloud.test: too many redirects (more than 4 in a row).",
      "无法连接云服务 https://cloud.test：too many redirects (more than 4 in a row)。"],
    // Other transport failures keep the general text.
    ["request failed: the cloud API must be reached over https", "Network error. Please try again.", "网络错误，请稍后重试。"],
  ];
  for (const [lang, column] of [["en", 1], ["zh", 2]]) {
    const page = await refusingPage({ get_settings: { ui_lang: lang } });
    for (const c of cases) {
      page.refuse(c[0]);
      await page.submit("login-form");
      assert.equal(page.message(), c[column], c[0]);
    }
    page.click(page.$("tab-register"));
    page.fillRegister("a@x.io", "123456");
    page.refuse(cases[1][0]);
    await page.submit("register-form");
    assert.equal(page.message(), cases[1][column], "registration");
    page.close();
  }
});

test("network settings: the proxy is shown, checked and saved from the sign-in window", async () => {
  let saveError = null;
  const page = await loginPage({
    get_settings: {
      ui_lang: "en",
      proxy_mode: "custom",
      proxy_custom: { scheme: "socks5", host: "127.0.0.1", port: 9, username: "me", password: "" },
    },
    set_network_proxy: () => {
      if (saveError) throw new Error(saveError);
      return null;
    },
  });
  assert.equal(page.$("login-network").textContent, "Network settings");
  assert.ok(page.$("network-form").hidden);
  page.click(page.$("login-network"));
  await page.flush();
  assert.ok(!page.$("network-form").hidden && page.$("login-form").hidden && page.$("register-form").hidden);
  assert.ok(page.document.querySelector(".tabs").hidden && page.$("login-network").hidden);
  assert.equal(page.$("login-subtitle").textContent, "The proxy that sign-in and every cloud request go through.");
  assert.equal(page.$("network-mode").value, "custom");
  assert.ok(!page.$("network-custom").hidden);
  assert.deepEqual(["network-scheme", "network-host", "network-port", "network-user", "network-password"].map((id) => page.$(id).value),
    ["socks5", "127.0.0.1", "9", "me", ""]);
  assert.equal(page.$("network-password").placeholder, "Unchanged");

  // Checks before anything is sent.
  for (const [host, port] of [["", "8080"], ["proxy.test", ""], ["proxy.test", "0"], ["proxy.test", "65536"], ["proxy.test", "80a"]]) {
    page.$("network-host").value = host;
    page.$("network-port").value = port;
    await page.submit("network-form");
    assert.equal(page.message(), "Enter the proxy's host and a port from 1 to 65535.", host + ":" + port);
  }
  assert.equal(page.api.callsOf("set_network_proxy").length, 0);

  // A refused save stays in the form, told in the window's language; a file
  // that could not be written with its detail, an unknown error as it came.
  page.$("network-host").value = " proxy.test ";
  page.$("network-port").value = "3128";
  for (const [refusal, told] of [
    ["locked", "Vellumbrook is locked."],
    ["Enter the proxy's host and port.", "Enter the proxy's host and a port from 1 to 65535."],
    ["forbidden", "This action is not allowed here."],
    ["cannot write /d/settings.json: No space left on device",
      "The network settings could not be saved: /d/settings.json: No space left on device"],
    ["something new", "something new"],
  ]) {
    saveError = refusal;
    await page.submit("network-form");
    assert.equal(page.message(), told, refusal);
    assert.ok(!page.$("network-form").hidden);
  }
  saveError = null;
  await page.submit("network-form");
  assert.deepEqual(page.api.callsOf("set_network_proxy").map((c) => c.args)[5], {
    mode: "custom",
    custom: { scheme: "socks5", host: "proxy.test", port: 3128, username: "me", password: "" },
    keepPassword: true,
  });
  assert.equal(page.message(), "Network settings saved.");
  assert.ok(page.$("network-form").hidden && !page.$("login-form").hidden);

  // No proxy: the custom one is not needed, and a typed password replaces the stored one.
  page.click(page.$("login-network"));
  await page.flush();
  page.$("network-mode").value = "direct";
  page.$("network-mode").dispatchEvent(new page.window.Event("change"));
  assert.ok(page.$("network-custom").hidden);
  page.$("network-host").value = "";
  await page.submit("network-form");
  page.click(page.$("login-network"));
  await page.flush();
  page.$("network-password").value = "new secret";
  await page.submit("network-form");
  const calls = page.api.callsOf("set_network_proxy").map((c) => c.args);
  assert.deepEqual(calls[6], { mode: "direct" });
  assert.equal(calls[7].custom.password, "new secret");
  assert.equal(calls[7].keepPassword, false);

  // Back returns to the sign-in form unchanged.
  page.click(page.$("login-network"));
  await page.flush();
  page.click(page.$("network-back"));
  assert.ok(page.$("network-form").hidden && !page.$("login-form").hidden);
  assert.equal(page.api.callsOf("set_network_proxy").length, 8);
  page.close();
});

test("eye buttons, the quit button and a page without the runtime", async () => {
  const page = await loginPage();
  const eye = page.$("toggle-login-password");
  assert.equal(eye.getAttribute("aria-label"), "Show password");
  page.click(eye);
  assert.equal(page.$("login-password").type, "text");
  assert.equal(eye.getAttribute("aria-pressed"), "true");
  assert.equal(eye.getAttribute("aria-label"), "Hide password");
  page.click(page.$("login-quit"));
  await page.flush();
  assert.equal(page.api.callsOf("plugin:window|close").length, 1);
  page.close();

  const bare = createPage({ html: readRepoFile("settings-ui/login.html"), clock: false, invoke: null });
  bare.load("settings-ui/theme.js");
  bare.load("settings-ui/login.js");
  await new Promise((r) => setImmediate(r));
  bare.document.getElementById("login-email").value = "a@x.io";
  bare.document.getElementById("login-password").value = "pw";
  bare.document.getElementById("login-form").dispatchEvent(new bare.window.Event("submit", { cancelable: true }));
  await new Promise((r) => setImmediate(r));
  assert.equal(bare.document.getElementById("login-error").textContent, "Vellumbrook login requires the desktop runtime.");
  bare.close();
});

test("the lock and sign-in windows take the ten-colour palette of every resolved theme from one file", () => {
  for (const page of ["settings-ui/login.html", "settings-ui/lock.html"])
    assert.match(readRepoFile(page), /<link rel="stylesheet" href="card-palette.css">/, page);
  for (const own of ["settings-ui/login.css", "settings-ui/lock.css"])
    assert.doesNotMatch(readRepoFile(own), /--brand:/, own);
  const css = readRepoFile("settings-ui/card-palette.css");
  const palettes = {};
  const re = /:root\[data-theme="([a-z]+)"\]\s*\{([^}]*)\}/g;
  let m;
  while ((m = re.exec(css))) {
    const props = {};
    for (const decl of m[2].split(";")) {
      const i = decl.indexOf(":");
      if (i > 0) props[decl.slice(0, i).trim()] = decl.slice(i + 1).trim();
    }
    palettes[m[1]] = props;
  }
  const dark = new Set(["dark", "midnight", "forest", "graphite", "ocean"]);
  const names = ["light", "dark", "midnight", "forest", "graphite", "ocean", "blush", "lavender", "candy", "aurora"];
  assert.deepEqual(Object.keys(palettes).sort(), names.slice().sort());
  for (const name of names) {
    const p = palettes[name];
    assert.deepEqual(Object.keys(p).sort(), ["color-scheme", "--bg", "--surface", "--surface-muted", "--text", "--muted",
      "--line", "--brand", "--on-brand", "--danger", "--glow"].sort(), name);
    assert.equal(p["color-scheme"], dark.has(name) ? "dark" : "light", name);
  }
  assert.deepEqual([palettes.ocean["--bg"], palettes.ocean["--brand"], palettes.ocean["--glow"]],
    ["#071a21", "#50d9e4", "rgb(80 217 228 / 0.18)"]);
  assert.deepEqual([palettes.candy["--surface"], palettes.candy["--danger"]], ["rgb(255 250 253 / 0.96)", "#a82843"]);
});
