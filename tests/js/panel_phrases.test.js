"use strict";
// The settings window's quick-phrase manager on its own, with a stub panel
// context whose write queue reads and writes a settings record in memory.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage } = require("./harness");

const NOW = Date.UTC(2026, 0, 1);
const plain = (v) => JSON.parse(JSON.stringify(v));
const item = (id, text, extra) => Object.assign({ id, text, order: 0, updatedAt: 1000 }, extra || {});

async function managerPage(list, meta, opts) {
  const o = opts || {};
  const p = createPage({ invoke: null, clock: NOW });
  p.document.body.innerHTML =
    '<section id="interface"><button type="button" id="waqp-phrase-settings">⚙</button>' +
    '<input type="checkbox" id="show_quick_phrases"' + (o.show === false ? "" : " checked") + "></section>";
  p.load("settings-ui/once.js");
  p.load("settings-ui/panel-phrases.js");
  const store = {
    record: {
      ui_lang: "en",
      show_quick_phrases: true,
      quick_phrases_json: typeof list === "string" ? list : JSON.stringify(list),
      quick_phrases_sync_meta_json: JSON.stringify(meta || { lastSyncAt: 9, dirtyIds: [] }),
    },
    writes: 0,
  };
  const notes = [];
  const ctx = {
    invoke(cmd) {
      if (cmd === "get_settings") return Promise.resolve(plain(store.record));
      return Promise.reject(new Error("unknown " + cmd));
    },
    t: (key) => ({ "save.fail": "Could not save changes: {error}", "interface.phrasesEmpty": "No phrases yet." })[key] || key,
    lang: () => "en",
    note: (text, kind) => notes.push([text, kind]),
    // As the settings page's queue: the copy carries the phrase list only
    // when asked, and the write keeps what it left out.
    enqueueWrite(fn, options) {
      const fresh = plain(store.record);
      if (!(options && options.phrases)) {
        delete fresh.quick_phrases_json;
        delete fresh.quick_phrases_sync_meta_json;
      }
      return Promise.resolve(fn(fresh)).then((record) => {
        if (record === null || record === undefined) return undefined;
        if (o.failWrite) throw new Error(o.failWrite);
        store.record = Object.assign(plain(store.record), plain(record));
        store.writes += 1;
        return null;
      });
    },
  };
  p.panel = p.window.__vellumPanels.phrases;
  p.panel.mount(p.document.getElementById("interface"), ctx);
  p.store = store;
  p.notes = notes;
  p.stored = () => JSON.parse(store.record.quick_phrases_json);
  p.meta = () => JSON.parse(store.record.quick_phrases_sync_meta_json);
  p.click(p.document.getElementById("waqp-phrase-settings"));
  await p.flush(0);
  p.rows = () => Array.from(p.document.querySelectorAll("#phrase-manage-list .phrase-row"));
  return p;
}

test("adding counts only alive phrases, marks the id dirty and stores the switch", async () => {
  const list = [item("a", "A"), item("b", "B", { order: 1 }), item("c", "C", { order: 2 }),
    item("x", "", { deletedAt: 5 }), item("y", "Y", { deletedAt: 6, order: 7 })];
  const p = await managerPage(list, null, { show: false });
  assert.equal(p.rows().length, 3);
  assert.equal(p.document.activeElement.id, "phrase-manage-new");
  const area = p.document.getElementById("phrase-manage-new");
  area.value = "  fourth ";
  p.key(area, "Enter", { ctrlKey: true });
  await p.flush(0);
  const added = p.stored().find((x) => x.text === "fourth");
  assert.equal(added.order, 3);
  assert.equal(added.updatedAt, NOW);
  assert.deepEqual(p.meta(), { lastSyncAt: 9, dirtyIds: [added.id] });
  assert.equal(p.store.record.show_quick_phrases, false, "the switch as the page shows it");
  assert.equal(p.stored().filter((x) => x.deletedAt).length, 2, "tombstones stay");
  assert.equal(p.rows().length, 4);
  p.close();
});

test("deleting, and editing to blank, leave a tombstone and a dirty id", async () => {
  const p = await managerPage([item("a", "A"), item("b", "B", { order: 1 })]);
  p.click(p.rows()[0].querySelector(".phrase-delete"));
  await p.flush(0);
  const a = p.stored().find((x) => x.id === "a");
  assert.deepEqual(a, { id: "a", text: "A", order: 0, updatedAt: NOW, deletedAt: NOW });
  assert.equal(p.rows().length, 1);

  const area = p.rows()[0].querySelector("textarea");
  area.value = "   ";
  area.dispatchEvent(new p.window.FocusEvent("blur"));
  await p.flush(0);
  const b = p.stored().find((x) => x.id === "b");
  assert.equal(b.deletedAt, NOW);
  assert.equal(b.text, "B");
  assert.deepEqual(p.meta().dirtyIds, ["a", "b"]);
  assert.match(p.document.getElementById("phrase-manage-list").textContent, /No phrases yet/);
  p.close();
});

test("moving renumbers every alive phrase with one time and marks them all dirty", async () => {
  const p = await managerPage([item("a", "A"), item("b", "B", { order: 1 }), item("c", "C", { order: 2 }),
    item("t", "T", { deletedAt: 3 })]);
  assert.equal(p.rows()[0].querySelector(".phrase-up").disabled, true);
  assert.equal(p.rows()[2].querySelector(".phrase-down").disabled, true);
  p.click(p.rows()[1].querySelector(".phrase-up"));
  await p.flush(0);
  const byId = Object.fromEntries(p.stored().map((x) => [x.id, x]));
  assert.deepEqual([byId.b.order, byId.a.order, byId.c.order], [0, 1, 2]);
  assert.deepEqual([byId.a.updatedAt, byId.b.updatedAt, byId.c.updatedAt], [NOW, NOW, NOW]);
  assert.deepEqual(p.meta().dirtyIds, ["b", "a", "c"]);
  assert.equal(byId.t.deletedAt, 3);
  p.close();
});

test("list rules: equal versions take the change, bare texts become items, 200 dirty ids are the cap", async () => {
  const full = Array.from({ length: 200 }, (_, i) => "d" + i);
  const p = await managerPage('["bare", {"id":"k","text":"K","order":1}]', { lastSyncAt: 1, dirtyIds: full });
  const P = p.panel;
  assert.equal(P.mergePhraseLists([item("a", "old", { updatedAt: 5 })], [item("a", "new", { updatedAt: 5 })])[0].text, "new");
  assert.equal(P.mergePhraseLists([item("a", "old", { updatedAt: 5 })], [item("a", "new", { updatedAt: 4 })])[0].text, "old");
  assert.equal(P.normalizePhraseList([{ id: "n", text: "x" }])[0].updatedAt, NOW);
  assert.deepEqual(plain(P.aliveSortedPhrases([item("b", "B"), item("a", "A")]).map((x) => x.id)), ["b", "a"]);
  assert.deepEqual(plain(P.parseSyncMeta("{oops")), { lastSyncAt: 0, dirtyIds: [] });

  p.click(p.rows()[1].querySelector(".phrase-delete"));
  await p.flush(0);
  const stored = p.stored();
  assert.equal(typeof stored[0], "object");
  assert.equal(stored[0].text, "bare");
  assert.match(stored[0].id, /^cp_[0-9a-z]+_[0-9a-z]{1,7}$/);
  assert.equal(p.meta().dirtyIds.length, 200);
  assert.equal(p.meta().dirtyIds.includes("k"), false);
  p.close();
});

test("a failed write is shown for four seconds and changes nothing", async () => {
  const p = await managerPage([item("a", "A")], null, { failWrite: "disk full" });
  const before = p.store.record.quick_phrases_json;
  p.click(p.rows()[0].querySelector(".phrase-delete"));
  await p.flush(0);
  assert.deepEqual(p.notes, [["Could not save changes: disk full", 4000]]);
  assert.equal(p.store.record.quick_phrases_json, before);
  p.key(p.document.body, "Escape");
  assert.equal(p.document.getElementById("phrase-manage-modal").hidden, true);
  p.close();
});
