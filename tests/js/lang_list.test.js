"use strict";
// The translation language list module: names, order, the "auto" wording,
// filling a select and the searchable picker.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile } = require("./harness");

function page() {
  const p = createPage({
    invoke: null,
    clock: false,
    html: '<!doctype html><html><head></head><body><form><select id="lang"></select></form><button id="elsewhere">x</button></body></html>',
  });
  p.load("page-scripts/vellum-lang-list.js");
  p.list = p.window.__ombrelinLangList;
  p.select = p.document.getElementById("lang");
  return p;
}

// Texts of page-realm entries as a list of this realm.
const textsOf = (entries) => Array.from(entries, (e) => e.text);

const PINNED_EN = [
  "English", "Spanish", "French", "German", "Arabic", "Russian", "Portuguese (Brazil)", "Portuguese (Portugal)",
  "Japanese", "Korean", "Hindi", "Turkish", "Thai", "Italian", "Dutch", "Vietnamese", "Indonesian", "Malay",
  "Malay (Jawi)", "Polish", "Bengali", "Urdu",
];

test("both name maps hold the same 249 codes, without zh, he, jv or pt-BR", () => {
  const { list } = page();
  const zh = Object.keys(list.langNames.zh);
  assert.equal(zh.length, 249);
  assert.deepEqual(Object.keys(list.langNames.en), zh);
  for (const code of ["zh", "he", "jv", "pt-BR"]) assert.ok(!(code in list.langNames.en), code);
  for (const code of zh) assert.ok(list.langNames.zh[code] && list.langNames.en[code], code);
  assert.equal(list.langNames.zh["mni-Mtei"], "梅泰语（曼尼普尔语）");
  assert.equal(list.langNames.en["bm-Nkoo"], "NKo");
});

test("the English list: auto, the 22 pinned codes in rank order, then by name", () => {
  const { list } = page();
  const all = list.listTranslateLanguages("en");
  assert.equal(all.length, 250);
  assert.deepEqual({ ...all[0] }, { value: "auto", text: "Auto detect" });
  assert.deepEqual(textsOf(all.slice(1, 23)), PINNED_EN);
  assert.deepEqual(textsOf(all.slice(23, 26)), ["Abkhaz", "Acehnese", "Acholi"]);
  const rest = textsOf(all.slice(23));
  const collator = new Intl.Collator("en", { sensitivity: "base" });
  assert.deepEqual(rest, [...rest].sort(collator.compare));
  assert.equal(list.listTranslateLanguages("en", { includeAuto: false }).length, 249);
  assert.equal(list.listTranslateLanguages("en", { includeAuto: null })[0].value, "auto", "only false leaves auto out");
});

test("the Chinese list follows the zh-CN collation after the pinned codes", () => {
  const { list } = page();
  const all = list.listTranslateLanguages("zh", { autoKind: "defaultCustomer" });
  assert.equal(all[0].text, "自动识别（根据号码区号推断）");
  assert.equal(all[1].text, "英语");
  assert.equal(all[22].value, "ur");
  const rest = textsOf(all.slice(23));
  const collator = new Intl.Collator("zh-CN", { sensitivity: "base" });
  assert.deepEqual(rest, [...rest].sort(collator.compare));
});

test("page language and auto wording", () => {
  const { list } = page();
  for (const [ui, want] of [["ja", "自动检测语言"], ["fr", "自动检测语言"], ["EN_gb", "Auto detect"], [" en-US ", "Auto detect"], [undefined, "自动检测语言"], ["zh_TW", "自动检测语言"]]) {
    assert.equal(list.autoLabel(ui, "detect"), want, String(ui));
  }
  assert.equal(list.listTranslateLanguages("ja")[1].text, "英语");
  assert.equal(list.autoLabel("en", "defaultCustomer"), "Auto detect (by phone country code)");
  assert.equal(list.autoLabel("en", "anything"), "Auto detect");
});

test("formatLanguageDisplayName falls back through the other map to the code", () => {
  const { list } = page();
  const cases = [
    ["he", "en", "he"], ["auto", "en", "Auto detect"], ["", "zh", "自动检测语言"], [null, "en", "Auto detect"],
    ["iw", "en", "Hebrew"], ["iw", "zh", "希伯来语"], ["zh-TW", "de", "中文（繁体）"], ["toString", "en", "toString"],
  ];
  for (const [code, ui, want] of cases) assert.equal(list.formatLanguageDisplayName(code, ui), want, String(code));
});

test("fillSelect keeps an unknown stored code visible and selected", () => {
  const { list, select } = page();
  list.fillSelect(select, { uiLang: "en", value: "xx" });
  assert.equal(select.options.length, 251);
  assert.equal(select.options[0].value, "xx");
  assert.equal(select.options[0].textContent, "xx");
  assert.equal(select.value, "xx");
  list.fillSelect(select, { uiLang: "zh", includeAuto: false });
  assert.equal(select.options.length, 250, "refilling keeps the current unknown code");
  assert.equal(select.options[0].textContent, "xx");
  assert.equal(select.value, "xx");
  list.fillSelect(select, { uiLang: "zh", value: "" });
  assert.equal(select.options.length, 250);
  assert.equal(select.value, "auto", "an empty value leaves the first option selected");
  select.value = "de";
  list.fillSelect(select, { uiLang: "en" });
  assert.equal(select.value, "de", "without a value the current one stays");
  assert.equal(select.selectedOptions[0].textContent, "German");
  list.fillSelect(null, {});
});

function picker() {
  const p = page();
  p.list.fillSelect(p.select, { uiLang: "en", value: "de" });
  p.wrap = p.list.enhanceSelect(p.select, { uiLang: "en", inputStyle: "color: red" });
  p.input = p.document.getElementById("lang-input");
  p.dropdown = p.wrap.querySelector(".lang-search-select-dropdown");
  p.changes = 0;
  p.select.addEventListener("change", () => p.changes++);
  return p;
}

test("enhanceSelect wraps the select once, with its input and drop-down", () => {
  const p = picker();
  const { list, select, wrap, input, document: doc } = p;
  assert.equal(wrap.getAttribute("data-lang-search"), "lang");
  assert.equal(wrap.getAttribute("data-ui-lang"), "en");
  assert.deepEqual(Array.from(wrap.children).map((c) => c.tagName), ["SELECT", "INPUT", "DIV"]);
  assert.ok(select.classList.contains("lang-search-select-native"));
  assert.equal(select.getAttribute("tabindex"), "-1");
  assert.equal(select.getAttribute("aria-hidden"), "true");
  assert.equal(input.value, "German");
  assert.equal(input.placeholder, "Search languages...");
  assert.equal(input.getAttribute("style"), "color: red");
  assert.ok(p.dropdown.hidden);
  assert.equal(doc.querySelectorAll("#ombrelin-lang-search-styles").length, 1);

  assert.equal(list.enhanceSelect(select, { uiLang: "zh" }), wrap);
  assert.equal(doc.querySelectorAll(".lang-search-select").length, 1);
  assert.equal(wrap.getAttribute("data-ui-lang"), "en", "the language given at creation stays");
  // One set of listeners: one Enter gives one change event.
  p.type(input, "english");
  p.key(input, "Enter");
  assert.equal(p.changes, 1);
  assert.equal(doc.querySelectorAll("#ombrelin-lang-search-styles").length, 1);

  const orphan = doc.createElement("select");
  assert.equal(list.enhanceSelect(orphan, {}), undefined);
  assert.equal(list.enhanceSelect("not an element", {}), undefined);
});

// A click into the box selects what it shows ("Auto detect"), so that what
// is typed next replaces it. The browser places the caret where the press
// landed after the focus came, so the click selects again; a click in a
// box that has the focus already only moves the caret.
test("a click into the box selects its text; a click inside a focused box moves the caret", () => {
  const p = picker();
  const { window: w, input } = p;
  const mouse = (type) => input.dispatchEvent(new w.MouseEvent(type, { bubbles: true, cancelable: true, detail: 1 }));
  // Returns whether the release was left to the engine (which would put the
  // caret where it happened).
  const click = (caret) => {
    mouse("mousedown");
    if (p.document.activeElement !== input) input.focus();
    input.setSelectionRange(caret, caret);
    const released = mouse("mouseup");
    mouse("click");
    return released;
  };
  assert.equal(click(4), false, "the focusing press's release keeps the selection");
  assert.deepEqual([input.selectionStart, input.selectionEnd], [0, "German".length]);
  assert.ok(!p.dropdown.hidden);
  assert.equal(click(2), true);
  assert.deepEqual([input.selectionStart, input.selectionEnd], [2, 2], "the focused box keeps the caret where it went");
  input.blur();
  click(3);
  assert.deepEqual([input.selectionStart, input.selectionEnd], [0, "German".length], "focused again: selected again");
});

test("typing filters by name or code; no match shows the empty text", () => {
  const p = picker();
  p.type(p.input, "span");
  const texts = () => Array.from(p.dropdown.querySelectorAll(".lang-search-select-item"), (e) => e.textContent);
  assert.ok(!p.dropdown.hidden);
  assert.ok(texts().includes("Spanish"));
  assert.ok(texts().every((t) => t.toLowerCase().includes("span")));
  p.type(p.input, "PT-pt");
  assert.deepEqual(texts(), ["Portuguese (Portugal)"]);
  p.type(p.input, "zz");
  assert.equal(p.dropdown.querySelector(".lang-search-select-empty").textContent, "No matching language");
  p.input.dispatchEvent(new p.window.Event("focus"));
  assert.equal(texts().length, 250, "focus shows every entry");
  assert.ok(p.dropdown.querySelector('.is-active[data-value="de"]'));
});

test("Enter selects an exact name or code, once; a partial text does nothing", () => {
  const p = picker();
  for (const [typed, want] of [["ENGLISH", "en"], ["en", "en"], ["ms-arab", "ms-Arab"]]) {
    p.select.value = "de";
    const before = p.changes;
    p.type(p.input, typed);
    const e = p.key(p.input, "Enter");
    assert.ok(e.defaultPrevented, typed);
    assert.equal(p.select.value, want, typed);
    assert.equal(p.changes, before + 1, typed);
    assert.ok(p.dropdown.hidden);
  }
  p.type(p.input, "engl");
  const e = p.key(p.input, "Enter");
  assert.equal(e.defaultPrevented, false);
  assert.equal(p.select.value, "ms-Arab");
});

test("choosing an entry with the mouse sets the select and fires change", () => {
  const p = picker();
  p.type(p.input, "japan");
  const item = p.dropdown.querySelector('[data-value="ja"]');
  const down = new p.window.MouseEvent("mousedown", { bubbles: true, cancelable: true });
  item.dispatchEvent(down);
  assert.ok(down.defaultPrevented, "the input keeps the focus");
  assert.equal(p.select.value, "ja");
  assert.equal(p.changes, 1);
  assert.equal(p.input.value, "Japanese");
  assert.ok(p.dropdown.hidden);
});

test("Escape or a press outside restores the input without changing the value", () => {
  const p = picker();
  p.type(p.input, "fren");
  const esc = p.key(p.input, "Escape");
  assert.ok(esc.defaultPrevented);
  assert.equal(p.input.value, "German");
  assert.ok(p.dropdown.hidden);

  // A second picker: opening one closes the other without restoring it.
  const other = p.document.createElement("select");
  other.id = "other";
  p.document.body.appendChild(other);
  p.list.fillSelect(other, { uiLang: "en", value: "fr" });
  const wrap2 = p.list.enhanceSelect(other, { uiLang: "en" });
  p.type(p.input, "ital");
  wrap2.querySelector("input").dispatchEvent(new p.window.MouseEvent("click", { bubbles: true }));
  assert.ok(p.dropdown.hidden);
  assert.equal(p.input.value, "ital");

  p.pointerDown(p.document.getElementById("elsewhere"));
  assert.equal(p.input.value, "German");
  assert.equal(wrap2.querySelector("input").value, "French");
  assert.ok(wrap2.querySelector(".lang-search-select-dropdown").hidden);
  assert.equal(p.select.value, "de");
  assert.equal(p.changes, 0);

  // A press inside a picker does not close it.
  p.type(p.input, "ital");
  p.pointerDown(p.input);
  assert.ok(!p.dropdown.hidden);
});

test("syncSearchInput shows a value set by code, and a code the select lacks by name", () => {
  const p = picker();
  p.select.value = "ko";
  p.list.syncSearchInput(p.wrap);
  assert.equal(p.input.value, "Korean");
  while (p.select.options.length) p.select.remove(0);
  p.list.syncSearchInput(p.wrap);
  assert.equal(p.input.value, "Auto detect", "no option: the name of the value in the picker's language");
  p.list.syncSearchInput(null);
});

// One reading of a language value on both sides: the program's rule
// (src/translate/lang_code.cpp) is held to the same table natively.
test("auto and the list's codes read as the program reads them", () => {
  const { list } = page();
  const table = JSON.parse(readRepoFile("tests/fixtures/lang-values.json"));
  for (const [value, auto] of table.isAuto) assert.equal(list.isAutoLang(value), auto, JSON.stringify(value));
  for (const [value, listed] of table.isListed) assert.equal(list.isListedLang(value), listed, JSON.stringify(value));
  for (const v of [undefined, null]) assert.equal(list.isAutoLang(v), true);
  for (const v of [undefined, null, 5, ["en"], { toString: () => "en" }]) assert.equal(list.isListedLang(v), false);

  // The program's list, as its source writes it, is the pages' list.
  const source = readRepoFile("src/translate/lang_code.cpp");
  const block = source.match(/kListedCodes = \{([^}]*)\}/);
  assert.ok(block, "the program's list");
  const native = Array.from(block[1].matchAll(/"([^"]*)"/g), (m) => m[1]);
  assert.equal(native.length, 249);
  assert.deepEqual(Array.from(list.codes), native);
  assert.deepEqual(Array.from(list.codes), Object.keys(list.langNames.en));
});

test("the user's language: the source setting, or the interface language's while it reads as auto", () => {
  const { list } = page();
  const cases = [
    ["auto", "en", "en"], ["auto", "zh", "zh-CN"], ["", "en", "en"], ["unknown", "en", "en"], [" UNKNOWN ", "zh", "zh-CN"],
    [null, " EN_gb ", "en"], ["auto", "english", "zh-CN"], ["auto", "en-US", "en"], ["auto", "\u212aen", "zh-CN"],
    ["ja", "en", "ja"], ["\u00a0pt-PT\u3000", "zh", "pt-PT"],
  ];
  for (const [source, ui, want] of cases) assert.equal(list.userLang(source, ui), want, JSON.stringify([source, ui]));
  assert.equal(list.formatLanguageDisplayName("unknown", "en"), "Auto detect");
});
