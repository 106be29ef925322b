"use strict";
// Translation of incoming messages by the account page's main script against
// the fake messaging page: which messages the scan takes, what is shown under
// them, the cache keys and bounds (memory and IndexedDB), the failure display
// with the engine fallbacks and the engine switch, retranslation, the
// configuration event, and the limit of four running translations.
const test = require("node:test");
const assert = require("node:assert/strict");
const { IDBFactory } = require("fake-indexeddb");
const { messagingPage } = require("./harness");

const CHAT_ES = "15551230001@c.us";
const CHAT_DE = "4915112345678@c.us";
const DAY_MS = 24 * 60 * 60 * 1000;

// The fake page with the main script, the page string pack and the engine
// list; translate_text answers "[target|engine] text" unless |translate| says
// otherwise.
// detect_language answers from |languages| (text -> code, confident), else
// "no language".
function translatePage(options) {
  const opts = options || {};
  const translate = opts.translate || ((a) => "[" + a.targetLang + "|" + a.engine + "] " + a.text);
  const languages = opts.languages || {};
  const page = messagingPage({
    invoke: {
      dlog: null,
      notify: null,
      set_unread_count: null,
      set_profile_name: null,
      set_chat_history_engine: null,
      translate_text: translate,
      detect_language: (a) => (languages[a.text] ? { language: languages[a.text], confident: true } : { language: "", confident: false }),
    },
    before(w) {
      w.__ombrelinTranslateBoot = Object.assign({ enabled: true, incoming: true, uiLang: "en" }, opts.boot || {});
      if (opts.idb) w.indexedDB = opts.idb;
    },
    // The boot stands in for the host's configuration script, which comes
    // after the language list; here it is read as the main script loads.
    scripts: ["page-scripts/vellum-lang-list.js", "page-scripts/page-main.js", "page-scripts/page-i18n.js",
      "page-scripts/vellum-engine-list.js"],
  });
  page.probe = page.window.__ombrelinTranslateProbe;
  page.apply = (c) => page.window.__ombrelinApplyTranslateConfig(c);
  page.calls = () => page.api.callsOf("translate_text").map((c) => c.args);
  page.settle = async (ms) => {
    for (let i = 0; i < 6; i++) await page.flush(ms === undefined ? 100 : ms);
  };
  return page;
}

function rowOf(page, id) {
  return page.document.querySelector('[role="row"][data-id$="_' + id + '"]');
}

// Translation shown under the message |id| (the text of its body), or null.
function shown(page, id) {
  const wrap = rowOf(page, id).querySelector(".translated-text");
  return wrap ? wrap.querySelector(".selectable-text").textContent : null;
}

function openDb(idb) {
  return new Promise((resolve, reject) => {
    const req = idb.open("wa_translate_db", 2);
    req.onupgradeneeded = () => req.result.createObjectStore("msg_cache");
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

async function dbAll(idb) {
  const db = await openDb(idb);
  const out = new Map();
  await new Promise((resolve) => {
    const tx = db.transaction("msg_cache", "readonly");
    const req = tx.objectStore("msg_cache").openCursor();
    req.onsuccess = () => {
      const c = req.result;
      if (!c) return;
      out.set(c.key, c.value);
      c.continue();
    };
    tx.oncomplete = resolve;
  });
  db.close();
  return out;
}

async function dbSeed(idb, entries) {
  const db = await openDb(idb);
  await new Promise((resolve) => {
    const tx = db.transaction("msg_cache", "readwrite");
    for (const [key, value] of entries) tx.objectStore("msg_cache").put(value, key);
    tx.oncomplete = resolve;
  });
  db.close();
}

test("the scan translates incoming messages only, once, and shows every text as text", async () => {
  const page = translatePage();
  const { wa, document: doc } = page;
  wa.openChat(CHAT_ES);
  const hostile = "<img src=x onerror=\"window.__pwned=1\"><b>Preis?</b>";
  const answers = { [hostile]: "<i>price</i><script>window.__pwned=2</script>" };
  page.api.answer("translate_text", (a) => answers[a.text] || "[" + a.targetLang + "|" + a.engine + "] " + a.text);
  wa.addMessage(null, { id: "3EBX01", text: hostile });
  await page.settle();

  assert.deepEqual(page.calls().map((a) => a.text).sort(), [hostile, "Hola, ¿cómo estás?", "¿Tienes el precio?\nGracias"].sort());
  assert.deepEqual(page.calls()[0], { text: "Hola, ¿cómo estás?", targetLang: "en", engine: "google_web", sourceLang: "auto" });
  assert.equal(shown(page, "3EB0A1"), "[en|google_web] Hola, ¿cómo estás?");
  assert.equal(shown(page, "3EB0A3"), "[en|google_web] ¿Tienes el precio?\nGracias");
  assert.equal(shown(page, "3EB0A2"), null, "the user's own message stays as it is");

  // Markup of the message and of the engine stays text.
  assert.equal(shown(page, "3EBX01"), "<i>price</i><script>window.__pwned=2</script>");
  const wrap = rowOf(page, "3EBX01").querySelector(".translated-text");
  assert.equal(wrap.querySelector("i, script, img, b"), null);
  assert.equal(wrap.getAttribute("data-original-text"), hostile);
  assert.equal(page.window.__pwned, undefined);

  // The translation sits right after the message text; the retranslate
  // button in the meta line; the row remembers text and engine.
  const row = rowOf(page, "3EB0A3");
  const textEl = row.querySelector('span[data-testid="selectable-text"]');
  assert.equal(textEl.nextElementSibling.className, "translated-text");
  assert.equal(row.querySelectorAll(".wa-retranslate-btn").length, 1);
  assert.ok(row.querySelector('[data-testid="msg-meta"] > .wa-retranslate-btn'));
  assert.equal(row.querySelector("[data-original-text]").getAttribute("data-original-text"), "¿Tienes el precio?\nGracias");
  assert.equal(row.querySelector("[data-engine-index]").getAttribute("data-engine-index"), "0");

  // Later scans and the page's own outgoing message ask for nothing more.
  wa.addMessage(null, { dir: "out", text: "Te mando el precio" });
  await page.settle(1000);
  assert.equal(page.calls().length, 3);
  assert.equal(doc.querySelectorAll(".translated-text").length, 3);
  page.close();
});

test("a translation is found only for the same text, target language and engine; it survives a reload", async () => {
  const idb = new IDBFactory();
  const page = translatePage({ idb });
  const { wa } = page;
  wa.openChat(CHAT_DE);
  await page.settle();
  assert.equal(shown(page, "3EB0B1"), "[en|google_web] Guten Morgen");

  // The same text in another chat comes from the cache.
  wa.openChat(CHAT_ES);
  wa.addMessage(null, { id: "3EBX02", text: "Guten Morgen" });
  await page.settle();
  assert.equal(shown(page, "3EBX02"), "[en|google_web] Guten Morgen");
  const count = (text) => page.calls().filter((a) => a.text === text).length;
  assert.equal(count("Guten Morgen"), 1);
  // Two new messages of one text in the same scan: one request.
  wa.addMessage(null, { id: "3EBX03", text: "Bis morgen" });
  wa.addMessage(null, { id: "3EBX04", text: "Bis morgen" });
  await page.settle();
  assert.equal(count("Bis morgen"), 1);
  assert.equal(shown(page, "3EBX04"), "[en|google_web] Bis morgen");
  assert.equal(shown(page, "3EBX03"), "[en|google_web] Bis morgen");

  // Another own language: shown translations go and come anew.
  page.apply({ enabled: true, sourceLang: "ja" });
  await page.settle();
  assert.equal(shown(page, "3EBX02"), "[ja|google_web] Guten Morgen");
  assert.equal(shown(page, "3EB0A1"), "[ja|google_web] Hola, ¿cómo estás?");
  assert.equal(count("Guten Morgen"), 2);

  // Another history engine: the same.
  page.apply({ enabled: true, sourceLang: "ja", historyEngine: "bing" });
  await page.settle();
  assert.equal(shown(page, "3EBX02"), "[ja|bing] Guten Morgen");
  assert.equal(count("Guten Morgen"), 3);

  // Back to the first language and engine: everything from the cache.
  page.apply({ enabled: true, sourceLang: "auto", historyEngine: "google_web" });
  await page.settle();
  assert.equal(shown(page, "3EBX02"), "[en|google_web] Guten Morgen");
  assert.equal(count("Guten Morgen"), 3);
  page.close();

  // A new page load over the same store translates nothing again.
  const again = translatePage({ idb });
  again.wa.openChat(CHAT_ES);
  await again.settle();
  assert.equal(shown(again, "3EB0A3"), "[en|google_web] ¿Tienes el precio?\nGracias");
  assert.equal(again.calls().length, 0);
  const stored = await dbAll(idb);
  const key = again.probe.cacheKeys(null, "Guten Morgen", "ja", "bing").textKey;
  assert.equal(stored.get(key).v, "[ja|bing] Guten Morgen");
  assert.equal(typeof stored.get(key).ts, "number");
  again.close();
});

test("cache bounds: memory keeps the most recent entries; the store expires after 90 days and prunes to 1600", async () => {
  const idb = new IDBFactory();
  const now = Date.UTC(2026, 0, 1);
  const seed = [];
  for (let i = 0; i < 2100; i++) seed.push(["wa_translate_cache_seed" + i, { v: "t" + i, ts: now - 1000000 + i }]);
  seed.push(["wa_translate_cache_old", "an entry without a time"]);
  seed.push(["wa_translate_cache_expired", { v: "stale", ts: now - 91 * DAY_MS }]);
  await dbSeed(idb, seed);

  const page = translatePage({ idb });
  await page.settle();
  const p = page.probe;
  assert.equal(p.memCacheSize(), p.MEM_CACHE_MAX);
  assert.equal(p.memCacheHas("wa_translate_cache_seed2099"), true);
  assert.equal(p.memCacheHas("wa_translate_cache_seed100"), true);
  assert.equal(p.memCacheHas("wa_translate_cache_seed99"), false, "the oldest went first");
  assert.equal(p.memCacheHas("wa_translate_cache_old"), false);
  assert.equal(p.memCacheHas("wa_translate_cache_expired"), false);
  assert.equal((await dbAll(idb)).has("wa_translate_cache_expired"), false, "an expired entry is deleted when read");

  // Ten messages with ids: twenty writes, then the store is pruned.
  page.wa.openChat(CHAT_ES);
  await page.settle();
  for (let i = 0; i < 8; i++) page.wa.addMessage(null, { id: "3EBP" + i, text: "Nachricht Nummer " + i });
  await page.settle();
  assert.equal(page.calls().length, 10);
  const left = await dbAll(idb);
  assert.equal(left.size, 1600);
  assert.equal(left.has("wa_translate_cache_old"), false, "entries without a time go first");
  assert.equal(left.has("wa_translate_cache_seed519"), false);
  assert.equal(left.has("wa_translate_cache_seed2099"), true);
  const newest = page.probe.cacheKeys(rowOf(page, "3EBP7"), "Nachricht Nummer 7", "en", "google_web");
  assert.equal(left.get(newest.idKey).v, "[en|google_web] Nachricht Nummer 7");
  assert.ok(newest.idKey.startsWith("wa_translate_id_false_" + CHAT_ES + "_3EBP7__en__google_web"));
  // A new translation pushes out the least recently used one.
  assert.equal(p.memCacheSize(), p.MEM_CACHE_MAX);
  page.close();
});

test("an expired entry is translated again; a message in the user's own language is marked, not sent", async () => {
  const idb = new IDBFactory();
  const page0 = translatePage({ idb });
  const key = page0.probe.cacheKeys(null, "Guten Morgen", "zh-CN", "google_web").textKey;
  page0.close();
  await dbSeed(idb, [[key, { v: "old translation", ts: Date.UTC(2026, 0, 1) - 91 * DAY_MS }]]);
  const page = translatePage({ idb, boot: { sourceLang: "en" }, languages: { "Guten Morgen": "en" } });
  page.wa.openChat(CHAT_DE);
  await page.settle();
  // A message identified as the user's language is not sent; a lone emoji
  // tells no language and is translated.
  assert.equal(page.calls().length, 0);
  page.wa.addMessage(null, { id: "3EBE01", text: "👍" });
  await page.settle();
  assert.deepEqual(page.calls().map((a) => a.text), ["👍"]);
  page.api.calls.length = 0;
  const host = rowOf(page, "3EB0B1").querySelector('span[data-testid="selectable-text"]').parentElement;
  assert.equal(host.getAttribute("data-wa-same-lang-skip"), "en");

  // "Auto detect" with a Chinese interface: the user's language is Chinese.
  page.apply({ enabled: true, sourceLang: "auto", uiLang: "zh" });
  await page.settle();
  assert.equal(host.hasAttribute("data-wa-same-lang-skip"), false);
  assert.equal(shown(page, "3EB0B1"), "[zh-CN|google_web] Guten Morgen");
  // The expired entry was not used; the emoji is asked for in the new language.
  assert.deepEqual(page.calls().map((a) => a.text + " " + a.targetLang).sort(), ["Guten Morgen zh-CN", "👍 zh-CN"]);
  page.close();
});

test("failures: the Google/Bing fallbacks, the placeholder, and the engine switch that retries every placeholder", async () => {
  const failing = new Set(["bing", "google_web", "google", "google_chrome", "deepl"]);
  const page = translatePage({
    boot: { historyEngine: "bing" },
    translate: (a) => {
      if (failing.has(a.engine)) throw new Error(a.engine + " unreachable");
      return "[" + a.engine + "] " + a.text;
    },
  });
  page.wa.openChat(CHAT_DE);
  await page.settle();
  assert.deepEqual(page.calls().map((a) => a.engine), ["bing", "google_web", "google", "google_chrome"]);
  const wrap = rowOf(page, "3EB0B1").querySelector(".translated-text");
  assert.ok(wrap.classList.contains("wa-chat-translate-fail-wrap"));
  assert.equal(wrap.querySelector(".wa-chat-translate-fail-label").textContent, "Chat history translation engine error");
  assert.equal(wrap.querySelector(".wa-chat-switch-engine-btn").textContent, "Switch engine");
  assert.ok(page.api.callsOf("dlog").some((c) => c.args.msg === "translate fail: google_chrome unreachable"));

  // deepl has no fallbacks; a blank answer is a failure too.
  page.apply({ enabled: true, historyEngine: "deepl" });
  page.wa.openChat(CHAT_ES);
  await page.settle();
  assert.deepEqual(page.calls().slice(4).map((a) => a.engine), ["deepl", "deepl"]);
  assert.equal(page.document.querySelectorAll(".wa-chat-translate-fail-wrap").length, 2);

  // The switch: the next usable history engine after deepl is google_web
  // (the keyed ones have no key); stored natively; both placeholders retried.
  failing.clear();
  page.click(rowOf(page, "3EB0A1").querySelector(".wa-chat-switch-engine-btn"));
  assert.match(rowOf(page, "3EB0A3").querySelector(".translated-text").textContent, /Switched to|translating/);
  await page.settle();
  assert.deepEqual(page.api.callsOf("set_chat_history_engine").map((c) => c.args), [{ engine: "google_web" }]);
  assert.equal(page.window.__ombrelinTranslateCfg.historyEngine, "google_web");
  assert.equal(page.window.__ombrelinTranslateBoot.historyEngine, "google_web");
  assert.equal(shown(page, "3EB0A1"), "[google_web] Hola, ¿cómo estás?");
  assert.equal(shown(page, "3EB0A3"), "[google_web] ¿Tienes el precio?\nGracias");

  // A history engine not allowed for chat history reads as google_web.
  page.apply({ enabled: true, historyEngine: "qwen" });
  page.wa.addMessage(null, { text: "Noch eine Frage" });
  await page.settle();
  assert.equal(page.calls().pop().engine, "google_web");
  page.close();
});

test("the retranslate button rotates through the usable engines and reports failures in the bubble", async () => {
  const page = translatePage({
    translate: (a) => {
      if (a.engine === "deeplx") throw new Error("  quota exceeded ");
      return "[" + a.engine + "] " + a.text;
    },
  });
  page.wa.openChat(CHAT_DE);
  await page.settle();
  const row = rowOf(page, "3EB0B1");
  const click = async () => {
    page.click(row.querySelector(".wa-retranslate-btn"));
    await page.settle();
    return page.calls().pop();
  };
  assert.deepEqual(await click(), { text: "Guten Morgen", targetLang: "en", engine: "volc_deepseek", sourceLang: "auto" });
  assert.equal(shown(page, "3EB0B1"), "[volc_deepseek] Guten Morgen");
  // No keys: chatgpt, openai_custom and deepseek_custom are skipped.
  assert.equal((await click()).engine, "deeplx");
  assert.match(shown(page, "3EB0B1"), /failed: quota exceeded$/);
  assert.equal(row.querySelector(".wa-retranslate-btn").disabled, false);
  assert.equal((await click()).engine, "deepseek");

  // With the keys set: chatgpt follows volc_deepseek; openai_custom needs
  // key, address and model.
  page.apply({ enabled: true, chatgptApiKey: "1", openaiCustomApiKey: "1", openaiCustomApiUrl: "https://llm.test/v1" });
  page.wa.addMessage(null, { id: "3EBR01", text: "Wie viel kostet das?" });
  await page.settle();
  const other = rowOf(page, "3EBR01");
  const engines = [];
  for (let i = 0; i < 3; i++) {
    page.click(other.querySelector(".wa-retranslate-btn"));
    await page.settle();
    engines.push(page.calls().pop().engine);
  }
  assert.deepEqual(engines, ["volc_deepseek", "chatgpt", "deeplx"]);
  page.close();
});

test("Auto detect as the user's language is the interface language's, for the page and its requests", async () => {
  const page = translatePage({ boot: { uiLang: "en" } });
  const { window: w } = page;
  page.wa.openChat(CHAT_ES);
  await page.settle();
  assert.equal(page.calls()[0].targetLang, "en");
  const cases = [
    // [uiLang, sourceLang, the user's language]
    ["en", "auto", "en"], ["en", "", "en"], ["EN-gb", " auto ", "en"], ["zh", "auto", "zh-CN"], ["fr", "auto", "zh-CN"],
    ["en", "de", "de"], ["zh", "de", "de"],
    // Whatever the list module reads as auto is auto here too.
    ["en", "unknown", "en"], ["zh", " UNKNOWN\u00a0", "zh-CN"], ["en", "AUTO", "en"],
  ];
  for (const [uiLang, sourceLang, user] of cases) {
    page.apply({ enabled: true, uiLang, sourceLang });
    assert.deepEqual([w.__ombrelinTranslateCfg.targetLang, w.userSourceLang], [user, user], uiLang + " '" + sourceLang + "'");
    const auto = w.__ombrelinLangList.isAutoLang(sourceLang);
    assert.equal(w.userSourceLangSetting, auto ? "auto" : sourceLang, uiLang + " '" + sourceLang + "'");
  }
  // The requests go into the user's language, never into "unknown".
  page.apply({ enabled: true, uiLang: "en", sourceLang: "unknown" });
  page.wa.openChat(CHAT_DE);
  await page.settle();
  assert.deepEqual(Array.from(new Set(page.calls().map((c) => c.targetLang))), ["en"]);
  page.close();
});

test("configuration: the own language sets the target, colours and sizes are normalised, the event is sent", async () => {
  const page = translatePage();
  const { window: w } = page;
  const events = [];
  w.addEventListener("ombrelin-translate-config", (e) => events.push(e.detail));
  page.wa.openChat(CHAT_DE);
  await page.settle();
  page.apply({ enabled: true, targetLang: "fr", sourceLang: " de ", defaultCustomerLang: "", textColor: "#a1F", fontSize: 40.7, uiLang: "EN_gb" });
  const cfg = w.__ombrelinTranslateCfg;
  assert.equal(events.length, 1);
  assert.equal(events[0], cfg);
  assert.equal(cfg.targetLang, "de");
  assert.equal(cfg.defaultCustomerLang, "auto");
  assert.equal(cfg.textColor, "#aa11FF");
  assert.equal(cfg.fontSize, 28);
  assert.equal(cfg.uiLang, "en");
  assert.equal(w.userSourceLang, "de");
  assert.equal(w.userSourceLangSetting, "de");
  assert.equal(w.defaultTargetLang, "auto");
  for (const [input, out] of [["#123456", "#123456"], ["red", "#333333"], ["#12345", "#333333"]]) {
    assert.equal(page.probe.normalizeTextColor(input), out);
  }
  for (const [input, out] of [[3, 10], [14.9, 14], ["x", 14], [100, 28]]) assert.equal(page.probe.normalizeFontSize(input), out);

  page.apply({ enabled: true, sourceLang: "auto", textColor: "#0000ff", fontSize: 18 });
  await page.settle();
  assert.equal(cfg.targetLang, "en");
  const body = rowOf(page, "3EB0B1").querySelector(".translated-text .selectable-text");
  assert.equal(body.style.color, "rgb(0, 0, 255)");
  assert.equal(body.style.fontSize, "18px");
  assert.equal(w.document.documentElement.style.getPropertyValue("--ombrelin-tr-color"), "#0000ff");
  assert.ok(w.document.getElementById("ombrelin-translate-style-v2"));

  // Switched off: new messages stay untranslated.
  page.apply({ enabled: false });
  page.wa.addMessage(null, { text: "Noch da?" });
  await page.settle(1000);
  assert.equal(page.calls().filter((a) => a.text === "Noch da?").length, 0);
  assert.equal(events.length, 3);
  page.close();
});

test("a later change of the quick phrases alone is announced but neither logged nor followed by a scan", async () => {
  const page = translatePage();
  const { window: w } = page;
  page.wa.openChat(CHAT_DE);
  await page.settle();
  const events = [];
  w.addEventListener("ombrelin-translate-config", (e) => events.push(e.detail));
  const scans = [];
  const setTimeoutBefore = w.setTimeout;
  w.setTimeout = function (fn, ms) {
    if (ms === 80) scans.push(ms);
    return setTimeoutBefore.apply(this, arguments);
  };
  const logs = () => page.api.callsOf("dlog").length;
  const logged = logs();
  const list = JSON.stringify([{ id: "cp_1", text: "hello", order: 0, updatedAt: 5 }]);
  page.apply({ quickPhrasesJson: list, quickPhrasesSyncMetaJson: "{}" });
  assert.equal(events.length, 1, "the phrases bar is told");
  assert.equal(w.__ombrelinTranslateCfg.quickPhrasesJson, list);
  assert.equal(scans.length, 0, "no scan of the chat");
  assert.equal(logs(), logged, "nothing logged");
  // Anything else with it: the whole follow-up.
  page.apply({ quickPhrasesJson: "[]", textColor: "#0000ff" });
  assert.equal(events.length, 2);
  assert.equal(scans.length, 1);
  await page.settle();
  assert.ok(logs() > logged);
  w.setTimeout = setTimeoutBefore;
  page.close();
});

test("at most four translations run at once; a row gone meanwhile gets nothing", async () => {
  const pending = [];
  const page = translatePage({
    translate: (a) =>
      new Promise((resolve) => {
        pending.push({ text: a.text, resolve: () => resolve("T " + a.text) });
      }),
  });
  page.wa.openChat(CHAT_ES);
  for (let i = 0; i < 4; i++) page.wa.addMessage(null, { id: "3EBQ" + i, text: "Frage " + i });
  await page.settle();
  assert.equal(pending.length, 4);
  pending.shift().resolve();
  await page.settle();
  assert.equal(pending.length, 4);
  // The message waiting longest goes next.
  assert.equal(pending[3].text, "Frage 2");
  rowOf(page, "3EBQ3").remove();
  for (let round = 0; round < 3; round++) {
    for (const p of pending.splice(0)) p.resolve();
    await page.settle();
  }
  assert.equal(page.document.querySelectorAll(".translated-text").length, 5);
  page.close();
});

test("only a confident identification as the user's language skips a message", async () => {
  const page = translatePage({ boot: { sourceLang: "en" } });
  const answers = {
    "Hola, ¿cómo estás?": { language: "es", confident: true },
    "¿Tienes el precio?\nGracias": { language: "en", confident: false },
    "Guten Morgen": { language: "en-GB", confident: true },
  };
  page.api.answer("detect_language", (a) => {
    if (a.text === "Kaputt") throw new Error("identifier failed");
    return answers[a.text] || { language: "", confident: false };
  });
  page.wa.openChat(CHAT_ES);
  page.wa.addMessage(null, { id: "3EBL01", text: "Kaputt" });
  await page.settle();
  assert.deepEqual(page.calls().map((a) => a.text).sort(), ["Hola, ¿cómo estás?", "Kaputt", "¿Tienes el precio?\nGracias"].sort());
  page.wa.openChat(CHAT_DE);
  await page.settle();
  assert.equal(page.calls().filter((a) => a.text === "Guten Morgen").length, 0);
  const host = rowOf(page, "3EB0B1").querySelector('span[data-testid="selectable-text"]').parentElement;
  assert.equal(host.getAttribute("data-wa-same-lang-skip"), "en");
  page.close();
});

test("messages waiting when the language changes are translated for the new language", async () => {
  const pending = [];
  const page = translatePage({
    translate: (a) =>
      new Promise((resolve) => {
        pending.push({ text: a.text, lang: a.targetLang, resolve: () => resolve("[" + a.targetLang + "] " + a.text) });
      }),
  });
  page.wa.openChat(CHAT_ES);
  for (let i = 0; i < 5; i++) page.wa.addMessage(null, { id: "3EBW" + i, text: "Pregunta " + i });
  await page.settle();
  // Four run, three wait.
  assert.equal(pending.length, 4);
  page.apply({ enabled: true, sourceLang: "de" });
  for (let round = 0; round < 4; round++) {
    for (const p of pending.splice(0)) p.resolve();
    await page.settle();
  }
  assert.equal(page.document.querySelectorAll(".translated-text").length, 7);
  for (const wrap of page.document.querySelectorAll(".translated-text")) assert.match(wrap.textContent, /^\[de\] /);
  page.close();
});

test("a translation chosen with the retranslate button stays across redraws and reloads until the language changes", async () => {
  const idb = new IDBFactory();
  const page = translatePage({ idb });
  page.wa.openChat(CHAT_DE);
  await page.settle();
  assert.equal(shown(page, "3EB0B1"), "[en|google_web] Guten Morgen");
  page.click(rowOf(page, "3EB0B1").querySelector(".wa-retranslate-btn"));
  await page.settle();
  assert.equal(shown(page, "3EB0B1"), "[en|volc_deepseek] Guten Morgen");
  // The page draws the chat anew.
  page.wa.openChat(CHAT_ES);
  await page.settle();
  page.wa.openChat(CHAT_DE);
  await page.settle();
  assert.equal(shown(page, "3EB0B1"), "[en|volc_deepseek] Guten Morgen");
  // The next click goes on from the chosen engine.
  page.click(rowOf(page, "3EB0B1").querySelector(".wa-retranslate-btn"));
  await page.settle();
  assert.equal(page.calls().pop().engine, "deeplx");
  assert.equal(shown(page, "3EB0B1"), "[en|deeplx] Guten Morgen");
  await page.settle(500);
  page.close();

  const again = translatePage({ idb });
  again.wa.openChat(CHAT_DE);
  await again.settle();
  assert.equal(shown(again, "3EB0B1"), "[en|deeplx] Guten Morgen");
  assert.equal(again.calls().filter((a) => a.text === "Guten Morgen").length, 0);
  // Another language: the history engine translates again.
  again.apply({ enabled: true, sourceLang: "fr" });
  await again.settle();
  assert.equal(shown(again, "3EB0B1"), "[fr|google_web] Guten Morgen");
  again.close();
});

test("the shown buttons and placeholders take a new interface language", async () => {
  const page = translatePage({
    boot: { uiLang: "zh" },
    translate: (a) => {
      if (a.text === "Guten Morgen") throw new Error("down");
      return "[" + a.engine + "] " + a.text;
    },
  });
  page.wa.openChat(CHAT_DE);
  page.wa.addMessage(null, { id: "3EBU01", text: "Alles gut" });
  await page.settle();
  const fail = () => rowOf(page, "3EB0B1").querySelector(".wa-chat-translate-fail-label").textContent;
  const retr = () => rowOf(page, "3EBU01").querySelector(".wa-retranslate-btn").title;
  assert.equal(fail(), "聊天记录翻译接口异常");
  assert.equal(retr(), "重新翻译");
  page.apply({ enabled: true, uiLang: "en" });
  await page.settle();
  assert.equal(fail(), "Chat history translation engine error");
  assert.equal(retr(), "Retranslate");
  assert.equal(rowOf(page, "3EB0B1").querySelector(".wa-chat-switch-engine-btn").textContent, "Switch engine");
  page.close();
});

test("a retranslation's failure shown in the bubble takes a new interface language", async () => {
  // The user's language is set, so the interface language changes only texts.
  const page = translatePage({
    boot: { uiLang: "zh", sourceLang: "zh-CN" },
    translate: (a) => {
      if (a.engine !== "google_web") throw new Error("quota exceeded");
      return "[" + a.engine + "] " + a.text;
    },
  });
  page.wa.openChat(CHAT_DE);
  await page.settle();
  page.click(rowOf(page, "3EB0B1").querySelector(".wa-retranslate-btn"));
  await page.settle();
  const names = page.window.__ombrelinEngineList;
  assert.equal(shown(page, "3EB0B1"), names.nameMap("zh").volc_deepseek + "翻译失败: quota exceeded");
  page.apply({ enabled: true, uiLang: "en" });
  await page.settle();
  assert.equal(shown(page, "3EB0B1"), names.nameMap("en").volc_deepseek + " failed: quota exceeded");
  assert.ok(rowOf(page, "3EB0B1").querySelector(".wa-retranslate-btn"), "the button stays");
  page.close();
});

// The engines and the program as they bound a text: the page's call over
// 65,536 bytes of arguments is refused unread, an engine takes at most 5,000
// characters.
function boundedTranslate(answer) {
  return (a) => {
    if (Buffer.byteLength(JSON.stringify(a)) > 65536) throw new Error("the arguments of translate_text exceed its 65536 bytes");
    if (Array.from(a.text.trim()).length > 5000) throw new Error("text exceeds 5000 characters");
    return answer ? answer(a) : "[" + a.engine + "] " + a.text;
  };
}

// A message longer than an engine or a call takes is translated in pieces,
// each ending at a sentence's end (else between words), at most four; the
// rest of a longer one is left, and its translation line says so in the
// user's language. Only the head of a long message is identified.
test("a long message is translated in pieces at sentence ends; beyond four it is cut, and the line says so", async () => {
  const page = translatePage({ translate: boundedTranslate((a) => "<" + Array.from(a.text).length + ">") });
  page.wa.openChat(CHAT_DE);
  const chinese = "今天天气很好。".repeat(4286); // 30,002 characters, 90,006 bytes
  const words = "Hallo Welt ".repeat(900).trim(); // 9,899 characters, no sentence end
  // 20,001 characters beyond the Basic Multilingual Plane behind one inside
  // it (40,001 UTF-16 units): no sentence end, no space, so the pieces are
  // cut where the characters run out, between characters.
  const astral = "a" + "𠮷😀".repeat(10000);
  page.wa.addMessage(null, { id: "3EBLONG1", text: chinese });
  page.wa.addMessage(null, { id: "3EBLONG2", text: words });
  page.wa.addMessage(null, { id: "3EBLONG4", text: astral });
  await page.settle();
  const asked = (text) => page.calls().filter((a) => text.startsWith(a.text) || text.includes(a.text)).map((a) => a.text);
  const zhPieces = asked(chinese);
  assert.equal(zhPieces.length, 4);
  for (const p of zhPieces) assert.ok(p.endsWith("。") && Array.from(p).length <= 4500, p.length);
  assert.equal(shown(page, "3EBLONG1"), "<4494> <4494> <4494> <4494>");
  const note = () => rowOf(page, "3EBLONG1").querySelector(".wa-translate-cut-note").textContent;
  assert.equal(note(), "(translated the first 17976 of 30002 characters)");

  const latin = asked(words);
  assert.equal(latin.length, 3);
  assert.equal(latin.join(" "), words, "pieces end between words, nothing lost");
  assert.equal(shown(page, "3EBLONG2"), latin.map((p) => "<" + p.length + ">").join(" "));
  assert.equal(rowOf(page, "3EBLONG2").querySelector(".wa-translate-cut-note"), null);
  for (const c of page.api.callsOf("detect_language")) assert.ok(Array.from(c.args.text).length <= 1000);

  const astralPieces = asked(astral);
  assert.equal(astralPieces.length, 4);
  for (const p of astralPieces) assert.ok(p.isWellFormed(), "a piece cut inside a character");
  assert.equal(astralPieces.join(""), Array.from(astral).slice(0, 18000).join(""));
  assert.equal(shown(page, "3EBLONG4"), "<4500> <4500> <4500> <4500>");
  assert.equal(rowOf(page, "3EBLONG4").querySelector(".wa-translate-cut-note").textContent,
    "(translated the first 18000 of 20001 characters)");

  page.apply({ enabled: true, uiLang: "zh" });
  await page.settle();
  assert.equal(note(), "（仅翻译了前 17976 个字符，共 30002 个）");
  page.close();
});

// A message that cannot be translated says so in its row, in the user's
// language: a length no engine takes is said as such.
test("a message no engine can take says so in its row, in the user's language", async () => {
  const page = translatePage({
    boot: { uiLang: "zh" },
    translate: (a) => {
      if (a.text.length > 200) throw new Error("text exceeds 5000 characters");
      return "[" + a.engine + "] " + a.text;
    },
  });
  page.wa.openChat(CHAT_DE);
  page.wa.addMessage(null, { id: "3EBLONG3", text: "Ein langer Satz. ".repeat(400) });
  await page.settle();
  const label = () => rowOf(page, "3EBLONG3").querySelector(".wa-chat-translate-fail-label").textContent;
  assert.equal(label(), "消息过长，翻译接口无法翻译");
  page.apply({ enabled: true, uiLang: "en" });
  await page.settle();
  assert.equal(label(), "This message is too long for the translation engines");
  page.close();
});
