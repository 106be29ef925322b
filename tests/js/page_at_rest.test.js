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
