"use strict";
// Controller of the settings page (index.html): the panels and how one is
// chosen (rail, overview cards, location hash), the binding of the Settings
// record to the form (load, save, the live save of the translation
// appearance), the notes, external links, the title bar, and the everyday
// panels (overview, accounts, focus, appearance, interface, notifications,
// preferences with the network section, about).
//
// Every write of the settings record made on this page goes through one
// queue (enqueueWrite): each writer starts from a get_settings copy taken
// when its turn comes, so a live save can never revert a Save or the other
// way round.
//
// Panels built as modules of their own register when their scripts run
// (PANEL_SCRIPTS, loaded once the overview has been filled and painted):
//
//   window.__vellumPanels.<key> = { mount(section, ctx), show(), ... }
//
// keys "cloud" (membership section), "security", "translate" (translation),
// "backup" and "phrases" (the interface section: the manager's gear button
// lives there). mount() runs once after the first load; show() each time
// the panel is shown. Optional members used here: cloud.load({refresh:
// false}) (the status again after an account operation), and the
// translation panel's load(record) (awaited while the form is filled),
// checkEndpoints() (awaited before Save: why an endpoint as typed must not
// be stored, or "") and save(record) (writes its own fields, the AI
// prompts, into the record that Save stores). ctx: invoke, listen, t, lang,
// enqueueWrite, note(text, kind: milliseconds, "sticky" or "error"),
// confirm, alert, prompt, showPanel.
//
// Expects: i18n.js (OmbrelinI18n), theme.js (OmbrelinTheme), confirm.js
// (appConfirm, appAlert, appPrompt) and hotkey.js (OmbrelinHotkeyRecorder);
// each is optional and replaced by a plain fallback when missing. once.js
// (OmbrelinOnce), which keeps the actions that add or remove something to
// one run at a time, is required; the panel modules use it too.
(function () {
  const PANEL_NAMES = Object.freeze([
    "overview", "accounts", "focus", "appearance", "interface", "notifications",
    "preferences", "membership", "translation", "backup", "security", "about",
  ]);
  const PANEL_GLYPHS = Object.freeze({
    overview: "⌂", accounts: "◎", focus: "◷", appearance: "✦", interface: "☰", notifications: "◉",
    preferences: "⌘", membership: "✦", translation: "文", backup: "⇩", security: "◇", about: "i",
  });
  const BOOLS = Object.freeze([
    "close_to_tray", "start_minimized", "autostart", "notifications", "notification_previews", "always_on_top",
    "hotkey_enabled", "translate_enabled", "translate_incoming", "translate_compose", "auto_send_input_translation",
    "enable_translate_button", "show_quick_phrases", "show_quick_remark", "show_msg_device", "show_business_badge",
    "show_chatlist_country", "show_fx", "show_followup_todos",
  ]);
  const SELECTS = Object.freeze([
    "ui_lang", "translate_target_lang", "translate_source_lang", "default_customer_lang", "translate_engine",
    "chat_history_engine",
  ]);
  const TEXTS = Object.freeze([
    "deepl_api_key", "chatgpt_api_key", "chatgpt_model", "openai_custom_api_key", "openai_custom_api_url",
    "openai_custom_model", "deepseek_custom_api_key", "deepseek_custom_api_url", "deepseek_custom_model",
    "translate_text_color",
  ]);
  // The scripts of the panels the overview does not need, in the order they
  // run (the panel modules use the lists and the backup helpers): this
  // page's own files, added once the overview has been painted.
  const PANEL_SCRIPTS = Object.freeze([
    "vellum-lang-list.js", "vellum-engine-list.js", "panel-cloud.js", "panel-security.js", "panel-translate.js",
    "panel-phrases.js", "settings-backup.js", "contacts-backup.js", "panel-backup.js",
  ]);
  // Panel module key -> the section it renders into.
  const MODULE_SECTIONS = Object.freeze({
    cloud: "membership",
    security: "security",
    translate: "translation",
    backup: "backup",
    phrases: "interface",
  });
  const BUSY_TEXT = "请稍候";
  const SINGLE_OP_WAIT_MS = 20000;
  const QUEUE_OP_WAIT_MS = 60000;
  const BUSY_RETRY_MS = 400;
  const LIVE_SAVE_DELAY_MS = 200;

  // ---------------------------------------------------------------------
  // Page API, catalogue, dialogs.

  const pageApi = window.__VELLUM__;
  const hasApi = !!(pageApi && pageApi.core && typeof pageApi.core.invoke === "function");

  function i18n() {
    return window.OmbrelinI18n || null;
  }

  function t(key, vars) {
    const cat = i18n();
    return cat && typeof cat.t === "function" ? cat.t(key, vars) : String(key);
  }

  function invoke(command, args) {
    if (!hasApi) return Promise.reject(new Error(t("runtime.required")));
    return pageApi.core.invoke(command, args === undefined ? {} : args);
  }

  const listen = hasApi && pageApi.event && typeof pageApi.event.listen === "function"
    ? function (event, handler) {
      return pageApi.event.listen(event, handler);
    }
    : undefined;

  // A refusal in the page's language (refusals.js); any other error as it came.
  function errorText(e) {
    const shared = window.VellumRefusals;
    if (shared && typeof shared.text === "function") return shared.text(e, t, String);
    return String(e);
  }

  // The save's warnings ("; " between them), each in the page's language
  // where refusals.js knows its lead.
  function warningText(warning) {
    return warning.split("; ").map(function (part) {
      return errorText(part);
    }).join("; ");
  }

  function byId(id) {
    return document.getElementById(id);
  }

  function uiLang() {
    const cat = i18n();
    return cat && typeof cat.getLang === "function" ? cat.getLang() : "zh";
  }

  function normalizeLang(lang) {
    const cat = i18n();
    if (cat && typeof cat.normalize === "function") return cat.normalize(lang);
    return String(lang).trim().toLowerCase().startsWith("en") ? "en" : "zh";
  }

  function dialogLabels() {
    return { okLabel: t("devices.confirmOk"), cancelLabel: t("devices.confirmCancel") };
  }

  // opts.danger: the question is about something that cannot be undone (the
  // OK button in the danger style).
  function askConfirm(message, opts) {
    if (typeof window.appConfirm === "function") {
      return window.appConfirm(message, Object.assign(dialogLabels(), opts || {}));
    }
    return Promise.resolve(window.confirm(message));
  }

  function askAlert(message) {
    if (typeof window.appAlert === "function") return window.appAlert(message, { okLabel: t("devices.confirmOk") });
    window.alert(message);
    return Promise.resolve();
  }

  function askPrompt(message, defaultValue, opts) {
    if (typeof window.appPrompt === "function") {
      return window.appPrompt(message, defaultValue, Object.assign(dialogLabels(), opts || {}));
    }
    return Promise.resolve(window.prompt(message, defaultValue));
  }

  // ---------------------------------------------------------------------
  // Notes.

  const noteTimers = new Map();

  // Writes |message| into the element; after |timeoutMs| (default 2500; 0
  // keeps it) the element is cleared if it still shows that message.
  function showNote(elementId, message, timeoutMs) {
    const el = byId(elementId);
    if (!el) return;
    const text = message === undefined || message === null ? "" : String(message);
    el.textContent = text;
    const previous = noteTimers.get(elementId);
    if (previous !== undefined) {
      clearTimeout(previous);
      noteTimers.delete(elementId);
    }
    const ms = timeoutMs === undefined ? 2500 : Number(timeoutMs);
    if (!(ms > 0) || text === "") return;
    const timer = setTimeout(function () {
      if (noteTimers.get(elementId) === timer) noteTimers.delete(elementId);
      if (el.textContent === text) el.textContent = "";
    }, ms);
    noteTimers.set(elementId, timer);
  }

  // ---------------------------------------------------------------------
  // The one write queue of the settings record.

  let writeChain = Promise.resolve();
  // What the page's reads of the record ask: only the phrases panel reads
  // the phrase list, with a read of its own.
  const READ_WITHOUT_PHRASES = Object.freeze({ without_phrases: true });

  // Runs |fn(freshSettings)| after every earlier writer has finished; fresh
  // is a get_settings copy taken when |fn| runs. |fn| answers the record to
  // store (or null for no write); it goes with the copy it was made from,
  // so that only the keys |fn| changed are written and a page's save that
  // lands meanwhile (a phrase, a zoom) is kept. The copy leaves out the
  // phrase list and its sync state (a page may have made the list 100 kB
  // long) unless |options.phrases| asks for them; left out of both, they
  // stay as stored. Answers set_settings' reply (its warning text or null),
  // or undefined when nothing was written; rejects with the error of any
  // step. A failed writer does not stop the ones after it.
  function enqueueWrite(fn, options) {
    const withPhrases = !!(options && options.phrases);
    const run = writeChain.then(async function () {
      const got = await invoke("get_settings", withPhrases ? {} : READ_WITHOUT_PHRASES);
      const fresh = got && typeof got === "object" ? got : {};
      const base = JSON.parse(JSON.stringify(fresh));
      const record = await fn(fresh);
      if (record === null || record === undefined) return undefined;
      return invoke("set_settings", { settings: record, base: base });
    });
    writeChain = run.then(
      function () {},
      function () {},
    );
    return run;
  }

  // ---------------------------------------------------------------------
  // Panel modules.

  function panelModules() {
    const reg = window.__vellumPanels;
    return reg && typeof reg === "object" ? reg : {};
  }

  function callModule(key, member, arg) {
    const mod = panelModules()[key];
    if (!mod || typeof mod[member] !== "function") return undefined;
    try {
      return mod[member](arg);
    } catch (e) {
      if (typeof console !== "undefined") console.error(e);
      return undefined;
    }
  }

  function modulesOfPanel(name) {
    return Object.keys(MODULE_SECTIONS).filter(function (key) {
      return MODULE_SECTIONS[key] === name;
    });
  }

  function noteFromModule(text, kind) {
    let ms = 2500;
    if (typeof kind === "number") ms = kind;
    else if (kind === "sticky") ms = 0;
    else if (kind === "error") ms = 6000;
    showNote("note", text, ms);
  }

  const panelContext = Object.freeze({
    invoke: invoke,
    listen: listen,
    t: t,
    lang: uiLang,
    enqueueWrite: enqueueWrite,
    note: noteFromModule,
    confirm: function (opts) {
      const o = typeof opts === "string" ? { message: opts } : opts || {};
      if (typeof window.appConfirm === "function") return window.appConfirm(o.message, Object.assign(dialogLabels(), o));
      return Promise.resolve(window.confirm(o.message));
    },
    alert: askAlert,
    prompt: askPrompt,
    showPanel: function (name) {
      return showPanel(name);
    },
  });

  let panelScripts = null;

  // Runs PANEL_SCRIPTS once, after the window's load event (so that they do
  // not hold it back); resolves when each has run or failed to load.
  function loadPanelScripts() {
    if (panelScripts) return panelScripts;
    const loaded = new Promise(function (resolve) {
      if (document.readyState === "complete") resolve();
      else window.addEventListener("load", resolve, { once: true });
    });
    panelScripts = loaded.then(function () {
      return Promise.all(PANEL_SCRIPTS.map(function (name) {
        return new Promise(function (resolve) {
          const script = document.createElement("script");
          script.src = name;
          script.async = false;
          script.addEventListener("load", resolve, { once: true });
          script.addEventListener("error", resolve, { once: true });
          document.body.appendChild(script);
        });
      }));
    });
    return panelScripts;
  }

  let modulesMounted = false;

  function mountPanelModules() {
    if (modulesMounted) return;
    modulesMounted = true;
    const reg = panelModules();
    for (const key of Object.keys(MODULE_SECTIONS)) {
      const mod = reg[key];
      if (!mod || typeof mod.mount !== "function") continue;
      const section = sectionOf(MODULE_SECTIONS[key]);
      if (!section) continue;
      try {
        mod.mount(section, panelContext);
      } catch (e) {
        if (typeof console !== "undefined") console.error(e);
      }
    }
  }

  // ---------------------------------------------------------------------
  // Layout: every panel has a rail button and a section, made here when the
  // document lacks them.

  function stage() {
    return byId("panel_stage") || document.querySelector(".panel-stage");
  }

  function sectionOf(name) {
    return document.querySelector('section[data-panel="' + name + '"]');
  }

  function ensurePanels() {
    const rail = byId("rail_buttons");
    const host = stage();
    for (const name of PANEL_NAMES) {
      if (rail && !rail.querySelector('[data-panel-target="' + name + '"]')) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "rail-button";
        button.setAttribute("data-panel-target", name);
        button.setAttribute("aria-current", "false");
        const glyph = document.createElement("span");
        glyph.className = "glyph";
        glyph.setAttribute("aria-hidden", "true");
        glyph.textContent = PANEL_GLYPHS[name];
        const label = document.createElement("span");
        label.setAttribute("data-i18n", "nav." + name);
        label.textContent = t("nav." + name);
        button.appendChild(glyph);
        button.appendChild(label);
        rail.appendChild(button);
      }
      if (host && !sectionOf(name)) {
        const section = document.createElement("section");
        section.id = "panel-" + name;
        section.className = "panel";
        section.setAttribute("data-panel", name);
        section.hidden = true;
        host.appendChild(section);
      }
    }
  }

  let currentPanel = "overview";

  function activePanel() {
    const button = document.querySelector("[data-panel-target].active");
    const name = button ? button.getAttribute("data-panel-target") : currentPanel;
    return PANEL_NAMES.indexOf(name) >= 0 ? name : "overview";
  }

  // The panel is kept in the page's address: a page loaded again (after its
  // web process ended) opens where the user was.
  function keepPlace(name) {
    if (String(window.location.hash || "") === "#" + name) return;
    try {
      window.history.replaceState(window.history.state, "", "#" + name);
    } catch (_) {
      // The address stays; only a reload forgets the panel.
    }
  }

  function showPanel(name) {
    if (PANEL_NAMES.indexOf(name) < 0) return false;
    // Only a change of panel, never a redraw of the one shown: the address
    // may still name the panel the page was opened on.
    if (name !== currentPanel) keepPlace(name);
    currentPanel = name;
    for (const section of Array.from(document.querySelectorAll("section[data-panel]"))) {
      const on = section.getAttribute("data-panel") === name;
      section.hidden = !on;
      section.classList.toggle("active", on);
    }
    for (const button of Array.from(document.querySelectorAll("[data-panel-target]"))) {
      const on = button.getAttribute("data-panel-target") === name;
      button.classList.toggle("active", on);
      button.setAttribute("aria-current", on ? "page" : "false");
    }
    const title = byId("panel_title");
    if (title) title.textContent = t("panel." + name + ".title");
    const desc = byId("panel_description");
    if (desc) desc.textContent = t("panel." + name + ".desc");
    const save = byId("save");
    if (save) save.hidden = name === "about";
    const host = stage();
    if (host) host.scrollTop = 0;
    for (const key of modulesOfPanel(name)) callModule(key, "show");
    return true;
  }

  function showPanelFromHash() {
    const hash = String(window.location.hash || "").replace(/^#/, "");
    // The address names the panel shown once the user chose it (keepPlace).
    if (hash && PANEL_NAMES.indexOf(hash) >= 0 && hash !== currentPanel) showPanel(hash);
  }

  // ---------------------------------------------------------------------
  // Themes.

  let selectedTheme = "light";
  const darkQuery = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;

  function prefersDark() {
    return !!(darkQuery && darkQuery.matches);
  }

  function themeLabel(theme) {
    const cat = i18n();
    return cat && typeof cat.themeLabel === "function" ? cat.themeLabel(theme) : String(theme);
  }

  function applyTheme(theme) {
    const model = window.OmbrelinTheme;
    selectedTheme = model ? model.apply(document, theme, prefersDark()) : String(theme || "light");
    const card = byId("overview_theme");
    if (card) card.textContent = themeLabel(selectedTheme);
    return selectedTheme;
  }

  function selectTheme(theme) {
    const model = window.OmbrelinTheme;
    const choice = model ? model.normalize(theme) : String(theme || "light");
    for (const radio of Array.from(document.querySelectorAll('input[type="radio"][name="theme"]'))) {
      radio.checked = radio.value === choice;
    }
    return applyTheme(choice);
  }

  function wireThemePicker() {
    selectTheme("light");
    for (const radio of Array.from(document.querySelectorAll('input[type="radio"][name="theme"]'))) {
      radio.addEventListener("change", function () {
        if (radio.checked) applyTheme(radio.value);
      });
    }
    if (darkQuery) {
      const onChange = function () {
        if (selectedTheme === "system") applyTheme("system");
      };
      if (typeof darkQuery.addEventListener === "function") darkQuery.addEventListener("change", onChange);
      else if (typeof darkQuery.addListener === "function") darkQuery.addListener(onChange);
    }
  }

  // What this desktop cannot do, on the preferences panel: a global shortcut
  // at all, a tray for the closed or hidden window to wait in. No answer
  // says nothing.
  let desktopOffers = null;

  function showDesktopOffers(status) {
    desktopOffers = status && typeof status === "object" ? status : null;
    const r = recorder();
    if (r && byId("hotkey")) r.setAvailable(!(desktopOffers && desktopOffers.global_shortcut_available === false));
    showTrayTexts();
  }

  // Without a tray, closing quits (told only while closing would otherwise
  // hide to the tray: with close-to-tray off, × quits anyway), the switch
  // promises the tray only where there is one, and a hidden start shows the
  // window minimised.
  function showTrayTexts() {
    const noTray = !!(desktopOffers && desktopOffers.tray_available === false);
    const closeToTray = byId("close_to_tray");
    const note = byId("tray_unavailable");
    if (note) note.hidden = !(noTray && closeToTray && closeToTray.checked);
    for (const [id, key, noTrayKey] of [
      ["close_to_tray_help", "preferences.trayHelp", "preferences.trayHelpNoTray"],
      ["start_minimized_help", "preferences.minimizedHelp", "preferences.minimizedHelpNoTray"],
    ]) {
      const help = byId(id);
      if (!help) continue;
      const shown = noTray ? noTrayKey : key;
      help.setAttribute("data-i18n", shown);
      help.textContent = t(shown);
    }
  }

  // ---------------------------------------------------------------------
  // Shortcut recorder.

  function recorder() {
    return window.OmbrelinHotkeyRecorder || null;
  }

  function detectPlatform() {
    const r = recorder();
    return r ? r.detectPlatform() : "linux";
  }

  function platformDefaultHotkey() {
    const r = recorder();
    if (r) return r.platformDefaultHotkey();
    return detectPlatform() === "linux" ? "Ctrl+Alt+W" : "Alt+W";
  }

  // ---------------------------------------------------------------------
  // Language.

  function applyUiLang(lang) {
    const cat = i18n();
    const norm = cat && typeof cat.setLang === "function" ? cat.setLang(lang) : "zh";
    showPanel(activePanel());
    applyTheme(selectedTheme);
    const r = recorder();
    if (r) r.refreshPlatformShortcutCopy();
    // Texts written by this script rather than by the catalogue bindings.
    renderFocus(lastFocus);
    if (accountsState.list) renderAccounts(accountsState.list);
    else renderAccountCount(null);
    if (fileNotice) fileNotice.setLang(norm);
    return norm;
  }

  // ---------------------------------------------------------------------
  // Form binding.

  function clampInt(text, fallback, lo, hi) {
    let n = parseInt(String(text === undefined || text === null ? "" : text), 10);
    if (!Number.isFinite(n)) n = fallback;
    return Math.min(hi, Math.max(lo, n));
  }

  // What the program would refuse in the host and port of a proxy form
  // (proxy-fields.js), or null; |mark|: the field is marked and given the
  // keyboard.
  function proxyFormProblem(prefix, mark) {
    const check = window.VellumProxyFields;
    const host = byId(prefix + "host");
    const port = byId(prefix + "port");
    if (!host || !port) return null;
    const found = check && typeof check.problem === "function" ? check.problem(host.value, port.value) : null;
    if (!mark) return found ? found.refusal : null;
    host.removeAttribute("aria-invalid");
    port.removeAttribute("aria-invalid");
    if (!found) return null;
    const field = found.field === "host" ? host : port;
    field.setAttribute("aria-invalid", "true");
    if (typeof field.focus === "function") field.focus();
    return found.refusal;
  }

  // The endpoint of a proxy form (fields |prefix|scheme, host, port,
  // username, password), or null when the host or the port is not one the
  // program takes (proxyFormProblem).
  function readEndpoint(prefix) {
    const host = byId(prefix + "host");
    const port = byId(prefix + "port");
    if (!host || !port || proxyFormProblem(prefix, false)) return null;
    const hostText = String(host.value).trim();
    const portNum = parseInt(String(port.value), 10);
    const scheme = byId(prefix + "scheme");
    const user = byId(prefix + "username");
    const pass = byId(prefix + "password");
    return {
      scheme: (scheme && scheme.value) || "http",
      host: hostText,
      port: portNum,
      username: user ? String(user.value).trim() : "",
      password: pass ? String(pass.value) : "",
    };
  }

  function fillEndpoint(prefix, proxy) {
    const p = proxy && typeof proxy === "object" ? proxy : {};
    const set = function (field, value) {
      const el = byId(prefix + field);
      if (el) el.value = value === undefined || value === null ? "" : String(value);
    };
    const scheme = byId(prefix + "scheme");
    if (scheme) scheme.value = ["http", "https", "socks5"].indexOf(p.scheme) >= 0 ? p.scheme : "http";
    set("host", p.host);
    set("port", p.port);
    set("username", p.username);
    set("password", p.password);
  }

  function syncProxyFields() {
    const mode = byId("proxy_mode");
    const fields = byId("proxy_custom_fields");
    if (fields) fields.hidden = !mode || mode.value !== "custom";
  }

  // Resolves once the engine has had a frame in which to paint the page as
  // it is (the frame, then a task after it); at once for a page that is not
  // shown (it gets no frames), and after 100 ms at the latest.
  function afterPaint() {
    return new Promise(function (resolve) {
      const next = function () {
        setTimeout(resolve, 0);
      };
      if (document.visibilityState !== "visible" || typeof requestAnimationFrame !== "function") return next();
      requestAnimationFrame(next);
      setTimeout(resolve, 100);
    });
  }

  // |first|: the page's first load, which lets the overview be painted
  // before the translation panel's lists and the other panels are built.
  async function load(first) {
    const pinChangesBefore = pinChanges;
    const record = await invoke("get_settings", READ_WITHOUT_PHRASES);
    // For the opening benchmark: when the first record came in.
    if (window.performance && typeof performance.mark === "function") performance.mark("settings-record");
    const s = record && typeof record === "object" ? record : {};
    const cat = i18n();
    const lang = normalizeLang(s.ui_lang === undefined || s.ui_lang === null ? "zh" : s.ui_lang);
    if (cat && typeof cat.setLang === "function") cat.setLang(lang);
    const langSelect = byId("ui_lang");
    if (langSelect) langSelect.value = lang;

    selectTheme(s.theme === undefined || s.theme === null ? "light" : s.theme);
    // The overview's other cards in the record's language now, before the
    // translation panel's lists are built.
    renderFocus(lastFocus);
    if (accountsState.list) renderAccountCount(accountsState.list);
    if (window.performance && typeof performance.mark === "function") performance.mark("settings-overview");
    if (first) {
      await afterPaint();
      await loadPanelScripts();
    }

    // Language and engine selects belong to the translation panel.
    await callModule("translate", "load", s);

    for (const key of BOOLS) {
      const el = byId(key);
      if (el) el.checked = !!s[key];
    }
    const pin = byId("always_on_top");
    if (pin && pinChanges !== pinChangesBefore) pin.checked = lastPin;
    const compose = byId("translate_compose");
    const button = byId("enable_translate_button");
    if (compose && button && (compose.checked || button.checked)) {
      compose.checked = true;
      button.checked = true;
    }

    for (const key of TEXTS) {
      const el = byId(key);
      if (el) el.value = s[key] === undefined || s[key] === null ? "" : String(s[key]);
    }
    const fontSize = byId("translate_font_size");
    if (fontSize) fontSize.value = String(Number(s.translate_font_size) ? s.translate_font_size : 14);

    const hotkey = byId("hotkey");
    if (hotkey) {
      const stored = typeof s.hotkey === "string" ? s.hotkey : "";
      hotkey.value = stored.trim() ? stored : platformDefaultHotkey();
    }
    showTrayTexts();
    invoke("get_lock_status", {}).then(showDesktopOffers, () => showDesktopOffers(null));

    const duration = byId("notification_preview_duration_secs");
    if (duration) {
      const n = Number(s.notification_preview_duration_secs);
      duration.value = String(Number.isFinite(n) && n !== 0 ? Math.min(30, Math.max(2, Math.trunc(n))) : 2);
    }

    const mode = byId("proxy_mode");
    if (mode) {
      const wanted = typeof s.proxy_mode === "string" && s.proxy_mode ? s.proxy_mode : "system";
      mode.value = ["system", "direct", "custom"].indexOf(wanted) >= 0 ? wanted : "system";
    }
    fillEndpoint("proxy_", s.proxy_custom);
    syncProxyFields();
    // A custom proxy stored earlier that the program cannot use (a hand
    // edit, an older version) is left out of effect: said here, where it
    // is mended.
    const storedProblem = mode && mode.value === "custom" && s.proxy_custom ? proxyFormProblem("proxy_", false) : null;
    showNote("proxy_check_note", storedProblem ? errorText(storedProblem) : "", 0);
    return s;
  }

  // Writes the form into |s| (a fresh copy of the stored record).
  function formToRecord(s) {
    s.theme = selectedTheme;

    for (const key of BOOLS) {
      const el = byId(key);
      if (el) s[key] = !!el.checked;
    }
    const compose = byId("translate_compose");
    if (compose) {
      s.translate_compose = !!compose.checked;
      s.enable_translate_button = !!compose.checked;
      const button = byId("enable_translate_button");
      if (button) button.checked = !!compose.checked;
    }

    for (const key of SELECTS) {
      if (key === "translate_target_lang") continue;
      const el = byId(key);
      if (el) s[key] = el.value;
    }
    for (const key of TEXTS) {
      const el = byId(key);
      if (el) s[key] = String(el.value);
    }

    // The AI prompt editor writes its engine's prompt field.
    callModule("translate", "save", s);

    const fontSize = byId("translate_font_size");
    if (fontSize) s.translate_font_size = clampInt(fontSize.value, 14, 10, 28);

    const hotkey = byId("hotkey");
    if (hotkey) s.hotkey = String(hotkey.value).trim() || platformDefaultHotkey();

    const duration = byId("notification_preview_duration_secs");
    if (duration) s.notification_preview_duration_secs = clampInt(duration.value, 2, 2, 30);

    const lang = byId("ui_lang");
    if (lang) s.ui_lang = normalizeLang(lang.value);

    // "Auto detect" as the user's language is the interface language.
    const source = String(s.translate_source_lang === undefined || s.translate_source_lang === null
      ? "" : s.translate_source_lang).trim() || "auto";
    s.translate_source_lang = source;
    s.translate_target_lang = source !== "auto" ? source : normalizeLang(s.ui_lang) === "en" ? "en" : "zh-CN";

    const mode = byId("proxy_mode");
    if (mode) {
      s.proxy_mode = mode.value || "system";
      const endpoint = readEndpoint("proxy_");
      if (s.proxy_mode === "custom") s.proxy_custom = endpoint;
      else if (endpoint) s.proxy_custom = endpoint;
    }
    return s;
  }

  let saving = false;

  async function save() {
    const button = byId("save");
    if (saving) return;
    saving = true;
    if (button) button.disabled = true;
    showNote("note", t("save.saving"), 0);
    try {
      // A custom proxy the program would refuse is named at its field; a
      // blank host stores none.
      const mode = byId("proxy_mode");
      const host = byId("proxy_host");
      if (mode && mode.value === "custom" && host && String(host.value).trim()) {
        const proxyRefused = proxyFormProblem("proxy_", true);
        if (proxyRefused) {
          showNote("note", t("save.fail", { error: errorText(proxyRefused) }), 0);
          return;
        }
      }
      // An endpoint the program would refuse is named before anything is
      // stored.
      const refused = await callModule("translate", "checkEndpoints");
      if (refused) {
        showNote("note", t("save.fail", { error: refused }), 0);
        return;
      }
      let savedLang = "zh";
      const warning = await enqueueWrite(function (fresh) {
        const record = formToRecord(fresh);
        savedLang = record.ui_lang || "zh";
        return record;
      });
      await load();
      applyUiLang(savedLang);
      if (typeof warning === "string" && warning) showNote("note", t("save.warn", { warn: warningText(warning) }), 7000);
      else showNote("note", t("save.ok"), 2500);
    } catch (e) {
      showNote("note", t("save.fail", { error: errorText(e) }), 0);
    } finally {
      saving = false;
      if (button) button.disabled = false;
    }
  }

  // The translation colour and font size are stored as they change.
  let liveTimer = null;

  function scheduleLiveSave() {
    if (liveTimer !== null) clearTimeout(liveTimer);
    liveTimer = setTimeout(function () {
      liveTimer = null;
      liveAppearanceSave();
    }, LIVE_SAVE_DELAY_MS);
  }

  function liveAppearanceSave() {
    return enqueueWrite(function (s) {
      const color = byId("translate_text_color");
      if (color) {
        const text = String(color.value).trim();
        s.translate_text_color = /^#[0-9a-fA-F]{6}$/.test(text) ? text : "#333333";
      }
      const fontSize = byId("translate_font_size");
      if (fontSize) s.translate_font_size = clampInt(fontSize.value, 14, 10, 28);
      return s;
    }).catch(function (e) {
      showNote("note", t("save.appearanceFail", { error: errorText(e) }), 4000);
    });
  }

  function wireLiveAppearance() {
    // Delegated: the translation panel's fields may be built after start-up.
    document.addEventListener("input", function (event) {
      if (event.target && event.target.id === "translate_text_color") scheduleLiveSave();
    });
    document.addEventListener("change", function (event) {
      const id = event.target && event.target.id;
      if (id === "translate_text_color" || id === "translate_font_size") scheduleLiveSave();
    });
  }

  // ---------------------------------------------------------------------
  // External links and the title bar.

  function wireExternalLinks() {
    document.addEventListener("click", function (event) {
      const target = event.target;
      const link = target && typeof target.closest === "function" ? target.closest("a[href]") : null;
      if (!link) return;
      const url = String(link.href || "");
      if (!/^https?:\/\//i.test(url)) return;
      event.preventDefault();
      invoke("open_external_url", { url: url }).catch(function (e) {
        showNote("note", t("link.browser", { error: errorText(e) }), 6000);
      });
    });
  }

  function wireTitleBarDrag() {
    document.addEventListener("mousedown", function (event) {
      if (event.button !== 0) return;
      const target = event.target;
      if (!target || typeof target.closest !== "function") return;
      if (!target.closest("[data-vellum-drag-region]")) return;
      if (target.closest("button, a, input, select, textarea, [data-no-drag]")) return;
      if (!hasApi || !pageApi.window || typeof pageApi.window.getCurrentWindow !== "function") return;
      const win = pageApi.window.getCurrentWindow();
      if (win && typeof win.startDragging === "function") {
        Promise.resolve()
          .then(function () {
            return win.startDragging();
          })
          .catch(function () {});
      }
    });
  }

  // ---------------------------------------------------------------------
  // Focus mode.

  let lastFocus = null;
  // Asks for the status again when the shown minutes would change or the
  // session ends; changes made elsewhere come as events.
  let focusTimer = null;

  function focusLabel(seconds) {
    const secs = Number(seconds);
    const minutes = Math.max(1, Math.ceil((Number.isFinite(secs) ? secs : 0) / 60));
    if (minutes >= 60) return Math.floor(minutes / 60) + "h " + (minutes % 60) + "m";
    return minutes + "m";
  }

  function renderFocus(status) {
    lastFocus = status || null;
    const active = !!(status && status.focus_active);
    if (focusTimer !== null) clearTimeout(focusTimer);
    focusTimer = null;
    if (active) {
      // The label counts whole minutes, rounded up.
      const secs = Math.max(1, Math.floor(Number(status.focus_remaining_secs) || 0));
      focusTimer = setTimeout(loadFocus, (((secs - 1) % 60) + 1) * 1000);
    }
    const off = byId("focus_off");
    if (off) off.hidden = !active;
    const rail = byId("focus_status");
    const card = byId("overview_focus");
    // The overview card offers to start a session, or while one runs, to
    // end or change it (the card leads to the focus panel either way).
    const hint = byId("overview_focus_hint");
    if (hint) {
      const key = active ? "overview.metric.attentionHintActive" : "overview.metric.attentionHint";
      hint.setAttribute("data-i18n", key);
      hint.textContent = t(key);
    }
    if (!active) {
      if (rail) rail.textContent = t("focus.ready");
      if (card) card.textContent = t("focus.ready");
      return;
    }
    const label = focusLabel(status.focus_remaining_secs);
    if (rail) rail.textContent = t("focus.active", { label: label });
    if (card) card.textContent = label;
  }

  function loadFocus() {
    return invoke("get_productivity_status", {}).then(renderFocus, function () {
      renderFocus(null);
    });
  }

  function setFocus(minutes) {
    return invoke("set_focus_mode", { minutes: minutes }).then(
      function (status) {
        renderFocus(status);
        showNote("note", t(minutes === 0 ? "focus.resumed" : "focus.enabled"), 2500);
      },
      function (e) {
        showNote("note", errorText(e), 5000);
      },
    );
  }

  function wireFocus() {
    for (const button of Array.from(document.querySelectorAll("[data-focus-minutes]"))) {
      button.addEventListener("click", function () {
        setFocus(parseInt(button.getAttribute("data-focus-minutes"), 10));
      });
    }
    const start = byId("focus_custom_start");
    if (start) {
      start.addEventListener("click", function () {
        const field = byId("focus_custom");
        setFocus(clampInt(field ? field.value : "", 90, 1, 1440));
      });
    }
    const off = byId("focus_off");
    if (off) {
      off.addEventListener("click", function () {
        setFocus(0);
      });
    }
  }

  // ---------------------------------------------------------------------
  // Notifications test, network check, update check.

  async function testNotification() {
    const button = byId("test_notification");
    if (button) button.disabled = true;
    try {
      const answer = await invoke("test_notification", {});
      const text = answer === undefined || answer === null || answer === "" ? t("notifications.testOk") : String(answer);
      showNote("test_notification_note", text, 7000);
    } catch (e) {
      showNote("test_notification_note", errorText(e), 5000);
    } finally {
      if (button) button.disabled = false;
    }
  }

  function nonBlank(v) {
    return typeof v === "string" && v.trim() !== "";
  }

  function checkLocation(r) {
    if (!r || typeof r !== "object") return "—";
    const country = nonBlank(r.country) ? r.country : nonBlank(r.country_code) ? r.country_code : "";
    if (nonBlank(r.city) && country) return r.city + ", " + country;
    const parts = [r.city, r.region, country].filter(nonBlank);
    if (parts.length) return parts.join(", ");
    if (nonBlank(r.isp)) return r.isp;
    return "—";
  }

  function formatProxyCheckNote(result) {
    const r = result && typeof result === "object" ? result : {};
    const via = r.via === undefined || r.via === null ? "" : String(r.via);
    if (r.ok) {
      return t("network.checkOk", {
        ip: r.ip === undefined || r.ip === null || r.ip === "" ? "?" : r.ip,
        location: checkLocation(result),
        ms: r.ms === undefined || r.ms === null ? 0 : r.ms,
        via: via,
      });
    }
    return t("network.checkFail", { error: r.error === undefined || r.error === null || r.error === "" ? "fail" : r.error, via: via });
  }

  async function checkGlobalProxy() {
    showNote("proxy_check_note", t("network.checking"), 0);
    const modeEl = byId("proxy_mode");
    const mode = (modeEl && modeEl.value) || "system";
    const proxy = mode === "custom" ? readEndpoint("proxy_") : null;
    try {
      const result = await invoke("check_proxy", { accountId: null, mode: mode, proxy: proxy });
      showNote("proxy_check_note", formatProxyCheckNote(result), 0);
    } catch (e) {
      showNote("proxy_check_note", t("network.checkFail", { error: errorText(e), via: "" }), 0);
    }
  }

  function versionText() {
    const v = window.__ombrelinAppVersion;
    if (v !== undefined && v !== null && v !== "") return String(v);
    const el = document.querySelector("[data-version-ref]");
    const m = el ? /\d+\.\d+\.\d+/.exec(el.textContent || "") : null;
    return m ? m[0] : "";
  }

  async function checkForUpdateFromAbout() {
    const button = byId("about_check_update");
    if (button) button.disabled = true;
    showNote("about_update_note", t("about.updateChecking"), 0);
    try {
      const r = await invoke("check_for_update", { manual: true, quiet: true });
      if (r && r.update) {
        showNote("about_update_note", t("about.updateAvailable"), 4000);
      } else if (r && r.error === "unsupported_platform") {
        // No update service here: never claim the version is the latest.
        showNote("about_update_note", t("about.updateUnsupported"), 6000);
      } else if (r && r.upToDate === true) {
        showNote("about_update_note", t("about.updateLatest", { version: versionText() }), 5000);
      } else if (r && r.error) {
        showNote("about_update_note", t("about.updateFail", { error: r.error }), 6000);
      } else {
        const v = window.__ombrelinAppVersion;
        showNote("about_update_note", t("about.updateLatest", { version: v === undefined || v === null ? "" : v }), 4000);
      }
    } catch (e) {
      showNote("about_update_note", t("about.updateFail", { error: errorText(e) }), 6000);
    } finally {
      if (button) button.disabled = false;
    }
  }

  // ---------------------------------------------------------------------
  // Accounts panel.

  const accountsState = {
    list: null,
    selected: [],
    busy: false,
    queueRunning: false,
    cancelRequested: false,
    waiter: null,
    fingerprintText: "",
    proxyTarget: null,
    addDisabled: false,
  };

  function isSelected(id) {
    return accountsState.selected.indexOf(id) >= 0;
  }

  function select(id, on) {
    const i = accountsState.selected.indexOf(id);
    if (on && i < 0) accountsState.selected.push(id);
    if (!on && i >= 0) accountsState.selected.splice(i, 1);
  }

  function accountName(id) {
    const row = (accountsState.list || []).find(function (a) {
      return a.id === id;
    });
    return row && row.name ? String(row.name) : String(id);
  }

  // A waiter for the host's "account web view step finished" hook, settled
  // by the hook or after |timeoutMs|, whichever comes first; never fails.
  // The promise carries cancel(), which settles it at once.
  function waitAccountTabOpDone(timeoutMs) {
    const ms = timeoutMs === undefined ? QUEUE_OP_WAIT_MS : timeoutMs;
    let settle = null;
    const promise = new Promise(function (resolve) {
      settle = resolve;
    });
    let timer = null;
    const waiter = {
      done: false,
      settle: function () {
        if (waiter.done) return;
        waiter.done = true;
        if (timer !== null) clearTimeout(timer);
        if (accountsState.waiter === waiter) accountsState.waiter = null;
        settle();
      },
    };
    accountsState.waiter = waiter;
    timer = setTimeout(waiter.settle, ms);
    promise.cancel = waiter.settle;
    return promise;
  }

  window.__ombrelinAccountTabOpDone = function () {
    const waiter = accountsState.waiter;
    accountsState.waiter = null;
    if (waiter) waiter.settle();
  };

  // Sends an open or close and waits for the host's hook. The wait is armed
  // before the command goes out: the hook may arrive before the command's
  // own answer.
  async function runAccountTabOp(command, id, timeoutMs) {
    const done = waitAccountTabOpDone(timeoutMs);
    try {
      await invoke(command, { id: id });
    } catch (e) {
      done.cancel();
      throw e;
    }
    await done;
  }

  // Reloads overlap (an add and a proxy change in quick succession); only
  // the answer of the latest request is rendered, so an older, slower
  // answer never brings back a stale list.
  let accountsRequest = 0;

  function loadAccounts() {
    const request = ++accountsRequest;
    return invoke("list_accounts", {}).then(
      function (list) {
        // For the opening benchmark: when the first list came in.
        if (window.performance && typeof performance.mark === "function" && request === 1)
          performance.mark("settings-accounts");
        if (request === accountsRequest && Array.isArray(list)) renderAccounts(list);
      },
      function () {},
    );
  }

  // The cloud panel reads the status again (it shows the open accounts'
  // seats); a failure is ignored.
  function refreshCloudStatus() {
    Promise.resolve(callModule("cloud", "load", { refresh: false })).catch(function () {});
  }

  function afterAccountOp() {
    return loadAccounts().then(function () {
      refreshCloudStatus();
      updateAccountsBatchBar();
    });
  }

  function renderAccountCount(list) {
    const card = byId("overview_accounts");
    if (!card) return;
    if (!list) return;
    card.textContent = list.length === 1 ? t("accounts.countOne") : t("accounts.countMany", { n: list.length });
  }

  function proxyLabel(proxy) {
    if (!proxy || typeof proxy !== "object") return t("accounts.proxyInherit");
    return (proxy.scheme || "http") + "://" + proxy.host + ":" + proxy.port;
  }

  function makeButton(text, cls) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    if (cls) b.className = cls;
    return b;
  }

  function currentAccount(id) {
    return (accountsState.list || []).find(function (a) {
      return String(a.id) === id;
    });
  }

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function setAttr(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  // One account's row, built once: its controls act on the account as the
  // list has it when they are used, so that a change only updates them.
  function newAccountRow(id) {
    const row = document.createElement("div");
    row.setAttribute("data-account-id", id);

    const check = document.createElement("input");
    check.type = "checkbox";
    check.className = "account-select";
    check.addEventListener("change", function () {
      select(id, check.checked);
      updateAccountsBatchBar();
    });
    row.appendChild(check);

    const name = document.createElement("span");
    name.className = "account-name";
    row.appendChild(name);

    const unread = document.createElement("span");
    row.appendChild(unread);

    const toggle = makeButton("", "account-toggle");
    toggle.addEventListener("click", function () {
      const account = currentAccount(id);
      if (account) singleAccountOp(account.open ? "close_account" : "open_account", id);
    });
    row.appendChild(toggle);

    const mute = makeButton("", "account-mute");
    mute.addEventListener("click", function () {
      const account = currentAccount(id);
      if (!account) return;
      invoke("set_account_notifications", { id: id, enabled: account.notifications_enabled === false }).then(
        function () {
          return afterAccountOp();
        },
        function (e) {
          return askAlert(errorText(e)).then(afterAccountOp);
        },
      );
    });
    row.appendChild(mute);

    const actions = [
      ["account-fingerprint", openFingerprint],
      ["account-proxy", openProxyDialog],
      ["account-rename", renameAccount],
      ["account-remove danger-quiet", removeAccount],
    ];
    for (const [cls, act] of actions) {
      const button = makeButton("", cls);
      button.addEventListener("click", function () {
        const account = currentAccount(id);
        if (account) act(account);
      });
      row.appendChild(button);
    }
    return row;
  }

  function updateAccountRow(row, account, list) {
    const id = String(account.id);
    const locked = accountsState.queueRunning;
    const opBusy = accountsState.busy || accountsState.queueRunning;
    const part = function (cls) {
      return row.querySelector("." + cls);
    };
    setAttr(row, "class", "account-row" + (account.open ? " is-open" : ""));

    const check = part("account-select");
    if (check.checked !== isSelected(id)) check.checked = isSelected(id);
    check.disabled = locked;

    setText(part("account-name"), String(account.name === undefined || account.name === null ? id : account.name));

    const unread = row.children[2];
    const count = Number(account.unread) || 0;
    setAttr(unread, "class", count > 0 ? "account-unread" : "account-unread-spacer");
    setText(unread, count > 0 ? String(count) : "");

    const toggle = part("account-toggle");
    setText(toggle, t(account.open ? "accounts.close" : "accounts.open"));
    toggle.disabled = opBusy;

    const notificationsOn = account.notifications_enabled !== false;
    const mute = part("account-mute");
    setText(mute, t(notificationsOn ? "accounts.mute" : "accounts.unmute"));
    setAttr(mute, "aria-pressed", notificationsOn ? "false" : "true");
    setAttr(mute, "title", t(notificationsOn ? "accounts.muteTitle" : "accounts.unmuteTitle"));
    mute.disabled = locked;

    const fp = part("account-fingerprint");
    setText(fp, t("accounts.fingerprint"));
    fp.disabled = locked;

    const hasProxy = !!(account.proxy && typeof account.proxy === "object");
    const proxy = part("account-proxy");
    setText(proxy, t(hasProxy ? "accounts.proxyCustom" : "accounts.proxy"));
    setAttr(proxy, "title", proxyLabel(account.proxy));
    proxy.disabled = locked;

    const rename = part("account-rename");
    setText(rename, t("accounts.rename"));
    rename.disabled = locked || renameAccount.pending();

    const remove = part("account-remove");
    setText(remove, t("accounts.remove"));
    remove.disabled = locked || list.length <= 1 || removeAccount.pending();
  }

  // The rows follow every change, made here or elsewhere, in place: a row
  // lives as long as its account is listed and only what changed in it is
  // written, so that a press and its release, or a key, given to one of its
  // controls reach that same control however often the accounts change.
  // Rows only move when the order changed; the keyboard and the scroll stay
  // where the user left them.
  function renderAccounts(list) {
    accountsState.list = list;
    const host = byId("accounts-list");
    renderAccountCount(list);
    if (!host) return;
    const existing = new Map();
    for (const row of Array.from(host.children)) existing.set(row.getAttribute("data-account-id"), row);
    const wanted = [];
    const seen = new Set();
    for (const account of list) {
      const id = String(account.id);
      if (seen.has(id)) continue;
      seen.add(id);
      const row = existing.get(id) || newAccountRow(id);
      existing.delete(id);
      updateAccountRow(row, account, list);
      wanted.push(row);
    }
    for (const row of existing.values()) row.remove();
    // A control moved with its row keeps the keyboard.
    const focused = document.activeElement;
    wanted.forEach(function (row, i) {
      if (host.children[i] !== row) host.insertBefore(row, host.children[i] || null);
    });
    if (focused && focused !== document.activeElement && focused.isConnected) focused.focus({ preventScroll: true });
    updateAccountsBatchBar();
  }

  // Changes of the accounts made elsewhere (the tab bar, the tray, a
  // command) come as events, often several at once (an add opens the
  // account, shows it and counts its unread): one reload runs at a time,
  // and one more after it when another came meanwhile.
  let followingAccounts = null;
  let followAgain = false;

  function followAccounts() {
    if (followingAccounts) {
      followAgain = true;
      return followingAccounts;
    }
    followingAccounts = afterAccountOp().finally(function () {
      followingAccounts = null;
      if (followAgain) {
        followAgain = false;
        followAccounts();
      }
    });
    return followingAccounts;
  }

  // The main window pinned or unpinned from its title bar: the switch says
  // what holds now, so that a save from this window never undoes it.
  // A load that read its record before the last change fills the form from
  // it after the change has shown; |pinChanges| lets it put the pin back.
  let pinChanges = 0;
  let lastPin = false;
  function followPin(event) {
    const on = event && event.payload;
    if (typeof on !== "boolean") return;
    pinChanges++;
    lastPin = on;
    const box = byId("always_on_top");
    if (box) box.checked = on;
  }

  function listenForChanges() {
    if (!listen) return;
    const events = [["accounts-changed", followAccounts], ["focus-mode-changed", loadFocus], ["pin-changed", followPin]];
    for (const [event, handler] of events) {
      Promise.resolve(listen(event, function (message) {
        handler(message);
      })).catch(function () {});
    }
  }

  function updateAccountsBatchBar() {
    const list = accountsState.list || [];
    const listed = list.map(function (a) {
      return String(a.id);
    });
    accountsState.selected = accountsState.selected.filter(function (id) {
      return listed.indexOf(id) >= 0;
    });
    let toOpen = 0;
    let toClose = 0;
    for (const a of list) {
      if (!isSelected(String(a.id))) continue;
      if (a.open) toClose++;
      else toOpen++;
    }
    const busy = accountsState.busy || accountsState.queueRunning;
    const open = byId("accounts_open_selected");
    if (open) {
      open.disabled = busy || toOpen === 0;
      open.textContent = toOpen > 0 ? t("accounts.openSelectedN", { n: toOpen }) : t("accounts.openSelected");
    }
    const close = byId("accounts_close_selected");
    if (close) {
      close.disabled = busy || toClose === 0;
      close.textContent = toClose > 0 ? t("accounts.closeSelectedN", { n: toClose }) : t("accounts.closeSelected");
    }
    const cancel = byId("accounts_batch_cancel");
    if (cancel) {
      cancel.hidden = !accountsState.queueRunning;
      cancel.disabled = !accountsState.queueRunning;
    }
    const all = byId("accounts_select_all");
    if (all) {
      const n = accountsState.selected.length;
      all.disabled = accountsState.queueRunning || list.length === 0;
      all.checked = list.length > 0 && n === list.length;
      all.indeterminate = n > 0 && n < list.length;
    }
  }

  function setRowOpButtonsDisabled(disabled) {
    for (const b of Array.from(document.querySelectorAll("#accounts-list .account-toggle"))) b.disabled = disabled;
  }

  async function singleAccountOp(command, id) {
    if (accountsState.busy || accountsState.queueRunning) return;
    accountsState.busy = true;
    setRowOpButtonsDisabled(true);
    updateAccountsBatchBar();
    try {
      await runAccountTabOp(command, id, SINGLE_OP_WAIT_MS);
    } catch (e) {
      const text = errorText(e);
      if (text.indexOf(BUSY_TEXT) < 0) await askAlert(text);
    } finally {
      accountsState.busy = false;
      await afterAccountOp();
    }
  }

  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  async function runAccountBatchQueue(kind, ids) {
    const names = ids.map(accountName);
    const n = ids.length;
    const command = kind === "open" ? "open_account" : "close_account";
    accountsState.queueRunning = true;
    accountsState.busy = true;
    accountsState.cancelRequested = false;
    setRowOpButtonsDisabled(true);
    if (accountsState.list) renderAccounts(accountsState.list);
    updateAccountsBatchBar();
    let ok = 0;
    let outcome = "done";
    try {
      let i = 0;
      while (i < n) {
        if (accountsState.cancelRequested) {
          outcome = "cancelled";
          break;
        }
        const key = kind === "open" ? "accounts.batchProgressOpen" : "accounts.batchProgressClose";
        showNote("accounts_batch_note", t(key, { i: i + 1, n: n, name: names[i] }), 0);
        try {
          await runAccountTabOp(command, ids[i], QUEUE_OP_WAIT_MS);
        } catch (e) {
          const text = errorText(e);
          if (text.indexOf(BUSY_TEXT) >= 0) {
            await sleep(BUSY_RETRY_MS);
            continue;
          }
          showNote("accounts_batch_note", t("accounts.batchFail", { error: text }), 0);
          outcome = "failed";
          break;
        }
        ok++;
        select(ids[i], false);
        i++;
        await loadAccounts();
      }
      if (outcome === "cancelled") {
        const key = kind === "open" ? "accounts.batchCancelledOpen" : "accounts.batchCancelledClose";
        showNote("accounts_batch_note", t(key, { ok: ok, n: n }), 0);
      } else if (outcome === "done") {
        const key = kind === "open" ? "accounts.batchDoneOpen" : "accounts.batchDoneClose";
        showNote("accounts_batch_note", t(key, { ok: ok }), 0);
      }
    } finally {
      accountsState.queueRunning = false;
      accountsState.cancelRequested = false;
      accountsState.busy = false;
      await afterAccountOp();
    }
    return { ok: ok, n: n, outcome: outcome };
  }

  function selectedIds(wantOpen) {
    const list = accountsState.list || [];
    return accountsState.selected.filter(function (id) {
      const row = list.find(function (a) {
        return String(a.id) === id;
      });
      return row && !!row.open === wantOpen;
    });
  }

  function wireAccounts() {
    const open = byId("accounts_open_selected");
    if (open) {
      open.addEventListener("click", function () {
        if (accountsState.busy || accountsState.queueRunning) return;
        const ids = selectedIds(false);
        if (!ids.length) {
          showNote("accounts_batch_note", t("accounts.batchNoneOpen"), 0);
          return;
        }
        runAccountBatchQueue("open", ids);
      });
    }
    const close = byId("accounts_close_selected");
    if (close) {
      close.addEventListener("click", function () {
        if (accountsState.busy || accountsState.queueRunning) return;
        const ids = selectedIds(true);
        if (!ids.length) {
          showNote("accounts_batch_note", t("accounts.batchNoneClose"), 0);
          return;
        }
        runAccountBatchQueue("close", ids);
      });
    }
    const cancel = byId("accounts_batch_cancel");
    if (cancel) {
      cancel.addEventListener("click", function () {
        if (accountsState.queueRunning) accountsState.cancelRequested = true;
      });
    }
    const all = byId("accounts_select_all");
    if (all) {
      all.addEventListener("change", function () {
        accountsState.selected = all.checked
          ? (accountsState.list || []).map(function (a) {
            return String(a.id);
          })
          : [];
        renderAccounts(accountsState.list || []);
      });
    }
    const add = byId("add_account");
    const field = byId("new_account_name");
    if (add) add.addEventListener("click", addAccount);
    if (field) {
      field.addEventListener("keydown", function (event) {
        if (event.key === "Enter") {
          event.preventDefault();
          addAccount();
        }
      });
    }
    wireFingerprintDialog();
    wireProxyDialog();
    wireDialogKeys();
  }

  // One add, rename or remove at a time: a second click, an Enter with the
  // click, or a key typed on after the click (it lands on the button the
  // click focused: a space there is another click) is refused while the
  // first is on its way, and its button is off meanwhile.
  const addAccount = window.OmbrelinOnce.guard(
    async function () {
      const field = byId("new_account_name");
      if (!field || accountsState.addDisabled) return;
      const name = String(field.value).trim();
      if (!name) return;
      try {
        await invoke("add_account", { name: name });
        // What was typed after the click stays.
        if (String(field.value).trim() === name) field.value = "";
        await afterAccountOp();
      } catch (e) {
        const text = errorText(e);
        if (text.indexOf("macOS 14") >= 0) {
          const note = byId("macos-note");
          if (note) {
            note.textContent = text;
            note.hidden = false;
          }
          accountsState.addDisabled = true;
          field.disabled = true;
          return;
        }
        await askAlert(text);
      }
    },
    {
      controls: function () {
        return byId("add_account");
      },
      settled: function () {
        const add = byId("add_account");
        if (add && accountsState.addDisabled) add.disabled = true;
      },
    },
  );

  function rowButtons(selector) {
    return function () {
      return Array.from(document.querySelectorAll("#accounts-list " + selector));
    };
  }

  // The rows rebuilt during the run were built with their buttons off.
  function renderAccountsAgain() {
    if (accountsState.list) renderAccounts(accountsState.list);
  }

  const renameAccount = window.OmbrelinOnce.guard(
    async function (account) {
      const current = String(account.name === undefined || account.name === null ? "" : account.name);
      const answer = await askPrompt(t("accounts.renamePrompt"), current);
      const name = answer === null || answer === undefined ? "" : String(answer).trim();
      if (!name || name === current) return;
      try {
        await invoke("rename_account", { id: account.id, name: name });
      } catch (e) {
        await askAlert(errorText(e));
      }
      await afterAccountOp();
    },
    { controls: rowButtons(".account-rename"), settled: renderAccountsAgain },
  );

  const removeAccount = window.OmbrelinOnce.guard(
    async function (account) {
      const ok = await askConfirm(t("accounts.removeConfirm", { name: account.name }), { danger: true });
      if (!ok) return;
      try {
        await invoke("remove_account", { id: account.id });
        select(String(account.id), false);
      } catch (e) {
        await askAlert(errorText(e));
      }
      await afterAccountOp();
    },
    { controls: rowButtons(".account-remove"), settled: renderAccountsAgain },
  );

  // Fingerprint dialog.

  function escapeHtml(text) {
    return String(text)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
  }

  const JSON_TOKEN = /("(?:\\.|[^"\\])*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false)\b|\b(null)\b|([{}[\],])/g;

  function highlightJson(text) {
    let out = "";
    let last = 0;
    JSON_TOKEN.lastIndex = 0;
    let m;
    while ((m = JSON_TOKEN.exec(text)) !== null) {
      out += escapeHtml(text.slice(last, m.index));
      if (m[1] !== undefined && m[2] !== undefined) {
        out += '<span class="fp-key">' + escapeHtml(m[1]) + "</span>" + escapeHtml(m[2]);
      } else if (m[1] !== undefined) {
        out += '<span class="fp-string">' + escapeHtml(m[1]) + "</span>";
      } else if (m[3] !== undefined) {
        out += '<span class="fp-number">' + escapeHtml(m[3]) + "</span>";
      } else if (m[4] !== undefined) {
        out += '<span class="fp-bool">' + m[4] + "</span>";
      } else if (m[5] !== undefined) {
        out += '<span class="fp-null">null</span>';
      } else {
        out += '<span class="fp-punct">' + escapeHtml(m[6]) + "</span>";
      }
      last = JSON_TOKEN.lastIndex;
    }
    out += escapeHtml(text.slice(last));
    return out;
  }

  async function openFingerprint(account) {
    const opener = document.activeElement;
    let fp;
    try {
      fp = await invoke("get_account_fingerprint", { id: account.id });
    } catch (e) {
      await askAlert(errorText(e));
      return;
    }
    accountsState.fingerprintText = JSON.stringify(fp, null, 2);
    const subtitle = byId("fingerprint_subtitle");
    if (subtitle) {
      subtitle.textContent = t("accounts.fingerprintSubtitle", { name: account.name, id: account.id });
    }
    showNote("fingerprint_note", "", 0);
    const view = byId("fingerprint_json");
    if (view) {
      view.innerHTML = highlightJson(accountsState.fingerprintText);
      view.scrollTop = 0;
    }
    openDialog(byId("fingerprint-modal"), opener);
  }

  function closeFingerprint() {
    closeDialog(byId("fingerprint-modal"));
    accountsState.fingerprintText = "";
    showNote("fingerprint_note", "", 0);
    const view = byId("fingerprint_json");
    if (view) view.textContent = "";
  }

  function wireFingerprintDialog() {
    const copy = byId("fingerprint_copy");
    if (copy) {
      copy.addEventListener("click", function () {
        const text = accountsState.fingerprintText;
        if (!text) return;
        const clip = window.navigator && window.navigator.clipboard;
        const write = clip && typeof clip.writeText === "function"
          ? Promise.resolve().then(function () {
            return clip.writeText(text);
          })
          : Promise.reject(new Error("no clipboard"));
        write.then(
          function () {
            showNote("fingerprint_note", t("accounts.fingerprintCopied"));
          },
          function () {
            showNote("fingerprint_note", t("accounts.fingerprintCopyFail"));
          },
        );
      });
    }
    const close = byId("fingerprint_close");
    if (close) close.addEventListener("click", closeFingerprint);
    const modal = byId("fingerprint-modal");
    if (modal) {
      modal.addEventListener("click", function (event) {
        if (event.target === modal) closeFingerprint();
      });
    }
  }

  // The window's own dialogs (an account's fingerprint and proxy): Escape
  // or a click beside one closes it, and the keyboard goes back to the
  // control that opened it.
  const dialogOpeners = new Map();

  function openDialog(modal, opener) {
    if (!modal) return;
    if (modal.hidden) dialogOpeners.set(modal, opener);
    modal.hidden = false;
    const first = modal.querySelector("input:not([type=hidden]), select, button");
    if (first && !modal.contains(document.activeElement)) first.focus({ preventScroll: true });
  }

  function closeDialog(modal) {
    if (!modal || modal.hidden) return;
    modal.hidden = true;
    const opener = dialogOpeners.get(modal);
    dialogOpeners.delete(modal);
    if (document.activeElement && modal.contains(document.activeElement)) document.activeElement.blur();
    window.OmbrelinOnce.giveFocusBack(opener);
  }

  function wireDialogKeys() {
    document.addEventListener("keydown", function (event) {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      // A question asked over a dialog answers Escape itself.
      const question = byId("app-confirm-modal");
      if (question && !question.hidden) return;
      const proxy = byId("account-proxy-modal");
      const fingerprint = byId("fingerprint-modal");
      if (proxy && !proxy.hidden) {
        event.preventDefault();
        closeProxyDialog();
      } else if (fingerprint && !fingerprint.hidden) {
        event.preventDefault();
        closeFingerprint();
      }
    });
  }

  // Proxy dialog. A stored password never comes back to the page: the
  // account row says only whether one is stored, and an unchanged endpoint
  // sent back with an empty password keeps it.

  function syncAccountProxyFields() {
    const inherit = byId("acct_proxy_inherit");
    const fields = byId("acct_proxy_fields");
    if (fields) fields.hidden = !!(inherit && inherit.checked);
  }

  function openProxyDialog(account) {
    accountsState.proxyTarget = String(account.id);
    const subtitle = byId("acct_proxy_subtitle");
    if (subtitle) {
      const name = account.name === undefined || account.name === null || account.name === "" ? account.id : account.name;
      subtitle.textContent = t("accounts.proxySubtitle", { name: name, id: account.id });
    }
    const proxy = account.proxy && typeof account.proxy === "object" ? account.proxy : null;
    const inherit = byId("acct_proxy_inherit");
    if (inherit) inherit.checked = !proxy;
    fillEndpoint("acct_proxy_", proxy ? Object.assign({}, proxy, { password: "" }) : null);
    const pass = byId("acct_proxy_password");
    if (pass) pass.placeholder = proxy && proxy.has_password ? "••••••••" : "";
    syncAccountProxyFields();
    for (const field of ["acct_proxy_host", "acct_proxy_port"]) {
      const el = byId(field);
      if (el) el.removeAttribute("aria-invalid");
    }
    // A stored proxy the program cannot use says what is wrong with it here,
    // where it is mended.
    const stored = proxy ? proxyFormProblem("acct_proxy_", false) : null;
    showNote("acct_proxy_note", stored ? errorText(stored) : "", 0);
    openDialog(byId("account-proxy-modal"), document.activeElement);
  }

  function closeProxyDialog() {
    closeDialog(byId("account-proxy-modal"));
    accountsState.proxyTarget = null;
    const pass = byId("acct_proxy_password");
    if (pass) pass.value = "";
  }

  async function saveAccountProxy() {
    const id = accountsState.proxyTarget;
    if (id === null) return;
    const inherit = byId("acct_proxy_inherit");
    let proxy = null;
    if (!(inherit && inherit.checked)) {
      const host = byId("acct_proxy_host");
      const port = byId("acct_proxy_port");
      const blank = !(host && String(host.value).trim()) && !(port && String(port.value).trim());
      const refused = proxyFormProblem("acct_proxy_", true);
      if (refused) {
        showNote("acct_proxy_note", blank ? t("accounts.proxyNeedHost") : errorText(refused), 0);
        return;
      }
      proxy = readEndpoint("acct_proxy_");
    }
    try {
      await invoke("set_account_proxy", { id: id, proxy: proxy });
    } catch (e) {
      showNote("acct_proxy_note", errorText(e), 0);
      return;
    }
    closeProxyDialog();
    await loadAccounts();
    showNote("note", t("accounts.proxySaved"), 3000);
  }

  async function checkAccountProxy() {
    const id = accountsState.proxyTarget;
    if (id === null) return;
    showNote("acct_proxy_note", t("network.checking"), 0);
    const inherit = byId("acct_proxy_inherit");
    const proxy = inherit && inherit.checked ? null : readEndpoint("acct_proxy_");
    try {
      const result = await invoke("check_proxy", { accountId: id, proxy: proxy });
      showNote("acct_proxy_note", formatProxyCheckNote(result), 0);
    } catch (e) {
      showNote("acct_proxy_note", t("network.checkFail", { error: errorText(e), via: "" }), 0);
    }
  }

  function wireProxyDialog() {
    const inherit = byId("acct_proxy_inherit");
    if (inherit) inherit.addEventListener("change", syncAccountProxyFields);
    const saveButton = byId("acct_proxy_save");
    if (saveButton) saveButton.addEventListener("click", saveAccountProxy);
    const check = byId("acct_proxy_check");
    if (check) check.addEventListener("click", checkAccountProxy);
    const close = byId("acct_proxy_close");
    if (close) close.addEventListener("click", closeProxyDialog);
    const modal = byId("account-proxy-modal");
    if (modal) {
      modal.addEventListener("click", function (event) {
        if (event.target === modal) closeProxyDialog();
      });
    }
  }

  // ---------------------------------------------------------------------
  // Start-up.

  // The notice of data files set aside (settings, accounts, the app-lock
  // record), one line a file, until it is dismissed here or in another
  // window (file-notice.js).
  let fileNotice = null;
  function showFileNotices(lang) {
    const notices = window.OmbrelinFileNotice;
    const slot = byId("file-notice-slot");
    if (!notices || !slot || fileNotice) return;
    fileNotice = notices.mount(slot, { invoke: invoke, lang: lang });
  }

  async function start() {
    const cat = i18n();
    if (cat && typeof cat.setLang === "function") cat.setLang("zh");
    ensurePanels();
    wireExternalLinks();
    wireTitleBarDrag();
    wireThemePicker();

    for (const el of Array.from(document.querySelectorAll("[data-panel-target]"))) {
      el.addEventListener("click", function () {
        showPanel(el.getAttribute("data-panel-target"));
      });
    }
    for (const el of Array.from(document.querySelectorAll("[data-jump-panel]"))) {
      el.addEventListener("click", function () {
        showPanel(el.getAttribute("data-jump-panel"));
      });
    }

    wireFocus();
    const update = byId("about_check_update");
    if (update) update.addEventListener("click", checkForUpdateFromAbout);

    const langSelect = byId("ui_lang");
    if (langSelect) {
      langSelect.addEventListener("change", function () {
        applyUiLang(langSelect.value);
      });
    }

    // Texts this script owns, before the first load answers.
    renderFocus(null);
    updateAccountsBatchBar();

    // The overview's other cards are asked for beside the record rather
    // than after the panels are built; the language the record sets renders
    // them again. Changes made elsewhere from here on are followed.
    listenForChanges();
    loadAccounts();
    loadFocus();

    let lang = "zh";
    try {
      await load(true);
      lang = applyUiLang((langSelect && langSelect.value) || "zh");
    } catch (e) {
      showNote("note", t("save.loadFail", { error: errorText(e) }), 0);
    }
    showFileNotices(lang);
    await loadPanelScripts();
    mountPanelModules();

    const saveButton = byId("save");
    if (saveButton) saveButton.addEventListener("click", save);
    wireLiveAppearance();
    const mode = byId("proxy_mode");
    if (mode) mode.addEventListener("change", syncProxyFields);
    const closeToTray = byId("close_to_tray");
    if (closeToTray) closeToTray.addEventListener("change", showTrayTexts);
    const check = byId("proxy_check_btn");
    if (check) check.addEventListener("click", checkGlobalProxy);
    wireAccounts();
    const r = recorder();
    if (r) r.wire();
    const test = byId("test_notification");
    if (test) test.addEventListener("click", testNotification);


    showPanelFromHash();
    window.addEventListener("hashchange", showPanelFromHash);
  }

  // For the page's tests and the panel modules.
  window.__vellumSettings = Object.freeze({
    PANEL_NAMES: PANEL_NAMES,
    BOOLS: BOOLS,
    SELECTS: SELECTS,
    TEXTS: TEXTS,
    invoke: invoke,
    listen: listen,
    t: t,
    showNote: showNote,
    showPanel: showPanel,
    uiLang: uiLang,
    applyUiLang: applyUiLang,
    load: load,
    save: save,
    enqueueWrite: enqueueWrite,
    askConfirm: askConfirm,
    askAlert: askAlert,
    askPrompt: askPrompt,
    detectPlatform: detectPlatform,
    platformDefaultHotkey: platformDefaultHotkey,
    formatProxyCheckNote: formatProxyCheckNote,
    focusLabel: focusLabel,
    highlightJson: highlightJson,
    waitAccountTabOpDone: waitAccountTabOpDone,
    runAccountBatchQueue: runAccountBatchQueue,
    loadAccounts: loadAccounts,
  });

  const started = document.readyState === "loading"
    ? new Promise(function (resolve) {
      document.addEventListener("DOMContentLoaded", function () {
        resolve(start());
      }, { once: true });
    })
    : start();
  window.__vellumSettingsReady = started;
})();
