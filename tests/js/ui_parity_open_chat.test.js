"use strict";
// The open-chat bar of the UI script on the fake messaging page.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

function barPage(opener) {
  const page = messagingPage({
    invoke: { dlog: null },
    before(window) {
      window.__ombrelinTranslateCfg = { uiLang: "en" };
      window.__notices = [];
      window.__ombrelinNotice = (m) => window.__notices.push(m);
      window.__queries = [];
      if (opener) {
        window.__ombrelinOpenChatByQuery = (q) => {
          window.__queries.push(q);
          return opener(q);
        };
      }
    },
  });
  page.load("page-scripts/page-i18n.js");
  page.load("page-scripts/ui-parity.js");
  page.input = page.document.getElementById("NumberTextInput");
  page.button = page.document.querySelector(".phone-input-container .add-chat-btn");
  return page;
}

test("the bar sits once before the chat list, in the config's language", async () => {
  const page = barPage();
  const side = page.document.getElementById("side");
  assert.ok(page.input);
  assert.equal(side.previousElementSibling.className, "phone-input-container");
  assert.ok(side.classList.contains("textbox-added"));
  assert.equal(page.input.placeholder, "Number or @username, e.g. +1… / @name");
  assert.equal(page.button.textContent, "Chat");
  assert.equal(page.window.__ombrelinEnsurePhoneInputBar(), true);
  await page.flush(3000);
  assert.equal(page.document.querySelectorAll(".phone-input-container").length, 1);

  page.window.__ombrelinTranslateCfg = { uiLang: "zh" };
  page.window.dispatchEvent(new page.window.CustomEvent("ombrelin-translate-config"));
  assert.equal(page.button.textContent, "聊天");
  page.close();
});

test("numbers lose only their blanks, usernames and names get their own failure text, Enter opens", async () => {
  const answers = { "+1(555)123-0001": { ok: true } };
  const page = barPage((q) => answers[q] || { ok: false, error: "not_found" });
  const cases = [
    ["+1 (555) 123-0001", "+1(555)123-0001", null],
    ["+49 151 000", "+49151000", "Could not open chat. Confirm the number is on WhatsApp."],
    ["@some name", "@somename", "Could not open chat. Confirm the @username is valid."],
    ["Lena Berger", "LenaBerger", "Could not open chat. Confirm the @username is valid."],
  ];
  for (const [typed, query, failure] of cases) {
    page.window.__notices.length = 0;
    page.input.value = typed;
    page.key(page.input, "Enter");
    await page.flush(0);
    assert.equal(page.window.__queries.at(-1), query);
    assert.deepEqual(JSON.parse(JSON.stringify(page.window.__notices)), failure ? [failure] : []);
    assert.equal(page.input.value, failure ? typed : "", "a failed query stays in the input");
    assert.equal(page.button.disabled, false);
  }
  const before = page.window.__queries.length;
  page.input.value = "   ";
  page.key(page.input, "Enter");
  page.click(page.button);
  await page.flush(0);
  assert.equal(page.window.__queries.length, before, "an empty input does nothing");
  page.close();
});

test("without the store bridge the failure is told", async () => {
  const page = barPage(null);
  page.input.value = "@nobody";
  page.click(page.button);
  await page.flush(0);
  assert.deepEqual(JSON.parse(JSON.stringify(page.window.__notices)), ["Could not open chat. Confirm the @username is valid."]);
  page.close();
});
