"use strict";
// The settings window's security panel (section "security"): the first lock
// password, and while the lock is on the biometric switch (only where the
// host offers biometrics), the launch, hide and idle triggers (the idle one
// marked unavailable where the desktop tells no idle time), lock now,
// change password and disable. Every control acts at once through the
// app-lock commands; their refusals are worded by the page in its language
// (refusals.js). The panel keeps no state of its own: it shows what
// get_lock_status last answered.
//
// Registers window.__vellumPanels.security = {mount(section, ctx), show(),
// load()}. Dialogs are confirm.js's appAlert and appPrompt; once.js
// (OmbrelinOnce) keeps each password action to one run at a time.
(function () {
  const MARKUP = [
    '<p class="eyebrow" data-i18n="security.eyebrow"></p>',
    '<h2 class="panel-card-title" data-i18n="security.title"></h2>',
    '<p class="panel-card-body" data-i18n="security.body"></p>',
    '<div id="lock-disabled" class="security-part">',
    '  <label class="field"><span data-i18n="security.password"></span>',
    '    <input id="lock_pw1" type="password" autocomplete="new-password"></label>',
    '  <label class="field"><span data-i18n="security.confirm"></span>',
    '    <input id="lock_pw2" type="password" autocomplete="new-password"></label>',
    '  <div class="actions"><button type="button" id="enable_lock" class="btn primary"',
    '    data-i18n="security.enable"></button></div>',
    "</div>",
    '<div id="lock-enabled" class="security-part" hidden>',
    '  <label id="biometric_row" class="switch-row" hidden><span id="biometric_label"></span>',
    '    <input id="biometric_enabled" type="checkbox"></label>',
    '  <label class="switch-row"><span data-i18n="security.lockLaunch"></span>',
    '    <input id="lock_on_launch" type="checkbox"></label>',
    '  <label class="switch-row"><span data-i18n="security.lockHide"></span>',
    '    <input id="lock_on_hide" type="checkbox"></label>',
    '  <label class="field"><span data-i18n="security.idle"></span>',
    '    <input id="idle_min" type="number" min="0" max="1440" step="1" value="0"></label>',
    '  <p id="idle_unavailable" class="warning-note" data-i18n="security.idleUnavailable" hidden></p>',
    '  <div class="actions">',
    '    <button type="button" id="lock_now" class="btn" data-i18n="security.lockNow"></button>',
    '    <button type="button" id="change_pw" class="btn" data-i18n="security.changePw"></button>',
    '    <button type="button" id="disable_lock" class="btn danger" data-i18n="security.disable"></button>',
    "  </div>",
    "</div>",
    '<p class="note security-note" data-i18n="security.note"></p>',
  ].join("\n");

  let ctx = null;
  let root = null;

  function $(id) {
    return root ? root.querySelector("#" + id) : null;
  }

  function t(key, vars) {
    let text = ctx && typeof ctx.t === "function" ? ctx.t(key, vars) : key;
    text = String(text === undefined || text === null ? key : text);
    return text.replace(/\{(\w+)\}/g, function (whole, name) {
      return vars && Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole;
    });
  }

  function invoke(cmd, args) {
    try {
      return Promise.resolve(ctx.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The app lock's refusals in the page's language, through the table every
  // panel shares (refusals.js); any other error (a file that cannot be
  // written) with its lead words translated or as the command gave it.
  function errorText(e) {
    const shared = window.VellumRefusals;
    if (shared && typeof shared.text === "function") return shared.text(e, t);
    return e && typeof e.message === "string" ? e.message : String(e);
  }

  function labels() {
    return { okLabel: t("devices.confirmOk"), cancelLabel: t("devices.confirmCancel") };
  }

  function alertText(text) {
    if (typeof window.appAlert === "function") return window.appAlert(text, { okLabel: t("devices.confirmOk") });
    if (ctx && typeof ctx.alert === "function") return Promise.resolve(ctx.alert(text));
    if (ctx && typeof ctx.note === "function") ctx.note(text, "error");
    return Promise.resolve();
  }

  // A password prompt with an empty default; null when cancelled. |danger|:
  // the answer removes the lock.
  function askPassword(message, danger) {
    const opts = Object.assign(labels(), { password: true, danger: danger === true });
    if (typeof window.appPrompt === "function") return window.appPrompt(message, "", opts);
    if (ctx && typeof ctx.prompt === "function") return Promise.resolve(ctx.prompt(message, "", opts));
    return Promise.resolve(null);
  }

  // The texts of the panel's own elements in the page's current language.
  function applyTexts() {
    for (const el of root.querySelectorAll("[data-i18n]")) el.textContent = t(el.getAttribute("data-i18n"));
  }

  function show(el, visible) {
    el.hidden = !visible;
  }

  // Reads the status and shows it; a refused read changes nothing.
  async function load() {
    let status;
    try {
      status = await invoke("get_lock_status", {});
    } catch (_) {
      return;
    }
    if (!status || typeof status !== "object") return;
    const enabled = status.enabled === true;
    show($("lock-disabled"), !enabled);
    show($("lock-enabled"), enabled);
    if (!enabled) return;
    show($("biometric_row"), status.biometric_available === true);
    $("biometric_label").textContent = t("security.useBiometric", { label: status.biometric_label || "" });
    $("biometric_enabled").checked = status.biometric_enabled === true;
    $("lock_on_launch").checked = status.lock_on_launch === true;
    $("lock_on_hide").checked = status.lock_on_hide === true;
    const secs = Number(status.idle_secs);
    $("idle_min").value = String(Number.isFinite(secs) && secs > 0 ? Math.floor(secs / 60 + 0.5) : 0);
    // A desktop that tells no idle time: the field keeps its value (another
    // session may offer it) but says why it does nothing here.
    const idleOffered = status.idle_lock_available !== false;
    $("idle_min").disabled = !idleOffered;
    show($("idle_unavailable"), !idleOffered);
  }

  // The whole number at the start of the field's text; 0 for none or a
  // negative one.
  function idleMinutes() {
    const minutes = parseInt(String($("idle_min").value), 10);
    return Number.isFinite(minutes) && minutes > 0 ? minutes : 0;
  }

  async function saveOptions() {
    try {
      await invoke("set_app_lock_options", {
        lockOnLaunch: $("lock_on_launch").checked,
        lockOnHide: $("lock_on_hide").checked,
        idleSecs: idleMinutes() * 60,
      });
    } catch (e) {
      await alertText(errorText(e));
    }
  }

  async function enableLock() {
    const pw1 = $("lock_pw1");
    const pw2 = $("lock_pw2");
    try {
      await invoke("set_app_lock_password", { new: pw1.value, confirm: pw2.value });
    } catch (e) {
      await alertText(errorText(e));
      return;
    }
    pw1.value = "";
    pw2.value = "";
    await load();
  }

  // Refused where no lock is set: the panel then shows the state as it is.
  async function lockNow() {
    try {
      await invoke("lock_app", {});
    } catch (e) {
      await alertText(errorText(e));
      await load();
    }
  }

  async function changePassword() {
    const current = await askPassword(t("security.currentPw"));
    if (current === null || current === undefined) return;
    const next = await askPassword(t("security.newPw"));
    if (next === null || next === undefined || next === "") return;
    try {
      await invoke("change_app_lock_password", { current: current, new: next, confirm: next });
    } catch (e) {
      await alertText(errorText(e));
      return;
    }
    await alertText(t("security.changed"));
  }

  async function disableLock() {
    const current = await askPassword(t("security.disablePrompt"), true);
    if (current === null || current === undefined) return;
    try {
      await invoke("disable_app_lock", { current: current });
    } catch (e) {
      await alertText(errorText(e));
      return;
    }
    await load();
  }

  async function switchBiometric() {
    const box = $("biometric_enabled");
    const wanted = box.checked;
    try {
      await invoke("set_biometric_enabled", { enabled: wanted });
    } catch (e) {
      box.checked = !wanted;
      await alertText(errorText(e));
    }
    await load();
  }

  function mount(section, context) {
    ctx = context;
    root = section;
    section.innerHTML = MARKUP;
    applyTexts();
    // Setting, changing and clearing the password run one at a time each
    // (once.js): a second click while one runs is refused, its button off.
    for (const [id, action] of [["enable_lock", enableLock], ["change_pw", changePassword], ["disable_lock", disableLock]]) {
      const run = window.OmbrelinOnce.guard(action, { controls: $(id) });
      $(id).addEventListener("click", function () {
        run();
      });
    }
    $("lock_now").addEventListener("click", lockNow);
    $("biometric_enabled").addEventListener("change", switchBiometric);
    for (const id of ["lock_on_launch", "lock_on_hide", "idle_min"]) $(id).addEventListener("change", saveOptions);
    // The page's language switch re-renders the texts (the biometric label
    // keeps the language of the last load).
    document.addEventListener("ombrelin-ui-lang", applyTexts);
    return load();
  }

  window.__vellumPanels = window.__vellumPanels || {};
  window.__vellumPanels.security = {
    mount: mount,
    show: function () {},
    load: load,
  };
})();
