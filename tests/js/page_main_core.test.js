"use strict";
// The core of the account page's main script against the fake messaging
// page: notifications (warm-up, de-duplication, both page paths), unread
// counts, the profile name, the DOM mutation bus, periodic passes while
// shown, the promotion sweep, the
// wallpaper switch, the business badge and the account-tab keys.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage, createPage, readRepoFile, reject } = require("./harness");

const WARMUP_MS = 12000;
const HOUR = 60 * 60 * 1000;

// The page's store and its bridge, as the program's pages have them: a
// notification's chat id is taken from the chat list only when the store
// knows no other chat of its title.
const STORE = ["tests/fixtures/messaging-page/fake-store.js", "page-scripts/vellum-store-bridge.js"];

// The fake page with page-main.js (and the store bridge) running; native
// answers are null unless |invoke| says otherwise.
function mainPage(options) {
  const opts = options || {};
  const invoke = Object.assign(
    { dlog: null, notify: null, set_unread_count: null, set_profile_name: null, cycle_account_tab: null },
    opts.invoke || {},
  );
  // The language list comes after the main script, as in the account page.
  const scripts = (opts.scripts || ["page-scripts/page-main.js"]).concat(["page-scripts/vellum-lang-list.js"], STORE);
  const page = messagingPage({ invoke, before: opts.before, fake: opts.fake, scripts });
  page.logs = () => page.api.callsOf("dlog").map((c) => c.args.msg);
  page.notified = () => page.api.callsOf("notify").map((c) => c.args);
  return page;
}

async function armed(page) {
  await page.flush(WARMUP_MS);
}

test("notifications wait out the warm-up, then go out once per message on either path", async () => {
  const page = mainPage();
  const { window: w, wa } = page;
  // Replayed while the page restores its state: remembered, not shown.
  new w.Notification("Lena Berger", { body: "old", data: { messageId: "M-OLD" } });
  await page.flush();
  assert.deepEqual(page.notified(), []);
  await armed(page);

  new w.Notification("Lena Berger", { body: "old again", data: { messageId: "M-OLD" } });
  wa.notify("Lena Berger", { body: "Guten Tag", data: { messageId: "M-1" } });
  await wa.notifyFromWorker("Lena Berger", { body: "Guten Tag", data: { messageId: "M-1" } });
  await page.flush();
  assert.deepEqual(page.notified(), [
    {
      title: "Lena Berger",
      body: "Guten Tag",
      // The chat id comes from the chat list when the notification has none.
      route: { chatTitle: "Lena Berger", chatId: "4915112345678@c.us", messageId: "M-1", messageText: "Guten Tag" },
    },
  ]);

  // The same title and body twice without ids: two messages.
  wa.notify("Suppliers", { body: "Truck is late" });
  wa.notify("Suppliers", { body: "Truck is late" });
  await page.flush(3600);
  assert.equal(page.notified().length, 3);
  // The same message later is still known (6-hour history of ids).
  wa.notify("Lena Berger", { body: "Guten Tag", data: { messageId: "M-1" } });
  // No title anywhere: "WhatsApp".
  wa.notify("", { body: "ping", data: { messageId: "M-2" } });
  await page.flush();
  const sent = page.notified();
  assert.equal(sent.length, 4);
  assert.equal(sent[3].title, "WhatsApp");
  // The page's API keeps its shape.
  assert.equal(w.Notification.permission, "granted");
  assert.equal(await w.Notification.requestPermission(), "granted");
  assert.deepEqual(page.workerNotifications, [], "the worker registration's own method was replaced");
  page.close();
});

// A message already unread when the page loads was announced before (or
// the user saw it): neither the unread fallback nor the service's own
// notification of it announce it again, however each names its chat and
// wherever the chat list keeps the chat's id; the next one is, once.
const UNREAD_AT_LOAD = [
  // Not the newest unread row: every row unread at load is history.
  { name: "a row above the newest", title: "+1 555 123 0001", chatId: "15551230001@c.us", old: "¿Tienes el precio?\nGracias", raise: {} },
  // The group's voice message; the service raises it again without its ids.
  { name: "a group's row", title: "Suppliers", chatId: "120363000000000001@g.us", old: "Voice message", raise: {} },
  // Another chat has the title: the row alone names the chat, by the id on
  // the list's element that holds it.
  {
    name: "a row whose title another chat has too",
    chat: { id: "31612345678@c.us", name: "Anna", unread: 1, messages: [{ id: "3EB0E1", dir: "in", text: "Call me back" }] },
    title: "Anna",
    chatId: "31612345678@c.us",
    old: "Call me back",
    raise: { data: { chatId: "31612345678@c.us" } },
  },
  // The row's own element and those that hold it carry no id: the chat of
  // its title names it, as it does every later notification's.
  {
    name: "a row with its chat's id inside it",
    chat: {
      id: "120363000000000002@g.us",
      name: "Family",
      unread: 1,
      group: true,
      idInside: true,
      messages: [{ id: "3EB0F1", dir: "in", text: "See you on Sunday" }],
    },
    title: "Family",
    chatId: "120363000000000002@g.us",
    old: "See you on Sunday",
    raise: {},
  },
];

for (const c of UNREAD_AT_LOAD) {
  test("a message unread when the page loads is never announced; the next one is, once: " + c.name, async () => {
    const page = mainPage({ fake: (wa) => c.chat && wa.addChat(c.chat) });
    const { wa } = page;
    await armed(page);
    assert.deepEqual(page.api.callsOf("set_unread_count").map((n) => n.args.count), [c.chat ? 4 : 3]);

    // The count rises with a message the page does not notify: the fallback
    // looks at the chat list, whose last unread row is the old one.
    wa.addMessage("4915112345678@c.us", { text: "Sind Sie da?", notify: false });
    await page.flush(1000);
    // The service raises the old message itself.
    wa.notify(c.title, Object.assign({ body: c.old }, c.raise));
    await page.flush();
    assert.deepEqual(page.notified().filter((n) => n.title === c.title), []);

    // A new message of the chat: announced once.
    wa.addMessage(c.chatId, { text: "Arrived." });
    wa.notify(c.title, { body: "Arrived." });
    await page.flush(4000);
    assert.deepEqual(page.notified().filter((n) => n.title === c.title).map((n) => [n.body, n.route.chatId]),
      [["Arrived.", c.chatId]]);
    page.close();
  });
}

test("the unread count comes from the title and badges; a rise without a notification forwards the row of the chat it came in", async () => {
  const page = mainPage();
  const { wa, window: w } = page;
  await page.flush();
  // "(2) WhatsApp" in the title, badges 2 + 1: the larger wins.
  assert.deepEqual(page.api.callsOf("set_unread_count").map((c) => c.args.count), [3]);
  // The first report after loading never notifies.
  await armed(page);
  assert.deepEqual(page.notified(), []);

  // Only a fall: reported, nothing else.
  wa.setUnread("15551230001@c.us", 0);
  wa.setUnread("120363000000000001@g.us", 0);
  await page.flush(2500);
  assert.deepEqual(page.api.callsOf("set_unread_count").map((c) => c.args.count), [3, 0]);

  wa.addMessage("4915112345678@c.us", { text: "Sind Sie da?", notify: false });
  await page.flush(300);
  assert.deepEqual(page.api.callsOf("set_unread_count").map((c) => c.args.count), [3, 0, 1]);
  assert.deepEqual(page.notified(), []);
  await page.flush(700);
  assert.deepEqual(page.notified(), [
    {
      title: "Lena Berger",
      body: "Sind Sie da?",
      route: { chatTitle: "Lena Berger", chatId: "4915112345678@c.us", messageId: "", messageText: "Sind Sie da?" },
    },
  ]);

  // A rise that the page notifies itself: the fallback stays quiet.
  wa.addMessage("120363000000000001@g.us", { text: "Arrived." });
  await page.flush(2000);
  assert.equal(page.notified().length, 2);
  assert.equal(page.notified()[1].body, "Arrived.");

  assert.deepEqual(page.api.callsOf("set_unread_count").map((c) => c.args.count), [3, 0, 1, 2]);

  const probe = w.__ombrelinUnreadProbe;
  const cases = [
    ["(3) WhatsApp", 3],
    ["(12+) WhatsApp", 12],
    ["WhatsApp (7)", 7],
    ["Inbox (7)", 0],
    ["(12345) WhatsApp", 0],
    ["12 unread messages", 12],
    ["99+ unread", 99],
    ["1234 unread messages and 20000", 1234],
  ];
  for (const [text, n] of cases) assert.equal(probe.parse(text), n, text);
  page.close();
});

// One message, one notification. The service usually raises its own
// notification in the task that changes its title and badges, before the
// count's look at the page sees the rise; it may also raise none. Either
// way a message reaches the desktop once, named and titled by its chat
// (never by the quick remark our UI script adds to the chat's row).
const LENA = "4915112345678@c.us";
const SUPPLIERS = "120363000000000001@g.us";
const FIRST = "15551230001@c.us";

// The fake page with the quick remarks shown in the chat list (Lena
// Berger's note "Prefers email" comes from the page's store).
function remarkedPage(options) {
  const page = mainPage(
    Object.assign({}, options, {
      scripts: ["page-scripts/page-main.js", "page-scripts/page-i18n.js", "page-scripts/ui-parity.js"],
      before(window) {
        window.__ombrelinTranslateCfg = { uiLang: "en", showRemark: true };
      },
    }),
  );
  page.remarkOf = (chatId) => {
    const row = page.document.querySelector('[data-testid="chat-list"] [data-id="' + chatId + '"]');
    const label = row && row.querySelector(".wa-quick-remark-text");
    return label ? label.textContent : "";
  };
  page.sent = () => page.notified().map((n) => [n.title, n.body]);
  return page;
}

test("a message the page notifies itself, in the task that changes its title, is shown once and titled by its chat", async (t) => {
  const cases = [
    // The chat with a remark is the lowest unread row.
    {
      name: "a chat with a remark as the lowest unread row",
      fake: (wa) => wa.setUnread(SUPPLIERS, 0),
      steps: [[LENA, "Haben Sie Zeit?", 0]],
      want: [["Lena Berger", "Haben Sie Zeit?"]],
    },
    // A chat is open; a second chat's message comes while an older one is
    // still unread, and the list is drawn again where its rows stand.
    {
      name: "a second chat's message while an older one is unread",
      open: LENA,
      steps: [
        [SUPPLIERS, "M1 truck is late", 0],
        [FIRST, "M2 any news?", 9000],
      ],
      want: [
        ["Suppliers", "M1 truck is late"],
        ["+1 555 123 0001", "M2 any news?"],
      ],
    },
    // The service's notification without the text (its previews off): the
    // row's text is no other message.
    {
      name: "a notification without the message's text",
      steps: [[LENA, "Haben Sie Zeit?", 0, "New message"]],
      want: [["Lena Berger", "New message"]],
    },
    // Two messages of one chat with one text are two messages.
    {
      name: "the same text twice in a chat",
      steps: [
        [LENA, "ok", 0],
        [LENA, "ok", 4000],
      ],
      want: [
        ["Lena Berger", "ok"],
        ["Lena Berger", "ok"],
      ],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = remarkedPage({ fake: c.fake });
      if (c.open) page.wa.openChat(c.open);
      await armed(page);
      assert.equal(page.remarkOf(LENA), "Prefers email");
      for (const [chat, text, after, shown] of c.steps) {
        await page.flush(after);
        page.wa.addMessage(chat, { text, notify: shown === undefined });
        if (shown !== undefined) page.wa.notify(page.wa.chats().find((x) => x.id === chat).name, { body: shown });
      }
      await page.flush(5000);
      assert.equal(page.remarkOf(LENA), "Prefers email");
      assert.deepEqual(page.sent(), c.want);
      page.close();
    });
  }
});

test("a page that raises no notification gets one per new message, from the row whose count grew", async () => {
  const page = remarkedPage();
  const { wa } = page;
  await armed(page);
  // "Suppliers", the last row, stays unread throughout.
  const quiet = [
    [FIRST, "Are you there?"],
    [LENA, "Hallo?"],
    [LENA, "Hallo?"],
    [SUPPLIERS, "Truck arrived."],
  ];
  for (const [chat, text] of quiet) {
    wa.addMessage(chat, { text, notify: false });
    await page.flush(4000);
  }
  assert.equal(page.remarkOf(LENA), "Prefers email");
  assert.deepEqual(page.sent(), [
    ["+1 555 123 0001", "Are you there?"],
    ["Lena Berger", "Hallo?"],
    ["Lena Berger", "Hallo?"],
    ["Suppliers", "Truck arrived."],
  ]);
  assert.equal(page.notified()[0].route.chatId, FIRST);

  // The two paths know one message by one memory, whichever saw it first:
  // the service's notification of a message the chat list announced
  // (later than the count's wait), and the chat list's row of a message the
  // service announced (its list drawn later than that wait).
  wa.notify("Lena Berger", { body: "Hallo?", data: { chatId: LENA, messageId: "3EBF0003" } });
  await page.flush(3000);
  wa.notify("Suppliers", { body: "Invoice sent", data: { chatId: SUPPLIERS, messageId: "3EBF00FF" } });
  await page.flush(3000);
  wa.addMessage(SUPPLIERS, { text: "Invoice sent", notify: false });
  // The service raises it again later, without its ids, while its row
  // still shows it.
  await page.flush(15000);
  wa.notify("Suppliers", { body: "Invoice sent" });
  await page.flush(3000);
  assert.deepEqual(page.sent().slice(4), [["Suppliers", "Invoice sent"]]);

  // A message the page announces before its row is drawn; however long the
  // chats stay unread after, only the chat that grows is announced.
  wa.notify("+1 555 123 0001", { body: "Hello again", data: { chatId: FIRST, messageId: "3EBF0100" } });
  wa.addMessage(FIRST, { text: "Hello again", notify: false });
  await page.flush(3000);
  page.clock.jump(7 * HOUR);
  wa.addMessage(LENA, { text: "Noch da?", notify: false });
  await page.flush(3000);
  assert.deepEqual(page.sent().slice(5), [["+1 555 123 0001", "Hello again"], ["Lena Berger", "Noch da?"]]);
  page.close();
});

// |ms| of the page's time; past a minute the clock jumps (each timer due
// meanwhile runs once).
async function waitOut(page, ms) {
  if (ms <= 60000) return page.flush(ms);
  await page.flush(2000);
  page.clock.jump(ms - 4000);
  return page.flush(2000);
}

// Every new message is announced, whatever it says: one chat's one text
// twice is two messages, seconds or hours apart, on each path, also when
// the user read the chat in between (its count is then the same again).
test("one text twice in a chat gives two notifications, seconds or hours apart", async (t) => {
  const paths = {
    "the page's notification with the message's ids": (wa, text) => wa.addMessage(LENA, { text }),
    "the page's notification without ids": (wa, text) => {
      wa.addMessage(LENA, { text, notify: false });
      wa.notify("Lena Berger", { body: text });
    },
    "no notification of the page": (wa, text) => wa.addMessage(LENA, { text, notify: false }),
  };
  for (const [path, send] of Object.entries(paths)) {
    for (const [gap, read] of [[1000, false], [40 * 1000, false], [6 * HOUR, false], [40 * 1000, true]]) {
      const apart = gap < HOUR ? gap / 1000 + " s" : gap / HOUR + " hours";
      await t.test(path + ", " + apart + " apart" + (read ? ", read in between" : ""), async () => {
        const page = mainPage();
        await armed(page);
        send(page.wa, "call me");
        await waitOut(page, gap - 500);
        if (read) page.wa.setUnread(LENA, 0);
        await page.flush(500);
        send(page.wa, "call me");
        await page.flush(3000);
        assert.deepEqual(page.notified().map((n) => [n.body, n.route.chatId]), [["call me", LENA], ["call me", LENA]]);
        page.close();
      });
    }
  }
});

// A long message is announced like a short one: the page sends no more of
// it than the program shows (one character past it, which the program cuts
// with "…"), far within what a call may carry, on either path; a call
// refused on its way is written to the log, the lock's refusal is not (the
// program logs it).
test("a long message is announced, cut to what the program shows; a refused call is logged", async (t) => {
  const texts = {
    latin: "x".repeat(40000),
    chinese: "\u6d88".repeat(12000),
    emoji: "\u{1F600}".repeat(20000),
  };
  const paths = {
    "the page's notification": (wa, text) => wa.addMessage(LENA, { text }),
    "no notification of the page": (wa, text) => wa.addMessage(LENA, { text, notify: false }),
  };
  for (const [path, send] of Object.entries(paths)) {
    for (const [name, text] of Object.entries(texts)) {
      await t.test(path + ", " + name, async () => {
        const page = mainPage();
        await armed(page);
        send(page.wa, text);
        await page.flush(3000);
        const sent = page.notified();
        assert.equal(sent.length, 1);
        const chars = Array.from(text);
        assert.equal(sent[0].body, chars.slice(0, 1025).join(""));
        assert.equal(sent[0].route.messageText, chars.slice(0, 512).join(""));
        assert.ok(Buffer.byteLength(JSON.stringify(sent[0])) < 64 * 1024);
        page.close();
      });
    }
  }
  await t.test("a long chat title", async () => {
    const long = "\u{1F600}\u6d88".repeat(3000);
    const id = "4915100000000@c.us";
    const page = mainPage({ fake: (wa) => wa.addChat({ id, name: long, messages: [] }) });
    await armed(page);
    page.wa.addMessage(id, { text: "Hallo?" });
    await page.flush(3000);
    const sent = page.notified();
    assert.equal(sent.length, 1);
    assert.equal(sent[0].title, Array.from(long).slice(0, 257).join(""));
    page.close();
  });
  for (const [error, logged] of [
    ["the arguments of notify exceed its 65536 bytes", true],
    ["locked", false],
  ]) {
    await t.test("refused: " + error, async () => {
      const page = mainPage({ invoke: { notify: reject(error) } });
      await armed(page);
      page.wa.addMessage(LENA, { text: "Hallo?" });
      await page.flush(3000);
      assert.equal(page.notified().length, 1);
      assert.equal(page.logs().includes("notify: not sent: " + error), logged);
      page.close();
    });
  }
});

// The count's fallback announces each chat whose count grew, unless the
// page announced the rise itself (a notification shown from 650 ms before
// it, not one of a message known already); it knows a
// message the page announced in its chat, by the chat's id whatever the
// title, and never takes another chat's message of the same title and
// text for it. Steps: a number waits so many ms, a function acts on the
// fake page.
test("the count's fallback: each chat that grew, once, unless the page announced it", async (t) => {
  const ANNA_1 = "31611111111@c.us";
  const ANNA_2 = "31622222222@c.us";
  const cases = [
    {
      name: "two chats grow in one look",
      steps: [(wa) => wa.addMessage(LENA, { text: "Haben Sie Zeit?", notify: false }),
        (wa) => wa.addMessage(FIRST, { text: "Any news?", notify: false })],
      want: [["+1 555 123 0001", "Any news?"], ["Lena Berger", "Haben Sie Zeit?"]],
    },
    {
      name: "the page's notification 500 ms before the rise",
      steps: [(wa) => wa.notify("Lena Berger", { body: "New message" }), 500,
        (wa) => wa.addMessage(LENA, { text: "Haben Sie Zeit?", notify: false })],
      want: [["Lena Berger", "New message"]],
    },
    {
      name: "the page's notification, 300 ms before the rise, of a message unread since the load",
      steps: [(wa) => wa.notify("Suppliers", { body: "Voice message" }), 300,
        (wa) => wa.addMessage(LENA, { text: "Haben Sie Zeit?", notify: false })],
      want: [["Lena Berger", "Haben Sie Zeit?"]],
    },
    {
      name: "the page's notification 1 s before the rise",
      steps: [(wa) => wa.notify("Lena Berger", { body: "New message" }), 1000,
        (wa) => wa.addMessage(LENA, { text: "Haben Sie Zeit?", notify: false })],
      want: [["Lena Berger", "New message"], ["Lena Berger", "Haben Sie Zeit?"]],
    },
    {
      name: "the page's later notification of the message under another title",
      steps: [(wa) => wa.addMessage(LENA, { text: "Hallo?", notify: false }), 3000,
        (wa) => wa.notify("+49 151 12345678", { body: "Hallo?", data: { chatId: LENA } })],
      want: [["Lena Berger", "Hallo?"]],
    },
    {
      name: "the page's notification of that text 40 s later, the chat read meanwhile",
      steps: [(wa) => wa.addMessage(LENA, { text: "Hallo?", notify: false }), 3000, (wa) => wa.setUnread(LENA, 0), 40000,
        (wa) => wa.notify("Lena Berger", { body: "Hallo?" })],
      want: [["Lena Berger", "Hallo?"], ["Lena Berger", "Hallo?"]],
    },
    {
      name: "two chats of one title each say ok",
      fake: (wa) => {
        wa.addChat({ id: ANNA_1, name: "Anna", messages: [] });
        wa.addChat({ id: ANNA_2, name: "Anna", messages: [] });
      },
      steps: [(wa) => wa.addMessage(ANNA_1, { text: "ok" }), 1000,
        (wa) => wa.addMessage(ANNA_2, { text: "ok", notify: false })],
      want: [["Anna", "ok"], ["Anna", "ok"]],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = mainPage({ fake: c.fake });
      await armed(page);
      for (const step of c.steps) {
        if (typeof step === "number") await page.flush(step);
        else step(page.wa);
      }
      await page.flush(5000);
      assert.deepEqual(page.notified().map((n) => [n.title, n.body]), c.want);
      page.close();
    });
  }
});

test("badge reading: bare counts, a zero that ends the search, and the 9999 cap", async () => {
  const page = createPage({ url: "https://web.whatsapp.com/", invoke: { dlog: null, set_unread_count: null } });
  const { document: doc } = page;
  doc.body.innerHTML = `
    <div id="side">
      <span data-testid="icon-unread-count" title="8 unread messages">0</span>
      <span data-testid="icon-unread-count">12345</span>
      <div aria-label="6000 unread messages"><span data-testid="icon-unread-count">6000</span></div>
      <div aria-label="5000 unread messages"></div>
    </div>`;
  page.load("page-scripts/page-main.js");
  // "0" ends its badge's search (title not read); five digits are no count;
  // 6000 + 5000 stops at 9999.
  assert.equal(page.window.__ombrelinUnreadProbe.collect(), 9999);
  doc.body.innerHTML =
    '<div>Chat A <span data-testid="icon-unread-count" aria-label="4 unread messages">4</span></div>' +
    '<div>Chat B <span data-testid="unread-count-x" aria-label="0" title="9 unread messages">9</span></div>';
  assert.equal(page.window.__ombrelinUnreadProbe.collect(), 4);
  page.close();
});

test("a hidden page follows its unread count from the title and chat list alone, without a periodic probe or a look at the whole page", async () => {
  const page = mainPage();
  const { window: w, document: doc, wa } = page;
  const show = (state) => {
    Object.defineProperty(doc, "visibilityState", { value: state, configurable: true });
    doc.dispatchEvent(new w.Event("visibilitychange"));
  };
  const counts = () => page.api.callsOf("set_unread_count").map((c) => c.args.count);
  await page.flush(3000);
  assert.deepEqual(counts(), [3]);
  let probes = 0;
  let pageScans = 0;
  const all = doc.querySelectorAll.bind(doc);
  doc.querySelectorAll = (selector) => {
    if (String(selector).includes("unread")) probes += 1;
    if (String(selector) === "label, span, div") pageScans += 1;
    return all(selector);
  };
  // The profile panel's look walks the whole page's text.
  const walker = doc.createTreeWalker.bind(doc);
  doc.createTreeWalker = (root, ...rest) => {
    if (root === doc.body || root === doc.documentElement) pageScans += 1;
    return walker(root, ...rest);
  };
  show("hidden");
  await page.flush(10000);
  assert.equal(probes, 0, "no periodic probe while hidden");
  doc.body.appendChild(doc.createElement("div")).setAttribute("aria-label", "elsewhere");
  await page.flush(1000);
  assert.equal(probes, 0, "a change outside the chat list does not wake it");

  // A badge of the chat list, then the title alone.
  wa.setUnread("15551230001@c.us", 7);
  await page.flush(300);
  assert.deepEqual(counts(), [3, 8]);
  doc.title = "(12) WhatsApp";
  await page.flush(300);
  assert.deepEqual(counts(), [3, 8, 12]);
  assert.equal(pageScans, 0, "the hidden page's probe reads no more than its title and badges");

  // Shown again: a probe at once, the profile panel read again; then at
  // rest, none until the page changes.
  show("visible");
  probes = 0;
  await page.flush(500);
  assert.ok(probes >= 1 && pageScans >= 1, probes + " " + pageScans);
  // The last rise's one look for its message (the fallback) comes and goes.
  await page.flush(1000);
  probes = 0;
  await page.flush(20000);
  assert.equal(probes, 0, "no probe while nothing happens");
  wa.setUnread("15551230001@c.us", 2);
  await page.flush(1000);
  assert.deepEqual(counts(), [3, 8, 12, 3]);
  page.close();
});

test("the profile name comes from the stored record, else from a read-only look at the You panel", async () => {
  // Stored record: found at start, no panel opened.
  const page = messagingPage({ invoke: { dlog: null, set_unread_count: null, set_profile_name: null } });
  await page.wa.seedProfileStore("Grace\tHopper");
  page.load("page-scripts/page-main.js");
  await page.flush(100);
  assert.deepEqual(page.api.callsOf("set_profile_name").map((c) => c.args.name), ["Grace Hopper"]);
  await page.api.settle();
  assert.ok(page.api.callsOf("dlog").some((c) => c.args.msg === "profile-title: self name applied"));
  await page.flush(3000);
  assert.ok(page.document.getElementById("profile-drawer").hidden, "the panel was never opened");
  page.close();

  // No stored record: the panel is opened, read and closed again.
  const looked = mainPage();
  await looked.flush(1300);
  assert.ok(looked.logs().includes("profile-title: model-storage unavailable") || looked.logs().includes("profile-title: no self id in local storage"));
  assert.ok(looked.logs().includes("profile-title: opening You panel read-only"));
  assert.equal(looked.document.getElementById("profile-drawer").hidden, false);
  await looked.flush(600);
  assert.ok(looked.logs().includes("profile-title: first panel read=true"));
  assert.deepEqual(looked.api.callsOf("set_profile_name").map((c) => c.args.name), ["Ada Lovelace"]);
  await looked.flush(600);
  assert.ok(looked.logs().includes("profile-title: second panel read=true"));
  assert.ok(looked.document.getElementById("profile-drawer").hidden, "closed again");
  looked.close();
});

test("a refused profile name is logged and sent again by a later probe; placeholders are ignored", async () => {
  let refuse = true;
  const page = mainPage({
    invoke: {
      set_profile_name: () => {
        if (refuse) throw new Error("unknown account: x");
        return null;
      },
    },
  });
  await page.flush(1800);
  await page.api.settle();
  assert.ok(page.logs().includes("profile-title: native update rejected"));
  refuse = false;
  page.wa.profile.name = "Ada Lovelace";
  await page.flush(2500);
  await page.api.settle();
  const names = page.api.callsOf("set_profile_name").map((c) => c.args.name);
  assert.ok(names.length >= 2 && names.every((n) => n === "Ada Lovelace"), names.join());
  assert.ok(page.logs().includes("profile-title: self name applied"));

  const normalize = page.window.__ombrelinProfileProbe.normalize;
  for (const [raw, want] of [
    ["  Ada\t Lovelace ", "Ada Lovelace"],
    ["you", ""],
    ["WhatsApp", ""],
    ["Your Name", ""],
    ["x".repeat(61), ""],
    ["x".repeat(60), "x".repeat(60)],
    ["a\u0007b", ""],
    [42, ""],
  ]) {
    assert.equal(normalize(raw), want, JSON.stringify(raw));
  }
  assert.deepEqual(
    Array.from(page.window.__ombrelinProfileProbe.fromRecord({ pushname: " ", name: "Name", shortName: "Ada" }) || ""),
    Array.from("Ada"),
  );
  page.close();
});

// The host's configuration comes after the page scripts in the same
// injection; the page works, and logs, in it from the first line.
test("the first configuration a page applies and logs is the host's; the stand-in only when none comes", async () => {
  const english = readRepoFile("tests/settings/golden/translate_config_default.js")
    .replaceAll('uiLang:"zh"', 'uiLang:"en"')
    .replaceAll("enabled:true,", "enabled:false,");
  for (const [name, script, line] of [
    ["English install", english, /^translate cfg on=false in=true lang=en /],
    ["Chinese install", readRepoFile("tests/settings/golden/translate_config_default.js"), /^translate cfg on=true in=true lang=zh-CN /],
    ["no configuration", "", /^translate cfg on=true in=true lang=zh-CN /],
  ]) {
    const page = mainPage();
    if (script) page.eval(script);
    await page.flush(100);
    const lines = page.logs().filter((l) => l.startsWith("translate cfg "));
    assert.equal(lines.length, 1, name + ": " + JSON.stringify(lines));
    assert.match(lines[0], line, name);
    assert.equal(page.window.__ombrelinTranslateCfg.uiLang, name === "English install" ? "en" : "zh", name);
    page.close();
  }
});

test("the mutation bus coalesces mutations, ignores its hooks' own changes and pauses while hidden", async () => {
  const page = mainPage();
  const { window: w, document: doc } = page;
  // No host configuration here: the stand-in configuration and the passes
  // it starts land first.
  await page.flush(500);
  const bus = w.__ombrelinDomMutationBus;
  assert.equal(w.__ombrelinTranslateHelpers.domMutationBus, bus);
  let runs = 0;
  const hook = () => {
    runs += 1;
    doc.body.appendChild(doc.createElement("i"));
  };
  bus.register(hook, { id: "t" });
  bus.register(hook);
  await page.flush(450);
  assert.equal(runs, 1);
  for (let i = 0; i < 5; i++) doc.body.appendChild(doc.createElement("b"));
  await page.flush(450);
  assert.equal(runs, 2, "five mutations, one run; the hook's own change started none");
  await page.flush(1000);
  assert.equal(runs, 2);

  // Same id: the new function replaces the old.
  let replaced = 0;
  bus.register(() => (replaced += 1), { id: "t" });
  await page.flush(450);
  assert.equal(replaced, 1);
  assert.equal(runs, 2);

  Object.defineProperty(doc, "visibilityState", { value: "hidden", configurable: true });
  doc.dispatchEvent(new w.Event("visibilitychange"));
  doc.body.appendChild(doc.createElement("b"));
  await page.flush(9000);
  assert.equal(replaced, 1, "no runs while hidden, not even the 8 s one");
  Object.defineProperty(doc, "visibilityState", { value: "visible", configurable: true });
  doc.dispatchEvent(new w.Event("visibilitychange"));
  await page.flush(0);
  assert.equal(replaced, 2, "one run as soon as it is shown");

  // A second copy of the script leaves the first bus in place.
  delete w.__ombrelinTranslateHelpers;
  page.load("page-scripts/page-main.js");
  assert.equal(w.__ombrelinDomMutationBus, bus);
  page.close();
});

test("periodic passes run only while the page is shown, and once as soon as it is shown again", async () => {
  const page = mainPage();
  const { window: w, document: doc } = page;
  const show = (state) => {
    Object.defineProperty(doc, "visibilityState", { value: state, configurable: true });
    doc.dispatchEvent(new w.Event("visibilitychange"));
  };
  let runs = 0;
  const change = () => doc.body.appendChild(doc.createElement("i"));
  w.__ombrelinEveryShown(() => (runs += 1), 1000);
  await page.flush(1500);
  change();
  await page.flush(1000);
  change();
  await page.flush(1000);
  assert.equal(runs, 3, "a pass every period while the page changes");
  const timersShown = page.clock.countTimers();
  show("hidden");
  await page.flush(10000);
  assert.equal(runs, 3, "no pass while hidden");
  assert.ok(page.clock.countTimers() < timersShown, "and no timer left waking the page for it");
  show("visible");
  await page.flush(0);
  assert.equal(runs, 4, "one pass at once when shown");
  change();
  await page.flush(1000);
  assert.equal(runs, 5);
  show("visible");
  await page.flush(0);
  assert.equal(runs, 5, "a repeated event while shown adds no pass");

  // A pass registered while hidden starts when the page is first shown.
  show("hidden");
  let later = 0;
  w.__ombrelinEveryShown(() => (later += 1), 1000);
  await page.flush(5000);
  assert.equal(later, 0);
  show("visible");
  await page.flush(1000);
  assert.equal(later, 1);

  assert.throws(() => {
    w.__ombrelinEveryShown = null;
  }, TypeError);
  assert.equal(typeof w.__ombrelinEveryShown, "function", "the page cannot replace it");
  page.close();
});

// Each of |wakers| (name, action) brings one pass of the page's periodic
// work, whose count |runs| reads, and the page is at rest again after it.
async function eachWakesOnePass(page, wakers, runs) {
  for (const [what, wake] of wakers) {
    const before = runs();
    wake();
    await page.flush(1000);
    assert.equal(runs(), before + 1, what);
    await page.flush(10000);
    assert.equal(runs(), before + 1, what + ": one pass, then rest again");
  }
}

test("on a page at rest no pass runs and none waits; a change, input, a message or being shown brings one", async () => {
  const page = mainPage();
  const { window: w, document: doc } = page;
  const show = (state) => {
    Object.defineProperty(doc, "visibilityState", { value: state, configurable: true });
    doc.dispatchEvent(new w.Event("visibilitychange"));
  };
  await page.flush(30000); // the page's own start-up work
  const timersAtRest = page.clock.countTimers();
  let runs = 0;
  w.__ombrelinEveryShown(() => (runs += 1), 1000);
  await page.flush(1000);
  assert.equal(runs, 1, "the first pass runs");
  await page.flush(60000);
  assert.equal(runs, 1, "nothing happened: no pass");
  assert.equal(page.clock.countTimers(), timersAtRest, "and no timer waits for one");
  const wakers = [
    ["a change of the page", () => doc.body.appendChild(doc.createElement("i"))],
    ["an attribute", () => doc.body.setAttribute("data-x", String(runs))],
    ["a text", () => (doc.querySelector("header").firstChild.nodeValue += " ")],
    ["a key", () => page.key(doc.body, "a")],
    ["a message", () => w.dispatchEvent(new w.MessageEvent("message", { data: "x" }))],
    ["the translate settings", () => w.dispatchEvent(new w.Event("ombrelin-translate-config"))],
    ["being shown again", () => (show("hidden"), show("visible"))],
  ];
  await eachWakesOnePass(page, wakers, () => runs);

  // A page that keeps changing gets a pass every period, not one a change.
  const busy = runs;
  for (let i = 0; i < 40; i++) {
    doc.body.appendChild(doc.createElement("i"));
    await page.flush(100);
  }
  assert.ok(runs - busy >= 3 && runs - busy <= 5, String(runs - busy));
  page.close();
});

test("a press that changes nothing wakes no pass; what a press changes, or the focus into or out of a text field, does", async () => {
  const page = mainPage();
  const { window: w, document: doc, wa } = page;
  wa.openChat("15551230001@c.us");
  // A focusable part of the page that is not editable.
  const fixed = doc.createElement("div");
  fixed.setAttribute("contenteditable", "false");
  fixed.tabIndex = 0;
  doc.body.append(fixed);
  await page.flush(30000); // the page's own start-up work
  const texts = doc.querySelectorAll("[data-testid='conversation-panel-messages'] .selectable-text span");
  assert.ok(texts.length >= 2, "the open chat shows its messages");
  const composer = wa.composer();
  // A user's press as the engine delivers it: the pointer and mouse down,
  // the focus to the nearest focusable element (a message's row), up, click.
  const press = (target) => {
    page.pointerDown(target);
    const focusable = target.closest("[tabindex]");
    if (focusable) focusable.focus();
    for (const type of ["pointerup", "mouseup", "click"])
      target.dispatchEvent(new w.MouseEvent(type, { bubbles: true, cancelable: true }));
  };
  let runs = 0;
  w.__ombrelinEveryShown(() => (runs += 1), 1000);
  await page.flush(60000);
  assert.equal(runs, 1, "the first pass ran, then none");

  const still = [
    ["a press on a message's text", () => press(texts[0])],
    ["a press on another message's (the focus moves between their rows)", () => press(texts[1])],
    ["presses in turn on both", () => [0, 1, 0, 1].forEach((i) => press(texts[i]))],
    ["a press on the page's background", () => press(doc.body)],
    ["the focus onto an element that is contenteditable='false'", () => fixed.focus()],
  ];
  for (const [what, act] of still) {
    act();
    await page.flush(10000);
    assert.equal(runs, 1, what);
  }

  const wakers = [
    ["a press on a chat row, which opens its chat", () => press(doc.querySelector("#pane-side [role='row'][data-id='4915112345678@c.us'] span"))],
    ["the focus into the composer", () => composer.focus()],
    ["the focus out of it, onto a message's row", () => press(doc.querySelectorAll("[data-testid='conversation-panel-messages'] .selectable-text span")[0])],
  ];
  await eachWakesOnePass(page, wakers, () => runs);
  page.close();
});

test("our own writes wake no pass: a pass's own, our elements', our marks on the page's, our channel's messages", async () => {
  const page = mainPage();
  const { window: w, document: doc } = page;
  await page.flush(5000);
  const row = doc.querySelector("#pane-side [role='row'], #pane-side [role='listitem']");
  assert.ok(row, "the fake page has chat rows");
  let runs = 0;
  let n = 0;
  // A pass that writes into the page's own element every time it runs.
  w.__ombrelinEveryShown(() => {
    runs += 1;
    row.setAttribute("data-own-pass", String(++n));
  }, 1000);
  await page.flush(1000);
  assert.equal(runs, 1);
  const label = doc.createElement("span");
  label.className = "wa-country-info";
  const own = [
    ["the pass's own write", () => {}],
    ["our element added", () => row.appendChild(label)],
    ["its text", () => (label.textContent = "12:00:01")],
    ["its attribute", () => label.setAttribute("title", "x")],
    ["our class on the page's element", () => row.classList.add("wa-country-info-added")],
    ["our mark on it", () => row.setAttribute("data-wa-customer-key", "k")],
    ["our element removed", () => label.remove()],
    ["our scripts' channel", () => w.dispatchEvent(new w.MessageEvent("message", { data: { source: "ombrelin", dir: "p2c" } }))],
  ];
  for (const [what, write] of own) {
    write();
    await page.flush(5000);
    assert.equal(runs, 1, what);
  }
  // The page's class beside ours still counts.
  row.classList.add("selected");
  await page.flush(1000);
  assert.equal(runs, 2, "the page's own class");
  page.close();
});

test("the desktop-app promotion is hidden in the chat list only, the card without a long parent", async () => {
  const page = mainPage();
  const { wa, document: doc, window: w } = page;
  const card = wa.showPromo();
  await page.flush(10);
  // The card with its short wrapper, up to (not including) the chat list.
  const hidden = card.closest("[data-ombrelin-hidden-promo='true']");
  assert.equal(hidden, doc.getElementById("promo-slot"));
  assert.equal(hidden.style.getPropertyValue("display"), "none");
  assert.equal(hidden.style.getPropertyPriority("display"), "important");
  assert.equal(hidden.getAttribute("aria-hidden"), "true");

  // The same words inside a conversation are not touched.
  wa.openChat("15551230001@c.us");
  const key = wa.addMessage(null, { dir: "in", text: "Download WhatsApp for Mac" });
  await page.flush(500);
  const message = doc.querySelector(`[data-testid="conversation-panel-messages"] [data-id="${key}"]`);
  assert.equal(message.querySelector("[data-ombrelin-hidden-promo]"), null);
  assert.equal(message.closest("[data-ombrelin-hidden-promo]"), null);

  // A long parent is not hidden with its card.
  const side = doc.getElementById("side");
  const box = doc.createElement("div");
  box.textContent = "x".repeat(400);
  const link = doc.createElement("a");
  link.href = "https://apps.microsoft.com/detail/whatsapp/9NKSQGP7F2NH";
  link.textContent = "Install";
  box.appendChild(link);
  side.appendChild(box);
  await page.flush(500);
  assert.equal(link.getAttribute("data-ombrelin-hidden-promo"), "true");
  assert.equal(box.hasAttribute("data-ombrelin-hidden-promo"), false);
  assert.equal(w.__ombrelinPromoProbe.matches(link), true);
  page.close();
});

test("the wallpaper switch marks the page, keeps its sheets, and writes the stored preference only while loading", async () => {
  const pref = JSON.stringify([{ id: "defaultPreference", showDoodle: false, wallpaperValue: { isDoodleEnabled: false } }]);
  const page = mainPage({
    before(w) {
      w.localStorage.setItem("prefs", pref);
      Object.defineProperty(w.document, "readyState", { value: "loading", configurable: true });
    },
  });
  const { window: w, document: doc } = page;
  const html = doc.documentElement;
  assert.equal(html.getAttribute("data-ombrelin-doodles"), "disabled", "off until the host says otherwise");
  w.__ombrelinSetDoodlesEnabled(true);
  assert.equal(html.getAttribute("data-ombrelin-doodles"), "enabled");
  assert.deepEqual(JSON.parse(w.localStorage.getItem("prefs")), [
    { id: "defaultPreference", showDoodle: true, wallpaperValue: { isDoodleEnabled: true } },
  ]);
  w.__ombrelinSetDoodlesEnabled("true");
  assert.equal(html.getAttribute("data-ombrelin-doodles"), "disabled", "only the value true shows the doodles");

  const sheet = doc.getElementById("ombrelin-no-wallpaper-doodles");
  assert.ok(sheet && doc.getElementById("ombrelin-emoji-scheme"));
  assert.match(sheet.textContent, /:not\(\[style\*='url\(blob:'\]\)/, "media previews keep their picture");
  // The page replaces its head: both sheets come back.
  doc.head.remove();
  html.insertBefore(doc.createElement("head"), doc.body);
  await page.flush();
  assert.ok(doc.getElementById("ombrelin-no-wallpaper-doodles") && doc.getElementById("ombrelin-emoji-scheme"));

  // Once loaded, the storage is left to the live page.
  Object.defineProperty(doc, "readyState", { value: "complete", configurable: true });
  w.localStorage.setItem("prefs", pref);
  w.__ombrelinSetDoodlesEnabled(true);
  assert.equal(w.localStorage.getItem("prefs"), pref);
  page.close();
});

test("business chats get one badge in the page language while the setting is on; F2/F3 move between tabs", async () => {
  const page = mainPage({
    scripts: ["page-scripts/page-i18n.js", "page-scripts/page-main.js"],
    before(w) {
      w.__ombrelinTranslateBoot = { showBadge: false, uiLang: "en" };
    },
  });
  const { window: w, document: doc } = page;
  await page.flush(2600);
  assert.equal(doc.querySelectorAll("[data-ob-badge]").length, 0);
  w.__ombrelinApplyTranslateConfig({ showBadge: true, uiLang: "en" });
  await page.flush(2600);
  await page.flush(2600);
  const marked = doc.querySelectorAll("[data-ob-badge='1']");
  assert.equal(marked.length, 1);
  assert.equal(marked[0].querySelector("[data-testid='business-name'] span").textContent, "Biz");
  w.__ombrelinApplyTranslateConfig({ showBadge: true, uiLang: "zh" });
  assert.equal(marked[0].querySelector("[data-testid='business-name'] span").textContent, "商", "without a reload");

  page.key(doc.body, "F3");
  page.key(doc.body, "F2");
  page.key(doc.body, "F2", { shiftKey: true });
  await page.api.settle();
  assert.deepEqual(page.api.callsOf("cycle_account_tab").map((c) => c.args.delta), [1, -1]);
  page.close();
});

test("outside the messaging origin the script defines nothing; page errors reach the log, at most 40", async () => {
  const other = createPage({ url: "https://example.com/", invoke: { dlog: null } });
  other.load("page-scripts/page-main.js");
  assert.equal(other.window.__ombrelinDomMutationBus, undefined);
  assert.equal(other.window.__ombrelinPageMainInstalled, undefined);
  other.close();

  const page = mainPage();
  const { window: w } = page;
  for (let i = 0; i < 45; i++) {
    w.dispatchEvent(new w.ErrorEvent("error", { message: "boom " + i, filename: "app.js", lineno: 7 }));
  }
  await page.api.settle();
  const errors = page.logs().filter((m) => m.startsWith("pageerr: "));
  assert.equal(errors.length, 40);
  assert.equal(errors[0], "pageerr: onerror: boom 0 @app.js:7");
  assert.ok(page.logs().includes("translate: helper modules ready"));
  assert.equal(w.chrome.app.isInstalled, false);
  page.close();
});
