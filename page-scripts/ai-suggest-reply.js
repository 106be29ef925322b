// AI reply suggestions in an account page: a small button on the other
// side's latest translated message asks the native side (ai_suggest_reply)
// for up to three replies written from the last few messages, shows them in
// a centred dialog, and writes the one the user picks into the composer
// (never sending it). The dialog's gear menu switches the feature and picks
// the AI engine; both are kept in the page's storage.
//
// While switched off the button stays on the message in a dimmed off state,
// so that the switch in its dialog stays reachable: a click on it opens the
// dialog with the settings menu instead of asking for suggestions.
//
// Waits for window.__ombrelinAiHelpers; installs once.
(function () {
  "use strict";

  if (window.__OmbrelinAiSuggestInstalled) return;
  window.__OmbrelinAiSuggestInstalled = true;

  const KEY_ENABLED = "aiSuggestReplyEnabled";
  const KEY_ENGINE = "aiSuggestReplyEngine";
  const DEFAULT_ENGINE = "volc_deepseek";
  const STYLE_ID = "ombrelin-ai-suggest-style";
  const OVERLAY_ID = "wa-ai-suggest-overlay";
  const MENU_ID = "wa-ai-suggest-settings-panel";
  const TOAST_ID = "wa-ai-suggest-toast";
  const BTN_CLASS = "wa-ai-suggest-reply-btn";

  const ENGINES = [
    { id: "chatgpt", zh: "ChatGPT", en: "ChatGPT" },
    { id: "openai_custom", zh: "OpenAI自定义", en: "OpenAI Custom" },
    { id: "deepseek_custom", zh: "Deepseek自定义", en: "Deepseek Custom" },
    { id: "deepseek", zh: "Deepseek", en: "Deepseek" },
    { id: "volc_deepseek", zh: "火山Deepseek", en: "Volc Deepseek" },
  ];

  const ZH = {
    suggestTitle: "AI推荐回复",
    suggestBtnTitle: "根据双方最近6条聊天内容，通过AI生成3条推荐回复内容",
    suggestGenerating: "生成中…",
    suggestGeneratingModal: "正在生成 3 条推荐回复",
    suggestClickHint: "点击一条即可填入输入框，可再编辑后发送。",
    suggestOption: "推荐 {n}",
    suggestClose: "关闭",
    suggestSettings: "功能设置",
    suggestOn: "开启",
    suggestOnHint: "在对方消息上显示 AI 推荐回复按钮",
    suggestOff: "关闭",
    suggestOffHint: "隐藏按钮；可在功能设置中重新开启",
    suggestEngineTitle: "接口",
    suggestFeatureOff: "已关闭 AI 推荐回复，可在功能设置中重新开启",
    suggestComposerNotFound: "未找到消息输入框",
    suggestInserted: "已填入推荐回复",
    suggestNoContext: "未找到可用的聊天上下文",
    suggestNoIncoming: "未找到对方消息",
    suggestErrNoContext: "没有可用的聊天上下文",
    suggestErrEmpty: "AI推荐回复结果为空",
    suggestErrFailed: "AI推荐回复失败",
    suggestFailedRetry: "AI推荐回复失败，请稍后重试",
    suggestFailedPrefix: "AI推荐回复失败：",
    suggestTooLong: "这段对话太长，无法生成推荐回复。请在较短的消息上重试。",
  };
  const EN = {
    suggestTitle: "AI Suggest Reply",
    suggestBtnTitle: "Generate 3 AI suggested replies from the last 6 messages",
    suggestGenerating: "Generating…",
    suggestGeneratingModal: "Generating 3 suggested replies",
    suggestClickHint: "Click one to insert it into the composer. You can edit before sending.",
    suggestOption: "Option {n}",
    suggestClose: "Close",
    suggestSettings: "Feature settings",
    suggestOn: "On",
    suggestOnHint: "Show the AI suggest button on incoming messages",
    suggestOff: "Off",
    suggestOffHint: "Hide the button; re-enable in feature settings",
    suggestEngineTitle: "API",
    suggestFeatureOff: "AI Suggest Reply turned off. Re-enable it in feature settings.",
    suggestComposerNotFound: "Composer not found",
    suggestInserted: "Suggested reply inserted",
    suggestNoContext: "No chat context found",
    suggestNoIncoming: "No incoming message found",
    suggestErrNoContext: "No chat context available",
    suggestErrEmpty: "AI suggest reply was empty",
    suggestErrFailed: "AI suggest reply failed",
    suggestFailedRetry: "AI suggest reply failed, please retry",
    suggestFailedPrefix: "AI suggest reply failed: ",
    suggestTooLong: "This conversation is too long for suggested replies. Try again on a shorter message.",
  };
  // Need-key texts: [settings path and click, answer path], Chinese and English.
  const NEED_KEY = {
    chatgpt: {
      zh: ["请先填写 ChatGPT API Key", "请先填写 ChatGPT API Key"],
      en: ["Please set ChatGPT API Key first", "Please set ChatGPT API Key first"],
    },
    openai_custom: {
      zh: ["请先在设置中填写 OpenAI自定义 的接口地址、模型与 API Key。", "请先在设置中填写 OpenAI自定义 的接口地址、模型与 API Key。"],
      en: [
        "Please configure OpenAI Custom URL, model and API Key in settings.",
        "Please configure OpenAI Custom URL, model and API Key in feature settings.",
      ],
    },
    deepseek_custom: {
      zh: ["请先在设置中填写 Deepseek自定义 API Key。", "请先在设置中填写 Deepseek自定义 API Key（接口地址与模型可留空，将使用官方默认）。"],
      en: [
        "Please enter a Deepseek Custom API Key in settings.",
        "Please enter a Deepseek Custom API Key in feature settings (URL and model are optional and use official defaults).",
      ],
    },
  };
  const REQUIRED = {
    chatgpt: ["chatgptApiKey"],
    openai_custom: ["openaiCustomApiKey", "openaiCustomApiUrl", "openaiCustomModel"],
    deepseek_custom: ["deepseekCustomApiKey"],
  };

  const ICON_SPARKLE =
    '<svg viewBox="0 0 24 24" width="12" height="12" aria-hidden="true"><path fill="currentColor" d="M12 2l1.9 5.6L19.5 9.5l-5.6 1.9L12 17l-1.9-5.6L4.5 9.5l5.6-1.9zM19 14l.9 2.6 2.6.9-2.6.9L19 21l-.9-2.6-2.6-.9 2.6-.9z"/></svg>';
  const ICON_GEAR =
    '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true"><path fill="currentColor" d="M19.4 13a7.5 7.5 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.6 7.6 0 0 0-1.7-1L15 3h-4l-.4 2.9a7.6 7.6 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.5 7.5 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1c.5.4 1.1.7 1.7 1L11 21h4l.4-2.9c.6-.3 1.2-.6 1.7-1l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"/></svg>';
  const ICON_BULB_COLOR = "#2a6fdb";

  const CSS = [
    // The meta line wraps rather than push the chips out of a narrow bubble,
    // and a chip wider than the bubble cuts its label.
    "[data-testid='msg-meta']:has(> ." + BTN_CLASS + ", > .wa-ai-explain-btn) { flex-wrap: wrap; }",
    "." + BTN_CLASS + ", .wa-ai-explain-btn { display: inline-flex; align-items: center; gap: 3px; margin: 0 4px 0 0;" +
      " padding: 2px 8px; border: 0; border-radius: 12px; font-size: 11px; line-height: 1.4; cursor: pointer;" +
      " vertical-align: middle; white-space: nowrap; font-family: inherit; box-sizing: border-box; min-width: 0;" +
      " max-width: 100%; }",
    ".wa-ai-suggest-label, .wa-ai-explain-label { min-width: 0; overflow: hidden; text-overflow: ellipsis; }",
    "." + BTN_CLASS + " { color: #128c7e; background: #e7f8ef; }",
    ".wa-ai-explain-btn { color: " + ICON_BULB_COLOR + "; background: #e8f0fd; }",
    "." + BTN_CLASS + "[disabled], .wa-ai-explain-btn[disabled] { opacity: .6; cursor: default; }",
    "." + BTN_CLASS + ".wa-ai-suggest-reply-btn--off { opacity: .45; filter: grayscale(1); }",
    ".dark ." + BTN_CLASS + ", [data-color-mode='dark'] ." + BTN_CLASS + " { color: #25d366; background: rgba(37,211,102,.14); }",
    ".dark .wa-ai-explain-btn, [data-color-mode='dark'] .wa-ai-explain-btn { color: #7ab8ff; background: rgba(122,184,255,.14); }",
    "#" + OVERLAY_ID + " { position: fixed; inset: 0; z-index: 2147483646; background: rgba(0,0,0,.35); display: flex;" +
      " align-items: center; justify-content: center; padding: 16px; box-sizing: border-box; }",
    "#" + OVERLAY_ID + " .wa-ai-suggest-modal { position: relative; width: min(440px, 92vw); max-height: min(80vh, 640px);" +
      " overflow: auto; border-radius: 14px; background: #fff; color: #111b21; box-shadow: 0 12px 40px rgba(0,0,0,.25);" +
      " padding: 14px 16px; box-sizing: border-box; font-size: 14px; }",
    "#" + OVERLAY_ID + ".wa-ai-suggest-dark .wa-ai-suggest-modal { background: #233138; color: #e9edef; }",
    ".wa-ai-suggest-head { display: flex; align-items: center; gap: 8px; margin-bottom: 8px; }",
    ".wa-ai-suggest-title { flex: 1; font-weight: 600; font-size: 15px; }",
    ".wa-ai-suggest-head button { border: 0; background: transparent; color: inherit; cursor: pointer; padding: 4px 6px;" +
      " border-radius: 6px; font-size: 13px; }",
    ".wa-ai-suggest-hint { font-size: 12px; color: #667781; margin: 4px 0 10px; white-space: pre-wrap; }",
    ".wa-ai-suggest-hint.wa-ai-suggest-hint--error { color: #d93025; }",
    ".wa-ai-suggest-hint.wa-ai-suggest-hint--loading { animation: wa-ai-suggest-pulse 1.6s ease-in-out infinite; }",
    ".wa-ai-suggest-dots::after { content: ''; animation: wa-ai-suggest-dots 1.4s steps(4, end) infinite; }",
    "@keyframes wa-ai-suggest-dots { 0% { content: ''; } 25% { content: '.'; } 50% { content: '..'; } 75% { content: '...'; } }",
    "@keyframes wa-ai-suggest-pulse { 0%, 100% { opacity: 1; } 50% { opacity: .55; } }",
    "@media (prefers-reduced-motion: reduce) { .wa-ai-suggest-dots::after { animation: none; content: '...'; }" +
      " .wa-ai-suggest-hint--loading { animation: none; } }",
    ".wa-ai-suggest-list { display: flex; flex-direction: column; gap: 8px; }",
    ".wa-ai-suggest-list[hidden] { display: none; }",
    ".wa-ai-suggest-item { text-align: left; border: 1px solid rgba(0,0,0,.1); border-radius: 10px; padding: 8px 10px;" +
      " background: rgba(0,168,132,.06); color: inherit; cursor: pointer; font: inherit; }",
    ".wa-ai-suggest-item-head { font-size: 11px; color: #008069; margin-bottom: 3px; font-weight: 600; }",
    ".wa-ai-suggest-item-text { white-space: pre-wrap; word-break: break-word; }",
    "#" + MENU_ID + " { position: absolute; right: 12px; top: 44px; z-index: 1; min-width: 220px; background: inherit;" +
      " color: inherit; border-radius: 10px; box-shadow: 0 6px 24px rgba(0,0,0,.2); padding: 6px 0; background-color: #fff; }",
    "#" + OVERLAY_ID + ".wa-ai-suggest-dark #" + MENU_ID + " { background-color: #2a3942; }",
    "#" + MENU_ID + " .wa-ai-suggest-menu-title { font-size: 11px; color: #667781; padding: 6px 12px 2px; }",
    "#" + MENU_ID + " [role='menuitemradio'] { display: block; width: 100%; text-align: left; border: 0; background: transparent;" +
      " color: inherit; padding: 6px 12px; cursor: pointer; font: inherit; font-size: 13px; }",
    "#" + MENU_ID + " [aria-checked='true'] { font-weight: 600; color: #008069; }",
    "#" + MENU_ID + " .wa-ai-suggest-menu-sub { display: block; font-size: 11px; color: #667781; font-weight: 400; }",
    "#" + TOAST_ID + " { position: fixed; left: 50%; bottom: 80px; transform: translateX(-50%); max-width: 80vw;" +
      " z-index: 2147483647; padding: 8px 14px; border-radius: 8px; color: #fff; font-size: 13px; white-space: pre-wrap;" +
      " transition: opacity .4s; }",
    "#" + TOAST_ID + ".wa-ai-suggest-toast--error { background: #d93025; }",
    "#" + TOAST_ID + ".wa-ai-suggest-toast--ok { background: rgba(17,27,33,.9); }",
  ].join("\n");

  // The program takes at most 1 MiB of arguments with a request; the
  // messages keep room for the rest below it. Older messages go first, then
  // the end of the one left: the request always fits.
  const MAX_MESSAGES_BYTES = 1048576 - 16384;

  function jsonBytes(value) {
    const text = JSON.stringify(value);
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        n += 4;
        i++;
      } else n += 3;
    }
    return n;
  }

  function fitMessages(messages) {
    const list = messages.slice();
    while (list.length > 1 && jsonBytes(list) > MAX_MESSAGES_BYTES) list.shift();
    for (let size = jsonBytes(list); list.length && size > MAX_MESSAGES_BYTES; size = jsonBytes(list)) {
      const last = list[list.length - 1];
      let text = last.text.slice(0, Math.floor(last.text.length * (MAX_MESSAGES_BYTES / size) * 0.98));
      // Never half a character.
      const end = text.charCodeAt(text.length - 1);
      if (end >= 0xd800 && end <= 0xdbff) text = text.slice(0, -1);
      list[list.length - 1] = { role: last.role, text: text };
    }
    return list;
  }

  // The program's refusal of a request over its size, as it words it.
  const TOO_LARGE = /exceed its \d+ bytes/;

  function start() {
    const H = window.__ombrelinAiHelpers;
    // The interface language is read at each use: a change redraws the button.
    const uiLang = function () {
      return H.normalizeUiLang(H.getUiLang()) === "en" ? "en" : "zh";
    };
    let mountedLang = uiLang();
    const T = function (key) {
      const lang = uiLang();
      return H.tPage(lang, key, (lang === "en" ? EN : ZH)[key]);
    };
    const TF = function (key, vars) {
      const lang = uiLang();
      return H.tPageFill(lang, key, (lang === "en" ? EN : ZH)[key], vars);
    };

    let inFlight = false;

    function storageGet(key) {
      try {
        return window.localStorage.getItem(key);
      } catch (_) {
        return null;
      }
    }
    function storageSet(key, value) {
      try {
        window.localStorage.setItem(key, value);
      } catch (_) {
        // Storage refused: the choice lasts for this page only.
      }
    }
    function isEnabled() {
      return storageGet(KEY_ENABLED) !== "0";
    }
    function currentEngine() {
      const v = storageGet(KEY_ENGINE);
      return ENGINES.some(function (e) {
        return e.id === v;
      })
        ? v
        : DEFAULT_ENGINE;
    }
    function engineLabel(id) {
      const e = ENGINES.find(function (x) {
        return x.id === id;
      });
      return e ? e[uiLang()] : id;
    }
    function config() {
      return window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot || {};
    }
    function missingKey(engine) {
      const cfg = config();
      return (REQUIRED[engine] || []).some(function (k) {
        const v = cfg[k];
        return typeof v !== "string" || !v.trim();
      });
    }
    function needKeyText(engine, answerPath) {
      const t = NEED_KEY[engine];
      if (!t) return T("suggestFailedRetry");
      return t[uiLang()][answerPath ? 1 : 0];
    }
    function translateError(err) {
      const s = String(err === undefined || err === null ? "" : err);
      const low = s.toLowerCase();
      if (s.indexOf("没有可用的聊天上下文") >= 0 || low.indexOf("no chat context") >= 0) return T("suggestErrNoContext");
      if (s.indexOf("AI推荐回复结果为空") >= 0 || low.indexOf("suggest reply was empty") >= 0) return T("suggestErrEmpty");
      if (s.indexOf("AI推荐回复失败") >= 0 || low.indexOf("suggest reply failed") >= 0) return T("suggestErrFailed");
      return s.trim();
    }

    const panel = H.rowPanel({
      styleId: STYLE_ID,
      css: CSS,
      toastId: TOAST_ID,
      toastClass: "wa-ai-suggest-toast",
      buttonClass: BTN_CLASS,
      dataAttr: "data-wa-ai-suggest",
      labelClass: "wa-ai-suggest-label",
      iconClass: "wa-ai-suggest-icon",
      icon: ICON_SPARKLE,
      title: function () {
        return T("suggestBtnTitle");
      },
      label: function () {
        return T("suggestTitle");
      },
      busyLabel: function () {
        return T("suggestGenerating");
      },
      placeBefore: [".wa-retranslate-btn"],
      isBusy: function () {
        return inFlight;
      },
      onClick: function (btn) {
        if (btn.classList.contains("wa-ai-suggest-reply-btn--off")) openSettingsOnly();
        else onSuggestClick(btn);
      },
    });
    const ensureStyle = panel.ensureStyle;
    const toast = panel.toast;
    const stopEvent = H.stopEvent;

    // ---- the button ----

    function applyOffState(btn, off) {
      btn.classList.toggle("wa-ai-suggest-reply-btn--off", off);
      const title = off ? T("suggestFeatureOff") : T("suggestBtnTitle");
      if (btn.title !== title) btn.title = title;
    }
    function mount() {
      panel.mount(
        function (row) {
          return !!H.shownTranslation(row);
        },
        function (btn) {
          applyOffState(btn, !isEnabled());
        },
      );
    }

    // ---- the dialog ----

    function isDark() {
      const root = document.documentElement;
      return (
        (document.body && document.body.classList.contains("dark")) ||
        root.classList.contains("dark") ||
        root.getAttribute("data-color-mode") === "dark"
      );
    }
    function closeDialog() {
      const o = document.getElementById(OVERLAY_ID);
      if (o) o.remove();
    }
    function openDialog() {
      closeDialog();
      ensureStyle();
      const overlay = document.createElement("div");
      overlay.id = OVERLAY_ID;
      if (isDark()) overlay.classList.add("wa-ai-suggest-dark");
      const modal = document.createElement("div");
      modal.className = "wa-ai-suggest-modal";
      modal.setAttribute("role", "dialog");
      modal.setAttribute("aria-label", T("suggestTitle"));
      const head = document.createElement("div");
      head.className = "wa-ai-suggest-head";
      const title = document.createElement("div");
      title.className = "wa-ai-suggest-title";
      title.textContent = T("suggestTitle");
      const gear = document.createElement("button");
      gear.type = "button";
      gear.className = "wa-ai-suggest-gear";
      gear.title = T("suggestSettings");
      gear.setAttribute("aria-label", T("suggestSettings"));
      gear.innerHTML = ICON_GEAR;
      gear.addEventListener("click", function (e) {
        e.stopPropagation();
        if (document.getElementById(MENU_ID)) closeMenu();
        else openMenu();
      });
      const close = document.createElement("button");
      close.type = "button";
      close.className = "wa-ai-suggest-close";
      close.textContent = T("suggestClose");
      close.addEventListener("click", closeDialog);
      head.appendChild(title);
      head.appendChild(gear);
      head.appendChild(close);
      const hint = document.createElement("div");
      hint.className = "wa-ai-suggest-hint";
      const list = document.createElement("div");
      list.className = "wa-ai-suggest-list";
      list.hidden = true;
      modal.appendChild(head);
      modal.appendChild(hint);
      modal.appendChild(list);
      overlay.appendChild(modal);
      overlay.addEventListener("click", function (e) {
        if (e.target === overlay) closeDialog();
      });
      document.body.appendChild(overlay);
      return overlay;
    }
    function parts() {
      const o = document.getElementById(OVERLAY_ID);
      if (!o) return null;
      return { overlay: o, hint: o.querySelector(".wa-ai-suggest-hint"), list: o.querySelector(".wa-ai-suggest-list") };
    }
    function renderLoading() {
      const p = parts();
      if (!p) return;
      p.hint.className = "wa-ai-suggest-hint wa-ai-suggest-hint--loading";
      p.hint.textContent = T("suggestGeneratingModal");
      const dots = document.createElement("span");
      dots.className = "wa-ai-suggest-dots";
      p.hint.appendChild(dots);
      p.list.hidden = true;
      p.list.textContent = "";
    }
    function renderNote(message, isError) {
      const p = parts();
      if (!p) {
        toast(message, isError);
        return;
      }
      p.hint.className = "wa-ai-suggest-hint" + (isError ? " wa-ai-suggest-hint--error" : "");
      p.hint.textContent = message;
      p.list.hidden = true;
      p.list.textContent = "";
    }
    function renderList(replies) {
      const p = parts();
      if (!p) return;
      p.hint.className = "wa-ai-suggest-hint";
      p.hint.textContent = T("suggestClickHint");
      p.list.textContent = "";
      replies.forEach(function (reply, i) {
        const item = document.createElement("button");
        item.type = "button";
        item.className = "wa-ai-suggest-item";
        const h = document.createElement("div");
        h.className = "wa-ai-suggest-item-head";
        h.textContent = TF("suggestOption", { n: i + 1 });
        const body = document.createElement("div");
        body.className = "wa-ai-suggest-item-text";
        body.textContent = reply;
        item.appendChild(h);
        item.appendChild(body);
        item.addEventListener("click", function () {
          chooseReply(reply);
        });
        p.list.appendChild(item);
      });
      p.list.hidden = false;
    }
    function findComposer() {
      return (
        H.getNativeComposerElement() ||
        document.querySelector('footer [contenteditable="true"]') ||
        document.querySelector('[contenteditable="true"][role="textbox"]')
      );
    }
    function chooseReply(reply) {
      const text = String(reply || "").trim();
      if (!text) return Promise.resolve();
      const composer = findComposer();
      if (!composer) {
        toast(T("suggestComposerNotFound"), true);
        return Promise.resolve();
      }
      return Promise.resolve()
        .then(function () {
          return H.pasteReplaceText(composer, text);
        })
        .then(
          function () {
            closeDialog();
            toast(T("suggestInserted"), false);
          },
          function () {
            toast(T("suggestComposerNotFound"), true);
          },
        );
    }

    // ---- the settings menu ----

    function closeMenu() {
      const m = document.getElementById(MENU_ID);
      if (m) m.remove();
    }
    function menuItem(label, sub, checked, onChoose) {
      const item = document.createElement("button");
      item.type = "button";
      item.setAttribute("role", "menuitemradio");
      item.setAttribute("aria-checked", checked ? "true" : "false");
      item.textContent = (checked ? "● " : "○ ") + label;
      if (sub) {
        const s = document.createElement("span");
        s.className = "wa-ai-suggest-menu-sub";
        s.textContent = sub;
        item.appendChild(s);
      }
      item.addEventListener("click", function (e) {
        e.stopPropagation();
        onChoose();
      });
      return item;
    }
    function menuTitle(text) {
      const t = document.createElement("div");
      t.className = "wa-ai-suggest-menu-title";
      t.textContent = text;
      return t;
    }
    function openMenu() {
      closeMenu();
      const p = parts();
      if (!p) return;
      const menu = document.createElement("div");
      menu.id = MENU_ID;
      menu.setAttribute("role", "menu");
      const on = isEnabled();
      menu.appendChild(menuTitle(T("suggestTitle")));
      menu.appendChild(
        menuItem(T("suggestOn"), T("suggestOnHint"), on, function () {
          setEnabled(true);
        }),
      );
      menu.appendChild(
        menuItem(T("suggestOff"), T("suggestOffHint"), !on, function () {
          setEnabled(false);
        }),
      );
      menu.appendChild(menuTitle(T("suggestEngineTitle")));
      const cur = currentEngine();
      ENGINES.forEach(function (e) {
        menu.appendChild(
          menuItem(engineLabel(e.id), "", e.id === cur, function () {
            chooseEngine(e.id);
          }),
        );
      });
      menu.addEventListener("mousedown", stopEvent);
      p.overlay.querySelector(".wa-ai-suggest-modal").appendChild(menu);
    }
    function setEnabled(on) {
      closeMenu();
      if (on === isEnabled()) return;
      storageSet(KEY_ENABLED, on ? "1" : "0");
      if (on) {
        renderNote(T("suggestClickHint"), false);
        mount();
      } else {
        closeDialog();
        mount();
        toast(T("suggestFeatureOff"), false);
      }
    }
    function chooseEngine(id) {
      closeMenu();
      if (id === currentEngine()) return;
      if (missingKey(id)) {
        toast(needKeyText(id, false), true);
        return;
      }
      storageSet(KEY_ENGINE, id);
    }
    function openSettingsOnly() {
      openDialog();
      renderNote(T("suggestFeatureOff"), false);
      openMenu();
    }

    // ---- a request ----

    function onSuggestClick(btn) {
      if (inFlight) return Promise.resolve();
      inFlight = true;
      panel.setButtonState(btn, true);
      openDialog();
      renderLoading();
      const engine = currentEngine();
      return Promise.resolve()
        .then(function () {
          if (missingKey(engine)) {
            renderNote(needKeyText(engine, false), true);
            return null;
          }
          const anchor = (btn && btn.closest("[data-id]")) || H.lastIncomingRow();
          const hint = anchor ? H.getWaAiExplainOriginalTextForMsg(anchor) : "";
          let context = H.collectChatHistoryTranslateContext(anchor, hint);
          if (!context.length) {
            renderNote(T("suggestNoContext"), true);
            return null;
          }
          if (
            !context.some(function (m) {
              return m.role === "them";
            })
          ) {
            const t = String(hint || "").trim();
            if (!t) {
              renderNote(T("suggestNoIncoming"), true);
              return null;
            }
            context = [{ role: "them", text: t }];
          }
          const messages = fitMessages(
            context.map(function (m) {
              return { role: m.role === "me" ? "me" : "them", text: String(m.text) };
            }),
          );
          return H.invoke("ai_suggest_reply", { engine: engine, messages: messages, replyLang: H.ownLang() }).then(function (answer) {
            const a = answer && typeof answer === "object" ? answer : {};
            let replies = [];
            if (Array.isArray(a.replies)) {
              replies = a.replies
                .map(function (r) {
                  return typeof r === "string" ? r.trim() : "";
                })
                .filter(Boolean);
            } else if (typeof a.reply === "string" && a.reply.trim()) {
              replies = [a.reply.trim()];
            }
            if (!a.ok || !replies.length) {
              const err = typeof a.error === "string" ? a.error : "";
              if (a.code === "need_key" || /need_chatgpt_key|need_openai_custom|need_deepseek_custom/.test(err)) {
                renderNote(needKeyText(engine, true), true);
              } else if (TOO_LARGE.test(err)) {
                renderNote(T("suggestTooLong"), true);
              } else {
                renderNote(translateError(err) || T("suggestFailedRetry"), true);
              }
              return null;
            }
            renderList(replies.slice(0, 3));
            return null;
          });
        })
        .catch(function (e) {
          const message = (e && e.message) || String(e);
          renderNote(TOO_LARGE.test(message) ? T("suggestTooLong") : T("suggestFailedPrefix") + message, true);
        })
        .then(function () {
          inFlight = false;
          panel.resetButtons();
        });
    }

    document.addEventListener(
      "keydown",
      function (e) {
        if (e.key !== "Escape" || !document.getElementById(OVERLAY_ID)) return;
        e.preventDefault();
        e.stopPropagation();
        closeDialog();
      },
      true,
    );
    document.addEventListener(
      "mousedown",
      function (e) {
        const m = document.getElementById(MENU_ID);
        if (!m || m.contains(e.target)) return;
        if (e.target && e.target.closest && e.target.closest(".wa-ai-suggest-gear")) return;
        closeMenu();
      },
      true,
    );

    ensureStyle();
    H.waAiMsgToolbar.register(mount);
    window.addEventListener("ombrelin-translate-config", function () {
      if (uiLang() === mountedLang) return;
      mountedLang = uiLang();
      panel.forget();
      mount();
    });
  }

  (function waitForHelpers() {
    const H = window.__ombrelinAiHelpers;
    if (H && H.waAiMsgToolbar) {
      try {
        start();
      } catch (_) {
        // The page keeps working without the panel.
      }
      return;
    }
    setTimeout(waitForHelpers, 50);
  })();
})();
