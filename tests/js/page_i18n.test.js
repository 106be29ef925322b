"use strict";
// The page overlay string pack of the account pages.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage } = require("./harness");

function pack(before) {
  const page = createPage({ invoke: null, clock: false, layout: false, before });
  page.load("page-scripts/page-i18n.js");
  return { page, i18n: page.window.__ombrelinPageI18n };
}

test("normalize: en, en-* and en_* in any case are English, everything else Chinese", () => {
  const { i18n } = pack();
  const cases = [
    ["en", "en"], ["EN", "en"], ["en-US", "en"], [" En-gb ", "en"], ["en_us", "en"], ["EN_GB", "en"],
    ["english", "zh"], ["zh-CN", "zh"], ["", "zh"], [null, "zh"], [undefined, "zh"], ["fr", "zh"], ["en.", "zh"],
  ];
  for (const [input, want] of cases) assert.equal(i18n.normalize(input), want, String(input));
});

test("getUiLang reads the live configuration, else the boot one, else Chinese", () => {
  const { page, i18n } = pack();
  const w = page.window;
  assert.equal(i18n.getUiLang(), "zh");
  w.__ombrelinTranslateBoot = { uiLang: "en-US" };
  assert.equal(i18n.getUiLang(), "en");
  w.__ombrelinTranslateCfg = { uiLang: "zh" };
  assert.equal(i18n.getUiLang(), "zh", "the configuration in force wins over the boot one");
  w.__ombrelinTranslateCfg = {};
  assert.equal(i18n.getUiLang(), "zh", "a configuration without uiLang means Chinese");
  w.__ombrelinTranslateCfg.uiLang = "EN_gb";
  assert.equal(i18n.getUiLang(), "en", "the language is read at every call");
});

test("t: English from the pack, else the caller's fallback, else the key", () => {
  const { i18n } = pack();
  assert.equal(i18n.t("en", "fxTitle", "汇率转换"), "Currency converter");
  assert.equal(i18n.t("zh", "fxTitle", "汇率转换"), "汇率转换");
  assert.equal(i18n.t("en", "noSuchKey", "中文"), "中文", "a missing key gives the fallback even in English");
  assert.equal(i18n.t("en", "noSuchKey"), "noSuchKey");
  assert.equal(i18n.t("zh", "fxTitle"), "fxTitle");
  assert.equal(i18n.t("zh", "fxTitle", null), "fxTitle");
  assert.equal(i18n.t("en", "toString", "x"), "x", "only the pack's own members count");
  assert.equal(i18n.t("en", "fxClose", ""), "Close");
});

test("fill replaces every occurrence and leaves unknown placeholders", () => {
  const { i18n } = pack();
  assert.equal(i18n.fill("en", "fxSubtitleLocal", "当地货币 · {label}", { label: "EUR" }), "Local currency · EUR");
  assert.equal(i18n.fill("zh", "x", "{a}-{a}-{b}", { a: 1 }), "1-1-{b}");
  assert.equal(i18n.fill("en", "translateFailEngineDetail", "", { engine: "Bing", detail: "bing HTTP 429" }), "Bing failed: bing HTTP 429");
  assert.equal(i18n.fill("en", "translatingWithEngine", "", null), "{engine} translating…");
});

test("the pack holds every key the page scripts use, installs once and never changes", () => {
  const { page, i18n } = pack();
  const keys = [
    "composerTranslating", "composerSwitchEngine", "composerErrorClickCopy", "composerErrorCopied",
    "composerEngineSwitched", "composerBlockUntranslated", "translateFailRetryOther", "translateFailLoginRetry",
    "translateFailWithDetail", "translateFailRestored", "engineNeedDeeplKey", "engineNeedChatgptKey",
    "engineNeedOpenaiCustom", "engineNeedDeepseekCustom", "customerLangTitle", "remarkPlaceholder", "remarkTooLong",
    "phrasesTitle", "phrasesEmpty", "phrasesShowList", "phrasesNewPlaceholder", "phrasesAdd", "phrasesDelete",
    "phrasesMoveUp", "phrasesMoveDown", "phrasesClose", "phonePlaceholder", "startChat", "openChatByPhoneFailed",
    "openChatByUsernameFailed", "retranslate", "retranslating", "translatingWithEngine", "translateFailRetry",
    "translateFailEngineDetail", "chatHistoryEngineAbnormal", "chatHistoryEngineSwitched", "translationCut",
    "messageTooLong", "bizBadge",
    "fxDragHint", "fxTitle", "fxClose", "fxAmount", "fxAmountHint", "fxSearchPlaceholder", "fxSearchCurrency",
    "fxUnpin", "fxPin", "fxPinned", "fxAllCurrencies", "fxNoMatch", "fxFromCurrency", "fxToCurrency", "fxClickToCopy",
    "fxTargetClickCopy", "fxClickCopyAmount", "fxLoadingRates", "fxRefRates", "fxSubtitleLocal", "fxSubtitleManual",
    "fxSubtitleUnknown", "fxCopied", "fxCopyFailed", "fxAmountWithOps", "fxNoRateData", "fxInvalidAmount",
    "fxUnableConvert", "fxRatesUpdated", "fxTargetBadge", "fxLoadFailed", "fxConvert", "countryUnknown",
    "countryDefaultEnglish",
  ];
  assert.deepEqual(Object.keys(i18n.EN).sort(), [...keys].sort());
  for (const k of keys) assert.ok(i18n.EN[k].trim(), k);
  assert.equal(i18n.EN.composerBlockUntranslated, "Untranslated original text was blocked. To send the original, press Ctrl+Enter.");
  assert.ok(Object.isFrozen(i18n.EN));
  page.load("page-scripts/page-i18n.js");
  assert.equal(page.window.__ombrelinPageI18n, i18n);
});
