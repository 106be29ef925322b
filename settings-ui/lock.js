"use strict";
// The lock window's page: unlock with the password (or biometrics, where
// the host offers them), or reset the whole app for a forgotten password.
// A successful unlock needs nothing here: the host closes this window and
// brings back the ones the lock hid. Expects theme.js and confirm.js; shows
// the notice of set-aside files (the app-lock record among them) through
// file-notice.js when that is loaded. The host calls
// window.__ombrelinLockCloseRefused when it keeps the window open.
(function () {
  const TEXTS = {
    en: {
      title: "Vellumbrook — Locked",
      heading: "Vellumbrook is locked",
      copy: "Unlock to reveal your accounts and message windows.",
      password: "Password",
      unlock: "Unlock",
      biometric: "Use biometric",
      useBiometric: "Use {label}",
      reset: "Forgot password? Reset…",
      close: "Close",
      needPassword: "Enter your password.",
      wrongPassword: "Wrong password.",
      biometricFail: "Biometric authentication failed — enter your password.",
      refusedBiometricUnavailable: "Biometric authentication is not available on this device.",
      refusedBiometricTimedOut: "The biometric prompt timed out.",
      refusedBiometricOff: "Biometric unlock is not turned on.",
      refusedRecordDamaged: "The app-lock record was damaged. Reset Vellumbrook to continue.",
      refusedNotEnabled: "No app lock is set.",
      refusedForbidden: "This action is not allowed here.",
      refusedFiles: "Vellumbrook could not change its files: {detail}",
      confirmOk: "OK",
      confirmCancel: "Cancel",
      resetConfirm:
        "Reset Vellumbrook?\n\nThis removes all of Vellumbrook's data on this computer: the sign-in of every account, " +
        "the app lock, your settings, quick phrases, follow-ups and remarks. " +
        "You will need to re-scan the WhatsApp QR code. Your chats stay on your phone.",
      resetCopies: "\n\nThe kept copies of files that could not be read go too:\n{list}",
      resetMore: "…and {count} more",
      damaged: "The app-lock record was damaged. Reset Vellumbrook to continue.",
      closeRefused: "Vellumbrook stays locked and keeps running. To quit it, choose Quit in the tray menu.",
    },
    zh: {
      title: "Vellumbrook — 已锁定",
      heading: "Vellumbrook 已锁定",
      copy: "解锁后即可查看账号与消息窗口。",
      password: "密码",
      unlock: "解锁",
      biometric: "使用生物识别",
      useBiometric: "使用{label}",
      reset: "忘记密码？重置…",
      close: "关闭",
      needPassword: "请输入密码。",
      wrongPassword: "密码错误。",
      biometricFail: "生物识别失败，请输入密码。",
      refusedBiometricUnavailable: "此设备不支持生物识别验证。",
      refusedBiometricTimedOut: "生物识别验证已超时。",
      refusedBiometricOff: "尚未开启生物识别解锁。",
      refusedRecordDamaged: "应用锁记录已损坏，请重置 Vellumbrook 以继续。",
      refusedNotEnabled: "尚未设置应用锁。",
      refusedForbidden: "此处不允许此操作。",
      refusedFiles: "Vellumbrook 无法修改其文件：{detail}",
      confirmOk: "确定",
      confirmCancel: "取消",
      resetConfirm:
        "重置 Vellumbrook？\n\n这将删除本机上 Vellumbrook 的全部数据：所有账号的登录、应用锁、设置、常用语、跟进事项和备注。" +
        "之后需要重新扫描 WhatsApp 二维码。聊天记录仍保留在手机上。",
      resetCopies: "\n\n无法读取的文件所保留的原样副本也会一并删除：\n{list}",
      resetMore: "……另有 {count} 个",
      damaged: "应用锁记录已损坏，请重置 Vellumbrook 以继续。",
      closeRefused: "Vellumbrook 保持锁定并继续运行。如需退出，请在托盘菜单中选择“退出”。",
    },
  };
  const OUTSIDE = "Vellumbrook lock controls require the desktop runtime.";
  // The set-aside copies the reset question names one by one; the rest are
  // counted.
  const NAMED_COPIES = 6;

  let busy = false;
  let uiLang = "zh";
  // The set-aside copies as the host last named them.
  let copies = [];

  function langOf(value) {
    const l = String(value === null || value === undefined ? "" : value).trim().toLowerCase();
    return l === "en" || l.startsWith("en-") || l.startsWith("en_") ? "en" : "zh";
  }

  function t(key, vars) {
    let text = TEXTS[uiLang][key];
    if (text === undefined) text = TEXTS.en[key];
    if (text === undefined) text = TEXTS.zh[key];
    if (text === undefined) text = key;
    return text.replace(/\{(\w+)\}/g, function (_, name) {
      return vars && vars[name] !== null && vars[name] !== undefined ? String(vars[name]) : "";
    });
  }

  // The page API, or the stand-in of a page opened outside the program.
  function invoke(cmd, args) {
    const api = window.__VELLUM__;
    if (api && api.core && typeof api.core.invoke === "function") return api.core.invoke(cmd, args || {});
    if (cmd === "get_theme") return Promise.resolve("light");
    if (cmd === "get_lock_status") return Promise.resolve({ biometric_enabled: false, biometric_label: "", ui_lang: "zh" });
    return Promise.reject(new Error(OUTSIDE));
  }

  // A file name as the user should see it: characters that would not show,
  // would break the line or would change its direction (marks, embeddings,
  // overrides and isolates, which could make one name read as another)
  // spelled out as \uXXXX.
  function unseen(code) {
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || code === 0x2028 || code === 0x2029 || code === 0x61c ||
      code === 0x200e || code === 0x200f || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
  }
  function plain(value) {
    let out = "";
    for (const c of String(value)) {
      const code = c.codePointAt(0);
      out += unseen(code) ? "\\u" + code.toString(16).toUpperCase().padStart(4, "0") : c;
    }
    return out;
  }

  function copiesOf(status) {
    const list = status && Array.isArray(status.set_aside_copies) ? status.set_aside_copies : [];
    return list.filter((name) => typeof name === "string" && name !== "");
  }

  // What the reset removes: everything, and the kept copies by name.
  function resetQuestion() {
    let text = t("resetConfirm");
    if (copies.length === 0) return text;
    const lines = copies.slice(0, NAMED_COPIES).map((name) => "• " + plain(name));
    if (copies.length > NAMED_COPIES) lines.push(t("resetMore", { count: copies.length - NAMED_COPIES }));
    text += t("resetCopies", { list: lines.join("\n") });
    return text;
  }

  function el(id) {
    return document.getElementById(id);
  }

  // The lock commands' refusals in the window's language: the table the
  // settings window shares (refusals.js) knows them; this window words them
  // with its own texts, a file it could not change with the error after it.
  const REFUSALS = {
    "security.errBiometricUnavailable": "refusedBiometricUnavailable",
    "security.errBiometricTimedOut": "refusedBiometricTimedOut",
    "security.errBiometricOff": "refusedBiometricOff",
    "security.errRecordDamaged": "refusedRecordDamaged",
    "security.notEnabled": "refusedNotEnabled",
    "refusal.forbidden": "refusedForbidden",
  };

  function errorText(e) {
    const raw = e && typeof e.message === "string" ? e.message : String(e);
    const shared = window.VellumRefusals;
    const found = shared && typeof shared.match === "function" ? shared.match(raw) : null;
    if (!found) return raw;
    if (Object.prototype.hasOwnProperty.call(REFUSALS, found.key)) return t(REFUSALS[found.key]);
    return found.detail ? t("refusedFiles", { detail: raw }) : raw;
  }

  function showError(text) {
    el("error").textContent = text || "";
  }

  // One request at a time: an unlock, or the reset from its question to its
  // answer. Meanwhile the buttons are off and the reset link refuses.
  function setBusy(on) {
    busy = on;
    el("unlock").disabled = on;
    el("biometric").disabled = on;
    el("reset").setAttribute("aria-disabled", on ? "true" : "false");
  }

  function applyLanguage() {
    document.documentElement.lang = uiLang === "en" ? "en" : "zh-CN";
    document.title = t("title");
    el("heading").textContent = t("heading");
    el("copy").textContent = t("copy");
    el("password").placeholder = t("password");
    el("password").setAttribute("aria-label", t("password"));
    el("unlock").textContent = t("unlock");
    el("reset").textContent = t("reset");
    el("close").setAttribute("aria-label", t("close"));
    el("close").title = t("close");
    if (el("biometric").hidden) el("biometric").textContent = t("biometric");
  }

  // The window's close, as the window manager's close button or Alt+F4
  // asks for it: the host decides (while locked it ends the program where
  // no tray offers Quit, and keeps the window where one does, telling the
  // page through window.__ombrelinLockCloseRefused).
  function closeWindow() {
    invoke("plugin:window|close", {}).catch(function () {
      window.close();
    });
  }

  function closeRefused() {
    showError(t("closeRefused"));
  }

  async function unlockWithPassword() {
    if (busy) return;
    const field = el("password");
    const password = field.value;
    if (password === "") {
      showError(t("needPassword"));
      return;
    }
    setBusy(true);
    showError("");
    try {
      const ok = await invoke("unlock_password", { password: password });
      if (ok === false) {
        showError(t("wrongPassword"));
        field.value = "";
        field.focus();
      }
    } catch (e) {
      showError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  async function unlockWithBiometrics() {
    if (busy) return;
    setBusy(true);
    showError("");
    try {
      const ok = await invoke("unlock_biometric", {});
      if (ok === false) showError(t("biometricFail"));
    } catch (e) {
      showError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  async function resetApp(event) {
    if (event) event.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      // The copies as they are now: one may have been set aside since the
      // page opened.
      try {
        copies = copiesOf((await invoke("get_lock_status", {})) || {});
      } catch (_) {
        // The names the page was opened with.
      }
      const message = resetQuestion();
      const labels = { okLabel: t("confirmOk"), cancelLabel: t("confirmCancel"), danger: true };
      const confirmed =
        typeof window.appConfirm === "function" ? await window.appConfirm(message, labels) : window.confirm(message);
      if (!confirmed) return;
      await invoke("reset_app_lock", {});
    } catch (e) {
      showError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  // A lock on a damaged record whose hash was lost has no password to
  // check: only the reset.
  function offerOnlyReset() {
    el("password").hidden = true;
    el("unlock").hidden = true;
    el("biometric").hidden = true;
    showError(t("damaged"));
  }

  function showFileNotices() {
    const notices = window.OmbrelinFileNotice;
    if (notices && el("file-notice-slot")) {
      notices.mount(el("file-notice-slot"), { invoke: invoke, lang: uiLang, compact: true });
    }
  }

  async function start() {
    const prefersDark = !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
    let theme = "light";
    try {
      theme = await invoke("get_theme", {});
    } catch (_) {
      theme = "light";
    }
    if (window.OmbrelinTheme) window.OmbrelinTheme.apply(document, theme, prefersDark);

    el("unlock").addEventListener("click", unlockWithPassword);
    el("password").addEventListener("keydown", function (event) {
      if (event.key !== "Enter") return;
      event.preventDefault();
      unlockWithPassword();
    });
    el("biometric").addEventListener("click", unlockWithBiometrics);
    el("reset").addEventListener("click", resetApp);
    el("close").addEventListener("click", closeWindow);

    try {
      const status = (await invoke("get_lock_status", {})) || {};
      uiLang = langOf(status.ui_lang);
      copies = copiesOf(status);
      applyLanguage();
      showFileNotices();
      if (status.record_damaged === true && status.password_recovered !== true) {
        offerOnlyReset();
        return;
      }
      if (status.biometric_enabled === true) {
        const fallback = uiLang === "en" ? "biometrics" : "生物识别";
        const button = el("biometric");
        button.textContent = t("useBiometric", { label: status.biometric_label || fallback });
        button.hidden = false;
        unlockWithBiometrics();
      }
    } catch (_) {
      uiLang = "zh";
      applyLanguage();
      showFileNotices();
    }
    el("password").focus();
  }

  window.__ombrelinLockCloseRefused = closeRefused;

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
