"use strict";
// Every account page script together on the fake messaging page (with its
// contacts and module store, as the real engine loads it), left alone with a
// chat open: once the start-up work is done, the periodic passes find
// nothing to do, so they change nothing in the page (a change wakes every
// observer, ours included, and costs a style and layout pass) and send
// nothing to the program.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

const ACCOUNT_SCRIPTS = [
  "page-main.js", "file-drop.js", "page-zoom.js", "chat-themes.js", "page-i18n.js", "page-notice.js", "vellum-lang-list.js",
  "vellum-engine-list.js", "ui-parity.js", "customer-lang.js", "vellum-store-bridge.js", "fx-panel.js", "country-info.js",
  "msg-device.js", "send-hook.js", "session-relay.js", "voice-stt.js", "ai-suggest-helpers.js",
  "ai-suggest-reply.js", "ai-explain.js", "followup-i18n.js", "followup-i18n-more.js", "followup-shim.js", "followup-todos.js",
];

function accountPage(uiLang) {
  const page = messagingPage({
    // Every command answers null: the page gets no data, as a fresh profile.
    invoke: new Proxy({}, { get: () => null, has: () => true }),
    before(w) {
      w.__ombrelinTranslateBoot = { uiLang, enabled: true, incoming: true, compose: true, inlineBtn: true };
    },
  });
  for (const f of ["fake-contacts.js", "fake-store.js"]) page.load("tests/fixtures/messaging-page/" + f);
  for (const f of ACCOUNT_SCRIPTS) page.load("page-scripts/" + f);
  return page;
}

// What the page changes and calls over |ms| of its clock.
async function watch(page, ms) {
  const changes = [];
  const observer = new page.window.MutationObserver(function (records) {
    for (const r of records) {
      const el = r.target.nodeType === 1 ? r.target : r.target.parentNode;
      changes.push(r.type + " " + (r.attributeName || "") + " on " + (el && (el.id || el.className || el.nodeName)));
    }
  });
  observer.observe(page.document, { childList: true, subtree: true, attributes: true, characterData: true });
  const calls = page.api.calls.length;
  await page.flush(ms);
  observer.disconnect();
  return { changes: [...new Set(changes)], calls: page.api.calls.slice(calls).map((c) => c.cmd + " " + JSON.stringify(c.args)) };
}

test("at rest the shown page's passes change nothing in the page and call nothing, in either language", async () => {
  for (const uiLang of ["zh", "en"]) {
    const page = accountPage(uiLang);
    await page.flush(40000); // the start-up work and the store's search
    assert.ok(page.document.querySelector(".wa-inline-translate-btn"), "the composer's switch is there");
    assert.ok(page.document.querySelector(".wa-country-info"), "the chat list's country labels are there");
    const rest = await watch(page, 60000);
    assert.deepEqual(rest.changes, [], uiLang);
    assert.deepEqual(rest.calls, [], uiLang);

    // Still awake: a new chat row gets its label at the next pass.
    const row = page.document.querySelector("#pane-side [role='row'], #pane-side [role='listitem']");
    assert.ok(row, "the fake page has chat rows");
    const before = page.document.querySelectorAll(".wa-country-info").length;
    row.parentNode.appendChild(row.cloneNode(true));
    await page.flush(5000);
    assert.equal(page.document.querySelectorAll(".wa-country-info").length, before + 1);
    // Closed on the fake clock: what the scripts schedule while the window
    // goes never runs.
    page.window.close();
  }
});

// A chat of six messages of 60,000 characters (the most a contact may send
// is 65,536) open in the shown page. Counted, once the start-up work is
// done: the scripts' observer callbacks, what the page's document changed,
// and every read of a text that holds a whole message (textContent,
// innerText, a text node's data).
const LONG = 60000;

function countingPage(uiLang) {
  const counts = { callbacks: 0, reads: [], queries: {}, formatters: 0, timers: {}, on: false };
  const page = messagingPage({
    invoke: new Proxy({}, { get: () => null, has: () => true }),
    before(w) {
      w.__ombrelinTranslateBoot = { uiLang, enabled: true, incoming: true, compose: true, inlineBtn: true };
      const Observer = w.MutationObserver;
      w.MutationObserver = class extends Observer {
        constructor(callback) {
          super(function (records, observer) {
            if (counts.on) counts.callbacks += 1;
            return callback.call(this, records, observer);
          });
        }
      };
      const watchRead = (proto, name) => {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        Object.defineProperty(proto, name, {
          configurable: true,
          set: d.set,
          get() {
            const v = d.get.call(this);
            if (counts.on && typeof v === "string" && v.length >= LONG) counts.reads.push(name + " of " + (this.className || this.nodeName));
            return v;
          },
        });
      };
      watchRead(w.Node.prototype, "textContent");
      watchRead(w.Node.prototype, "nodeValue");
      watchRead(w.CharacterData.prototype, "data");
      watchRead(w.Text.prototype, "wholeText");
      watchRead(w.HTMLElement.prototype, "innerText");
      // Every look-up in the page's tree, by selector.
      for (const proto of [w.Document.prototype, w.Element.prototype, w.DocumentFragment.prototype]) {
        for (const name of ["querySelector", "querySelectorAll", "getElementsByClassName", "getElementsByTagName"]) {
          const f = proto[name];
          proto[name] = function (...args) {
            if (counts.on) counts.queries[name + " " + args[0]] = (counts.queries[name + " " + args[0]] || 0) + 1;
            return f.apply(this, args);
          };
        }
      }
      // Every timer and frame callback that runs, by the function that set
      // it (its scheduler's name and period).
      for (const name of ["setTimeout", "setInterval", "requestAnimationFrame"]) {
        const f = w[name];
        if (typeof f !== "function") continue;
        w[name] = function (fn, ms, ...rest) {
          if (typeof fn !== "function") return f.call(w, fn, ms, ...rest);
          const caller = /at (\S+)/.exec(new Error().stack.split("\n")[2] || "");
          const where = name + " " + (ms || 0) + " ms from " + (caller ? caller[1] : "?");
          return f.call(
            w,
            function (...args) {
              if (counts.on) counts.timers[where] = (counts.timers[where] || 0) + 1;
              return fn.apply(this, args);
            },
            ms,
            ...rest,
          );
        };
      }
      const Format = w.Intl.DateTimeFormat;
      w.Intl.DateTimeFormat = function (...args) {
        if (counts.on) counts.formatters += 1;
        return new Format(...args);
      };
    },
  });
  for (const f of ["fake-contacts.js", "fake-store.js"]) page.load("tests/fixtures/messaging-page/" + f);
  for (const f of ACCOUNT_SCRIPTS) page.load("page-scripts/" + f);
  return { page, counts };
}

// The shown page with a chat of six messages of |unit| repeated to LONG
// characters open, once the start-up work is done.
async function longChatOpen(uiLang, unit) {
  const { page, counts } = countingPage(uiLang);
  const w = page.window;
  const text = unit.repeat(Math.ceil(LONG / unit.length)).slice(0, LONG);
  const chat = w.__fakeWa.chats()[0].id;
  w.__fakeWa.openChat(chat);
  for (let i = 0; i < 6; i++) w.__fakeWa.addMessage(chat, { dir: "in", text });
  await page.flush(40000);
  return { page, counts, chat, w, doc: page.document };
}

test("a chat of long messages open: at rest no observer wakes, nothing is written but the contact's clock, no message is read again, and typing reads none", async () => {
  for (const [uiLang, unit] of [["zh", "今天的货已经发出，请注意查收。"], ["en", "The shipment left today, please check it. "]]) {
    const { page, counts, w, doc } = await longChatOpen(uiLang, unit);
    assert.ok(doc.querySelector(".wa-quick-remark-ipt"), "the header's remark box is there");
    assert.ok(doc.querySelector(".wa-country-info-row .country-info"), "the contact's clock is there");

    const writes = [];
    let clock = 0;
    const own = new w.MutationObserver(function (records) {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentNode;
        if (r.type === "characterData" && el && el.closest(".country-info")) clock += 1;
        else writes.push(r.type + " " + (r.attributeName || "") + " on " + (el && (el.className || el.nodeName)));
      }
    });
    own.observe(doc, { childList: true, subtree: true, attributes: true, characterData: true, attributeOldValue: true });
    counts.on = true;
    await page.flush(60000);
    await page.flush();
    counts.on = false;
    const ownCallbacks = 1; // the test's own observer wakes with the clock
    assert.deepEqual([...new Set(writes)], [], uiLang + ": written at rest");
    assert.ok(clock >= 50 && clock <= 61, uiLang + ": the clock ticks each second (" + clock + ")");
    // Only the one observer that watches text changes wakes for the clock.
    assert.ok(counts.callbacks - clock * ownCallbacks <= clock, uiLang + ": " + counts.callbacks + " observer callbacks at rest for " + clock + " ticks");
    assert.deepEqual(counts.reads, [], uiLang + ": message texts read at rest");

    // The user types into the composer: every key arrives, no script reads
    // the messages again, and the scripts write nothing (the page itself
    // redraws its composer).
    own.takeRecords();
    writes.length = 0;
    const root = w.__fakeWa.composer();
    const editor = w.__fakeWa.composerEditor();
    const typed = "hello there";
    counts.on = true;
    for (let i = 0; i < typed.length; i++) {
      page.key(root, typed[i]);
      editor.setText(typed.slice(0, i + 1));
      root.dispatchEvent(new w.Event("input", { bubbles: true }));
      page.key(root, typed[i], { type: "keyup" });
      await page.flush(100);
    }
    await page.flush(5000);
    counts.on = false;
    own.disconnect();
    assert.equal(w.__fakeWa.composerText(), typed, uiLang);
    assert.deepEqual([...new Set(writes)].filter((wr) => !wr.endsWith(" on " + root.className)), [], uiLang + ": written while typing");
    assert.deepEqual(counts.reads, [], uiLang + ": message texts read while typing");
    page.window.close();
  }
});

// The contact's clock in the open chat's header ticks every second: each
// tick writes the one text node of the time and nothing else. It looks
// nothing up in the page (the chat holds long messages), wakes none of the
// scripts' observers and builds no formatter; the page's own changes still
// reach the scripts: a new message is marked once.
test("the contact's clock ticks without waking the scripts or looking through the chat; a new message is still marked once", async () => {
  const { page, counts, chat, w, doc } = await longChatOpen("en", "The shipment left today, please check it. ");
  const row = doc.querySelector(".wa-country-info-row .country-info");
  assert.ok(row, "the contact's clock is there");
  const time = () => /(\d\d):(\d\d):(\d\d)$/.exec(row.textContent);
  const before = time();
  assert.ok(before, row.textContent);

  counts.on = true;
  await page.flush(10000);
  await page.flush();
  counts.on = false;
  const after = time();
  const seconds = (t) => 3600 * +t[1] + 60 * +t[2] + +t[3];
  assert.equal((seconds(after) - seconds(before) + 86400) % 86400, 10, "the clock ticked on: " + row.textContent);
  assert.deepEqual(counts.queries, {}, "looked up in the page at rest");
  assert.equal(counts.callbacks, 0, "the scripts' observers woke at rest");
  assert.equal(counts.formatters, 0, "formatters built at rest");
  assert.deepEqual(counts.reads, [], "message texts read at rest");

  // A message from the contact: marked with its sending device once, and
  // the long messages before it are not read again.
  counts.on = true;
  w.__fakeWa.addMessage(chat, { dir: "in", text: "Is it there yet?" });
  await page.flush(5000);
  counts.on = false;
  const rows = doc.querySelectorAll('[data-testid="conversation-panel-messages"] [role="row"]');
  const last = rows[rows.length - 1];
  assert.match(last.textContent, /Is it there yet\?/);
  assert.equal(last.querySelectorAll(".wa-msg-device-badge").length, 1, "the new message marked once");
  assert.deepEqual(counts.reads, [], "message texts read for a new message");
  assert.ok(counts.callbacks > 0, "the scripts saw the new message");
  page.window.close();
});

// What runs at rest is what the user sees change: with a chat of long
// messages open and the page shown, the contact's clock's tick, once a
// second, is the only timer or frame callback that runs more often than the
// half-minute passes; on a hidden page not even the tick runs.
test("at rest only the contact's clock's tick runs, once a second, and nothing runs on a hidden page", async () => {
  const { page, counts, w, doc } = await longChatOpen("zh", "今天的货已经发出，请注意查收。");
  assert.ok(doc.querySelector(".wa-country-info-row .wa-country-clock"), "the contact's clock is there");
  const often = () => Object.fromEntries(Object.entries(counts.timers).filter(([, n]) => n > 2));

  counts.on = true;
  await page.flush(60000);
  counts.on = false;
  assert.deepEqual(often(), { "setInterval 1000 ms from startTicker": 60 }, "what ran at rest, shown");

  counts.timers = {};
  Object.defineProperty(doc, "visibilityState", { value: "hidden", configurable: true });
  doc.dispatchEvent(new w.Event("visibilitychange"));
  counts.on = true;
  await page.flush(60000);
  counts.on = false;
  assert.deepEqual(often(), {}, "what ran at rest, hidden");
  page.window.close();
});
