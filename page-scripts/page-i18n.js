"use strict";
// English texts of the elements the page scripts add to an account page, and
// the lookup that picks them. Chinese is written at every call site as the
// fallback; this pack holds only the English side. The language is read per
// call from the translate configuration, so a change of uiLang shows in every
// text made after it.
(function () {
  if (window.__ombrelinPageI18n) return;

  const EN = Object.freeze({
    // Outgoing translation status bar and error reasons.
    composerTranslating: "Translating...",
    composerSwitchEngine: "Switch engine",
    composerErrorClickCopy: "Click to copy error",
    composerErrorCopied: "Error copied",
    composerEngineSwitched: "Switched to {engine}. Please send again.",
    composerBlockUntranslated: "Untranslated original text was blocked. To send the original, press Ctrl+Enter.",
    translateFailRetryOther: "Please retry or switch translation engines",
    translateFailLoginRetry: "Please sign in and try again",
    translateFailWithDetail: "{detail}, {suffix}",
    translateFailRestored: "Translation failed; original restored. {suffix}",
    engineNeedDeeplKey: "Please enter a DeepL API Key in settings.",
    engineNeedChatgptKey: "Please set ChatGPT API Key first",
    engineNeedOpenaiCustom: "Please configure OpenAI Custom URL, model and API Key in settings.",
    engineNeedDeepseekCustom: "Please enter a Deepseek Custom API Key in settings.",
    // Customer-language popup.
    customerLangTitle: "Customer language",
    // Quick remarks.
    remarkPlaceholder: "Add a note",
    remarkTooLong: "Notes cannot exceed 200 characters",
    // Quick phrases.
    phrasesTitle: "Quick phrases",
    phrasesEmpty: "No phrases yet. Add one below.",
    phrasesShowList: "Show phrase list",
    phrasesNewPlaceholder: "Enter a new phrase",
    phrasesAdd: "Add",
    phrasesDelete: "Delete",
    phrasesMoveUp: "Move up",
    phrasesMoveDown: "Move down",
    phrasesClose: "Close",
    // Number and username input.
    phonePlaceholder: "Number or @username, e.g. +1… / @name",
    startChat: "Chat",
    openChatByPhoneFailed: "Could not open chat. Confirm the number is on WhatsApp.",
    openChatByUsernameFailed: "Could not open chat. Confirm the @username is valid.",
    // Incoming-message translation and the business badge.
    retranslate: "Retranslate",
    retranslating: "Retranslating…",
    translatingWithEngine: "{engine} translating…",
    translateFailRetry: "Translation failed. Please retry.",
    translateFailEngineDetail: "{engine} failed: {detail}",
    chatHistoryEngineAbnormal: "Chat history translation engine error",
    chatHistoryEngineSwitched: "Switched to {engine}, retrying…",
    translationCut: "(translated the first {n} of {total} characters)",
    messageTooLong: "This message is too long for the translation engines",
    bizBadge: "Biz",
    // Currency converter panel.
    fxDragHint: "Drag to move panel",
    fxTitle: "Currency converter",
    fxClose: "Close",
    fxAmount: "Amount",
    fxAmountHint: "Supports arithmetic, e.g. 100*0.2, 100/1.2, 100+50",
    fxSearchPlaceholder: "Search code or name",
    fxSearchCurrency: "Search currency",
    fxUnpin: "Unpin",
    fxPin: "Pin",
    fxPinned: "Pinned",
    fxAllCurrencies: "All currencies",
    fxNoMatch: "No matching currency",
    fxFromCurrency: "From currency",
    fxToCurrency: "To currency",
    fxClickToCopy: "Click the amount to copy",
    fxTargetClickCopy: "Target currency · click amount to copy",
    fxClickCopyAmount: "Click to copy amount",
    fxLoadingRates: "Loading rates…",
    fxRefRates: "Reference rates (vs target)",
    fxSubtitleLocal: "Local currency · {label}",
    fxSubtitleManual: "Target currency · {label} (manually adjusted)",
    fxSubtitleUnknown: "Could not detect their currency — pick one · {label}",
    fxCopied: "Copied to clipboard",
    fxCopyFailed: "Copy failed",
    fxAmountWithOps: "Amount (supports + - * /)",
    fxNoRateData: "No rate data yet",
    fxInvalidAmount: "Enter a valid amount or expression (e.g. 100*0.2)",
    fxUnableConvert: "Cannot convert this currency pair",
    fxRatesUpdated: "Rates updated {time}",
    fxTargetBadge: "Target",
    fxConvert: "Convert currency",
    countryUnknown: "Unknown country",
    countryDefaultEnglish: "Default: English",
    fxLoadFailed: "Failed to load rates. Try again later.",
  });

  // "en" for "en", "en-…" and "en_…" in any letter case; anything else "zh".
  function normalize(lang) {
    const v = String(lang === undefined || lang === null ? "" : lang)
      .trim()
      .toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  function getUiLang() {
    const cfg = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    if (cfg && typeof cfg === "object" && "uiLang" in cfg) return normalize(cfg.uiLang);
    return "zh";
  }

  function t(lang, key, fallback) {
    if (normalize(lang) === "en" && Object.prototype.hasOwnProperty.call(EN, key)) return EN[key];
    if (fallback !== undefined && fallback !== null) return fallback;
    return key;
  }

  // Every "{name}" of the text replaced by the text of vars[name]; a
  // placeholder without a member of vars stays as it is.
  function fill(lang, key, fallback, vars) {
    let text = String(t(lang, key, fallback));
    if (vars && typeof vars === "object") {
      for (const name of Object.keys(vars)) {
        text = text.split("{" + name + "}").join(String(vars[name]));
      }
    }
    return text;
  }

  window.__ombrelinPageI18n = { EN: EN, normalize: normalize, getUiLang: getUiLang, t: t, fill: fill };
})();
