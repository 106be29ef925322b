"use strict";
// The UI script's translation controls on the fake messaging page: the
// inline translate switch and where it goes (built-in rule, a cloud rule, a
// broken one), and the customer-language button with its popup.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

const DEFAULT_RULE = { selectors: ["[data-testid='conversation-compose-box-input']"], ref: "parent", closestSelector: "", position: "afterend" };

function plain(v) {
  return JSON.parse(JSON.stringify(v));
}

function uiPage(opts) {
  const o = opts || {};
  const cfg = Object.assign({ enabled: true, compose: true, inlineBtn: false, autoSend: true, sourceLang: "zh-CN",
    defaultCustomerLang: "auto", engine: "google_web", uiLang: "en", showFollowup: true }, o.cfg || {});
  const page = messagingPage({
    invoke: Object.assign({
      dlog: null,
      translate_text: (a) => "EN(" + a.text + ")",
      fetch_inline_button_config: { ok: false, error: "inline_button_fetch_failed" },
    }, o.invoke || {}),
    before(w) {
      w.__ombrelinTranslateBoot = Object.assign({}, cfg);
      w.__ombrelinTranslateCfg = Object.assign({}, cfg);
      for (const [k, v] of Object.entries(o.storage || {})) w.localStorage.setItem(k, v);
    },
    scripts: ["page-scripts/page-i18n.js", "page-scripts/vellum-lang-list.js", "page-scripts/vellum-engine-list.js",
      "page-scripts/ui-parity.js", "page-scripts/customer-lang.js", "page-scripts/send-hook.js"],
  });
  page.wa.openChat(o.chat || "15551230001@c.us");
  return page;
}

function switches(page) {
  return page.document.querySelectorAll(".wa-inline-translate-btn");
}

test("the switch sits after the composer's input and turns outgoing translation off and on", async () => {
  const page = uiPage();
  const { document: doc, window: w } = page;
  await page.flush(500);
  assert.equal(switches(page).length, 1);
  const btn = switches(page)[0];
  const input = page.wa.composer();
  assert.equal(btn.previousElementSibling, input.parentElement, "right after the input's holder");
  assert.deepEqual([btn.textContent, btn.getAttribute("data-state"), btn.getAttribute("aria-label")],
    ["ON", "enabled", "Input translation on, click to turn off"]);
  assert.deepEqual(plain(page.api.callsOf("fetch_inline_button_config").map((c) => c.args)), [{}]);
  assert.deepEqual(JSON.parse(w.localStorage.getItem("wa_inline_button_config")), DEFAULT_RULE);

  page.click(btn);
  assert.deepEqual([btn.textContent, btn.getAttribute("data-state")], ["OFF", "disabled"]);
  assert.equal(w.localStorage.getItem("inlineTranslateDisabled"), "1");
  assert.equal(input.getAttribute("aria-placeholder"), "Send original text — turn the switch on to translate →");
  page.wa.composerEditor().setText("原文");
  input.focus();
  page.key(input, "Enter");
  await page.flush(600);
  assert.deepEqual(plain(page.wa.sent.map((s) => s.text)), ["原文"]);

  // Ticks and page rebuilds never leave two switches.
  await page.flush(5000);
  const holder = input.parentElement;
  holder.parentElement.replaceChild(holder.cloneNode(true), holder);
  await page.flush(3000);
  assert.equal(switches(page).length, 1);
  assert.equal(doc.querySelectorAll("#ombrelin-tr-btn").length, 0);
  page.close();

  // The off position survives a reload; without compose or inline button
  // setting the switch goes and what the user sends is translated again.
  const again = uiPage({ storage: { inlineTranslateDisabled: "1" } });
  assert.equal(again.window.__inlineTranslateDisabled, true);
  await again.flush(500);
  assert.equal(switches(again)[0].getAttribute("data-state"), "disabled");
  again.window.__ombrelinTranslateCfg.compose = false;
  await again.flush(1300);
  assert.equal(switches(again).length, 0);
  assert.equal(again.window.__inlineTranslateDisabled, false);
  assert.equal(again.window.localStorage.getItem("inlineTranslateDisabled"), null);
  assert.match(again.wa.composer().getAttribute("aria-placeholder"), /^Reply\u00a0+Google Web > English$/);
  again.wa.composerEditor().setText("原文");
  again.wa.composer().focus();
  again.key(again.wa.composer(), "Enter");
  await again.flush(600);
  assert.deepEqual(plain(again.wa.sent.map((s) => s.text)), ["EN(原文)"]);
  again.close();

  const inlineOnly = uiPage({ cfg: { compose: false, inlineBtn: true } });
  await inlineOnly.flush(500);
  assert.equal(switches(inlineOnly).length, 1);
  inlineOnly.close();
});

test("the cloud's rule places the switch; a broken one falls back to the built-in placement", async () => {
  const cases = [
    { name: "closest, before", answer: { ok: true, selectors: ["#nothing-here", "[data-testid='compose-box']"], ref: "closest",
      closestSelector: "footer", position: "beforebegin", source: "extension/latest" },
      where: (b, doc) => b.nextElementSibling === doc.querySelector("#main footer") },
    { name: "anchor itself, inside at the end", answer: { ok: true, selectors: ["[data-testid='compose-box']"], ref: "self",
      closestSelector: "", position: "beforeend" },
      where: (b, doc) => b.parentElement === doc.querySelector("[data-testid='compose-box']") && !b.nextElementSibling },
    { name: "unknown position, closest without selector", answer: { ok: true, selectors: ["[data-testid='compose-box']"],
      ref: "closest", closestSelector: "", position: "middle" },
      where: (b, doc) => b.previousElementSibling === doc.querySelector("[data-testid='compose-box']") },
    { name: "selector the page rejects", answer: { ok: true, selectors: ["div[[[", ":::"], ref: "parent", closestSelector: "",
      position: "afterend" }, where: (b, doc) => b.previousElementSibling === doc.querySelector(".lexical-rich-text-input") },
    { name: "closest selector the page rejects", answer: { ok: true, selectors: ["[data-testid='conversation-compose-box-input']"],
      ref: "closest", closestSelector: "((", position: "afterend" },
      where: (b, doc) => b.previousElementSibling === doc.querySelector(".lexical-rich-text-input") },
  ];
  for (const c of cases) {
    const page = uiPage({ invoke: { fetch_inline_button_config: c.answer } });
    await page.flush(500);
    assert.equal(switches(page).length, 1, c.name);
    assert.ok(c.where(switches(page)[0], page.document), c.name);
    const stored = JSON.parse(page.window.localStorage.getItem("wa_inline_button_config"));
    assert.deepEqual(stored.selectors, c.answer.selectors.map((s) => s.trim()), c.name);
    assert.deepEqual(page.errors, [], c.name);
    page.close();
  }
});

test("a stale stored rule gives way to the default; a failed refresh keeps the stored one", async () => {
  const stale = uiPage({ storage: { wa_inline_button_config: JSON.stringify({ selectors: [".lexical-rich-text-input div"] }) } });
  assert.deepEqual(JSON.parse(stale.window.localStorage.getItem("wa_inline_button_config")), DEFAULT_RULE);
  stale.close();

  const kept = { selectors: ["[data-testid='compose-box']"], ref: "PARENT", closestSelector: " x ", position: "BeforeEnd" };
  for (const answer of [{ ok: false, error: "inline_button_parse_failed" }, { ok: true, selectors: [] }]) {
    const page = uiPage({ storage: { wa_inline_button_config: JSON.stringify(kept) }, invoke: { fetch_inline_button_config: answer } });
    await page.flush(500);
    assert.deepEqual(JSON.parse(page.window.localStorage.getItem("wa_inline_button_config")),
      { selectors: ["[data-testid='compose-box']"], ref: "parent", closestSelector: " x ", position: "beforeend" });
    assert.equal(switches(page)[0].parentElement, page.document.querySelector("footer .copyable-area"));
    page.close();
  }
});

test("the header gets the follow-up and customer-language buttons after its menu; the popup saves for this chat", async () => {
  const page = uiPage();
  const { document: doc, window: w } = page;
  const opened = [];
  w.__waFollowupI18nPacks = { zh: { customerTodos: "客户待办" }, en: { customerTodos: "Customer todos" } };
  w.__waFollowupTodos = { open: (b) => opened.push(b), onHeaderReady: () => {} };
  await page.flush(500);
  const todo = doc.querySelector(".wa-followup-todo-btn");
  assert.equal(todo.getAttribute("aria-label"), "Customer todos");
  page.click(todo);
  assert.deepEqual(opened, [todo]);
  const tools = Array.from(doc.querySelector(".conversation-tools").children);
  assert.equal(tools.length, 4);
  assert.ok(tools[2].querySelector(".wa-followup-todo-btn") && tools[3].querySelector(".customer-lang-button"));
  assert.equal(tools[1].querySelector("button").getAttribute("data-testid"), "conversation-menu-button");
  assert.ok(tools[2].classList.contains("wa-followup-todo-item") && tools[2].classList.contains("conversation-tool"));
  assert.ok(tools[3].classList.contains("customer-lang-item"));

  const langBtn = doc.querySelector(".customer-lang-button");
  page.click(langBtn);
  const popup = doc.querySelector(".customer-lang-popup");
  assert.ok(popup);
  assert.equal(popup.querySelector(".customer-lang-popup-title").textContent, "Customer language");
  const select = popup.querySelector("select.customer-lang-select");
  assert.equal(select.value, "auto");
  select.value = "ja";
  select.dispatchEvent(new w.Event("change", { bubbles: true }));
  const engine = popup.querySelector("#translationEngineSelect");
  engine.value = "bing";
  engine.dispatchEvent(new w.Event("change", { bubbles: true }));
  const map = JSON.parse(w.localStorage.getItem("customerLanguageSettings"));
  assert.deepEqual([map["+15551230001"].targetLang, map["+15551230001"].engine], ["ja", "bing"]);
  assert.match(page.wa.composer().getAttribute("aria-placeholder"), /> Japanese$/);

  // Another chat opened while the popup is up: its choice is not saved there.
  page.wa.openChat("4915112345678@c.us");
  select.value = "fr";
  select.dispatchEvent(new w.Event("change", { bubbles: true }));
  assert.equal(JSON.parse(w.localStorage.getItem("customerLanguageSettings"))["Lena Berger"], undefined);

  // A press outside closes; the button toggles.
  page.click(langBtn);
  assert.ok(doc.querySelector(".customer-lang-popup"));
  await page.flush(1);
  page.pointerDown(doc.body);
  assert.equal(doc.querySelector(".customer-lang-popup"), null);

  // Follow-up switched off: only the language button follows the menu.
  w.__ombrelinTranslateCfg.showFollowup = false;
  await page.flush(1300);
  assert.equal(doc.querySelectorAll(".wa-followup-todo-item").length, 0);
  assert.equal(doc.querySelectorAll(".customer-lang-item").length, 1);
  assert.deepEqual(page.errors, []);
  page.close();
});

test("the header buttons, the open language popup and the switch take a new interface language", async () => {
  const page = uiPage({ cfg: { uiLang: "zh" } });
  const { document: doc, window: w } = page;
  w.__waFollowupI18nPacks = { zh: { customerTodos: "客户待办" }, en: { customerTodos: "Customer todos" } };
  w.__waFollowupTodos = { open: () => {}, onHeaderReady: () => {} };
  await page.flush(500);
  page.click(doc.querySelector(".customer-lang-button"));
  const shown = () => [
    doc.querySelector(".customer-lang-button").title,
    doc.querySelector(".wa-followup-todo-btn").getAttribute("aria-label"),
    doc.querySelector(".customer-lang-popup-title").textContent,
    doc.querySelector(".customer-lang-popup select.customer-lang-select option").textContent,
    switches(page)[0].title,
  ];
  assert.deepEqual(shown(), ["客户语言设置", "客户待办", "客户语言设置", "自动检测语言", "输入框翻译已开启，点击关闭"]);
  w.__ombrelinTranslateCfg = Object.assign({}, w.__ombrelinTranslateCfg, { uiLang: "en" });
  w.dispatchEvent(new w.CustomEvent("ombrelin-translate-config", { detail: w.__ombrelinTranslateCfg }));
  await page.flush(200);
  assert.deepEqual(shown(), ["Customer language", "Customer todos", "Customer language", "Auto detect",
    "Input translation on, click to turn off"]);
  assert.equal(doc.querySelectorAll(".customer-lang-popup").length, 1);
  assert.deepEqual(page.errors, []);
  page.close();
});
