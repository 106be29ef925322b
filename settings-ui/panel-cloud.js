"use strict";
// The settings window's cloud-account panel (section data-panel "membership"):
// sign in with email, password and an optional API base; while signed in the
// email with "refresh status" and "sign out". Talks to the native side only
// through membership_status, membership_login and membership_logout. Expects
// once.js (OmbrelinOnce).
//
// Registers window.__vellumPanels.cloud = {mount(section, ctx), show(),
// load(options)}: main.js mounts it once; load({refresh: false}) is for the
// callers that want the panel to read the status again (the accounts panel
// after it opened or closed accounts).
(function () {
  const REFRESH_TIMEOUT_MS = 25000;
  const DASH = "—";

  const MARKUP = [
    '<p class="eyebrow" data-i18n="membership.eyebrow"></p>',
    '<h2 class="panel-card-title" data-i18n="membership.title"></h2>',
    '<div id="membership-logged-out" class="membership-part">',
    '  <p class="panel-card-body" data-i18n="membership.body"></p>',
    '  <label class="field"><span data-i18n="membership.email"></span>',
    '    <input id="membership_email" type="email" autocomplete="username" spellcheck="false"></label>',
    '  <label class="field"><span data-i18n="membership.password"></span>',
    '    <input id="membership_password" type="password" autocomplete="current-password"></label>',
    '  <label class="field"><span data-i18n="membership.apiBase"></span>',
    '    <input id="membership_api_base" type="url" spellcheck="false"></label>',
    '  <div class="actions"><button type="button" id="membership_login" class="btn primary"',
    '    data-i18n="membership.signIn"></button></div>',
    '  <p id="membership_note" class="note" role="status" aria-live="polite"></p>',
    "</div>",
    '<div id="membership-logged-in" class="membership-part" hidden>',
    '  <p class="panel-card-body" data-i18n="membership.signedInAs"></p>',
    '  <p class="membership-email"><span id="membership_email_display">' + DASH + "</span></p>",
    '  <div class="actions">',
    '    <button type="button" id="membership_refresh" class="btn" data-i18n="membership.refresh"></button>',
    '    <button type="button" id="membership_logout" class="btn danger" data-i18n="membership.signOut"></button>',
    "  </div>",
    '  <p id="membership_status_note" class="note" role="status" aria-live="polite"></p>',
    "</div>",
  ].join("\n");

  let ctx = null;
  let root = null;
  let refreshBusy = false;
  let signingOut = false;
  // The last status rendered: decides what a failed plain load shows.
  let lastStatus = null;

  function $(id) {
    return root ? root.querySelector("#" + id) : null;
  }

  function t(key, vars) {
    let text = ctx && typeof ctx.t === "function" ? ctx.t(key, vars) : key;
    text = String(text === undefined || text === null ? key : text);
    if (vars) {
      text = text.replace(/\{(\w+)\}/g, (whole, name) =>
        Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole);
    }
    return text;
  }

  function lang() {
    try {
      return ctx && typeof ctx.lang === "function" && ctx.lang() === "en" ? "en" : "zh";
    } catch (_) {
      return "zh";
    }
  }

  function invoke(cmd, args) {
    try {
      return Promise.resolve(ctx.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // A refusal in the page's language (refusals.js); any other error (the
  // cloud service's own words) as it came.
  function errorText(e) {
    const raw = e && typeof e === "object" && "message" in e ? e.message : e;
    const shared = window.VellumRefusals;
    if (shared && typeof shared.text === "function") return shared.text(e, t, () => raw);
    return raw;
  }

  function applyTexts() {
    if (!root) return;
    for (const el of root.querySelectorAll("[data-i18n]")) el.textContent = t(el.getAttribute("data-i18n"));
  }

  // Writes |text| into the note line |id|; with ms > 0 clears it after that
  // long unless another text replaced it meanwhile.
  function showNote(id, text, ms) {
    const el = $(id);
    if (!el) return;
    const value = String(text === undefined || text === null ? "" : text);
    el.textContent = value;
    const wait = ms === undefined ? 2500 : ms;
    if (wait > 0) {
      setTimeout(() => {
        if (el.textContent === value) el.textContent = "";
      }, wait);
    }
  }

  function signedInShown() {
    const part = $("membership-logged-in");
    return !!part && !part.hidden;
  }

  function visibleNoteId() {
    return signedInShown() ? "membership_status_note" : "membership_note";
  }

  function showSection(signedIn) {
    $("membership-logged-out").hidden = signedIn;
    $("membership-logged-in").hidden = !signedIn;
  }

  function renderMembership(status) {
    const out = $("membership-logged-out");
    const inside = $("membership-logged-in");
    if (!out || !inside) return;
    const s = status && typeof status === "object" ? status : {};
    lastStatus = s;
    const signedIn = s.logged_in === true;
    showSection(signedIn);
    const apiBase = typeof s.api_base === "string" ? s.api_base : "";
    const field = $("membership_api_base");
    if (apiBase && field) field.placeholder = apiBase;
    if (!signedIn) {
      if (apiBase && field && !field.value) field.value = apiBase;
      return;
    }
    $("membership_email_display").textContent = typeof s.email === "string" && s.email ? s.email : DASH;
  }

  // A failed plain load: the settings window opens only with a session, so
  // unless the panel last saw the user signed out it keeps the signed-in part
  // (showing the user signed out would be wrong while a session exists).
  function renderLoadFailure(e) {
    const knownOut = lastStatus !== null && lastStatus.logged_in !== true;
    if (knownOut) {
      renderMembership({ logged_in: false });
    } else if ($("membership-logged-in")) {
      showSection(true);
    }
    showNote(visibleNoteId(), String(errorText(e)), 6000);
  }

  function loadMembership(options) {
    const refresh = !!(options && options.refresh === true);
    return invoke("membership_status", { refresh }).then(
      (status) => {
        renderMembership(status);
        return status;
      },
      (e) => {
        if (!refresh) renderLoadFailure(e);
        throw e;
      },
    );
  }

  function membershipRefreshTimeLabel() {
    const now = new Date();
    try {
      return now.toLocaleString(lang() === "zh" ? "zh-CN" : "en-US", {
        hour12: false,
        year: "numeric",
        month: "2-digit",
        day: "2-digit",
        hour: "2-digit",
        minute: "2-digit",
        second: "2-digit",
      });
    } catch (_) {
      return now.toLocaleString();
    }
  }

  async function refreshMembership() {
    if (refreshBusy || signingOut) return;
    refreshBusy = true;
    const button = $("membership_refresh");
    if (button) button.disabled = true;
    showNote(visibleNoteId(), t("membership.refreshing"), 0);
    let timer = null;
    const timedOut = new Error("刷新超时（" + REFRESH_TIMEOUT_MS / 1000 + "s）");
    const timeout = new Promise((_, rejectTimeout) => {
      timer = setTimeout(() => rejectTimeout(timedOut), REFRESH_TIMEOUT_MS);
    });
    // The command is not cancelled by the timer: a late answer still renders.
    const load = loadMembership({ refresh: true });
    load.catch(() => {});
    try {
      await Promise.race([load, timeout]);
      showNote(visibleNoteId(), t("membership.refreshed", { time: membershipRefreshTimeLabel() }), 4000);
    } catch (e) {
      // A native error text is shown as it came; the timer's as "Error: …".
      const error = e === timedOut ? String(e) : String(errorText(e));
      showNote(visibleNoteId(), t("membership.refreshFail", { error }), 6000);
    } finally {
      clearTimeout(timer);
      refreshBusy = false;
      if (button) button.disabled = signingOut;
    }
  }

  function localizeMembershipAuthError(raw) {
    let err = String(raw === null || raw === undefined ? "" : raw).trim();
    if (!err) return t("membership.loginFailed");
    err = err.replace(/^HTTP\s*\d+\s*:\s*/i, "");
    err = err.replace(/^[A-Z0-9_]+\s*:\s*/, "");
    const lower = err.toLowerCase();
    const has = (...words) => words.some((w) => lower.includes(w));
    if (has("user not found", "account not found", "email not found")) return t("membership.acctNotExist");
    if (has("incorrect password", "wrong password", "invalid credentials", "invalid password")) {
      return t("membership.incorrectPassword");
    }
    if (has("invalid email", "email or password")) return t("membership.invalidEmailOrPassword");
    if (has("already registered", "email already") || err.includes("已注册")) return t("membership.emailAlready");
    if (has("network", "request failed", "timed out", "timeout", "connection")) return t("membership.networkError");
    return err || t("membership.loginFailed");
  }

  async function membershipLogin() {
    const email = $("membership_email").value.trim();
    const password = $("membership_password").value;
    const apiBase = $("membership_api_base").value.trim();
    try {
      const answer = await invoke("membership_login", { email, password, apiBase: apiBase || null });
      const status = answer && typeof answer === "object" && "status" in answer ? answer.status : answer;
      $("membership_password").value = "";
      renderMembership(status);
      showNote(visibleNoteId(), t("membership.signedIn"), 3000);
    } catch (e) {
      showNote("membership_note", localizeMembershipAuthError(errorText(e)), 8000);
    }
  }

  // The signed-in part while a sign-out runs (it ends the session with the
  // cloud first, which can take seconds): it says so, as a refresh does, and
  // takes no refresh meanwhile.
  function setSigningOut(on) {
    signingOut = on;
    const part = $("membership-logged-in");
    if (part) {
      if (on) part.setAttribute("aria-busy", "true");
      else part.removeAttribute("aria-busy");
    }
    const refresh = $("membership_refresh");
    if (refresh) refresh.disabled = on || refreshBusy;
  }

  async function membershipLogout() {
    setSigningOut(true);
    const busy = t("membership.signingOut");
    showNote(visibleNoteId(), busy, 0);
    try {
      // On success the native side closes this window and opens the sign-in
      // window: nothing more to do here.
      await invoke("membership_logout", {});
      showNote(visibleNoteId(), "", 0);
    } catch (e) {
      showNote(visibleNoteId(), localizeMembershipAuthError(errorText(e)), 6000);
    } finally {
      setSigningOut(false);
    }
  }

  function wireMembership() {
    // One sign-in and one sign-out at a time (once.js): a second click while
    // one is on its way is refused, its button off meanwhile.
    for (const [id, action] of [["membership_login", membershipLogin], ["membership_logout", membershipLogout]]) {
      const run = window.OmbrelinOnce.guard(action, { controls: $(id) });
      $(id).addEventListener("click", () => {
        run();
      });
    }
    $("membership_refresh").addEventListener("click", refreshMembership);
  }

  function mount(section, context) {
    ctx = context || {};
    root = section;
    section.innerHTML = MARKUP;
    applyTexts();
    wireMembership();
    loadMembership({ refresh: false }).catch(() => {});
  }

  window.__vellumPanels = window.__vellumPanels || {};
  window.__vellumPanels.cloud = {
    mount,
    show() {
      applyTexts();
    },
    load(options) {
      return loadMembership(options);
    },
  };
})();
