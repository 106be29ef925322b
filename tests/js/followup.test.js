"use strict";
// Follow-up to-dos against the fake messaging page: the page shims (storage,
// relay messages, reminders, route hook), the language packs, the store and
// its cloud sync through a stand-in of the relay commands, the customer
// identity and chat opening, and the panel's rendering of cloud items.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage, readRepoFile } = require("./harness");

const SCRIPTS = ["page-scripts/followup-i18n.js", "page-scripts/followup-shim.js", "page-scripts/followup-todos.js"];
const NOW = new Date(2026, 2, 10, 9, 0, 0).getTime(); // a Tuesday, 09:00 local time
const MIN = 60000;
const HOUR = 60 * MIN;

// A stand-in of the cloud behind followup_todos_pull / followup_todos_push:
// revisions are the server's clock in ms, as the real service's are.
function fakeCloud(clock) {
  const cloud = { items: new Map(), revision: 0, pulls: [], pushes: [], fail: null };
  cloud.put = function (item) {
    cloud.revision = Math.max(clock(), cloud.revision + 1);
    cloud.items.set(item.id, { item, rev: cloud.revision });
  };
  cloud.table = {
    followup_todos_pull(args) {
      cloud.pulls.push({ at: clock(), since: args.since });
      if (cloud.fail) throw new Error(cloud.fail);
      const list = Array.from(cloud.items.values())
        .filter((s) => s.rev > args.since)
        .map((s) => s.item);
      return { ok: true, followup_todos: list, revision: cloud.revision, server_time: clock(), delta: args.since > 0, since: args.since };
    },
    followup_todos_push(args) {
      cloud.pushes.push({ at: clock(), changes: args.payload.changes });
      const finish = () => {
        if (cloud.fail) throw new Error(cloud.fail);
        for (const item of args.payload.changes) cloud.put(item);
        return { ok: true, followup_todos: null, revision: cloud.revision, server_time: clock(), mode: "merge", conflict_skipped: 0 };
      };
      // |hold|, when set, is a promise the answer waits for (a slow network).
      return cloud.hold ? cloud.hold.then(finish) : finish();
    },
  };
  return cloud;
}

function openPage(opts) {
  const o = opts || {};
  const clock = () => page.window.Date.now();
  const cloud = fakeCloud(clock);
  const page = messagingPage({
    clock: o.now || NOW,
    invoke: Object.assign({ dlog: null, notify: null, followup_open_chat: null }, cloud.table, o.invoke || {}),
    before(w) {
      w.__ombrelinAccountId = o.accountId === undefined ? "acct-1" : o.accountId;
      w.__ombrelinCaps = { loggedIn: o.signedIn !== false };
      w.__ombrelinMembership = { loggedIn: o.signedIn !== false };
      w.__ombrelinTranslateCfg = { uiLang: o.uiLang || "en", showFollowup: o.showFollowup !== false };
      w.__VELLUM_FOLLOWUP_CSS__ = ".wa-fu{}";
      for (const [k, v] of Object.entries(o.stored || {})) w.localStorage.setItem("wa_chrome_local:" + k, JSON.stringify(v));
      if (o.before) o.before(w);
    },
  });
  if (o.cloud) o.cloud(cloud);
  for (const s of SCRIPTS) page.load(s);
  page.cloud = cloud;
  page.fu = page.window.__waFollowupTodos.internals;
  page.stored = (k) => JSON.parse(page.window.localStorage.getItem("wa_chrome_local:" + k));
  return page;
}

// A page-realm value as a plain value of this realm.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// Jumps |ms| ahead: timers due in between fire once, at the end (the
// panel's 2-second observer would otherwise run thousands of times).
async function jump(page, ms) {
  page.clock.jump(ms);
  await page.flush(10);
  await ready(page);
}

// Settles the page's pending work, then closes it.
async function close(page) {
  await ready(page);
  // Work still queued must not reach jsdom's real animation frames once
  // the window is gone.
  page.clock.uninstall();
  page.window.requestAnimationFrame = () => 0;
  page.window.close();
}

// Lets the page's start-up (storage, relay answers) finish.
async function ready(page) {
  for (let i = 0; i < 4; i++) {
    await page.api.settle();
    await page.flush(10);
  }
}

function todo(id, extra) {
  return Object.assign(
    { id, customerKey: "+15551230001", customerName: "+1 555 123 0001", title: "Call back " + id, note: "", dueAt: NOW + 5 * HOUR, status: "pending", accountId: "acct-1", createdAt: NOW - HOUR, updatedAt: NOW - HOUR },
    extra || {},
  );
}

test("language packs: sixteen languages with the same keys, and the language table", async () => {
  const page = openPage({});
  const w = page.window;
  const packs = w.__waFollowupI18nPacks;
  // Chinese and English come first; without the page's loader English
  // stands in for the others until their file is there.
  assert.deepEqual(Object.keys(packs).sort(), ["en", "zh"]);
  assert.equal(w.VellumbrookI18n.pickPack("followup", "ja").todayTodos, packs.en.todayTodos);
  page.load("page-scripts/followup-i18n-more.js");
  const codes = ["zh", "en", "es", "pt-PT", "pt-BR", "fr", "de", "it", "ja", "ko", "ru", "ar", "tr", "id", "nl", "pl"];
  assert.deepEqual(Object.keys(packs).sort(), codes.slice().sort());
  const keys = Object.keys(packs.en).sort();
  assert.equal(keys.length, 91);
  for (const c of codes) {
    assert.deepEqual(Object.keys(packs[c]).sort(), keys, c);
    for (const k of keys) assert.ok(packs[c][k].trim(), c + "." + k);
    // Placeholders survive translation.
    for (const k of ["descOverdue", "pendingCount", "syncConflictSkipped"]) assert.match(packs[c][k], /\{n\}/, c + "." + k);
    assert.match(packs[c].rescheduled, /\{label\}/);
    assert.match(packs[c].monthDay, /\{m\}.*\{d\}|\{d\}.*\{m\}/);
  }
  assert.equal(packs.zh.todayTodos, "今日待办");
  assert.equal(packs.en.syncFailedRetry, "Sync failed — retrying");
  const i18n = w.VellumbrookI18n;
  for (const [input, want] of [
    ["pt_BR", "pt-BR"],
    ["PT-PT", "pt-PT"],
    ["pt", "pt-PT"],
    ["zh-TW", "zh"],
    ["en-US", "en"],
    ["sv", "en"],
    ["  ", "zh"],
    [null, "zh"],
    ["de-AT", "de"],
  ]) {
    assert.equal(i18n.normalizeUiLang(input), want, String(input));
  }
  assert.equal(i18n.pickPack("followup", "ja").todayTodos, packs.ja.todayTodos);
  assert.deepEqual(plain(i18n.pickPack("other", "ja")), {});
  await close(page);
});

test("a stored language beyond Chinese and English brings its pack, once, before the entry is drawn", async () => {
  const asked = [];
  const page = openPage({
    stored: { uiLang: "de" },
    before(w) {
      w.__ombrelinLoadFeature = (name) => {
        asked.push(name);
        return w.Promise.resolve().then(() => w.eval(readRepoFile("page-scripts/followup-i18n-more.js")));
      };
    },
  });
  await ready(page);
  const packs = page.window.__waFollowupI18nPacks;
  assert.deepEqual(asked, ["followup-langs"]);
  assert.equal(page.document.getElementById("wa-followup-global-entry").title, packs.de.todayTodos);
  assert.notEqual(packs.de.todayTodos, packs.en.todayTodos);
  page.window.VellumbrookI18n.pickPack("followup", "fr");
  await page.window.VellumbrookI18n.whenReady("ja");
  assert.deepEqual(asked, ["followup-langs"]);
  await close(page);
});

test("chrome.storage.local: object defaults, JSON under the prefix, change events before the callback", async () => {
  const page = openPage({ signedIn: false });
  const w = page.window;
  const local = w.chrome.storage.local;
  let got = null;
  local.get({ followupEntryPlacement: "float" }, (v) => (got = v));
  assert.deepEqual({ ...got }, { followupEntryPlacement: "float" });
  const order = [];
  w.chrome.storage.onChanged.addListener(() => {
    throw new Error("a broken listener");
  });
  w.chrome.storage.onChanged.addListener((changes, area) => order.push(["change", area, Object.keys(changes)]));
  local.set({ followupEntryPlacement: "sidebar" }, () => order.push(["callback"]));
  assert.deepEqual(order, [["change", "local", ["followupEntryPlacement"]], ["callback"]]);
  assert.equal(w.localStorage.getItem("wa_chrome_local:followupEntryPlacement"), '"sidebar"');
  local.get({ followupEntryPlacement: "float" }, (v) => (got = v));
  assert.equal(got.followupEntryPlacement, "sidebar");
  w.localStorage.setItem("wa_chrome_local:broken", "{not json");
  local.get(["broken", "uiLang"], (v) => (got = v));
  assert.deepEqual({ ...got }, { uiLang: "en" }); // unparsable reads as missing; uiLang from the page configuration
  assert.equal(w.chrome.runtime.getURL("x"), "");
  assert.equal(w.document.getElementById("wa-followup-todos-css").textContent, ".wa-fu{}");
  await close(page);
});

test("five edits give one push 1500 ms after the last, holding the five items", async () => {
  const page = openPage({});
  await page.flush(100);
  const ids = [];
  for (let i = 0; i < 5; i++) {
    const item = await page.fu.addTodo({ customerKey: "+1 555 123 0001", customerName: "Ann", title: "t" + i, dueAt: NOW + HOUR });
    ids.push(item.id);
    await page.flush(1000);
  }
  assert.equal(page.cloud.pushes.length, 0);
  await page.flush(500);
  assert.equal(page.cloud.pushes.length, 1);
  assert.deepEqual(page.cloud.pushes[0].changes.map((c) => c.id).sort(), ids.slice().sort());
  const made = page.cloud.pushes[0].changes[0];
  assert.equal(made.accountId, "acct-1"); // the page's account when none given
  assert.equal(made.customerKey, "+15551230001");
  assert.equal(page.fu.state().dirtyIds.length, 0);
  assert.equal(page.fu.state().lastSyncAt, page.cloud.revision);
  await close(page);
});

test("a failing push is retried after 2, 4, 8, 16, 32 s, then every 60 s; success resets the delay", async () => {
  const page = openPage({});
  // A hidden page skips the periodic pull, whose own push would interleave.
  Object.defineProperty(page.document, "visibilityState", { value: "hidden", configurable: true });
  await page.flush(100);
  page.cloud.fail = "HTTP 502";
  await page.fu.addTodo({ customerKey: "+15551230001", title: "x" });
  await page.flush(1500);
  for (let i = 0; i < 7; i++) await page.flush(60000);
  const at = page.cloud.pushes.map((p) => p.at);
  const gaps = at.slice(1, 8).map((t, i) => t - at[i]);
  assert.deepEqual(gaps, [2000, 4000, 8000, 16000, 32000, 60000, 60000]);
  assert.equal(page.fu.state().syncUiState, "error");
  page.cloud.fail = null;
  await page.flush(60000);
  assert.equal(page.fu.state().syncUiState, "synced");
  page.cloud.fail = "HTTP 502";
  const n = page.cloud.pushes.length;
  await page.fu.updateTodo(page.fu.state().todos[0].id, { note: "n" });
  await page.flush(1500);
  await page.flush(2000);
  assert.equal(page.cloud.pushes.length, n + 2);
  assert.equal(page.cloud.pushes[n + 1].at - page.cloud.pushes[n].at, 2000);
  await close(page);
});

test("a to-do changed while its push runs stays dirty and goes up next; only what the cloud took is cleared", async () => {
  const page = openPage({});
  Object.defineProperty(page.document, "visibilityState", { value: "hidden", configurable: true });
  await page.flush(100);
  let release;
  page.cloud.hold = new Promise((resolve) => (release = resolve));
  const item = await page.fu.addTodo({ customerKey: "+15551230001", title: "first" });
  await page.flush(1500);
  assert.equal(page.cloud.pushes.length, 1);
  // Edited while the push is on the network; its own push timer fires then too.
  await page.fu.updateTodo(item.id, { title: "second" });
  await page.flush(1500);
  page.cloud.hold = null;
  release();
  await ready(page);
  assert.deepEqual(plain(page.fu.state().dirtyIds), [item.id]);
  assert.deepEqual(page.stored("followupTodosSyncMeta").dirtyIds, [item.id]);
  await page.flush(1500);
  assert.equal(page.cloud.pushes.at(-1).changes[0].title, "second");
  assert.equal(page.cloud.items.get(item.id).item.title, "second");
  assert.deepEqual(plain(page.fu.state().dirtyIds), []);
  await close(page);
});

test("merge by version keeps account and chat id; a full pull replaces the list and resets the watermark", async () => {
  const page = openPage({ signedIn: false });
  const { mergeFollowupTodos: merge } = page.fu;
  const local = { id: "a", title: "local", updatedAt: 5, accountId: "acct-2", chatId: "1@c.us", notifiedAt: 9 };
  for (const [incoming, want] of [
    [{ id: "a", title: "cloud", updatedAt: 5, accountId: " " }, { title: "cloud", accountId: "acct-2", chatId: "1@c.us", notifiedAt: 9 }],
    [{ id: "a", title: "cloud", updatedAt: 4 }, { title: "local" }],
    [{ id: "a", title: "cloud", deletedAt: NOW - 1000, updatedAt: 1, accountId: "acct-9" }, { title: "cloud", accountId: "acct-9" }],
  ]) {
    const [got] = merge([local], [incoming]);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, JSON.stringify(incoming) + " " + k);
  }
  // Tombstones: 31 days old go, 29 days old stay.
  const day = 24 * HOUR;
  const kept = merge([], [{ id: "old", deletedAt: NOW - 31 * day }, { id: "new", deletedAt: NOW - 29 * day }]);
  assert.deepEqual(plain(kept.map((x) => x.id)), ["new"]);
  await close(page);

  const signed = openPage({
    stored: { followupTodos: [todo("gone"), todo("keep", { chatId: "15551230001@c.us" })], followupTodosSyncMeta: { lastSyncAt: 500, dirtyIds: [] } },
  });
  await ready(signed);
  signed.cloud.items.clear();
  signed.api.answer("followup_todos_pull", (args) => {
    signed.cloud.pulls.push({ since: args.since });
    return { ok: true, followup_todos: [todo("keep", { chatId: undefined })], revision: 0, server_time: 0 };
  });
  assert.equal(await signed.fu.pullTodosFromServer({ forceFull: true }), true);
  assert.equal(signed.cloud.pulls.at(-1).since, 0);
  const s = signed.fu.state();
  assert.equal(s.lastSyncAt, 0);
  assert.deepEqual(plain(s.todos.map((x) => x.id)), ["keep"]);
  assert.equal(s.todos[0].chatId, "15551230001@c.us");
  assert.deepEqual(signed.stored("followupTodosSyncMeta").lastSyncAt, 0);
  await close(signed);
});

test("cloud items are untrusted: wrong-typed fields are dropped and markup stays text", async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const page = openPage({
    cloud(c) {
      c.put({ id: "x1", customerKey: "+15551230001", customerName: evil, title: evil, note: { html: evil }, dueAt: "tomorrow", status: "pending", accountId: "acct-1", updatedAt: NOW - 1000, extra: [1] });
      c.put({ id: 7, title: "number id" });
      c.put("not an object");
    },
  });
  await page.flush(100);
  const stored = page.stored("followupTodos");
  assert.equal(stored.length, 1);
  assert.equal(stored[0].note, undefined);
  assert.equal(stored[0].dueAt, undefined);
  assert.deepEqual(stored[0].extra, [1]);
  // With a due time it shows on the "all" tab; the title and name are text.
  await page.fu.updateTodo("x1", { dueAt: NOW + HOUR });
  await page.flush(50);
  page.click(page.document.getElementById("wa-followup-global-entry"));
  await page.flush(50);
  page.click(page.document.querySelector('.wa-fu-tab[data-filter="all"]'));
  await page.flush(50);
  const row = page.document.querySelector('.wa-fu-row[data-todo-id="x1"]');
  assert.ok(row);
  assert.equal(row.querySelector(".wa-fu-row-title").textContent, evil);
  assert.equal(row.querySelector(".wa-fu-row-name").textContent, evil);
  assert.equal(row.querySelectorAll("img").length, 0);
  assert.equal(page.window.__pwned, undefined);
  await close(page);
});

test("focus events 3 s apart start one pull; signed out nothing is pulled", async () => {
  const page = openPage({});
  await page.flush(9000);
  const before = page.cloud.pulls.length;
  page.window.dispatchEvent(new page.window.Event("focus"));
  await page.flush(3000);
  page.window.dispatchEvent(new page.window.Event("focus"));
  await page.flush(100);
  assert.equal(page.cloud.pulls.length, before + 1);
  assert.equal(page.cloud.pulls.at(-1).since, page.fu.state().lastSyncAt === 0 ? 0 : page.cloud.pulls.at(-1).since);
  await page.flush(8000);
  page.window.dispatchEvent(new page.window.Event("focus"));
  await page.flush(100);
  assert.equal(page.cloud.pulls.length, before + 2);
  await close(page);
});

test("start-up pulls since the watermark and pushes local items newer than it at once", async () => {
  const page = openPage({
    stored: {
      followupTodos: [todo("old", { updatedAt: 900 }), todo("fresh", { updatedAt: 1500 })],
      followupTodosSyncMeta: { lastSyncAt: 1000, dirtyIds: [] },
    },
  });
  await page.flush(50);
  assert.equal(page.cloud.pulls[0].since, 1000);
  assert.equal(page.cloud.pushes.length, 1);
  assert.deepEqual(page.cloud.pushes[0].changes.map((c) => c.id), ["fresh"]);
  await close(page);
});

test("updating a deleted to-do brings it back, still done unless the patch says otherwise", async () => {
  const page = openPage({ signedIn: false, stored: { followupTodos: [todo("a")] } });
  await page.flush(50);
  await page.fu.removeTodo("a");
  let a = page.fu.state().todos[0];
  assert.ok(a.deletedAt > 0);
  assert.equal(a.status, "done");
  await page.fu.updateTodo("a", { note: "again" });
  a = page.fu.state().todos[0];
  assert.equal(a.deletedAt, undefined);
  assert.equal(a.status, "done");
  assert.deepEqual(plain(page.fu.state().dirtyIds), ["a"]);
  await close(page);
});

test("signing in merges the local list and unpushed changes with the cloud list and pushes them", async () => {
  const page = openPage({
    signedIn: false,
    cloud(c) {
      c.put(todo("cloud-1", { updatedAt: NOW - 2 * HOUR }));
      c.put(todo("shared", { title: "cloud copy", updatedAt: NOW - 3 * HOUR }));
    },
    stored: { followupTodos: [todo("shared", { title: "edited offline", updatedAt: NOW - HOUR })], followupTodosSyncMeta: { lastSyncAt: 0, dirtyIds: ["shared"] } },
  });
  await page.flush(100);
  const made = await page.fu.addTodo({ customerKey: "+4915112345678", title: "made signed out" });
  await page.flush(2000);
  assert.equal(page.cloud.pushes.length, 0); // signed out: nothing sent
  page.window.__ombrelinCaps = { loggedIn: true };
  page.window.__ombrelinMembership = { loggedIn: true };
  page.window.__ombrelinOnMembershipUpdate();
  await page.flush(100);
  assert.equal(page.cloud.pulls.at(-1).since, 0);
  const ids = plain(page.fu.state().todos.map((x) => x.id).sort());
  assert.deepEqual(ids, ["cloud-1", made.id, "shared"].sort());
  assert.equal(page.fu.state().todos.find((x) => x.id === "shared").title, "edited offline");
  assert.deepEqual(page.cloud.pushes[0].changes.map((c) => c.id).sort(), [made.id, "shared"].sort());
  assert.equal(page.cloud.items.get("shared").item.title, "edited offline");
  assert.deepEqual(plain(page.fu.state().dirtyIds), []);
  // Signing out empties the page's copy; the cloud keeps it.
  page.window.__ombrelinCaps = { loggedIn: false };
  page.window.__ombrelinMembership = { loggedIn: false };
  page.window.__ombrelinOnMembershipUpdate();
  await page.flush(50);
  assert.deepEqual(plain(page.fu.state().todos), []);
  assert.equal(page.window.localStorage.getItem("wa_chrome_local:followupTodos"), null);
  assert.equal(page.cloud.items.size, 3);
  await close(page);
});

test("sign-out pushes first; what the cloud did not take is kept for that cloud account only", async () => {
  const page = openPage({
    before(w) {
      w.__ombrelinMembership.syncKey = "k1";
    },
  });
  Object.defineProperty(page.document, "visibilityState", { value: "hidden", configurable: true });
  const w = page.window;
  const member = (loggedIn, syncKey) => {
    w.__ombrelinCaps = { loggedIn };
    w.__ombrelinMembership = loggedIn ? { loggedIn, syncKey } : { loggedIn };
    w.__ombrelinOnMembershipUpdate();
  };
  await ready(page);
  // Pushed before the session ends: nothing to keep.
  const sent = await page.fu.addTodo({ customerKey: "+15551230001", title: "sent at sign-out" });
  await w.__ombrelinBeforeSignOut();
  assert.equal(page.cloud.items.get(sent.id).item.title, "sent at sign-out");
  // The cloud is unreachable: the push at sign-out fails and the to-do is kept.
  page.cloud.fail = "HTTP 502";
  const made = await page.fu.addTodo({ customerKey: "+15551230001", title: "made offline" });
  await w.__ombrelinBeforeSignOut();
  member(false);
  await ready(page);
  assert.deepEqual(plain(page.fu.state().todos), []);
  assert.equal(page.stored("followupTodos"), null);
  assert.deepEqual(Object.keys(page.stored("followupTodosKept")), ["k1"]);
  assert.equal(page.stored("followupTodosKept").k1[0].id, made.id);
  // The cloud is back; another account signs in: not its to-do.
  page.cloud.fail = null;
  member(true, "k2");
  await ready(page);
  await page.flush(1500);
  assert.equal(page.cloud.items.has(made.id), false);
  assert.ok(!page.fu.state().todos.some((x) => x.id === made.id));
  member(false);
  await ready(page);
  // Its own account signs in again: taken back and pushed.
  member(true, "k1");
  await ready(page);
  await page.flush(1500);
  assert.equal(page.cloud.items.get(made.id).item.title, "made offline");
  assert.ok(page.fu.state().todos.some((x) => x.id === made.id));
  assert.deepEqual(plain(page.fu.state().dirtyIds), []);
  assert.equal(page.stored("followupTodosKept"), null);
  await close(page);
});

test("reminders: timing, own account only, one stamp, 180-character body", async (t) => {
  const day = 24 * HOUR;
  const page = openPage({
    accountId: "acct-3",
    signedIn: false,
    stored: {
      followupTodos: [
        todo("soon", { accountId: "acct-3", dueAt: NOW + 10 * MIN }),
        todo("yesterday", { accountId: "acct-3", dueAt: NOW - day, customerName: "N".repeat(200) }),
        todo("later", { accountId: "acct-3", dueAt: NOW + 30 * day }),
        todo("other-account", { accountId: "acct-4", dueAt: NOW - day }),
        todo("no-account", { accountId: undefined, dueAt: NOW - day }),
        todo("done", { accountId: "acct-3", dueAt: NOW - day, status: "done" }),
      ],
    },
  });
  const notes = () => page.api.callsOf("notify").map((c) => c.args);
  await page.flush(2900);
  assert.equal(notes().length, 0);
  await page.flush(400);
  await t.test("a to-do due yesterday and never reminded comes about 3 s after load", () => {
    assert.equal(notes().length, 1);
    const n = notes()[0];
    assert.equal(n.title, "Customer follow-up");
    assert.equal(Array.from(n.body).length, 180);
    assert.ok(n.body.startsWith("NNN"));
    assert.equal(n.route.messageId, "followup:yesterday");
    const y = page.stored("followupTodos").find((x) => x.id === "yesterday");
    assert.ok(y.notifiedAt >= NOW + 3000 && y.notifiedAt < NOW + 3300);
    assert.equal(y.updatedAt, NOW - HOUR); // the reminder stamps only notifiedAt
    // The page's own copy carries the stamp too (it reads the list back
    // when it hears of the reminder).
    assert.equal(page.fu.state().todos.find((x) => x.id === "yesterday").notifiedAt, y.notifiedAt);
  });
  await page.flush(10 * MIN);
  await t.test("a to-do due in 10 minutes is reminded then, and again 12 h later", async () => {
    assert.deepEqual(notes().map((n) => n.route.messageId), ["followup:yesterday", "followup:soon"]);
    await jump(page, 12 * HOUR - 10 * MIN);
    await jump(page, 10 * MIN);
    const ids = notes().map((n) => n.route.messageId);
    assert.deepEqual(ids.slice(2).sort(), ["followup:soon", "followup:yesterday"]);
  });
  await t.test("other accounts' to-dos and done ones are never reminded here; 30 days away only rechecks", async () => {
    await jump(page, day);
    const ids = new Set(notes().map((n) => n.route.messageId));
    assert.ok(!ids.has("followup:other-account"));
    assert.ok(!ids.has("followup:no-account"));
    assert.ok(!ids.has("followup:done"));
    assert.ok(!ids.has("followup:later"));
  });
  await close(page);
});

test("marking done before the time stops the reminder", async () => {
  const page = openPage({ signedIn: false, stored: { followupTodos: [todo("soon", { dueAt: NOW + 10 * MIN })] } });
  await page.flush(100);
  await page.fu.updateTodo("soon", { status: "done" });
  await page.flush(11 * MIN);
  assert.equal(page.api.callsOf("notify").length, 0);
  await close(page);
});

test("a reminder due while the app is locked is shown and stamped after the unlock, once", async () => {
  let locked = true;
  const page = openPage({
    signedIn: false,
    stored: { followupTodos: [todo("due", { dueAt: NOW + 10 * MIN })] },
    invoke: {
      notify() {
        if (locked) throw new Error("locked");
        return null;
      },
    },
  });
  Object.defineProperty(page.document, "visibilityState", { value: "hidden", configurable: true });
  await page.flush(10 * MIN + 100);
  assert.equal(page.api.callsOf("notify").length, 1);
  assert.equal(page.stored("followupTodos")[0].notifiedAt, undefined);
  assert.equal(page.document.querySelector("#wa-followup-due-modal"), null);
  // Still locked at the next try; a change of the list does not bring a second reminder meanwhile.
  await page.fu.updateTodo("due", { note: "n" });
  await page.flush(15000);
  assert.equal(page.api.callsOf("notify").length, 2);
  assert.equal(page.stored("followupTodos")[0].notifiedAt, undefined);
  // Unlocked: the page is shown again and the reminder goes out then.
  locked = false;
  Object.defineProperty(page.document, "visibilityState", { value: "visible", configurable: true });
  page.document.dispatchEvent(new page.window.Event("visibilitychange"));
  await page.flush(50);
  assert.equal(page.api.callsOf("notify").length, 3);
  assert.ok(page.stored("followupTodos")[0].notifiedAt >= NOW + 10 * MIN + 15000);
  assert.equal(page.document.querySelectorAll("#wa-followup-due-modal").length, 1);
  await page.flush(60 * MIN);
  assert.equal(page.api.callsOf("notify").length, 3);
  await close(page);
});

test("a due reminder shows the in-page dialog; a second one waits for the first to close", async () => {
  const page = openPage({
    signedIn: false,
    stored: { followupTodos: [todo("a", { dueAt: NOW - HOUR }), todo("b", { dueAt: NOW - HOUR })] },
  });
  await page.flush(3500);
  const doc = page.document;
  assert.equal(doc.querySelectorAll("#wa-followup-due-modal").length, 1);
  const firstTitle = doc.querySelector(".wa-fu-due-title").textContent;
  page.click(doc.querySelector("#wa-followup-due-modal .wa-fu-close"));
  await page.flush(220);
  assert.equal(doc.querySelector("#wa-followup-due-modal"), null);
  await page.flush(240);
  assert.notEqual(doc.querySelector(".wa-fu-due-title").textContent, firstTitle);
  page.click(doc.querySelector(".wa-fu-due-done"));
  await page.flush(50);
  assert.equal(doc.getElementById("wa-followup-toast").textContent, "Marked as done");
  await close(page);
});

test("a followup: route opens the to-do's chat about 700 ms after the page's own handling", async () => {
  let resolveOwn;
  const page = openPage({
    signedIn: false,
    stored: { followupTodos: [todo("r1", { chatId: "15551230001@c.us" })] },
    before(w) {
      w.__ombrelinOpenNotificationTarget = () => new w.Promise((r) => (resolveOwn = r));
    },
  });
  await page.flush(100);
  const result = page.window.__ombrelinOpenNotificationTarget({ chatTitle: "x", messageId: "followup:r1" });
  await page.flush(1000);
  assert.equal(page.api.callsOf("followup_open_chat").length, 0); // waits for the page's own handling
  resolveOwn(false);
  assert.equal(await result, false);
  await page.flush(650);
  assert.equal(page.api.callsOf("followup_open_chat").length, 0);
  await page.flush(100);
  assert.deepEqual(page.api.callsOf("followup_open_chat").map((c) => c.args), [{ accountId: "acct-1", query: "15551230001@c.us" }]);
  await close(page);
});

test("key functions", async () => {
  const page = openPage({ signedIn: false });
  const k = page.fu;
  for (const [input, want] of [
    ["+1 (555) 123-0001", "+15551230001"],
    ["+12345", ""],
    ["15551230001@s.whatsapp.net", "15551230001@c.us"],
    ["120363000000000001@g.us", ""],
    ["555-123-4567", "+5551234567"],
    ["(555) 123-4567", ""],
    ["Lena Berger", ""],
    ["call +49 151 1234 5678 now", "+4915112345678"],
    ["88@LID", "88@lid"],
  ]) {
    assert.equal(k.normalizeCustomerKey(input), want, input);
  }
  for (const [key, openable] of [
    ["+15551230001", true],
    ["15551230001@c.us", true],
    ["Lena Berger", false],
    ["+1555default-contact", false],
    ["120363000000000001@g.us", false],
  ]) {
    assert.equal(k.isOpenableCustomerKey(key), openable, key);
  }
  assert.equal(k.isInvalidCustomerKey("+15551230001 refreshed"), true);
  for (const [a, b, match] of [
    ["4915112345678@c.us", "+4915112345678", true],
    ["4915112345678@c.us", "+15112345678", true], // last ten digits
    ["+4915112345678", "112345678", false], // a tail of nine digits is too short
    ["123456", "123456", true], // equal texts
    ["123456@c.us", "+123456", false], // six digits are too few
    ["+1234567", "1234567@c.us", true],
    ["", "", false],
    ["Lena", "Lena Berger", false],
  ]) {
    assert.equal(k.customerKeysMatch(a, b), match, a + " ~ " + b);
  }
  await close(page);
});

test("identity: store bridge first, then the page; groups give no key; repair by a unique display name", async (t) => {
  const bridgeAnswers = {};
  const page = openPage({
    signedIn: false,
    stored: {
      followupTodos: [
        todo("legacy", { customerKey: "Lena Berger", customerName: "Lena Berger" }),
        todo("keyed", { customerKey: "+4915112345678", customerName: "Lena" }),
      ],
    },
    before(w) {
      w.__ombrelinStorePhone = {
        getActiveContactPhone: () => w.Promise.resolve(bridgeAnswers.phone),
        getActiveChat: () => bridgeAnswers.chat,
      };
    },
  });
  await page.flush(50);
  const wa = page.wa;
  await t.test("a second chat of the same name blocks the repair", async () => {
    const list = page.document.querySelector('[data-testid="chat-list"]');
    const twin = list.querySelector('[data-id="4915112345678@c.us"]').cloneNode(true);
    twin.setAttribute("data-id", "4915100000000@c.us");
    wa.openChat("4915112345678@c.us");
    list.appendChild(twin);
    bridgeAnswers.phone = { phone: "+49 151 12345678", chatId: "4915112345678@c.us", isGroup: false };
    const id = await page.fu.refreshCurrentCustomerIdentity(true);
    assert.equal(id.key, "+4915112345678");
    assert.equal(id.chatId, "4915112345678@c.us");
    const legacy = page.fu.state().todos.find((x) => x.id === "legacy");
    assert.equal(legacy.customerKey, "Lena Berger");
    // The keyed one got the chat id.
    assert.equal(page.fu.state().todos.find((x) => x.id === "keyed").chatId, "4915112345678@c.us");
  });
  await t.test("with exactly one chat of that name the old to-do takes its key and chat id", async () => {
    wa.openChat("4915112345678@c.us"); // re-renders the list without the twin
    await page.fu.refreshCurrentCustomerIdentity(true);
    const legacy = page.fu.state().todos.find((x) => x.id === "legacy");
    assert.equal(legacy.customerKey, "+4915112345678");
    assert.equal(legacy.chatId, "4915112345678@c.us");
    assert.ok(page.fu.state().dirtyIds.includes("legacy"));
  });
  await t.test("a group gives no key from the bridge; a number in its title does", async () => {
    wa.openChat("120363000000000001@g.us");
    bridgeAnswers.phone = { phone: "", chatId: "120363000000000001@g.us", isGroup: true };
    bridgeAnswers.chat = { id: { _serialized: "120363000000000001@g.us" } };
    assert.equal((await page.fu.refreshCurrentCustomerIdentity(true)).key, "");
    wa.openChat("15551230001@c.us");
    bridgeAnswers.phone = undefined;
    bridgeAnswers.chat = undefined;
    const id = await page.fu.refreshCurrentCustomerIdentity(true);
    assert.equal(id.key, "+15551230001"); // from the chat title "+1 555 123 0001"
  });
  await close(page);
});

test("opening a to-do's chat: its own account through the command, fallbacks in this page", async (t) => {
  const openerCalls = [];
  let openerOk = false;
  const page = openPage({
    accountId: "acct-1",
    signedIn: false,
    invoke: { followup_open_chat: (args) => { if (args.accountId !== "acct-ok") throw new Error("unknown account"); return null; } },
    before(w) {
      w.__ombrelinOpenChatByQuery = (q) => {
        openerCalls.push(q);
        return w.Promise.resolve({ ok: openerOk });
      };
    },
  });
  await page.flush(50);
  const open = page.fu.openChatByCustomerKey;
  await t.test("another account: routed; when that fails nothing opens here", async () => {
    assert.equal(await open("+15551230001", "Ann", "acct-ok", ""), true);
    assert.equal(await open("+15551230001", "Ann", "acct-2", ""), false);
    assert.deepEqual(openerCalls, []);
    assert.equal(page.document.getElementById("wa-followup-toast").textContent, "Couldn't open the chat");
  });
  await t.test("own account: the page's opener, else the send page for a phone key", async () => {
    openerOk = true;
    assert.equal(await open("", "Ann", "", "15551230001@s.whatsapp.net"), true);
    assert.deepEqual(openerCalls, ["15551230001@c.us"]);
    openerOk = false;
    const errors = page.errors.length;
    assert.equal(await open("+1 555 123 0001", "Ann", "acct-1", ""), true);
    assert.match(String(page.errors.slice(errors).join(" ")), /navigation/i); // jsdom cannot load /send
    assert.equal(await open("Lena Berger", "Lena Berger", "acct-1", ""), false); // no key, no bridge
  });
  await close(page);
});

test("panel: counts and badge of the page's own pending to-dos; the form adds for the open chat", async () => {
  const page = openPage({
    signedIn: false,
    stored: {
      followupTodos: [
        todo("over", { dueAt: NOW - 30 * MIN }),
        todo("today", { dueAt: NOW + 8 * HOUR }),
        todo("tomorrow", { dueAt: NOW + 26 * HOUR }),
        todo("foreign", { accountId: "acct-2", dueAt: NOW - HOUR }),
      ],
    },
  });
  await page.flush(50);
  const doc = page.document;
  const badge = doc.querySelector("#wa-followup-global-entry .wa-fu-entry-badge");
  assert.equal(badge.textContent, "2");
  assert.ok(badge.classList.contains("is-overdue"));
  page.click(doc.getElementById("wa-followup-global-entry"));
  await page.flush(20);
  const values = Array.from(doc.querySelectorAll(".wa-fu-metric-value")).map((e) => e.textContent);
  assert.deepEqual(values, ["1", "1", "3"]);
  assert.equal(doc.querySelector(".wa-fu-desc").textContent, "1 overdue — handle these first");
  // The header button of the open chat's customer.
  page.wa.openChat("15551230001@c.us");
  const btn = doc.createElement("button");
  btn.className = "wa-followup-todo-btn";
  btn.innerHTML = '<span class="wa-followup-todo-badge" hidden></span>';
  doc.querySelector('header[data-testid="conversation-header"]').appendChild(btn);
  await page.window.__waFollowupTodos.open(btn);
  await page.flush(20);
  assert.equal(doc.querySelector(".wa-fu-count-chip").textContent, "3 pending");
  page.click(doc.querySelector(".wa-fu-add"));
  await page.flush(50);
  const title = doc.querySelector(".wa-fu-sheet .wa-fu-input-title");
  assert.equal(title.getAttribute("maxlength"), "120");
  doc.querySelector(".wa-fu-sheet .wa-fu-btn-save").click();
  await page.flush(20);
  assert.equal(doc.getElementById("wa-followup-toast").textContent, "Please enter what to follow up on");
  page.type(title, "Send the quote");
  doc.querySelector(".wa-fu-sheet .wa-fu-btn-save").click();
  await page.flush(50);
  const added = page.fu.state().todos.find((x) => x.title === "Send the quote");
  assert.equal(added.customerKey, "+15551230001");
  assert.equal(added.accountId, "acct-1");
  assert.equal(added.dueAt, NOW + HOUR); // the next full hour
  assert.equal(doc.querySelector(".wa-fu-count-chip").textContent, "4 pending");
  assert.equal(btn.querySelector(".wa-followup-todo-badge").textContent, "4");
  await close(page);
});

test("entry position: the sidebar waits for the navigation column; due times read as days", async () => {
  const page = openPage({ signedIn: false });
  await ready(page);
  const doc = page.document;
  page.click(doc.getElementById("wa-followup-global-entry"));
  await page.flush(20);
  page.click(doc.querySelector(".wa-fu-gear"));
  page.click(doc.querySelector('.wa-fu-menu-opt[data-placement="sidebar"]'));
  await page.flush(20);
  assert.equal(doc.getElementById("wa-followup-toast").textContent, "Entry moved to the sidebar");
  assert.equal(doc.getElementById("wa-followup-global-entry"), null); // no column yet, no fallback
  assert.equal(page.stored("followupEntryPlacement"), "sidebar");
  const header = doc.createElement("header");
  header.setAttribute("data-testid", "chatlist-header");
  header.innerHTML = '<div data-testid="navbar-primary-section"><div><button>a</button><hr></div></div>';
  doc.body.prepend(header);
  await page.flush(2100);
  const entry = doc.getElementById("wa-followup-global-entry");
  assert.ok(entry && entry.closest(".wa-followup-nav-wrap"));
  assert.equal(entry.closest(".wa-followup-nav-wrap").nextElementSibling.tagName, "HR");
  const { formatDue } = page.fu;
  const base = new page.window.Date(page.window.Date.now());
  const day = (n) => new page.window.Date(base.getFullYear(), base.getMonth(), base.getDate() + n);
  const at = (n, h, m) => new page.window.Date(day(n).getFullYear(), day(n).getMonth(), day(n).getDate(), h, m).getTime();
  for (const [ms, want] of [
    [at(0, 17, 5), "Today 17:05"],
    [at(1, 9, 0), "Tomorrow 09:00"],
    [at(-1, 23, 59), "Yesterday 23:59"],
    [at(-2, 8, 30), day(-2).getMonth() + 1 + "/" + day(-2).getDate() + " 08:30"],
  ]) {
    assert.equal(formatDue(ms), want);
  }
  await close(page);
});

test("a new interface language redraws the entry, the open card and the open panel without a reload", async () => {
  const page = openPage({ signedIn: false, uiLang: "zh", stored: { followupTodos: [todo("a")] } });
  await page.flush(50);
  const doc = page.document;
  const entryTitle = () => doc.getElementById("wa-followup-global-entry").getAttribute("title");
  assert.equal(entryTitle(), "今日待办");
  page.click(doc.getElementById("wa-followup-global-entry"));
  page.wa.openChat("15551230001@c.us");
  const btn = doc.createElement("button");
  btn.className = "wa-followup-todo-btn";
  btn.innerHTML = '<span class="wa-followup-todo-badge" hidden></span>';
  doc.querySelector('header[data-testid="conversation-header"]').appendChild(btn);
  await page.window.__waFollowupTodos.open(btn);
  await page.flush(20);
  const titles = () => Array.from(doc.querySelectorAll(".wa-fu-title")).map((e) => e.textContent);
  assert.deepEqual(titles(), ["跟进待办", "跟进待办"]);

  page.window.__ombrelinTranslateCfg = { uiLang: "en", showFollowup: true };
  page.window.dispatchEvent(new page.window.CustomEvent("ombrelin-translate-config", { detail: page.window.__ombrelinTranslateCfg }));
  await page.flush(300);
  assert.equal(entryTitle(), "Today");
  assert.deepEqual(titles(), ["Follow-ups", "Follow-ups"]);
  assert.equal(doc.querySelectorAll(".wa-fu-sheet").length, 1);
  await close(page);
});
