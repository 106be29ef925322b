// Toolkit shared by the AI scripts of an account page (reply suggestions,
// explanations) and the history translation: which rows of the open
// conversation are messages, who wrote each, what its original text is, the
// few messages that form the context of a message, the one way of replacing
// the composer's text that the page's editor accepts, a scheduler for
// mounting buttons on message rows, the plumbing of the AI panels' button,
// toast and native call (rowPanel), and small language and notice helpers.
//
// Publishes window.__ombrelinAiHelpers; installs once.
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;

  if (window.__OmbrelinAiHelpersInstalled) return;
  window.__OmbrelinAiHelpersInstalled = true;

  const MAX_THEM = 5;
  const MAX_CONTEXT = 6;
  const SCHEDULE_MS = 250;
  const PERIODIC_MS = 1200;

  const OUT_ICONS = [
    "msg-check", "msg-dblcheck", "msg-time", "status-check", "status-dblcheck", "status-time",
    "status-ptt-check", "status-ptt-dblcheck",
  ];
  const OUT_SELECTOR = OUT_ICONS.map(function (n) {
    return '[data-icon="' + n + '"]';
  })
    .concat(['[data-testid="msg-check"]', '[data-testid="msg-dblcheck"]'])
    .join(",");
  const SELECTABLE = 'span[data-testid~="selectable-text"]';

  function text(v) {
    return v === undefined || v === null ? "" : String(v);
  }

  function getWaAiExplainConversationRoot() {
    return (
      document.querySelector('[data-testid="conversation-panel-messages"]') ||
      document.querySelector('[data-scrolltracepolicy="wa.web.conversation.messages"]') ||
      document.querySelector('[data-testid="conversation-panel-body"]') ||
      null
    );
  }

  function isRow(el, root) {
    if (!el || !el.getAttribute || !el.hasAttribute("data-id")) return false;
    const outer = el.parentElement ? el.parentElement.closest("[data-id]") : null;
    if (outer && root.contains(outer)) return false;
    if (el.querySelector('[data-testid="call-log-system-message"]')) return false;
    return !!el.querySelector(SELECTABLE);
  }

  function getWaAiExplainChatMessageRows(root) {
    const r = root || getWaAiExplainConversationRoot();
    if (!r) return [];
    const rows = Array.from(r.querySelectorAll("[data-id]")).filter(function (el) {
      return isRow(el, r);
    });
    const tops = new Map();
    rows.forEach(function (el, i) {
      let top = 0;
      try {
        top = el.getBoundingClientRect().top || 0;
      } catch (_) {
        top = 0;
      }
      tops.set(el, { top: top, i: i });
    });
    return rows.sort(function (a, b) {
      const x = tops.get(a);
      const y = tops.get(b);
      return x.top - y.top || x.i - y.i;
    });
  }

  function getWaAiExplainMsgDirection(row) {
    if (!row || !row.querySelector) return "unknown";
    if (row.querySelector('[data-testid="tail-out"], [data-icon="tail-out"]')) return "out";
    if (row.querySelector('[data-testid="tail-in"], [data-icon="tail-in"]')) return "in";
    if (row.querySelector(OUT_SELECTOR)) return "out";
    try {
      const root = getWaAiExplainConversationRoot();
      const bubble = row.querySelector('[data-testid="msg-container"]') || row;
      if (root) {
        const rb = root.getBoundingClientRect();
        const bb = bubble.getBoundingClientRect();
        if (rb.width > 0 && bb.width > 0) {
          return bb.left + bb.width / 2 >= rb.left + rb.width / 2 ? "out" : "in";
        }
      }
    } catch (_) {
      // No layout: unknown.
    }
    return "unknown";
  }

  function extractWaAiExplainMessageText(row) {
    if (!row || !row.querySelectorAll) return "";
    const orig = row.getAttribute && row.getAttribute("data-original-text");
    if (orig && orig.trim()) return orig.trim();
    const spans = Array.from(row.querySelectorAll(SELECTABLE));
    const parts = [];
    for (const span of spans) {
      if (span.closest(".translated-text, .wa-ai-explain-btn, .wa-ai-suggest-reply-btn")) continue;
      const outer = span.parentElement ? span.parentElement.closest(SELECTABLE) : null;
      if (outer && row.contains(outer)) continue;
      const t = text(span.innerText !== undefined ? span.innerText : span.textContent).trim();
      if (t) parts.push(t);
    }
    return parts.join("\n").trim();
  }

  // Whether |el| holds any text that is not white space, read no further
  // than its first such text node: what runs on every change of the page
  // must not copy or lay out a long message's whole text.
  function hasText(el) {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let at = 0; at < node.length; at += 256) if (/\S/.test(node.substringData(at, 256))) return true;
    }
    return false;
  }

  // Whether extractWaAiExplainMessageText(row) is not empty, without reading
  // the text.
  function messageHasText(row) {
    if (!row || !row.querySelectorAll) return false;
    const orig = row.getAttribute && row.getAttribute("data-original-text");
    if (orig && orig.trim()) return true;
    for (const span of Array.from(row.querySelectorAll(SELECTABLE))) {
      if (span.closest(".translated-text, .wa-ai-explain-btn, .wa-ai-suggest-reply-btn")) continue;
      const outer = span.parentElement ? span.parentElement.closest(SELECTABLE) : null;
      if (outer && row.contains(outer)) continue;
      if (hasText(span)) return true;
    }
    return false;
  }

  function getWaAiExplainOriginalTextForMsg(row) {
    if (!row) return "";
    const wrap = row.querySelector && row.querySelector(".translated-text[data-original-text]");
    const fromWrap = wrap && wrap.getAttribute("data-original-text");
    if (fromWrap && fromWrap.trim()) return fromWrap.trim();
    const own = row.getAttribute && row.getAttribute("data-original-text");
    if (own && own.trim()) return own.trim();
    return extractWaAiExplainMessageText(row);
  }

  function collectWaAiExplainContext(anchor, hint) {
    const hintText = text(hint).trim();
    let anchorRow = null;
    if (anchor && anchor.nodeType === 1) {
      anchorRow = anchor.hasAttribute("data-id") ? anchor : anchor.closest("[data-id]") || anchor;
    }
    const anchorId = anchorRow && anchorRow.getAttribute ? anchorRow.getAttribute("data-id") : null;
    const items = [];
    for (const row of getWaAiExplainChatMessageRows()) {
      const t = extractWaAiExplainMessageText(row);
      if (!t) continue;
      const isAnchor = !!anchorRow && (row === anchorRow || (!!anchorId && row.getAttribute("data-id") === anchorId));
      const dir = isAnchor ? "in" : getWaAiExplainMsgDirection(row);
      if (dir === "unknown") continue;
      items.push({ role: dir === "out" ? "me" : "them", text: t, el: row, id: row.getAttribute("data-id"), anchor: isAnchor });
    }
    let idx = -1;
    for (let i = items.length - 1; i >= 0; i--) {
      if (items[i].anchor) {
        idx = i;
        break;
      }
    }
    if (idx < 0 && hintText) {
      for (let i = items.length - 1; i >= 0; i--) {
        const t = items[i].text.trim();
        if (t === hintText || hintText.startsWith(t) || t.startsWith(hintText)) {
          idx = i;
          items[i].role = "them";
          break;
        }
      }
    }
    if (idx < 0) {
      for (let i = items.length - 1; i >= 0; i--) {
        if (items[i].role === "them") {
          idx = i;
          break;
        }
      }
    }
    const strip = function (m) {
      return { role: m.role, text: m.text, el: m.el, id: m.id };
    };
    if (idx < 0) {
      const t = hintText || (anchorRow ? extractWaAiExplainMessageText(anchorRow) || getWaAiExplainOriginalTextForMsg(anchorRow) : "");
      return t ? [{ role: "them", text: t, el: anchorRow, id: anchorId }] : [];
    }
    let start = idx;
    let them = 1;
    while (start - 1 >= 0 && items[start - 1].role === "them" && them < MAX_THEM) {
      start--;
      them++;
    }
    if (start - 1 >= 0 && items[start - 1].role === "me") start--;
    let slice = items.slice(start, idx + 1).map(strip);
    if (slice.length > MAX_CONTEXT) slice = slice.slice(slice.length - MAX_CONTEXT);
    if (!slice.some(function (m) {
      return m.role === "them";
    })) {
      const t = items[idx].text || hintText;
      return t ? [{ role: "them", text: t, el: items[idx].el, id: items[idx].id }] : [];
    }
    return slice;
  }

  function collectChatHistoryTranslateContext(anchor, t) {
    try {
      return collectWaAiExplainContext(anchor, t)
        .map(function (m) {
          return { role: m.role === "me" ? "me" : "them", text: text(m.text).trim() };
        })
        .filter(function (m) {
          return !!m.text;
        });
    } catch (_) {
      return [];
    }
  }

  // The editor state of |value|: one paragraph, a line break between lines.
  function editorStateJson(value) {
    const children = [];
    text(value)
      .split(/\r\n|\n|\r/)
      .forEach(function (line, i) {
        if (i > 0) children.push({ type: "linebreak", version: 1 });
        if (line) children.push({ detail: 0, format: 0, mode: "normal", style: "", text: line, type: "text", version: 1 });
      });
    return JSON.stringify({
      root: {
        children: [{ children: children, direction: null, format: "", indent: 0, type: "paragraph", version: 1 }],
        direction: null,
        format: "",
        indent: 0,
        type: "root",
        version: 1,
      },
    });
  }

  function fireInput(el) {
    el.dispatchEvent(new Event("input", { bubbles: true, cancelable: true }));
  }

  function pasteReplaceText(editor, value) {
    if (!editor) return Promise.resolve();
    try {
      editor.focus();
    } catch (_) {
      // Focus is best effort.
    }
    const lex = editor.__lexicalEditor;
    if (lex && typeof lex.setEditorState === "function" && typeof lex.parseEditorState === "function") {
      lex.setEditorState(lex.parseEditorState(editorStateJson(value)));
      fireInput(editor);
      return Promise.resolve();
    }
    const helpers = window.__ombrelinTranslateHelpers;
    if (helpers && typeof helpers.pasteReplaceText === "function") {
      return Promise.resolve(helpers.pasteReplaceText(editor, value));
    }
    if (helpers && typeof helpers.setEditableText === "function") {
      return Promise.resolve(helpers.setEditableText(editor, value));
    }
    return new Promise(function (resolve) {
      setTimeout(function () {
        try {
          const sel = window.getSelection();
          const range = document.createRange();
          range.selectNodeContents(editor);
          sel.removeAllRanges();
          sel.addRange(range);
        } catch (_) {
          // Nothing selected: the text is inserted at the caret.
        }
        setTimeout(function () {
          try {
            document.execCommand("insertText", false, text(value));
          } catch (_) {
            // The command is missing in some engines.
          }
          fireInput(editor);
          resolve();
        }, 1);
      }, 1);
    });
  }

  function editable(el) {
    return !!el && (el.isContentEditable || el.getAttribute("contenteditable") === "true");
  }

  function getNativeComposerElement() {
    const a = document.querySelector('[data-testid="conversation-compose-box-input"]');
    if (editable(a)) return a;
    const footer = Array.from(document.querySelectorAll('footer [data-lexical-editor="true"]')).find(editable);
    if (footer) return footer;
    const box = Array.from(document.querySelectorAll('[data-lexical-editor="true"][role="textbox"]')).find(editable);
    return box || null;
  }

  // Mount scheduler of the buttons on message rows.
  const mounts = [];
  let timer = null;
  let started = false;
  function runAll() {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    for (const fn of mounts.slice()) {
      try {
        fn();
      } catch (_) {
        // One mount's failure leaves the others.
      }
    }
  }
  function schedule() {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(function () {
      timer = null;
      runAll();
    }, SCHEDULE_MS);
  }
  function startTriggers() {
    if (started) return;
    started = true;
    const bus = window.__ombrelinDomMutationBus;
    if (bus && typeof bus.register === "function") {
      bus.register(schedule, { id: "ai-toolbar" });
    } else if (typeof MutationObserver === "function" && document.body) {
      new MutationObserver(schedule).observe(document.body, { childList: true, subtree: true });
    }
    everyShown(runAll, PERIODIC_MS);
  }
  function register(fn) {
    if (typeof fn !== "function") return;
    if (mounts.indexOf(fn) < 0) mounts.push(fn);
    startTriggers();
    schedule();
  }
  const waAiMsgToolbar = { register: register, schedule: schedule, runAll: runAll };

  function normalizeUiLang(x) {
    const pack = window.__ombrelinPageI18n;
    if (pack && typeof pack.normalize === "function") return pack.normalize(x);
    return text(x).trim().toLowerCase().startsWith("en") ? "en" : "zh";
  }

  function tPage(lang, key, fallback) {
    const pack = window.__ombrelinPageI18n;
    if (pack && typeof pack.t === "function") return pack.t(lang, key, fallback);
    return fallback !== undefined && fallback !== null ? fallback : key;
  }

  function tPageFill(lang, key, fallback, vars) {
    let s = text(tPage(lang, key, fallback));
    if (vars && typeof vars === "object") {
      for (const name of Object.keys(vars)) s = s.split("{" + name + "}").join(text(vars[name]));
    }
    return s;
  }

  function getUiLang() {
    const pack = window.__ombrelinPageI18n;
    if (pack && typeof pack.getUiLang === "function") return pack.getUiLang();
    const cfg = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    if (cfg && typeof cfg === "object" && cfg.uiLang) return normalizeUiLang(cfg.uiLang);
    return "zh";
  }

  function showNoTitleNotice(message) {
    const fns = [window.__ombrelinNotice, window.__ombrelinAlert, window.appAlert, window.alert];
    for (const fn of fns) {
      if (typeof fn !== "function") continue;
      try {
        fn(text(message));
        return;
      } catch (_) {
        // Try the next one.
      }
    }
  }

  // The first non-empty translation line shown under a message; null when none.
  function shownTranslation(row) {
    return (
      Array.from(row.querySelectorAll(".translated-text")).find(hasText) || null
    );
  }

  // The other side's latest message with text in the open conversation.
  function lastIncomingRow() {
    const rows = getWaAiExplainChatMessageRows();
    for (let i = rows.length - 1; i >= 0; i--) {
      if (getWaAiExplainMsgDirection(rows[i]) === "in" && messageHasText(rows[i])) return rows[i];
    }
    return null;
  }

  // The language the user writes in (the translation's source); the
  // interface language's when it is unset or reads as automatic (the
  // language list's one reading, loaded before this script).
  function ownLang() {
    let v = window.userSourceLang;
    if (!v) {
      const cfg = window.__ombrelinTranslateCfg;
      v = cfg && cfg.sourceLang;
    }
    return window.__ombrelinLangList.userLang(typeof v === "string" ? v : "", getUiLang());
  }

  // A native command; answers {ok: false, error} instead of failing.
  function invoke(cmd, args) {
    const api = window.__VELLUM__;
    const fn = api && api.core && api.core.invoke;
    if (typeof fn !== "function") return Promise.resolve({ ok: false, error: "invoke_unavailable" });
    return Promise.resolve()
      .then(function () {
        return fn(cmd, args);
      })
      .catch(function (e) {
        return { ok: false, error: (e && e.message) || String(e) };
      });
  }

  // A listener that keeps an event from the page's own handlers.
  function stopEvent(e) {
    e.stopPropagation();
  }

  // What an AI panel of the message rows shares with the others: its style
  // sheet, its toast, and one button on the other side's latest message
  // with its busy state. |o|: styleId, css, toastId, toastClass (the
  // toast's class is it plus "--error" or "--ok"), buttonClass, dataAttr,
  // labelClass, iconClass (optional), icon (SVG markup), title(), label()
  // and busyLabel() (read at each use: the interface language may change),
  // placeBefore (selectors of the row's buttons it goes before,
  // in order), isBusy() and onClick(btn).
  function rowPanel(o) {
    let toastTimers = [];
    let mountedId = null;

    function ensureStyle() {
      let style = document.getElementById(o.styleId);
      if (!style) {
        style = document.createElement("style");
        style.id = o.styleId;
        (document.head || document.documentElement).appendChild(style);
      }
      if (style.textContent !== o.css) style.textContent = o.css;
    }

    function toast(message, isError) {
      toastTimers.forEach(clearTimeout);
      toastTimers = [];
      const old = document.getElementById(o.toastId);
      if (old) old.remove();
      ensureStyle();
      const el = document.createElement("div");
      el.id = o.toastId;
      el.className = o.toastClass + (isError ? "--error" : "--ok");
      el.setAttribute("role", isError ? "alert" : "status");
      el.textContent = (isError ? "⚠️ " : "✅ ") + message;
      document.body.appendChild(el);
      toastTimers.push(
        setTimeout(
          function () {
            el.style.opacity = "0";
            toastTimers.push(
              setTimeout(function () {
                el.remove();
              }, 500),
            );
          },
          isError ? 5000 : 2200,
        ),
      );
    }

    function setButtonState(btn, loading) {
      btn.disabled = !!loading;
      const label = btn.querySelector("." + o.labelClass);
      if (label) label.textContent = loading ? o.busyLabel() : o.label();
    }

    function createButton() {
      const btn = document.createElement("button");
      btn.type = "button";
      btn.className = o.buttonClass;
      btn.setAttribute(o.dataAttr, "1");
      btn.title = o.title();
      btn.setAttribute("aria-label", o.label());
      const icon = document.createElement("span");
      if (o.iconClass) icon.className = o.iconClass;
      icon.innerHTML = o.icon;
      const label = document.createElement("span");
      label.className = o.labelClass;
      label.textContent = o.label();
      btn.appendChild(icon);
      btn.appendChild(label);
      btn.addEventListener("mousedown", stopEvent, true);
      btn.addEventListener("pointerdown", stopEvent, true);
      btn.addEventListener(
        "click",
        function (e) {
          e.preventDefault();
          e.stopPropagation();
          o.onClick(btn);
        },
        true,
      );
      if (o.isBusy()) setButtonState(btn, true);
      return btn;
    }

    function removeButtons(except) {
      document.querySelectorAll("." + o.buttonClass).forEach(function (b) {
        if (b !== except) b.remove();
      });
    }

    function resetButtons() {
      document.querySelectorAll("." + o.buttonClass).forEach(function (b) {
        setButtonState(b, false);
      });
    }

    function place(row, btn) {
      for (const selector of o.placeBefore) {
        const before = row.querySelector(selector);
        if (before && before.parentNode) {
          if (btn.nextSibling !== before) before.parentNode.insertBefore(btn, before);
          return;
        }
      }
      const container = row.querySelector('[data-testid="msg-container"]');
      const meta = row.querySelector('[data-testid="msg-meta"]') || (container && container.querySelector('[data-testid="msg-meta"]'));
      if (meta) {
        if (meta.firstChild !== btn) meta.insertBefore(btn, meta.firstChild);
        return;
      }
      const wrap = row.querySelector(".translated-text");
      const span = row.querySelector(SELECTABLE);
      const parent = (wrap && wrap.parentNode) || (span && span.parentNode) || row;
      if (parent.lastChild !== btn) parent.appendChild(btn);
    }

    // Puts the button on the latest incoming message when |wanted|(row)
    // says so (a button already there stays), else takes every button away;
    // |decorate|(btn) runs on the button before it is placed.
    function mount(wanted, decorate) {
      const target = lastIncomingRow();
      if (!target || !wanted(target)) {
        removeButtons(null);
        mountedId = null;
        return;
      }
      ensureStyle();
      const id = target.getAttribute("data-id");
      let btn = target.querySelector("." + o.buttonClass);
      if (btn && id === mountedId) {
        removeButtons(btn);
      } else {
        removeButtons(null);
        btn = createButton();
      }
      if (decorate) decorate(btn);
      place(target, btn);
      mountedId = id;
    }

    return {
      ensureStyle: ensureStyle,
      toast: toast,
      setButtonState: setButtonState,
      resetButtons: resetButtons,
      mount: mount,
      // The next mount draws the button anew (its texts changed).
      forget: function () {
        mountedId = null;
      },
    };
  }

  window.__ombrelinAiHelpers = {
    getWaAiExplainConversationRoot: getWaAiExplainConversationRoot,
    getWaAiExplainChatMessageRows: getWaAiExplainChatMessageRows,
    getWaAiExplainMsgDirection: getWaAiExplainMsgDirection,
    extractWaAiExplainMessageText: extractWaAiExplainMessageText,
    getWaAiExplainOriginalTextForMsg: getWaAiExplainOriginalTextForMsg,
    collectWaAiExplainContext: collectWaAiExplainContext,
    collectChatHistoryTranslateContext: collectChatHistoryTranslateContext,
    pasteReplaceText: pasteReplaceText,
    getNativeComposerElement: getNativeComposerElement,
    waAiMsgToolbar: waAiMsgToolbar,
    normalizeUiLang: normalizeUiLang,
    tPage: tPage,
    tPageFill: tPageFill,
    getUiLang: getUiLang,
    showNoTitleNotice: showNoTitleNotice,
    shownTranslation: shownTranslation,
    lastIncomingRow: lastIncomingRow,
    ownLang: ownLang,
    invoke: invoke,
    rowPanel: rowPanel,
    stopEvent: stopEvent,
  };
})();
