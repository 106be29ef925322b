"use strict";
// The AI toolkit of the page: message rows, direction, original texts, the
// context around a message, and replacing the composer's text.
const test = require("node:test");
const assert = require("node:assert/strict");
const { aiPage, rows, showTranslation } = require("./ai_page");

const SCRIPTS = ["page-scripts/page-i18n.js", "page-scripts/vellum-lang-list.js", "page-scripts/ai-suggest-helpers.js"];

function ctx(page, anchor, hint) {
  return [...page.window.__ombrelinAiHelpers.collectWaAiExplainContext(anchor, hint)].map((m) => m.role + ":" + m.text);
}

test("the context is the other side's burst of at most five plus the user's message before it", () => {
  const cases = [
    {
      name: "six of theirs after one of mine: the last five",
      msgs: ["out:m", "in:a", "in:b", "in:c", "in:d", "in:e", "in:f"],
      want: ["them:b", "them:c", "them:d", "them:e", "them:f"],
    },
    {
      name: "two of theirs and one of mine before the anchor",
      msgs: ["in:x", "out:m", "in:a", "in:b", "in:c"],
      want: ["me:m", "them:a", "them:b", "them:c"],
    },
  ];
  for (const c of cases) {
    const page = aiPage(c.msgs.map((s) => ({ dir: s.split(":")[0], text: s.split(":")[1] })), { scripts: SCRIPTS });
    const r = rows(page);
    assert.deepEqual(ctx(page, r[r.length - 1]), c.want, c.name);
    page.close();
  }
});

test("an anchor that looks outgoing counts as theirs; hints and empty pages", () => {
  const page = aiPage([{ dir: "in", text: "a" }, { dir: "out", text: "mine" }], { scripts: SCRIPTS });
  const h = page.window.__ombrelinAiHelpers;
  const r = rows(page);
  assert.equal(h.getWaAiExplainMsgDirection(r[1]), "out");
  assert.deepEqual(ctx(page, r[1]), ["them:a", "them:mine"]);
  // A hint that starts one of the texts picks that row.
  assert.deepEqual(ctx(page, null, "a and more"), ["them:a"]);
  page.document.querySelector('[data-testid="conversation-panel-messages"]').textContent = "";
  assert.deepEqual(ctx(page, null, ""), []);
  assert.deepEqual(ctx(page, null, "hint"), ["them:hint"]);
  assert.equal(h.collectChatHistoryTranslateContext(null, "  ").length, 0);
  page.close();
});

test("a translated row gives its original text, not the translation", () => {
  const page = aiPage([{ dir: "in", text: "Hola" }], { scripts: SCRIPTS });
  const h = page.window.__ombrelinAiHelpers;
  const row = rows(page)[0];
  showTranslation(page, row, "Hello");
  assert.equal(h.getWaAiExplainOriginalTextForMsg(row), "Hola");
  row.removeAttribute("data-original-text");
  assert.equal(h.extractWaAiExplainMessageText(row), "Hola");
  assert.deepEqual(h.getWaAiExplainChatMessageRows().length, 1);
  page.close();
});

test("pasteReplaceText writes lines and an empty middle line as line breaks into the editor", async () => {
  const page = aiPage([], { scripts: SCRIPTS });
  const h = page.window.__ombrelinAiHelpers;
  const composer = h.getNativeComposerElement();
  assert.equal(composer, page.wa.composer());
  page.wa.composerEditor().setText("old text");
  let inputs = 0;
  composer.addEventListener("input", () => inputs++);
  await h.pasteReplaceText(composer, "one\r\n\ntwo");
  assert.equal(page.wa.composerText(), "one\n\ntwo");
  const json = page.wa.composerEditor().getEditorState().toJSON();
  assert.deepEqual([...json.root.children[0].children].map((n) => n.type), ["text", "linebreak", "linebreak", "text"]);
  assert.equal(inputs, 1);
  assert.equal(page.wa.sent.length, 0, "nothing is sent");
  page.close();
});

test("the mount scheduler coalesces page changes into one run 250 ms later", async () => {
  const page = aiPage([], { scripts: SCRIPTS });
  const h = page.window.__ombrelinAiHelpers;
  let runs = 0;
  h.waAiMsgToolbar.register(() => runs++);
  await page.flush(300);
  assert.equal(runs, 1, "registering runs it once");
  h.waAiMsgToolbar.schedule();
  await page.flush(200);
  h.waAiMsgToolbar.schedule();
  await page.flush(200);
  assert.equal(runs, 1);
  await page.flush(60);
  assert.equal(runs, 2);
  await page.flush(1200);
  assert.equal(runs, 3, "and runs every 1.2 s");
  page.close();
});

test("the user's own language: the one set, else the interface language's", () => {
  const cases = [
    // [window.userSourceLang, translate config, own language]
    [undefined, { sourceLang: "auto", uiLang: "en" }, "en"],
    ["auto", { sourceLang: "auto", uiLang: "en" }, "en"],
    [undefined, { sourceLang: "auto", uiLang: "zh" }, "zh-CN"],
    [undefined, { sourceLang: "auto" }, "zh-CN"],
    [undefined, { sourceLang: "ja", uiLang: "en" }, "ja"],
    ["de", { sourceLang: "auto", uiLang: "en" }, "de"],
    [undefined, { sourceLang: "unknown", uiLang: "en" }, "en"], ["UNKNOWN", { sourceLang: "auto", uiLang: "zh" }, "zh-CN"],
  ];
  for (const [user, cfg, want] of cases) {
    const page = aiPage(null, { cfg, scripts: SCRIPTS, before: (w) => { if (user !== undefined) w.userSourceLang = user; } });
    assert.equal(page.window.__ombrelinAiHelpers.ownLang(), want, JSON.stringify([user, cfg]));
    page.close();
  }
});
