"use strict";
// The quick-remark block of the UI script on the fake messaging page, with a
// stand-in store bridge: local and native notes, the header input, the chat
// list label, the switch and the re-read of the stored map before a save.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

const plain = (v) => JSON.parse(JSON.stringify(v));

// |bridge|: the methods of window.__ombrelinStorePhone (or null for none).
function remarkPage(bridge, opts) {
  const o = opts || {};
  const page = messagingPage({
    invoke: { dlog: null },
    scripts: o.scripts,
    before(window) {
      window.__ombrelinTranslateCfg = { uiLang: "en", showRemark: true };
      window.__notices = [];
      window.__ombrelinNotice = (m) => window.__notices.push(m);
      if (bridge) window.__ombrelinStorePhone = bridge;
      if (o.stored) window.localStorage.setItem("chatQuickRemarks", JSON.stringify(o.stored));
    },
  });
  page.wa.openChat(o.chat || "15551230001@c.us");
  page.load("page-scripts/page-i18n.js");
  page.load("page-scripts/ui-parity.js");
  page.headerInput = () => page.document.querySelector(".wa-quick-remark-header .wa-quick-remark-ipt--header");
  page.stored = () => JSON.parse(page.window.localStorage.getItem("chatQuickRemarks") || "{}");
  page.listLabels = () =>
    plain(Array.from(page.document.querySelectorAll(".wa-quick-remark-list .wa-quick-remark-text")).map((l) => [
      l.getAttribute("data-uid"),
      l.textContent,
    ]));
  return page;
}

const localOnly = {
  getActiveContactNote: () => ({ nativeNotesSupported: false }),
  setActiveContactNote: () => ({ nativeNotesSupported: false }),
  buildNotesLookup: () => ({ nativeNotesSupported: false }),
  getNoteCapability: () => ({ supported: false }),
  getActiveContactPhone: () => ({ phone: "" }),
};

test("remark keys", () => {
  const page = remarkPage(localOnly);
  const key = page.window.__ombrelinQuickRemarks.normalizeKey;
  const cases = [
    ["  +1 (555) 123-0001 ", "+15551230001"],
    ["Call +49 151 000", "+49151000"],
    ["+12 34", "+12 34"],
    ["wds-ic-default", ""],
    ["default-contact", ""],
    ["", ""],
    ["x".repeat(90), "x".repeat(80)],
  ];
  for (const [raw, want] of cases) assert.equal(key(raw), want, raw);
  page.close();
});

test("without native notes a typed remark is kept in the page's storage, merged into what is stored now", async () => {
  const page = remarkPage(localOnly, { stored: { "Lena Berger": "old form" } });
  await page.flush(400);
  const input = page.headerInput();
  assert.ok(input, "the header holds the input");
  assert.equal(input.getAttribute("data-uid"), "+15551230001");
  assert.equal(input.placeholder, "Add a note");
  // A settings-backup import writes the stored map while the page runs.
  page.window.localStorage.setItem(
    "chatQuickRemarks",
    JSON.stringify({ "Lena Berger": "old form", Suppliers: { remarks: "imported", updatedAt: 1 } }),
  );
  page.type(input, "VIP customer");
  await page.flush(250);
  const stored = page.stored();
  assert.equal(stored["+15551230001"].remarks, "VIP customer");
  assert.equal(stored.Suppliers.remarks, "imported", "the import is not overwritten");
  assert.equal(stored["Lena Berger"], "old form");
  await page.flush(1000);
  assert.deepEqual(page.listLabels().sort(), [["+15551230001", "VIP customer"], ["Lena Berger", "old form"],
    ["Suppliers", "imported"]]);

  // Too long: cut and told. Blank: removed.
  page.type(input, "y".repeat(230));
  assert.equal(input.value.length, 200);
  assert.deepEqual(plain(page.window.__notices), ["Notes cannot exceed 200 characters"]);
  page.type(input, "");
  input.dispatchEvent(new page.window.Event("blur"));
  await page.flush(0);
  assert.equal("+15551230001" in page.stored(), false);

  // The switch off removes every remark element; on brings them back.
  page.window.__ombrelinTranslateCfg = { uiLang: "en", showRemark: false };
  page.window.dispatchEvent(new page.window.CustomEvent("ombrelin-translate-config"));
  assert.equal(page.document.querySelectorAll(".wa-quick-remark-header, .wa-quick-remark-list").length, 0);
  page.window.__ombrelinTranslateCfg = { uiLang: "en", showRemark: true };
  page.window.dispatchEvent(new page.window.CustomEvent("ombrelin-translate-config"));
  await page.flush(400);
  assert.ok(page.headerInput());
  assert.ok(page.listLabels().length >= 2);
  page.close();
});

test("native notes are read and written through the store bridge; group chats get no remark", async () => {
  const notes = { "15551230001@c.us": "native note" };
  const saved = [];
  const bridge = {
    getActiveContactNote: () => {
      const id = page.wa.openChatId();
      if (id.endsWith("@g.us")) return { isGroup: true, nativeNotesSupported: true, chatId: id };
      return { note: notes[id] || "", chatId: id, isGroup: false, nativeNotesSupported: true };
    },
    setActiveContactNote: (content) => {
      saved.push(content);
      notes[page.wa.openChatId()] = content;
      return { note: content, nativeNotesSupported: true };
    },
    buildNotesLookup: () => ({
      byPhone: { "+15551230001": { note: notes["15551230001@c.us"], updatedAt: 1, chatId: "15551230001@c.us" } },
      byName: {}, byChatId: {}, nativeNotesSupported: true }),
    getNoteCapability: () => ({ supported: true }),
    getActiveContactPhone: () => ({ phone: "+15551230001" }),
  };
  const page = remarkPage(bridge);
  await page.flush(400);
  assert.equal(page.headerInput().value, "native note");
  assert.equal(page.window.__ombrelinQuickRemarks.mode(), "native");
  page.type(page.headerInput(), "changed");
  await page.flush(250);
  assert.deepEqual(saved, ["changed"]);
  assert.equal(page.stored()["+15551230001"].remarks, "changed", "mirrored locally");

  page.wa.openChat("120363000000000001@g.us");
  await page.flush(1300);
  assert.equal(page.headerInput(), null);
  page.close();
});

test("the store bridge's notes lookup feeds the chat list: a stored note shows as its text", async () => {
  const page = remarkPage(null, {
    chat: "15551230001@c.us",
    scripts: ["tests/fixtures/messaging-page/fake-store.js", "page-scripts/vellum-store-bridge.js"],
  });
  await page.flush(3000);
  const labels = page.listLabels();
  assert.ok(labels.some(([, text]) => text === "Prefers email"), JSON.stringify(labels));
  assert.ok(labels.every(([, text]) => !/object/i.test(text)), JSON.stringify(labels));
  page.close();
});

test("after a chat change the header shows no remark and takes none until the new chat's note is read", async () => {
  const notes = { "15551230001@c.us": "first chat's note", "4915112345678@c.us": "second chat's note" };
  const saved = [];
  let release = null;
  const bridge = {
    getActiveContactNote: () => {
      const id = page.wa.openChatId();
      const answer = { note: notes[id] || "", chatId: id, isGroup: false, nativeNotesSupported: true };
      if (id !== "4915112345678@c.us") return answer;
      return new Promise((resolve) => {
        release = () => resolve(answer);
      });
    },
    setActiveContactNote: (content) => {
      saved.push([page.wa.openChatId(), content]);
      return { note: content, nativeNotesSupported: true };
    },
    buildNotesLookup: () => ({ byPhone: {}, byName: {}, byChatId: {}, nativeNotesSupported: true }),
    getNoteCapability: () => ({ supported: true }),
    getActiveContactPhone: () => ({ phone: "" }),
  };
  const page = remarkPage(bridge);
  await page.flush(400);
  assert.equal(page.headerInput().value, "first chat's note");
  assert.equal(page.headerInput().readOnly, false);
  page.wa.openChat("4915112345678@c.us");
  await page.flush(1300);
  assert.ok(release, "the second chat's note is being read");
  const input = page.headerInput();
  assert.equal(input.value, "");
  assert.equal(input.readOnly, true);
  input.dispatchEvent(new page.window.Event("blur"));
  await page.flush(300);
  assert.deepEqual(saved, [], "nothing is saved on the new chat");
  release();
  await page.flush(400);
  assert.equal(page.headerInput().value, "second chat's note");
  assert.equal(page.headerInput().readOnly, false);
  page.headerInput().focus();
  page.type(page.headerInput(), "edited");
  await page.flush(300);
  assert.deepEqual(saved, [["4915112345678@c.us", "edited"]]);
  page.close();
});
