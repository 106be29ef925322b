"use strict";
// AI explanation: the button, its place in the meta line, the request, the
// explanation shown in place of the translation, and the clean-up after
// failures.
const test = require("node:test");
const assert = require("node:assert/strict");
const { aiPage, rows, showTranslation } = require("./ai_page");

const SCRIPTS = [
  "page-scripts/page-i18n.js",
  "page-scripts/vellum-lang-list.js",
  "page-scripts/ai-suggest-helpers.js",
  "page-scripts/ai-suggest-reply.js",
  "page-scripts/ai-explain.js",
];

function setup(answer, options) {
  const msgs = [
    { dir: "out", text: "Hi" },
    { dir: "in", text: "Ya veremos" },
    { dir: "in", text: "<i>Quizás</i>" },
  ];
  return aiPage(msgs, Object.assign({ invoke: { ai_explain_meaning: answer }, scripts: SCRIPTS }, options || {}));
}
const btn = (page) => page.document.querySelector(".wa-ai-explain-btn");
const toast = (page) => page.document.getElementById("wa-ai-explain-toast");

test("the meta line reads explanation, suggestion, retranslate; storage 0 shows no button", async () => {
  const page = setup({ ok: true, explanation: "x" });
  const row = rows(page)[2];
  showTranslation(page, row, "Maybe");
  await page.flush(300);
  const meta = row.querySelector('[data-testid="msg-meta"]');
  assert.deepEqual(
    Array.from(meta.children).slice(0, 3).map((c) => c.className),
    ["wa-ai-explain-btn", "wa-ai-suggest-reply-btn", "wa-retranslate-btn"],
  );
  page.window.__waAiExplain.setEnabled(false);
  assert.equal(page.window.localStorage.getItem("aiExplainMeaningEnabled"), "0");
  assert.equal(btn(page), null);
  assert.match(toast(page).textContent, /已关闭 AI 分析/);
  page.close();

  const again = setup({ ok: true }, { before: (w) => w.localStorage.setItem("aiExplainMeaningEnabled", "0") });
  showTranslation(again, rows(again)[2], "Maybe");
  await again.flush(300);
  assert.equal(btn(again), null);
  again.close();
});

test("the explanation replaces the shown translation as text, blank runs collapsed, and progress shows meanwhile", async () => {
  let release;
  const page = setup(() => new Promise((r) => (release = r)), { cfg: { sourceLang: "en" } });
  const row = rows(page)[2];
  const wrap = showTranslation(page, row, "Maybe");
  await page.flush(300);
  page.click(btn(page));
  const body = wrap.querySelector(".selectable-text");
  assert.equal(body.textContent, "分析中…");
  assert.equal(btn(page).disabled, true);
  await page.flush();
  const call = page.api.callsOf("ai_explain_meaning")[0];
  assert.deepEqual(call.args, {
    messages: [
      { role: "me", text: "Hi" },
      { role: "them", text: "Ya veremos" },
      { role: "them", text: "<i>Quizás</i>" },
    ],
    outputLang: "en",
  });
  release({ ok: true, explanation: "  <b>Not now</b>\r\n\n\n\n\nPolite no  " });
  await page.api.settle();
  assert.equal(body.textContent, "<b>Not now</b>\n\nPolite no");
  assert.equal(body.querySelector("b"), null);
  assert.equal(wrap.getAttribute("data-original-text"), "<i>Quizás</i>", "the stored translation is untouched");
  assert.equal(btn(page).disabled, false);
  page.close();
});

test("failures put the previous translation back exactly and say why", async () => {
  const cases = [
    { answer: { ok: false, error: "AI释义结果为空" }, want: "⚠️ AI分析结果为空" },
    { answer: { ok: true, explanation: "   " }, want: "⚠️ AI分析失败，请稍后重试" },
    { answer: { ok: false, error: "vendor_proxy failed: 502" }, want: "⚠️ vendor_proxy failed: 502" },
  ];
  for (const c of cases) {
    const page = setup(c.answer);
    const wrap = showTranslation(page, rows(page)[2], "  Maybe\n later ");
    await page.flush(300);
    page.click(btn(page));
    await page.api.settle();
    assert.equal(wrap.querySelector(".selectable-text").textContent, "  Maybe\n later ");
    assert.equal(toast(page).textContent, c.want);
    page.close();
  }
});

test("a click on a message whose translation was just removed changes nothing", async () => {
  const page = setup({ ok: true, explanation: "x" });
  const row = rows(page)[2];
  const wrap = showTranslation(page, row, "Maybe");
  await page.flush(300);
  const b = btn(page);
  wrap.remove();
  page.click(b);
  await page.api.settle();
  assert.equal(toast(page).textContent, "⚠️ 未找到可替换的译文");
  assert.equal(page.api.callsOf("ai_explain_meaning").length, 0);
  page.close();
});

test("the explanation and suggestion buttons follow the interface language without a reload", async () => {
  const page = setup({ ok: true, explanation: "x" }, { cfg: { uiLang: "zh" } });
  showTranslation(page, rows(page)[2], "Maybe");
  await page.flush(300);
  const labels = () =>
    [".wa-ai-explain-btn", ".wa-ai-suggest-reply-btn"].map((sel) => {
      const b = page.document.querySelector(sel);
      return [b.querySelector("span:last-child").textContent, b.title];
    });
  const zh = labels();
  page.window.__ombrelinTranslateCfg = { uiLang: "en" };
  page.window.dispatchEvent(new page.window.CustomEvent("ombrelin-translate-config"));
  await page.flush(300);
  const en = labels();
  for (let i = 0; i < 2; i++) {
    assert.notDeepEqual(en[i], zh[i]);
    for (const s of en[i]) assert.match(s, /^[\x20-\x7e…]+$/, s);
  }
  page.close();
});
