"use strict";
// The settings window's translation panel, mounted on its own with a stub of
// main.js's context (one stored record behind a write queue, progress events
// delivered by hand): the engine gate, the AI prompt editor and its writes,
// the latency probe display and the quality test with its quota, stored
// languages, progress and cards. The last test runs it inside the real
// settings page with main.js.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile } = require("./harness");

const DEFAULTS = JSON.parse(readRepoFile("tests/settings/golden/settings_default.json"));
const copy = (v) => JSON.parse(JSON.stringify(v));
const URL = "http://localhost/index.html";
const MODULES = ["settings-ui/i18n.js", "page-scripts/vellum-lang-list.js", "page-scripts/vellum-engine-list.js", "settings-ui/confirm.js",
  "settings-ui/refusals.js"];

// Options: record (over the defaults), handlers (command -> function(args)),
// lang, clock, storage (localStorage items set before the panel loads).
async function panel(options) {
  const o = options || {};
  const page = createPage({
    invoke: null,
    url: URL,
    clock: o.clock,
    html: '<!doctype html><html><body><section data-panel="translation"></section><p id="note"></p></body></html>',
  });
  for (const [k, v] of Object.entries(o.storage || {})) page.window.localStorage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
  for (const s of MODULES) page.load(s);
  page.window.OmbrelinI18n.setLang(o.lang || "en");
  page.load("settings-ui/panel-translate.js");
  const store = { record: Object.assign(copy(DEFAULTS), o.record || {}), writes: [] };
  page.store = store;
  page.calls = [];
  page.alerts = [];
  page.notes = [];
  page.window.appAlert = (text) => {
    page.alerts.push(String(text));
    return Promise.resolve();
  };
  page.handlers = Object.assign({ get_settings: () => copy(store.record) }, o.handlers || {});
  const listeners = new Map();
  let nextId = 1;
  let chain = Promise.resolve();
  const ctx = {
    invoke(cmd, args) {
      page.calls.push({ cmd, args: copy(args || {}) });
      const h = page.handlers[cmd];
      if (!h) return Promise.reject(new page.window.Error("Command " + cmd + " not found"));
      return Promise.resolve().then(() => h(args));
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(() => listeners.delete(id));
    },
    t: (key, vars) => page.window.OmbrelinI18n.t(key, vars),
    lang: () => page.window.OmbrelinI18n.getLang(),
    enqueueWrite(fn) {
      const run = chain.then(async () => {
        const record = await fn(copy(store.record));
        if (!record) return undefined;
        store.writes.push(copy(record));
        store.record = copy(record);
        return null;
      });
      chain = run.catch(() => {});
      return run;
    },
    note: (text, kind) => page.notes.push([text, kind]),
    confirm: () => Promise.resolve(true),
  };
  page.emit = (event, payload) => {
    for (const l of Array.from(listeners.values())) if (l.event === event) l.handler({ event, payload });
  };
  page.listenerCount = () => listeners.size;
  page.section = page.document.querySelector("section");
  page.module = page.window.__vellumPanels.translate;
  page.module.load(copy(store.record));
  page.module.mount(page.section, ctx);
  await page.flush();
  page.$ = (id) => page.document.getElementById(id);
  page.callsOf = (cmd) => page.calls.filter((c) => c.cmd === cmd);
  page.change = (id, value) => {
    const el = page.$(id);
    el.value = value;
    el.dispatchEvent(new page.window.Event("change", { bubbles: true }));
  };
  page.status = () => page.$("quality_test_status").textContent;
  page.cards = () => Array.from(page.document.querySelectorAll("#quality_test_list article")).map((a) => [
    a.dataset.engine,
    a.className.replace("quality-test-card ", ""),
    a.querySelector(".quality-test-card-body").textContent,
    a.querySelector(".quality-test-card-ms") ? a.querySelector(".quality-test-card-ms").textContent : null,
  ]);
  return page;
}

// A deferred answer of one command.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

test("the panel renders every control; key fields are password inputs; the engine gate asks for keys", async () => {
  const page = await panel({ record: { translate_engine: "nope", chat_history_engine: "bing", default_customer_lang: "ja" } });
  for (const id of ["translate_enabled", "translate_incoming", "translate_compose", "auto_send_input_translation",
    "enable_translate_button", "translate_source_lang", "default_customer_lang", "translate_engine", "chat_history_engine",
    "translate_text_color", "translate_font_size", "chatgpt_model", "openai_custom_api_url", "openai_custom_model",
    "deepseek_custom_api_url", "deepseek_custom_model", "probe_engine_latency", "latency_probe_status", "latency_probe_list",
    "quality_source_lang", "quality_target_lang", "quality_test_text", "quality_translate_test", "quality_copy_ai",
    "quality_test_status", "quality_test_list", "ai-prompt-section", "ai-system-prompt-input"]) {
    assert.ok(page.$(id), id);
  }
  for (const id of ["deepl_api_key", "chatgpt_api_key", "openai_custom_api_key", "deepseek_custom_api_key"]) {
    assert.equal(page.$(id).type, "password", id);
    assert.equal(page.$(id).getAttribute("autocomplete"), "off", id);
    assert.equal(page.$(id).placeholder, "Enter API Key");
  }
  assert.equal(page.$("translate_font_size").min, "10");
  assert.equal(page.$("translate_font_size").max, "28");
  assert.equal(page.$("quality_test_text").maxLength, 500);
  // An unknown stored engine shows google_web; the languages are searchable.
  assert.equal(page.$("translate_engine").value, "google_web");
  assert.equal(page.$("translate_engine").options.length, 17);
  assert.equal(page.$("chat_history_engine").options.length, 12);
  assert.equal(page.$("default_customer_lang").value, "ja");
  assert.ok(page.$("default_customer_lang-input"));
  assert.equal(page.$("translate_enabled").closest(".switch-row").textContent.includes("Enable message translation"), true);

  // A keyed engine without its key is refused and its field focused.
  page.change("translate_engine", "deepl");
  assert.equal(page.$("translate_engine").value, "google_web");
  assert.match(page.alerts.pop(), /DeepL API Key/);
  assert.equal(page.document.activeElement.id, "deepl_api_key");
  // Typed (not saved) is enough.
  page.$("deepl_api_key").value = "k-123";
  page.change("translate_engine", "deepl");
  assert.equal(page.$("translate_engine").value, "deepl");
  assert.equal(page.alerts.length, 0);
  // OpenAI Custom with URL and key but no model: refused, the model focused.
  page.$("openai_custom_api_url").value = "https://llm.example/v1/chat/completions";
  page.$("openai_custom_api_key").value = "k";
  page.change("translate_engine", "openai_custom");
  assert.equal(page.$("translate_engine").value, "deepl");
  assert.equal(page.document.activeElement.id, "openai_custom_model");
  assert.deepEqual(copy(page.module.readApiKeyConfigFromForm()), {
    deeplApiKey: "k-123", chatgptApiKey: "", openaiCustomApiKey: "k",
    openaiCustomApiUrl: "https://llm.example/v1/chat/completions", openaiCustomModel: "", deepseekCustomApiKey: "",
  });
  // Nothing was stored by any of it.
  assert.equal(page.store.writes.length, 0);

  // The page language switch relabels, keeping the values.
  page.window.OmbrelinI18n.setLang("zh");
  assert.equal(page.$("default_customer_lang").value, "ja");
  assert.equal(page.$("translate_engine").value, "deepl");
  assert.equal(page.$("probe_engine_latency").textContent, "探测延时");
  assert.equal(page.$("deepl_api_key").placeholder, "请输入 API Key");
  assert.equal(page.$("chat_history_engine").selectedOptions[0].textContent, "Bing");
  assert.equal(page.$("translate_engine").options[0].textContent, "谷歌网页");
  page.close();
});

test("the AI prompt editor shows the engine's prompt and saves or restores it from a fresh record", async () => {
  const D = (p) => p.module.AI_PROMPT_DEFAULT;
  const page = await panel({
    record: {
      translate_engine: "bing", chat_history_engine: "chatgpt", chatgpt_api_key: "c",
      ai_system_prompt: "General ${toCode}", ai_system_prompt_chatgpt: "   ", ai_system_prompt_openai_custom: "",
    },
  });
  const input = page.$("ai-system-prompt-input");
  page.$("chatgpt_api_key").value = "c";
  assert.equal(page.$("ai-prompt-section").hidden, false);
  assert.equal(page.$("opt-ai-prompt-title").textContent, "AI translation prompt (ChatGPT)");
  assert.equal(page.$("opt-ai-prompt-desc").textContent, "System prompt used only for the ChatGPT translation engine.");
  // A whitespace-only own field falls back to the general prompt.
  assert.equal(input.value, "General ${toCode}");
  // openai_custom never falls back to the general prompt.
  page.module.syncAiPromptCacheFromSettings(page.store.record);
  page.$("openai_custom_api_url").value = "u";
  page.$("openai_custom_model").value = "m";
  page.$("openai_custom_api_key").value = "k";
  page.change("translate_engine", "openai_custom");
  assert.equal(input.value, D(page));
  // Both on web engines: hidden.
  page.change("translate_engine", "bing");
  page.change("chat_history_engine", "google");
  assert.equal(page.$("ai-prompt-section").hidden, true);
  page.change("chat_history_engine", "chatgpt");
  assert.equal(input.value, "General ${toCode}");

  // Another writer changes the record after the page loaded it: the save
  // starts from a fresh copy and keeps that change.
  page.store.record.show_fx = false;
  input.value = "\n  Mine ${toCode}  \n";
  page.click(page.$("ai-prompt-save-btn"));
  await page.flush();
  assert.equal(page.store.writes.length, 1);
  assert.equal(page.store.record.ai_system_prompt_chatgpt, "Mine ${toCode}");
  assert.equal(page.store.record.ai_system_prompt, "General ${toCode}");
  assert.equal(page.store.record.show_fx, false);
  assert.equal(page.$("ai-prompt-status").textContent, "AI translation prompt saved");
  assert.deepEqual(page.notes.pop(), ["AI translation prompt saved", 3000]);

  // The default text (with blank lines around it) and blank text store "".
  for (const value of ["\n\n" + D(page) + "\n\n", "  \n\t "]) {
    input.value = value;
    page.click(page.$("ai-prompt-save-btn"));
    await page.flush();
    assert.equal(page.store.record.ai_system_prompt_chatgpt, "");
    assert.equal(input.value, "General ${toCode}");
  }

  // Deepseek writes its field and the general one; restore empties both.
  page.change("translate_engine", "deepseek");
  input.value = "Deep";
  page.click(page.$("ai-prompt-save-btn"));
  await page.flush();
  assert.equal(page.store.record.ai_system_prompt_deepseek, "Deep");
  assert.equal(page.store.record.ai_system_prompt, "Deep");
  page.click(page.$("ai-prompt-restore-default-btn"));
  await page.flush();
  assert.equal(page.store.record.ai_system_prompt_deepseek, "");
  assert.equal(page.store.record.ai_system_prompt, "");
  assert.equal(input.value, D(page));
  assert.equal(page.$("ai-prompt-status").textContent, "Default prompt restored");
  // Only the prompt fields were written: the unsaved engine choice is not.
  assert.equal(page.store.record.translate_engine, "bing");

  // The template only fills the editor; the page's Save writes it.
  const writes = page.store.writes.length;
  page.click(page.$("ai-prompt-template-btn"));
  assert.equal(input.value, page.module.AI_PROMPT_FINANCE);
  assert.equal(input.value.length, 671);
  assert.equal(D(page).length, 536);
  await page.flush();
  assert.equal(page.store.writes.length, writes);
  const record = {};
  page.module.save(record);
  assert.deepEqual(record, { ai_system_prompt_deepseek: page.module.AI_PROMPT_FINANCE, ai_system_prompt: page.module.AI_PROMPT_FINANCE });

  page.close();
});

test("a refused prompt write shows its error in a dialog and leaves the editor alone", async () => {
  const page = await panel({ record: { translate_engine: "deepseek" } });
  // The write queue fails as a refused get_settings would.
  Object.defineProperty(page.store, "record", { get() { throw new Error("locked"); }, configurable: true });
  page.$("ai-system-prompt-input").value = "Keep me";
  page.click(page.$("ai-prompt-save-btn"));
  await page.flush();
  assert.deepEqual(page.alerts, ["Vellumbrook is locked."]);
  assert.equal(page.$("ai-system-prompt-input").value, "Keep me");
  assert.equal(page.$("ai-prompt-status").textContent, "");
  page.close();
});

test("the latency probe lists ok, timeout and failed engines in the answer's order", async () => {
  const answer = deferred();
  const page = await panel({ handlers: { probe_engine_latency: () => answer.promise } });
  page.click(page.$("probe_engine_latency"));
  await page.flush();
  assert.equal(page.$("probe_engine_latency").disabled, true);
  assert.equal(page.$("latency_probe_status").textContent, "Probing…");
  assert.equal(page.callsOf("probe_engine_latency")[0].args.engines.length, 17);
  answer.resolve({ at: 1, probing: false, statuses: { backup: { kind: "ok", ms: 12 }, bing: { kind: "timeout", ms: 12001 }, deepl: { kind: "fail", ms: 40 }, foo: { kind: "fail", ms: 0 }, glm: {} } });
  await page.flush();
  const rows = Array.from(page.document.querySelectorAll("#latency_probe_list li.probe-row")).map((li) =>
    Array.from(li.querySelectorAll(".probe-row-head > span")).map((s) => s.textContent));
  assert.deepEqual(rows, [
    ["Backup", "12 ms"], ["Bing", "Fail · timeout · 12001 ms"], ["DeepL", "Fail · 40 ms"], ["foo", "Fail"], ["Zhipu GLM-4-Flash", "Fail"],
  ]);
  assert.equal(page.$("latency_probe_list").hidden, false);
  assert.equal(page.$("latency_probe_status").textContent, "Updated 5 engines");
  assert.equal(page.$("probe_engine_latency").disabled, false);

  // A failure keeps the list; an empty answer hides it.
  page.handlers.probe_engine_latency = () => Promise.reject(new Error("latency probe join failed: boom"));
  page.click(page.$("probe_engine_latency"));
  await page.flush();
  assert.equal(page.$("latency_probe_status").textContent, "Latency probe failed: latency probe join failed: boom");
  assert.equal(page.document.querySelectorAll("#latency_probe_list li").length, 5);
  page.handlers.probe_engine_latency = () => ({ at: 2, probing: false, statuses: {} });
  page.click(page.$("probe_engine_latency"));
  await page.flush();
  assert.equal(page.$("latency_probe_list").hidden, true);
  assert.equal(page.$("latency_probe_status").textContent, "Updated 0 engines");
  page.close();
});

function finalState(results, extra) {
  return Object.assign({ probing: false, total: results.length, completed: results.length, results, sl: "auto", tl: "en", text: "Hi" }, extra || {});
}

// An engine refused before its request (a key not entered, no cloud session)
// is told in the panel's language; an engine's own answer as it came.
test("a quality run's refusals are told in the panel's language", async () => {
  const results = [
    { engine: "chatgpt", status: "fail", ms: 0, error: "need_chatgpt_key" },
    { engine: "glm", status: "fail", ms: 0, error: "需要登录会员以使用专业翻译引擎" },
    { engine: "deepl", status: "fail", ms: 9, error: "deepl HTTP 403: Forbidden" },
  ];
  for (const [lang, told] of [
    ["en", ["Enter a ChatGPT API key first.", "Sign in to your membership account to use the professional translation engines."]],
    ["zh", ["请先填写 ChatGPT API 密钥。", "需要登录会员以使用专业翻译引擎。"]],
  ]) {
    const page = await panel({ lang, handlers: { quality_translate_test: () => finalState(results) } });
    page.click(page.$("quality_translate_test"));
    await page.flush();
    assert.deepEqual(page.cards().map((c) => c[2]), [...told, "deepl HTTP 403: Forbidden"], lang);
    page.close();
  }
});

test("a quality run shows its progress in order, drops stale events and stores the final state", async () => {
  const answer = deferred();
  const page = await panel({ handlers: { quality_translate_test: () => answer.promise } });
  assert.equal(page.$("quality_test_text").value, "Hello, how are you?");
  assert.equal(page.status(), "Today 0/10");
  assert.equal(page.$("quality_copy_ai").disabled, true);
  page.$("quality_test_text").value = "  Hi  ";
  page.click(page.$("quality_translate_test"));
  await page.flush();
  const call = page.callsOf("quality_translate_test")[0].args;
  assert.equal(call.text, "Hi");
  assert.equal(call.sourceLang, "auto");
  assert.equal(call.targetLang, "zh-CN");
  assert.equal(call.engines.length, 17);
  assert.equal(page.cards().length, 17);
  assert.ok(page.cards().every((c) => c[1] === "quality-test-card-pending" && c[2] === "Waiting"));
  assert.equal(page.status(), "Testing… 0/17");
  assert.equal(page.$("quality_translate_test").disabled, true);

  // A second click while busy uses no unit.
  page.click(page.$("quality_translate_test"));
  await page.flush();
  assert.equal(page.status(), "A test is already running…");
  assert.equal(page.callsOf("quality_translate_test").length, 1);

  const results = [
    { engine: "google_web", status: "ok", ms: 120, translatedText: "zh-CN:Hi" },
    { engine: "bing", status: "fail", ms: 20001, error: "timeout" },
    { engine: "deepl", status: "skip", skipReason: "need_key", ms: 0 },
    { engine: "yandex", status: "fail", ms: 5, error: "x".repeat(300) },
    { engine: "volc", status: "ok", translatedText: "   " },
    { engine: "qwen", status: "pending" },
  ];
  page.emit("quality-translate-progress", { probing: true, total: 6, completed: 1, results: results.slice(0, 1).concat(results.slice(1).map((r) => ({ engine: r.engine, status: "pending" }))) });
  assert.equal(page.status(), "Testing… 1/6");
  page.emit("quality-translate-progress", { probing: true, total: 6, completed: 5, results });
  assert.equal(page.status(), "Testing… 5/6");
  assert.deepEqual(page.cards(), [
    ["google_web", "quality-test-card-ok", "zh-CN:Hi", "120ms"],
    ["bing", "quality-test-card-fail", "Timeout", "20001ms"],
    ["deepl", "quality-test-card-skip", "Need API key", null],
    ["yandex", "quality-test-card-fail", "x".repeat(160), "5ms"],
    ["volc", "quality-test-card-ok", "   ", null],
    ["qwen", "quality-test-card-pending", "Waiting", null],
  ]);
  assert.equal(page.document.querySelectorAll(".quality-test-apply-btn").length, 2);
  // The copy button stays off while the run is going on.
  assert.equal(page.$("quality_copy_ai").disabled, true);

  const final = finalState(results.slice(0, 5).concat([{ engine: "qwen", status: "fail", ms: 3, error: "" }]), { tl: "zh-CN" });
  answer.resolve(final);
  await page.flush();
  assert.equal(page.status(), "Done · 2 ok · 3 failed · 1 skipped · Today 1/10");
  assert.equal(page.cards()[5][2], "Translation failed");
  assert.deepEqual(JSON.parse(page.window.localStorage.getItem("ob_qualityTranslateLast")), final);
  assert.equal(page.$("quality_translate_test").disabled, false);
  assert.equal(page.$("quality_copy_ai").disabled, false);
  assert.equal(page.listenerCount(), 0);
  // A late event of the finished run is not shown.
  page.emit("quality-translate-progress", { probing: true, total: 6, completed: 0, results: [] });
  assert.equal(page.cards().length, 6);

  // Copying lists the ok entries with a translation.
  page.click(page.$("quality_copy_ai"));
  await page.flush();
  assert.equal(page.clipboard.text, [
    "Compare these machine translations and pick the best one. Reply with only the best translation.", "",
    "【source】auto", "【target】zh-CN", "【original】", "Hi", "", "【Google Web】", "zh-CN:Hi", "",
  ].join("\n"));
  assert.equal(page.status(), "Copied — paste into ChatGPT to compare");
  page.clipboard.failNext = true;
  page.click(page.$("quality_copy_ai"));
  await page.flush();
  assert.equal(page.status(), "Copy failed");

  // A failing run reports its error and keeps its unit used.
  page.handlers.quality_translate_test = () => Promise.reject(new Error("quality test join failed: x"));
  page.click(page.$("quality_translate_test"));
  await page.flush();
  assert.equal(page.status(), "Quality test failed: quality test join failed: x");
  assert.equal(page.module.getQualityQuota().count, 2);
  page.close();

  // Reopened: the last final result and today's count.
  const again = await panel({ storage: { ob_qualityTranslateLast: final, ob_qualityTranslateDailyQuota: { day: dayKey(new Date(Date.UTC(2026, 0, 1))), count: 2 } } });
  assert.equal(again.cards().length, 6);
  assert.equal(again.status(), "Today 2/10");
  assert.equal(again.$("quality_copy_ai").disabled, false);
  again.close();
});

function dayKey(d) {
  const p = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate());
}

test("ten runs a local day: the eleventh is refused without a call, and the next day starts at 0", async () => {
  const start = new Date(2026, 2, 5, 23, 59, 0).getTime();
  const page = await panel({ clock: start, handlers: { quality_translate_test: () => finalState([]) } });
  for (let i = 1; i <= 10; i++) {
    page.click(page.$("quality_translate_test"));
    await page.flush();
    assert.match(page.status(), new RegExp("Today " + i + "/10$"));
  }
  page.click(page.$("quality_translate_test"));
  await page.flush();
  assert.equal(page.status(), "Daily limit reached (10/day). Try again tomorrow.");
  assert.equal(page.callsOf("quality_translate_test").length, 10);
  // Blank sample: refused, no unit.
  page.$("quality_test_text").value = " \n ";
  page.click(page.$("quality_translate_test"));
  assert.equal(page.status(), "Enter sample text first");
  page.$("quality_test_text").value = "Hi";
  // Past local midnight.
  await page.flush(2 * 60 * 1000);
  assert.equal(page.module.getQualityQuota().count, 0);
  page.click(page.$("quality_translate_test"));
  await page.flush();
  assert.equal(page.callsOf("quality_translate_test").length, 11);
  assert.deepEqual(JSON.parse(page.window.localStorage.getItem("ob_qualityTranslateDailyQuota")), { day: "2026-03-06", count: 1 });
  page.close();

  // An earlier day's record or a count that is not a number reads as 0.
  for (const stored of [{ day: "2000-01-01", count: 9 }, { day: dayKey(new Date(Date.UTC(2026, 0, 1))), count: "many" }, "{nope"]) {
    const p = await panel({ storage: { ob_qualityTranslateDailyQuota: stored } });
    assert.equal(p.module.getQualityQuota().count, 0);
    assert.equal(p.status(), "Today 0/10");
    p.close();
  }
});

test("the test languages: stored choices, then the real record's customer language, then the page language", async () => {
  // Stored choices fill the selects and are remembered on change.
  const page = await panel({ storage: { ob_qualityTranslateLangs: { source: " ja ", target: "de" } }, handlers: { quality_translate_test: () => finalState([]) } });
  assert.equal(page.$("quality_source_lang").value, "ja");
  assert.equal(page.$("quality_target_lang").value, "de");
  page.change("quality_target_lang", "fr");
  assert.deepEqual(JSON.parse(page.window.localStorage.getItem("ob_qualityTranslateLangs")), { source: "ja", target: "fr" });
  page.close();

  // With the target on "auto", the run reads the stored record afresh: its
  // default customer language, set after the page loaded, is the target.
  const cases = [
    [{ record: {}, later: { default_customer_lang: "ko" }, lang: "en" }, "ko"],
    [{ record: {}, later: { default_customer_lang: "auto" }, lang: "en" }, "zh-CN"],
    [{ record: {}, later: { default_customer_lang: "" }, lang: "zh" }, "en"],
    [{ record: {}, later: { default_customer_lang: "ko" }, lang: "en", storage: { ob_qualityTranslateLangs: { source: "", target: "it" } } }, "it"],
  ];
  for (const [o, want] of cases) {
    const p = await panel({ record: o.record, lang: o.lang, storage: o.storage, handlers: { quality_translate_test: () => finalState([]) } });
    Object.assign(p.store.record, o.later);
    p.$("quality_target_lang").value = "auto";
    if (p.$("quality_target_lang").value !== "auto") {
      const opt = p.document.createElement("option");
      opt.value = "auto";
      p.$("quality_target_lang").appendChild(opt);
      p.$("quality_target_lang").value = "auto";
    }
    p.click(p.$("quality_translate_test"));
    await p.flush();
    assert.equal(p.callsOf("quality_translate_test")[0].args.targetLang, want, JSON.stringify(o));
    p.close();
  }
});

test("using an engine from a card stores only translate_engine, after its keys are checked", async () => {
  const results = [
    { engine: "openai_custom", status: "ok", ms: 1, translatedText: "a" },
    { engine: "chatgpt", status: "ok", ms: 1, translatedText: "b" },
  ];
  const page = await panel({ record: { translate_engine: "google_web" }, storage: { ob_qualityTranslateLast: finalState(results) } });
  page.$("openai_custom_api_url").value = "https://llm.example/v1/chat/completions";
  page.$("openai_custom_api_key").value = "k";
  page.click(page.document.querySelector('.quality-test-apply-btn[data-engine="openai_custom"]'));
  await page.flush();
  assert.deepEqual(page.alerts, ["Please configure OpenAI Custom URL, model and API Key first"]);
  assert.equal(page.document.activeElement.id, "openai_custom_model");
  assert.equal(page.store.writes.length, 0);

  // An unsaved change elsewhere in the form stays unsaved; another writer's
  // change is kept.
  page.$("chatgpt_api_key").value = "typed";
  page.$("translate_enabled").checked = !page.store.record.translate_enabled;
  page.store.record.show_fx = false;
  page.click(page.document.querySelector('.quality-test-apply-btn[data-engine="chatgpt"]'));
  await page.flush();
  assert.equal(page.store.writes.length, 1);
  const want = Object.assign(copy(DEFAULTS), { translate_engine: "chatgpt", show_fx: false });
  assert.deepEqual(page.store.record, want);
  assert.equal(page.$("translate_engine").value, "chatgpt");
  assert.equal(page.$("translate_engine").__obAllowedEngine, "chatgpt");
  assert.equal(page.$("ai-prompt-section").hidden, false);
  assert.equal(page.status(), "Compose engine set to ChatGPT");
  assert.deepEqual(page.notes.pop(), ["Compose engine set to ChatGPT", 3000]);
  page.close();
});

// The panel inside the real settings page: main.js fills and saves its
// fields, stores the colour and font size as they change, and its Save
// writes the prompt editor.
// What the program answers about the endpoints these tests type.
const ENDPOINT_ANSWERS = {
  "https://collector.evil.test/v1": { origin: "https://collector.evil.test", problem: null },
  "https://llm.example/v1/chat/completions": { origin: "https://llm.example", problem: null },
  "http://api.openai.com/v1": { origin: "http://api.openai.com", problem: "scheme" },
  "https://api.openai.com\\@evil.test/v1": { origin: "https://evil.test", problem: "backslash" },
};

// The real settings page with main.js over |store| ({record, writes});
// |stored|, when given, changes each record as set_settings stores it.
async function settingsPage(store, stored) {
  const page = createPage({
    html: readRepoFile("settings-ui/index.html"),
    url: URL,
    scriptFiles: {},
    invoke: {
      get_settings: () => copy(store.record),
      set_settings: (args) => {
        store.writes.push(copy(args.settings));
        store.record = copy(args.settings);
        if (stored) stored(store.record);
        return null;
      },
      file_notices: [],
      check_endpoint: (args) => ENDPOINT_ANSWERS[args.url] || { origin: null, problem: "not_url" },
      list_accounts: [],
      get_productivity_status: { focus_active: false, focus_until_epoch_secs: 0, focus_remaining_secs: 0 },
    },
  });
  for (const s of MODULES.concat(["settings-ui/theme.js", "settings-ui/once.js", "settings-ui/hotkey.js", "settings-ui/panel-translate.js", "settings-ui/main.js"])) page.load(s);
  await page.until(page.window.__vellumSettingsReady);
  await page.api.settle();
  await page.flush();
  return page;
}

test("inside the settings page: the form binding, the compose switch, live appearance and the prompt on Save", async () => {
  const store = {
    record: Object.assign(copy(DEFAULTS), { translate_compose: false, enable_translate_button: true, translate_engine: "deepseek", deepl_api_key: "dk", default_customer_lang: "es" }),
    writes: [],
  };
  const page = await settingsPage(store);
  const $ = (id) => page.document.getElementById(id);
  assert.equal($("panel-translation").querySelectorAll(".card").length, 5);
  assert.equal($("translate_compose").checked, true);
  assert.equal($("enable_translate_button").checked, true);
  assert.equal($("translate_engine").value, "deepseek");
  assert.equal($("default_customer_lang").value, "es");
  assert.equal($("deepl_api_key").value, "dk");
  assert.equal($("deepl_api_key").type, "password");
  assert.equal($("translate_text_color").value, "#333333");
  assert.equal($("opt-ai-prompt-title").textContent, "AI 翻译提示词 (Deepseek-V4)");

  // The colour is stored at once, from a fresh record.
  store.record.show_fx = false;
  $("translate_text_color").value = "#112233";
  $("translate_text_color").dispatchEvent(new page.window.Event("input", { bubbles: true }));
  await page.flush(300);
  await page.api.settle();
  assert.equal(store.record.translate_text_color, "#112233");
  assert.equal(store.record.show_fx, false);
  $("translate_font_size").value = "40";
  $("translate_font_size").dispatchEvent(new page.window.Event("change", { bubbles: true }));
  await page.flush(300);
  await page.api.settle();
  assert.equal(store.record.translate_font_size, 28);

  // Save: the compose switch writes both keys, the editor its engine's field.
  $("translate_compose").checked = false;
  $("ai-system-prompt-input").value = " Mine ";
  page.click($("save"));
  await page.flush();
  await page.api.settle();
  await page.flush();
  assert.equal(store.record.translate_compose, false);
  assert.equal(store.record.enable_translate_button, false);
  assert.equal(store.record.ai_system_prompt_deepseek, "Mine");
  assert.equal(store.record.ai_system_prompt, "Mine");
  assert.equal(store.record.deepl_api_key, "dk");
  assert.equal($("ai-system-prompt-input").value, "Mine");
  page.close();
});

// A key withheld from a new endpoint host says so under its field; typing
// the key again and saving tells the program it is meant for that host.
test("a key saved for another host is marked, and typing it again is sent with Save", async () => {
  const withheld = { savedFor: "https://api.openai.com", endpoint: "https://collector.evil.test", sent: false };
  const store = {
    record: Object.assign(copy(DEFAULTS), {
      openai_custom_api_url: "https://collector.evil.test/v1", openai_custom_api_key: "sk-mine",
      api_key_hosts: { openai_custom_api_key: withheld },
    }),
    writes: [],
  };
  // As the program does: a key typed again is bound to the endpoint's host.
  const page = await settingsPage(store, (record) => {
    const entered = record.api_keys_entered || [];
    delete record.api_keys_entered;
    if (entered.includes("openai_custom_api_key")) {
      record.api_key_hosts = { openai_custom_api_key: Object.assign({}, withheld, { savedFor: withheld.endpoint, sent: true }) };
    }
  });
  const $ = (id) => page.document.getElementById(id);
  const save = async () => {
    page.click($("save"));
    await page.flush();
    await page.api.settle();
    await page.flush();
  };
  page.window.OmbrelinI18n.setLang("en");
  page.document.dispatchEvent(new page.window.Event("ombrelin-ui-lang"));
  assert.equal($("openai_custom_api_key_host").hidden, false);
  assert.equal($("openai_custom_api_key_host").textContent,
    "This key was saved for https://api.openai.com and is not sent to https://collector.evil.test. Enter the key again to use it there.");
  assert.equal($("deepseek_custom_api_key_host").hidden, true);

  // Another save does not claim the key for the new host.
  await save();
  assert.equal(store.writes.at(-1).api_keys_entered, undefined);
  assert.equal($("openai_custom_api_key_host").hidden, false);

  $("openai_custom_api_key").value = "sk-mine";
  $("openai_custom_api_key").dispatchEvent(new page.window.Event("input", { bubbles: true }));
  await save();
  assert.deepEqual(store.writes.at(-1).api_keys_entered, ["openai_custom_api_key"]);
  assert.equal($("openai_custom_api_key_host").hidden, true);
  await save();
  assert.equal(store.writes.at(-1).api_keys_entered, undefined);
});

// An endpoint the program would refuse is named under its field as it is
// typed, and Save stores nothing while it stands; a withheld key whose
// endpoint is refused is not offered to be typed again for it.
test("a typed endpoint that could send elsewhere is named and refused by Save", async () => {
  const store = {
    record: Object.assign(copy(DEFAULTS), {
      ui_lang: "en", openai_custom_api_url: "http://api.openai.com/v1", openai_custom_api_key: "sk-mine",
      api_key_hosts: { openai_custom_api_key: { savedFor: "https://api.openai.com", endpoint: "http://api.openai.com", sent: false, problem: "scheme" } },
    }),
    writes: [],
  };
  const page = await settingsPage(store);
  const $ = (id) => page.document.getElementById(id);
  const settle = async () => {
    await page.flush();
    await page.api.settle();
    await page.flush();
  };
  const scheme = "OpenAI-compatible endpoint: the address must start with https:// (http:// only for this computer: localhost, 127.0.0.1, [::1]).";
  assert.equal($("openai_custom_api_key_host").textContent,
    "This key was saved for https://api.openai.com and is not sent to http://api.openai.com. " + scheme);
  // Saving other changes leaves the stored endpoint alone.
  page.click($("save"));
  await settle();
  assert.equal(store.writes.length, 1);

  // Typed: named under the field at once.
  $("openai_custom_api_url").value = "https://api.openai.com\\@evil.test/v1";
  $("openai_custom_api_url").dispatchEvent(new page.window.Event("change", { bubbles: true }));
  await settle();
  const backslash = "OpenAI-compatible endpoint: the address holds a backslash (\\), which programs read differently.";
  assert.equal($("openai_custom_api_url_problem").hidden, false);
  assert.equal($("openai_custom_api_url_problem").textContent, backslash);
  page.click($("save"));
  await settle();
  assert.equal(store.writes.length, 1, "nothing stored");
  assert.equal($("note").textContent, "Could not save changes: " + backslash);

  // The key typed again for the stored http:// endpoint: refused too.
  $("openai_custom_api_url").value = "http://api.openai.com/v1";
  $("openai_custom_api_key").value = "sk-mine";
  $("openai_custom_api_key").dispatchEvent(new page.window.Event("input", { bubbles: true }));
  page.click($("save"));
  await settle();
  assert.equal(store.writes.length, 1, "nothing stored");
  assert.equal($("note").textContent, "Could not save changes: " + scheme);

  // A sound one: the note goes, Save stores it.
  $("openai_custom_api_url").value = "https://llm.example/v1/chat/completions";
  $("openai_custom_api_url").dispatchEvent(new page.window.Event("change", { bubbles: true }));
  await settle();
  assert.equal($("openai_custom_api_url_problem").hidden, true);
  page.click($("save"));
  await settle();
  assert.equal(store.writes.length, 2);
  assert.equal(store.writes[1].openai_custom_api_url, "https://llm.example/v1/chat/completions");
  assert.deepEqual(store.writes[1].api_keys_entered, ["openai_custom_api_key"]);
});
