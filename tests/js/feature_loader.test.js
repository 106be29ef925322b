"use strict";
// The account page's feature loader: the converter's stand-in loads the
// converter once and opens it with the caller's options, the follow-up
// to-dos load while their switch is on (at start or later), and only the
// features of the loader's list are asked for.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

const FILES = { fx: ["page-scripts/fx-panel.js"] };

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
    scripts: ["page-scripts/page-i18n.js", "page-scripts/feature-loader.js"],
  });
  page.state = state;
  return page;
}
const loads = (page) => page.api.callsOf("load_page_feature").map((c) => c.args.name);

test("the converter loads on its first opening and opens with the caller's options", async () => {
  const page = setup({ boot: { showFollowup: false } });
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
  const on = setup({ boot: { showFollowup: true } });
  await on.api.settle();
  assert.deepEqual(loads(on), ["followup"]);
  on.close();

  const off = setup({ boot: { showFollowup: false } });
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
  const kept = setup({ boot: { showFollowup: false }, stored: "[]" });
  await kept.api.settle();
  assert.deepEqual(loads(kept), ["followup"]);
  kept.close();
});

test("only listed features are asked for; a failed load may be tried again", async () => {
  const page = setup({ boot: { showFollowup: false }, failWith: "no engine" });
  const w = page.window;
  await assert.rejects(w.__ombrelinLoadFeature("page-main"), /unknown page feature/);
  await assert.rejects(w.__ombrelinLoadFeature("__proto__"), /unknown page feature/);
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
