// The account page's own controls around the open chat: the UI tick that
// keeps them in place while the page rebuilds its header and footer, the
// inline translate switch next to the composer with its placement rule, and
// further blocks appended below (quick remarks, phrases, open-chat bar). Each
// block installs once behind its own guard and registers its periodic work on
// the UI tick. The customer-language button of the conversation header
// (customer-lang.js) joins once a conversation is open, and registers on the
// same tick.
//
// Installs window.__ombrelinUiTick = {register(id, fn), schedule(ms), run()}
// (fn runs at every tick; one failing step leaves the others running) with
// what the blocks share: install(id, boot, fn) (boot once the document is
// parsed, then fn on the tick), cfg(), uiLang(), tr(key, zh), notice(text).
// Runs
// before the translate config and the send hook join the page: everything
// they provide (window.__ombrelinTranslateCfg, the send hook's per-chat
// operations on window.__ombrelinTranslateHelpers) is read when a tick runs.
// Expects the page API (window.__VELLUM__), the DOM mutation bus, the
// engine and language list modules and the follow-up module when present.

// ---- UI tick ----
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;

  if (window.__ombrelinWaUiInstalled) return;
  window.__ombrelinWaUiInstalled = true;

  const START_TICKS_MS = [0, 50, 150, 400];
  const PERIOD_MS = 1200;
  const AFTER_MUTATION_MS = 80;
  const AFTER_CONFIG_MS = 40;

  const steps = [];
  let scheduled = null;

  function run() {
    for (const step of steps.slice()) {
      try {
        step.fn();
      } catch (_) {
        // one step's failure leaves the others running
      }
    }
  }

  function schedule(ms) {
    if (scheduled !== null) return;
    scheduled = setTimeout(function () {
      scheduled = null;
      run();
    }, typeof ms === "number" && ms >= 0 ? ms : 0);
  }

  function register(id, fn) {
    if (typeof fn !== "function") return;
    const key = String(id);
    const same = steps.find(function (s) {
      return s.id === key;
    });
    if (same) same.fn = fn;
    else steps.push({ id: key, fn: fn });
  }

  // Runs |boot| once the document is parsed (at once when it is), then
  // registers |fn| (when given) on the tick under |id|.
  function install(id, boot, fn) {
    const go = function () {
      boot();
      if (fn) register(id, fn);
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", go, { once: true });
    else go();
  }

  // The translate config as the page has it ({} until it arrives).
  function cfg() {
    const c = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    return c && typeof c === "object" ? c : {};
  }

  function uiLang() {
    const v = String(cfg().uiLang || "").toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  // |zh|, or its English from the page's string pack when the page is in English.
  function tr(key, zh) {
    const pack = window.__ombrelinPageI18n;
    return uiLang() === "en" && pack && typeof pack.t === "function" ? pack.t("en", key, zh) : zh;
  }

  // Tells the user |message| with the page's notice (an alert without it).
  function notice(message) {
    try {
      if (typeof window.__ombrelinNotice === "function") return void window.__ombrelinNotice(message);
      if (typeof window.__ombrelinAlert === "function") return void window.__ombrelinAlert(message);
      window.alert(message);
    } catch (_) {
      // nothing else to tell the user with
    }
  }

  window.__ombrelinUiTick = {
    register: register,
    schedule: schedule,
    run: run,
    install: install,
    cfg: cfg,
    uiLang: uiLang,
    tr: tr,
    notice: notice,
  };

  for (const ms of START_TICKS_MS) setTimeout(run, ms);
  everyShown(run, PERIOD_MS);
  window.addEventListener("ombrelin-translate-config", function () {
    schedule(AFTER_CONFIG_MS);
  });
  try {
    const bus = window.__ombrelinDomMutationBus;
    if (bus && typeof bus.register === "function") {
      bus.register(function () {
        schedule(AFTER_MUTATION_MS);
      }, { id: "ui-tick" });
    }
  } catch (_) {
    // the periodic tick still runs
  }

  setTimeout(function () {
    try {
      const api = window.__VELLUM__;
      if (api && api.core && typeof api.core.invoke === "function") {
        Promise.resolve(api.core.invoke("dlog", { msg: "vellum-ui: customer-lang/remark/inline/phrases ready" }))
          .catch(function () {});
      }
    } catch (_) {
      // logging is best effort
    }
  }, 0);
})();

// ---- inline translate switch and its placement ----
(function () {
  "use strict";

  if (window.__ombrelinInlineSwitchInstalled) return;
  window.__ombrelinInlineSwitchInstalled = true;

  const FLAG_KEY = "inlineTranslateDisabled";
  const RULE_KEY = "wa_inline_button_config";
  const SWITCH_CLASS = "wa-inline-translate-btn";
  const POSITIONS = ["beforebegin", "afterbegin", "beforeend", "afterend"];
  const DEFAULT_SELECTORS = ["[data-testid='conversation-compose-box-input']"];
  const OWN_OBSERVER_GAP_MS = 300;
  const OWN_PERIOD_MS = 2000;
  const TEXTS = {
    on: { zh: ["开", "输入框翻译已开启，点击关闭"], en: ["ON", "Input translation on, click to turn off"] },
    off: { zh: ["关", "输入框翻译已关闭，点击开启"], en: ["OFF", "Input translation off, click to turn on"] },
  };

  let setUp = false;
  let ownObserver = null;
  let ownTimer = null;

  function cfg() {
    const x = window.__ombrelinTranslateHelpers;
    try {
      if (x && typeof x.getCfg === "function") {
        const c = x.getCfg();
        if (c && typeof c === "object") return c;
      }
    } catch (_) {
      // fall back to the globals
    }
    const c = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    return c && typeof c === "object" ? c : {};
  }

  function uiLang() {
    const v = String(cfg().uiLang || "").toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  function wanted() {
    const c = cfg();
    return c.inlineBtn === true || c.compose === true;
  }

  function storageGet(key) {
    try {
      return localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  }

  function storageSet(key, value) {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch (_) {
      // the page keeps the value for its own life
    }
  }

  function refreshHint() {
    try {
      if (typeof window.__ombrelinRefreshComposerHint === "function") window.__ombrelinRefreshComposerHint();
    } catch (_) {
      // the hint follows at its next pass
    }
  }

  if (typeof window.__inlineTranslateDisabled !== "boolean") {
    window.__inlineTranslateDisabled = storageGet(FLAG_KEY) === "1";
  }

  // ---- placement rule ----

  function defaultInlineButtonConfig() {
    return { selectors: DEFAULT_SELECTORS.slice(), ref: "parent", closestSelector: "", position: "afterend" };
  }

  function normalise(value) {
    let v = value;
    if (typeof v === "string") {
      try {
        v = JSON.parse(v);
      } catch (_) {
        v = null;
      }
    }
    if (!v || typeof v !== "object" || Array.isArray(v)) return defaultInlineButtonConfig();
    const list = Array.isArray(v.selectors) && v.selectors.length ? v.selectors : DEFAULT_SELECTORS;
    const selectors = [];
    for (const s of list) if (typeof s === "string" && s.trim()) selectors.push(s.trim());
    return {
      selectors: selectors,
      ref: String(v.ref === undefined || v.ref === null ? "parent" : v.ref).toLowerCase(),
      closestSelector: String(v.closestSelector === undefined || v.closestSelector === null ? "" : v.closestSelector),
      position: String(v.position === undefined || v.position === null ? "afterend" : v.position).toLowerCase(),
    };
  }

  function inlineButtonConfigLooksStale(config) {
    if (!config || !Array.isArray(config.selectors) || !config.selectors.length) return true;
    return config.selectors.join(" ").indexOf("lexical-rich-text-input") >= 0;
  }

  function persistInlineButtonConfig() {
    storageSet(RULE_KEY, JSON.stringify(window.__waInlineButtonConfig || defaultInlineButtonConfig()));
  }

  function applyWaInlineButtonConfigFromStorage(value) {
    let rule = normalise(value);
    if (inlineButtonConfigLooksStale(rule)) {
      rule = defaultInlineButtonConfig();
      window.__waInlineButtonConfig = rule;
      persistInlineButtonConfig();
    }
    window.__waInlineButtonConfig = rule;
    return rule;
  }

  function rule() {
    return window.__waInlineButtonConfig || defaultInlineButtonConfig();
  }

  // A selector from outside the program: the page may reject it.
  function safeQuery(root, selector) {
    try {
      return { el: root.querySelector(selector) };
    } catch (_) {
      return { bad: true };
    }
  }

  function anchorFor(selectors) {
    let rejected = false;
    for (const raw of selectors) {
      const sel = String(raw).trim();
      if (!sel) continue;
      for (const root of [document.querySelector("footer"), document.getElementById("main"), document]) {
        if (!root) continue;
        const r = safeQuery(root, sel);
        if (r.bad) {
          rejected = true;
          break;
        }
        if (r.el) return { anchor: r.el, rejected: rejected };
      }
    }
    return { anchor: null, rejected: rejected };
  }

  // The anchor and the rule it was found by. A rule whose selectors the
  // page rejects and that finds nothing else falls back to the default
  // placement.
  function placement() {
    const r = rule();
    const list = r.selectors && r.selectors.length ? r.selectors : DEFAULT_SELECTORS;
    const found = anchorFor(list);
    if (found.anchor) return { anchor: found.anchor, rule: r };
    if (found.rejected) {
      const d = defaultInlineButtonConfig();
      const fallback = anchorFor(d.selectors);
      if (fallback.anchor) return { anchor: fallback.anchor, rule: d };
    }
    return { anchor: null, rule: r };
  }

  function findInlineButtonAnchor() {
    return placement().anchor;
  }

  function resolveRef(anchor, r) {
    if (r.ref === "parent") return anchor.parentElement || anchor;
    if (r.ref === "closest" && r.closestSelector) {
      try {
        return anchor.closest(r.closestSelector) || anchor;
      } catch (_) {
        // a rejected selector: the default reference
        return anchor.parentElement || anchor;
      }
    }
    return anchor;
  }

  function resolveInlineButtonInsertRef(anchor) {
    return resolveRef(anchor, rule());
  }

  function positionOf(r) {
    return POSITIONS.indexOf(r.position) >= 0 ? r.position : "afterend";
  }

  function getInlineButtonInsertPosition() {
    return positionOf(rule());
  }

  // ---- the switch ----

  // Writes only what differs: every write is a change of the page that
  // wakes its observers (and ours), so an unchanged switch stays untouched.
  function applyLook(b) {
    const off = window.__inlineTranslateDisabled === true;
    const t = TEXTS[off ? "off" : "on"][uiLang()];
    if (b.textContent !== t[0]) b.textContent = t[0];
    if (b.title !== t[1]) b.title = t[1];
    if (b.getAttribute("aria-label") !== t[1]) b.setAttribute("aria-label", t[1]);
    const state = off ? "disabled" : "enabled";
    if (b.getAttribute("data-state") === state && b.__waLook === state) return;
    b.setAttribute("data-state", state);
    b.__waLook = state;
    b.style.cssText = "width:36px;height:36px;min-width:36px;border-radius:50%;border:0;margin-left:8px;padding:0;" +
      "font-weight:bold;font-size:16px;flex-shrink:0;align-self:center;display:inline-flex;align-items:center;" +
      "justify-content:center;position:static;" +
      (off
        ? "color:#4b5563;background:linear-gradient(135deg,#d7dae3,#b0b8c9);cursor:not-allowed;"
        : "color:#fff;background:linear-gradient(135deg,#667eea,#764ba2);cursor:pointer;");
  }

  function setInlineTranslateDisabled(off) {
    window.__inlineTranslateDisabled = !!off;
    storageSet(FLAG_KEY, off ? "1" : "0");
    for (const b of Array.from(document.querySelectorAll("." + SWITCH_CLASS))) applyLook(b);
    refreshHint();
  }

  function makeSwitch(anchor) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = SWITCH_CLASS;
    b.__waAnchor = anchor;
    b.addEventListener("mouseenter", function () {
      if (window.__inlineTranslateDisabled !== true) b.style.filter = "brightness(1.05)";
    });
    b.addEventListener("mouseleave", function () {
      b.style.filter = "";
    });
    b.addEventListener("click", function (event) {
      event.preventDefault();
      event.stopPropagation();
      setInlineTranslateDisabled(window.__inlineTranslateDisabled !== true);
    });
    applyLook(b);
    return b;
  }

  function removeSwitches() {
    for (const b of Array.from(document.querySelectorAll("." + SWITCH_CLASS))) b.remove();
  }

  function createInlineTranslateButtonForInput() {
    if (!wanted()) return null;
    const legacy = document.getElementById("ombrelin-tr-btn");
    if (legacy) legacy.remove();
    const p = placement();
    const anchor = p.anchor;
    if (!anchor || !anchor.parentElement) return null;
    const ref = resolveRef(anchor, p.rule);
    const position = positionOf(p.rule);
    const scope = position === "afterbegin" || position === "beforeend" ? ref : ref.parentElement;
    let kept = null;
    for (const b of Array.from(document.querySelectorAll("." + SWITCH_CLASS))) {
      // One switch per page: a switch of a rebuilt footer or of another
      // anchor goes.
      if (!kept && b.__waAnchor === anchor && scope && scope.contains(b)) kept = b;
      else b.remove();
    }
    if (kept) {
      applyLook(kept);
      return kept;
    }
    const b = makeSwitch(anchor);
    ref.insertAdjacentElement(position, b);
    return b;
  }

  // ---- rule from the cloud ----

  function refreshInlineButtonConfigFromServer() {
    const api = window.__VELLUM__;
    if (window.__waInlineButtonConfigRefreshing) return Promise.resolve(false);
    if (!api || !api.core || typeof api.core.invoke !== "function") return Promise.resolve(false);
    window.__waInlineButtonConfigRefreshing = true;
    let p;
    try {
      p = Promise.resolve(api.core.invoke("fetch_inline_button_config", {}));
    } catch (e) {
      p = Promise.reject(e);
    }
    return p
      .then(function (answer) {
        if (!answer || answer.ok !== true || !Array.isArray(answer.selectors) || !answer.selectors.length) return false;
        window.__waInlineButtonConfig = normalise({
          selectors: answer.selectors,
          ref: answer.ref,
          closestSelector: answer.closestSelector,
          position: answer.position,
        });
        persistInlineButtonConfig();
        removeSwitches();
        if (wanted()) createInlineTranslateButtonForInput();
        return true;
      }, function () {
        return false;
      })
      .then(function (changed) {
        window.__waInlineButtonConfigRefreshing = false;
        return changed;
      });
  }

  function placeIfWanted() {
    if (wanted()) createInlineTranslateButtonForInput();
  }

  function stopOwnWatch() {
    if (ownObserver) ownObserver.disconnect();
    ownObserver = null;
    clearInterval(ownTimer);
    ownTimer = null;
  }

  function startWatch() {
    const bus = window.__ombrelinDomMutationBus;
    if (bus && typeof bus.register === "function") {
      bus.register(placeIfWanted, { id: "inline-translate" });
      return;
    }
    if (ownObserver || !document.body) return;
    let last = 0;
    let pending = null;
    ownObserver = new MutationObserver(function () {
      if (pending !== null) return;
      pending = setTimeout(function () {
        pending = null;
        last = Date.now();
        placeIfWanted();
      }, Math.max(0, last + OWN_OBSERVER_GAP_MS - Date.now()));
    });
    ownObserver.observe(document.body, { childList: true, subtree: true });
    ownTimer = setInterval(placeIfWanted, OWN_PERIOD_MS);
  }

  function tick() {
    if (!wanted()) {
      removeSwitches();
      stopOwnWatch();
      setUp = false;
      const was = window.__inlineTranslateDisabled;
      window.__inlineTranslateDisabled = false;
      storageSet(FLAG_KEY, null);
      if (was !== false) refreshHint();
      return;
    }
    if (!setUp) {
      setUp = true;
      persistInlineButtonConfig();
      refreshInlineButtonConfigFromServer();
      createInlineTranslateButtonForInput();
      startWatch();
      return;
    }
    createInlineTranslateButtonForInput();
  }

  applyWaInlineButtonConfigFromStorage(storageGet(RULE_KEY));

  window.__ombrelinSetInlineTranslateDisabled = setInlineTranslateDisabled;
  window.__ombrelinInlineSwitch = {
    defaultInlineButtonConfig: defaultInlineButtonConfig,
    applyWaInlineButtonConfigFromStorage: applyWaInlineButtonConfigFromStorage,
    inlineButtonConfigLooksStale: inlineButtonConfigLooksStale,
    persistInlineButtonConfig: persistInlineButtonConfig,
    refreshInlineButtonConfigFromServer: refreshInlineButtonConfigFromServer,
    findInlineButtonAnchor: findInlineButtonAnchor,
    resolveInlineButtonInsertRef: resolveInlineButtonInsertRef,
    getInlineButtonInsertPosition: getInlineButtonInsertPosition,
    createInlineTranslateButtonForInput: createInlineTranslateButtonForInput,
    setInlineTranslateDisabled: setInlineTranslateDisabled,
    tick: tick,
  };
  // The page helpers are rebuilt by the page's main script and extended by
  // the send hook; these members are merged again whenever the config moves.
  function publish() {
    const helpers = window.__ombrelinTranslateHelpers;
    if (!helpers || typeof helpers !== "object") return;
    helpers.setInlineTranslateDisabled = setInlineTranslateDisabled;
    helpers.createInlineTranslateButtonForInput = createInlineTranslateButtonForInput;
    helpers.applyWaInlineButtonConfigFromStorage = applyWaInlineButtonConfigFromStorage;
    helpers.refreshInlineButtonConfigFromServer = refreshInlineButtonConfigFromServer;
  }
  publish();
  window.addEventListener("ombrelin-translate-config", publish);
  window.__ombrelinUiTick.register("inline-translate", function () {
    publish();
    tick();
  });
})();

// ---- quick remarks, phrases, open-chat bar ----

// ---- quick phrases: store, cloud sync, bar and dialog ----
// One list of phrases for the whole program, kept in the settings and read
// from the translate config (quickPhrasesJson, quickPhrasesSyncMetaJson,
// showPhrases). A local change marks its ids dirty and saves through
// save_quick_phrases, which merges it into the stored list; while the cloud
// account is signed in the dirty items are pushed (common_phrases_push) and
// the cloud's changes pulled (common_phrases_pull) and merged by id and
// version (the later of updatedAt and deletedAt; an equal version takes the
// incoming item). Deletions are tombstones, purged after 30 days.
//
// Installs window.__ombrelinPhrasesCache / __ombrelinPhrasesSeeded,
// window.__ombrelinOnPhraseMembershipUpdate() and window.__ombrelinPhrases
// (the store's operations, for the bar, the dialog and inspection). Reads
// window.__ombrelinCaps / __ombrelinMembership (signed-in state), the
// translate config, the page string pack, the composer operations of
// window.__ombrelinTranslateHelpers and the UI tick when present.
(function () {
  "use strict";

  if (window.__ombrelinPhrasesInstalled) return;
  window.__ombrelinPhrasesInstalled = true;

  const PUSH_DELAY_MS = 1500;
  const TOMBSTONE_TTL_MS = 30 * 24 * 60 * 60 * 1000;
  const BOOT_CHECKS_MS = [0, 400, 1500];
  const RENDER_AGAIN_MS = 800;
  const MAX_PHRASE_CHARS = 2000;
  const OVERLAY_ID = "waqp-phrase-modal-overlay";
  const STYLE_ID = "waqp-phrase-styles";
  const COMPOSER_FALLBACKS = [
    '[data-testid="media-caption-input-container"][contenteditable="true"]',
    '[data-testid="conversation-compose-box-input"][contenteditable="true"]',
    'footer div[contenteditable="true"][data-lexical-editor="true"]',
  ];
  // English texts this block needs beyond the page string pack.
  const EN_EXTRA = {
    phrasesSaveFailed: "Could not save quick phrases: {error}",
    phrasesPulledTooLong: "{count} quick phrase(s) from the cloud are longer than 2000 characters and were left out.",
  };

  // ---- plumbing -------------------------------------------------------

  function invoke(cmd, args) {
    try {
      const api = window.__VELLUM__;
      if (!api || !api.core || typeof api.core.invoke !== "function") {
        return Promise.reject(new Error("no command bridge"));
      }
      return Promise.resolve(api.core.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  const cfg = window.__ombrelinUiTick.cfg;
  const uiLang = window.__ombrelinUiTick.uiLang;
  const notice = window.__ombrelinUiTick.notice;

  function tr(key, zh, vars) {
    let text = zh;
    if (uiLang() === "en") {
      const pack = window.__ombrelinPageI18n;
      if (pack && typeof pack.t === "function" && pack.EN && key in pack.EN) text = pack.t("en", key, zh);
      else if (key in EN_EXTRA) text = EN_EXTRA[key];
    }
    for (const name of Object.keys(vars || {})) text = text.split("{" + name + "}").join(String(vars[name]));
    return text;
  }

  function errorText(e) {
    return String((e && e.message) || e || "error");
  }

  function signedIn() {
    const caps = window.__ombrelinCaps;
    const m = window.__ombrelinMembership;
    return !!((caps && caps.loggedIn === true) || (m && m.loggedIn === true));
  }

  // ---- the list ---------------------------------------------------------

  function newId() {
    return "cp_" + Date.now().toString(36) + "_" + Math.random().toString(36).slice(2, 9);
  }

  function toNumber(v) {
    const n = Number(v);
    return Number.isNaN(n) ? 0 : n;
  }

  function versionOf(item) {
    if (!item || typeof item !== "object") return 0;
    return Math.max(toNumber(item.updatedAt), toNumber(item.deletedAt));
  }

  function normalizePhraseItem(raw, position) {
    const now = Date.now();
    if (typeof raw === "string") {
      const text = raw.trim();
      return text ? { id: newId(), text: text, order: position, updatedAt: now } : null;
    }
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
    const text = String(raw.text || "").trim();
    const deletedAt = raw.deletedAt === undefined || raw.deletedAt === null ? 0 : toNumber(raw.deletedAt);
    if (!text && !(deletedAt > 0)) return null;
    const id = raw.id ? String(raw.id).trim() : "";
    const order = Number(raw.order);
    const updatedAt = Number(raw.updatedAt);
    const item = {
      id: id || newId(),
      text: text,
      order: Number.isFinite(order) ? order : position,
      updatedAt: updatedAt && !Number.isNaN(updatedAt) ? updatedAt : now,
    };
    if (deletedAt > 0) item.deletedAt = deletedAt;
    if (raw.shortcut) item.shortcut = String(raw.shortcut);
    return item;
  }

  function normalizePhraseList(list) {
    if (!Array.isArray(list)) return [];
    const oldest = Date.now() - TOMBSTONE_TTL_MS;
    const out = [];
    list.forEach(function (raw, i) {
      const item = normalizePhraseItem(raw, i);
      if (!item) return;
      if (item.deletedAt > 0 && item.deletedAt < oldest) return;
      out.push(item);
    });
    return out;
  }

  function isAlive(item) {
    return !(item.deletedAt > 0) && String(item.text || "").trim() !== "";
  }

  function aliveSortedPhrases(list) {
    return normalizePhraseList(list)
      .filter(isAlive)
      .sort(function (a, b) {
        if (a.order !== b.order) return a.order - b.order;
        return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
      });
  }

  function mergePhraseLists(base, incoming) {
    const map = new Map();
    for (const item of normalizePhraseList(base)) map.set(item.id, item);
    for (const item of normalizePhraseList(incoming)) {
      const have = map.get(item.id);
      if (!have || versionOf(item) >= versionOf(have)) map.set(item.id, item);
    }
    return normalizePhraseList(Array.from(map.values()));
  }

  function parseJson(text, fallback) {
    if (typeof text !== "string" || !text.trim()) return fallback;
    try {
      const v = JSON.parse(text);
      return v === null || v === undefined ? fallback : v;
    } catch (_) {
      return fallback;
    }
  }

  // ---- sync state ---------------------------------------------------------

  let lastSyncAt = 0;
  let dirty = new Set();
  // Per id, how often it was marked: a push clears an id only when it was
  // not marked again while the push was under way.
  const markCount = new Map();
  let pushTimer = null;
  let pushInFlight = false;
  let pushWanted = false;
  let pullInFlight = false;
  let previousSignedIn; // undefined: unknown yet
  // The stored texts as this page last read them: a config applied without
  // the config event (no main-script config function) is noticed by the
  // next keep-in-place check.
  let seenConfigText = null;
  // The page language the bar and the dialog were last drawn in.
  let drawnLang = null;
  // A list handed over is read when first needed: a page that is not shown
  // may be handed many before it is.
  let listStale = false;
  // Asked to draw while not shown: the bar and the dialog are drawn when the
  // page is shown again.
  let redrawWhenShown = false;
  let cloudBooted = false;

  function readSyncMetaFromCfg() {
    const meta = parseJson(cfg().quickPhrasesSyncMetaJson, {});
    const ids = meta && Array.isArray(meta.dirtyIds) ? meta.dirtyIds : [];
    lastSyncAt = toNumber(meta && meta.lastSyncAt);
    dirty = new Set(
      ids
        .filter(function (id) {
          return id !== null && id !== undefined && id !== "";
        })
        .map(String),
    );
  }

  function readListFromCfg() {
    window.__ombrelinPhrasesCache = normalizePhraseList(parseJson(cfg().quickPhrasesJson, []));
    listStale = false;
  }

  function seedPhrasesOnce() {
    if (window.__ombrelinPhrasesSeeded) return;
    readListFromCfg();
    readSyncMetaFromCfg();
    seenConfigText = configText();
    window.__ombrelinPhrasesSeeded = true;
  }

  function phrasesCacheGet() {
    seedPhrasesOnce();
    if (listStale) readListFromCfg();
    if (!Array.isArray(window.__ombrelinPhrasesCache)) window.__ombrelinPhrasesCache = [];
    return window.__ombrelinPhrasesCache;
  }

  function syncMetaPayload() {
    return { lastSyncAt: lastSyncAt, dirtyIds: Array.from(dirty) };
  }

  function bumpPhraseLastSyncAt(answer) {
    const value = toNumber(answer && answer.revision) || toNumber(answer && answer.server_time);
    if (value > lastSyncAt) lastSyncAt = value;
  }

  function showPhrasesInCfg() {
    return cfg().showPhrases !== false;
  }

  // Puts the list, the meta and the switch into this page's config; the
  // config event repaints the bar.
  function applyToPage(phrasesJson, metaJson, show) {
    const next = Object.assign({}, cfg(), {
      quickPhrasesJson: phrasesJson,
      quickPhrasesSyncMetaJson: metaJson,
      showPhrases: show,
    });
    if (typeof window.__ombrelinApplyTranslateConfig === "function") {
      try {
        window.__ombrelinApplyTranslateConfig(next);
        return;
      } catch (_) {
        // fall through: keep the page's own copy current
      }
    }
    // Without the main script's config function: update the object in
    // force, never shadow the boot object the program keeps replacing.
    const own =
      window.__ombrelinTranslateCfg && typeof window.__ombrelinTranslateCfg === "object"
        ? window.__ombrelinTranslateCfg
        : window.__ombrelinTranslateBoot;
    if (own && typeof own === "object") Object.assign(own, next);
    else window.__ombrelinTranslateBoot = next;
    seenConfigText = configText();
    renderPhraseBar();
  }

  function configText() {
    const c = cfg();
    return String(c.quickPhrasesJson) + "\n" + String(c.quickPhrasesSyncMetaJson) + "\n" + String(c.showPhrases);
  }

  // Saves |list| (normalised) with the meta; answers a promise of whether
  // the program stored it. A refused save is shown; the ids stay dirty.
  function persistPhrases(list, show, options) {
    const opts = options || {};
    const normalised = normalizePhraseList(list);
    window.__ombrelinPhrasesCache = normalised;
    window.__ombrelinPhrasesSeeded = true;
    const phrasesJson = JSON.stringify(normalised);
    const metaJson = JSON.stringify(syncMetaPayload());
    const showValue = typeof show === "boolean" ? show : showPhrasesInCfg();
    applyToPage(phrasesJson, metaJson, showValue);
    const args = { phrasesJson: phrasesJson, showPhrases: showValue, syncMetaJson: metaJson };
    if (opts.replace) args.replace = true;
    const saved = invoke("save_quick_phrases", args).then(
      function () {
        return true;
      },
      function (e) {
        notice(tr("phrasesSaveFailed", "常用短语保存失败：{error}", { error: errorText(e) }));
        return false;
      },
    );
    if (!opts.skipCloudPush && signedIn()) schedulePhrasePush();
    return saved;
  }

  function markDirty(ids) {
    for (const id of ids || []) {
      if (id === null || id === undefined || id === "") continue;
      const key = String(id);
      dirty.add(key);
      markCount.set(key, (markCount.get(key) || 0) + 1);
    }
  }

  function markAndPersistPhrases(list, ids, show) {
    markDirty(ids);
    return persistPhrases(list, show);
  }

  // ---- local changes ----------------------------------------------------

  function addPhrase(text) {
    const t = String(text || "").trim();
    if (!t) return null;
    const cache = phrasesCacheGet();
    const item = { id: newId(), text: t, order: aliveSortedPhrases(cache).length, updatedAt: Date.now() };
    markAndPersistPhrases(mergePhraseLists(cache, [item]), [item.id]);
    return item;
  }

  function findPhrase(id) {
    return phrasesCacheGet().find(function (p) {
      return p.id === id;
    });
  }

  function editPhrase(id, text) {
    const item = findPhrase(id);
    if (!item) return;
    const copy = Object.assign({}, item, { text: String(text || "").trim(), updatedAt: Date.now() });
    markAndPersistPhrases(mergePhraseLists(phrasesCacheGet(), [copy]), [id]);
  }

  function movePhrase(id, delta) {
    const alive = aliveSortedPhrases(phrasesCacheGet());
    const i = alive.findIndex(function (p) {
      return p.id === id;
    });
    const j = i + delta;
    if (i < 0 || j < 0 || j >= alive.length) return;
    const moved = alive.slice();
    moved[i] = alive[j];
    moved[j] = alive[i];
    const now = Date.now();
    const changes = moved.map(function (p, pos) {
      return Object.assign({}, p, { order: pos, updatedAt: now });
    });
    markAndPersistPhrases(
      mergePhraseLists(phrasesCacheGet(), changes),
      changes.map(function (p) {
        return p.id;
      }),
    );
  }

  function deletePhrase(id) {
    const item = findPhrase(id);
    if (!item) return;
    const now = Date.now();
    const order = Number(item.order);
    const tomb = { id: item.id, text: item.text, order: Number.isFinite(order) ? order : 0, updatedAt: now, deletedAt: now };
    markAndPersistPhrases(mergePhraseLists(phrasesCacheGet(), [tomb]), [id]);
  }

  function setShowPhrases(show) {
    return persistPhrases(phrasesCacheGet(), !!show);
  }

  // ---- cloud sync -------------------------------------------------------

  function schedulePhrasePush() {
    if (pushTimer !== null) clearTimeout(pushTimer);
    pushTimer = setTimeout(function () {
      pushTimer = null;
      pushDirtyPhrases();
    }, PUSH_DELAY_MS);
  }

  async function pushDirtyPhrases() {
    if (pushInFlight) {
      // Runs again once the push under way has ended.
      pushWanted = true;
      return false;
    }
    if (!signedIn()) return false;
    const byId = new Map();
    for (const item of phrasesCacheGet()) byId.set(item.id, item);
    const changes = [];
    let dropped = false;
    for (const id of Array.from(dirty)) {
      const item = byId.get(id);
      if (!item) {
        // Nothing to send for it, ever: it would only fill the meta's cap.
        dirty.delete(id);
        markCount.delete(id);
        dropped = true;
        continue;
      }
      changes.push(item);
    }
    if (!changes.length) {
      if (dropped) persistPhrases(phrasesCacheGet(), undefined, { skipCloudPush: true });
      return false;
    }
    const sent = changes.map(function (item) {
      return { id: item.id, version: versionOf(item), marks: markCount.get(item.id) || 0 };
    });
    pushInFlight = true;
    pushWanted = false;
    let ok = false;
    try {
      const answer = await invoke("common_phrases_push", { payload: { changes: changes } });
      if (answer && answer.ok === true) {
        ok = true;
        const now = new Map();
        for (const item of phrasesCacheGet()) now.set(item.id, item);
        for (const s of sent) {
          const current = now.get(s.id);
          const editedSince = (markCount.get(s.id) || 0) !== s.marks || (current && versionOf(current) > s.version);
          if (!editedSince) {
            dirty.delete(s.id);
            markCount.delete(s.id);
          }
        }
        bumpPhraseLastSyncAt(answer);
        persistPhrases(phrasesCacheGet(), undefined, { skipCloudPush: true });
      }
    } catch (_) {
      // the ids stay dirty for the next push
    } finally {
      pushInFlight = false;
    }
    if (pushWanted && dirty.size && signedIn()) {
      pushWanted = false;
      schedulePhrasePush();
    }
    return ok;
  }

  function textLength(text) {
    return Array.from(String(text || "")).length;
  }

  async function pullPhrasesFromServer(options) {
    if (!signedIn() || pullInFlight) return false;
    pullInFlight = true;
    try {
      const full = !!(options && options.full) || aliveSortedPhrases(phrasesCacheGet()).length === 0;
      if (full) lastSyncAt = 0;
      const answer = await invoke("common_phrases_pull", { since: full ? 0 : lastSyncAt });
      if (!answer || answer.ok !== true || !Array.isArray(answer.common_phrases)) return false;
      let tooLong = 0;
      const incoming = answer.common_phrases.filter(function (item) {
        const long = item && typeof item === "object" && textLength(String(item.text || "").trim()) > MAX_PHRASE_CHARS;
        if (long) tooLong += 1;
        return !long;
      });
      // Merged even on a full pull: local changes not yet pushed (newer
      // versions, tombstones) are kept and pushed afterwards.
      const list = mergePhraseLists(phrasesCacheGet(), incoming);
      window.__ombrelinPhrasesCache = list;
      bumpPhraseLastSyncAt(answer);
      persistPhrases(list, undefined, { skipCloudPush: true });
      renderPhraseBar();
      if (tooLong) {
        notice(tr("phrasesPulledTooLong", "云端有 {count} 条常用短语超过 2000 个字符，已略过。", { count: tooLong }));
      }
      return true;
    } catch (_) {
      return false;
    } finally {
      pullInFlight = false;
    }
  }

  // Signed out: the program has already emptied the stored list, keeping
  // what the cloud never took for the next sign-in of that account; this
  // page takes the stored state as it is now.
  function clearLocalPhraseCloudState() {
    markCount.clear();
    readListFromCfg();
    readSyncMetaFromCfg();
    seenConfigText = configText();
  }

  // Signed in after being signed out: the cloud's list is merged with what
  // this device has (phrases made while signed out stay dirty and go up).
  async function kickPhraseCloudSyncAfterAuth() {
    await pullPhrasesFromServer({ full: true });
    if (dirty.size) await pushDirtyPhrases();
    renderPhraseBar();
  }

  function onPhraseMembershipUpdate() {
    const now = signedIn();
    const before = previousSignedIn;
    previousSignedIn = now;
    if (before === undefined) {
      if (!now) return;
      pullPhrasesFromServer({}).then(function () {
        const after = dirty.size ? pushDirtyPhrases() : Promise.resolve();
        return after.then(renderPhraseBar);
      });
      return;
    }
    if (before === now) return;
    if (now) {
      kickPhraseCloudSyncAfterAuth();
      return;
    }
    clearLocalPhraseCloudState();
    removePhraseBar();
    closePhraseModal();
    renderPhraseBar();
  }

  function bootPhraseCloudOnce() {
    if (cloudBooted) return;
    cloudBooted = true;
    for (const ms of BOOT_CHECKS_MS) setTimeout(onPhraseMembershipUpdate, ms);
  }

  // ---- the bar ----------------------------------------------------------

  const CSS = [
    ".waqp-phrase-bar { position: relative; box-sizing: border-box; width: 100%; padding: 6px 52px 6px 12px;" +
      " border-top: 1px solid rgba(134,150,160,.25); background: inherit; }",
    ".waqp-phrase-settings { position: absolute; top: 4px; right: 22px; width: 22px; height: 22px; padding: 0;" +
      " border: 0; background: transparent; color: inherit; opacity: .72; cursor: pointer; font-size: 15px; line-height: 22px; }",
    ".waqp-phrase-settings:hover { opacity: 1; }",
    ".waqp-phrase-list { margin: 0; padding: 0 0 0 22px; max-height: 160px; overflow-y: auto; }",
    ".waqp-phrase-item { font-size: 13px; line-height: 20px; white-space: nowrap; overflow: hidden;" +
      " text-overflow: ellipsis; cursor: pointer; border-radius: 4px; padding: 0 4px; }",
    ".waqp-phrase-item:hover { background: rgba(0,168,132,.12); }",
    "#" + OVERLAY_ID + " { position: fixed; inset: 0; z-index: 2147483600; display: flex; align-items: center;" +
      " justify-content: center; background: rgba(17,24,39,0.45); }",
    "#" + OVERLAY_ID + " .waqp-modal { box-sizing: border-box; width: 480px; max-width: 94vw; max-height: min(720px, 82vh);" +
      " display: flex; flex-direction: column; gap: 10px; padding: 14px 16px; border-radius: 12px; background: #fff;" +
      " color: #111b21; box-shadow: 0 18px 48px rgba(0,0,0,.28); font-size: 14px; }",
    "#" + OVERLAY_ID + ".waqp-dark .waqp-modal { background: #233138; color: #e9edef; }",
    "#" + OVERLAY_ID + " .waqp-head { display: flex; align-items: center; justify-content: space-between; font-weight: 600; }",
    "#" + OVERLAY_ID + " .waqp-rows { overflow-y: auto; display: flex; flex-direction: column; gap: 6px; }",
    "#" + OVERLAY_ID + " .waqp-row { display: flex; gap: 6px; align-items: flex-start; }",
    "#" + OVERLAY_ID + " .waqp-row textarea, #" + OVERLAY_ID + " #waqp-new-phrase { flex: 1; resize: vertical;" +
      " font: inherit; color: inherit; background: transparent; border: 1px solid rgba(134,150,160,.5); border-radius: 6px; }",
    "#" + OVERLAY_ID + " button { font: inherit; cursor: pointer; }",
  ].join("\n");

  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  function barSignature(alive) {
    return alive
      .map(function (p) {
        return p.id + ":" + p.text;
      })
      .join("|");
  }

  function removePhraseBar() {
    for (const bar of Array.from(document.querySelectorAll(".waqp-phrase-bar"))) bar.remove();
  }

  // A page that is not shown draws its bar when it is shown.
  function renderPhraseBar() {
    if (document.hidden) {
      redrawWhenShown = true;
      return;
    }
    const footer = document.querySelector("footer");
    if (!footer) return;
    for (const old of Array.from(footer.querySelectorAll(".waqp-phrase-bar"))) old.remove();
    const alive = aliveSortedPhrases(phrasesCacheGet());
    if (!showPhrasesInCfg() || !alive.length) return;
    ensureStyle();
    const bar = document.createElement("div");
    bar.className = "waqp-phrase-bar";
    bar.setAttribute("data-ob-sig", barSignature(alive));
    const gear = document.createElement("button");
    gear.type = "button";
    gear.className = "waqp-phrase-settings";
    gear.title = tr("phrasesTitle", "常用短语");
    gear.setAttribute("aria-label", gear.title);
    gear.textContent = "⚙";
    gear.addEventListener("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      openPhraseModal();
    });
    const ol = document.createElement("ol");
    ol.className = "waqp-phrase-list";
    for (const phrase of alive) {
      const li = document.createElement("li");
      li.className = "waqp-phrase-item";
      li.title = phrase.text;
      li.textContent = phrase.text;
      li.setAttribute("data-id", phrase.id);
      li.addEventListener("click", function (e) {
        e.preventDefault();
        e.stopPropagation();
        pastePhrase(phrase.text);
      });
      ol.appendChild(li);
    }
    bar.appendChild(gear);
    bar.appendChild(ol);
    footer.appendChild(bar);
  }

  function barIsCurrent() {
    const footer = document.querySelector("footer");
    if (!footer) return true;
    const alive = aliveSortedPhrases(phrasesCacheGet());
    const bar = footer.querySelector(".waqp-phrase-bar");
    if (!showPhrasesInCfg() || !alive.length) return !bar;
    return !!bar && bar.getAttribute("data-ob-sig") === barSignature(alive);
  }

  function keepBarInPlace() {
    if (seenConfigText !== null && seenConfigText !== configText()) onConfigApplied();
    if (document.hidden) return;
    if (barIsCurrent()) return;
    if (!showPhrasesInCfg() || !aliveSortedPhrases(phrasesCacheGet()).length) removePhraseBar();
    else renderPhraseBar();
  }

  // ---- pasting ------------------------------------------------------------

  function composerElement() {
    const h = window.__ombrelinTranslateHelpers || {};
    const tries = [h.getNativeComposerElement, h.getMediaCaptionEditorEl, h.findComposeInput, h.findComposeRoot];
    for (const fn of tries) {
      if (typeof fn !== "function") continue;
      try {
        const el = fn();
        if (el && el.nodeType === 1) return el;
      } catch (_) {
        // next way
      }
    }
    for (const sel of COMPOSER_FALLBACKS) {
      const el = document.querySelector(sel);
      if (el) return el;
    }
    return null;
  }

  function editorStateOf(text) {
    const children = [];
    String(text)
      .split(/\r\n|\n|\r/)
      .forEach(function (line, i) {
        if (i > 0) children.push({ type: "linebreak", version: 1 });
        if (line) children.push({ detail: 0, format: 0, mode: "normal", style: "", text: line, type: "text", version: 1 });
      });
    return {
      root: {
        children: [{ children: children, direction: null, format: "", indent: 0, type: "paragraph", version: 1 }],
        direction: null,
        format: "",
        indent: 0,
        type: "root",
        version: 1,
      },
    };
  }

  function writeComposer(el, text) {
    const h = window.__ombrelinTranslateHelpers || {};
    if (typeof h.pasteReplaceText === "function") {
      Promise.resolve(h.pasteReplaceText(el, text)).catch(function () {});
      return;
    }
    if (typeof h.setEditableText === "function") {
      h.setEditableText(el, text);
      return;
    }
    const editor = el.__lexicalEditor;
    if (editor && typeof editor.parseEditorState === "function" && typeof editor.setEditorState === "function") {
      try {
        editor.setEditorState(editor.parseEditorState(JSON.stringify(editorStateOf(text))));
        el.dispatchEvent(new Event("input", { bubbles: true, cancelable: true }));
        return;
      } catch (_) {
        // the editing commands below
      }
    }
    try {
      el.focus();
      if (document.execCommand && document.execCommand("selectAll") && document.execCommand("insertText", false, text)) {
        return;
      }
    } catch (_) {
      // plain text below
    }
    el.textContent = text;
  }

  function pastePhrase(text) {
    const el = composerElement();
    if (!el) return false;
    writeComposer(el, text);
    try {
      el.focus({ preventScroll: true });
    } catch (_) {
      // focus is a convenience
    }
    return true;
  }

  // ---- the dialog ---------------------------------------------------------

  let modalKeyHandler = null;

  function pageIsDark() {
    const root = document.documentElement;
    return (
      (document.body && document.body.classList.contains("dark")) ||
      (root && (root.getAttribute("data-color-mode") === "dark" || root.classList.contains("dark")))
    );
  }

  function closePhraseModal() {
    const overlay = document.getElementById(OVERLAY_ID);
    if (overlay) overlay.remove();
    if (modalKeyHandler) document.removeEventListener("keydown", modalKeyHandler, true);
    modalKeyHandler = null;
  }

  function button(label, title, onClick) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    if (title) {
      b.title = title;
      b.setAttribute("aria-label", title);
    }
    b.addEventListener("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      onClick();
    });
    return b;
  }

  function renderModalRows() {
    const rows = document.querySelector("#" + OVERLAY_ID + " .waqp-rows");
    if (!rows) return;
    rows.textContent = "";
    const alive = aliveSortedPhrases(phrasesCacheGet());
    if (!alive.length) {
      const empty = document.createElement("div");
      empty.className = "waqp-empty";
      empty.textContent = tr("phrasesEmpty", "暂无常用短语，请在下方添加。");
      rows.appendChild(empty);
      return;
    }
    alive.forEach(function (phrase, i) {
      const row = document.createElement("div");
      row.className = "waqp-row";
      row.setAttribute("data-id", phrase.id);
      const area = document.createElement("textarea");
      area.rows = 2;
      area.value = phrase.text;
      area.addEventListener("change", function () {
        editPhrase(phrase.id, area.value);
        afterChange();
      });
      const up = button("↑", tr("phrasesMoveUp", "上移"), function () {
        movePhrase(phrase.id, -1);
        afterChange();
      });
      up.disabled = i === 0;
      const down = button("↓", tr("phrasesMoveDown", "下移"), function () {
        movePhrase(phrase.id, 1);
        afterChange();
      });
      down.disabled = i === alive.length - 1;
      const del = button(tr("phrasesDelete", "删除"), "", function () {
        deletePhrase(phrase.id);
        afterChange();
      });
      del.className = "waqp-delete";
      row.append(area, up, down, del);
      rows.appendChild(row);
    });
  }

  function afterChange() {
    renderPhraseBar();
    renderModalRows();
  }

  function openPhraseModal() {
    if (document.getElementById(OVERLAY_ID)) return;
    ensureStyle();
    const overlay = document.createElement("div");
    overlay.id = OVERLAY_ID;
    if (pageIsDark()) overlay.classList.add("waqp-dark");
    const box = document.createElement("div");
    box.className = "waqp-modal";
    box.setAttribute("role", "dialog");

    const head = document.createElement("div");
    head.className = "waqp-head";
    const title = document.createElement("span");
    title.className = "waqp-title";
    const close = button("×", "", closePhraseModal);
    close.className = "waqp-close";
    head.append(title, close);

    const toggleLabel = document.createElement("label");
    const toggle = document.createElement("input");
    toggle.type = "checkbox";
    toggle.id = "waqp-toggle-show-phrases";
    toggle.checked = showPhrasesInCfg();
    toggle.addEventListener("change", function () {
      const on = toggle.checked;
      setShowPhrases(on);
      if (!on) {
        removePhraseBar();
        closePhraseModal();
      } else {
        renderPhraseBar();
      }
    });
    const toggleText = document.createElement("span");
    toggleText.className = "waqp-toggle-text";
    toggleLabel.append(toggle, toggleText);

    const rows = document.createElement("div");
    rows.className = "waqp-rows";

    const compose = document.createElement("div");
    compose.className = "waqp-row";
    const area = document.createElement("textarea");
    area.id = "waqp-new-phrase";
    area.rows = 3;
    const add = function () {
      if (!addPhrase(area.value)) return;
      area.value = "";
      afterChange();
      area.focus();
    };
    area.addEventListener("keydown", function (e) {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        add();
      }
    });
    const addButton = button("", "", add);
    addButton.id = "waqp-add-phrase";
    compose.append(area, addButton);

    box.append(head, toggleLabel, rows, compose);
    overlay.appendChild(box);
    overlay.addEventListener("click", function (e) {
      if (e.target === overlay) closePhraseModal();
    });
    modalKeyHandler = function (e) {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      closePhraseModal();
    };
    document.addEventListener("keydown", modalKeyHandler, true);
    (document.body || document.documentElement).appendChild(overlay);
    renderModalTexts();
    renderModalRows();
    area.focus();
  }

  // The open dialog's own texts, in the interface language now in force.
  function renderModalTexts() {
    const overlay = document.getElementById(OVERLAY_ID);
    if (!overlay) return;
    const set = function (sel, fn) {
      const el = overlay.querySelector(sel);
      if (el) fn(el);
    };
    set(".waqp-title", function (el) {
      el.textContent = tr("phrasesTitle", "常用短语");
    });
    set(".waqp-close", function (el) {
      el.title = tr("phrasesClose", "关闭");
      el.setAttribute("aria-label", el.title);
    });
    set(".waqp-toggle-text", function (el) {
      el.textContent = " " + tr("phrasesShowList", "显示常用语列表");
    });
    set("#waqp-new-phrase", function (el) {
      el.placeholder = tr("phrasesNewPlaceholder", "输入新的常用语");
    });
    set("#waqp-add-phrase", function (el) {
      el.textContent = tr("phrasesAdd", "添加");
    });
  }

  // ---- wiring ---------------------------------------------------------------

  // A config applied in this page: the stored list and meta replace this
  // page's copy (another page's or the settings window's save). Ids that are
  // dirty there (the settings window never talks to the cloud) are pushed
  // from here while signed in. A change that touches neither the phrases
  // nor the page language leaves the bar and the dialog as they are; one
  // handed to a page that is not shown is drawn when the page is shown.
  function onConfigApplied() {
    const text = configText();
    if (text !== seenConfigText || uiLang() !== drawnLang) {
      seenConfigText = text;
      readSyncMetaFromCfg();
      listStale = true;
      window.__ombrelinPhrasesSeeded = true;
      if (!showPhrasesInCfg()) {
        removePhraseBar();
        closePhraseModal();
      } else {
        redraw();
      }
    }
    if (dirty.size && signedIn() && previousSignedIn === true && pushTimer === null) schedulePhrasePush();
  }

  function redraw() {
    redrawWhenShown = false;
    drawnLang = uiLang();
    renderPhraseBar();
    renderModalTexts();
    renderModalRows();
  }

  window.addEventListener("ombrelin-translate-config", onConfigApplied);
  document.addEventListener("visibilitychange", function () {
    if (!document.hidden && redrawWhenShown) redraw();
  });

  window.__ombrelinOnPhraseMembershipUpdate = onPhraseMembershipUpdate;
  window.__ombrelinPhrases = {
    normalizePhraseItem: normalizePhraseItem,
    normalizePhraseList: normalizePhraseList,
    aliveSortedPhrases: aliveSortedPhrases,
    mergePhraseLists: mergePhraseLists,
    phrasesCacheGet: phrasesCacheGet,
    persistPhrases: persistPhrases,
    markAndPersistPhrases: markAndPersistPhrases,
    addPhrase: addPhrase,
    editPhrase: editPhrase,
    movePhrase: movePhrase,
    deletePhrase: deletePhrase,
    setShowPhrases: setShowPhrases,
    pushDirtyPhrases: pushDirtyPhrases,
    pullPhrasesFromServer: pullPhrasesFromServer,
    renderPhraseBar: renderPhraseBar,
    openPhraseModal: openPhraseModal,
    closePhraseModal: closePhraseModal,
    pastePhrase: pastePhrase,
    syncMeta: syncMetaPayload,
  };

  function boot() {
    seedPhrasesOnce();
    drawnLang = uiLang();
    renderPhraseBar();
    const target = document.body || document.documentElement;
    if (typeof MutationObserver === "function" && target) {
      new MutationObserver(keepBarInPlace).observe(target, { childList: true, subtree: true });
    }
    bootPhraseCloudOnce();
    setTimeout(renderPhraseBar, RENDER_AGAIN_MS);
  }

  window.__ombrelinUiTick.install("phrases", boot, keepBarInPlace);
})();

// ---- open chat by number or username ----
// A one-line input with a Chat button above the chat list: a phone number,
// an "@" username or a contact's name opens that chat through the store
// bridge (window.__ombrelinOpenChatByQuery); a number the bridge cannot open
// falls back to the service's own /send?phone= page.
//
// Installs window.__ombrelinEnsurePhoneInputBar() -> whether the bar is in
// place. Reads the translate config (uiLang), the page string pack and the
// page notice when present.
(function () {
  "use strict";

  if (window.__ombrelinPhoneBarInstalled) return;
  window.__ombrelinPhoneBarInstalled = true;

  const STYLE_ID = "wa-phone-input-styles";
  const AFTER_MUTATION_MS = 200;
  const RETRY_MS = 1000;
  const MAX_RETRIES = 180;
  const DEFAULT_ORIGIN = "https://web.whatsapp.com";

  const CSS = [
    ".phone-input-container { display: flex; align-items: center; gap: 8px; padding: 0 20px; margin-bottom: 10px;" +
      " box-sizing: border-box; }",
    "#NumberTextInput { flex: 1; min-width: 0; height: 36px; box-sizing: border-box; padding: 0 14px;" +
      " border: 1px solid transparent; border-radius: 18px; font-size: 14px; background: #f6f5f4; color: #111b21; outline: none; }",
    "#NumberTextInput::placeholder { color: #667781; }",
    "#NumberTextInput:focus { background: #fff; border-color: #111b21; }",
    ".add-chat-btn { height: 36px; padding: 0 16px; border-radius: 18px; font-size: 14px; cursor: pointer;" +
      " background: #fff; color: #54656f; border: 1px solid #d1d7db; }",
    ".add-chat-btn:hover { background: #f0f2f5; }",
    ".add-chat-btn:disabled { opacity: .55; cursor: default; }",
    ".dark .phone-input-container { background: #161717; }",
    ".dark #NumberTextInput { background: #2e2f2f; color: #e9edef; }",
    ".dark #NumberTextInput::placeholder { color: #a7aaac; }",
    ".dark #NumberTextInput:focus { border-color: #e9edef; }",
    ".dark .add-chat-btn { background: #182229; color: #8696a0; border-color: #2a3942; }",
    ".dark .add-chat-btn:hover { background: #202c33; color: #e9edef; }",
  ].join("\n");

  const tr = window.__ombrelinUiTick.tr;
  const notice = window.__ombrelinUiTick.notice;

  function dlog(msg) {
    try {
      const api = window.__VELLUM__;
      if (api && api.core && typeof api.core.invoke === "function") {
        Promise.resolve(api.core.invoke("dlog", { msg: msg })).catch(function () {});
      }
    } catch (_) {
      // logging is best effort
    }
  }

  function messagingOrigin() {
    const hosts = window.__ombrelinMessagingHosts;
    const o = hosts && typeof hosts.webOrigin === "string" && hosts.webOrigin ? hosts.webOrigin : DEFAULT_ORIGIN;
    return o.replace(/\/+$/, "");
  }

  function renewTexts() {
    const input = document.getElementById("NumberTextInput");
    if (input) input.placeholder = tr("phonePlaceholder", "号码或@账号，如+1… / @name");
    const btn = document.querySelector(".phone-input-container .add-chat-btn");
    if (btn) btn.textContent = tr("startChat", "聊天");
  }

  let opening = false;

  async function startOpen(input, btn) {
    const query = String(input.value || "").trim().replace(/\s+/g, "");
    if (!query || opening) return;
    const username = query.startsWith("@") || /[A-Za-z]/.test(query);
    opening = true;
    btn.disabled = true;
    try {
      let answer;
      let failedOutright = false;
      try {
        answer =
          typeof window.__ombrelinOpenChatByQuery === "function"
            ? await window.__ombrelinOpenChatByQuery(query)
            : { ok: false, error: "store_unavailable" };
      } catch (_) {
        failedOutright = true;
      }
      if (answer && answer.ok) {
        input.value = "";
      } else {
        notice(
          username
            ? tr("openChatByUsernameFailed", "无法打开聊天，请确认该 @账号 有效")
            : tr("openChatByPhoneFailed", "无法打开聊天，请确认号码已在 WhatsApp 注册"),
        );
        if (failedOutright && !username) {
          const number = query.replace(/^\+/, "");
          window.location.href = messagingOrigin() + "/send?phone=" + encodeURIComponent(number);
        }
      }
    } finally {
      opening = false;
      btn.disabled = false;
    }
  }

  function ensurePhoneInputBar() {
    try {
      const side = document.getElementById("side");
      if (document.querySelector(".phone-input-container #NumberTextInput")) {
        if (side && !side.classList.contains("textbox-added")) side.classList.add("textbox-added");
        return true;
      }
      if (!side || !side.parentNode) return false;
      if (!document.getElementById(STYLE_ID)) {
        const style = document.createElement("style");
        style.id = STYLE_ID;
        style.textContent = CSS;
        (document.head || document.documentElement).appendChild(style);
      }
      const container = document.createElement("div");
      container.className = "phone-input-container";
      const input = document.createElement("input");
      input.id = "NumberTextInput";
      input.type = "text";
      input.autocomplete = "off";
      input.placeholder = tr("phonePlaceholder", "号码或@账号，如+1… / @name");
      const btn = document.createElement("button");
      btn.type = "button";
      btn.className = "add-chat-btn";
      btn.textContent = tr("startChat", "聊天");
      btn.addEventListener("click", function (e) {
        e.preventDefault();
        startOpen(input, btn);
      });
      input.addEventListener("keydown", function (e) {
        if (e.key !== "Enter") return;
        e.preventDefault();
        startOpen(input, btn);
      });
      container.append(input, btn);
      side.parentNode.insertBefore(container, side);
      side.classList.add("textbox-added");
      return true;
    } catch (e) {
      dlog("phone-input inject failed: " + String((e && e.message) || e));
      return false;
    }
  }

  window.__ombrelinEnsurePhoneInputBar = ensurePhoneInputBar;

  let mutationTimer = null;
  function afterMutation() {
    if (mutationTimer !== null) return;
    mutationTimer = setTimeout(function () {
      mutationTimer = null;
      ensurePhoneInputBar();
    }, AFTER_MUTATION_MS);
  }

  let observer = null;
  function observe() {
    if (typeof MutationObserver !== "function") return;
    if (!observer) observer = new MutationObserver(afterMutation);
    observer.disconnect();
    const target = document.body || document.documentElement;
    if (target) observer.observe(target, { childList: true, subtree: true });
    if (!document.body) document.addEventListener("DOMContentLoaded", observe, { once: true });
  }

  ensurePhoneInputBar();
  observe();
  let tries = 0;
  const retry = setInterval(function () {
    tries += 1;
    if (ensurePhoneInputBar() || tries >= MAX_RETRIES) clearInterval(retry);
  }, RETRY_MS);
  window.__ombrelinUiTick.register("phone-input", ensurePhoneInputBar);
  window.addEventListener("ombrelin-translate-config", function () {
    ensurePhoneInputBar();
    renewTexts();
  });
})();

// ---- quick remarks ----
// A one-line note about a customer (at most 200 characters), typed into the
// conversation header under the chat's name and shown in green under the
// chat's name in the chat list. Where the account supports the service's
// own contact notes they are the remark (read and written through the store
// bridge); otherwise the remark lives in the page's local storage under
// "chatQuickRemarks" ({key: {remarks, updatedAt}}), which is read again
// before every save so that a settings-backup import made while the page
// runs is never overwritten.
//
// Installs window.__ombrelinStabilizeHeaderStack(infoHeader),
// window.__ombrelinRefreshQuickRemarks() and
// window.__ombrelinGetChatQuickRemarksMap(). Reads the translate config
// (showRemark, uiLang), the customer identifier of the send hook
// (window.__ombrelinTranslateHelpers), window.__ombrelinStorePhone, the
// UI tick and the DOM mutation bus when present.
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;

  if (window.__ombrelinRemarksInstalled) return;
  window.__ombrelinRemarksInstalled = true;

  const STORAGE_KEY = "chatQuickRemarks";
  const STYLE_ID = "ombrelin-remark-styles";
  const MAX_CHARS = 200;
  const TYPING_SAVE_MS = 250;
  const SCAN_DELAY_MS = 300;
  const LOOKUP_DELAY_MS = 500;
  const LOOKUP_RETRY_MS = 2000;
  const POLL_MS = 1200;
  const LIST_LOOKUP_MS = 20000;
  const SCROLL_LOOKUP_MS = 400;
  const NOT_READY_RETRY_MS = 300;
  const START_LOOKUPS_MS = [800, 2500, 6000];
  const CHANNEL_TYPE = "ZIVirizizAzorur";
  const TIMEOUTS = {
    GET_ACTIVE_NOTE: 4000,
    SET_ACTIVE_NOTE: 12000,
    GET_NOTES_LOOKUP: 12000,
    GET_NOTE_CAPABILITY: 2500,
    GET_ACTIVE_PHONE: 2500,
  };
  const BRIDGE_METHODS = {
    GET_ACTIVE_NOTE: "getActiveContactNote",
    SET_ACTIVE_NOTE: "setActiveContactNote",
    GET_NOTES_LOOKUP: "buildNotesLookup",
    GET_NOTE_CAPABILITY: "getNoteCapability",
    GET_ACTIVE_PHONE: "getActiveContactPhone",
  };

  const CSS = [
    ".wa-quick-remark-header { display: flex; width: 100%; margin-top: 4px; }",
    ".wa-quick-remark-ipt { border: 0; outline: none; background: transparent; padding: 0; font-size: 12px;" +
      " line-height: 18px; width: 100%; max-width: 320px; color: #008069; }",
    ".wa-quick-remark-ipt::placeholder { opacity: .55; }",
    ".dark .wa-quick-remark-ipt { color: #00a884; }",
    ".dark .wa-quick-remark-ipt::placeholder { color: #8696a0; }",
    // The label, first in the box, shows under the title block; it takes the
    // box's width and never widens it.
    ".wa-quick-remark-list { display: flex; flex-direction: column; }",
    ".wa-quick-remark-text { order: 1; display: block; width: 0; min-width: 100%; height: 14px; margin-top: 2px;" +
      " font-size: 12px; line-height: 14px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis;" +
      " color: #008069; pointer-events: none; }",
    ".dark .wa-quick-remark-text { color: #00a884; }",
    "header[data-testid=\"conversation-header\"].wa-remark-tall { height: auto !important; }",
  ].join("\n");

  // ---- plumbing ---------------------------------------------------------

  const cfg = window.__ombrelinUiTick.cfg;
  const tr = window.__ombrelinUiTick.tr;
  const notice = window.__ombrelinUiTick.notice;

  function enabled() {
    return cfg().showRemark !== false;
  }

  // ---- keys -------------------------------------------------------------

  function normalizeKey(raw) {
    const text = String(raw === undefined || raw === null ? "" : raw).trim();
    if (!text || /refreshed|default-contact|wds-ic-/.test(text)) return "";
    const m = /\+[\d\s\-()]+/.exec(text);
    if (m) {
      const phone = m[0].replace(/[\s\-()]/g, "");
      if (phone.replace(/\D/g, "").length >= 7) return phone;
    }
    return text.slice(0, 80);
  }

  function headerTitleText() {
    const el = document.querySelector('[data-testid="conversation-info-header-chat-title"]');
    if (!el) return "";
    return el.getAttribute("title") || el.textContent || "";
  }

  function activeKey() {
    let id = "";
    try {
      const h = window.__ombrelinTranslateHelpers;
      const fn = h && (h.getCurrentCustomerIdentifier || h.getCustomerIdentifier);
      if (typeof fn === "function") id = fn() || "";
    } catch (_) {
      id = "";
    }
    return normalizeKey(id) || normalizeKey(headerTitleText());
  }

  // ---- the local map ----------------------------------------------------

  function readLocalMap() {
    try {
      const v = JSON.parse(window.localStorage.getItem(STORAGE_KEY) || "null");
      return v && typeof v === "object" && !Array.isArray(v) ? v : {};
    } catch (_) {
      return {};
    }
  }

  let localMap = readLocalMap();

  function localRemark(key) {
    const entry = localMap[key];
    if (typeof entry === "string") return entry;
    return entry && typeof entry === "object" && typeof entry.remarks === "string" ? entry.remarks : "";
  }

  // Another writer (a settings-backup import) may have changed the stored
  // map since it was read: every save starts from the stored map.
  function saveLocal(key, value) {
    localMap = readLocalMap();
    if (!String(value).trim()) delete localMap[key];
    else localMap[key] = { remarks: value, updatedAt: Date.now() };
    try {
      window.localStorage.setItem(STORAGE_KEY, JSON.stringify(localMap));
    } catch (_) {
      // storage full or unavailable: the memory copy still shows it
    }
    updateShown(key, value);
    if (String(value).trim()) scheduleScan();
  }

  // ---- native notes -------------------------------------------------------

  let mode = "undecided"; // "native" | "local"
  const nativeCache = new Map();
  let activeNote = "";
  let lastHeaderKey = "";
  let lastActiveChatId = "";
  // The open chat is a group (no remark there), as the last answer said.
  let activeIsGroup = false;
  // The header key whose note was read; the field is read-only otherwise.
  let noteKnownFor = "";

  function cacheNote(keys, note) {
    for (const k of keys) if (k) nativeCache.set(String(k), String(note || ""));
  }

  function getRemark(key) {
    if (mode !== "local") {
      if (nativeCache.has(key)) return nativeCache.get(key);
      if (key === lastHeaderKey && lastActiveChatId && nativeCache.has(lastActiveChatId)) {
        return nativeCache.get(lastActiveChatId);
      }
    }
    return localRemark(key);
  }

  function requestId() {
    return Date.now() + "_" + Math.random().toString(36).slice(2, 8);
  }

  function callRemarkStore(action, payload, timeout) {
    const ms = timeout || TIMEOUTS[action] || 4000;
    const bridge = window.__ombrelinStorePhone;
    const method = BRIDGE_METHODS[action];
    if (bridge && typeof bridge[method] === "function") {
      let arg;
      if (action === "SET_ACTIVE_NOTE") arg = payload && payload.content;
      else if (action === "GET_NOTES_LOOKUP") arg = payload;
      return Promise.resolve()
        .then(function () {
          return arg === undefined ? bridge[method]() : bridge[method](arg);
        })
        .then(
          function (data) {
            if (data && typeof data === "object" && "ok" in data && "data" in data) return data;
            return { ok: true, data: data, error: null };
          },
          function (e) {
            return { ok: false, data: null, error: String((e && e.message) || e) };
          },
        );
    }
    return new Promise(function (resolve) {
      const reqId = requestId();
      let timer = null;
      function onMessage(event) {
        const m = event.data;
        if (event.source !== window || !m || m.source !== "ombrelin" || m.dir !== "p2c") return;
        if (m.type !== CHANNEL_TYPE + ":result" || !m.payload || m.payload.reqId !== reqId) return;
        window.removeEventListener("message", onMessage);
        clearTimeout(timer);
        resolve({ ok: !!m.payload.ok, data: m.payload.data, error: m.payload.error });
      }
      window.addEventListener("message", onMessage);
      timer = setTimeout(function () {
        window.removeEventListener("message", onMessage);
        resolve({ ok: false, data: null, error: "timeout" });
      }, ms);
      window.postMessage(
        {
          source: "ombrelin",
          dir: "c2p",
          type: CHANNEL_TYPE + ":cmd",
          requestId: reqId,
          payload: { reqId: reqId, action: action, payload: payload || {} },
        },
        "*",
      );
    });
  }

  // ---- saving -------------------------------------------------------------

  async function saveRemark(rawKey, text) {
    const key = normalizeKey(rawKey);
    if (!key) return;
    const value = String(text || "").slice(0, MAX_CHARS);
    // The store writes the open chat's note: only the note read for the chat
    // still open is saved there.
    if (key === lastHeaderKey && noteKnownFor !== key) return;
    if (mode !== "local" && key === lastHeaderKey) {
      if (activeKey() !== key) return;
      const answer = await callRemarkStore("SET_ACTIVE_NOTE", { content: value });
      const data = answer && answer.data;
      if (answer && answer.ok && !(data && data.nativeNotesSupported === false)) {
        mode = "native";
        activeNote = data && typeof data.note === "string" ? data.note : value;
        cacheNote([key], activeNote);
        saveLocal(key, activeNote);
        return;
      }
      if (answer && answer.error === "not_ready") {
        activeNote = value;
        saveLocal(key, value);
        return;
      }
      mode = "local";
    }
    if (key === lastHeaderKey) activeNote = value;
    saveLocal(key, value);
  }

  // Every input and list label of |key| shows |value| (a focused input is
  // left alone).
  function updateShown(key, value) {
    for (const input of Array.from(document.querySelectorAll(".wa-quick-remark-ipt"))) {
      if (input.getAttribute("data-uid") !== key) continue;
      if (document.activeElement !== input) input.value = value;
      input.title = value || tr("remarkPlaceholder", "添加备注");
    }
    for (const label of Array.from(document.querySelectorAll(".wa-quick-remark-text"))) {
      if (label.getAttribute("data-uid") !== key) continue;
      label.textContent = value;
      label.title = value;
    }
  }

  // ---- loading the open chat's remark ------------------------------------

  let loading = false;
  let loadAgain = false;
  let typingTimer = null;

  async function refreshActive() {
    const key = activeKey();
    if (!key) {
      activeNote = "";
      lastHeaderKey = "";
      return;
    }
    if (key !== lastHeaderKey) {
      if (typingTimer !== null) clearTimeout(typingTimer);
      typingTimer = null;
      // Until the store answers for this chat its note is unknown: the
      // field shows nothing and takes no input.
      activeNote = mode === "local" ? localRemark(key) : "";
      noteKnownFor = mode === "local" ? key : "";
      lastHeaderKey = key;
      activeIsGroup = false;
      ensureHeaderRemark();
    }
    if (loading) {
      loadAgain = true;
      return;
    }
    loading = true;
    try {
      let answer = null;
      if (mode !== "local") {
        answer = await callRemarkStore("GET_ACTIVE_NOTE", {});
        if (answer && !answer.ok && answer.error === "not_ready") {
          await new Promise(function (r) {
            setTimeout(r, NOT_READY_RETRY_MS);
          });
          answer = await callRemarkStore("GET_ACTIVE_NOTE", {});
        }
      } else {
        const cap = await callRemarkStore("GET_NOTE_CAPABILITY", {});
        if (cap && cap.ok && cap.data && cap.data.supported === true) {
          mode = "undecided";
          answer = await callRemarkStore("GET_ACTIVE_NOTE", {});
        }
      }
      if (activeKey() !== key) return;
      noteKnownFor = key;
      let group = false;
      if (answer && answer.ok && answer.data) {
        const d = answer.data;
        if (d.nativeNotesSupported === false) {
          mode = "local";
          activeNote = localRemark(key);
        } else if (d.pending || d.nativeNotesSupported === undefined || d.nativeNotesSupported === null) {
          activeNote = getRemark(key) || localRemark(key);
        } else if (d.isGroup) {
          group = true;
          activeIsGroup = true;
          activeNote = "";
          removeHeaderBox();
        } else {
          activeIsGroup = false;
          mode = "native";
          activeNote = typeof d.note === "string" ? d.note : "";
          lastActiveChatId = d.chatId ? String(d.chatId) : "";
          cacheNote([lastActiveChatId, key, normalizeKey(headerTitleText())], activeNote);
          const phone = await callRemarkStore("GET_ACTIVE_PHONE", {});
          if (activeKey() === key && phone && phone.ok && phone.data && phone.data.phone) {
            const p = String(phone.data.phone);
            cacheNote([p, p.replace(/\D/g, "")], activeNote);
          }
        }
      } else if (answer) {
        activeNote = mode === "local" ? localRemark(key) : getRemark(key) || localRemark(key);
      }
      if (!group) {
        ensureHeaderRemark();
        scheduleScan();
      }
    } catch (_) {
      if (activeKey() === key) {
        activeNote = getRemark(key) || localRemark(key);
        noteKnownFor = key;
        ensureHeaderRemark();
      }
    } finally {
      loading = false;
      if (loadAgain) {
        loadAgain = false;
        refreshActive();
      }
    }
  }

  // ---- the header ---------------------------------------------------------

  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  function removeHeaderBox() {
    for (const box of Array.from(document.querySelectorAll(".wa-quick-remark-header"))) box.remove();
    const header = document.querySelector('header[data-testid="conversation-header"]');
    if (header && header.classList.contains("wa-remark-tall")) header.classList.remove("wa-remark-tall");
  }

  function stopEvent(e) {
    e.stopPropagation();
  }

  function makeInput(key) {
    const input = document.createElement("input");
    input.type = "text";
    input.className = "wa-quick-remark-ipt wa-quick-remark-ipt--header";
    input.setAttribute("data-uid", key);
    input.maxLength = MAX_CHARS;
    input.spellcheck = false;
    input.autocomplete = "off";
    input.placeholder = tr("remarkPlaceholder", "添加备注");
    input.value = activeNote;
    input.title = activeNote || input.placeholder;
    input.readOnly = noteKnownFor !== key;
    for (const type of ["click", "pointerdown", "mousedown", "keydown", "keyup", "keypress", "focus"]) {
      input.addEventListener(type, stopEvent, true);
    }
    input.addEventListener("keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        input.blur();
      }
    });
    input.addEventListener("input", function () {
      if (input.value.length > MAX_CHARS) {
        input.value = input.value.slice(0, MAX_CHARS);
        notice(tr("remarkTooLong", "备注不能超过200个字符"));
      }
      input.title = input.value || input.placeholder;
      if (typingTimer !== null) clearTimeout(typingTimer);
      typingTimer = setTimeout(function () {
        typingTimer = null;
        saveRemark(input.getAttribute("data-uid"), input.value);
      }, TYPING_SAVE_MS);
    });
    const saveNow = function () {
      if (typingTimer !== null) clearTimeout(typingTimer);
      typingTimer = null;
      saveRemark(input.getAttribute("data-uid"), input.value);
    };
    input.addEventListener("change", saveNow);
    input.addEventListener("blur", saveNow);
    return input;
  }

  function stabilizeConversationHeaderStack(infoHeader) {
    if (!infoHeader) return;
    const country = infoHeader.querySelector(":scope > .wa-country-info-row");
    const box = infoHeader.querySelector(":scope > .wa-quick-remark-header");
    if (!country || !box) return;
    if (country.compareDocumentPosition(box) & Node.DOCUMENT_POSITION_PRECEDING) infoHeader.insertBefore(country, box);
    if (country.nextElementSibling !== box) country.after(box);
  }

  function ensureHeaderRemark() {
    const header = document.querySelector('header[data-testid="conversation-header"]');
    const info = header && header.querySelector('[data-testid="conversation-info-header"]');
    if (!header || !info) return;
    const key = lastHeaderKey;
    if (!enabled() || !key || activeIsGroup) {
      removeHeaderBox();
      return;
    }
    ensureStyle();
    const wrapper = info.parentElement;
    if (wrapper && wrapper.classList.contains("wa-quick-remark-header")) wrapper.replaceWith(info);
    for (const old of Array.from(info.querySelectorAll(".wa-native-note-row"))) old.remove();
    const parent = header.parentElement;
    let country = null;
    if (parent) country = Array.from(parent.children).find((c) => c.classList.contains("wa-country-info-row")) || null;
    country = country || info.querySelector(".wa-country-info-row") || header.querySelector(".wa-country-info-row");
    const narrow = !!(country && country.classList.contains("wa-country-info-row--compact"));
    let box = null;
    for (const scope of [country, info, parent, header]) {
      if (scope && !box) box = scope.querySelector(".wa-quick-remark-header");
    }
    if (!box) {
      box = document.createElement("div");
      box.className = "wa-quick-remark-header";
    }
    let input = box.querySelector(".wa-quick-remark-ipt");
    if (!input || input.getAttribute("data-uid") !== key) {
      if (input) input.remove();
      input = makeInput(key);
      box.appendChild(input);
    } else if (document.activeElement !== input && input.value !== activeNote) {
      input.value = activeNote;
      input.title = activeNote || input.placeholder;
    }
    // Only what differs is written: this runs on every pass, and a write of
    // the same value still wakes every observer of the page.
    const readOnly = noteKnownFor !== key;
    if (input.readOnly !== readOnly) input.readOnly = readOnly;
    const placeholder = tr("remarkPlaceholder", "添加备注");
    if (input.placeholder !== placeholder) input.placeholder = placeholder;
    if (narrow) {
      if (box.parentElement !== country || country.lastElementChild !== box) country.appendChild(box);
    } else if (country && country.parentElement === info) {
      if (country.nextElementSibling !== box) country.after(box);
    } else {
      const subtitle = info.querySelector(':scope > [data-testid="chat-subtitle"]');
      if (subtitle) {
        if (subtitle.previousElementSibling !== box) info.insertBefore(box, subtitle);
      } else if (box.parentElement !== info) {
        info.appendChild(box);
      }
    }
    if (!header.classList.contains("wa-remark-tall")) header.classList.add("wa-remark-tall");
    if (!narrow) stabilizeConversationHeaderStack(info);
  }

  // ---- the chat list --------------------------------------------------------

  function listRows() {
    const pane = document.getElementById("pane-side") || document.getElementById("side");
    if (!pane) return [];
    const seen = new Set();
    for (const el of Array.from(pane.querySelectorAll('[role="row"], [data-testid="cell-frame-container"]'))) {
      const cell = el.matches('[data-testid="cell-frame-container"]')
        ? el
        : el.querySelector('[data-testid="cell-frame-container"]');
      if (cell) seen.add(cell);
    }
    return Array.from(seen);
  }

  function rowTitle(row) {
    const block = row.querySelector('[data-testid="cell-frame-title"]');
    const span =
      (block && (block.querySelector("span[title]") || block.querySelector('span[dir="auto"]') || block.querySelector("span"))) ||
      row.querySelector('span[dir="auto"][title]');
    return { block: block, span: span, text: span ? span.getAttribute("title") || span.textContent || "" : "" };
  }

  function unwrapList(box) {
    const label = box.querySelector(":scope > .wa-quick-remark-text");
    if (label) label.remove();
    while (box.firstChild) box.parentNode.insertBefore(box.firstChild, box);
    box.remove();
  }

  // The box sizes in the row as the title block did there (read before the
  // block moves into it): it grows and shrinks alike, and narrows below its
  // text where the block clips its text (a one-line title cut with an
  // ellipsis) rather than push the row's time aside.
  function takeRowPlace(box, block) {
    const style = window.getComputedStyle ? window.getComputedStyle(block) : null;
    if (!style) return;
    if (style.flexGrow && style.flexShrink && style.flexBasis) {
      box.style.flex = style.flexGrow + " " + style.flexShrink + " " + style.flexBasis;
    }
    if (style.overflowX && style.overflowX !== "visible") box.style.minWidth = "0";
  }

  function ensureListRemark(row) {
    const title = rowTitle(row);
    if (!title.block) return;
    const key = normalizeKey(title.text);
    const existing = title.block.parentElement && title.block.parentElement.classList.contains("wa-quick-remark-list")
      ? title.block.parentElement
      : null;
    const remark = key ? (key === lastHeaderKey ? activeNote : getRemark(key)) : "";
    if (!enabled() || !String(remark || "").trim()) {
      if (existing) unwrapList(existing);
      return;
    }
    ensureStyle();
    let box = existing;
    if (!box) {
      box = document.createElement("div");
      box.className = "wa-quick-remark-list";
      takeRowPlace(box, title.block);
      title.block.parentNode.insertBefore(box, title.block);
      box.appendChild(title.block);
    }
    let label = box.querySelector(":scope > .wa-quick-remark-text");
    if (!label) {
      label = document.createElement("span");
      label.className = "wa-quick-remark-text";
      box.insertBefore(label, box.firstChild);
    }
    if (label.getAttribute("data-uid") !== key) label.setAttribute("data-uid", key);
    if (label.textContent !== remark) label.textContent = remark;
    if (label.title !== remark) label.title = remark;
  }

  function scanAll() {
    if (!enabled()) {
      removeHeaderBox();
      for (const box of Array.from(document.querySelectorAll(".wa-quick-remark-list"))) unwrapList(box);
      return;
    }
    for (const row of listRows()) ensureListRemark(row);
    ensureHeaderRemark();
    scheduleLookup();
  }

  let scanTimer = null;
  function scheduleScan() {
    if (scanTimer !== null) return;
    scanTimer = setTimeout(function () {
      scanTimer = null;
      scanAll();
    }, SCAN_DELAY_MS);
  }

  // ---- looking the chat list up ---------------------------------------------

  let lookupTimer = null;
  let lookingUp = false;

  function scheduleLookup(delay) {
    if (!enabled() || mode === "local") return;
    if (lookupTimer !== null) clearTimeout(lookupTimer);
    lookupTimer = setTimeout(function () {
      lookupTimer = null;
      refreshWaListLookup();
    }, typeof delay === "number" ? delay : LOOKUP_DELAY_MS);
  }

  async function refreshWaListLookup() {
    if (mode === "local" || lookingUp) return;
    lookingUp = true;
    try {
      const keys = [];
      const add = function (k) {
        if (k && !keys.includes(k)) keys.push(k);
      };
      for (const row of listRows()) {
        const title = rowTitle(row).text;
        add(normalizeKey(title));
        add(String(title).trim());
      }
      add(activeKey());
      const answer = await callRemarkStore("GET_NOTES_LOOKUP", {
        retrieveMissing: true,
        lookupKeys: keys.slice(0, 80),
        concurrency: 8,
      });
      if (!answer || !answer.ok || !answer.data) return;
      const d = answer.data;
      if (d.nativeNotesSupported === false) {
        mode = "local";
        return;
      }
      if (d.pending || d.nativeNotesSupported === undefined || d.nativeNotesSupported === null) {
        scheduleLookup(LOOKUP_RETRY_MS);
        return;
      }
      // Each map holds the store bridge's note entries {note, updatedAt, chatId}.
      for (const map of [d.byPhone, d.byName, d.byChatId]) {
        if (!map || typeof map !== "object") continue;
        for (const k of Object.keys(map)) {
          const entry = map[k];
          const note = entry && typeof entry === "object" && typeof entry.note === "string" ? entry.note : "";
          if (note.trim()) nativeCache.set(k, note);
        }
      }
      mode = "native";
      if (lastHeaderKey && nativeCache.has(lastHeaderKey)) activeNote = nativeCache.get(lastHeaderKey);
      for (const row of listRows()) ensureListRemark(row);
      ensureHeaderRemark();
    } catch (_) {
      // the next look-up tries again
    } finally {
      lookingUp = false;
    }
  }

  // ---- scheduling -------------------------------------------------------------

  let polls = 0;
  function poll() {
    if (!enabled()) return;
    polls += 1;
    const key = activeKey();
    if (key !== lastHeaderKey) {
      refreshActive();
      return;
    }
    if (mode !== "local") {
      const every = String(activeNote).trim() ? 8 : 3;
      if (polls % every === 0) {
        refreshActive();
        return;
      }
    }
    ensureHeaderRemark();
  }

  function tick() {
    if (!enabled()) return;
    if (activeKey() !== lastHeaderKey) refreshActive();
    else ensureHeaderRemark();
    for (const row of listRows()) ensureListRemark(row);
  }

  function onConfig() {
    for (const input of Array.from(document.querySelectorAll(".wa-quick-remark-ipt"))) {
      input.placeholder = tr("remarkPlaceholder", "添加备注");
      input.title = input.value || input.placeholder;
    }
    if (!enabled()) {
      scanAll();
      return;
    }
    refreshActive();
    scheduleScan();
    if (mode !== "local") refreshWaListLookup();
  }

  window.__ombrelinStabilizeHeaderStack = stabilizeConversationHeaderStack;
  window.__ombrelinRefreshQuickRemarks = function () {
    refreshActive();
    scheduleScan();
    refreshWaListLookup();
  };
  window.__ombrelinGetChatQuickRemarksMap = function () {
    return Object.assign({}, readLocalMap());
  };

  function boot() {
    localMap = readLocalMap();
    refreshActive();
    scheduleScan();
    for (const ms of START_LOOKUPS_MS) setTimeout(refreshWaListLookup, ms);
    everyShown(poll, POLL_MS);
    everyShown(function () {
      if (enabled() && mode !== "local") refreshWaListLookup();
    }, LIST_LOOKUP_MS);
    const pane = document.getElementById("pane-side");
    if (pane) {
      pane.addEventListener(
        "scroll",
        function () {
          scheduleScan();
          if (mode !== "local") scheduleLookup(SCROLL_LOOKUP_MS);
        },
        { passive: true, capture: true },
      );
    }
    const bus = window.__ombrelinDomMutationBus;
    if (bus && typeof bus.register === "function") {
      bus.register(
        function () {
          scheduleScan();
          if (activeKey() !== lastHeaderKey) refreshActive();
        },
        { id: "quick-remarks" },
      );
    }
    window.addEventListener("ombrelin-translate-config", onConfig);
  }

  window.__ombrelinQuickRemarks = {
    normalizeKey: normalizeKey,
    getRemark: getRemark,
    saveRemark: saveRemark,
    refreshActive: refreshActive,
    scanAll: scanAll,
    mode: function () {
      return mode;
    },
  };

  window.__ombrelinUiTick.install("quick-remarks", boot, tick);
})();
