"use strict";
// The lock window's page: unlock with the password (or biometrics, where
// the host offers them), or reset the whole app for a forgotten password.
// A successful unlock needs nothing here: the host closes this window and
// brings back the ones the lock hid. Expects theme.js and confirm.js; shows
// the notice of set-aside files (the app-lock record among them) through
// file-notice.js when that is loaded.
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
      needPassword: "Enter your password.",
      wrongPassword: "Wrong password.",
      biometricFail: "Biometric authentication failed — enter your password.",
      confirmOk: "OK",
      confirmCancel: "Cancel",
      resetConfirm:
        "Reset Vellumbrook?\n\nThis logs out ALL accounts and removes the app lock. " +
        "You will need to re-scan the WhatsApp QR code. Your chats stay on your phone.",
      damaged: "The app-lock record was damaged. Reset Vellumbrook to continue.",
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
      needPassword: "请输入密码。",
      wrongPassword: "密码错误。",
      biometricFail: "生物识别失败，请输入密码。",
      confirmOk: "确定",
      confirmCancel: "取消",
      resetConfirm:
        "重置 Vellumbrook？\n\n这将退出所有账号并移除应用锁。" + "之后需要重新扫描 WhatsApp 二维码。聊天记录仍保留在手机上。",
      damaged: "应用锁记录已损坏，请重置 Vellumbrook 以继续。",
    },
  };
  const OUTSIDE = "Vellumbrook lock controls require the desktop runtime.";

  let busy = false;
  let uiLang = "zh";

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

  function el(id) {
    return document.getElementById(id);
  }

  function errorText(e) {
    if (e && typeof e.message === "string") return e.message;
    return String(e);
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
    if (el("biometric").hidden) el("biometric").textContent = t("biometric");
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
      const message = t("resetConfirm");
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

    try {
      const status = (await invoke("get_lock_status", {})) || {};
      uiLang = langOf(status.ui_lang);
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

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
