"use strict";
// AI reply suggestions: the button on the latest translated incoming
// message, the request, the dialog and its list, insertion into the
// composer, errors, the settings menu and switching the feature back on.
const test = require("node:test");
const assert = require("node:assert/strict");
const { aiPage, rows, showTranslation } = require("./ai_page");

const SCRIPTS = ["page-scripts/page-i18n.js", "page-scripts/vellum-lang-list.js", "page-scripts/ai-suggest-helpers.js",
  "page-scripts/ai-suggest-reply.js"];

function setup(answer, options) {
  const msgs = [
    { dir: "in", text: "Hola" },
    { dir: "out", text: "Hi" },
    { dir: "in", text: "¿Precio?" },
  ];
  return aiPage(msgs, Object.assign({ invoke: { ai_suggest_reply: answer }, scripts: SCRIPTS }, options || {}));
}
const buttons = (page) => page.document.querySelectorAll(".wa-ai-suggest-reply-btn");
const hint = (page) => page.document.querySelector("#wa-ai-suggest-overlay .wa-ai-suggest-hint");

test("the button joins the latest incoming message once it shows a translation, and moves to a newer one", async () => {
  const page = setup({ ok: true, replies: ["x"] });
  await page.flush(300);
  assert.equal(buttons(page).length, 0, "no translation, no button");
  const r = rows(page);
  showTranslation(page, r[0], "Hello");
  await page.flush(300);
  assert.equal(buttons(page).length, 0, "only the latest incoming message counts");
  showTranslation(page, r[2], "Price?");
  await page.flush(300);
  assert.equal(buttons(page).length, 1);
  const meta = r[2].querySelector('[data-testid="msg-meta"]');
  assert.equal(meta.firstChild.className, "wa-ai-suggest-reply-btn", "placed before the retranslate button");
  assert.equal(meta.children[1].className, "wa-retranslate-btn");

  const id = page.wa.addMessage(null, { dir: "in", text: "¿Hola?" });
  const newest = page.document.querySelector(`[data-id="${id}"]`);
  showTranslation(page, newest, "Hello?");
  await page.flush(300);
  assert.equal(buttons(page).length, 1);
  assert.ok(newest.contains(buttons(page)[0]));
  page.close();
});

test("a click asks for replies from the context, lists them, and a choice replaces the composer without sending", async () => {
  const page = setup({ ok: true, replies: [" Claro, 10 €\nSaludos ", "", "<b>Vale</b>"] }, { cfg: { sourceLang: "auto" } });
  const r = rows(page);
  showTranslation(page, r[2], "Price?");
  await page.flush(300);
  page.wa.composerEditor().setText("draft");
  page.click(buttons(page)[0]);
  assert.equal(buttons(page)[0].disabled, true);
  assert.match(hint(page).textContent, /正在生成 3 条推荐回复/);
  await page.api.settle();
  const call = page.api.callsOf("ai_suggest_reply")[0];
  assert.deepEqual(call.args, {
    engine: "volc_deepseek",
    messages: [
      { role: "me", text: "Hi" },
      { role: "them", text: "¿Precio?" },
    ],
    replyLang: "zh-CN",
  });
  const items = page.document.querySelectorAll(".wa-ai-suggest-item");
  assert.equal(items.length, 2, "blank replies are dropped");
  assert.equal(items[0].querySelector(".wa-ai-suggest-item-head").textContent, "推荐 1");
  assert.equal(items[1].querySelector(".wa-ai-suggest-item-head").textContent, "推荐 2");
  assert.equal(items[1].querySelector(".wa-ai-suggest-item-text").textContent, "<b>Vale</b>", "shown as text");
  assert.equal(page.document.querySelector(".wa-ai-suggest-item b"), null);
  assert.equal(buttons(page)[0].disabled, false);

  page.click(items[0]);
  await page.flush(10);
  assert.equal(page.wa.composerText(), "Claro, 10 €\nSaludos");
  assert.equal(page.document.getElementById("wa-ai-suggest-overlay"), null);
  assert.match(page.document.getElementById("wa-ai-suggest-toast").textContent, /已填入推荐回复/);
  assert.equal(page.wa.sent.length, 0);
  page.close();
});

test("failures show a readable text in red; a need-key answer shows the engine's text", async () => {
  const cases = [
    { answer: { ok: false, error: "AI推荐回复结果为空" }, want: "AI推荐回复结果为空" },
    { answer: { ok: false, error: "No chat context here" }, want: "没有可用的聊天上下文" },
    { answer: { ok: false, code: "need_key", error: "need_deepseek_custom_key" }, engine: "deepseek_custom", want: /Deepseek自定义 API Key（接口地址/ },
    { answer: { ok: true, replies: [] }, want: "AI推荐回复失败，请稍后重试" },
    { answer: () => { throw new Error("forbidden"); }, want: "forbidden" },
  ];
  for (const c of cases) {
    const page = setup(c.answer, {
      cfg: { deepseekCustomApiKey: "k" },
      before: (w) => c.engine && w.localStorage.setItem("aiSuggestReplyEngine", c.engine),
    });
    showTranslation(page, rows(page)[2], "Price?");
    await page.flush(300);
    page.click(buttons(page)[0]);
    await page.api.settle();
    if (c.want instanceof RegExp) assert.match(hint(page).textContent, c.want);
    else assert.equal(hint(page).textContent, c.want);
    assert.ok(hint(page).classList.contains("wa-ai-suggest-hint--error"));
    assert.equal(page.document.querySelectorAll(".wa-ai-suggest-item").length, 0);
    page.close();
  }
});

test("a conversation over the request's size is cut to fit; a refusal for size says what to do", async () => {
  // Three incoming messages of 420,000 bytes each after one of the user's:
  // 1.26 MB of context, over the 1 MiB the program takes.
  const part = (c) => c.repeat(140000);
  const newest = "😀" + part("长") + "end";
  const cases = [
    {
      name: "older messages go first, the newest kept whole",
      msgs: [{ dir: "out", text: "Hi" }, { dir: "in", text: part("旧") }, { dir: "in", text: part("中") }, { dir: "in", text: newest }],
      roles: ["them", "them"],
      texts: [part("中"), newest],
    },
    {
      name: "one message over the size keeps its start, never half a character",
      msgs: [{ dir: "in", text: "😀".repeat(280000) }],
      roles: ["them"],
    },
  ];
  for (const c of cases) {
    const page = aiPage(c.msgs, { invoke: { ai_suggest_reply: { ok: true, replies: ["x"] } }, scripts: SCRIPTS });
    const all = rows(page);
    showTranslation(page, all[all.length - 1], "Price?");
    await page.flush(300);
    page.click(buttons(page)[0]);
    await page.api.settle();
    const args = page.api.callsOf("ai_suggest_reply")[0].args;
    const size = Buffer.byteLength(JSON.stringify(args));
    assert.ok(size < 1048576 && size > 800000, `${c.name}: ${size} bytes`);
    assert.deepEqual(args.messages.map((m) => m.role), c.roles, c.name);
    if (c.texts) assert.deepEqual(args.messages.map((m) => m.text), c.texts, c.name);
    else assert.match(args.messages[0].text, /^(😀)+$/u, c.name);
    assert.equal(page.document.querySelectorAll(".wa-ai-suggest-item").length, 1, c.name);
    page.close();
  }

  const refused = setup(() => {
    throw new Error("the arguments of ai_suggest_reply exceed its 1048576 bytes");
  }, { cfg: { uiLang: "en" } });
  showTranslation(refused, rows(refused)[2], "Price?");
  await refused.flush(300);
  refused.click(buttons(refused)[0]);
  await refused.api.settle();
  assert.match(hint(refused).textContent, /^(This conversation is too long|这段对话太长)/);
  refused.close();
});

test("a ChatGPT engine without a key answers in the dialog without a request", async () => {
  const page = setup({ ok: true, replies: ["x"] }, { before: (w) => w.localStorage.setItem("aiSuggestReplyEngine", "chatgpt") });
  showTranslation(page, rows(page)[2], "Price?");
  await page.flush(300);
  page.click(buttons(page)[0]);
  await page.api.settle();
  assert.equal(hint(page).textContent, "请先填写 ChatGPT API Key");
  assert.equal(page.api.callsOf("ai_suggest_reply").length, 0);
  page.close();
});

test("switched off, the button stays reachable in its off state and switches the feature back on", async () => {
  const page = setup({ ok: true, replies: ["x"] });
  showTranslation(page, rows(page)[2], "Price?");
  await page.flush(300);
  const doc = page.document;
  page.click(buttons(page)[0]);
  await page.api.settle();
  page.click(doc.querySelector(".wa-ai-suggest-gear"));
  const off = Array.from(doc.querySelectorAll("#wa-ai-suggest-settings-panel [role=menuitemradio]"))[1];
  page.click(off);
  assert.equal(page.window.localStorage.getItem("aiSuggestReplyEnabled"), "0");
  assert.equal(doc.getElementById("wa-ai-suggest-overlay"), null);
  assert.match(doc.getElementById("wa-ai-suggest-toast").textContent, /已关闭 AI 推荐回复/);
  await page.flush(1300);
  assert.equal(buttons(page).length, 1);
  assert.ok(buttons(page)[0].classList.contains("wa-ai-suggest-reply-btn--off"));

  // The off button asks for nothing: it opens the settings.
  page.click(buttons(page)[0]);
  await page.api.settle();
  assert.equal(page.api.callsOf("ai_suggest_reply").length, 1);
  const on = doc.querySelectorAll("#wa-ai-suggest-settings-panel [role=menuitemradio]")[0];
  assert.equal(on.getAttribute("aria-checked"), "false");
  page.click(on);
  assert.equal(page.window.localStorage.getItem("aiSuggestReplyEnabled"), "1");
  assert.ok(!buttons(page)[0].classList.contains("wa-ai-suggest-reply-btn--off"));
  page.click(buttons(page)[0]);
  await page.api.settle();
  assert.equal(page.api.callsOf("ai_suggest_reply").length, 2);
  page.close();
});

test("an engine without its settings is refused in the menu; Escape closes the dialog once", async () => {
  const page = setup({ ok: true, replies: ["x"] }, { cfg: { openaiCustomApiKey: "k", openaiCustomModel: "m" } });
  showTranslation(page, rows(page)[2], "Price?");
  await page.flush(300);
  const doc = page.document;
  page.click(buttons(page)[0]);
  await page.api.settle();
  page.click(doc.querySelector(".wa-ai-suggest-gear"));
  const items = doc.querySelectorAll("#wa-ai-suggest-settings-panel [role=menuitemradio]");
  page.click(items[3]); // OpenAI custom: no URL
  assert.equal(doc.getElementById("wa-ai-suggest-settings-panel"), null);
  assert.match(doc.getElementById("wa-ai-suggest-toast").textContent, /^⚠️ 请先在设置中填写 OpenAI自定义/);
  assert.equal(page.window.localStorage.getItem("aiSuggestReplyEngine"), null);
  page.click(doc.querySelector(".wa-ai-suggest-gear"));
  page.click(doc.querySelectorAll("#wa-ai-suggest-settings-panel [role=menuitemradio]")[5]); // Deepseek
  assert.equal(page.window.localStorage.getItem("aiSuggestReplyEngine"), "deepseek");

  assert.equal(page.key(doc, "Escape").defaultPrevented, true);
  assert.equal(doc.getElementById("wa-ai-suggest-overlay"), null);
  assert.equal(page.key(doc, "Escape").defaultPrevented, false);
  page.close();
});

test("with an English interface the button and dialog speak English", async () => {
  const page = setup({ ok: true, replies: ["a", "b"] }, { cfg: { uiLang: "en-US" } });
  showTranslation(page, rows(page)[2], "Price?");
  await page.flush(300);
  assert.equal(buttons(page)[0].textContent, "AI Suggest Reply");
  assert.equal(buttons(page)[0].title, "Generate 3 AI suggested replies from the last 6 messages");
  page.click(buttons(page)[0]);
  await page.api.settle();
  assert.equal(hint(page).textContent, "Click one to insert it into the composer. You can edit before sending.");
  assert.equal(page.document.querySelector(".wa-ai-suggest-item-head").textContent, "Option 1");
  page.close();
});
