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

  function cfg() {
    const c = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    return c && typeof c === "object" ? c : {};
  }

  function uiLang() {
    const v = String(cfg().uiLang || "").toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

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

  function notice(message) {
    try {
      if (typeof window.__ombrelinNotice === "function") return void window.__ombrelinNotice(message);
      if (typeof window.__ombrelinAlert === "function") return void window.__ombrelinAlert(message);
      window.alert(message);
    } catch (_) {
      // nothing else to tell the user with
    }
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

  function clearLocalPhraseCloudState() {
    lastSyncAt = 0;
    dirty = new Set();
    markCount.clear();
    window.__ombrelinPhrasesCache = [];
    return persistPhrases([], undefined, { skipCloudPush: true, replace: true });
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

  function renderPhraseBar() {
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
    title.textContent = tr("phrasesTitle", "常用短语");
    head.append(title, button("×", tr("phrasesClose", "关闭"), closePhraseModal));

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
    toggleLabel.append(toggle, document.createTextNode(" " + tr("phrasesShowList", "显示常用语列表")));

    const rows = document.createElement("div");
    rows.className = "waqp-rows";

    const compose = document.createElement("div");
    compose.className = "waqp-row";
    const area = document.createElement("textarea");
    area.id = "waqp-new-phrase";
    area.rows = 3;
    area.placeholder = tr("phrasesNewPlaceholder", "输入新的常用语");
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
    const addButton = button(tr("phrasesAdd", "添加"), "", add);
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
    renderModalRows();
    area.focus();
  }

  // ---- wiring ---------------------------------------------------------------

  // A config applied in this page: the stored list and meta replace this
  // page's copy (another page's or the settings window's save). Ids that are
  // dirty there (the settings window never talks to the cloud) are pushed
  // from here while signed in.
  function onConfigApplied() {
    seenConfigText = configText();
    readSyncMetaFromCfg();
    readListFromCfg();
    window.__ombrelinPhrasesSeeded = true;
    if (!showPhrasesInCfg()) {
      removePhraseBar();
      closePhraseModal();
    } else {
      renderPhraseBar();
      renderModalRows();
    }
    if (dirty.size && signedIn() && previousSignedIn === true && pushTimer === null) schedulePhrasePush();
  }

  window.addEventListener("ombrelin-translate-config", onConfigApplied);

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
    renderPhraseBar();
    const target = document.body || document.documentElement;
    if (typeof MutationObserver === "function" && target) {
      new MutationObserver(keepBarInPlace).observe(target, { childList: true, subtree: true });
    }
    const tick = window.__ombrelinUiTick;
    if (tick && typeof tick.register === "function") tick.register("phrases", keepBarInPlace);
    bootPhraseCloudOnce();
    setTimeout(renderPhraseBar, RENDER_AGAIN_MS);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", boot, { once: true });
  else boot();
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

  function cfg() {
    const c = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    return c && typeof c === "object" ? c : {};
  }

  function tr(key, zh) {
    const v = String(cfg().uiLang || "").toLowerCase();
    const en = v === "en" || v.startsWith("en-") || v.startsWith("en_");
    const pack = window.__ombrelinPageI18n;
    return en && pack && typeof pack.t === "function" ? pack.t("en", key, zh) : zh;
  }

  function notice(message) {
    try {
      if (typeof window.__ombrelinNotice === "function") return void window.__ombrelinNotice(message);
      if (typeof window.__ombrelinAlert === "function") return void window.__ombrelinAlert(message);
      window.alert(message);
    } catch (_) {
      // nothing else to tell the user with
    }
  }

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
        if (side) side.classList.add("textbox-added");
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
  const tick = window.__ombrelinUiTick;
  if (tick && typeof tick.register === "function") tick.register("phone-input", ensurePhoneInputBar);
  window.addEventListener("ombrelin-translate-config", function () {
    ensurePhoneInputBar();
    renewTexts();
  });
})();
