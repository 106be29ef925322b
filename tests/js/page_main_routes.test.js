"use strict";
// Opening a chat from a notification route or a phone number, in the fake
// messaging page: the row is found in the chat list, clicked at its centre
// through notification_click (the page clicks it itself only when the native
// side refuses), and the conversation header decides whether it opened.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage, reject } = require("./harness");

// The page with its main script and, as the program's pages have it (unless
// |bridge| is false), the store bridge over the page's own module store,
// which holds chats the list does not draw.
function routePage(options) {
  const opts = options || {};
  const invoke = Object.assign(
    { dlog: null, notify: null, set_unread_count: null, set_profile_name: null, notification_click: null },
    opts.invoke || {},
  );
  const scripts = ["page-scripts/page-main.js", "tests/fixtures/messaging-page/fake-store.js"];
  if (opts.bridge !== false) scripts.push("page-scripts/vellum-store-bridge.js");
  const page = messagingPage({ invoke, before: opts.before, scripts });
  page.store = page.window.__fakeStore;
  page.logs = () =>
    page.api
      .callsOf("dlog")
      .map((c) => c.args.msg)
      .filter((m) => /^(toast-route|deep link)/.test(m));
  page.clicks = () => page.api.callsOf("notification_click").map((c) => c.args);
  return page;
}

// Adds |chats| ({id, name, group?}) to the page's store and, unless
// |undrawn|, to its chat list.
function addChats(page, chats, undrawn) {
  for (const c of chats) {
    if (!undrawn) page.wa.addChat(c);
    page.store.chats().add({ id: c.id, formattedTitle: c.name, isGroup: !!c.group, t: 1 });
  }
}

function rowOf(page, chatId) {
  return page.document.querySelector(`[data-testid='chat-list'] [role='row'][data-id='${chatId}']`);
}

// Runs |promise| to its end on the page's fake clock.
async function settle(page, promise, ms) {
  let out;
  let done = false;
  promise.then((v) => {
    out = v;
    done = true;
  });
  for (let waited = 0; !done && waited <= (ms || 30000); waited += 100) await page.flush(100);
  assert.ok(done, "the promise did not settle");
  return out;
}

test("a route opens its chat through the chat list, by its exact title or its whole id", async () => {
  const cases = [
    { route: { chatTitle: "Lena Berger" }, chat: "4915112345678@c.us" },
    { route: { chatTitle: "  Suppliers\t" }, chat: "120363000000000001@g.us" },
    { route: { chatId: "4915112345678@c.us" }, chat: "4915112345678@c.us" },
    { route: { chatId: "120363000000000001@G.US", chatTitle: "wrong title" }, chat: "120363000000000001@g.us" },
  ];
  for (const c of cases) {
    const page = routePage();
    const row = rowOf(page, c.chat);
    page.layout.set(row, { x: 0, y: 100, width: 300, height: 80 });
    page.layout.set(row.querySelector("[data-testid='cell-frame-container']"), { x: 0, y: 100, width: 300, height: 72 });
    const opened = await settle(page, page.window.__ombrelinOpenNotificationTarget(c.route));
    assert.equal(opened, true, JSON.stringify(c.route));
    assert.equal(page.wa.openChatId(), c.chat);
    assert.deepEqual(page.clicks(), [{ x: 150, y: 136 }], "clicked at the row's centre");
    assert.deepEqual(page.logs(), ["toast-route: opened target via chat list"]);
    page.close();
  }
});

// Chats that look alike: a number that ends another's (listed after it), a
// contact and a group of one title, and two titles that differ in case only.
const LOOKALIKES = [
  { id: "4412125550100@c.us", name: "Alice" },
  { id: "12125550100@c.us", name: "Bob" },
  { id: "447700900111@c.us", name: "Mum" },
  { id: "120363000000000009@g.us", name: "Mum", group: true },
  { id: "447700900222@c.us", name: "Dad" },
  { id: "120363000000000008@g.us", name: "dad", group: true },
];

test("a route opens only the chat it names: a whole id, or a title that one chat alone has", async () => {
  const SHARED = "toast-route: target not opened: 2 chats share its title";
  const cases = [
    // A number that another row's number ends with.
    { route: { chatId: "12125550100@c.us", chatTitle: "Bob" }, chat: "12125550100@c.us" },
    { route: { chatId: "12125550100@c.us" }, chat: "12125550100@c.us" },
    // Ids that are only the start of a row's id.
    { route: { chatId: "12125550100" }, chat: null },
    { route: { chatId: "4412125550100@c" }, chat: null },
    // The same title on a contact and a group: the id decides, the title alone opens nothing.
    { route: { chatId: "120363000000000009@g.us", chatTitle: "Mum" }, chat: "120363000000000009@g.us" },
    { route: { chatId: "447700900111@c.us", chatTitle: "Mum" }, chat: "447700900111@c.us" },
    { route: { chatTitle: "Mum" }, chat: null, log: SHARED },
    { route: { chatTitle: " Mum  " }, chat: null, log: SHARED },
    // A chat not in the list is not stood in for by another of its title.
    { route: { chatId: "120363000000000777@g.us", chatTitle: "Mum" }, chat: null, log: SHARED },
    { route: { chatId: "447700900999@c.us", chatTitle: "Lena Berger" }, chat: null },
    // Letter case counts.
    { route: { chatTitle: "dad" }, chat: "120363000000000008@g.us" },
    { route: { chatTitle: "Dad" }, chat: "447700900222@c.us" },
    { route: { chatTitle: "DAD" }, chat: null },
    { route: { chatTitle: "lena berger" }, chat: null },
    // The contact "Mum" is open: a route to the group "Mum" still opens the group.
    { open: "447700900111@c.us", route: { chatId: "120363000000000009@g.us", chatTitle: "Mum" }, chat: "120363000000000009@g.us" },
    { open: "447700900111@c.us", route: { chatTitle: "Mum" }, chat: "447700900111@c.us", log: SHARED },
  ];
  for (const c of cases) {
    const page = routePage();
    addChats(page, LOOKALIKES);
    if (c.open) page.wa.openChat(c.open);
    const opened = await settle(page, page.window.__ombrelinOpenNotificationTarget(c.route));
    const what = JSON.stringify(c.route);
    assert.equal(page.wa.openChatId(), c.open && !c.chat ? c.open : c.chat, what);
    assert.equal(opened, c.chat !== null && c.chat !== c.open, what);
    if (c.chat === null || c.log) assert.deepEqual(page.logs(), [c.log || "toast-route: target not found"], what);
    page.close();
  }
});

test("a notification's route takes its chat id only from the one row of its title", async () => {
  const page = routePage();
  addChats(page, LOOKALIKES);
  await page.flush(12000);
  page.wa.notify("Mum", { body: "call me", data: { messageId: "M-1" } });
  page.wa.notify("dad", { body: "hi", data: { messageId: "M-2" } });
  page.wa.notify("Bob", { body: "yo", data: { messageId: "M-3" } });
  await page.flush();
  assert.deepEqual(
    page.api.callsOf("notify").map((c) => c.args.route.chatId),
    ["", "120363000000000008@g.us", "12125550100@c.us"],
  );
  page.close();
});

// The list draws only the rows on screen: the contact "Mum" is drawn, the
// group "Mum" is known to the page's store alone.
const MUM = { id: "447700900111@c.us", name: "Mum" };
const MUM_GROUP = { id: "120363000000000009@g.us", name: "Mum", group: true };

test("a title that a chat not drawn shares opens nothing, and a notification of it names no chat", async () => {
  // Nothing open; the contact open; the contact open with its row scrolled
  // out of the drawn part of the list.
  for (const c of [{ open: null }, { open: MUM.id }, { open: MUM.id, undrawn: true }]) {
    const what = JSON.stringify(c);
    const page = routePage();
    addChats(page, [MUM]);
    addChats(page, [MUM_GROUP], true);
    if (c.open) page.wa.openChat(c.open);
    if (c.undrawn) rowOf(page, MUM.id).remove();
    const opened = await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Mum" }));
    assert.equal(opened, false, what);
    assert.equal(page.wa.openChatId(), c.open, what);
    assert.deepEqual(page.clicks(), [], what);
    assert.deepEqual(page.logs(), ["toast-route: target not opened: 2 chats share its title"], what);
    // Its id still names its drawn row.
    if (!c.undrawn) {
      assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatId: MUM.id, chatTitle: "Mum" })), true);
      assert.equal(page.wa.openChatId(), MUM.id, what);
    }
    page.close();
  }

  const page = routePage();
  addChats(page, [MUM, { id: "447700900222@c.us", name: "Dad" }]);
  addChats(page, [MUM_GROUP], true);
  await page.flush(12000);
  page.wa.notify("Mum", { body: "call me", data: { messageId: "M-1" } });
  page.wa.notify("Dad", { body: "hi", data: { messageId: "M-2" } });
  await page.flush();
  assert.deepEqual(
    page.api.callsOf("notify").map((c) => c.args.route.chatId),
    ["", "447700900222@c.us"],
  );
  page.close();
});

test("without the page's store to count its chats, a title alone opens nothing and says why; an id still opens", async () => {
  const UNCOUNTED = "toast-route: target not opened: no chat store to tell whether chats not drawn share its title";
  const cases = [
    { what: "no store bridge", bridge: false },
    { what: "the store not ready", setup: (page) => page.store.setReady(false) },
  ];
  for (const c of cases) {
    const page = routePage({ bridge: c.bridge });
    if (c.setup) c.setup(page);
    await page.flush(12000);
    page.wa.notify("Lena Berger", { body: "hallo", data: { messageId: "M-1" } });
    await page.flush();
    assert.deepEqual(page.api.callsOf("notify").map((n) => n.args.route.chatId), [""], c.what);

    assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Lena Berger" })), false, c.what);
    assert.equal(page.wa.openChatId(), null, c.what);
    assert.deepEqual(page.clicks(), [], c.what);
    assert.deepEqual(page.logs(), [UNCOUNTED], c.what);

    const byId = { chatId: "4915112345678@c.us", chatTitle: "Lena Berger" };
    assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget(byId)), true, c.what);
    assert.equal(page.wa.openChatId(), "4915112345678@c.us", c.what);
    // Open, the chat is still not told apart by the title its header shows.
    assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Lena Berger" })), false, c.what);
    assert.equal(page.logs().at(-1), UNCOUNTED, c.what);
    page.close();
  }
});

// The header carries the open chat's id (the fake page marks it on request):
// it is the route's chat only when that id is the route's, whole.
test("a conversation header that carries a chat id is the route's only for that whole id", async () => {
  const ALICE = "4412125550100@c.us";
  const BOB = "12125550100@c.us";
  const cases = [
    // Bob's number ends Alice's, and the other way round.
    { open: ALICE, route: { chatId: BOB }, chat: BOB, log: "toast-route: opened target via chat list" },
    { open: BOB, route: { chatId: ALICE }, chat: ALICE, log: "toast-route: opened target via chat list" },
    { open: ALICE, route: { chatId: "4412125550100@C.US" }, chat: ALICE, log: "toast-route: opened target via current conversation" },
    // The start of the open chat's id names no chat.
    { open: ALICE, route: { chatId: "4412125550100" }, chat: null, log: "toast-route: target not found" },
    { open: ALICE, route: { chatId: "4412125550100@c" }, chat: null, log: "toast-route: target not found" },
  ];
  for (const c of cases) {
    const page = routePage();
    addChats(page, LOOKALIKES);
    page.wa.setHeaderChatId(true);
    page.wa.openChat(c.open);
    assert.equal(page.document.querySelector("header[data-testid='conversation-header']").getAttribute("data-id"), c.open);
    const what = JSON.stringify(c);
    const opened = await settle(page, page.window.__ombrelinOpenNotificationTarget(c.route));
    assert.equal(opened, c.chat !== null, what);
    assert.equal(page.wa.openChatId(), c.chat || c.open, what);
    assert.deepEqual(page.logs(), [c.log], what);
    page.close();
  }
});

test("a partial title, an empty route and an unknown chat open nothing within the attempt budget", async () => {
  for (const route of [{ chatTitle: "Lena" }, {}, undefined, { chatTitle: "Nobody", chatId: "" }]) {
    const page = routePage();
    const started = page.window.Date.now();
    const opened = await settle(page, page.window.__ombrelinOpenNotificationTarget(route));
    assert.equal(opened, false);
    assert.equal(page.wa.openChatId(), null);
    assert.deepEqual(page.logs(), ["toast-route: target not found"]);
    const took = page.window.Date.now() - started;
    assert.ok(took < 7000, "about 5 s in all, took " + took);
    page.close();
  }
});

test("an open conversation finishes at once; the message is highlighted for a moment", async () => {
  const page = routePage();
  page.wa.openChat("15551230001@c.us");
  const route = { chatTitle: "+1 555 123 0001", messageId: "3eb0a2" };
  assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget(route)), true);
  assert.deepEqual(page.clicks(), []);
  assert.deepEqual(page.logs(), ["toast-route: opened target via current conversation"]);
  await page.flush(200);
  const marked = page.document.querySelectorAll(".ombrelin-toast-target");
  assert.equal(marked.length, 1);
  assert.match(marked[0].getAttribute("data-id"), /_3EB0A2$/);
  await page.flush(2200);
  assert.equal(page.document.querySelectorAll(".ombrelin-toast-target").length, 0);
  assert.ok(page.document.getElementById("ombrelin-toast-target-style"));
});

test("of the matching elements the smallest is clicked", async () => {
  const page = routePage();
  const row = rowOf(page, "4915112345678@c.us");
  const cell = row.querySelector("[data-testid='cell-frame-container']");
  page.layout.set(row, { x: 0, y: 0, width: 400, height: 300 });
  page.layout.set(cell, { x: 10, y: 50, width: 380, height: 60 });
  assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Lena Berger" })), true);
  assert.deepEqual(page.clicks(), [{ x: 200, y: 80 }]);
});

test("an open right-hand drawer is closed first, once", async () => {
  const page = routePage();
  const drawer = page.document.createElement("div");
  drawer.setAttribute("data-testid", "drawer-right");
  drawer.innerHTML = "<span>Contact info</span><button aria-label='Close'>x</button>";
  let closes = 0;
  drawer.querySelector("button").addEventListener("click", () => {
    closes += 1;
    drawer.remove();
  });
  page.document.getElementById("app").appendChild(drawer);
  assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Suppliers" })), true);
  assert.equal(closes, 1);
  assert.equal(page.clicks().length, 2, "the drawer's control, then the row");
  assert.equal(page.wa.openChatId(), "120363000000000001@g.us");
});

test("a chat not shown in the list is searched for from the third attempt and the search is cleared", async () => {
  const page = routePage();
  const row = rowOf(page, "120363000000000001@g.us");
  const hidden = [row, row.querySelector("[data-testid='cell-frame-container']")];
  for (const el of hidden) page.layout.set(el, { width: 0, height: 0 });
  const input = page.document.querySelector("#side input");
  const typed = [];
  let searchedAt = null;
  input.addEventListener("input", (e) => {
    typed.push([input.value, e.inputType]);
    if (searchedAt === null) searchedAt = page.window.Date.now() - started;
    // The service filters its list: the chat comes into view.
    if (input.value === "Suppliers") for (const el of hidden) page.layout.clear(el);
  });
  const started = page.window.Date.now();
  assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Suppliers" })), true);
  assert.equal(searchedAt, 125, "after the second attempt, one retry delay in");
  assert.deepEqual(typed, [
    ["Suppliers", "insertText"],
    ["", "deleteContentBackward"],
  ]);
  assert.deepEqual(page.logs(), ["toast-route: opened target via chat search"]);
  assert.equal(page.wa.openChatId(), "120363000000000001@g.us");
});

test("the native click answer: refused, the page clicks; true, it leaves the click to the native side", async () => {
  for (const [answer, opens] of [
    [reject("forbidden"), true],
    [null, true],
    [true, false],
  ]) {
    const page = routePage({ invoke: { notification_click: answer } });
    const pending = page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Lena Berger" });
    await page.flush(100);
    assert.equal(page.wa.openChatId() === "4915112345678@c.us", opens, JSON.stringify(answer));
    if (opens) assert.equal(await settle(page, pending), true);
    page.close();
  }
});

test("a page that switches chats on trusted input only ignores the page's own fallback click", async () => {
  const page = routePage({ invoke: { notification_click: reject("web view wa-default is not shown") } });
  page.wa.setTrustedRowClicksOnly(true);
  assert.equal(await settle(page, page.window.__ombrelinOpenNotificationTarget({ chatTitle: "Lena Berger" }), 60000), false);
  assert.equal(page.wa.openChatId(), null);
  assert.ok(page.wa.ignoredRowClicks() > 0);
  assert.deepEqual(page.logs(), ["toast-route: target not found"]);
  page.close();
});

test("a phone opens the row of exactly that number; anything but 5 to 15 digits is rejected", async () => {
  const cases = [
    { phone: "+49 (151) 123-45678", want: "row", chat: "4915112345678@c.us" },
    { phone: "4915112345678", want: "row", chat: "4915112345678@c.us" },
    { phone: "+1 555.123.0001", want: "row", chat: "15551230001@c.us" },
    { phone: " +1-555-123-0001 ", want: "row", chat: "15551230001@c.us" },
    // A suffix or a part of another row's number is another person's.
    { phone: "5551230001", want: "no-row", chat: null },
    { phone: "12345", want: "no-row", chat: null },
    { phone: "1234", want: "rejected" },
    { phone: "1234567890123456", want: "rejected" },
    { phone: "15551230001x", want: "rejected" },
    { phone: "javascript:alert(1)", want: "rejected" },
    { phone: "<b>15551230001</b>", want: "rejected" },
    { phone: "++15551230001", want: "rejected" },
    { phone: "1555123\u00000001", want: "rejected" },
    { phone: "", want: "rejected" },
  ];
  for (const c of cases) {
    const page = routePage();
    const answer = await settle(page, page.window.__ombrelinOpenChatByPhone(c.phone));
    if (c.want === "rejected") {
      assert.equal(answer, "failed", c.phone);
      assert.deepEqual(page.logs(), ["deep link phone rejected: " + JSON.stringify(c.phone)]);
      assert.deepEqual(page.clicks(), []);
      assert.equal(page.wa.openChatId(), null);
    } else {
      assert.equal(answer, c.want, c.phone);
      assert.deepEqual(page.logs(), ["deep link: open by phone " + c.want]);
      assert.equal(page.wa.openChatId(), c.chat, c.phone);
    }
    page.close();
  }
});

test("a phone without a row goes to the store lookup after six attempts, if there is one", async () => {
  const cases = [
    { opener: undefined, want: "no-row" },
    { opener: () => Promise.resolve({ ok: true }), want: "store" },
    { opener: () => Promise.resolve({ ok: false }), want: "no-row" },
    { opener: () => Promise.reject(new Error("boom")), want: "no-row" },
    {
      opener: () => {
        throw new Error("boom");
      },
      want: "no-row",
    },
  ];
  for (const c of cases) {
    const asked = [];
    const page = routePage({ bridge: false });
    if (c.opener)
      page.window.__ombrelinOpenChatByQuery = (q) => {
        asked.push({ q, at: page.window.Date.now() });
        return c.opener(q);
      };
    const started = page.window.Date.now();
    const answer = await settle(page, page.window.__ombrelinOpenChatByPhone("+44 7700 900999"));
    assert.equal(answer, c.want);
    assert.deepEqual(page.logs(), ["deep link: open by phone " + c.want]);
    if (c.opener) {
      assert.deepEqual(
        asked.map((a) => a.q),
        ["447700900999"],
      );
      assert.equal(asked[0].at - started, 2500, "after five waits of 500 ms");
    }
    assert.equal(page.wa.openChatId(), null);
    page.close();
  }
});

test("a row that never opens fails", async () => {
  // The native side claims the click and nothing switches.
  const stuck = routePage({ invoke: { notification_click: true } });
  assert.equal(await settle(stuck, stuck.window.__ombrelinOpenChatByPhone("15551230001"), 60000), "failed");
  assert.equal(stuck.clicks().length, 6);
  assert.deepEqual(stuck.logs(), ["deep link: open by phone failed"]);
  stuck.close();
});
