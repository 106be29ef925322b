// Outgoing translation of an account page. When the user sends (Enter in the
// composer, or a click on the page's send button) the hook stops the page's
// own send, translates the composed text into the open chat's customer
// language, writes the translation into the composer through the page's
// editor object, checks that it is there, and presses send itself. The
// untranslated text never leaves by accident: when the target language, the
// translation or its check fails, nothing is sent, the composer keeps the
// user's text and a bar above the composer says why. Ctrl+Enter sends the
// untranslated text on purpose.
//
// Installs (merged into window.__ombrelinTranslateHelpers, never replacing
// it): the composer and send-button operations (getNativeComposerElement,
// readComposerText, pasteReplaceText, findSendButton, ...), the per-chat
// customer language and engine (getTargetLangForSend,
// resolveCurrentOutboundEngine, saveCustomerTargetLanguageValue, ...), and
// the composer hint (refreshComposerTargetLangHint, also as
// window.__ombrelinRefreshComposerHint). Also a chrome.storage.local.get
// that answers sourceLang, autoSendInputTranslation and defaultTargetLang for
// the follow-up scripts that run after it.
//
// Expects: the translate config (window.__ombrelinTranslateCfg /
// __ombrelinTranslateBoot, event "ombrelin-translate-config"); from the page
// helpers invokeTranslate, getCfg and normalizeLangFamily when present (else
// translate_text through the page API); window.__inlineTranslateDisabled of
// the inline switch; the language list (window.__ombrelinLangList, which
// the account page loads before this script: its isAutoLang and userLang
// are the one reading of the user's and the chats' languages); the string
// pack, the engine list and the country script when present.
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;

  if (window.__ombrelinSendHookInstalled) return;
  window.__ombrelinSendHookInstalled = true;

  const GESTURE_WINDOW_MS = 1200;
  const BYPASS_MS = 200;
  const SELF_SEND_GRACE_MS = 160;
  const VERIFY_FIRST_MS = 30;
  const VERIFY_RETRY_MS = [40, 70, 100];
  const SEND_CHECK_MS = 60;
  const ERROR_BAR_MS = 12000;
  const SWITCHED_BAR_MS = 3500;
  const COPIED_MS = 1200;
  const TOAST_LEAVE_MS = 160;
  const BUTTON_WATCH_MS = 2000;
  const ENTER_HOOK_MS = 1500;
  const HINT_START_MS = 400;
  const HINT_PERIOD_MS = 2500;
  const HINT_MUTATION_MS = 120;
  const HINT_INPUT_MS = 50;
  const HINT_AFTER_CLEAR_MS = 80;
  const LEXICAL_PRIORITY_CRITICAL = 4;
  const MAP_KEY = "customerLanguageSettings";
  const TOAST_ID = "wa-composer-translating-toast";
  const TOAST_STYLE_ID = "wa-composer-translating-toast-style";
  const ENGINE_IDS = ["google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup", "deepl",
    "deepseek", "volc_deepseek", "qwen", "hunyuan", "glm", "chatgpt", "openai_custom", "deepseek_custom"];
  const FALLBACK_ROTATION = ["google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup"];
  const SEND_ICON_SELECTORS = ['[data-icon="wds-ic-send-filled"]', '[data-icon="ic-send-filled"]',
    '[data-icon^="wds-ic-send"]', '[data-testid="wds-ic-send-filled"]'];
  const SEND_TESTID_SELECTORS = ['button[data-testid="compose-btn-send"]', '[data-testid="compose-btn-send"]',
    'div[data-testid="send-button"]', '[data-testid="send"]'];
  const WATCH_SELECTORS = ['[data-icon="wds-ic-send-filled"]', '[data-icon="ic-send-filled"]',
    '[data-testid="wds-ic-send-filled"]', '[data-icon^="wds-ic-send"]', '[data-icon*="send"]',
    'button[data-testid="compose-btn-send"]', '[data-testid="compose-btn-send"]', 'div[data-testid="send-button"]',
    '[data-testid="send"]'];
  const COMPOSER_SELECTORS = ['[data-testid="conversation-compose-box-input"][contenteditable="true"]',
    '[data-testid="edit-message-composer"][contenteditable="true"]',
    'footer div[contenteditable="true"][data-lexical-editor="true"]',
    'div[role="textbox"][contenteditable="true"][data-lexical-editor="true"]',
    'div[contenteditable="true"][data-lexical-editor="true"]'];
  const HINT_EDITOR_SELECTOR = '[data-testid="conversation-compose-box-input"][contenteditable="true"], ' +
    'footer [contenteditable="true"][role="textbox"], ' +
    '[data-testid="media-caption-input-container"][contenteditable="true"][role="textbox"]';
  const REFUSED_TESTIDS = ["note-input-field", "text-input", "contact-first-name-input", "contact-last-name-input"];
  const REFUSED_AREAS = '[data-testid="notes-section"], [data-testid="chat-info-drawer"], ' +
    '[data-testid="contact-info-drawer"], [data-testid="save-contact-drawer"], [data-testid="contact-info-header"]';
  const ACCEPTED_TESTIDS = ["conversation-compose-box-input", "media-caption-input-container", "edit-message-composer"];

  // ---- page state ----
  let waSelfSendActive = false;
  let waOutboundSendLocked = false;
  let waOutboundTaskSeq = 0;
  let waBypassTranslateOnce = false;
  let bypassTimer = null;
  let autoSendInputTranslationCache = true;
  if (typeof window.__waSendGestureHandledUntil !== "number") window.__waSendGestureHandledUntil = 0;

  function swallow(event) {
    try {
      event.stopPropagation();
      if (typeof event.stopImmediatePropagation === "function") event.stopImmediatePropagation();
      event.preventDefault();
    } catch (_) {
      // an event the page made read-only
    }
  }

  function str(v) {
    return v === undefined || v === null ? "" : String(v);
  }

  function helpers() {
    const h = window.__ombrelinTranslateHelpers;
    if (h && typeof h === "object") return h;
    window.__ombrelinTranslateHelpers = {};
    return window.__ombrelinTranslateHelpers;
  }

  function getCfg() {
    try {
      const h = window.__ombrelinTranslateHelpers;
      if (h && typeof h.getCfg === "function") {
        const c = h.getCfg();
        if (c && typeof c === "object") return c;
      }
    } catch (_) {
      // fall through
    }
    const c = window.__ombrelinTranslateCfg;
    if (c && typeof c === "object") return c;
    const b = window.__ombrelinTranslateBoot;
    return b && typeof b === "object" ? b : {};
  }

  function boot() {
    const b = window.__ombrelinTranslateBoot;
    return b && typeof b === "object" ? b : null;
  }

  function uiLang() {
    const v = str(getCfg().uiLang).trim().toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  // The text of |key| in the page's UI language; |zh| is the Chinese text.
  function text(key, zh, vars) {
    let out = zh;
    if (uiLang() === "en") {
      const pack = window.__ombrelinPageI18n;
      try {
        if (pack && typeof pack.t === "function") out = str(pack.t("en", key, zh));
      } catch (_) {
        out = zh;
      }
    }
    if (vars) for (const name of Object.keys(vars)) out = out.split("{" + name + "}").join(str(vars[name]));
    return out;
  }

  function dlog(msg) {
    try {
      const api = window.__VELLUM__;
      if (api && api.core && typeof api.core.invoke === "function") {
        Promise.resolve(api.core.invoke("dlog", { msg: String(msg) })).catch(function () {});
      }
    } catch (_) {
      // logging is best effort
    }
  }

  // Translation as a whole (the settings' master switch). While it is on,
  // what the user sends is translated unless the inline switch is turned
  // off; compose and inlineBtn only decide whether that switch is shown
  // (ui-parity.js turns the off position back on while it is hidden).
  function translationOn() {
    return getCfg().enabled !== false;
  }

  function inlineDisabled() {
    return window.__inlineTranslateDisabled === true;
  }

  // ---- languages ----

  function normalizeLangFamily(code) {
    try {
      const h = window.__ombrelinTranslateHelpers;
      if (h && typeof h.normalizeLangFamily === "function") return str(h.normalizeLangFamily(code));
    } catch (_) {
      // fall through to the built-in rule
    }
    if (noLang(code)) return "";
    const c = str(code).trim().toLowerCase();
    if (c === "zh" || c.startsWith("zh-") || c === "zh_cn" || c === "zh_tw" || c === "zh_hk") return "zh";
    for (const two of ["en", "pt", "es", "fr", "de", "ja", "ko", "ar", "ru", "th", "vi"]) {
      if (c.startsWith(two)) return two;
    }
    if (c.startsWith("id") || c === "ms") return c.slice(0, 2);
    return c.split(/[-_]/)[0];
  }

  function langList() {
    return window.__ombrelinLangList;
  }

  // No language chosen, as the program reads it.
  function noLang(v) {
    return langList().isAutoLang(v);
  }

  // The user's language when it is left on "Auto detect": the interface
  // language, as a translation language.
  function uiUserLang() {
    return langList().userLang("auto", uiLang());
  }

  // The language the user writes in, from the user's language setting.
  function userLangOf(setting) {
    return langList().userLang(setting, uiLang());
  }

  function applyUserLang(raw) {
    try {
      window.userSourceLangSetting = noLang(raw) ? "auto" : userLangOf(raw);
      window.userSourceLang = userLangOf(raw);
    } catch (_) {
      window.userSourceLangSetting = "auto";
      window.userSourceLang = uiUserLang();
    }
  }

  function getCurrentUserSourceLang() {
    return str(window.userSourceLang) || uiUserLang();
  }

  function isCustomerLangSameAsUserSetting(lang) {
    const fam = normalizeLangFamily(lang);
    if (!fam) return false;
    const setting = window.userSourceLangSetting;
    const user = noLang(setting) ? getCurrentUserSourceLang() : str(setting).trim();
    return fam === normalizeLangFamily(user);
  }

  // ---- composer and send button ----

  function isVisible(el) {
    try {
      if (!el || !el.isConnected) return false;
      if (el.getClientRects && el.getClientRects().length > 0) return true;
      const r = el.getBoundingClientRect();
      if (r && r.width > 0 && r.height > 0) return true;
      return !!el.offsetParent;
    } catch (_) {
      return false;
    }
  }

  function editable(el) {
    return !!el && el.getAttribute && el.getAttribute("contenteditable") === "true";
  }

  function isAllowedChatComposerEl(el) {
    try {
      if (!el || el.nodeType !== 1) return false;
      const tid = str(el.getAttribute("data-testid"));
      if (REFUSED_TESTIDS.indexOf(tid) >= 0) return false;
      if (el.closest(REFUSED_AREAS)) return false;
      if (ACCEPTED_TESTIDS.indexOf(tid) >= 0) return true;
      if (!editable(el)) return false;
      if (el.closest('[data-testid="media-caption-input-container"]')) return true;
      if (el.closest("footer")) return true;
      const lexicalOrBox = el.getAttribute("data-lexical-editor") === "true" || el.getAttribute("role") === "textbox";
      return lexicalOrBox && !!el.closest('[data-testid="media-editor"], [data-testid="draw-overlay"]');
    } catch (_) {
      return false;
    }
  }

  function getMediaCaptionEditorEl() {
    try {
      const box = document.querySelector('[data-testid="media-caption-input-container"]');
      if (!box || !isVisible(box)) return null;
      if (editable(box)) return box;
      for (const sel of ['[contenteditable="true"][data-lexical-editor="true"]', '[contenteditable="true"][role="textbox"]',
        '[contenteditable="true"]']) {
        const inner = box.querySelector(sel);
        if (inner) return isVisible(inner) ? inner : null;
      }
    } catch (_) {
      // no caption editor
    }
    return null;
  }

  function isMediaCaptionComposerOpen() {
    return !!getMediaCaptionEditorEl();
  }

  function centreDistance(el) {
    try {
      const r = el.getBoundingClientRect();
      const cx = r.left + r.width / 2;
      const cy = r.top + r.height / 2;
      return Math.abs(cx - window.innerWidth / 2) + Math.abs(cy - window.innerHeight / 2);
    } catch (_) {
      return Infinity;
    }
  }

  function getNativeComposerElement(scope) {
    try {
      const caption = getMediaCaptionEditorEl();
      if (caption && isAllowedChatComposerEl(caption)) return caption;
      const roots = [];
      if (scope && scope.closest) {
        const f = scope.closest("footer");
        if (f) roots.push(f);
        const m = scope.closest('[data-testid="edit-message-modal"]');
        if (m) roots.push(m);
      }
      roots.push(document);
      let found = [];
      for (const sel of COMPOSER_SELECTORS) {
        for (const root of roots) {
          for (const el of Array.from(root.querySelectorAll(sel))) {
            if (found.indexOf(el) < 0) found.push(el);
          }
        }
      }
      found = found.filter(isAllowedChatComposerEl);
      if (!found.length) return null;
      const visible = found.filter(isVisible);
      if (visible.length) found = visible;
      const active = document.activeElement;
      for (const el of found) if (active && (el === active || el.contains(active))) return el;
      for (const el of found) if (readComposerTextFromEl(el).trim()) return el;
      let best = found[0];
      let bestD = centreDistance(best);
      for (const el of found.slice(1)) {
        const d = centreDistance(el);
        if (d < bestD) {
          best = el;
          bestD = d;
        }
      }
      return best;
    } catch (_) {
      return null;
    }
  }

  function normalizeNewlines(t) {
    return str(t).replace(/\r\n?/g, "\n");
  }

  function rendered(el) {
    const t = el.innerText;
    return typeof t === "string" ? t : str(el.textContent);
  }

  function readComposerTextFromEl(el) {
    try {
      if (!el) return "";
      const paragraphs = Array.from(el.children).filter(function (c) {
        return c.nodeName === "P";
      });
      if (paragraphs.length) {
        return paragraphs
          .map(function (p) {
            return normalizeNewlines(rendered(p)).replace(/\n$/, "");
          })
          .join("\n");
      }
      return normalizeNewlines(rendered(el));
    } catch (_) {
      return "";
    }
  }

  function readComposerText(scope) {
    const el = getNativeComposerElement(scope);
    return el ? readComposerTextFromEl(el) : "";
  }

  function buildLexicalStateJson(t) {
    const children = [];
    str(t)
      .split(/\r\n|\n|\r/)
      .forEach(function (line, i) {
        if (i > 0) children.push({ type: "linebreak", version: 1 });
        if (line) children.push({ detail: 0, format: 0, mode: "normal", style: "", text: line, type: "text", version: 1 });
      });
    const paragraph = { children: children, direction: null, format: "", indent: 0, type: "paragraph", version: 1 };
    return { root: { children: [paragraph], direction: null, format: "", indent: 0, type: "root", version: 1 } };
  }

  function editorOf(el) {
    const ed = el && el.__lexicalEditor;
    return ed && typeof ed.parseEditorState === "function" && typeof ed.setEditorState === "function" ? ed : null;
  }

  function fireInput(el) {
    try {
      el.dispatchEvent(new Event("input", { bubbles: true, cancelable: true }));
    } catch (_) {
      // nothing listens
    }
  }

  function setComposerTextViaLexical(el, t) {
    try {
      const ed = editorOf(el);
      if (!ed) return false;
      ed.setEditorState(ed.parseEditorState(JSON.stringify(buildLexicalStateJson(t))));
      return true;
    } catch (_) {
      return false;
    }
  }

  function wait(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  async function pasteReplaceText(el, t) {
    if (!el) return false;
    try {
      el.focus();
    } catch (_) {
      // focus is best effort
    }
    if (setComposerTextViaLexical(el, t)) {
      fireInput(el);
      return true;
    }
    try {
      await wait(1);
      const sel = window.getSelection();
      const range = document.createRange();
      range.selectNodeContents(el);
      sel.removeAllRanges();
      sel.addRange(range);
      await wait(1);
      let data = null;
      try {
        data = new DataTransfer();
        data.setData("text/plain", str(t));
      } catch (_) {
        data = { getData: function (type) { return type === "text/plain" ? str(t) : ""; } };
      }
      let ev;
      try {
        ev = new ClipboardEvent("paste", { bubbles: true, cancelable: true, clipboardData: data });
      } catch (_) {
        ev = new Event("paste", { bubbles: true, cancelable: true });
      }
      if (!ev.clipboardData) Object.defineProperty(ev, "clipboardData", { value: data });
      el.dispatchEvent(ev);
      fireInput(el);
      return true;
    } catch (_) {
      return false;
    }
  }

  function replaceComposerText(t, scope) {
    return pasteReplaceText(getNativeComposerElement(scope), t);
  }

  async function clearComposerText(scope) {
    const el = getNativeComposerElement(scope);
    try {
      if (el) {
        try {
          el.focus();
        } catch (_) {
          // focus is best effort
        }
        if (setComposerTextViaLexical(el, "")) fireInput(el);
        else fireInput(el);
      }
    } finally {
      setTimeout(function () {
        updateComposerHintOnce(null, true);
      }, HINT_AFTER_CLEAR_MS);
    }
  }

  function isSendIconName(name) {
    const n = str(name).trim();
    if (n === "ic-send-filled" || n === "wds-ic-send-filled") return true;
    return /^wds-ic-send($|-)/i.test(n) || /^(ic-|wds-ic-)?send-filled$/i.test(n);
  }

  function isTextBox(el) {
    return editable(el) || (el.getAttribute && el.getAttribute("role") === "textbox");
  }

  function isWaComposerSendButton(el) {
    try {
      if (!el || el.nodeType !== 1 || isTextBox(el)) return false;
      if (isSendIconName(el.getAttribute("data-icon"))) return true;
      const ids = ["compose-btn-send", "wds-ic-send-filled", "send-button", "send"];
      if (ids.indexOf(str(el.getAttribute("data-testid"))) >= 0) return true;
      for (const t of Array.from(el.querySelectorAll("svg title"))) if (isSendIconName(t.textContent)) return true;
      for (const i of Array.from(el.querySelectorAll("[data-icon]"))) {
        if (isSendIconName(i.getAttribute("data-icon"))) return true;
      }
      return ids.some(function (id) {
        return !!el.querySelector('[data-testid="' + id + '"]');
      });
    } catch (_) {
      return false;
    }
  }

  function asButton(el) {
    return (el && (el.closest("button") || el.closest('[role="button"]'))) || el;
  }

  function sendTitles(root) {
    return Array.from(root.querySelectorAll("svg title")).filter(function (t) {
      return isSendIconName(t.textContent);
    });
  }

  function findSendButton(scope) {
    try {
      const caption = document.querySelector('[data-testid="media-caption-input-container"]');
      if (caption && isVisible(caption)) {
        const layer = caption.closest('[data-testid="media-editor"], [data-testid="draw-overlay"], ' +
          '[data-animate-modal-popup="true"], [role="dialog"]') ||
          (caption.parentElement && caption.parentElement.parentElement) || caption.parentElement || caption;
        const inLayer = findSendButtonIn(layer);
        if (inLayer) return inLayer;
        const all = [];
        for (const sel of SEND_ICON_SELECTORS.concat(SEND_TESTID_SELECTORS)) {
          for (const el of Array.from(document.querySelectorAll(sel))) all.push(asButton(el));
        }
        for (const t of sendTitles(document)) all.push(asButton(t));
        for (const b of all) {
          if (!isVisible(b)) continue;
          const chatFooter = b.closest("footer") &&
            !b.closest('[data-testid="media-caption-input-container"], [data-testid="media-editor"], [data-testid="draw-overlay"]');
          if (!chatFooter) return b;
        }
        return null;
      }
      let root = null;
      if (scope && scope.closest) root = scope.closest("footer");
      root = root || document.getElementById("main") || document.querySelector("footer") || document;
      return findSendButtonIn(root);
    } catch (_) {
      return null;
    }
  }

  function findSendButtonIn(root) {
    for (const sel of SEND_ICON_SELECTORS) {
      const el = root.querySelector(sel);
      if (el) return asButton(el);
    }
    const title = sendTitles(root)[0];
    if (title) return asButton(title);
    for (const sel of SEND_TESTID_SELECTORS) {
      const el = root.querySelector(sel);
      if (el) return el;
    }
    return null;
  }

  function clickSendButton(scope) {
    const b = findSendButton(scope);
    if (!b) return false;
    b.click();
    return true;
  }

  function triggerSendAfterTranslate(scope, preferred) {
    try {
      if (preferred && preferred.isConnected && !isTextBox(preferred)) {
        const host = preferred.closest("button") || preferred.closest('[role="button"]');
        if (host && host.isConnected) {
          host.click();
          return true;
        }
      }
      return clickSendButton(scope);
    } catch (_) {
      return false;
    }
  }

  function getSegmentContainer(textEl, fallback) {
    const p = textEl && textEl.parentNode;
    return p && p.nodeType === 1 ? p : fallback;
  }

  // ---- customer of the open chat ----

  const chat = {
    targetPref: "",
    enginePref: "",
    lastLoadedCustomerId: null,
    lastPhone: "",
  };

  const PHONE_RE = /\+[\d\s\-()]+/;
  const QUOTES = [["\u201c", "\u201d"], ['"', '"'], ["\u300c", "\u300d"], ["\u300e", "\u300f"], ["\u00ab", "\u00bb"]];
  const PRESENCE = ["在线", "正在输入", "online", "typing"];

  function phoneIn(s) {
    const m = PHONE_RE.exec(str(s));
    if (!m) return "";
    const digits = m[0].replace(/[\s\-()]/g, "");
    return digits.replace(/\D/g, "").length >= 7 ? digits : "";
  }

  function isValidCustomerIdentifier(id) {
    const s = str(id);
    return s.trim() !== "" && s.indexOf("refreshed") < 0 && s.indexOf("default-contact") < 0;
  }

  function headerTitle() {
    const header = document.querySelector('header[data-testid="conversation-header"]');
    if (!header) return "";
    const el = header.querySelector('span[data-testid="conversation-info-header-chat-title"]') ||
      header.querySelector('[data-testid="conversation-info-header"] span[dir="auto"]');
    if (!el) return "";
    return str(el.getAttribute("title") || el.textContent).trim();
  }

  function titleAsName(t) {
    if (t.length < 2 || t.length > 50) return "";
    if (t.indexOf("wds-ic-") >= 0 || t.indexOf("-ic-") >= 0 || t.indexOf("refreshed") >= 0 || t.startsWith("ic-")) return "";
    if (/^\d+$/.test(t) || t.indexOf("+") >= 0) return "";
    if (!/[\u4e00-\u9fa5A-Za-z]/.test(t)) return "";
    const lower = t.toLowerCase();
    if (PRESENCE.indexOf(lower) >= 0 || lower.indexOf("last seen") >= 0) return "";
    return t;
  }

  // The customer of the open chat, or "" while the page shows nothing that
  // names one (never the previous chat's customer).
  function getCurrentCustomerIdentifier() {
    try {
      const box = document.querySelector('div[data-testid="conversation-compose-box-input"][contenteditable="true"][aria-label]') ||
        document.querySelector('div[role="textbox"][contenteditable="true"][aria-label]');
      const label = box ? str(box.getAttribute("aria-label")).trim() : "";
      const phone = phoneIn(label);
      if (phone) {
        chat.lastPhone = phone;
        return phone;
      }
      for (const [open, close] of QUOTES) {
        const a = label.indexOf(open);
        if (a < 0) continue;
        const b = label.indexOf(close, a + 1);
        if (b < 0) continue;
        const name = label.slice(a + 1, b).trim().replace(/\s+/g, " ");
        if (name && !phoneIn(name)) return name;
        break;
      }
      const title = headerTitle();
      if (title) {
        if (title.indexOf("+") >= 0) {
          const p = phoneIn(title);
          if (p) {
            chat.lastPhone = p;
            return p;
          }
        }
        const name = titleAsName(title);
        if (name) return name;
      }
    } catch (_) {
      // nothing readable
    }
    return "";
  }

  function readCustomerLanguageSettingsMap() {
    try {
      const v = JSON.parse(localStorage.getItem(MAP_KEY) || "null");
      return v && typeof v === "object" && !Array.isArray(v) ? v : {};
    } catch (_) {
      return {};
    }
  }

  function writeCustomerLanguageSettingsMap(map) {
    try {
      localStorage.setItem(MAP_KEY, JSON.stringify(map));
    } catch (e) {
      try {
        console.warn("vellum-send-hook: customer languages not saved", e);
      } catch (_) {
        // no console
      }
    }
    return map;
  }

  function setMirrors() {
    window.__ombrelinCustomerLang = chat.targetPref || "";
    window.__ombrelinCustomerEngine = chat.enginePref || "";
  }

  function loadSessionLanguageSettings() {
    const id = getCurrentCustomerIdentifier();
    chat.targetPref = "";
    chat.enginePref = "";
    setMirrors();
    if (!isValidCustomerIdentifier(id)) {
      chat.lastLoadedCustomerId = id || "";
      refreshComposerTargetLangHint();
      return;
    }
    const entry = readCustomerLanguageSettingsMap()[id];
    if (entry && typeof entry === "object") {
      const lang = str(entry.targetLang).trim() ? str(entry.targetLang).trim() : str(entry.lang).trim();
      if (!noLang(lang)) chat.targetPref = lang;
      if (typeof entry.engine === "string" && entry.engine.trim()) chat.enginePref = entry.engine.trim();
    }
    setMirrors();
    chat.lastLoadedCustomerId = id;
    refreshComposerTargetLangHint();
  }

  function ensureSessionLanguageForCurrentChat() {
    if (getCurrentCustomerIdentifier() !== chat.lastLoadedCustomerId) loadSessionLanguageSettings();
  }

  function getCurrentTargetLangPref() {
    ensureSessionLanguageForCurrentChat();
    return chat.targetPref;
  }

  function getCurrentEnginePref() {
    ensureSessionLanguageForCurrentChat();
    return chat.enginePref;
  }

  function setCurrentTargetLangPref(lang) {
    chat.targetPref = noLang(lang) ? "" : str(lang).trim();
    setMirrors();
    refreshComposerTargetLangHint();
  }

  function clearCustomerTargetLanguageValue() {
    const id = getCurrentCustomerIdentifier();
    if (isValidCustomerIdentifier(id)) {
      const map = readCustomerLanguageSettingsMap();
      const entry = map[id];
      if (entry && typeof entry === "object") {
        delete entry.targetLang;
        delete entry.lang;
        if (!entry.engine) delete map[id];
        writeCustomerLanguageSettingsMap(map);
      }
    }
    setCurrentTargetLangPref("");
  }

  // Saves under the customer the page shows now; |forId|, when given, must
  // be that customer (a choice made for one chat never lands on another).
  function saveCustomerTargetLanguageValue(targetLang, engine, forId) {
    const id = getCurrentCustomerIdentifier();
    if (forId !== undefined && forId !== id) return false;
    const lang = str(targetLang).trim();
    const eng = str(engine).trim();
    chat.lastLoadedCustomerId = id;
    if (noLang(lang)) {
      clearCustomerTargetLanguageValue();
      if (eng && isValidCustomerIdentifier(id)) {
        const map = readCustomerLanguageSettingsMap();
        const prev = map[id] && typeof map[id] === "object" ? map[id] : {};
        const entry = Object.assign({}, prev, { engine: eng, timestamp: Date.now() });
        delete entry.targetLang;
        delete entry.lang;
        map[id] = entry;
        writeCustomerLanguageSettingsMap(map);
        chat.enginePref = eng;
        setMirrors();
        refreshComposerTargetLangHint();
      }
      return true;
    }
    if (!isValidCustomerIdentifier(id)) {
      window.defaultTargetLang = lang;
      const b = boot();
      if (b) b.defaultCustomerLang = lang;
      try {
        if (typeof window.__ombrelinApplyTranslateConfig === "function") {
          window.__ombrelinApplyTranslateConfig(Object.assign({}, getCfg(), { defaultCustomerLang: lang }));
        }
      } catch (_) {
        // the page default still applies
      }
      setCurrentTargetLangPref(lang);
      return true;
    }
    const map = readCustomerLanguageSettingsMap();
    const prev = map[id] && typeof map[id] === "object" ? map[id] : {};
    const entry = Object.assign({}, prev, { targetLang: lang, timestamp: Date.now() });
    delete entry.lang;
    delete entry.updatedAt;
    if (eng) entry.engine = eng;
    map[id] = entry;
    writeCustomerLanguageSettingsMap(map);
    if (eng) chat.enginePref = eng;
    setCurrentTargetLangPref(lang);
    return true;
  }

  function getCountryInfo() {
    try {
      if (typeof window.__ombrelinGetCountryInfo === "function") return window.__ombrelinGetCountryInfo() || null;
    } catch (_) {
      // no country script
    }
    return null;
  }

  function countryLangId() {
    const info = getCountryInfo();
    const id = info && typeof info === "object" ? str(info.id).trim() : "";
    return id && id !== "unknown" ? id : "";
  }

  function sameOr(lang) {
    return isCustomerLangSameAsUserSetting(lang) ? "SAME_LANGUAGE" : lang;
  }

  function getTargetLangForSend() {
    ensureSessionLanguageForCurrentChat();
    if (!noLang(chat.targetPref)) return sameOr(chat.targetPref);
    const def = window.defaultTargetLang;
    if (typeof def === "string" && !noLang(def)) return sameOr(def.trim());
    const country = countryLangId();
    if (country) return sameOr(country);
    return "en";
  }

  function skipTranslation(target) {
    return !target || target === "SAME_LANGUAGE" || isCustomerLangSameAsUserSetting(target);
  }

  // ---- outbound engine ----

  function clampOutboundEngine(id) {
    return str(id).trim() || "google_web";
  }

  function engineList() {
    const mod = window.__ombrelinEngineList;
    if (mod && Array.isArray(mod.GLOBAL_INPUT_ENGINES) && mod.GLOBAL_INPUT_ENGINES.length) {
      return mod.GLOBAL_INPUT_ENGINES.slice();
    }
    return ENGINE_IDS.slice();
  }

  function getEngineDisplayName(id, ui) {
    const mod = window.__ombrelinEngineList;
    try {
      if (mod) {
        let names = typeof mod.nameMap === "function" ? mod.nameMap(ui || "zh") : null;
        if (!names) names = !ui || ui === "zh" ? mod.NAME_ZH : mod.NAME_EN;
        if (names && names[id]) return str(names[id]);
      }
    } catch (_) {
      // plain id below
    }
    return str(id);
  }

  function resolveCurrentOutboundEngine() {
    ensureSessionLanguageForCurrentChat();
    if (chat.enginePref) return clampOutboundEngine(chat.enginePref);
    return clampOutboundEngine(getCfg().engine);
  }

  function saveOutboundEngineSelection(id) {
    const engine = clampOutboundEngine(id);
    const cid = getCurrentCustomerIdentifier();
    try {
      if (isValidCustomerIdentifier(cid)) {
        const map = readCustomerLanguageSettingsMap();
        const prev = map[cid] && typeof map[cid] === "object" ? map[cid] : {};
        map[cid] = Object.assign({}, prev, { engine: engine, timestamp: Date.now() });
        writeCustomerLanguageSettingsMap(map);
        chat.lastLoadedCustomerId = cid;
      } else {
        if (window.__ombrelinTranslateCfg && typeof window.__ombrelinTranslateCfg === "object") {
          window.__ombrelinTranslateCfg.engine = engine;
        }
        const b = boot();
        if (b) b.engine = engine;
      }
      chat.enginePref = engine;
      setMirrors();
      refreshComposerTargetLangHint();
      return true;
    } catch (_) {
      return false;
    }
  }

  function switchToNextOutboundEngine(done) {
    const current = resolveCurrentOutboundEngine();
    const list = engineList();
    let next = "";
    const at = list.indexOf(current);
    for (let i = 1; i <= list.length; i++) {
      const cand = list[((at < 0 ? -1 : at) + i + list.length) % list.length];
      if (cand && cand !== current) {
        next = cand;
        break;
      }
    }
    if (!next) next = FALLBACK_ROTATION.find(function (e) {
      return e !== current;
    }) || "";
    const ui = uiLang();
    let result;
    if (!next) result = { ok: false, engine: current, name: getEngineDisplayName(current, ui) };
    else {
      const ok = saveOutboundEngineSelection(next);
      result = { ok: ok, engine: ok ? next : current, name: getEngineDisplayName(ok ? next : current, ui) };
    }
    if (typeof done === "function") {
      try {
        done(result);
      } catch (_) {
        // the caller's failure stays its own
      }
    }
    return result;
  }

  // ---- composer hint ----

  const hintCache = { key: null, text: "" };

  function languageLabel(code, ui) {
    const c = noLang(code) ? "en" : code;
    const mod = window.__ombrelinLangList;
    let label = "";
    try {
      if (mod && typeof mod.formatLanguageDisplayName === "function") label = str(mod.formatLanguageDisplayName(c, ui));
    } catch (_) {
      label = "";
    }
    if (!label) {
      try {
        const dn = new Intl.DisplayNames([ui === "en" ? "en" : "zh-CN"], { type: "language" });
        const norm = c.replace(/_/g, "-");
        label = str(dn.of(norm));
        if (!label || label === norm) label = str(dn.of(norm.split("-")[0]));
      } catch (_) {
        label = "";
      }
    }
    if (!label) label = c;
    if (ui !== "en") label = label.replace(/英文/g, "英语");
    const stripped = label.replace(/\s*[（(][^）)]*[）)]\s*/g, "").trim();
    return stripped || label;
  }

  function getLocalizedHint() {
    const ui = uiLang();
    const target = chat.targetPref;
    const engine = resolveCurrentOutboundEngine();
    const key = [ui, translationOn() ? "1" : "0", inlineDisabled() ? "1" : "0", target, engine,
      str(window.defaultTargetLang), countryLangId(), str(window.userSourceLang), str(window.userSourceLangSetting)]
      .join("|");
    if (key === hintCache.key) return hintCache.text;
    let out;
    if (!translationOn()) {
      out = ui === "en" ? "Send original text — translation is off in settings" : "发送原文（设置中已关闭翻译）";
    } else if (inlineDisabled()) {
      out = ui === "en" ? "Send original text — turn the switch on to translate →" : "发送原文，如需翻译开启→";
    } else {
      const lang = getTargetLangForSend();
      if (lang === "SAME_LANGUAGE" || isCustomerLangSameAsUserSetting(lang)) {
        out = ui === "en" ? "Same language — no translation needed" : "双方同语不译";
      } else {
        out = (ui === "en" ? "Reply" : "回复") + "\u00a0".repeat(6) + getEngineDisplayName(engine, ui) + " > " +
          languageLabel(lang, ui);
      }
    }
    hintCache.key = key;
    hintCache.text = out;
    return out;
  }

  function placeholderOf(editor) {
    const parent = editor.parentElement;
    if (!parent) return null;
    const cands = Array.from(parent.querySelectorAll('[aria-hidden="true"]'));
    if (parent.parentElement) {
      for (const sib of Array.from(parent.parentElement.children)) {
        if (sib !== parent && sib.getAttribute("aria-hidden") === "true") cands.push(sib);
      }
    }
    for (const c of cands) {
      if (editor.contains(c)) continue;
      const div = c.querySelector("div");
      const t = div && !editable(div) ? div : c;
      if (!editable(t) && !editor.contains(t)) return t;
    }
    return null;
  }

  function updateComposerHintOnce(root, force) {
    let hint;
    try {
      hint = getLocalizedHint();
    } catch (_) {
      return;
    }
    const scope = root && root.querySelectorAll ? root : document;
    for (const editor of Array.from(scope.querySelectorAll(HINT_EDITOR_SELECTOR))) {
      try {
        const holder = placeholderOf(editor);
        if (!force && editor.getAttribute("aria-placeholder") === hint && (!holder || holder.textContent === hint)) {
          // Marked already: nothing is written, since a write wakes every
          // observer of the page (this pass's own included).
          if (editor.getAttribute("data-wa-hint-updated") !== "1") editor.setAttribute("data-wa-hint-updated", "1");
          if (editor.getAttribute("data-wa-hint-text") !== hint) editor.setAttribute("data-wa-hint-text", hint);
          continue;
        }
        editor.setAttribute("aria-placeholder", hint);
        if (holder) {
          holder.textContent = hint;
          holder.setAttribute("data-wa-hint-updated", "1");
          holder.setAttribute("data-wa-hint-text", hint);
          const cs = getComputedStyle(editor);
          holder.style.fontSize = cs.fontSize;
          holder.style.lineHeight = cs.lineHeight;
          holder.style.fontFamily = cs.fontFamily;
          holder.style.fontWeight = cs.fontWeight;
          holder.style.letterSpacing = cs.letterSpacing;
          holder.style.whiteSpace = "nowrap";
          holder.style.overflow = "hidden";
          holder.style.textOverflow = "ellipsis";
          holder.style.maxWidth = "100%";
        }
        editor.setAttribute("data-wa-hint-updated", "1");
        editor.setAttribute("data-wa-hint-text", hint);
      } catch (_) {
        // the next pass tries again
      }
    }
  }

  function refreshComposerTargetLangHint() {
    hintCache.key = null;
    updateComposerHintOnce(null, true);
  }

  // ---- status bar above the composer ----

  // retext: draws the shown bar's texts again (the interface language changed).
  const bar = { el: null, removeTimer: null, copyTimer: null, retext: null };

  function isDarkPage() {
    try {
      const root = document.documentElement;
      const body = document.body;
      if (root.classList.contains("dark") || root.getAttribute("data-theme") === "dark" ||
        root.getAttribute("data-color-mode") === "dark") return true;
      if (body && (body.classList.contains("dark") || body.getAttribute("data-theme") === "dark")) return true;
      const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(getComputedStyle(body).backgroundColor || "");
      return !!m && (Number(m[1]) + Number(m[2]) + Number(m[3])) / 3 < 60;
    } catch (_) {
      return false;
    }
  }

  function ensureToastStyle() {
    if (document.getElementById(TOAST_STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = TOAST_STYLE_ID;
    style.textContent = [
      "#" + TOAST_ID + "{display:flex;align-items:center;gap:8px;font-size:12px;line-height:16px;max-height:32px;" +
        "padding:4px 12px;overflow:hidden;white-space:nowrap;transition:opacity .16s ease;}",
      "#" + TOAST_ID + ".wa-toast--leaving{opacity:0;}",
      "#" + TOAST_ID + " .wa-toast-label{overflow:hidden;text-overflow:ellipsis;}",
      "#" + TOAST_ID + "[data-mode=error] .wa-toast-label{cursor:pointer;}",
      "#" + TOAST_ID + " .wa-toast-spinner{width:10px;height:10px;box-sizing:border-box;border-radius:50%;" +
        "border:2px solid currentColor;border-top-color:#00a884;animation:wa-toast-spin .65s linear infinite;}",
      "#" + TOAST_ID + " .wa-toast-switch{border:0;border-radius:999px;padding:2px 10px;background:#00a884;" +
        "color:#fff;font-size:12px;cursor:pointer;}",
      "@keyframes wa-toast-spin{to{transform:rotate(360deg);}}",
    ].join("\n");
    (document.head || document.documentElement).appendChild(style);
  }

  function removeBar() {
    clearTimeout(bar.removeTimer);
    clearTimeout(bar.copyTimer);
    bar.removeTimer = null;
    bar.copyTimer = null;
    const old = document.getElementById(TOAST_ID);
    if (old) old.remove();
    bar.el = null;
    bar.retext = null;
  }

  function mountBar(mode) {
    const footer = document.querySelector("#main footer") || document.querySelector("footer");
    if (!footer) return null;
    removeBar();
    ensureToastStyle();
    const el = document.createElement("div");
    el.id = TOAST_ID;
    el.setAttribute("data-mode", mode);
    el.setAttribute("role", mode === "error" ? "alert" : "status");
    el.setAttribute("aria-live", mode === "error" ? "assertive" : "polite");
    const dark = isDarkPage();
    el.style.color = mode === "error" ? (dark ? "#f15c6d" : "#ea4335") : dark ? "#8696a0" : "#667781";
    let before = null;
    for (const child of Array.from(footer.children)) {
      if (child.matches('[data-testid="compose-box"]') || child.querySelector('[data-testid="compose-box"]')) {
        before = child;
        break;
      }
    }
    if (!before) {
      before = Array.from(footer.children).find(function (c) {
        return c.classList.contains("copyable-area");
      }) || footer.firstElementChild;
    }
    footer.insertBefore(el, before || null);
    bar.el = el;
    return el;
  }

  function showTranslatingBar() {
    const el = mountBar("translating");
    if (!el) return;
    const spin = document.createElement("span");
    spin.className = "wa-toast-spinner";
    const label = document.createElement("span");
    label.className = "wa-toast-label";
    bar.retext = function () {
      label.textContent = text("composerTranslating", "正在翻译中...");
    };
    bar.retext();
    el.appendChild(spin);
    el.appendChild(label);
  }

  function hideTranslatingBar() {
    const el = document.getElementById(TOAST_ID);
    if (!el || el.getAttribute("data-mode") !== "translating") return;
    el.classList.add("wa-toast--leaving");
    setTimeout(function () {
      if (el.isConnected) el.remove();
      if (bar.el === el) bar.el = null;
    }, TOAST_LEAVE_MS);
  }

  function copyText(t) {
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
        return Promise.resolve(navigator.clipboard.writeText(t)).then(function () {
          return true;
        }, function () {
          return copyWithTextArea(t);
        });
      }
    } catch (_) {
      // fall back below
    }
    return Promise.resolve(copyWithTextArea(t));
  }

  function copyWithTextArea(t) {
    try {
      const ta = document.createElement("textarea");
      ta.value = t;
      ta.setAttribute("readonly", "");
      ta.style.position = "fixed";
      ta.style.opacity = "0";
      document.body.appendChild(ta);
      ta.select();
      const ok = document.execCommand("copy");
      ta.remove();
      return !!ok;
    } catch (_) {
      return false;
    }
  }

  function formatComposerTranslateFailReason(detail) {
    const d = str(detail);
    const lower = d.toLowerCase();
    if (lower === "composer_still_original" || lower === "composer_write_mismatch" || lower === "target_lang_unavailable") {
      return text("composerBlockUntranslated", "已禁止未翻译原文发出。如需发送原文，请按 Ctrl+Enter");
    }
    let suffix = text("translateFailRetryOther", "请重试或更换其它翻译接口");
    let body = d;
    if (lower.indexOf("login") >= 0 || lower.indexOf("expired") >= 0) {
      suffix = text("translateFailLoginRetry", "请登录后重试");
    } else if (lower.indexOf("need_deepl_key") >= 0) {
      body = text("engineNeedDeeplKey", "请先在设置中填写 DeepL API Key。");
      suffix = "";
    } else if (lower.indexOf("need_chatgpt_key") >= 0 || lower.indexOf("need_openai_custom") >= 0 ||
      lower.indexOf("need_deepseek_custom") >= 0) {
      const eng = resolveCurrentOutboundEngine();
      if (eng === "openai_custom") {
        body = text("engineNeedOpenaiCustom", "请先在设置中填写 OpenAI自定义 的接口地址、模型与 API Key。");
      } else if (eng === "deepseek_custom") {
        body = text("engineNeedDeepseekCustom", "请先在设置中填写 Deepseek自定义 API Key。");
      } else body = text("engineNeedChatgptKey", "请先填写 ChatGPT API Key");
      suffix = "";
    }
    if (body && suffix) return text("translateFailWithDetail", "{detail}，{suffix}", { detail: body, suffix: suffix });
    if (body) return body;
    return text("translateFailRestored", "翻译失败，已恢复原文，{suffix}", { suffix: suffix });
  }

  function showErrorBar(detail) {
    const el = mountBar("error");
    if (!el) return;
    const lowered = str(detail).toLowerCase();
    const label = document.createElement("span");
    label.className = "wa-toast-label";
    let copySource = "";
    let switchedTo = ""; // the engine switched to, once the pill was used
    let copied = false;
    let pill = null;
    function labelTexts() {
      if (switchedTo) {
        const msg = text("composerEngineSwitched", "已切换到 {engine}，请重新发送", {
          engine: getEngineDisplayName(switchedTo, uiLang()),
        });
        label.title = msg;
        copySource = msg;
      } else {
        copySource = formatComposerTranslateFailReason(detail);
        label.title = text("composerErrorClickCopy", "点击复制错误信息") + "\n" + copySource;
      }
      label.textContent = copied ? text("composerErrorCopied", "已复制错误信息") : copySource;
      if (pill) pill.textContent = text("composerSwitchEngine", "切换翻译接口");
    }
    labelTexts();
    bar.retext = labelTexts;
    label.addEventListener("click", function () {
      copyText(copySource).then(function (ok) {
        if (!ok || !label.isConnected) return;
        copied = true;
        labelTexts();
        clearTimeout(bar.copyTimer);
        bar.copyTimer = setTimeout(function () {
          copied = false;
          labelTexts();
        }, COPIED_MS);
        clearTimeout(bar.removeTimer);
        bar.removeTimer = setTimeout(removeBar, COPIED_MS + ERROR_BAR_MS);
      });
    });
    el.appendChild(label);
    const blocked = ["composer_still_original", "composer_write_mismatch", "target_lang_unavailable"];
    if (blocked.indexOf(lowered) < 0) {
      pill = document.createElement("button");
      pill.type = "button";
      pill.className = "wa-toast-switch";
      pill.textContent = text("composerSwitchEngine", "切换翻译接口");
      pill.addEventListener("click", function (event) {
        swallow(event);
        pill.disabled = true;
        switchToNextOutboundEngine(function (res) {
          pill.disabled = false;
          if (!res || !res.ok) return;
          switchedTo = res.engine;
          copied = false;
          labelTexts();
          el.style.color = "";
          el.setAttribute("data-mode", "switched");
          clearTimeout(bar.removeTimer);
          bar.removeTimer = setTimeout(removeBar, SWITCHED_BAR_MS);
        });
      });
      el.appendChild(pill);
    }
    bar.removeTimer = setTimeout(removeBar, ERROR_BAR_MS);
  }

  // ---- sending ----

  function waConsumeSendGestureOrDup() {
    const t = Date.now();
    if (t < window.__waSendGestureHandledUntil) return true;
    window.__waSendGestureHandledUntil = t + GESTURE_WINDOW_MS;
    return false;
  }

  function triggerNativeSendBypassTranslate(scope) {
    waBypassTranslateOnce = true;
    waSelfSendActive = true;
    clearTimeout(bypassTimer);
    try {
      clickSendButton(scope);
    } finally {
      bypassTimer = setTimeout(function () {
        waBypassTranslateOnce = false;
        waSelfSendActive = false;
        bypassTimer = null;
      }, BYPASS_MS);
    }
  }

  function isComposingEvent(event, composer) {
    if (event.isComposing || event.keyCode === 229 || event.key === "Process") return true;
    const ed = composer && composer.__lexicalEditor;
    try {
      return !!(ed && typeof ed.isComposing === "function" && ed.isComposing());
    } catch (_) {
      return false;
    }
  }

  // The target language, or null when it cannot be found.
  function targetOrNull() {
    try {
      return str(getTargetLangForSend());
    } catch (_) {
      return null;
    }
  }

  // Nothing may leave: the user's text stays and the bar says why.
  function refuseSend(detail) {
    try {
      showErrorBar(detail);
    } catch (_) {
      // the composer still holds the text
    }
  }

  function handleComposerEnterForTranslate(event, source) {
    if (waSelfSendActive) return false;
    if (waOutboundSendLocked) {
      swallow(event);
      return true;
    }
    if (!event || event.key !== "Enter") return false;
    const composer = getNativeComposerElement();
    if (!composer) return false;
    if (source === "keydown") {
      const active = document.activeElement;
      if (!active || !(active === composer || composer.contains(active))) return false;
    }
    if (isComposingEvent(event, composer)) return false;
    const typed = readComposerTextFromEl(composer).trim();
    if (!typed) return false;
    if (event.ctrlKey) {
      swallow(event);
      if (waConsumeSendGestureOrDup()) return true;
      triggerNativeSendBypassTranslate(composer);
      return true;
    }
    if (event.shiftKey || event.altKey || event.metaKey) return false;
    if (!translationOn() || inlineDisabled()) return false;
    if (Date.now() < window.__waSendGestureHandledUntil) {
      swallow(event);
      return true;
    }
    const target = targetOrNull();
    if (target === null) {
      swallow(event);
      waConsumeSendGestureOrDup();
      refuseSend("target_lang_unavailable");
      return true;
    }
    if (skipTranslation(target)) {
      // Nothing to translate: the typed text goes as it is.
      if (source === "lexical") return false;
      swallow(event);
      waConsumeSendGestureOrDup();
      triggerNativeSendBypassTranslate(composer);
      return true;
    }
    swallow(event);
    waConsumeSendGestureOrDup();
    runOutboundTranslatePipeline(typed, target, composer, {
      clearFirst: autoSendInputTranslationCache,
      autoSend: autoSendInputTranslationCache,
    });
    return true;
  }

  function handleNativeSendClickEvent(event, button) {
    if (waSelfSendActive) return false;
    if (waOutboundSendLocked) {
      swallow(event);
      return true;
    }
    if (waBypassTranslateOnce) return false;
    const typed = readComposerText(button).trim();
    if (!typed) return false;
    if (!translationOn() || inlineDisabled()) return false;
    if (!autoSendInputTranslationCache) return false;
    const target = targetOrNull();
    if (target === null) {
      swallow(event);
      refuseSend("target_lang_unavailable");
      return true;
    }
    if (skipTranslation(target)) return false;
    if (waConsumeSendGestureOrDup()) {
      swallow(event);
      return true;
    }
    swallow(event);
    runOutboundTranslatePipeline(typed, target, button, { clearFirst: true, autoSend: true, preferredButton: button });
    return true;
  }

  function callTranslate(t, target, engine, sourceLang) {
    const h = window.__ombrelinTranslateHelpers;
    if (h && typeof h.invokeTranslate === "function") return h.invokeTranslate(t, target, engine, sourceLang);
    const api = window.__VELLUM__;
    if (!api || !api.core || typeof api.core.invoke !== "function") {
      return Promise.reject(new Error("Vellumbrook IPC unavailable"));
    }
    return api.core.invoke("translate_text", { text: t, targetLang: target, engine: engine, sourceLang: sourceLang });
  }

  function translateOnce(t, target, engine, sourceLang) {
    return new Promise(function (resolve) {
      let answered = false;
      function answer(v) {
        if (answered) return;
        answered = true;
        resolve(v);
      }
      let p;
      try {
        p = callTranslate(t, target, engine, sourceLang);
      } catch (e) {
        answer({ error: str((e && e.message) || e) });
        return;
      }
      if (!p || typeof p.then !== "function") {
        answer({ error: "translate_missing" });
        return;
      }
      p.then(function (v) {
        answer(typeof v === "string" ? { text: v } : { text: null, error: "" });
      }, function (e) {
        answer({ error: str((e && e.message) || e) });
      });
    });
  }

  async function runOutboundTranslatePipeline(original, targetLang, scope, options) {
    const o = options || {};
    const clearFirst = o.clearFirst !== false;
    const autoSend = o.autoSend !== false && autoSendInputTranslationCache;
    const preferred = o.preferredButton || null;
    const task = ++waOutboundTaskSeq;
    waOutboundSendLocked = true;
    let ended = false;
    function current() {
      return task === waOutboundTaskSeq;
    }
    function end(keepError) {
      if (ended) return;
      ended = true;
      if (!keepError) hideTranslatingBar();
      if (current()) waOutboundSendLocked = false;
    }
    async function restore() {
      await replaceComposerText(original, scope);
    }
    async function fail(detail) {
      await restore();
      if (!current()) return end(true);
      showErrorBar(detail);
      end(true);
    }
    let result;
    try {
      const sourceLang = userLangOf(window.userSourceLangSetting);
      if (clearFirst && autoSend) await clearComposerText(scope);
      if (!current()) return end(false);
      showTranslatingBar();
      const engine = resolveCurrentOutboundEngine();
      result = await translateOnce(original, targetLang, engine, sourceLang);
    } catch (_) {
      try {
        await restore();
      } finally {
        end(false);
      }
      return undefined;
    }
    if (!current()) return end(false);
    try {
      const translated = typeof result.text === "string" ? result.text : "";
      if (!translated.trim()) return await fail(result.error || "");
      const wanted = translated.trim();
      await replaceComposerText(translated, scope);
      await wait(VERIFY_FIRST_MS);
      if (!current()) return end(false);
      let verified = readComposerText(scope).trim() === wanted;
      for (let i = 0; !verified && i < VERIFY_RETRY_MS.length; i++) {
        await replaceComposerText(wanted, scope);
        await wait(VERIFY_RETRY_MS[i]);
        if (!current()) return end(false);
        verified = readComposerText(scope).trim() === wanted;
      }
      // Only the translation itself counts: any other text in the composer
      // (the original, a half-written mix) must not go out.
      if (!verified) return await fail("composer_write_mismatch");
      if (!autoSend) return end(false);
      await wait(SEND_CHECK_MS);
      if (!current()) return end(false);
      if (readComposerText(scope).trim() !== wanted) {
        await fail("composer_still_original");
        return undefined;
      }
      waSelfSendActive = true;
      try {
        triggerSendAfterTranslate(scope, preferred);
      } finally {
        setTimeout(function () {
          waSelfSendActive = false;
          end(false);
        }, SELF_SEND_GRACE_MS);
      }
    } catch (_) {
      await fail("");
    }
    return undefined;
  }

  // ---- listeners ----

  function resolveSendButtonFromEventTarget(target) {
    if (!target || target.nodeType !== 1) return null;
    const b = target.closest("button") || target.closest('[role="button"]') || (isWaComposerSendButton(target) ? target : null);
    if (!b || isTextBox(b) || !isWaComposerSendButton(b)) return null;
    return b;
  }

  function onDocumentClick(event) {
    try {
      const b = resolveSendButtonFromEventTarget(event.target);
      if (b) handleNativeSendClickEvent(event, b);
    } catch (_) {
      // the page acts on its own
    }
  }

  function onButtonClick(event) {
    try {
      handleNativeSendClickEvent(event, event.currentTarget);
    } catch (_) {
      // the page acts on its own
    }
  }

  function hookNativeSend() {
    const root = document.getElementById("main") || document.querySelector('[data-testid="drawer-middle"]') ||
      document.querySelector("footer") || document;
    const found = [];
    for (const sel of WATCH_SELECTORS) for (const el of Array.from(root.querySelectorAll(sel))) found.push(el);
    for (const t of sendTitles(root)) found.push(t);
    for (const el of found) {
      const b = el.closest("button") || el.closest('div[role="button"]') || el;
      if (b.classList.contains("wa-send-hooked") || isTextBox(b)) continue;
      b.classList.add("wa-send-hooked");
      b.addEventListener("click", onButtonClick, true);
    }
  }

  const watch = { observer: null, target: null, pending: false };
  function watchTarget() {
    return document.getElementById("main") || document.querySelector("footer") || document.body;
  }
  function moveObserver() {
    const t = watchTarget();
    if (!t || t === watch.target) return;
    if (watch.observer) watch.observer.disconnect();
    watch.target = t;
    watch.observer = new MutationObserver(function () {
      if (watch.pending) return;
      watch.pending = true;
      setTimeout(function () {
        watch.pending = false;
        try {
          hookNativeSend();
        } catch (_) {
          // next turn
        }
      }, 0);
    });
    watch.observer.observe(t, { childList: true, subtree: true });
  }

  const enterHook = { editor: null, unregister: null };
  function hookEditorEnter() {
    const composer = getNativeComposerElement();
    const ed = composer && composer.__lexicalEditor;
    if (!ed || ed === enterHook.editor) return;
    const commands = ed._commands;
    if (!commands || typeof commands.keys !== "function" || typeof ed.registerCommand !== "function") return;
    let enter = null;
    for (const c of Array.from(commands.keys())) if (c && c.type === "KEY_ENTER_COMMAND") enter = c;
    if (!enter) return;
    if (typeof enterHook.unregister === "function") {
      try {
        enterHook.unregister();
      } catch (_) {
        // the old editor is gone
      }
    }
    enterHook.editor = ed;
    enterHook.unregister = ed.registerCommand(enter, function (event) {
      try {
        return handleComposerEnterForTranslate(event, "lexical");
      } catch (_) {
        return false;
      }
    }, LEXICAL_PRIORITY_CRITICAL);
  }

  function onKeydown(event) {
    try {
      handleComposerEnterForTranslate(event, "keydown");
    } catch (_) {
      // the page acts on its own
    }
  }

  let shownUiLang = uiLang();

  function onConfig(event) {
    const d = (event && event.detail && typeof event.detail === "object" ? event.detail : null) || getCfg();
    if (typeof d.autoSend === "boolean") autoSendInputTranslationCache = d.autoSend;
    let refresh = false;
    if ("sourceLang" in d) {
      applyUserLang(d.sourceLang);
      for (const el of Array.from(document.querySelectorAll("[data-wa-same-lang-skip]"))) {
        el.removeAttribute("data-wa-same-lang-skip");
      }
      refresh = true;
    }
    if ("defaultCustomerLang" in d) {
      window.defaultTargetLang = str(d.defaultCustomerLang).trim() || "auto";
      refresh = true;
    }
    if ("engine" in d) refresh = true;
    if ("enabled" in d) refresh = true;
    if (uiLang() !== shownUiLang) {
      shownUiLang = uiLang();
      refresh = true;
      if (bar.retext && bar.el && bar.el.isConnected) bar.retext();
    }
    if (refresh) refreshComposerTargetLangHint();
  }

  // ---- storage getter of the follow-up scripts ----

  function installStorageShim() {
    const chrome = window.chrome && typeof window.chrome === "object" ? window.chrome : (window.chrome = {});
    if (!chrome.storage || typeof chrome.storage !== "object") chrome.storage = {};
    if (!chrome.storage.local || typeof chrome.storage.local !== "object") chrome.storage.local = {};
    if (typeof chrome.storage.local.get === "function") return;
    function known() {
      const cfg = getCfg();
      return {
        sourceLang: noLang(cfg.sourceLang) ? "auto" : str(cfg.sourceLang).trim(),
        autoSendInputTranslation: autoSendInputTranslationCache,
        defaultTargetLang: noLang(window.defaultTargetLang) ? "auto" : str(window.defaultTargetLang).trim(),
      };
    }
    chrome.storage.local.get = function (keys, callback) {
      const all = known();
      const out = {};
      let names;
      let defaults = {};
      if (keys === null || keys === undefined) names = Object.keys(all);
      else if (typeof keys === "string") names = [keys];
      else if (Array.isArray(keys)) names = keys.map(str);
      else if (typeof keys === "object") {
        defaults = keys;
        names = Object.keys(keys);
      } else names = [];
      for (const n of names) {
        if (Object.prototype.hasOwnProperty.call(all, n)) out[n] = all[n];
        else if (Object.prototype.hasOwnProperty.call(defaults, n)) out[n] = defaults[n];
      }
      if (typeof callback === "function") {
        setTimeout(function () {
          callback(out);
        }, 0);
      }
      return Promise.resolve(out);
    };
  }

  // ---- start-up ----

  try {
    const b = boot();
    if (b && typeof b.autoSend === "boolean") autoSendInputTranslationCache = b.autoSend;
    else autoSendInputTranslationCache = getCfg().autoSend !== false;
  } catch (_) {
    autoSendInputTranslationCache = true;
  }
  try {
    const cfg = getCfg();
    const b = boot() || {};
    let raw = cfg.sourceLang;
    if (raw === undefined || raw === null) raw = b.sourceLang;
    if (raw === undefined || raw === null) raw = window.userSourceLangSetting;
    applyUserLang(raw);
    let def = cfg.defaultCustomerLang;
    if (def === undefined || def === null) def = b.defaultCustomerLang;
    if (def === undefined || def === null) def = window.defaultTargetLang;
    window.defaultTargetLang = str(def).trim() || "auto";
  } catch (_) {
    window.userSourceLangSetting = "auto";
    window.userSourceLang = uiUserLang();
  }

  try {
    installStorageShim();
  } catch (_) {
    // the follow-up scripts fall back to their own defaults
  }

  const published = {
    getNativeComposerElement: getNativeComposerElement,
    getMediaCaptionEditorEl: getMediaCaptionEditorEl,
    isMediaCaptionComposerOpen: isMediaCaptionComposerOpen,
    isAllowedChatComposerEl: isAllowedChatComposerEl,
    readComposerTextFromEl: readComposerTextFromEl,
    readComposerText: readComposerText,
    pasteReplaceText: pasteReplaceText,
    setComposerTextViaLexical: setComposerTextViaLexical,
    clearComposerText: clearComposerText,
    findSendButton: findSendButton,
    triggerSendAfterTranslate: triggerSendAfterTranslate,
    normalizeNewlines: normalizeNewlines,
    getSegmentContainer: getSegmentContainer,
    isWaComposerSendButton: isWaComposerSendButton,
    getCurrentUserSourceLang: getCurrentUserSourceLang,
    getTargetLangForSend: getTargetLangForSend,
    getCustomerIdentifier: getCurrentCustomerIdentifier,
    getCurrentCustomerIdentifier: getCurrentCustomerIdentifier,
    getCurrentTargetLangPref: getCurrentTargetLangPref,
    getCurrentEnginePref: getCurrentEnginePref,
    setCurrentTargetLangPref: setCurrentTargetLangPref,
    loadSessionLanguageSettings: loadSessionLanguageSettings,
    clearCustomerTargetLanguageValue: clearCustomerTargetLanguageValue,
    saveCustomerTargetLanguageValue: saveCustomerTargetLanguageValue,
    readCustomerLanguageSettingsMap: readCustomerLanguageSettingsMap,
    writeCustomerLanguageSettingsMap: writeCustomerLanguageSettingsMap,
    isValidCustomerIdentifier: isValidCustomerIdentifier,
    isCustomerLangSameAsUserSetting: isCustomerLangSameAsUserSetting,
    getCountryInfo: getCountryInfo,
    getEngineDisplayName: getEngineDisplayName,
    refreshComposerTargetLangHint: refreshComposerTargetLangHint,
    updateComposerHintOnce: updateComposerHintOnce,
    switchToNextOutboundEngine: switchToNextOutboundEngine,
    resolveCurrentOutboundEngine: resolveCurrentOutboundEngine,
    saveOutboundEngineSelection: saveOutboundEngineSelection,
    clampOutboundEngine: clampOutboundEngine,
    formatComposerTranslateFailReason: formatComposerTranslateFailReason,
  };

  function publish() {
    Object.assign(helpers(), published);
  }

  publish();
  window.__ombrelinRefreshComposerHint = refreshComposerTargetLangHint;

  window.addEventListener("ombrelin-translate-config", function (event) {
    try {
      onConfig(event);
    } catch (_) {
      // the next change tries again
    }
    // The helpers object may have been rebuilt by the config's owner.
    publish();
  });
  document.addEventListener("click", onDocumentClick, true);
  document.addEventListener("keydown", onKeydown, true);
  try {
    hookNativeSend();
    moveObserver();
  } catch (_) {
    // the periodic pass retries
  }
  everyShown(function () {
    try {
      moveObserver();
      hookNativeSend();
    } catch (_) {
      // next period
    }
  }, BUTTON_WATCH_MS);
  try {
    hookEditorEnter();
  } catch (_) {
    // the periodic pass retries
  }
  everyShown(function () {
    try {
      hookEditorEnter();
    } catch (_) {
      // next period
    }
  }, ENTER_HOOK_MS);

  // Composer hint timing.
  setTimeout(function () {
    try {
      loadSessionLanguageSettings();
      updateComposerHintOnce(null, true);
    } catch (_) {
      // the period below retries
    }
  }, HINT_START_MS);
  everyShown(function () {
    try {
      ensureSessionLanguageForCurrentChat();
      updateComposerHintOnce(null, false);
    } catch (_) {
      // next period
    }
  }, HINT_PERIOD_MS);
  let hintMutationAt = 0;
  let hintMutationTimer = null;
  try {
    new MutationObserver(function () {
      if (hintMutationTimer !== null) return;
      const due = Math.max(0, hintMutationAt + HINT_MUTATION_MS - Date.now());
      hintMutationTimer = setTimeout(function () {
        hintMutationTimer = null;
        hintMutationAt = Date.now();
        try {
          updateComposerHintOnce(null, false);
        } catch (_) {
          // next change
        }
      }, due);
    }).observe(document.documentElement, { childList: true, subtree: true });
  } catch (_) {
    // the periodic pass still runs
  }
  let hintInputTimer = null;
  function onComposerEdit(event) {
    const t = event.target;
    if (!t || !t.closest || !t.closest(HINT_EDITOR_SELECTOR)) return;
    if (event.type === "keyup" && ["Backspace", "Delete", "Enter"].indexOf(event.key) < 0) return;
    const editor = t.closest(HINT_EDITOR_SELECTOR);
    clearTimeout(hintInputTimer);
    hintInputTimer = setTimeout(function () {
      const content = str(editor.textContent).replace(/\u200b/g, "").replace(/\u00a0/g, " ").trim();
      if (!content) updateComposerHintOnce(null, true);
    }, HINT_INPUT_MS);
  }
  document.addEventListener("input", onComposerEdit, true);
  document.addEventListener("keyup", onComposerEdit, true);

  dlog("vellum-send-hook: ready (1:1)");
})();
