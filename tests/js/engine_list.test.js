"use strict";
// The translation engine list module: lists, names, select filling, the
// readiness check and the change guard of an engine select.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage } = require("./harness");

function page(opts) {
  const o = opts || {};
  const p = createPage({ invoke: null, clock: false, html: '<!doctype html><body><select id="eng"></select></body>' });
  if (o.pack) p.load("page-scripts/page-i18n.js");
  p.load("page-scripts/vellum-engine-list.js");
  p.list = p.window.__ombrelinEngineList;
  p.select = p.document.getElementById("eng");
  return p;
}

const EMPTY_KEYS = {
  deeplApiKey: "", chatgptApiKey: "", openaiCustomApiKey: "", openaiCustomApiUrl: "", openaiCustomModel: "",
  deepseekCustomApiKey: "",
};

test("the two engine lists and their names", () => {
  const { list } = page();
  assert.equal(list.GLOBAL_INPUT_ENGINES.length, 17);
  assert.deepEqual(Array.from(list.CHAT_HISTORY_ENGINES), [
    "google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup", "deepl", "chatgpt",
    "openai_custom", "deepseek_custom",
  ]);
  for (const id of list.GLOBAL_INPUT_ENGINES) {
    assert.ok(list.NAME_ZH[id] && list.NAME_EN[id], id);
  }
  assert.equal(list.NAME_ZH.volc_deepseek, "火山Deepseek-V4");
  assert.equal(list.NAME_EN.qwen, "Alibaba Qwen2.5-7B-Instruct");
  for (const lang of ["zh-TW", "ZH", "", undefined, null, "zh"]) assert.equal(list.nameMap(lang), list.NAME_ZH, String(lang));
  for (const lang of ["en-US", "ja", "en"]) assert.equal(list.nameMap(lang), list.NAME_EN, lang);
});

test("fillEngineSelect offers the list of its kind and settles on a listed engine", () => {
  const { list, select } = page();
  assert.equal(list.fillEngineSelect(select, { kind: "history", value: "deepseek" }), "google_web");
  assert.equal(select.options.length, 12);
  assert.equal(select.value, "google_web");
  assert.equal(list.fillEngineSelect(select, { kind: "global", value: "chatgpt", uiLang: "en" }), "chatgpt");
  assert.equal(select.options.length, 17);
  assert.equal(select.options[0].textContent, "Google Web");
  // Without a value the select's own value is kept when it is listed.
  assert.equal(list.fillEngineSelect(select, { kind: "history" }), "chatgpt");
  assert.equal(select.options[0].textContent, "谷歌网页");
  assert.equal(list.fillEngineSelect(null, {}), "");
});

test("checkKeyedEngineReady: keyed engines need their trimmed fields, others are always ready", () => {
  const { list } = page();
  const cases = [
    ["glm", {}, true],
    ["unknown_engine", null, true],
    ["deepl", EMPTY_KEYS, false],
    ["deepl", { deeplApiKey: " k " }, true],
    ["chatgpt", { chatgptApiKey: "  " }, false],
    ["openai_custom", { openaiCustomApiKey: "k", openaiCustomModel: "m", openaiCustomApiUrl: " " }, false],
    ["openai_custom", { openaiCustomApiKey: "k", openaiCustomModel: "m", openaiCustomApiUrl: "u" }, true],
    ["deepseek_custom", { deepseekCustomApiKey: "1" }, true],
  ];
  for (const [engine, cfg, ok] of cases) {
    const r = list.checkKeyedEngineReady(engine, cfg, "zh");
    assert.equal(r.ok, ok, engine + " " + JSON.stringify(cfg));
    assert.equal(r.engine, engine);
    assert.equal("error" in r, !ok);
  }
  // Without the overlay pack: English for "en-GB", Chinese for "fr".
  assert.equal(list.checkKeyedEngineReady("deepl", {}, "en-GB").error, "Please enter a DeepL API Key in settings.");
  assert.equal(list.checkKeyedEngineReady("deepl", {}, "fr").error, "请先在设置中填写 DeepL API Key。");
});

test("with the overlay pack the message follows the pack's language rule", () => {
  const { list } = page({ pack: true });
  assert.equal(list.checkKeyedEngineReady("chatgpt", {}, "en_US").error, "Please set ChatGPT API Key first");
  assert.equal(list.checkKeyedEngineReady("chatgpt", {}, "zh").error, "请先填写 ChatGPT API Key");
});

test("the guard refuses a keyed engine without keys and keeps the accepted one", () => {
  const p = page();
  const { list, select, window: w } = p;
  list.fillEngineSelect(select, { value: "bing" });
  const shown = [];
  w.__ombrelinNotice = (m) => shown.push(m);
  w.appAlert = () => assert.fail("the first notice function wins");
  const missing = [];
  const allowed = [];
  let keys = { ...EMPTY_KEYS };
  list.bindEngineGate(select, {
    fallback: "google_web",
    getKeyConfig: () => keys,
    onKeyMissing: (engine, readiness) => {
      missing.push([engine, readiness.ok]);
      throw new Error("caller failure is ignored");
    },
    onAllowed: (engine) => allowed.push(engine),
    uiLang: () => "en",
  });
  assert.equal(select.__obAllowedEngine, "bing");
  const change = (value) => {
    select.value = value;
    select.dispatchEvent(new w.Event("change", { bubbles: true }));
  };
  change("deepl");
  assert.deepEqual(shown, ["Please enter a DeepL API Key in settings."]);
  assert.equal(select.value, "bing");
  assert.equal(select.__obAllowedEngine, "bing");
  assert.deepEqual(missing, [["deepl", false]]);
  keys = { ...EMPTY_KEYS, deeplApiKey: "typed" };
  change("deepl");
  assert.equal(select.__obAllowedEngine, "deepl");
  assert.deepEqual(allowed, ["deepl"]);

  // A second guard on the same select does nothing.
  list.bindEngineGate(select, { onAllowed: () => allowed.push("second") });
  change("yandex");
  assert.deepEqual(allowed, ["deepl", "yandex"]);
  list.bindEngineGate(null, {});
  p.close();
});

test("without a key source the guard reads the page's markers; a failing source falls back too", () => {
  const p = page();
  const { list, select, window: w } = p;
  w.__ombrelinTranslateBoot = { chatgptApiKey: "1", uiLang: "zh" };
  const alerts = [];
  w.alert = (m) => alerts.push(m);
  list.fillEngineSelect(select, { value: "google" });
  list.bindEngineGate(select, { getKeyConfig: () => { throw new Error("boom"); } });
  select.value = "chatgpt";
  select.dispatchEvent(new w.Event("change"));
  assert.equal(select.__obAllowedEngine, "chatgpt");
  w.__ombrelinTranslateCfg = { chatgptApiKey: "" };
  select.value = "deepseek_custom";
  select.dispatchEvent(new w.Event("change"));
  assert.deepEqual(alerts, ["请先在设置中填写 Deepseek自定义 API Key。"]);
  assert.equal(select.value, "chatgpt");
  p.close();
});
