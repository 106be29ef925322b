// In-page notices of an account page: an alert dialog and a toast, because
// the web view shows nothing for the page's own alert(). Used by the
// translation, AI and voice scripts.
//
// Installs window.__ombrelinAlert(message) -> promise resolved on dismissal,
// window.__ombrelinToast(message, ms), window.__ombrelinNotice(message) and
// its alias window.__ombrelinShowNotice. Reads the page language from the
// translate config's uiLang (window.__ombrelinTranslateCfg, else
// window.__ombrelinTranslateBoot).
(function () {
  "use strict";

  if (window.__ombrelinNoticeInstalled) return;
  window.__ombrelinNoticeInstalled = true;

  const STYLE_ID = "ombrelin-notice-style";
  const MODAL_ID = "ombrelin-alert-modal";
  const TOAST_ID = "ombrelin-toast";
  const TOAST_DEFAULT_MS = 2400;
  const nativeAlert = typeof window.alert === "function" ? window.alert.bind(window) : function () {};

  const CSS = [
    "#" + MODAL_ID + " { position: fixed; inset: 0; z-index: 2147483000; display: grid; place-items: center;" +
      " padding: 20px; background: rgba(8,12,18,.48);" +
      " font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif; }",
    "#" + MODAL_ID + "[hidden] { display: none; }",
    "#" + MODAL_ID + " .ob-alert-dialog { width: min(360px, 100%); box-sizing: border-box; padding: 18px 16px 14px;" +
      " border-radius: 12px; background: #fff; color: #111; box-shadow: 0 18px 48px rgba(0,0,0,.28); }",
    "@media (prefers-color-scheme: dark) { #" + MODAL_ID + " .ob-alert-dialog { background: #1f2c26; color: #f2f8f5; } }",
    "#" + MODAL_ID + " .ob-alert-msg { font-size: 14px; font-weight: 600; line-height: 1.45; white-space: pre-wrap;" +
      " word-break: break-word; overflow-wrap: anywhere; }",
    "#" + MODAL_ID + " .ob-alert-actions { display: flex; justify-content: flex-end; margin-top: 14px; }",
    "#" + MODAL_ID + " .ob-alert-ok { min-height: 34px; padding: 0 16px; border: 0; border-radius: 8px;" +
      " background: #1db96a; color: #042715; font-size: 13px; font-weight: 700; cursor: pointer; }",
    "#" + TOAST_ID + " { position: fixed; left: 50%; bottom: 28px; z-index: 2147483001; max-width: min(420px, 90vw);" +
      " padding: 10px 14px; border-radius: 10px; background: rgba(17,24,20,.92); color: #f5faf7; font-size: 13px;" +
      " font-weight: 600; opacity: 0; transform: translate(-50%, 12px); pointer-events: none;" +
      " transition: opacity .18s ease, transform .18s ease; }",
    "#" + TOAST_ID + ".ob-toast-show { opacity: 1; transform: translate(-50%, 0); }",
  ].join("\n");

  let pendingResolve = null;
  let toastTimer = null;
  let modal = null;

  function pageLang() {
    const cfg = window.__ombrelinTranslateCfg;
    if (cfg && typeof cfg === "object" && typeof cfg.uiLang === "string") return cfg.uiLang;
    const boot = window.__ombrelinTranslateBoot;
    if (boot && typeof boot === "object" && typeof boot.uiLang === "string") return boot.uiLang;
    return "";
  }

  function isEnglish() {
    return /^en/i.test(pageLang());
  }

  function installStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  function settle() {
    const resolve = pendingResolve;
    pendingResolve = null;
    if (modal) modal.hidden = true;
    if (resolve) resolve();
  }

  function buildModal() {
    const backdrop = document.createElement("div");
    backdrop.id = MODAL_ID;
    backdrop.hidden = true;
    const dialog = document.createElement("div");
    dialog.className = "ob-alert-dialog";
    dialog.setAttribute("role", "alertdialog");
    dialog.setAttribute("aria-modal", "true");
    const msg = document.createElement("div");
    msg.className = "ob-alert-msg";
    msg.id = "ob-alert-msg";
    dialog.setAttribute("aria-describedby", msg.id);
    const actions = document.createElement("div");
    actions.className = "ob-alert-actions";
    const ok = document.createElement("button");
    ok.type = "button";
    ok.className = "ob-alert-ok";
    ok.id = "ob-alert-ok";
    actions.appendChild(ok);
    dialog.appendChild(msg);
    dialog.appendChild(actions);
    backdrop.appendChild(dialog);
    ok.addEventListener("click", settle);
    backdrop.addEventListener("click", function (event) {
      if (!dialog.contains(event.target)) settle();
    });
    document.addEventListener(
      "keydown",
      function (event) {
        if (!modal || modal.hidden || !pendingResolve) return;
        if (event.key !== "Escape" && event.key !== "Enter") return;
        event.preventDefault();
        event.stopPropagation();
        settle();
      },
      true,
    );
    return backdrop;
  }

  // The OK button's text in the interface language now in force.
  function okText() {
    const ok = modal && modal.querySelector(".ob-alert-ok");
    if (ok) ok.textContent = isEnglish() ? "OK" : "确定";
  }

  function alertBox(message) {
    try {
      installStyle();
      if (!modal) modal = buildModal();
      if (modal.parentNode !== document.body) document.body.appendChild(modal);
      if (pendingResolve) settle();
      modal.querySelector(".ob-alert-msg").textContent = message === undefined || message === null ? "" : String(message);
      const ok = modal.querySelector(".ob-alert-ok");
      okText();
      const done = new Promise(function (resolve) {
        pendingResolve = resolve;
      });
      modal.hidden = false;
      ok.focus();
      return done;
    } catch (_) {
      try {
        nativeAlert(message === undefined || message === null ? "" : String(message));
      } catch (_) {
        // Nothing shows alerts here.
      }
      return Promise.resolve();
    }
  }

  function toast(message, ms) {
    try {
      installStyle();
      let el = document.getElementById(TOAST_ID);
      if (!el) {
        el = document.createElement("div");
        el.id = TOAST_ID;
        el.setAttribute("role", "status");
        document.body.appendChild(el);
      }
      el.textContent = message === undefined || message === null ? "" : String(message);
      el.classList.add("ob-toast-show");
      const duration = typeof ms === "number" && ms > 0 ? ms : TOAST_DEFAULT_MS;
      if (toastTimer !== null) clearTimeout(toastTimer);
      toastTimer = setTimeout(function () {
        toastTimer = null;
        el.classList.remove("ob-toast-show");
      }, duration);
    } catch (_) {
      alertBox(message);
    }
  }

  function notice(message) {
    if (typeof window.__ombrelinAlert === "function") return window.__ombrelinAlert(message);
    try {
      nativeAlert(message === undefined || message === null ? "" : String(message));
    } catch (_) {
      // Nothing shows alerts here.
    }
    return Promise.resolve();
  }

  window.addEventListener("ombrelin-translate-config", okText);

  window.__ombrelinAlert = alertBox;
  window.__ombrelinToast = toast;
  window.__ombrelinNotice = notice;
  window.__ombrelinShowNotice = notice;
})();
