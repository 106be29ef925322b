"use strict";
// The scripts that carry the settings into pages, run in jsdom pages: the
// local pages' theme and version bootstraps, and the account pages'
// translate configuration (the exact texts the native side builds are the
// golden files of tests/settings/golden/).
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const root = path.join(__dirname, "..", "..");
const read = (...p) => fs.readFileSync(path.join(root, ...p), "utf8");
const plain = (v) => JSON.parse(JSON.stringify(v));

function page(html) {
  return new JSDOM(html || "<!doctype html><body></body>", { runScripts: "outside-only" }).window;
}

test("the theme bootstrap shows system as dark and keeps the choice", () => {
  const script = read("page-scripts", "theme-bootstrap.js");
  for (const [choice, resolved] of [
    ["system", "dark"],
    ["light", "light"],
    ["aurora", "aurora"],
  ]) {
    const w = page();
    w.eval(script + "(" + JSON.stringify(choice) + ");");
    assert.equal(w.document.documentElement.dataset.theme, resolved);
    assert.equal(w.document.documentElement.dataset.themeChoice, choice);
  }
});

test("the version bootstrap rewrites the first product version of marked elements only", () => {
  const w = page(
    '<!doctype html><body><p id="a" data-version-ref>Vellumbrook v1.2.3 and Vellumbrook 9.9</p>' +
      '<p id="b" data-version-ref>no version here</p><p id="c">Vellumbrook 1.0</p></body>',
  );
  let applied = 0;
  w.OmbrelinI18n = { apply: (doc) => (applied += doc === w.document ? 1 : 0) };
  w.eval(read("page-scripts", "version-bootstrap.js") + '("2.6.6");');
  assert.equal(w.__ombrelinAppVersion, "2.6.6");
  assert.equal(w.document.getElementById("a").textContent, "Vellumbrook 2.6.6 and Vellumbrook 9.9");
  assert.equal(w.document.getElementById("b").textContent, "no version here");
  assert.equal(w.document.getElementById("c").textContent, "Vellumbrook 1.0");
  assert.equal(applied, 1);
});

test("the translate configuration reaches the page as one object, twice", () => {
  const w = page();
  const applied = [];
  w.__ombrelinApplyTranslateConfig = (cfg) => applied.push(cfg);
  w.eval(read("tests", "settings", "golden", "translate_config_custom.js"));
  assert.equal(applied.length, 1);
  const cfg = plain(applied[0]);
  assert.deepEqual(cfg, plain(w.__ombrelinTranslateBoot));
  assert.equal(Object.keys(cfg).length, 28);
  assert.equal(cfg.openaiCustomApiUrl, 'https://x/"q"\\n\nline');
  assert.equal(cfg.chatgptApiKey, "1");
  assert.equal(cfg.deeplApiKey, "");
  assert.equal(typeof cfg.quickPhrasesJson, "string");
  assert.equal(JSON.parse(cfg.quickPhrasesJson)[0].text, "hi");
  assert.equal(w.userSourceLangSetting, "en");
  assert.equal(w.userSourceLang, "ja");
  assert.equal(w.defaultTargetLang, "fr");
});

test("pages without the functions run the account scripts without an error", () => {
  const w = page();
  w.eval(read("tests", "settings", "golden", "translate_config_default.js"));
  assert.equal(w.__ombrelinTranslateBoot.targetLang, "zh-CN");
  w.eval(
    'window.__ombrelinApplyTheme&&window.__ombrelinApplyTheme("system");' +
      "window.__ombrelinSetDoodlesEnabled&&window.__ombrelinSetDoodlesEnabled(true)",
  );
});
