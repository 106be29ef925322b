"use strict";
// The string catalogue of the settings page.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage } = require("./harness");

function page(html) {
  const p = createPage({ invoke: null, clock: false, html });
  p.load("settings-ui/i18n.js");
  p.i18n = p.window.OmbrelinI18n;
  return p;
}

test("both packs hold the same 568 keys in the same order, every text filled in both", () => {
  const { i18n } = page();
  const en = Object.keys(i18n.STRINGS.en);
  assert.equal(en.length, 568);
  assert.deepEqual(Object.keys(i18n.STRINGS.zh), en);
  assert.ok(Object.isFrozen(i18n.STRINGS) && Object.isFrozen(i18n.STRINGS.en) && Object.isFrozen(i18n.STRINGS.zh));
  for (const key of en) {
    assert.match(key, /^[a-z]+\.[A-Za-z_]+(\.[A-Za-z]+)?$/, key);
    assert.ok(i18n.STRINGS.zh[key].trim(), "zh " + key);
    // An English interface shows no Chinese: no English text is left empty.
    assert.ok(i18n.STRINGS.en[key].trim(), "en " + key);
  }
  // A placeholder in one language is a placeholder in the other.
  const names = (text) => (text.match(/(?<!\$)\{[A-Za-z0-9_]+\}/g) || []).sort();
  for (const key of en) {
    assert.deepEqual(names(i18n.STRINGS.zh[key]), names(i18n.STRINGS.en[key]), key);
  }
  // Groups named by the catalogue's table, in its order.
  const groups = [...new Set(en.map((k) => k.split(".")[0]))];
  assert.deepEqual(groups, [
    "doc", "titlebar", "brand", "nav", "rail", "header", "panel", "overview", "unit", "accounts", "focus", "appearance",
    "theme", "interface", "notifications", "preferences", "network", "membership", "translation", "devices", "backup",
    "cb", "sb", "security", "about", "save", "link", "runtime", "refusal",
  ]);
  assert.ok(!("theme.dark" in i18n.STRINGS.en));
});

test("normalize", () => {
  const { i18n } = page();
  const cases = [
    ["EN", "en"], [" en-US ", "en"], ["en_gb", "en"], ["EN-au", "en"], ["en", "en"],
    ["", "zh"], [undefined, "zh"], [null, "zh"], ["english", "zh"], ["zh-CN", "zh"], [42, "zh"],
  ];
  for (const [v, want] of cases) assert.equal(i18n.normalize(v), want, String(v));
});

test("t: current pack, then English, then Chinese, then the key; placeholders filled", () => {
  const p = page();
  const { i18n, window: w } = p;
  assert.equal(i18n.getLang(), "zh");
  assert.equal(i18n.t("accounts.countMany", { n: 3 }), "3 个账号");
  assert.equal(i18n.t("nav.accounts"), "账号");
  assert.equal(i18n.t("no.such.key"), "no.such.key");
  i18n.setLang("en");
  assert.equal(i18n.t("about.thanks"), "Thank you for using Vellumbrook.");
  assert.equal(i18n.t("accounts.countMany"), " accounts", "a missing value becomes empty");
  assert.equal(i18n.t("accounts.countMany", { n: null }), " accounts");
  assert.equal(i18n.t("doc.title"), "Vellumbrook v0.0.0 | Settings");
  w.__ombrelinAppVersion = "2.6.6";
  assert.equal(i18n.t("titlebar.name"), "Vellumbrook v2.6.6 | Settings");
  assert.equal(i18n.t("about.updateLatest", { version: "9.9.9" }), "You are on the latest version (9.9.9).", "the caller's version wins");
  Object.defineProperty(w, "__ombrelinAppVersion", { get() { throw new Error("unreadable"); }, configurable: true });
  assert.equal(i18n.t("doc.title"), "Vellumbrook v0.0.0 | Settings");
  assert.equal(
    i18n.t("translation.aiPromptDesc"),
    "System prompt for the selected AI translation engine. Use ${toCode} for the target language code.",
  );
  assert.equal(i18n.t("network.checkOk", { ip: "1.2.3.4", location: "Berlin, DE", ms: 12, via: "direct" }), "OK · 1.2.3.4 · Berlin, DE · 12ms · direct");
  assert.equal(i18n.t("accounts.removeConfirm", { name: "Work" }), 'Remove account "Work"? Its local session will be deleted.');
});

test("apply writes the five bound attributes, the title and the document language", () => {
  const p = page(
    '<!doctype html><html lang="zh-CN"><head><title>x</title></head><body>' +
      '<h1 id="a" data-i18n="nav.about"></h1><p id="b" data-i18n-html="nav.backup"></p>' +
      '<input id="c" data-i18n-placeholder="accounts.placeholder" data-i18n-title="accounts.add" data-i18n-aria-label="accounts.open">' +
      '<span id="d" data-i18n="">keep</span><span id="e" data-i18n="unknown.key"></span></body></html>',
  );
  const { i18n, document: doc } = p;
  const events = [];
  doc.addEventListener("ombrelin-ui-lang", (e) => events.push(e.detail.lang));
  assert.equal(i18n.setLang("EN-us"), "en");
  assert.equal(doc.getElementById("a").textContent, "About");
  assert.equal(doc.getElementById("b").innerHTML, "Backup");
  const c = doc.getElementById("c");
  assert.deepEqual([c.placeholder, c.title, c.getAttribute("aria-label")], ["Account name", "Add account", "Open"]);
  assert.equal(doc.getElementById("d").textContent, "keep", "an empty key is skipped");
  assert.equal(doc.getElementById("e").textContent, "unknown.key");
  assert.equal(doc.title, "Vellumbrook v0.0.0 | Settings");
  assert.equal(doc.documentElement.lang, "en");
  i18n.setLang("en");
  i18n.setLang("fr");
  assert.deepEqual(events, ["en", "en", "zh"], "every setLang announces, also without a change");
  assert.equal(doc.documentElement.lang, "zh-CN");
  assert.equal(doc.getElementById("a").textContent, "关于");
  // apply on a part of the page.
  const part = doc.createElement("div");
  part.innerHTML = '<b data-i18n="nav.focus"></b>';
  i18n.apply(part);
  assert.equal(part.firstChild.textContent, "专注");
});

test("panelMeta and themeLabel", () => {
  const { i18n } = page();
  assert.deepEqual(Array.from(i18n.panelMeta("security")), ["安全", i18n.STRINGS.zh["panel.security.desc"]]);
  assert.equal(i18n.themeLabel("dark"), i18n.themeLabel("system"));
  assert.equal(i18n.themeLabel("dark"), "深色");
  assert.equal(i18n.themeLabel("forest"), "森林");
  assert.equal(i18n.themeLabel("neon"), "neon");
  i18n.setLang("en");
  assert.equal(i18n.themeLabel("system"), "Dark");
  assert.equal(i18n.themeLabel("aurora"), "Aurora");
});
