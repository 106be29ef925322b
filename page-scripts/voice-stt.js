// Voice-to-text in an account page: a Transcribe button under every voice
// message of the open chat. A click takes the voice note's audio from the
// messaging page's own media cache, sends it (base64) through ai_proxy to
// the cloud account's transcription service and shows the text in the
// bubble as selectable message text, where the incoming translation picks it
// up. Good transcriptions are kept in the page's storage and shown again
// without a request.
//
// Uses two of the page's own modules, reached through its module loader
// (window.require): the message collection of "WAWebCollections" and the
// in-memory media cache of "WAWebMediaInMemoryBlobCache". Without them no
// button is added.
//
// Installs once; sets window.__OmbrelinVoiceSttReady.
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;

  if (window.__OmbrelinVoiceSttInstalled) return;
  window.__OmbrelinVoiceSttInstalled = true;

  const CACHE_PREFIX = "wa_audio_tx:";
  const CACHE_MISS_COOLDOWN_MS = 12000;
  const STYLE_ID = "ombrelin-voice-stt-style";
  const BOX_CLASS = "wa-audio-to-text-ui";
  const HAS_TEXT_CLASS = "wa-audio-to-text-ui--has-text";
  const BTN_PREFIX = "AudioToTextRecognizeButton-";
  const TEXT_PREFIX = "AudioToTextTranscription-";
  const EVENT_PREFIX = "AudioToText:result:";
  const TRANSCRIBE_PATH = "api/proxy/audio/transcribe";
  const POLL_MS = 2000;
  const POLL_MAX = 30;
  const MODEL_PASS_LIMIT = 80;

  const ICON_SELECTOR =
    '[data-icon="audio-play"], [data-icon="audio-pause"], [data-icon="ptt-status"], [data-testid="ptt-status"]';
  const CONTROLS_SELECTOR =
    "[data-testid='ptt-status'], [data-icon='ptt-status'], [data-icon='audio-play'], [data-icon='audio-pause'], [role='slider']";
  const TITLE_RE = /ic-play-arrow|audio-play|audio-pause/i;
  const DURATION_RE = /(^|[^\d])\d{1,2}:\d{2}(?!\d)/;
  const HEX_RE = /[0-9a-fA-F]{16,64}/;
  const VOICE_MIME = /^audio\/(ogg|opus|mpeg|mp4|webm)\b/i;

  const TEXTS = {
    zh: {
      recognize: "识别",
      recognizing: "识别中...",
      noTranscription: "(无转录文本)",
      audioFetchFailed: "获取音频数据失败: {detail}",
      apiUnavailable: "内部API不可用",
      messageMissing: "无法获取音频数据：消息不存在",
      audioUnavailable: "无法获取音频数据",
    },
    en: {
      recognize: "Transcribe",
      recognizing: "Transcribing...",
      noTranscription: "(No transcription)",
      audioFetchFailed: "Failed to fetch audio data: {detail}",
      apiUnavailable: "the page's internal interface is not available",
      messageMissing: "the message is not there",
      audioUnavailable: "no audio data",
    },
  };

  // The failures this script itself reports (their text keys).
  const FAILURES = { apiUnavailable: true, messageMissing: true, audioUnavailable: true };

  const CSS =
    "." + BOX_CLASS + " { display: block; width: 100%; clear: both; box-sizing: border-box; padding: 2px 6px 4px; }\n" +
    "." + BOX_CLASS + "." + HAS_TEXT_CLASS + " { padding-bottom: 26px; }";

  const cooldown = new Map();
  const underway = new Set();
  let lang = "zh";
  let Msg = null;
  let getOrCreateURL = null;
  let area = null;
  let areaObserver = null;
  let pending = null;

  function T(key, vars) {
    let s = TEXTS[lang][key];
    if (vars) for (const k of Object.keys(vars)) s = s.split("{" + k + "}").join(String(vars[k]));
    return s;
  }
  function readLang() {
    const cfg = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    const v = cfg && typeof cfg.uiLang === "string" ? cfg.uiLang.trim().toLowerCase() : "";
    lang = v.startsWith("en") ? "en" : "zh";
  }

  // ---- the cache ----

  function cacheKeys(id) {
    const keys = [CACHE_PREFIX + id, id];
    const m = HEX_RE.exec(id);
    if (m) {
      for (const run of [m[0], m[0].toUpperCase(), m[0].toLowerCase()]) keys.push(CACHE_PREFIX + run, run);
    }
    return keys.filter(function (k, i) {
      return keys.indexOf(k) === i;
    });
  }
  function readCache(id) {
    for (const key of cacheKeys(id)) {
      try {
        const raw = window.localStorage.getItem(key);
        if (!raw) continue;
        const v = JSON.parse(raw);
        if (v && typeof v === "object" && ((v.transcription !== undefined && v.transcription !== null) || v.error === true)) {
          return { transcription: String(v.transcription === undefined || v.transcription === null ? "" : v.transcription), error: v.error === true };
        }
      } catch (_) {
        // Unreadable: try the next key.
      }
    }
    return null;
  }
  function writeCache(id, record) {
    if (record.error) return;
    const text = JSON.stringify({ transcription: record.transcription, error: false });
    for (const key of cacheKeys(id)) {
      try {
        window.localStorage.setItem(key, text);
      } catch (_) {
        // Storage full or refused: shown, not kept.
      }
    }
  }
  function removeCache(id) {
    for (const key of cacheKeys(id)) {
      try {
        window.localStorage.removeItem(key);
      } catch (_) {
        // Nothing to remove.
      }
    }
  }
  function coolingDown(id) {
    const until = cooldown.get(id);
    if (until === undefined) return false;
    if (Date.now() < until) return true;
    cooldown.delete(id);
    return false;
  }

  // ---- page elements ----

  function messagesArea() {
    return (
      document.querySelector('div[data-scrolltracepolicy="wa.web.conversation.messages"]') ||
      document.querySelector('[data-testid="conversation-panel-body"]') ||
      document.getElementById("main")
    );
  }
  function attrEquals(name, value) {
    return "[" + name + '="' + String(value).replace(/["\\]/g, "\\$&") + '"]';
  }
  function rowFor(id) {
    return (
      document.querySelector('[data-testid^="conv-msg-"]' + attrEquals("data-id", id)) ||
      document.querySelector(attrEquals("data-id", id))
    );
  }
  function hasVoiceIcon(el) {
    if (el.matches(ICON_SELECTOR) || el.querySelector(ICON_SELECTOR)) return true;
    return Array.from(el.querySelectorAll("svg title")).some(function (t) {
      return TITLE_RE.test(t.textContent || "");
    });
  }
  function hasWaveOrDuration(el) {
    if (el.querySelector('[role="slider"] canvas')) return true;
    if (
      Array.from(el.querySelectorAll("canvas")).some(function (c) {
        return c.width > 0 && c.height > 0;
      })
    ) {
      return true;
    }
    return DURATION_RE.test(el.textContent || "");
  }
  function isVoiceBubble(el) {
    return !!el && el.nodeType === 1 && hasVoiceIcon(el) && hasWaveOrDuration(el);
  }
  function bubbleAround(anchor, row) {
    const bounds = [anchor.closest('[data-testid="msg-container"]'), row, null];
    for (const bound of bounds) {
      let n = anchor;
      for (let i = 0; n && i <= 12; i++, n = n.parentElement) {
        if (n.nodeType === 1 && !n.classList.contains(BOX_CLASS) && isVoiceBubble(n)) return n;
        if (bound && n === bound) break;
      }
    }
    return null;
  }
  function idOfAnchor(anchor) {
    const ids = [];
    const nearest = anchor.closest("[data-id]");
    if (nearest) ids.push(nearest.getAttribute("data-id"));
    const convRow = anchor.closest('[data-testid^="conv-msg-"]');
    if (convRow && convRow.hasAttribute("data-id")) ids.push(convRow.getAttribute("data-id"));
    const roleRow = anchor.closest('[role="row"]');
    if (roleRow) {
      if (roleRow.hasAttribute("data-id")) ids.push(roleRow.getAttribute("data-id"));
      roleRow.querySelectorAll("[data-id]").forEach(function (e) {
        ids.push(e.getAttribute("data-id"));
      });
    }
    const clean = ids.filter(Boolean);
    return (
      clean.find(function (v) {
        return v.indexOf("@") >= 0 || v.startsWith("true_") || v.startsWith("false_");
      }) ||
      clean[0] ||
      null
    );
  }
  function boxIdOf(box) {
    const a = box.getAttribute("data-wa-voice-msg-id");
    if (a) return a;
    const b = box.querySelector('[id^="' + BTN_PREFIX + '"]');
    if (b) return b.id.slice(BTN_PREFIX.length);
    const t = box.querySelector('[id^="' + TEXT_PREFIX + '"]');
    return t ? t.id.slice(TEXT_PREFIX.length) : null;
  }
  function boxPlace(bubble, row) {
    for (const parent of [bubble, bubble.parentElement]) {
      if (!parent) continue;
      const stamp = Array.from(parent.children).find(function (c) {
        return c.matches('[data-testid="msg-meta"]') || !!c.querySelector('[data-testid="msg-meta"]');
      });
      if (stamp && stamp !== bubble && row.contains(stamp)) return { parent: stamp.parentElement, before: stamp };
    }
    if (bubble.parentElement && row.contains(bubble.parentElement) && row !== bubble) {
      return { parent: bubble.parentElement, before: bubble.nextSibling };
    }
    const own = Array.from(bubble.children).find(function (c) {
      return !!c.querySelector('[data-testid="msg-meta"]');
    });
    return { parent: bubble, before: own || null };
  }
  function findOrMakeBox(id, bubble, row) {
    const boxes = Array.from(row.querySelectorAll("." + BOX_CLASS));
    let box =
      boxes.find(function (b) {
        return !!b.querySelector('[id^="' + BTN_PREFIX + '"]');
      }) ||
      boxes.find(function (b) {
        return !!b.querySelector('[id^="' + TEXT_PREFIX + '"]');
      }) ||
      boxes[0] ||
      null;
    for (const other of boxes) {
      if (other === box) continue;
      while (other.firstChild) box.appendChild(other.firstChild);
      other.remove();
    }
    const where = boxPlace(bubble, row);
    if (!box) {
      box = document.createElement("div");
      box.className = BOX_CLASS;
    }
    box.setAttribute("data-wa-voice-msg-id", id);
    if (box.parentElement !== where.parent || (where.before !== box && box.nextSibling !== where.before)) {
      if (where.before !== box) where.parent.insertBefore(box, where.before);
    }
    return box;
  }
  function updateHasText(box) {
    box.classList.toggle(HAS_TEXT_CLASS, !!box.querySelector('[id^="' + TEXT_PREFIX + '"], .translated-text'));
  }
  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  // ---- buttons ----

  function setIdle(btn) {
    btn.disabled = false;
    btn.style.cursor = "pointer";
    btn.style.opacity = "";
    btn.removeAttribute("data-busy");
    const label = btn.querySelector(".wa-voice-stt-label");
    if (label) label.textContent = T("recognize");
  }
  function setBusy(btn) {
    btn.disabled = true;
    btn.style.cursor = "not-allowed";
    btn.style.opacity = "0.7";
    btn.setAttribute("data-busy", "1");
    const label = btn.querySelector(".wa-voice-stt-label");
    if (label) label.textContent = T("recognizing");
  }
  function makeButton(id) {
    const btn = document.createElement("button");
    btn.type = "button";
    btn.id = BTN_PREFIX + id;
    btn.style.cssText =
      "display:inline-flex;align-items:center;gap:4px;background:transparent;border:0;color:#4b5563;font-size:12px;" +
      "font-weight:500;padding:4px 8px;border-radius:4px;cursor:pointer;";
    btn.innerHTML =
      '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><path fill="currentColor" d="M3 10h2v4H3zm4-3h2v10H7zm4-4h2v18h-2zm4 4h2v10h-2zm4 3h2v4h-2z"/></svg>';
    const label = document.createElement("span");
    label.className = "wa-voice-stt-label";
    btn.appendChild(label);
    setIdle(btn);
    btn.addEventListener("mouseenter", function () {
      if (!btn.disabled) btn.style.opacity = "0.75";
    });
    btn.addEventListener("mouseleave", function () {
      if (!btn.disabled) btn.style.opacity = "";
    });
    btn.addEventListener("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      onClick(id, btn);
    });
    return btn;
  }
  function transcriptionShown(id) {
    return !!document.getElementById(TEXT_PREFIX + id);
  }
  function locate(id) {
    const row = rowFor(id);
    if (!row) return null;
    const anchor = row.querySelector(ICON_SELECTOR) || row.querySelector('[role="slider"]') || row.querySelector("canvas");
    const bubble = anchor ? bubbleAround(anchor, row) : null;
    return bubble && row.contains(bubble) ? { row: row, bubble: bubble } : null;
  }
  function lookUp(id) {
    if (transcriptionShown(id) || underway.has(id) || coolingDown(id)) return;
    const record = readCache(id);
    const where = locate(id);
    if (!where) {
      if (!record) cooldown.set(id, Date.now() + CACHE_MISS_COOLDOWN_MS);
      return;
    }
    if (record) showRecord(id, record, where);
    else cooldown.set(id, Date.now() + CACHE_MISS_COOLDOWN_MS);
  }
  function addButton(id, bubble, row) {
    const box = findOrMakeBox(id, bubble, row);
    if (box.querySelector('[id="' + BTN_PREFIX + id.replace(/["\\]/g, "\\$&") + '"]')) {
      if (!transcriptionShown(id) && !coolingDown(id)) lookUp(id);
      return;
    }
    box.insertBefore(makeButton(id), box.firstChild);
    lookUp(id);
  }
  // The text of this script's own that a record shows instead of a
  // transcription (drawn again when the interface language changes), or null.
  function ownText(record) {
    if (typeof record.failure === "string") {
      // A failure of this script's own is kept as its text key, so that it
      // is shown in the language of the moment.
      const own = Object.prototype.hasOwnProperty.call(FAILURES, record.failure);
      return T("audioFetchFailed", { detail: own ? T(record.failure) : record.failure });
    }
    return record.transcription ? null : T("noTranscription");
  }
  function showRecord(id, record, where) {
    const at = where || locate(id);
    if (!at) return;
    const box = findOrMakeBox(id, at.bubble, at.row);
    if (transcriptionShown(id) && box.querySelector('[id^="' + TEXT_PREFIX + '"]')) return;
    const old = document.getElementById(TEXT_PREFIX + id);
    if (old) old.remove();
    const span = document.createElement("span");
    span.id = TEXT_PREFIX + id;
    span.setAttribute("data-testid", "selectable-text");
    span.className = "selectable-text copyable-text";
    span.style.cssText = "display:block;white-space:pre-wrap;overflow-wrap:anywhere;word-break:break-word;padding:0 6px;";
    if (record.error) {
      span.style.color = "#d93025";
      span.style.fontWeight = "600";
    }
    const own = ownText(record);
    span.textContent = own === null ? record.transcription : own;
    if (own !== null) span.__sttRecord = record;
    const btn = box.querySelector('[id^="' + BTN_PREFIX + '"]');
    if (btn && btn.parentElement === box) box.insertBefore(span, btn.nextSibling);
    else box.appendChild(span);
    updateHasText(box);
    const helpers = window.__ombrelinTranslateHelpers;
    if (helpers && typeof helpers.scheduleScan === "function") {
      try {
        helpers.scheduleScan(200);
      } catch (_) {
        // The translator picks it up at its next scan.
      }
    }
  }

  // ---- scanning ----

  function removeStrayBoxes() {
    document.querySelectorAll("." + BOX_CLASS).forEach(function (box) {
      const id = boxIdOf(box);
      const row = id ? rowFor(id) : null;
      if (!id || !row || !row.contains(box) || !row.querySelector(CONTROLS_SELECTOR)) box.remove();
    });
  }
  function handleAnchor(anchor, handled) {
    const id = idOfAnchor(anchor);
    if (!id || handled.has(id)) return;
    const row = rowFor(id);
    if (!row) return;
    const bubble = bubbleAround(anchor, row);
    if (!bubble || !row.contains(bubble)) return;
    handled.add(id);
    addButton(id, bubble, row);
  }
  function modelId(m) {
    const id = m && m.id;
    if (!id) return "";
    return typeof id === "string" ? id : String(id._serialized || id.toString());
  }
  function loadedModels() {
    try {
      if (typeof Msg.getModelsArray === "function") return Msg.getModelsArray() || [];
      return Array.isArray(Msg.models) ? Msg.models : [];
    } catch (_) {
      return [];
    }
  }
  function isVoiceModel(m) {
    if (!m) return false;
    return m.type === "ptt" || m.isPtt === true || VOICE_MIME.test(String(m.mimetype || ""));
  }
  function scan(full) {
    const root = messagesArea();
    if (!root) return;
    ensureStyle();
    if (full) removeStrayBoxes();
    const handled = new Set();
    let anchors = Array.from(root.querySelectorAll(ICON_SELECTOR + ', [data-testid="msg-container"] [role="slider"]'));
    if (!anchors.length) {
      anchors = Array.from(root.querySelectorAll('[data-testid="msg-container"] button svg title'))
        .filter(function (t) {
          return TITLE_RE.test(t.textContent || "");
        })
        .map(function (t) {
          return t.closest("button");
        });
    }
    anchors.forEach(function (a) {
      try {
        handleAnchor(a, handled);
      } catch (_) {
        // One bubble's failure leaves the others.
      }
    });
    if (!full) return;
    const handledPageIds = new Set(
      Array.from(handled).map(function (id) {
        const h = HEX_RE.exec(id);
        return h ? h[0] : id;
      }),
    );
    loadedModels()
      .slice(-MODEL_PASS_LIMIT)
      .forEach(function (m) {
        try {
          if (!isVoiceModel(m)) return;
          const id = modelId(m);
          const h = HEX_RE.exec(id);
          const pageId = h ? h[0] : id;
          if (handledPageIds.has(pageId) || handled.has(id)) return;
          const row = rowFor(id) || rowFor(pageId);
          if (!row) return;
          const anchor =
            row.querySelector(CONTROLS_SELECTOR) ||
            row.querySelector('[role="slider"] canvas') ||
            row.querySelector('[data-testid="msg-container"]') ||
            row;
          handleAnchor(anchor, handled);
        } catch (_) {
          // Skipped.
        }
      });
  }
  function scheduleScan(ms, full) {
    if (pending) {
      if (full) pending.full = true;
      return;
    }
    pending = { full: !!full };
    setTimeout(function () {
      const f = pending.full;
      pending = null;
      try {
        scan(f);
      } catch (_) {
        // The next scan tries again.
      }
    }, ms);
  }
  function watchArea() {
    const now = messagesArea();
    if (now === area) return false;
    if (areaObserver) areaObserver.disconnect();
    area = now;
    if (area) {
      areaObserver = new MutationObserver(function () {
        scheduleScan(250, false);
      });
      areaObserver.observe(area, { childList: true, subtree: true });
    }
    return true;
  }

  // ---- transcription ----

  function invoke(cmd, args) {
    const api = window.__VELLUM__;
    const fn = api && api.core && api.core.invoke;
    if (typeof fn !== "function") return Promise.reject(new Error("invoke_unavailable"));
    return Promise.resolve().then(function () {
      return fn(cmd, args);
    });
  }
  function findModel(id) {
    let m = null;
    try {
      m = Msg.get(id) || null;
    } catch (_) {
      m = null;
    }
    if (m) return m;
    if (!/^[0-9a-fA-F]{16,64}$/.test(id)) return null;
    const forms = [id, id.toUpperCase(), id.toLowerCase()];
    const models = loadedModels();
    for (let i = models.length - 1; i >= 0; i--) {
      const full = modelId(models[i]);
      const inner = models[i].id && typeof models[i].id === "object" ? String(models[i].id.id || "") : "";
      if (
        forms.some(function (f) {
          return full.indexOf(f) >= 0;
        }) ||
        inner.toLowerCase() === id.toLowerCase()
      ) {
        return models[i];
      }
    }
    return null;
  }
  function waitResolved(m) {
    return new Promise(function (resolve, reject) {
      let checks = 0;
      (function check() {
        const stage = m.mediaData && m.mediaData.mediaStage;
        if (stage === "RESOLVED") {
          resolve();
          return;
        }
        checks++;
        if (checks > 101) {
          reject(new Error("媒体数据未解析"));
          return;
        }
        setTimeout(check, 100);
      })();
    });
  }
  function toBase64(buffer) {
    const bytes = new Uint8Array(buffer);
    let s = "";
    for (let i = 0; i < bytes.length; i += 32768) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoa(s);
  }
  function firstText(answer) {
    const a = answer && typeof answer === "object" ? answer : {};
    const r = a.result && typeof a.result === "object" ? a.result : {};
    const e = a.error && typeof a.error === "object" ? a.error : {};
    for (const v of [r.text, a.text, a.transcription, r.transcription, e.message]) {
      if (typeof v === "string" && v.trim()) return v;
    }
    return "";
  }
  function transcribe(id) {
    if (!Msg || !getOrCreateURL) return Promise.reject(new Error("apiUnavailable"));
    const m = findModel(id);
    if (!m) return Promise.reject(new Error("messageMissing"));
    if (!(m.mediaData && m.mediaData.mediaStage === "RESOLVED") && typeof m.downloadMedia === "function") {
      try {
        m.downloadMedia({ downloadEvenIfExpensive: true, isUserInitiated: true, rmrReason: 1 });
      } catch (_) {
        // The wait below reports it.
      }
    }
    return waitResolved(m)
      .then(function () {
        return getOrCreateURL(m.filehash);
      })
      .then(function (url) {
        if (!url) throw new Error("audioUnavailable");
        return fetch(url).then(function (r) {
          return r.arrayBuffer();
        });
      })
      .then(function (buffer) {
        return invoke("ai_proxy", { path: TRANSCRIBE_PATH, body: { audio: toBase64(buffer) } });
      })
      .then(function (answer) {
        const text = firstText(answer);
        const hasError = !!(answer && typeof answer === "object" && answer.error !== undefined && answer.error !== null);
        const record = { transcription: text, error: !text || hasError };
        writeCache(id, record);
        document.dispatchEvent(new CustomEvent(EVENT_PREFIX + id, { detail: record }));
        return record;
      });
  }
  function onClick(id, btn) {
    if (btn.getAttribute("data-busy") === "1") return;
    setBusy(btn);
    const shown = document.getElementById(TEXT_PREFIX + id);
    if (shown) shown.remove();
    const where = locate(id);
    if (where) {
      const box = where.row.querySelector("." + BOX_CLASS);
      const line = (box && box.querySelector(".translated-text")) || where.bubble.querySelector(".translated-text");
      if (line) line.remove();
      const msgEl = where.bubble.closest("[data-android-id]") || where.row.querySelector("[data-android-id]");
      if (msgEl) msgEl.removeAttribute("data-translated");
      if (box) updateHasText(box);
    }
    removeCache(id);
    cooldown.delete(id);
    underway.add(id);

    let done = false;
    let polls = 0;
    let pollTimer = null;
    const eventName = EVENT_PREFIX + id;
    function currentButton() {
      return document.getElementById(BTN_PREFIX + id) || btn;
    }
    function finish(record) {
      if (done) return;
      done = true;
      document.removeEventListener(eventName, onEvent);
      if (pollTimer !== null) clearTimeout(pollTimer);
      underway.delete(id);
      setIdle(currentButton());
      if (record) showRecord(id, record);
    }
    function onEvent(e) {
      finish(e && e.detail ? e.detail : null);
    }
    document.addEventListener(eventName, onEvent, { once: true });
    (function poll() {
      pollTimer = setTimeout(function () {
        if (done) return;
        polls++;
        const record = readCache(id);
        if (record) finish(record);
        else if (polls >= POLL_MAX) finish(null);
        else poll();
      }, POLL_MS);
    })();
    transcribe(id).catch(function (e) {
      const detail = (e && e.message) || String(e);
      finish({ transcription: "", failure: detail, error: true });
    });
  }

  // ---- start ----

  function pageModule(name) {
    try {
      return typeof window.require === "function" ? window.require(name) : null;
    } catch (_) {
      return null;
    }
  }
  function begin() {
    const collections = pageModule("WAWebCollections");
    const cache = pageModule("WAWebMediaInMemoryBlobCache");
    Msg = collections && collections.Msg ? collections.Msg : null;
    const blobCache = cache && cache.InMemoryMediaBlobCache;
    getOrCreateURL =
      blobCache && typeof blobCache.getOrCreateURL === "function" ? blobCache.getOrCreateURL.bind(blobCache) : null;
    if (!Msg || !getOrCreateURL) {
      Msg = null;
      console.warn("voice-stt: the page's message or media modules are missing; no transcribe buttons");
      return;
    }
    if (typeof Msg.on === "function") {
      Msg.on("add", function (m) {
        if (!isVoiceModel(m)) return;
        try {
          if (typeof m.downloadMedia === "function") {
            m.downloadMedia({ downloadEvenIfExpensive: true, isUserInitiated: true, rmrReason: 1 });
          }
        } catch (_) {
          // Downloaded on click instead.
        }
        scheduleScan(350, true);
      });
    }
    watchArea();
    let areaCheck = null;
    new MutationObserver(function () {
      if (areaCheck !== null) return;
      areaCheck = setTimeout(function () {
        areaCheck = null;
        if (watchArea()) scheduleScan(200, true);
      }, 400);
    }).observe(document.body, { childList: true, subtree: true });
    setTimeout(function () {
      watchArea();
      scheduleScan(0, true);
    }, 2000);
    everyShown(function () {
      watchArea();
      scheduleScan(0, true);
    }, 12000);
    window.addEventListener("ombrelin-translate-config", function () {
      readLang();
      document.querySelectorAll('[id^="' + BTN_PREFIX + '"]').forEach(function (b) {
        const label = b.querySelector(".wa-voice-stt-label");
        if (label) label.textContent = T(b.getAttribute("data-busy") === "1" ? "recognizing" : "recognize");
      });
      document.querySelectorAll('[id^="' + TEXT_PREFIX + '"]').forEach(function (span) {
        if (span.__sttRecord) span.textContent = ownText(span.__sttRecord);
      });
    });
  }

  readLang();
  window.__OmbrelinVoiceSttReady = true;
  (function waitForChatList() {
    if (document.getElementById("side")) {
      try {
        begin();
      } catch (_) {
        // The page keeps working without the buttons.
      }
      return;
    }
    setTimeout(waitForChatList, 100);
  })();
})();
