"use strict";
// The store bridge of the account page (page-scripts/vellum-store-bridge.js)
// against the fake page's module store: the contacts-export RPC and its
// actions, the in-page channel, the lookups and opening chats by query.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

// A small dial-code table in the settings asset's row form, in its order:
// "1" and "44" are shared (the main country, priority 0, comes later in the
// table), "1242" is longer.
const TABLE = [
  ["Canada (加拿大)", "ca", "1", 1, ["204", "416"]],
  ["Bahamas (巴哈马)", "bs", "1242"],
  ["Guernsey (根西岛)", "gg", "44", 1],
  ["United Kingdom (英国)", "gb", "44", 0],
  ["United States (美国)", "us", "1", 0],
  ["Germany (德国)", "de", "49"],
  ["China (中国)", "cn", "86"],
  ["France (法国)", "fr", "33"],
  ["Netherlands (荷兰)", "nl", "31"],
  ["Belgium (比利时)", "be", "32"],
];

const pages = [];
test.after(() => {
  for (const p of pages) p.close();
});

// Browsers name the posting window as the message's source; jsdom leaves it
// null, so the page's own posts are delivered as a browser would.
function browserPostMessage(window) {
  window.postMessage = function (data) {
    const copy = JSON.parse(JSON.stringify(data));
    Promise.resolve().then(() => {
      window.dispatchEvent(new window.MessageEvent("message", { data: copy, source: window, origin: window.location.origin }));
    });
  };
}

function bridgePage() {
  const page = messagingPage({
    invoke: { contacts_backup_reply: null, contacts_backup_progress: null },
    before: browserPostMessage,
    scripts: ["tests/fixtures/messaging-page/fake-store.js", "page-scripts/vellum-store-bridge.js"],
  });
  browserPostMessage(page.window);
  pages.push(page);
  page.store = page.window.__fakeStore;
  return page;
}

function replies(page, reqId) {
  return page.api.calls.filter((c) => c.cmd === "contacts_backup_reply" && c.args.reqId === reqId).map((c) => c.args);
}

function progressOf(page, reqId) {
  return page.api.calls.filter((c) => c.cmd === "contacts_backup_progress" && c.args.reqId === reqId).map((c) => c.args);
}

// Calls the RPC as the channel's evaluated script does and waits (ticking
// the page's clock) for its one answer.
async function rpc(page, reqId, action, payload) {
  page.window.__ombrelinContactExportRpc(reqId, action, payload);
  return answerOf(page, reqId);
}

async function answerOf(page, reqId) {
  for (let i = 0; i < 300 && replies(page, reqId).length === 0; i++) await page.flush(50);
  const got = replies(page, reqId);
  assert.equal(got.length, 1, "one answer for " + reqId);
  return got[0];
}

async function ok(page, reqId, action, payload) {
  const r = await rpc(page, reqId, action, payload);
  assert.equal(r.ok, true, action + ": " + r.error);
  return r.data;
}

const byPhone = (rows) => Object.fromEntries(rows.map((r) => [r["Phone Number"] + "|" + r["Group Name"], r]));

test("PING and GET_META describe the store; a page without modules is not ready", async () => {
  const page = bridgePage();
  const ping = await ok(page, "r1", "PING");
  assert.deepEqual(ping, { ready: true, bridge: true, hasRequire: true, via: "require", hasContact: true, hasChat: true });
  const meta = await ok(page, "r2", "GET_META", { countryTable: TABLE });
  assert.deepEqual(meta.groupList, [
    { id: "120363000000000001@g.us", name: "Suppliers", participantsCount: 5 },
    { id: "120363000000000002@g.us", name: "Family", participantsCount: 1 },
  ]);
  assert.deepEqual(meta.labelList, [{ id: "1", name: "Customers", count: 2 }, { id: "2", name: "VIP", count: 1 }]);
  assert.deepEqual(meta.chatData, { chatsLength: 5, contactsLength: 6 });
  // Counted per dial code; the username country counts for the lid contact.
  assert.deepEqual(meta.countryData.map((c) => [c.iso, c.dialCode, c.count]), [
    ["ca", "1", 1], ["bs", "1242", 1], ["gg", "44", 1], ["gb", "44", 1], ["us", "1", 1], ["de", "49", 1], ["cn", "86", 1],
    ["fr", "33", 1], ["nl", "31", 1], ["be", "32", 1],
  ]);
  assert.equal(meta.storeVia, "require");

  page.store.setLoaded(false);
  assert.equal((await ok(page, "r3", "PING")).ready, false);
  const notReady = await rpc(page, "r4", "GET_META", { countryTable: TABLE });
  assert.deepEqual([notReady.ok, notReady.error], [false, "not_ready:no_store:req=false"]);
});

test("every export action, with admins, dedupe, last messages and countries", async () => {
  const page = bridgePage();
  await ok(page, "m", "GET_META", { countryTable: TABLE });

  const groups = await ok(page, "g1", "EXPORT_GROUP", { groupIds: ["120363000000000001@g.us", "120363000000000002@g.us"] });
  assert.equal(groups.stopped, false);
  const rows = byPhone(groups.rows);
  // The repeated participant is one row per group; an unknown one a bare row.
  assert.deepEqual(Object.keys(rows).sort(), [
    "15551230001|Suppliers", "19995550000|Suppliers", "447700900123|Family", "447700900123|Suppliers",
    "4915112345678|Suppliers",
  ]);
  const tom = rows["447700900123|Suppliers"];
  assert.deepEqual(Object.keys(tom), [
    "Country Code", "Country Name", "Country ISO", "Username", "Phone Number", "Formatted Phone", "Is My Contact",
    "Saved Name", "Public Name", "Group Name", "Is Business", "Is Blocked", "Labels", "Note", "Last Msg Text",
    "Last Msg Date", "Last Msg Type", "Last Msg Status",
  ]);
  assert.equal(tom["Country ISO"], "gb");
  assert.equal(tom.Labels, "Customers; VIP");
  assert.equal(rows["4915112345678|Suppliers"].Note, "Prefers email");
  assert.equal(rows["19995550000|Suppliers"]["Is My Contact"], false);
  assert.equal(rows["19995550000|Suppliers"]["Country ISO"], "us");
  const progress = progressOf(page, "g1");
  assert.deepEqual(progress.map((p) => [p.current, p.total, p.message]), [[0, 2, "groups"], [1, 2, "groups"], [2, 2, "groups"]]);

  const noAdmins = await ok(page, "g2", "EXPORT_GROUP", { groupIds: ["120363000000000001@g.us"], hasAdmin: false });
  assert.deepEqual(noAdmins.rows.map((r) => r["Phone Number"]).sort(), ["19995550000", "4915112345678"]);

  const saved = await ok(page, "c1", "EXPORT_CHAT", { chatsName: "contacts" });
  assert.equal(saved.rows.length, 6);
  // A name cut inside an emoji goes as it is; the native side reads it as U+FFFD.
  assert.ok(saved.rows.some((r) => r["Saved Name"] === "Wei, Li; 😀 \uD800x"));
  assert.ok(saved.rows.every((r) => r["Is My Contact"] === true));
  const chats = await ok(page, "c2", "EXPORT_CHAT", { chatsName: "chats" });
  const carlos = chats.rows.find((r) => r["Phone Number"] === "15551230001");
  assert.equal(carlos["Public Name"], "Carlos");
  assert.equal(carlos["Last Msg Text"], "¿Tienes el precio?\nGracias");
  assert.equal(carlos["Last Msg Date"], "2023-11-14T22:18:20.000Z");
  assert.equal(carlos["Last Msg Status"], "1");
  const lid = chats.rows.find((r) => r.Username === "lou");
  assert.deepEqual([lid["Phone Number"], lid["Country ISO"], lid["Public Name"]], ["33612345678", "fr", "Lid Lou"]);

  const labelled = await ok(page, "l1", "EXPORT_LABEL", { labelIds: [2] });
  assert.deepEqual(labelled.rows.map((r) => r["Saved Name"]), ["=1+1 Tom"]);

  const bahamas = await ok(page, "k1", "EXPORT_COUNTRY", { coutryIds: ["1242"] });
  assert.deepEqual(bahamas.rows.map((r) => [r["Saved Name"], r["Country ISO"]]), [["Bahamas Bob", "bs"]]);
  const viaSecondKey = await ok(page, "k2", "EXPORT_COUNTRY", { countryIds: ["1"] });
  assert.deepEqual(viaSecondKey.rows.map((r) => [r["Phone Number"], r["Country ISO"]]), [["15551230001", "us"]]);

  const unknown = await rpc(page, "u1", "EXPORT_EVERYTHING", {});
  assert.deepEqual([unknown.ok, unknown.error], [false, "unknown_action"]);
});

// An export larger than one answer may carry comes in parts, each under the
// program's limit in UTF-8 bytes: many rows of mostly Latin names, and fewer
// rows whose names are Chinese (three bytes a character) and outside the
// Basic Multilingual Plane (four).
test("an export larger than one answer may carry comes in parts, each under the limit, and together whole", async () => {
  const cases = [
    { what: "Latin", n: 40000, name: (i) => "联系人 " + i + " " + "x".repeat(120) },
    { what: "Chinese", n: 1500, name: (i) => "联系人 " + i + " " + "汉".repeat(2500) },
    { what: "beyond the BMP", n: 1500, name: (i) => "联系人 " + i + " " + "𠮷".repeat(1900) },
  ];
  for (const { what, n, name } of cases) {
    const page = bridgePage();
    const limit = 8 * 1024 * 1024;
    // The native side refuses an answer over its limit, as the program does.
    page.api.answer("contacts_backup_reply", (args) => {
      if (Buffer.byteLength(JSON.stringify(args)) > limit) throw new Error("the arguments of contacts_backup_reply exceed its 8388608 bytes");
      return null;
    });
    const models = page.store.contacts().models;
    const wid = models[0].id;
    for (let i = 0; i < n; i++) {
      const serial = String(4915100000000 + i) + "@c.us";
      models.push(Object.assign({}, models[1], {
        id: Object.assign(Object.create(Object.getPrototypeOf(wid)), wid, { user: serial.split("@")[0], _serialized: serial }),
        name: name(i),
        isMyContact: true,
      }));
    }
    const first = await rpc(page, "big", "EXPORT_CHAT", { chatsName: "contacts" });
    assert.equal(first.ok, true, what + ": " + first.error);
    const parts = first.data.parts;
    assert.ok(parts >= 2, what + ": parts: " + parts);
    let rows = first.data.rows;
    for (let i = 1; i < parts; i++) {
      const part = await rpc(page, "part" + i, "EXPORT_PART", { token: first.data.token, index: i });
      assert.equal(part.ok, true, what + ": " + part.error);
      rows = rows.concat(part.data.rows);
    }
    assert.equal(rows.length, n + 6, what);
    assert.equal(new Set(rows.map((r) => r["Phone Number"])).size, n + 6, what);
    // Every part went whole; a part asked again after the last is gone.
    assert.ok(page.api.calls.filter((c) => c.cmd === "contacts_backup_reply").every((c) => c.error === undefined), what);
    const again = await rpc(page, "again", "EXPORT_PART", { token: first.data.token, index: 1 });
    assert.deepEqual([again.ok, again.error], [false, "part_gone"], what);
    page.close();
  }
});

test("STOP_COLLECT answers at once; a newer export takes over and the older one still answers", async () => {
  const page = bridgePage();
  const w = page.window;
  const ids = { groupIds: ["120363000000000001@g.us", "120363000000000002@g.us"] };
  w.__ombrelinContactExportRpc("e1", "EXPORT_GROUP", ids);
  await page.flush(0); // the first group done; waiting for its turn to yield
  const stop = await rpc(page, "s1", "STOP_COLLECT");
  assert.deepEqual(stop.data, { stopped: true });
  const first = await answerOf(page, "e1");
  assert.equal(first.data.stopped, true);
  assert.equal(first.data.rows.every((r) => r["Group Name"] === "Suppliers"), true);

  w.__ombrelinContactExportRpc("e2", "EXPORT_GROUP", ids);
  await page.flush(0);
  const second = await ok(page, "e3", "EXPORT_CHAT", { chatsName: "contacts" });
  assert.equal(second.stopped, false);
  assert.equal((await answerOf(page, "e2")).data.stopped, true);
});

test("the channel takes commands only from the page's own window, and page data writes only backup keys", async () => {
  const page = bridgePage();
  const w = page.window;
  const results = [];
  w.document.addEventListener("ZIVirizizAzorur:result", (e) => results.push(e.detail));
  const cmd = { source: "ombrelin", dir: "c2p", type: "ZIVirizizAzorur:cmd", payload: { reqId: "x1", action: "PING" } };
  const frame = w.document.createElement("iframe");
  w.document.body.appendChild(frame);
  w.dispatchEvent(new w.MessageEvent("message", { data: cmd, source: frame.contentWindow }));
  w.dispatchEvent(new w.MessageEvent("message", { data: cmd, source: null }));
  await page.flush(50);
  assert.deepEqual(results, []);
  w.dispatchEvent(new w.MessageEvent("message", { data: cmd, source: w }));
  await page.flush(50);
  assert.deepEqual(results.map((r) => [r.reqId, r.ok]), [["x1", true]]);

  w.localStorage.setItem("WANoiseInfo", "secret");
  w.localStorage.setItem("chatQuickRemarks", "{}");
  const set = await ok(page, "p1", "PAGE_DATA_SET", {
    values: { customerLanguageSettings: '{"a":1}', chatQuickRemarks: null, WANoiseInfo: "x", "last-wid-md": "y" },
  });
  assert.deepEqual(set, { written: ["customerLanguageSettings", "chatQuickRemarks"] });
  assert.equal(w.localStorage.getItem("WANoiseInfo"), "secret");
  assert.equal(w.localStorage.getItem("last-wid-md"), null);
  assert.equal(w.localStorage.getItem("chatQuickRemarks"), null);
  // Reads answer the backup's keys alone, never the client's own storage.
  w.localStorage.setItem("last-wid-md", "session");
  const got = await ok(page, "p2", "PAGE_DATA_GET", {
    keys: ["customerLanguageSettings", "fx_panel_pos", "", 5, "WANoiseInfo", "last-wid-md", "__proto__"],
  });
  assert.deepEqual(got, { values: { customerLanguageSettings: '{"a":1}', fx_panel_pos: null } });

  // The page cannot replace or redefine the export's entry point.
  const rpc = w.__ombrelinContactExportRpc;
  const refused = w.eval(`
    window.__ombrelinContactExportRpc = function () {};
    delete window.__ombrelinContactExportRpc;
    let threw = false;
    try { Object.defineProperty(window, "__ombrelinContactExportRpc", { value: function () {} }); } catch (e) { threw = true; }
    threw;`);
  assert.equal(refused, true);
  assert.equal(w.__ombrelinContactExportRpc, rpc);

  w.__ombrelinContactExportRpc("b1", "", {});
  await page.flush(0);
  assert.deepEqual(replies(page, "b1")[0], { reqId: "b1", ok: false, data: null, error: "bad_args" });
});

test("lookups: phone keys, notes, the active chat, and the personal edition", async () => {
  const page = bridgePage();
  const phones = await ok(page, "q1", "GET_PHONE_LOOKUP", { lookupKeys: ["+1 (555) 123-0001", "Lid Lou"] });
  assert.equal(phones.byKey["+15551230001"], "+15551230001");
  assert.equal(phones.byKey["+1 555 123 0001"], "+15551230001");
  assert.equal(phones.byKey["Lid Lou"], "+33612345678");
  assert.equal(phones.byKeyIso["@lou"], "FR");
  assert.equal(phones.byKey["Lena Berger"], undefined);

  const notes = await ok(page, "q2", "GET_NOTES_LOOKUP", {});
  assert.deepEqual(Object.keys(notes.byChatId), ["4915112345678@c.us"]);
  assert.equal(notes.byName["Lena Berger"].note, "Prefers email");
  assert.equal(notes.byPhone["+4915112345678"].note, "Prefers email");
  assert.equal(notes.nativeNotesSupported, true);

  page.wa.openChat("15551230001@c.us");
  const active = await ok(page, "q3", "GET_ACTIVE_PHONE");
  assert.deepEqual([active.phone, active.chatId, active.found, active.isGroup], ["+15551230001", "15551230001@c.us", true, false]);
  // Blank content on a chat without a note calls nothing.
  const blank = await ok(page, "q4", "SET_ACTIVE_NOTE", { content: "  " });
  assert.deepEqual([blank.note, page.store.noteCalls().length], ["", 0]);
  const written = await ok(page, "q5", "SET_ACTIVE_NOTE", { content: "Call back" });
  assert.equal(written.note, "Call back");
  assert.deepEqual((await ok(page, "q6", "GET_ACTIVE_NOTE")).note, "Call back");

  page.store.setBusiness(false);
  const cap = await ok(page, "q7", "GET_NOTE_CAPABILITY");
  assert.deepEqual([cap.supported, cap.mode], [false, "local"]);
  const refused = await rpc(page, "q8", "SET_ACTIVE_NOTE", { content: "x" });
  assert.deepEqual([refused.ok, refused.error], [false, "native_notes_unsupported"]);
});

test("opening chats by query: ids, phones, usernames, titles; an ambiguous title opens nothing", async () => {
  const page = bridgePage();
  const w = page.window;
  const open = (q) => w.__ombrelinOpenChatByQuery(q);
  const cases = [
    ["4915112345678@s.whatsapp.net", { ok: true, kind: "jid", chatId: "4915112345678@c.us" }],
    ["+44 7700 900999", { ok: true, kind: "phone", chatId: "447700900999@c.us", digits: "447700900999" }],
    ["@lou", { ok: true, kind: "username", chatId: "99887766@lid" }],
    ["Lena Berger", { ok: true, kind: "title", chatId: "4915112345678@c.us", score: 100 }],
    ["+1 555 000 0000", { ok: false, kind: "phone", code: "not_on_whatsapp", error: "chat_not_found" }],
    ["Anna", { ok: false, kind: "title", error: "ambiguous_title", code: "ambiguous_title" }],
    ["   ", { ok: false, error: "empty_query" }],
  ];
  for (const [query, expected] of cases) {
    const before = page.store.opened().length;
    const r = await open(query);
    for (const [k, v] of Object.entries(expected)) assert.equal(r[k], v, query + " → " + k + ": " + JSON.stringify(r));
    assert.equal(page.store.opened().length - before, expected.ok ? 1 : 0, query);
  }
  assert.equal(page.wa.openChatId(), "4915112345678@c.us");
  // The aliases are the same function.
  for (const alias of [w.__ombrelinOpenChatByPhoneStore, w.__waext.openChatByQueryMain, w.__waext.openChatByPhoneMain,
    w.__waextOpenChatByQueryMain, w.__waextOpenChatByPhoneMain]) assert.equal(alias, w.__ombrelinOpenChatByQuery);

  const sp = w.__ombrelinStorePhone;
  assert.deepEqual(sp.resolveIdentityByTitle("Anna").error, "ambiguous_title");
  assert.deepEqual(sp.resolveIdentityByTitle("").error, "empty_title");
  const lena = sp.resolveIdentityByTitle("Lena Berger");
  assert.deepEqual([lena.ok, lena.phone, lena.customerKey, lena.score], [true, "+4915112345678", "+4915112345678", 100]);
  const group = sp.resolveIdentityByTitle("Suppliers");
  assert.deepEqual([group.isGroup, group.phone, group.customerKey], [true, "", "120363000000000001@g.us"]);
});

// Chats that look alike, known to the store only: a number that ends
// another's, a contact and a group of one title, two titles that differ in
// case only.
const LOOKALIKE_CHATS = [
  { id: "4412125550100@c.us", formattedTitle: "Alice" },
  { id: "447700900111@c.us", formattedTitle: "Mum" },
  { id: "120363000000000009@g.us", formattedTitle: "Mum", isGroup: true },
  { id: "447700900222@c.us", formattedTitle: "Dad" },
  { id: "120363000000000008@g.us", formattedTitle: "dad", isGroup: true },
  { id: "447700900333@c.us", formattedTitle: "+44 7700 900444" },
];

test("opening by query opens only the chat named: a whole id or number, a title one chat alone has", async () => {
  const page = bridgePage();
  for (const chat of LOOKALIKE_CHATS) page.store.chats().add(Object.assign({ t: 1 }, chat));
  const w = page.window;
  const cases = [
    // A number, or the id of a number, that another chat's number ends with.
    ["12125550100", { ok: false, kind: "phone", error: "chat_not_found", code: "not_on_whatsapp" }],
    ["+1 212 555 0100", { ok: false, kind: "phone", error: "chat_not_found" }],
    ["12125550100@c.us", { ok: false, kind: "jid", error: "chat_not_found" }],
    // Part of a title, or a title with more after it.
    ["lena", { ok: false, error: "chat_not_found" }],
    ["Lena Berger Jr", { ok: false, error: "chat_not_found" }],
    // White space is normalised, letter case is kept.
    ["  Lena   Berger ", { ok: true, kind: "title", chatId: "4915112345678@c.us" }],
    ["dad", { ok: true, kind: "title", chatId: "120363000000000008@g.us" }],
    ["Dad", { ok: true, kind: "title", chatId: "447700900222@c.us" }],
    ["DAD", { ok: false, error: "chat_not_found" }],
    // One title on a contact and a group opens neither.
    ["Mum", { ok: false, kind: "title", error: "ambiguous_title" }],
    // A chat whose title is the number asked for, as a whole.
    ["+44 7700 900444", { ok: true, kind: "title", chatId: "447700900333@c.us" }],
    ["7700 900444", { ok: false, kind: "phone", error: "chat_not_found" }],
  ];
  for (const [query, expected] of cases) {
    const before = page.store.opened().length;
    const r = await w.__ombrelinOpenChatByQuery(query);
    for (const [k, v] of Object.entries(expected)) assert.equal(r[k], v, query + " → " + k + ": " + JSON.stringify(r));
    assert.equal(page.store.opened().length - before, expected.ok ? 1 : 0, query);
  }
  const sp = w.__ombrelinStorePhone;
  assert.equal(sp.resolveIdentityByTitle("lena").error, "chat_not_found");
  assert.equal(sp.resolveIdentityByTitle("Mum").error, "ambiguous_title");
  assert.equal(sp.resolveIdentityByTitle("dad").chatId, "120363000000000008@g.us");
});

test("without a global loader the store is found by scanning the bundler's chunks", async () => {
  const page = bridgePage();
  page.store.useChunkLoader();
  const ping = await ok(page, "s1", "PING");
  assert.deepEqual([ping.ready, ping.via, ping.hasRequire], [true, "scan", false]);
  const saved = await ok(page, "s2", "EXPORT_CHAT", { chatsName: "contacts" });
  assert.equal(saved.rows.length, 6);
  const meta = await ok(page, "s3", "GET_META", { countryTable: TABLE });
  assert.deepEqual(meta.labelList.map((l) => l.name), ["Customers", "VIP"]);
  assert.equal(meta.groupList[0].participantsCount, 5);
});

test("a number names the chat that owns it before a chat whose name is that number", async () => {
  const OWNER = "447700900888@c.us";
  const STRANGER = "447700900555@c.us";
  const cases = [
    // A stranger who calls himself by the number; the owner saved by name.
    {
      chats: [
        { id: STRANGER, contact: { id: STRANGER, pushname: "+44 7700 900888" } },
        { id: OWNER, formattedTitle: "Grace" },
      ],
      query: "+44 7700 900888",
      chat: OWNER,
    },
    // Both show the number; the stranger comes first.
    {
      chats: [
        { id: STRANGER, formattedTitle: "+44 7700 900888" },
        { id: OWNER, formattedTitle: "+44 7700 900888" },
      ],
      query: "+44 7700 900888",
      chat: OWNER,
    },
    // A chat under its private id, whose number the store knows.
    { chats: [{ id: STRANGER, formattedTitle: "+33 6 12 34 56 78" }], query: "+33 6 12 34 56 78", chat: "99887766@lid" },
    // Nobody owns the number: the chat that shows it.
    { chats: [{ id: STRANGER, formattedTitle: "+44 7700 900777" }], query: "+44 7700 900777", chat: STRANGER },
  ];
  for (const c of cases) {
    const page = bridgePage();
    for (const chat of c.chats) page.store.chats().add(Object.assign({ t: 1 }, chat));
    const w = page.window;
    const what = JSON.stringify(c);
    assert.equal(w.__ombrelinStorePhone.resolveIdentityByTitle(c.query).chatId, c.chat, what);
    // Without the chat finder, opening by a number is a title match too.
    delete w.require.m.WAWebFindChatAction;
    const r = await w.__ombrelinOpenChatByQuery(c.query);
    assert.deepEqual([r.ok, r.chatId], [true, c.chat], what + " → " + JSON.stringify(r));
    assert.deepEqual([...page.store.opened().map((o) => o.id)], [c.chat], what);
  }
});

test("the chats of a title are counted over the whole store, by the title each shows", async () => {
  const page = bridgePage();
  const sp = page.window.__ombrelinStorePhone;
  page.store.chats().add({ id: "120363000000000009@g.us", formattedTitle: "Lena  Berger", isGroup: true, t: 1 });
  page.store.chats().add({ id: "447700900123@c.us", formattedTitle: "=1+1 Tom", t: 1 });
  const cases = [
    // Drawn in the fake page's list or not, the store knows both "Anna".
    ["Anna", 2],
    ["Lena Berger", 2],
    [" Lena Berger ", 2],
    ["lena berger", 0],
    ["Suppliers", 1],
    ["Family", 1],
    // The chat shows its formatted title, not its contact's public name.
    ["=1+1 Tom", 1],
    ["Tom", 0],
    // A chat without a formatted title may show any of its names.
    ["+1 555 123 0001", 1],
    ["Carlos", 1],
    ["", 0],
  ];
  for (const [title, count] of cases) assert.deepEqual({ ...sp.countChatsTitled(title) }, { ok: true, count }, title);
  page.store.setReady(false);
  assert.deepEqual({ ...sp.countChatsTitled("Anna") }, { ok: false, error: "store_unavailable" });
});
