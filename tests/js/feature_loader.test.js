"use strict";
// The account page's feature loader: the converter's stand-in loads the
// converter once and opens it with the caller's options, the follow-up
// to-dos load while their switch is on (at start or later), the AI panels
// and voice-to-text once a conversation shows messages, the country row
// once the chat list is there while it or the converter's button is on, and
// only the features of the loader's list are asked for.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

const FILES = {
  fx: ["page-scripts/fx-panel.js"],
  ai: ["page-scripts/ai-suggest-reply.js", "page-scripts/ai-explain.js"],
  voice: ["page-scripts/voice-stt.js"],
  country: ["page-scripts/country-info.js"],
  "customer-lang": ["page-scripts/customer-lang.js"],
};
// The switches of the features that load at start on the fake page.
const QUIET = { showFollowup: false, showCountry: false, showFx: false };

// A page whose native side evaluates a feature's files as the program does
// (or fails with |failWith| while it is set).
function setup(options) {
  const opts = options || {};
  const state = { failWith: opts.failWith || "" };
  const page = messagingPage({
    invoke: {
      load_page_feature: (args) => {
        if (state.failWith) throw new Error(state.failWith);
        const files = FILES[args.name];
        if (!files) throw new Error("no such page feature");
        for (const f of files) page.load(f);
        page.window.__ombrelinFeatureLoaded(args.name);
        return true;
      },
      fetch_fx_rates: () => ({ ok: true, base: "CNY", rates: { CNY: 1, JMD: 21.5 }, updatedAt: page.window.Date.now(),
        cached: false, source: "fake" }),
    },
    before(w) {
      w.__ombrelinTranslateBoot = Object.assign({ uiLang: "en" }, opts.boot || {});
      if (opts.stored) w.localStorage.setItem("wa_chrome_local:followupTodos", opts.stored);
    },
    scripts: ["page-scripts/page-i18n.js", "page-scripts/vellum-lang-list.js", "page-scripts/vellum-engine-list.js",
      "page-scripts/ui-parity.js", "page-scripts/ai-suggest-helpers.js", "page-scripts/feature-loader.js"],
  });
  page.state = state;
  return page;
}
const loads = (page) => page.api.callsOf("load_page_feature").map((c) => c.args.name);

test("the converter loads on its first opening and opens with the caller's options", async () => {
  const page = setup({ boot: QUIET });
  const w = page.window;
  assert.equal(w.__ombrelinFxInstalled, undefined);
  const standIn = w.__ombrelinShowFxPopup;
  assert.equal(typeof standIn, "function");
  await page.flush(10);
  assert.deepEqual(loads(page), []);

  await standIn({ localCurrency: "JMD", currencyDetected: true });
  await page.api.settle();
  await page.flush(60);
  assert.deepEqual(loads(page), ["fx"]);
  assert.equal(w.__ombrelinFxInstalled, true);
  assert.notEqual(w.__ombrelinShowFxPopup, standIn);
  assert.equal(page.document.querySelector(".wa-fx-target-badge").textContent, "JMD");

  // A later call through a kept reference asks for nothing more.
  await standIn({ localCurrency: "", currencyDetected: false });
  await page.api.settle();
  assert.deepEqual(loads(page), ["fx"]);
  page.close();
});

test("the follow-up to-dos load while their switch is on, once, or while the page keeps to-dos", async () => {
  const on = setup({ boot: Object.assign({}, QUIET, { showFollowup: true }) });
  await on.api.settle();
  assert.deepEqual(loads(on), ["followup"]);
  on.close();

  const off = setup({ boot: QUIET });
  await off.api.settle();
  assert.deepEqual(loads(off), []);
  const config = (cfg) => off.window.dispatchEvent(new off.window.CustomEvent("ombrelin-translate-config", { detail: cfg }));
  config({ showFollowup: false });
  config(null);
  await off.api.settle();
  assert.deepEqual(loads(off), []);
  config({ showFollowup: true });
  config({ showFollowup: true });
  await off.api.settle();
  assert.deepEqual(loads(off), ["followup"]);
  off.close();

  // Switched off with to-dos kept in the page: they load, to keep syncing.
  const kept = setup({ boot: QUIET, stored: "[]" });
  await kept.api.settle();
  assert.deepEqual(loads(kept), ["followup"]);
  kept.close();
});

test("only listed features are asked for; a failed load may be tried again", async () => {
  const page = setup({ boot: QUIET, failWith: "no engine" });
  const w = page.window;
  await assert.rejects(w.__ombrelinLoadFeature("page-main"), /unknown page feature/);
  await assert.rejects(w.__ombrelinLoadFeature("__proto__"), /unknown page feature/);
  await assert.rejects(w.__ombrelinLoadFeature("ai-explain.js"), /unknown page feature/);
  assert.deepEqual(loads(page), []);

  await assert.rejects(w.__ombrelinShowFxPopup({ localCurrency: "", currencyDetected: false }), /no engine/);
  assert.deepEqual(loads(page), ["fx"]);
  page.state.failWith = "";
  await w.__ombrelinShowFxPopup({ localCurrency: "", currencyDetected: false });
  await page.api.settle();
  assert.deepEqual(loads(page), ["fx", "fx"]);
  assert.equal(w.__ombrelinFxInstalled, true);
  // The loader installs once.
  const load = w.__ombrelinLoadFeature;
  page.load("page-scripts/feature-loader.js");
  assert.equal(w.__ombrelinLoadFeature, load);
  page.close();
});

test("the header's language button joins once a chat is open, the AI panels and voice-to-text once it shows messages", async () => {
  const page = setup({ boot: QUIET });
  const w = page.window;
  await page.flush(5000);
  assert.deepEqual(loads(page), []);
  for (const flag of ["__OmbrelinAiSuggestInstalled", "__OmbrelinAiExplainInstalled", "__OmbrelinVoiceSttInstalled"])
    assert.equal(w[flag], undefined, flag);

  // An open chat without messages needs only the header's button.
  w.__fakeWa.openChat("15551230001@c.us");
  page.document.querySelector('[data-testid="conversation-panel-messages"]').textContent = "";
  await page.flush(1000);
  await page.api.settle();
  assert.deepEqual(loads(page), ["customer-lang"]);
  await page.flush(1000);
  assert.ok(page.document.querySelector('header[data-testid="conversation-header"] .customer-lang-item .customer-lang-button'));
  w.__fakeWa.addMessage("15551230001@c.us", { dir: "in", text: "hola" });
  await page.flush(1000);
  await page.api.settle();
  assert.deepEqual(loads(page).sort(), ["ai", "customer-lang", "voice"]);
  assert.equal(typeof w.__waAiExplain, "object");
  assert.equal(w.__OmbrelinAiSuggestInstalled, true);
  assert.equal(w.__OmbrelinVoiceSttInstalled, true);

  // More messages and chats ask for nothing more.
  w.__fakeWa.addMessage("15551230001@c.us", { dir: "in", text: "otra vez" });
  await page.flush(2000);
  await page.api.settle();
  assert.deepEqual(loads(page).sort(), ["ai", "customer-lang", "voice"]);
  page.close();
});

test("the country row joins once the chat list is there while it or the converter's button is on", async () => {
  for (const [boot, want] of [
    [{ showFollowup: false }, ["country"]],
    [{ showFollowup: false, showCountry: false }, ["country"]],
    [{ showFollowup: false, showFx: false }, ["country"]],
    [QUIET, []],
  ]) {
    const page = setup({ boot });
    await page.flush(1000);
    await page.api.settle();
    assert.deepEqual(loads(page), want, JSON.stringify(boot));
    assert.equal(typeof page.window.__ombrelinGetCountryInfo, want.length ? "function" : "undefined");
    page.close();
  }

  // Switched on later: it joins then, once.
  const later = setup({ boot: QUIET });
  const w = later.window;
  const config = (cfg) => {
    w.__ombrelinTranslateCfg = cfg;
    w.dispatchEvent(new w.CustomEvent("ombrelin-translate-config", { detail: cfg }));
  };
  config(Object.assign({}, QUIET, { uiLang: "en" }));
  await later.flush(1000);
  assert.deepEqual(loads(later), []);
  config(Object.assign({}, QUIET, { showFx: true }));
  config(Object.assign({}, QUIET, { showCountry: true, showFx: true }));
  await later.flush(1000);
  await later.api.settle();
  assert.deepEqual(loads(later), ["country"]);
  assert.equal(typeof w.__ombrelinGetCountryInfo, "function");
  later.close();
});

test("a feature the native side could not load is asked for again at a later change of the page", async () => {
  const page = setup({ boot: Object.assign({}, QUIET, { showCountry: true }), failWith: "busy" });
  await page.flush(1000);
  await page.api.settle();
  assert.deepEqual(loads(page), ["country"]);
  page.state.failWith = "";
  page.document.body.appendChild(page.document.createElement("div"));
  await page.flush(1000);
  await page.api.settle();
  assert.deepEqual(loads(page), ["country", "country"]);
  assert.equal(typeof page.window.__ombrelinGetCountryInfo, "function");
  page.close();
});
