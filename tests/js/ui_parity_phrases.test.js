"use strict";
// The quick-phrase block of the UI script on the fake messaging page: the
// list rules, saving, the cloud sync against a scripted relay, the bar and
// its dialog.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage, reject } = require("./harness");

const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.UTC(2026, 0, 1);

// A page whose translate config holds |list| and |meta|; the config
// function stands in for the main script's (it fires the config event).
function phrasePage(opts) {
  const o = opts || {};
  const saves = [];
  const cloud = { items: (o.cloud || []).slice(), pushes: [], pulls: [], pushAnswer: null, pullAnswer: null };
  const invoke = {
    dlog: null,
    save_quick_phrases: (args) => {
      saves.push(args);
      if (o.saveFails) throw new Error(o.saveFails);
      return null;
    },
    common_phrases_pull: (args) => {
      cloud.pulls.push(args);
      if (cloud.pullAnswer) return cloud.pullAnswer(args);
      return { ok: true, common_phrases: cloud.items, revision: 42, server_time: 99, delta: false, since: args.since };
    },
    common_phrases_push: (args) => {
      cloud.pushes.push(args);
      if (cloud.pushAnswer) return cloud.pushAnswer(args);
      return { ok: true, common_phrases: null, revision: 50, server_time: 60, mode: "merge", conflict_skipped: 0 };
    },
  };
  const page = messagingPage({
    invoke,
    clock: NOW,
    before(window) {
      window.__ombrelinTranslateCfg = {
        uiLang: o.uiLang || "en",
        showPhrases: o.show !== false,
        quickPhrasesJson: JSON.stringify(o.list || []),
        quickPhrasesSyncMetaJson: JSON.stringify(o.meta || { lastSyncAt: 0, dirtyIds: [] }),
      };
      window.__ombrelinApplyTranslateConfig = function (c) {
        window.__ombrelinTranslateCfg = Object.assign({}, window.__ombrelinTranslateCfg, c);
        window.dispatchEvent(new window.CustomEvent("ombrelin-translate-config", { detail: c }));
      };
      window.__notices = [];
      window.__ombrelinNotice = (m) => window.__notices.push(m);
      if (o.signedIn) window.__ombrelinCaps = { loggedIn: true };
    },
  });
  page.wa.openChat("15551230001@c.us");
  page.load("page-scripts/page-i18n.js");
  page.load("page-scripts/ui-parity.js");
  page.saves = saves;
  page.cloud = cloud;
  page.phrases = page.window.__ombrelinPhrases;
  page.lastSaved = () => JSON.parse(saves[saves.length - 1].phrasesJson);
  page.lastMeta = () => JSON.parse(saves[saves.length - 1].syncMetaJson);
  page.signIn = (on) => {
    page.window.__ombrelinCaps = { loggedIn: on };
    page.window.__ombrelinOnPhraseMembershipUpdate();
  };
  return page;
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const item = (id, text, extra) => Object.assign({ id, text, order: 0, updatedAt: 1000 }, extra || {});

test("merge, purge and order follow the list rules", async () => {
  const page = phrasePage({});
  const P = page.phrases;
  const base = [item("a", "base", { updatedAt: NOW - 5 })];
  assert.equal(P.mergePhraseLists(base, [item("a", "same", { updatedAt: NOW - 5 })])[0].text, "same");
  assert.equal(P.mergePhraseLists(base, [item("a", "older", { updatedAt: NOW - 6 })])[0].text, "base");
  assert.equal(P.mergePhraseLists(base, [item("a", "", { updatedAt: 3, deletedAt: NOW - 4 })])[0].deletedAt, NOW - 4);

  const at = (age) => item("t", "", { deletedAt: NOW - age });
  assert.equal(P.normalizePhraseList([at(30 * DAY)]).length, 1, "exactly 30 days stays");
  assert.equal(P.normalizePhraseList([at(30 * DAY + 1)]).length, 0, "one millisecond more goes");
  assert.equal(P.normalizePhraseList([{ text: "" }, null, 5, "  "]).length, 0);
  const stored0 = P.normalizePhraseList([{ id: "z", text: "x", updatedAt: 0 }])[0];
  assert.equal(stored0.updatedAt, NOW, "updatedAt 0 takes the current time");

  const alive = P.aliveSortedPhrases([item("b", "B", { order: 1 }), item("c", "C", { order: 0 }), item("a", "A", { order: 1 })]);
  assert.deepEqual(plain(alive.map((p) => p.id)), ["c", "a", "b"]);
  page.close();
});

test("ten quick edits give one push 1500 ms after the last; the pushed ids are clean", async () => {
  const page = phrasePage({ signedIn: true, list: [item("a", "A")], meta: { lastSyncAt: 42, dirtyIds: [] } });
  await page.flush(2000);
  assert.equal(page.cloud.pulls[0].since, 42, "signed in at load with phrases: incremental pull");
  assert.equal(page.cloud.pushes.length, 0);
  for (let i = 0; i < 10; i++) {
    if (i) await page.flush(100);
    page.phrases.editPhrase("a", "edit " + i);
  }
  await page.flush(1400);
  assert.equal(page.cloud.pushes.length, 0);
  await page.flush(100);
  assert.equal(page.cloud.pushes.length, 1);
  assert.deepEqual(page.cloud.pushes[0].payload.changes.map((c) => [c.id, c.text]), [["a", "edit 9"]]);
  await page.api.settle();
  assert.deepEqual(page.lastMeta(), { lastSyncAt: 50, dirtyIds: [] });
  page.close();
});

test("an edit made while a push is under way stays dirty and goes in the next push", async () => {
  const page = phrasePage({ signedIn: true, list: [item("a", "A"), item("b", "B", { order: 1 })] });
  await page.flush(2000);
  let release;
  page.cloud.pushAnswer = () => new Promise((r) => (release = r));
  page.phrases.editPhrase("a", "first");
  await page.flush(1500);
  assert.equal(page.cloud.pushes.length, 1);
  page.phrases.editPhrase("a", "second");
  await page.flush(1500); // the timer fires during the push: wanted again afterwards
  assert.equal(page.cloud.pushes.length, 1);
  page.cloud.pushAnswer = null;
  release({ ok: true, revision: 7 });
  await page.flush(10);
  assert.deepEqual(plain(page.phrases.syncMeta().dirtyIds), ["a"]);
  await page.flush(1500);
  assert.equal(page.cloud.pushes.length, 2);
  assert.equal(page.cloud.pushes[1].payload.changes[0].text, "second");
  await page.api.settle();
  assert.deepEqual(plain(page.phrases.syncMeta().dirtyIds), []);
  page.close();
});

test("dirty ids without a phrase are dropped instead of filling the meta", async () => {
  const stale = Array.from({ length: 199 }, (_, i) => "gone" + i);
  const page = phrasePage({ signedIn: true, list: [item("a", "A")], meta: { lastSyncAt: 3, dirtyIds: stale.concat(["a"]) } });
  await page.flush(2000);
  assert.equal(page.cloud.pushes.length, 1, "dirty ids remain after the start-up pull: pushed at once");
  assert.deepEqual(page.cloud.pushes[0].payload.changes.map((c) => c.id), ["a"]);
  await page.api.settle();
  assert.deepEqual(page.lastMeta().dirtyIds, []);
  page.close();
});

test("signing in keeps phrases made while signed out, merges the cloud's and pushes them", async () => {
  const page = phrasePage({ cloud: [item("c1", "from cloud", { updatedAt: 500 })] });
  await page.flush(2000);
  assert.equal(page.cloud.pulls.length, 0, "signed out: no pull");
  page.phrases.addPhrase("made offline");
  await page.flush(2000);
  assert.equal(page.cloud.pushes.length, 0, "signed out: no push");

  page.signIn(true);
  await page.flush(10);
  assert.equal(page.cloud.pulls[0].since, 0, "a full pull at sign-in");
  assert.equal(page.cloud.pushes.length, 1);
  assert.deepEqual(page.cloud.pushes[0].payload.changes.map((c) => c.text), ["made offline"]);
  await page.api.settle();
  const texts = plain(page.phrases.aliveSortedPhrases(page.lastSaved()).map((p) => p.text)).sort();
  assert.deepEqual(texts, ["from cloud", "made offline"]);
  assert.equal(page.saves.some((s) => s.replace), false, "nothing was emptied");

  // Signing out hides the bar; emptying the stored list is the program's
  // (which keeps what the cloud never took): the page saves nothing then.
  const saves = page.saves.length;
  const w = page.window;
  Object.assign(w.__ombrelinTranslateCfg || w.__ombrelinTranslateBoot, {
    quickPhrasesJson: "[]",
    quickPhrasesSyncMetaJson: '{"lastSyncAt":0,"dirtyIds":[]}',
  });
  page.signIn(false);
  await page.api.settle();
  assert.equal(page.saves.length, saves);
  assert.equal(page.document.querySelector(".waqp-phrase-bar"), null);
  page.close();
});

test("the bar shows the phrases, pastes one into the composer and the dialog deletes with a tombstone", async () => {
  const page = phrasePage({ signedIn: true, list: [item("a", "Hello there", { order: 0 }), item("b", "Bye", { order: 1 })] });
  await page.flush(2000);
  const bar = page.document.querySelector("footer .waqp-phrase-bar");
  assert.ok(bar);
  assert.equal(bar.getAttribute("data-ob-sig"), "a:Hello there|b:Bye");
  const items = bar.querySelectorAll("ol.waqp-phrase-list li.waqp-phrase-item");
  assert.equal(items.length, 2);
  page.wa.composerEditor();
  page.click(items[0]);
  assert.equal(page.wa.composerText(), "Hello there");
  assert.equal(page.wa.sent.length, 0, "nothing is sent");

  // A footer rebuilt by the page gets its bar back at once.
  bar.remove();
  await page.flush(0);
  assert.ok(page.document.querySelector("footer .waqp-phrase-bar"));

  page.click(page.document.querySelector(".waqp-phrase-settings"));
  const overlay = page.document.getElementById("waqp-phrase-modal-overlay");
  assert.ok(overlay);
  const rows = overlay.querySelectorAll(".waqp-row[data-id]");
  assert.equal(rows.length, 2);
  page.click(rows[1].querySelector(".waqp-delete"));
  await page.flush(0);
  const stored = page.lastSaved().find((p) => p.id === "b");
  assert.ok(stored.deletedAt > 0, "a tombstone");
  assert.equal(stored.text, "Bye");
  assert.deepEqual(page.lastMeta().dirtyIds, ["b"]);
  assert.equal(page.document.querySelectorAll("footer .waqp-phrase-item").length, 1);
  await page.flush(1500);
  assert.equal(page.cloud.pushes[0].payload.changes[0].deletedAt, stored.deletedAt);

  // Adding through the dialog; Escape closes it.
  const area = overlay.querySelector("#waqp-new-phrase");
  area.value = "  New one ";
  page.key(area, "Enter", { ctrlKey: true });
  await page.flush(0);
  assert.equal(page.lastSaved().filter((p) => !p.deletedAt).map((p) => p.text).join(","), "Hello there,New one");
  page.key(page.document.body, "Escape");
  assert.equal(page.document.getElementById("waqp-phrase-modal-overlay"), null);
  page.close();
});

test("a refused save is shown and its ids stay dirty; a pulled phrase too long is left out with a notice", async () => {
  const page = phrasePage({ saveFails: "too many phrases", list: [item("a", "A")] });
  await page.flush(100);
  page.phrases.editPhrase("a", "changed");
  await page.api.settle();
  assert.deepEqual(plain(page.window.__notices), ["Could not save quick phrases: too many phrases"]);
  assert.deepEqual(plain(page.phrases.syncMeta().dirtyIds), ["a"]);
  page.close();

  const long = "x".repeat(2001);
  const page2 = phrasePage({ signedIn: true, cloud: [item("l", long), item("ok", "fine", { order: 1 })] });
  await page2.flush(2000);
  assert.deepEqual(plain(page2.phrases.aliveSortedPhrases(page2.lastSaved()).map((p) => p.id)), ["ok"]);
  assert.equal(page2.window.__notices.length, 1);
  assert.match(page2.window.__notices[0], /longer than 2000 characters/);
  page2.close();
});

test("answers without ok change nothing", async () => {
  const page = phrasePage({ signedIn: true, list: [item("a", "A")], meta: { lastSyncAt: 5, dirtyIds: ["a"] } });
  page.api.answer("common_phrases_pull", { ok: false, unauthorized: true });
  page.api.answer("common_phrases_push", reject("phrases_push join failed: boom"));
  await page.flush(2000);
  assert.deepEqual(plain(page.phrases.syncMeta()), { lastSyncAt: 5, dirtyIds: ["a"] });
  page.close();
});

test("a deletion the settings window stored reaches the cloud from a signed-in page", async () => {
  const page = phrasePage({ signedIn: true, list: [item("a", "A"), item("b", "B", { order: 1 })] });
  await page.flush(2000);
  assert.equal(page.cloud.pushes.length, 0);
  const tomb = item("b", "B", { order: 1, updatedAt: NOW, deletedAt: NOW });
  page.window.__ombrelinApplyTranslateConfig({
    quickPhrasesJson: JSON.stringify([item("a", "A"), tomb]),
    quickPhrasesSyncMetaJson: JSON.stringify({ lastSyncAt: 42, dirtyIds: ["b"] }),
  });
  assert.equal(page.document.querySelectorAll("footer .waqp-phrase-item").length, 1);
  await page.flush(1500);
  assert.equal(page.cloud.pushes.length, 1);
  assert.deepEqual(page.cloud.pushes[0].payload.changes, [tomb]);
  page.close();
});

test("the bar and the open dialog take a new interface language without a reload", async () => {
  const page = phrasePage({ uiLang: "zh", list: [item("a", "Hello", { order: 0 }), item("b", "Bye", { order: 1 })] });
  await page.flush(1000);
  page.click(page.document.querySelector(".waqp-phrase-settings"));
  const overlay = page.document.getElementById("waqp-phrase-modal-overlay");
  const texts = () => [
    page.document.querySelector(".waqp-phrase-settings").title,
    overlay.querySelector(".waqp-head").textContent,
    overlay.querySelector(".waqp-head button").title,
    overlay.querySelector("label").textContent.trim(),
    overlay.querySelector("#waqp-new-phrase").placeholder,
    overlay.querySelector("#waqp-add-phrase").textContent,
    overlay.querySelector(".waqp-delete").textContent,
    overlay.querySelector(".waqp-row[data-id] button").title,
  ];
  assert.deepEqual(texts(), ["常用短语", "常用短语×", "关闭", "显示常用语列表", "输入新的常用语", "添加", "删除", "上移"]);
  overlay.querySelector("#waqp-new-phrase").value = "half typed";
  page.window.__ombrelinApplyTranslateConfig({ uiLang: "en" });
  await page.flush(100);
  assert.deepEqual(texts(), ["Quick phrases", "Quick phrases×", "Close", "Show phrase list", "Enter a new phrase", "Add",
    "Delete", "Move up"]);
  assert.equal(overlay.querySelector("#waqp-new-phrase").value, "half typed", "the dialog stays, with what was typed");
  page.close();
});

test("a page not shown draws a handed-over list when shown; a change leaving the phrases alone redraws nothing", async () => {
  const page = phrasePage({ list: [item("a", "A")] });
  await page.flush(1000);
  const bar = () => page.document.querySelector("footer .waqp-phrase-bar");
  const texts = () => Array.from(bar().querySelectorAll(".waqp-phrase-item")).map((li) => li.textContent).join(",");
  const drawn = bar();
  page.window.__ombrelinApplyTranslateConfig({ historyEngine: "bing" });
  await page.flush(100);
  assert.equal(bar(), drawn, "another member's change keeps the bar");

  let hidden = true;
  Object.defineProperty(page.document, "hidden", { configurable: true, get: () => hidden });
  const two = [item("a", "A"), item("b", "B", { order: 1 })];
  page.window.__ombrelinApplyTranslateConfig({ quickPhrasesJson: JSON.stringify(two) });
  page.document.body.appendChild(page.document.createElement("div"));
  await page.flush(1000);
  page.phrases.renderPhraseBar();
  assert.equal(bar(), drawn, "not redrawn while not shown");
  assert.deepEqual(plain(page.phrases.aliveSortedPhrases(page.phrases.phrasesCacheGet()).map((p) => p.id)), ["a", "b"],
    "the list is the handed-over one");
  hidden = false;
  page.document.dispatchEvent(new page.window.Event("visibilitychange"));
  assert.equal(texts(), "A,B");
  page.close();
});

test("a push that failed is tried again at the next configuration change, whatever it changes", async () => {
  const page = phrasePage({ signedIn: true, list: [item("a", "A")], meta: { lastSyncAt: 5, dirtyIds: ["a"] } });
  page.cloud.pushAnswer = () => {
    throw new Error("offline");
  };
  await page.flush(2000);
  const tried = page.cloud.pushes.length;
  assert.ok(tried >= 1, "pushed at the start");
  page.cloud.pushAnswer = null;
  await page.flush(3000);
  assert.equal(page.cloud.pushes.length, tried);
  page.window.__ombrelinApplyTranslateConfig({ historyEngine: "bing" });
  await page.flush(1500);
  assert.equal(page.cloud.pushes.length, tried + 1);
  await page.api.settle();
  assert.deepEqual(plain(page.phrases.syncMeta().dirtyIds), []);
  page.close();
});
