// AI explanation in an account page: a small button on the other side's
// latest translated message asks the native side (ai_explain_meaning) what
// their latest burst of messages really means, read with the few messages
// before it, and shows the answer in the bubble in place of the machine
// translation. Only the shown text changes; a redraw of the message shows
// its translation again. Progress shows in the bubble, failures as toasts.
//
// Publishes window.__waAiExplain {remount, setEnabled}. Waits for
// window.__ombrelinAiHelpers; installs once.
(function () {
  "use strict";

  if (window.__OmbrelinAiExplainInstalled) return;
  window.__OmbrelinAiExplainInstalled = true;

  const KEY_ENABLED = "aiExplainMeaningEnabled";
  const STYLE_ID = "ombrelin-ai-explain-style";
  const TOAST_ID = "wa-ai-explain-toast";
  const BTN_CLASS = "wa-ai-explain-btn";

  const ZH = {
    explainTitle: "AI分析",
    explainBtnTitle: "结合最近几条聊天记录分析真实意思",
    explainAnalyzing: "分析中…",
    explainNoTranslation: "未找到可替换的译文",
    explainNoContext: "未找到可用的聊天上下文",
    explainNoIncoming: "未找到对方消息",
    explainErrNoContext: "没有可用的聊天上下文",
    explainErrEmpty: "AI分析结果为空",
    explainErrFailed: "AI分析失败",
    explainFailedRetry: "AI分析失败，请稍后重试",
    explainFailedPrefix: "AI分析失败：",
    explainFeatureOff: "已关闭 AI 分析，可在功能设置中重新开启",
  };
  const EN = {
    explainTitle: "AI Analyze",
    explainBtnTitle: "Analyze the real meaning from the last few chat messages",
    explainAnalyzing: "Analyzing…",
    explainNoTranslation: "No translation to replace",
    explainNoContext: "No chat context found",
    explainNoIncoming: "No incoming message found",
    explainErrNoContext: "No chat context available",
    explainErrEmpty: "AI analyze result was empty",
    explainErrFailed: "AI analyze failed",
    explainFailedRetry: "AI analyze failed, please retry",
    explainFailedPrefix: "AI analyze failed: ",
    explainFeatureOff: "AI Analyze turned off. Re-enable it in feature settings.",
  };

  const ICON_BULB =
    '<svg viewBox="0 0 24 24" width="12" height="12" aria-hidden="true"><path fill="currentColor" d="M9 21h6v-1H9zm3-19a7 7 0 0 0-4 12.7V17a1 1 0 0 0 1 1h6a1 1 0 0 0 1-1v-2.3A7 7 0 0 0 12 2z"/></svg>';

  const CSS = [
    // As the suggestion chip's rules have it: the meta line wraps, a chip
    // wider than the bubble cuts its label.
    "[data-testid='msg-meta']:has(> ." + BTN_CLASS + ") { flex-wrap: wrap; }",
    "." + BTN_CLASS + " { display: inline-flex; align-items: center; gap: 3px; margin: 0 4px 0 0; padding: 2px 8px;" +
      " border: 0; border-radius: 12px; font-size: 11px; line-height: 1.4; cursor: pointer; vertical-align: middle;" +
      " white-space: nowrap; font-family: inherit; box-sizing: border-box; min-width: 0; max-width: 100%;" +
      " color: #2a6fdb; background: #e8f0fd; }",
    ".wa-ai-explain-label { min-width: 0; overflow: hidden; text-overflow: ellipsis; }",
    "." + BTN_CLASS + "[disabled] { opacity: .6; cursor: default; }",
    ".dark ." + BTN_CLASS + ", [data-color-mode='dark'] ." + BTN_CLASS + " { color: #7ab8ff; background: rgba(122,184,255,.14); }",
    "#" + TOAST_ID + " { position: fixed; left: 50%; bottom: 80px; transform: translateX(-50%); max-width: 80vw;" +
      " z-index: 2147483647; padding: 8px 14px; border-radius: 8px; color: #fff; font-size: 13px; white-space: pre-wrap;" +
      " transition: opacity .4s; }",
    "#" + TOAST_ID + ".wa-ai-explain-toast--error { background: #d93025; }",
    "#" + TOAST_ID + ".wa-ai-explain-toast--ok { background: rgba(17,27,33,.9); }",
  ].join("\n");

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

    let inFlight = false;
    let enabledOverride = null;

    function isEnabled() {
      if (enabledOverride !== null) return enabledOverride;
      try {
        return window.localStorage.getItem(KEY_ENABLED) !== "0";
      } catch (_) {
        return true;
      }
    }
    function translateError(err) {
      const s = String(err === undefined || err === null ? "" : err);
      const low = s.toLowerCase();
      if (s.indexOf("没有可用的聊天上下文") >= 0 || low.indexOf("no chat context") >= 0) return T("explainErrNoContext");
      if (/AI分析结果为空|AI释义结果为空/.test(s) || low.indexOf("explain result was empty") >= 0) return T("explainErrEmpty");
      if (/AI分析失败|AI释义失败/.test(s) || low.indexOf("ai explain failed") >= 0 || low.indexOf("ai analyze failed") >= 0) {
        return T("explainErrFailed");
      }
      return s.trim();
    }
    const panel = H.rowPanel({
      styleId: STYLE_ID,
      css: CSS,
      toastId: TOAST_ID,
      toastClass: "wa-ai-explain-toast",
      buttonClass: BTN_CLASS,
      dataAttr: "data-wa-ai-explain",
      labelClass: "wa-ai-explain-label",
      icon: ICON_BULB,
      title: function () {
        return T("explainBtnTitle");
      },
      label: function () {
        return T("explainTitle");
      },
      busyLabel: function () {
        return T("explainAnalyzing");
      },
      placeBefore: [".wa-ai-suggest-reply-btn", ".wa-retranslate-btn"],
      isBusy: function () {
        return inFlight;
      },
      onClick: function (btn) {
        onExplainClick(btn);
      },
    });
    const toast = panel.toast;
    function mount() {
      panel.mount(function (row) {
        return isEnabled() && !!H.shownTranslation(row);
      });
    }

    function textElementOf(wrap) {
      return wrap.querySelector(".selectable-text.copyable-text") || wrap.querySelector(".selectable-text") || wrap;
    }
    function setShownText(wrap, el, value) {
      wrap.removeAttribute("data-ai-explain");
      wrap.removeAttribute("data-pre-explain-text");
      el.classList.remove("wa-translating-status");
      el.textContent = value;
    }
    function normalizeBreaks(s) {
      return String(s)
        .replace(/\r\n?/g, "\n")
        .replace(/\n{3,}/g, "\n\n");
    }
    function onExplainClick(btn) {
      if (inFlight) return Promise.resolve();
      const message =
        (btn && (btn.closest("[data-id]") || btn.closest('[data-testid="msg-container"]'))) || H.lastIncomingRow();
      const wrap = message ? H.shownTranslation(message) : null;
      if (!message || !wrap) {
        toast(T("explainNoTranslation"), true);
        return Promise.resolve();
      }
      inFlight = true;
      panel.setButtonState(btn, true);
      const el = textElementOf(wrap);
      const before = el.textContent;
      let progressShown = false;
      const restore = function () {
        if (progressShown) el.textContent = before;
      };
      try {
        setShownText(wrap, el, T("explainAnalyzing"));
        progressShown = true;
      } catch (_) {
        // The bubble was redrawn: the request still runs.
      }
      return Promise.resolve()
        .then(function () {
          let context = H.collectWaAiExplainContext(message);
          if (!context.length) {
            restore();
            toast(T("explainNoContext"), true);
            return null;
          }
          if (
            !context.some(function (m) {
              return m.role === "them";
            })
          ) {
            const t = String(H.getWaAiExplainOriginalTextForMsg(message) || "").trim();
            if (!t) {
              restore();
              toast(T("explainNoIncoming"), true);
              return null;
            }
            context = [{ role: "them", text: t }];
          }
          const messages = context.map(function (m) {
            return { role: m.role === "me" ? "me" : "them", text: String(m.text) };
          });
          return H.invoke("ai_explain_meaning", { messages: messages, outputLang: H.ownLang() }).then(function (answer) {
            const a = answer && typeof answer === "object" ? answer : {};
            const raw = typeof a.explanation === "string" ? a.explanation : typeof a.text === "string" ? a.text : "";
            const explanation = raw.trim();
            if (!a.ok || !explanation) {
              restore();
              toast(translateError(a.error) || T("explainFailedRetry"), true);
              return null;
            }
            setShownText(wrap, el, normalizeBreaks(explanation));
            return null;
          });
        })
        .catch(function (e) {
          restore();
          toast(T("explainFailedPrefix") + ((e && e.message) || String(e)), true);
        })
        .then(function () {
          inFlight = false;
          panel.resetButtons();
        });
    }

    window.__waAiExplain = {
      remount: function () {
        H.waAiMsgToolbar.schedule();
      },
      setEnabled: function (on) {
        const v = !!on;
        try {
          window.localStorage.setItem(KEY_ENABLED, v ? "1" : "0");
          enabledOverride = null;
        } catch (_) {
          enabledOverride = v;
        }
        mount();
        if (!v) toast(T("explainFeatureOff"), false);
      },
    };

    panel.ensureStyle();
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
