"use strict";
// Voice-to-text: Transcribe buttons on voice messages, the audio from the
// page's media cache through ai_proxy, the transcription in the bubble, the
// cache under every key form and its miss cool-down, and failures.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

const GROUP = "120363000000000001@g.us";
const CHAT = "15551230001@c.us";
const HEX = "3EB0D1F2A3B4C5D6E7F8";

function b64(text) {
  return Buffer.from(text, "utf8").toString("base64");
}

// The page with the fake's voice modules; |proxy| answers ai_proxy.
function setup(proxy, options) {
  const opts = options || {};
  const page = messagingPage({ invoke: { ai_proxy: proxy } });
  const w = page.window;
  // The engine reads data: addresses with fetch; jsdom has none.
  w.fetch = (url) => {
    const data = Buffer.from(String(url).split(",")[1], "base64");
    return w.Promise.resolve({ arrayBuffer: () => w.Promise.resolve(new Uint8Array(data).buffer) });
  };
  if (opts.modules !== false) page.load("tests/fixtures/messaging-page/fake-voice.js");
  page.helperScans = [];
  w.__ombrelinTranslateHelpers = { scheduleScan: (ms) => page.helperScans.push(ms) };
  if (opts.cfg) w.__ombrelinTranslateCfg = opts.cfg;
  if (opts.before) opts.before(w);
  page.load("page-scripts/voice-stt.js");
  return page;
}
const button = (page, id) => page.document.getElementById("AudioToTextRecognizeButton-" + id);
const text = (page, id) => page.document.getElementById("AudioToTextTranscription-" + id);

test("each voice message gets one box and one button; a click shows the service's text as message text", async () => {
  const page = setup((args) => ({ success: true, text: "<b>hi</b> " + args.body.audio }), { cfg: { uiLang: "en" } });
  const id = "false_" + GROUP + "_3EB0C2";
  page.wa.openChat(GROUP);
  await page.flush(2100);
  assert.equal(page.document.querySelectorAll(".wa-audio-to-text-ui").length, 1, "icon and waveform give one box");
  assert.equal(button(page, id).textContent, "Transcribe");
  page.click(button(page, id));
  assert.equal(button(page, id).disabled, true);
  assert.equal(button(page, id).textContent, "Transcribing...");
  await page.flush(200);
  await page.api.settle();
  await page.flush();
  const call = page.api.callsOf("ai_proxy")[0];
  assert.deepEqual(call.args, { path: "api/proxy/audio/transcribe", body: { audio: b64("voice 3EB0C2") } });
  const span = text(page, id);
  assert.equal(span.textContent, "<b>hi</b> " + b64("voice 3EB0C2"));
  assert.equal(span.querySelector("b"), null);
  assert.equal(span.getAttribute("data-testid"), "selectable-text");
  assert.ok(span.closest(".wa-audio-to-text-ui").classList.contains("wa-audio-to-text-ui--has-text"));
  assert.equal(button(page, id).disabled, false);
  assert.deepEqual(page.helperScans, [200]);
  assert.equal(JSON.parse(page.window.localStorage.getItem("wa_audio_tx:" + id)).transcription, span.textContent);
  page.close();
});

test("a cached transcription is found under every key form of the message id", async () => {
  const full = "false_" + CHAT + "_" + HEX;
  for (const key of ["wa_audio_tx:" + full, full, "wa_audio_tx:" + HEX.toLowerCase(), HEX, HEX.toLowerCase()]) {
    const page = setup(() => ({ text: "fresh" }), {
      before: (w) => w.localStorage.setItem(key, JSON.stringify({ transcription: "cached " + key })),
    });
    page.wa.openChat(CHAT);
    window_addVoice(page);
    await page.flush(2100);
    assert.equal(text(page, full) && text(page, full).textContent, "cached " + key, key);
    assert.equal(page.api.callsOf("ai_proxy").length, 0);
    page.close();
  }
});

function window_addVoice(page, audio) {
  return page.window.__fakeVoice.addVoice(CHAT, { id: HEX, audio: audio });
}

test("a cache miss is not looked up again for 12 seconds", async () => {
  const page = setup(() => ({ text: "x" }));
  page.wa.openChat(CHAT);
  const id = window_addVoice(page);
  await page.flush(2100);
  assert.ok(button(page, id));
  assert.equal(text(page, id), null);
  page.window.localStorage.setItem(HEX, JSON.stringify({ transcription: "later" }));
  page.wa.addMessage(CHAT, { dir: "in", text: "ping" }); // a light scan
  await page.flush(3000);
  assert.equal(text(page, id), null, "still cooling down");
  await page.flush(9500);
  page.wa.addMessage(CHAT, { dir: "in", text: "pong" });
  await page.flush(300);
  assert.equal(text(page, id).textContent, "later");
  page.close();
});

test("service errors show in red and are not cached; missing audio says why; a new press replaces the text", async () => {
  const page = setup(() => ({ error: { message: "quota exceeded" } }));
  page.wa.openChat(CHAT);
  const id = window_addVoice(page);
  await page.flush(2100);
  page.click(button(page, id));
  await page.flush(100);
  await page.api.settle();
  await page.flush();
  assert.equal(text(page, id).textContent, "quota exceeded");
  assert.equal(text(page, id).style.color, "rgb(217, 48, 37)");
  assert.equal(page.window.localStorage.getItem("wa_audio_tx:" + id), null);

  // Pressing again drops the shown text and its translation line.
  const box = text(page, id).closest(".wa-audio-to-text-ui");
  const line = page.document.createElement("div");
  line.className = "translated-text";
  line.textContent = "übersetzt";
  box.appendChild(line);
  page.window.__fakeVoice.state.resolve = false;
  page.window.__fakeVoice.models.at(-1).mediaData.mediaStage = "INIT";
  page.click(button(page, id));
  assert.equal(text(page, id), null);
  assert.equal(box.querySelector(".translated-text"), null);
  await page.flush(10300);
  assert.equal(text(page, id).textContent, "获取音频数据失败: 媒体数据未解析");
  assert.equal(button(page, id).disabled, false);
  page.close();
});

test("without the page's modules no button is added; a box left behind is removed at the next full scan", async () => {
  const bare = setup(() => ({}), { modules: false });
  bare.wa.openChat(GROUP);
  await bare.flush(2100);
  assert.equal(bare.document.querySelectorAll(".wa-audio-to-text-ui").length, 0);
  bare.close();

  const page = setup(() => ({}));
  page.wa.openChat(GROUP);
  await page.flush(2100);
  const stray = page.document.querySelector(".wa-audio-to-text-ui").cloneNode(true);
  stray.setAttribute("data-wa-voice-msg-id", "false_" + GROUP + "_gone");
  stray.querySelector("button").id = "AudioToTextRecognizeButton-false_" + GROUP + "_gone";
  page.document.querySelector('[data-testid="conversation-panel-messages"]').appendChild(stray);
  await page.flush(12000);
  assert.equal(stray.isConnected, false);
  assert.equal(page.document.querySelectorAll(".wa-audio-to-text-ui").length, 1);
  page.close();
});

test("the buttons and the script's own texts take a new interface language without a reload", async () => {
  const page = setup(() => ({ text: "" }), { cfg: { uiLang: "zh" } });
  const w = page.window;
  const setLang = (uiLang) => {
    w.__ombrelinTranslateCfg = { uiLang };
    w.dispatchEvent(new w.CustomEvent("ombrelin-translate-config"));
  };
  page.wa.openChat(CHAT);
  const id = window_addVoice(page);
  await page.flush(2100);
  assert.equal(button(page, id).textContent, "识别");
  page.click(button(page, id));
  setLang("en");
  assert.equal(button(page, id).textContent, "Transcribing...");
  await page.flush(100);
  await page.api.settle();
  await page.flush();
  assert.deepEqual([button(page, id).textContent, text(page, id).textContent], ["Transcribe", "(No transcription)"]);
  setLang("zh");
  assert.equal(text(page, id).textContent, "(无转录文本)");

  w.__fakeVoice.models.length = 0;
  page.click(button(page, id));
  await page.flush(100);
  assert.equal(text(page, id).textContent, "获取音频数据失败: 无法获取音频数据：消息不存在");
  setLang("en");
  assert.equal(text(page, id).textContent, "Failed to fetch audio data: the message is not there");
  page.close();
});
