"use strict";
// The settings page (index.html + main.js) in jsdom with a stub page API
// that keeps one stored settings record: panel selection, the form binding
// round trip, the one write queue, notes, the everyday panels and the panel
// module contract.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile, reject } = require("./harness");

const DEFAULTS = JSON.parse(readRepoFile("tests/settings/golden/settings_default.json"));
const SCRIPTS = [
  "settings-ui/i18n.js",
  "settings-ui/theme.js",
  "settings-ui/confirm.js",
  "settings-ui/once.js",
  "settings-ui/hotkey.js",
  "settings-ui/file-notice.js",
  "settings-ui/refusals.js",
  "settings-ui/proxy-fields.js",
];
const copy = (v) => JSON.parse(JSON.stringify(v));
const PHRASE_KEYS = ["quick_phrases_json", "quick_phrases_sync_meta_json"];
// |stored| with the keys |wanted| changed from |base|, and without those it dropped.
function patched(stored, base, wanted) {
  const out = copy(stored);
  for (const [key, value] of Object.entries(wanted))
    if (!(key in base) || JSON.stringify(base[key]) !== JSON.stringify(value)) out[key] = copy(value);
  for (const key of Object.keys(base)) if (!(key in wanted)) delete out[key];
  return out;
}

// The translation panel's bound fields, as its module will build them.
const TRANSLATION_FIELDS =
  '<input type="checkbox" id="translate_compose"><input type="checkbox" id="enable_translate_button" hidden>' +
  '<select id="translate_source_lang"><option value="">-</option><option value="auto">auto</option>' +
  '<option value="ja">ja</option></select>' +
  '<input type="text" id="translate_text_color" value="#333333"><input type="number" id="translate_font_size">';

// Opens the page. Options: record (merged over the defaults), invoke (extra
// answers), hash, noApi, translationFields, modules (window.__vellumPanels),
// frames (an array that collects the page's animation-frame callbacks, run
// by the test; the page is then answered before it is ready), scriptFiles
// (the panel scripts the page adds, by src; none by default).
async function openPage(options) {
  const o = options || {};
  const store = { record: Object.assign(copy(DEFAULTS), o.record || {}), writes: [] };
  let html = readRepoFile("settings-ui/index.html");
  if (o.translationFields) {
    html = html.replace(
      '<section id="panel-translation" class="panel module-panel" data-panel="translation" hidden></section>',
      '<section id="panel-translation" class="panel module-panel" data-panel="translation" hidden>' + TRANSLATION_FIELDS + "</section>",
    );
  }
  const table = Object.assign(
    {
      // As the program answers: without_phrases leaves the phrase list and
      // its sync state out, and a write with its base stores only the keys
      // the page changed.
      get_settings: (args) => {
        const record = copy(store.record);
        if (args && args.without_phrases) for (const key of PHRASE_KEYS) delete record[key];
        return record;
      },
      set_settings: (args) => {
        store.writes.push(copy(args.settings));
        store.record = args.base ? patched(store.record, args.base, args.settings) : copy(args.settings);
        return null;
      },
      file_notices: [],
      list_accounts: [{ id: "default", name: "Main", order: 0, unread: 0, open: true, notifications_enabled: true, proxy: null }],
      get_productivity_status: { focus_active: false, focus_until_epoch_secs: 0, focus_remaining_secs: 0 },
    },
    o.invoke || {},
  );
  const page = createPage({
    html,
    invoke: o.noApi ? null : table,
    url: "vellum://localhost/index.html" + (o.hash || ""),
    scriptFiles: o.scriptFiles || {},
    before: (w) => {
      if (o.modules) w.__vellumPanels = o.modules(w);
      if (o.frames) w.requestAnimationFrame = (callback) => o.frames.push(callback);
    },
  });
  for (const s of SCRIPTS) page.load(s);
  page.load("settings-ui/main.js");
  page.store = store;
  page.s = page.window.__vellumSettings;
  page.$ = (id) => page.document.getElementById(id);
  page.note = () => page.$("note").textContent;
  if (o.frames) return page;
  await page.until(page.window.__vellumSettingsReady);
  if (page.api) await page.api.settle();
  await page.flush();
  return page;
}

async function clickSave(page) {
  page.click(page.$("save"));
  await page.flush();
  if (page.api) await page.api.settle();
  await page.flush();
}

function setValue(page, id, value) {
  const el = page.$(id);
  el.value = value;
  el.dispatchEvent(new page.window.Event("change", { bubbles: true }));
}

test("panels are chosen by rail, overview card and hash; an unknown hash is ignored", async () => {
  const shown = [];
  const p = await openPage({
    hash: "#security",
    modules: () => ({ backup: { mount() {}, show: () => shown.push("backup") } }),
  });
  const visible = () => Array.from(p.document.querySelectorAll("section[data-panel]")).filter((s) => !s.hidden).map((s) => s.dataset.panel);
  assert.deepEqual(visible(), ["security"]);
  assert.equal(p.document.querySelectorAll("[data-panel-target]").length, 12);
  assert.equal(p.document.querySelector('[data-panel-target="security"]').getAttribute("aria-current"), "page");

  assert.equal(p.window.location.hash, "#security");

  // The panel shown is kept in the address, for the page loaded again.
  p.click(p.document.querySelector('[data-panel-target="about"]'));
  assert.deepEqual(visible(), ["about"]);
  assert.equal(p.$("save").hidden, true);
  assert.equal(p.$("panel_title").textContent, "关于");
  assert.equal(p.window.location.hash, "#about");

  p.click(p.$("metric_focus"));
  assert.deepEqual(visible(), ["focus"]);
  assert.equal(p.window.location.hash, "#focus");
  assert.equal(p.$("save").hidden, false);
  assert.equal(p.document.querySelector('[data-panel-target="about"]').getAttribute("aria-current"), "false");

  p.window.location.hash = "#nonsense";
  p.window.dispatchEvent(new p.window.HashChangeEvent("hashchange"));
  assert.deepEqual(visible(), ["focus"]);
  p.window.location.hash = "#backup";
  p.window.dispatchEvent(new p.window.HashChangeEvent("hashchange"));
  assert.deepEqual(visible(), ["backup"]);
  assert.deepEqual(shown, ["backup"]);
  p.close();

  const q = await openPage({ hash: "#nope" });
  assert.deepEqual(Array.from(q.document.querySelectorAll("section[data-panel]")).filter((s) => !s.hidden).map((s) => s.dataset.panel), ["overview"]);
  q.close();
});

test("panel modules mount into their sections with the page context; absent ones stay empty", async () => {
  const mounted = {};
  const p = await openPage({
    modules: () => ({
      cloud: { mount: (section, ctx) => (mounted.cloud = { section, ctx }) },
      security: { mount: (section, ctx) => (mounted.security = { section, ctx }) },
    }),
  });
  assert.equal(mounted.cloud.section.id, "panel-membership");
  assert.equal(mounted.security.section.id, "panel-security");
  assert.equal(p.$("panel-translation").children.length, 0);
  const ctx = mounted.security.ctx;
  assert.equal(ctx.lang(), "zh");
  assert.equal(ctx.t("nav.about"), "关于");
  // A module's write goes through the page's queue from a fresh copy.
  const reply = await ctx.enqueueWrite((fresh) => Object.assign(fresh, { show_fx: false }));
  assert.equal(reply, null);
  assert.equal(p.store.record.show_fx, false);
  assert.equal(p.store.record.quick_phrases_json, "[]");
  ctx.note("hello", 1000);
  assert.equal(p.note(), "hello");
  await p.flush(1000);
  assert.equal(p.note(), "");
  p.close();
});

test("the first load fills the overview and lets it be painted before the other panels are built", async () => {
  const frames = [];
  const built = [];
  const p = await openPage({
    record: { theme: "dark" },
    frames,
    modules: () => ({
      translate: { load: () => built.push("translate load"), mount: () => built.push("translate mount") },
      cloud: { mount: () => built.push("cloud mount") },
    }),
  });
  await p.flush();
  assert.equal(p.$("overview_theme").textContent, "深色");
  assert.equal(p.$("overview_accounts").textContent, "1 个账号");
  assert.deepEqual(built, []);
  assert.equal(frames.length, 1);
  // The frame painted: the rest of the page is built.
  frames.shift()();
  await p.until(p.window.__vellumSettingsReady);
  assert.equal(built[0], "translate load");
  assert.deepEqual(built.slice(1).sort(), ["cloud mount", "translate mount"]);
  assert.equal(p.$("overview_theme").textContent, "深色");

  // A later load (after Save) waits for no frame.
  await clickSave(p);
  assert.equal(frames.length, 0);
  assert.equal(built.filter((b) => b === "translate load").length, 2);
  p.close();
});

test("the panel scripts run after the overview is filled; a panel chosen before they ran is built when they have", async () => {
  const scriptFiles = {};
  for (const name of ["vellum-lang-list.js", "vellum-engine-list.js"]) scriptFiles[name] = "page-scripts/" + name;
  for (const name of ["panel-cloud.js", "panel-security.js", "panel-translate.js", "panel-phrases.js", "settings-backup.js",
    "contacts-backup.js", "panel-backup.js"]) {
    scriptFiles[name] = "settings-ui/" + name;
  }
  const frames = [];
  const p = await openPage({ record: { theme: "dark" }, frames, scriptFiles });
  const blocking = Array.from(p.document.querySelectorAll("script[src]"), (el) => el.getAttribute("src"));
  assert.deepEqual(blocking, ["i18n.js", "theme.js", "confirm.js", "once.js", "hotkey.js", "file-notice.js", "refusals.js",
    "proxy-fields.js", "main.js"]);
  await p.flush();
  assert.equal(p.$("overview_theme").textContent, "深色");
  assert.equal(frames.length, 1);
  await p.flush();
  assert.equal(p.window.__vellumPanels, undefined);
  assert.equal(p.document.querySelectorAll("script[src]").length, blocking.length);

  // The backup panel chosen before its script came: shown once built.
  const shown = [];
  let backup;
  p.window.__vellumPanels = {};
  Object.defineProperty(p.window.__vellumPanels, "backup", {
    enumerable: true,
    get: () => backup,
    set: (mod) => {
      backup = Object.assign({}, mod, { show: () => shown.push("backup") && mod.show() });
    },
  });
  p.click(p.document.querySelector('[data-panel-target="backup"]'));
  assert.equal(p.$("panel-backup").hidden, false);
  assert.equal(p.$("panel-backup").children.length, 0);
  frames.shift()();
  await p.until(p.window.__vellumSettingsReady);
  if (p.api) await p.api.settle();
  await p.flush();
  const added = Array.from(p.document.querySelectorAll("script[src]"), (el) => el.getAttribute("src")).slice(blocking.length);
  assert.deepEqual(added, Object.keys(scriptFiles));
  assert.equal(p.$("panel-backup").hidden, false);
  assert.deepEqual(shown, ["backup"]);
  assert.equal(p.$("panel-translation").querySelectorAll(".card").length, 5);
  assert.ok(p.$("translate_engine").options.length > 0);
  assert.ok(p.$("panel-backup").children.length > 0);
  assert.ok(p.$("panel-security").children.length > 0);
  assert.ok(p.$("panel-membership").children.length > 0);
  p.close();
});

test("load and save round-trip a full record: untouched keys survive, compose switches agree", async () => {
  const stored = {
    theme: "midnight",
    ui_lang: "en",
    focus_until_epoch_secs: 4102444800,
    quick_phrases_json: '[{"id":"cp_1","text":"hi","order":0,"updatedAt":1}]',
    update_snooze: { latestVersion: "9.9.9" },
    chat_doodles: true,
    translate_compose: false,
    enable_translate_button: true,
    translate_source_lang: "ja",
    notification_preview_duration_secs: 0,
    hotkey: "",
    deepl_api_key: "secret-key",
    proxy_mode: "custom",
    proxy_custom: { scheme: "socks5", host: "10.0.0.1", port: 1080, username: "u", password: "p w" },
  };
  const loaded = [];
  const p = await openPage({
    record: stored,
    translationFields: true,
    // The translation panel fills its language selects from the record.
    modules: (w) => ({
      translate: {
        mount() {},
        load: async (record) => {
          loaded.push(record.translate_source_lang);
          w.document.getElementById("translate_source_lang").value = record.translate_source_lang;
        },
      },
    }),
  });
  assert.deepEqual(loaded, ["ja"]);
  assert.equal(p.document.documentElement.lang, "en");
  assert.equal(p.document.documentElement.dataset.themeChoice, "midnight");
  assert.equal(p.$("overview_theme").textContent, "Midnight");
  assert.equal(p.$("translate_compose").checked, true);
  assert.equal(p.$("enable_translate_button").checked, true);
  assert.equal(p.$("notification_preview_duration_secs").value, "2");
  assert.equal(p.$("hotkey").value, "Ctrl+Alt+W");
  assert.equal(p.$("proxy_custom_fields").hidden, false);
  assert.equal(p.$("proxy_host").value, "10.0.0.1");

  await clickSave(p);
  assert.equal(p.store.writes.length, 1);
  const saved = p.store.writes[0];
  const expected = Object.assign(copy(DEFAULTS), stored, {
    translate_compose: true,
    enable_translate_button: true,
    translate_target_lang: "ja",
    notification_preview_duration_secs: 2,
    hotkey: "Ctrl+Alt+W",
    translate_font_size: 14,
  });
  // The page reads and writes the record without the phrase list, which
  // stays as stored.
  for (const key of PHRASE_KEYS) delete expected[key];
  assert.deepEqual(saved, expected);
  assert.equal(p.store.record.quick_phrases_json, stored.quick_phrases_json);
  assert.equal(p.store.record.quick_phrases_sync_meta_json, DEFAULTS.quick_phrases_sync_meta_json);
  assert.ok(
    p.api.calls.filter((c) => c.cmd === "get_settings").every((c) => c.args && c.args.without_phrases === true),
    "every read of the page leaves the phrase list out",
  );
  assert.equal(p.note(), "All changes saved and applied.");
  await p.flush(2500);
  assert.equal(p.note(), "");
  p.close();
});

test("save clamps numbers, derives the target language and keeps or drops the custom proxy", async () => {
  const stored = { proxy_custom: { scheme: "http", host: "keep.example", port: 8080, username: "", password: "" } };
  const cases = [
    // [field edits, expected subset of the saved record]
    [{ translate_font_size: "abc" }, { translate_font_size: 14 }],
    [{ translate_font_size: "5" }, { translate_font_size: 10 }],
    [{ translate_font_size: "40" }, { translate_font_size: 28 }],
    [{ notification_preview_duration_secs: "1" }, { notification_preview_duration_secs: 2 }],
    [{ notification_preview_duration_secs: "31" }, { notification_preview_duration_secs: 30 }],
    [{ translate_source_lang: "auto" }, { translate_source_lang: "auto", translate_target_lang: "zh-CN" }],
    [{ translate_source_lang: "ja" }, { translate_source_lang: "ja", translate_target_lang: "ja" }],
    [{ translate_source_lang: "" }, { translate_source_lang: "auto", translate_target_lang: "zh-CN" }],
    [{ hotkey: "   " }, { hotkey: "Ctrl+Alt+W" }],
    [{ proxy_mode: "system", proxy_host: "", proxy_port: "" }, { proxy_mode: "system", proxy_custom: stored.proxy_custom }],
    [
      { proxy_mode: "direct", proxy_scheme: "https", proxy_host: " p.example ", proxy_port: "3128", proxy_username: " me ", proxy_password: " pw " },
      { proxy_mode: "direct", proxy_custom: { scheme: "https", host: "p.example", port: 3128, username: "me", password: " pw " } },
    ],
    [{ proxy_mode: "custom", proxy_host: " ", proxy_port: "8080" }, { proxy_mode: "custom", proxy_custom: null }],
  ];
  // One page, one Save per case (each Save reloads the form from the store;
  // the proxy cases run in the order that keeps the stored endpoint).
  const p = await openPage({ record: stored, translationFields: true });
  for (const [edits, want] of cases) {
    for (const [id, value] of Object.entries(edits)) p.$(id).value = value;
    await clickSave(p);
    const saved = p.store.writes[p.store.writes.length - 1];
    for (const [key, value] of Object.entries(want)) assert.deepEqual(saved[key], value, JSON.stringify(edits));
  }
  assert.equal(p.store.writes.length, cases.length);
  p.close();
});

test("Auto detect as the user's language saves the interface language's translation language", async () => {
  const p = await openPage({ translationFields: true });
  const cases = [
    // [interface language, the user's language, saved translate_target_lang]
    ["en", "auto", "en"], ["en", "", "en"], ["zh", "auto", "zh-CN"], ["zh", "", "zh-CN"], ["en", "ja", "ja"], ["zh", "ja", "ja"],
  ];
  for (const [ui, source, target] of cases) {
    p.$("ui_lang").value = ui;
    p.$("translate_source_lang").value = source;
    await clickSave(p);
    const saved = p.store.writes[p.store.writes.length - 1];
    assert.deepEqual([saved.ui_lang, saved.translate_target_lang], [ui, target], ui + " '" + source + "'");
  }
  p.close();
});

test("a live appearance save during Save waits its turn and starts from what Save stored", async () => {
  let releaseFirst = null;
  const p = await openPage({ translationFields: true });
  const order = [];
  p.api.answer("get_settings", () => {
    order.push("get");
    return copy(p.store.record);
  });
  p.api.answer("set_settings", (args) => {
    order.push("set");
    const write = () => {
      p.store.writes.push(copy(args.settings));
      p.store.record = copy(args.settings);
      return null;
    };
    if (p.store.writes.length === 0 && !releaseFirst) return new Promise((resolve) => (releaseFirst = () => resolve(write())));
    return write();
  });
  // Save a new theme; its set_settings hangs.
  const dark = p.document.querySelector('input[name="theme"][value="system"]');
  dark.checked = true;
  dark.dispatchEvent(new p.window.Event("change", { bubbles: true }));
  p.click(p.$("save"));
  await p.flush();
  // Meanwhile the colour changes and its debounced save fires.
  p.type(p.$("translate_text_color"), "#123456");
  await p.flush(200);
  assert.deepEqual(order, ["get", "set"]);
  releaseFirst();
  await p.flush();
  await p.api.settle();
  await p.flush();
  // The live save read the record only after Save had stored it.
  assert.equal(p.store.writes.length, 2);
  assert.equal(p.store.writes[1].theme, "system");
  assert.equal(p.store.record.theme, "system");
  assert.equal(p.store.record.translate_text_color, "#123456");
  assert.equal(order.filter((x) => x === "set").length, 2);
  p.close();
});

test("the live save fixes a bad colour and clamps the size; a failure shows for 4 s", async () => {
  const p = await openPage({ translationFields: true });
  p.type(p.$("translate_text_color"), "#12345");
  setValue(p, "translate_font_size", "99");
  await p.flush(199);
  assert.equal(p.store.writes.length, 0);
  await p.flush(1);
  await p.api.settle();
  assert.equal(p.store.writes.length, 1);
  assert.equal(p.store.record.translate_text_color, "#333333");
  assert.equal(p.store.record.translate_font_size, 28);
  assert.equal(p.store.record.theme, "light");

  p.api.answer("set_settings", reject("disk full"));
  setValue(p, "translate_font_size", "12");
  await p.flush(200);
  await p.api.settle();
  await p.flush();
  assert.equal(p.note(), "无法应用译文外观：Error: disk full");
  await p.flush(4000);
  assert.equal(p.note(), "");
  p.close();
});

test("notes: a time-out clears only its own message; save failure and warning texts", async () => {
  const p = await openPage();
  p.s.showNote("note", "first", 1000);
  await p.flush(500);
  p.s.showNote("note", "second", 0);
  await p.flush(1000);
  assert.equal(p.note(), "second");

  // Each warning's lead in the page's language, the system's reason as it came.
  p.api.answer("set_settings", "shortcut could not be registered: taken; wa-acct-1 chat appearance could not be applied: gone");
  await clickSave(p);
  assert.equal(p.note(), "已保存，但有警告：无法注册快捷键：taken; wa-acct-1 chat appearance could not be applied: gone");
  await p.flush(6999);
  assert.notEqual(p.note(), "");
  await p.flush(1);
  assert.equal(p.note(), "");

  p.api.answer("set_settings", reject("locked"));
  await clickSave(p);
  assert.equal(p.note(), "无法保存更改：Vellumbrook 已锁定。");
  assert.equal(p.$("save").disabled, false);
  await p.flush(60000);
  assert.equal(p.note(), "无法保存更改：Vellumbrook 已锁定。");
  p.close();
});

test("a failed load shows the load-failure note; set-aside files show one line each over the defaults and Save writes", async () => {
  const p = await openPage({ invoke: { get_settings: reject("broken") } });
  assert.equal(p.note(), "无法加载设置：Error: broken");
  p.close();

  const q = await openPage({ noApi: true });
  assert.equal(q.note(), "无法加载设置：Error: Vellumbrook 设置需要桌面运行时。");
  assert.equal(q.document.documentElement.dataset.themeChoice, "light");
  q.close();

  const notices = [
    { id: "/d/settings.json.rejected-1", file: "settings.json", copy: "/d/settings.json.rejected-1", copy_error: "",
      reason: "not_json", detail: "the text is not one valid JSON value", kept: "settings" },
    { id: "/d/accounts.json.rejected-1", file: "accounts.json", copy: "/d/accounts.json.rejected-1", copy_error: "",
      reason: "unreadable", detail: "the file is not a regular file", kept: "accounts" },
  ];
  const r = await openPage({ record: { ui_lang: "en" }, invoke: { file_notices: notices, dismiss_file_notices: null } });
  const lines = () => Array.from(r.document.querySelectorAll("#file-notice-slot li"), (li) => li.textContent);
  assert.deepEqual(lines(), [
    "settings.json could not be read: it is not valid JSON. The program started with " +
      "the default settings. The unchanged file is kept as:/d/settings.json.rejected-1",
    "accounts.json could not be read: the file is not a regular file. The program started with its default account list; each " +
      "account's own data stays on disk. The unchanged file is kept as:/d/accounts.json.rejected-1",
  ]);
  assert.equal(r.note(), "", "the footer's note is left to the saves");
  assert.equal(r.$("close_to_tray").checked, true);
  await clickSave(r);
  assert.equal(r.store.writes.length, 1);
  assert.equal(lines().length, 2, "saving keeps the notice");
  setValue(r, "ui_lang", "zh");
  assert.match(lines()[0], /^无法读取 settings\.json：内容不是有效的 JSON。/);
  r.click(r.document.querySelector(".file-notice-dismiss"));
  await r.flush();
  assert.deepEqual(r.api.callsOf("dismiss_file_notices").map((c) => c.args), [{ ids: notices.map((n) => n.id) }]);
  assert.equal(r.$("file-notice-slot").children.length, 0);
  r.close();
});

test("focus: labels, presets, the custom duration's limits and the end button", async () => {
  const p = await openPage();
  for (const [secs, label] of [[1, "1m"], [3600, "1h 0m"], [5399, "1h 30m"], [0, "1m"], [59 * 60, "59m"]]) {
    assert.equal(p.s.focusLabel(secs), label, String(secs));
  }
  const minutes = [];
  p.api.answer("set_focus_mode", (args) => {
    minutes.push(args.minutes);
    return args.minutes
      ? { focus_active: true, focus_until_epoch_secs: 1, focus_remaining_secs: args.minutes * 60 }
      : { focus_active: false, focus_until_epoch_secs: 0, focus_remaining_secs: 0 };
  });
  for (const value of ["0", "5000", "abc"]) {
    p.$("focus_custom").value = value;
    p.click(p.$("focus_custom_start"));
    await p.api.settle();
  }
  assert.deepEqual(minutes, [1, 1440, 90]);
  assert.equal(p.$("focus_status").textContent, "专注 · 1h 30m");
  assert.equal(p.$("overview_focus").textContent, "1h 30m");
  // While a session runs, the overview offers to end or change it, not to
  // start one; in either language.
  assert.equal(p.$("overview_focus_hint").textContent, "专注进行中：结束或更改");
  p.s.applyUiLang("en");
  assert.equal(p.$("overview_focus_hint").textContent, "Focus is on: end or change it");
  p.s.applyUiLang("zh");
  assert.equal(p.$("focus_off").hidden, false);
  assert.equal(p.note(), "专注模式已开启");
  p.click(p.$("focus_off"));
  await p.api.settle();
  assert.equal(minutes[3], 0);
  assert.equal(p.$("focus_off").hidden, true);
  assert.equal(p.$("focus_status").textContent, "就绪");
  assert.equal(p.$("overview_focus_hint").textContent, "开始专注");
  assert.equal(p.note(), "通知已恢复");

  p.api.answer("set_focus_mode", reject("Focus mode can be enabled for at most 24 hours."));
  p.click(p.document.querySelector('#panel-overview [data-focus-minutes="120"]'));
  await p.api.settle();
  assert.equal(p.note(), "专注模式最多可开启 24 小时。");
  await p.flush(5000);
  assert.equal(p.note(), "");
  p.close();
});

test("the exit-IP result line and the network check's arguments", async () => {
  const p = await openPage();
  const fmt = p.s.formatProxyCheckNote;
  p.s.applyUiLang("en");
  const ok = { ok: true, ip: "1.2.3.4", ms: 42, via: "direct" };
  for (const [extra, location] of [
    [{ city: "Oslo", country_code: "NO" }, "Oslo, NO"],
    [{ city: "Oslo", country: "Norway", country_code: "NO" }, "Oslo, Norway"],
    [{ region: "Viken" }, "Viken"],
    [{ isp: "Fjord Net" }, "Fjord Net"],
    [{}, "—"],
  ]) {
    assert.equal(fmt(Object.assign({}, ok, extra)), "OK · 1.2.3.4 · " + location + " · 42ms · direct");
  }
  assert.equal(fmt({ ok: false }), "Failed · fail · ");
  assert.equal(fmt({ ok: false, error: "timeout", via: "system(none)" }), "Failed · timeout · system(none)");

  const calls = [];
  p.api.answer("check_proxy", (args) => {
    calls.push(args);
    return { ok: true, ip: "5.6.7.8", ms: 3, via: "socks5://h:1", city: "X" };
  });
  p.$("proxy_mode").value = "custom";
  p.$("proxy_host").value = "h";
  p.$("proxy_port").value = "1";
  p.$("proxy_scheme").value = "socks5";
  p.click(p.$("proxy_check_btn"));
  await p.api.settle();
  assert.deepEqual(calls[0], { accountId: null, mode: "custom", proxy: { scheme: "socks5", host: "h", port: 1, username: "", password: "" } });
  assert.equal(p.$("proxy_check_note").textContent, "OK · 5.6.7.8 · X · 3ms · socks5://h:1");
  p.$("proxy_mode").value = "direct";
  p.click(p.$("proxy_check_btn"));
  await p.api.settle();
  assert.deepEqual(calls[1], { accountId: null, mode: "direct", proxy: null });
  p.close();
});

test("the about check says updates are unavailable here, never that the version is the latest", async () => {
  const cases = [
    [{ update: null, upToDate: true, error: "unsupported_platform" }, "Updates are not available on this platform.", 6000],
    [{ update: null, upToDate: true, error: null }, "You are on the latest version (2.6.6).", 5000],
    [{ update: { latestVersion: "9.0.0" }, upToDate: false, error: null }, "Update available — opening installer dialog…", 4000],
    [{ update: null, upToDate: false, error: "offline" }, "Could not check for updates: offline", 6000],
    [reject("forbidden"), "Could not check for updates: This action is not allowed here.", 6000],
  ];
  for (const [answer, text, ms] of cases) {
    const p = await openPage({ record: { ui_lang: "en" }, invoke: { check_for_update: answer } });
    p.window.__ombrelinAppVersion = "2.6.6";
    p.click(p.$("about_check_update"));
    assert.equal(p.$("about_update_note").textContent, "Checking for updates…");
    assert.equal(p.$("about_check_update").disabled, true);
    await p.api.settle();
    await p.flush();
    assert.deepEqual(p.api.callsOf("check_for_update")[0].args, { manual: true, quiet: true });
    assert.equal(p.$("about_update_note").textContent, text);
    assert.equal(p.$("about_check_update").disabled, false);
    await p.flush(ms);
    assert.equal(p.$("about_update_note").textContent, "");
    p.close();
  }
});

test("the shortcut field says when the desktop offers no global shortcut, in both languages", async () => {
  for (const [lang, offered, text] of [
    ["en", false, "not available on this desktop"],
    ["zh", false, "在此桌面上不可用"],
    ["en", true, null],
  ]) {
    const p = await openPage({
      record: { ui_lang: lang, hotkey: "Alt+W" },
      invoke: { get_lock_status: { enabled: false, global_shortcut_available: offered, ui_lang: lang } },
    });
    const notice = p.$("hotkey_unavailable");
    assert.equal(notice.hidden, text === null, lang);
    if (text !== null) assert.equal(notice.textContent, text);
    assert.equal(p.$("hotkey").disabled, text !== null);
    assert.equal(p.$("record_hotkey").disabled, text !== null);
    assert.equal(p.$("hotkey").value, "Alt+W", "the stored shortcut stays");
    await clickSave(p);
    assert.equal(p.store.writes[0].hotkey, "Alt+W");
    p.close();
  }
});

// What closing and a minimised start do on this desktop: without a tray,
// closing quits (told only while close-to-tray is on; off, × quits anyway),
// the switch's own line promises the tray only where there is one, and a
// hidden start shows the window minimised.
test("the tray texts say what closing and a minimised start do on this desktop, in both languages", async () => {
  const NOTE = {
    en: "No tray on this desktop: closing the window quits Vellumbrook. Minimize the window to keep it running.",
    zh: "此桌面没有托盘：关闭窗口会退出 Vellumbrook。将窗口最小化即可让它继续运行。",
  };
  const IN_TRAY = { en: "Closing the main window keeps the app running in the tray.", zh: "关闭主窗口后应用继续在托盘中运行。" };
  const WHERE_TRAY = {
    en: "Where the desktop has a tray, closing the main window keeps the app running there.",
    zh: "在有托盘的桌面上，关闭主窗口后应用继续在托盘中运行。",
  };
  const HIDDEN = { en: "Start hidden in the tray.", zh: "启动时隐藏到托盘。" };
  const MINIMISED = {
    en: "Start with the window minimized (this desktop has no tray to hide it in).",
    zh: "启动时将窗口最小化（此桌面没有可隐藏窗口的托盘）。",
  };
  for (const [lang, status, closeToTray, note, start, help] of [
    ["en", { tray_available: false }, true, NOTE.en, MINIMISED.en, WHERE_TRAY],
    ["zh", { tray_available: false }, true, NOTE.zh, MINIMISED.zh, WHERE_TRAY],
    ["en", { tray_available: false }, false, null, MINIMISED.en, WHERE_TRAY],
    ["zh", { tray_available: false }, false, null, MINIMISED.zh, WHERE_TRAY],
    ["en", { tray_available: true }, true, null, HIDDEN.en, IN_TRAY],
    ["zh", { tray_available: true }, false, null, HIDDEN.zh, IN_TRAY],
    ["en", {}, true, null, HIDDEN.en, IN_TRAY],
  ]) {
    const name = `${lang} ${JSON.stringify(status)} close_to_tray=${closeToTray}`;
    const p = await openPage({
      record: { ui_lang: lang, close_to_tray: closeToTray },
      invoke: { get_lock_status: { enabled: false, ui_lang: lang, ...status } },
    });
    const notice = p.$("tray_unavailable");
    assert.equal(notice.hidden, note === null, name);
    if (note !== null) assert.equal(notice.textContent, note, name);
    assert.equal(p.$("start_minimized_help").textContent, start, name);
    assert.equal(p.$("close_to_tray_help").textContent, help[lang], name);
    // The setting still means "keep running when closed": it stays and saves.
    assert.equal(p.$("close_to_tray").checked, closeToTray, name);
    assert.equal(p.$("close_to_tray").disabled, false, name);
    // The note follows the switch before any save.
    const box = p.$("close_to_tray");
    box.checked = !closeToTray;
    box.dispatchEvent(new p.window.Event("change", { bubbles: true }));
    assert.equal(notice.hidden, !(status.tray_available === false && !closeToTray), name + " after the switch");
    // And the other language.
    p.s.applyUiLang(lang === "en" ? "zh" : "en");
    assert.equal(p.$("start_minimized_help").textContent, (start === MINIMISED[lang] ? MINIMISED : HIDDEN)[lang === "en" ? "zh" : "en"], name);
    assert.equal(p.$("close_to_tray_help").textContent, help[lang === "en" ? "zh" : "en"], name);
    box.checked = closeToTray;
    box.dispatchEvent(new p.window.Event("change", { bubbles: true }));
    await clickSave(p);
    assert.equal(p.store.writes[0].close_to_tray, closeToTray, name);
    p.close();
  }
});

test("the test notification shows its answer, or the default text for an empty one", async () => {
  const p = await openPage({ record: { ui_lang: "en" }, invoke: { test_notification: "" } });
  p.click(p.$("test_notification"));
  await p.api.settle();
  assert.equal(p.$("test_notification_note").textContent, "Test delivered.");
  p.api.answer("test_notification", "Native test delivered.");
  p.click(p.$("test_notification"));
  await p.api.settle();
  assert.equal(p.$("test_notification_note").textContent, "Native test delivered.");
  await p.flush(7000);
  assert.equal(p.$("test_notification_note").textContent, "");
  p.close();
});

test("external links go to the browser; the close button closes through the page API", async () => {
  const p = await openPage();
  const link = p.document.createElement("a");
  link.href = "https://example.com/x";
  link.innerHTML = "<span>go</span>";
  p.$("panel-about").appendChild(link);
  const event = p.click(link.firstChild);
  assert.equal(event.defaultPrevented, true);
  await p.api.settle();
  assert.deepEqual(p.api.callsOf("open_external_url")[0].args, { url: "https://example.com/x" });
  await p.flush();
  assert.match(p.note(), /^请选择浏览器打开此链接：Error: Command open_external_url not found/);

  const inline = /<script>\s*([\s\S]*?)<\/script>\s*<\/body>/.exec(readRepoFile("settings-ui/index.html"))[1];
  p.eval(inline);
  p.click(p.$("window-close"));
  await p.api.settle();
  assert.equal(p.api.callsOf("plugin:window|close").length, 1);
  p.close();
});

// ---------------------------------------------------------------------
// Accounts panel.

function account(id, extra) {
  return Object.assign({ id, name: "Name " + id, order: 0, unread: 0, open: false, notifications_enabled: true, proxy: null }, extra || {});
}

// A host whose open/close report the hook the way the native side does.
function accountHost(list) {
  const host = { list: copy(list), sent: [], hookDelayMs: 0, answers: {}, cloudLoads: [] };
  host.table = {
    list_accounts: () => copy(host.list),
    open_account: (args) => op(host.window, "open_account", args, true),
    close_account: (args) => op(host.window, "close_account", args, false),
  };
  function op(w, cmd, args, open) {
    host.sent.push(cmd + ":" + args.id);
    const custom = host.answers[cmd] && host.answers[cmd](args);
    if (custom) throw new Error(custom);
    host.list.find((a) => a.id === args.id).open = open;
    if (host.hookDelayMs === 0) w.__ombrelinAccountTabOpDone();
    else w.setTimeout(() => w.__ombrelinAccountTabOpDone(), host.hookDelayMs);
    return null;
  }
  return host;
}

async function openAccounts(list, extraInvoke, lang) {
  const host = accountHost(list);
  const page = await openPage({
    record: { ui_lang: lang || "en" },
    invoke: Object.assign({}, host.table, extraInvoke || {}),
    modules: (w) => {
      host.window = w;
      // The cloud panel, whose status is read again after account operations.
      return { cloud: { mount() {}, load: (opts) => host.cloudLoads.push(opts) } };
    },
  });
  page.host = host;
  page.rows = () => Array.from(page.document.querySelectorAll("#accounts-list .account-row"));
  page.row = (id) => page.document.querySelector('#accounts-list [data-account-id="' + id + '"]');
  page.tick = async (ms) => {
    await page.flush(ms);
    await page.api.settle();
    await page.flush();
  };
  return page;
}

test("account rows: count card, remove disabled for the last account, select all's states", async () => {
  const p = await openAccounts([account("a")]);
  assert.equal(p.$("overview_accounts").textContent, "1 account");
  assert.equal(p.row("a").querySelector(".account-remove").disabled, true);
  p.host.list = [];
  await p.s.loadAccounts();
  assert.equal(p.$("overview_accounts").textContent, "0 accounts");
  assert.equal(p.$("accounts_select_all").disabled, true);

  p.host.list = [account("a"), account("b", { open: true }), account("c")];
  await p.s.loadAccounts();
  assert.equal(p.row("a").querySelector(".account-remove").disabled, false);
  for (const id of ["a", "b"]) {
    const box = p.row(id).querySelector(".account-select");
    box.checked = true;
    box.dispatchEvent(new p.window.Event("change", { bubbles: true }));
  }
  assert.equal(p.$("accounts_select_all").indeterminate, true);
  assert.equal(p.$("accounts_select_all").checked, false);
  assert.equal(p.$("accounts_open_selected").textContent, "Open selected (1)");
  assert.equal(p.$("accounts_close_selected").textContent, "Close selected (1)");
  p.$("accounts_select_all").checked = true;
  p.$("accounts_select_all").dispatchEvent(new p.window.Event("change", { bubbles: true }));
  assert.equal(p.$("accounts_select_all").indeterminate, false);
  assert.equal(p.$("accounts_open_selected").textContent, "Open selected (2)");
  p.close();
});

test("changes made elsewhere reload the rows; the control in use, the scroll and the add field stay", async () => {
  const p = await openAccounts([account("a"), account("b")]);
  p.s.showPanel("accounts");
  p.$("new_account_name").value = "Half typ";
  p.row("b").querySelector(".account-rename").focus();
  p.$("accounts-list").scrollTop = 40;
  const before = p.api.callsOf("list_accounts").length;

  // A burst of changes: one reload, and one more for what came during it.
  p.host.list = [account("a"), account("b", { name: "Renamed" }), account("c", { open: true })];
  for (let i = 0; i < 4; i++) p.api.emit("accounts-changed", null);
  await p.tick();
  assert.deepEqual(p.rows().map((r) => r.querySelector(".account-name").textContent), ["Name a", "Renamed", "Name c"]);
  assert.ok(p.api.callsOf("list_accounts").length - before <= 2, String(p.api.callsOf("list_accounts").length));
  assert.equal(p.$("overview_accounts").textContent, "3 accounts");
  assert.equal(p.document.activeElement, p.row("b").querySelector(".account-rename"));
  assert.equal(p.$("accounts-list").scrollTop, 40);
  assert.equal(p.$("new_account_name").value, "Half typ");
  assert.equal(p.document.querySelector('section[data-panel="accounts"]').hidden, false);

  // The focused account removed: nothing else takes the keyboard.
  p.host.list = [account("a")];
  p.api.emit("accounts-changed", null);
  await p.tick();
  assert.deepEqual(p.rows().map((r) => r.getAttribute("data-account-id")), ["a"]);
  assert.equal(p.document.activeElement, p.document.body);
  p.close();
});

test("a change made elsewhere updates the rows in place: the elements under the user's pointer and keys stay", async () => {
  const p = await openAccounts([account("a"), account("b", { open: true })], {
    set_account_notifications: (args) => {
      p.host.list.find((a) => a.id === args.id).notifications_enabled = args.enabled;
      return null;
    },
  });
  const rowB = p.row("b");
  const controls = Array.from(rowB.querySelectorAll("button, input"));
  const mute = rowB.querySelector(".account-mute");
  mute.focus();
  // Counts that change, a rename, a proxy: the row and its controls stay
  // the very same elements, their texts follow.
  for (let n = 1; n <= 5; n++) {
    p.host.list[1].unread = n;
    p.api.emit("accounts-changed", null);
    await p.tick();
  }
  p.host.list[1].name = "Renamed";
  p.host.list[1].proxy = { scheme: "socks5", host: "h", port: 1 };
  p.api.emit("accounts-changed", null);
  await p.tick();
  assert.equal(p.row("b"), rowB);
  assert.deepEqual(Array.from(rowB.querySelectorAll("button, input")), controls);
  assert.equal(rowB.querySelector(".account-unread").textContent, "5");
  assert.equal(rowB.querySelector(".account-name").textContent, "Renamed");
  assert.equal(rowB.querySelector(".account-proxy").title, "socks5://h:1");
  assert.equal(p.document.activeElement, mute);

  // The button pressed before the change acts on the account as it is now,
  // and says so in the same element.
  p.click(mute);
  await p.tick();
  assert.deepEqual(p.api.callsOf("set_account_notifications").map((c) => c.args), [{ id: "b", enabled: false }]);
  assert.equal(p.row("b").querySelector(".account-mute"), mute);
  assert.equal(mute.textContent, "Unmute");
  assert.equal(mute.getAttribute("aria-pressed"), "true");

  // A new account and a new order: rows move, none is built again, and
  // the control that had the keyboard keeps it as its row moves.
  const rowA = p.row("a");
  mute.focus();
  p.host.list = [account("c", { order: 0 }), p.host.list[1], p.host.list[0]];
  p.api.emit("accounts-changed", null);
  await p.tick();
  assert.deepEqual(p.rows().map((r) => r.getAttribute("data-account-id")), ["c", "b", "a"]);
  assert.equal(p.row("a"), rowA);
  assert.equal(p.row("b"), rowB);
  assert.equal(p.document.activeElement, mute, "the keyboard moved with its row");
  p.close();
});

test("an account added while a reload is under way shows once that reload ends", async () => {
  const p = await openAccounts([account("a")]);
  const names = () => p.rows().map((r) => r.querySelector(".account-name").textContent);
  let release = null;
  // The reload asked before the add answers the list as it was then.
  p.api.answer("list_accounts", () => {
    const then = copy(p.host.list);
    return new Promise((resolve) => (release = () => resolve(then)));
  });
  p.api.emit("accounts-changed", null);
  await p.flush();
  assert.ok(release, "the reload was asked");
  p.api.answer("list_accounts", () => copy(p.host.list));
  p.host.list.push(account("b"));
  p.api.emit("accounts-changed", null);
  p.host.list[1].name = "Renamed";
  p.api.emit("accounts-changed", null);
  release();
  await p.tick();
  await p.tick();
  assert.deepEqual(names(), ["Name a", "Renamed"]);
  p.close();
});

test("the focus status follows a change made elsewhere at once and a running session to its end", async () => {
  let until = 0;
  const p = await openPage({
    invoke: {
      get_productivity_status: () => {
        const left = Math.max(0, until - Math.floor(p.window.Date.now() / 1000));
        return { focus_active: left > 0, focus_until_epoch_secs: until, focus_remaining_secs: left };
      },
    },
  });
  assert.equal(p.$("focus_status").textContent, "就绪");
  until = Math.floor(p.window.Date.now() / 1000) + 90;
  p.api.emit("focus-mode-changed", null);
  await p.api.settle();
  assert.equal(p.$("focus_status").textContent, "专注 · 2m");
  // The minute the label shows turns, then the session ends.
  await p.flush(30 * 1000);
  await p.api.settle();
  assert.equal(p.$("focus_status").textContent, "专注 · 1m");
  await p.flush(60 * 1000);
  await p.api.settle();
  assert.equal(p.$("focus_status").textContent, "就绪");
  const asked = p.api.callsOf("get_productivity_status").length;
  await p.flush(10 * 60 * 1000);
  assert.equal(p.api.callsOf("get_productivity_status").length, asked, "no polling while no session runs");
  p.close();
});

test("the on-top switch follows the main window's pin changed from its title bar, and a save keeps it", async () => {
  const p = await openPage({ record: { always_on_top: true } });
  const box = p.$("always_on_top");
  assert.equal(box.checked, true);
  p.api.emit("pin-changed", false);
  assert.equal(box.checked, false);
  p.api.emit("pin-changed", "yes");
  assert.equal(box.checked, false, "only a boolean says what holds");
  await p.s.save();
  assert.equal(p.store.record.always_on_top, false);
  p.api.emit("pin-changed", true);
  assert.equal(box.checked, true);
  p.close();
});

test("a pin changed while the page reads its record is what the switch shows", async () => {
  // The record was read before the pin; the event comes before the page has
  // filled its form from it.
  let release = null;
  const before = Object.assign(copy(DEFAULTS), { always_on_top: false });
  const p = await openPage({
    frames: [],
    invoke: { get_settings: () => new Promise((resolve) => (release = () => resolve(copy(before)))) },
  });
  await p.flush();
  assert.ok(release, "the page asked for its record");
  p.api.emit("pin-changed", true);
  release();
  await p.until(p.window.__vellumSettingsReady);
  await p.api.settle();
  await p.flush();
  assert.equal(p.$("always_on_top").checked, true);
  // A later read of the record is newer than that event.
  p.store.record.always_on_top = false;
  p.api.answer("get_settings", () => copy(p.store.record));
  await p.s.load();
  assert.equal(p.$("always_on_top").checked, false);
  await p.api.settle();
  await p.flush();
  p.close();
});

test("overlapping list reloads render only the latest answer", async () => {
  const p = await openAccounts([account("a")]);
  let release = null;
  p.api.answer("list_accounts", () => new Promise((resolve) => (release = () => resolve([account("a")]))));
  const slow = p.s.loadAccounts();
  await p.flush();
  p.api.answer("list_accounts", [account("a", { proxy: { scheme: "http", host: "h", port: 1 } })]);
  await p.s.loadAccounts();
  release();
  await slow;
  assert.equal(p.row("a").querySelector(".account-proxy").textContent, "Proxy ✓");
  p.close();
});

test("a single open arms its wait before sending, so an immediate hook ends it at once", async () => {
  const p = await openAccounts([account("a"), account("b")]);
  p.click(p.row("a").querySelector(".account-toggle"));
  await p.tick(0);
  assert.deepEqual(p.host.sent, ["open_account:a"]);
  assert.equal(p.row("a").querySelector(".account-toggle").textContent, "Close");
  assert.deepEqual(copy(p.host.cloudLoads), [{ refresh: false }]);
  assert.equal(p.row("b").querySelector(".account-toggle").disabled, false);

  // The busy answer is silent; another refusal is an alert.
  p.host.answers.open_account = () => "请稍候，账号窗口正在切换";
  p.click(p.row("b").querySelector(".account-toggle"));
  await p.tick(0);
  assert.ok(!p.$("app-confirm-modal") || p.$("app-confirm-modal").style.display === "none");
  p.host.answers.open_account = () => "unknown account: b";
  p.click(p.row("b").querySelector(".account-toggle"));
  await p.tick(0);
  assert.equal(p.$("app-confirm-msg").textContent, "Unknown account: b");
  p.close();
});

test("the open queue follows the selection order and can be cancelled after the running account", async () => {
  const p = await openAccounts(["a", "b", "c", "d", "e"].map((id) => account(id)));
  p.host.hookDelayMs = 1000;
  for (const id of ["b", "a", "c", "d", "e"]) {
    const box = p.row(id).querySelector(".account-select");
    box.checked = true;
    box.dispatchEvent(new p.window.Event("change", { bubbles: true }));
  }
  p.click(p.$("accounts_open_selected"));
  await p.tick(0);
  assert.equal(p.$("accounts_batch_note").textContent, "Opening 1/5: Name b");
  assert.equal(p.$("accounts_batch_cancel").hidden, false);
  await p.tick(1000);
  assert.equal(p.$("accounts_batch_note").textContent, "Opening 2/5: Name a");
  p.click(p.$("accounts_batch_cancel"));
  await p.tick(1000);
  await p.tick(0);
  assert.deepEqual(p.host.sent, ["open_account:b", "open_account:a"]);
  assert.equal(p.$("accounts_batch_note").textContent, "Cancelled. Opened 2/5.");
  assert.equal(p.$("accounts_batch_cancel").hidden, true);
  assert.equal(p.$("accounts_open_selected").textContent, "Open selected (3)");
  p.close();
});

test("the queue retries the busy answer every 400 ms and stops at another refusal", async () => {
  const p = await openAccounts(["a", "b", "c"].map((id) => account(id)));
  let busy = 2;
  p.host.answers.open_account = (args) => (args.id === "a" && busy-- > 0 ? "请稍候" : args.id === "b" ? "proxy unusable" : null);
  for (const id of ["a", "b", "c"]) {
    const box = p.row(id).querySelector(".account-select");
    box.checked = true;
    box.dispatchEvent(new p.window.Event("change", { bubbles: true }));
  }
  p.click(p.$("accounts_open_selected"));
  await p.tick(0);
  assert.deepEqual(p.host.sent, ["open_account:a"]);
  await p.tick(399);
  assert.equal(p.host.sent.length, 1);
  await p.tick(1);
  assert.equal(p.host.sent.length, 2);
  await p.tick(400);
  await p.tick(0);
  assert.deepEqual(p.host.sent, ["open_account:a", "open_account:a", "open_account:a", "open_account:b"]);
  assert.equal(p.$("accounts_batch_note").textContent, "Stopped: Error: proxy unusable");
  assert.equal(p.row("a").querySelector(".account-select").checked, false);
  assert.equal(p.row("c").querySelector(".account-select").checked, true);
  assert.equal(p.row("b").querySelector(".account-select").checked, true);
  p.close();
});

// A double click on a row button: its first click opens the dialog, its
// second lands on the dialog's backdrop, where the button was; the dialog
// stays until it is answered.
test("a double click on Rename or Remove leaves its dialog open", async () => {
  const sent = [];
  const p = await openAccounts([account("a"), account("b")], {
    rename_account: (args) => sent.push(["rename", args.name]),
    remove_account: (args) => sent.push(["remove", args.id]),
  });
  const press = (target, detail) => {
    for (const type of ["mousedown", "mouseup", "click"]) {
      target.dispatchEvent(new p.window.MouseEvent(type, { bubbles: true, cancelable: true, detail }));
    }
  };
  const shown = () => !p.$("app-confirm-modal").hidden;
  for (const [cls, answer, want] of [["account-rename", "Renamed", ["rename", "Renamed"]], ["account-remove", undefined, ["remove", "a"]]]) {
    press(p.row("a").querySelector("." + cls), 1);
    await p.flush();
    assert.ok(shown(), cls + ": the first click opens the dialog");
    press(p.$("app-confirm-modal"), 2);
    p.$("app-confirm-modal").dispatchEvent(new p.window.MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    await p.tick(0);
    assert.ok(shown(), cls + ": the second click of the double click leaves it open");
    if (answer !== undefined) p.$("app-confirm-input").value = answer;
    p.click(p.$("app-confirm-ok"));
    await p.tick(0);
    assert.deepEqual(sent[sent.length - 1], want, cls);
  }
  // A click of its own on the backdrop still cancels.
  press(p.row("b").querySelector(".account-rename"), 1);
  await p.flush();
  press(p.$("app-confirm-modal"), 1);
  await p.tick(0);
  assert.ok(!shown());
  assert.equal(sent.length, 2);
  p.close();
});

test("rename sends only a changed name; add shows errors and the macOS refusal disables adding", async () => {
  const renames = [];
  const p = await openAccounts([account("a"), account("b")], {
    rename_account: (args) => renames.push(args),
    add_account: (args) => {
      if (args.name === "dup") throw new Error("name taken");
      if (args.name === "old") throw new Error("Multiple accounts require macOS 14 or newer.");
      return { id: "acct-3" };
    },
  });
  for (const answer of ["   ", "Name a", " New "]) {
    p.click(p.row("a").querySelector(".account-rename"));
    await p.flush();
    p.$("app-confirm-input").value = answer;
    p.click(p.$("app-confirm-ok"));
    await p.tick(0);
  }
  assert.deepEqual(renames, [{ id: "a", name: "New" }]);

  p.$("new_account_name").value = "dup";
  p.click(p.$("add_account"));
  await p.tick(0);
  assert.equal(p.$("app-confirm-msg").textContent, "Error: name taken");
  assert.equal(p.$("new_account_name").value, "dup");
  p.click(p.$("app-confirm-ok"));
  await p.flush();
  p.$("new_account_name").value = "ok";
  p.key(p.$("new_account_name"), "Enter");
  await p.tick(0);
  assert.equal(p.$("new_account_name").value, "");
  p.$("new_account_name").value = "old";
  p.click(p.$("add_account"));
  await p.tick(0);
  assert.equal(p.$("macos-note").hidden, false);
  assert.equal(p.$("add_account").disabled, true);
  assert.equal(p.$("new_account_name").disabled, true);
  assert.deepEqual(p.api.callsOf("add_account").map((c) => c.args.name), ["dup", "ok", "old"]);
  p.close();
});

// One click makes one account. The fault seen: the name read when the click
// came, mid-typing ("Sa"), and the keys typed on landing on the button the
// click had focused, where the space of "Sales line" was a second click.
// While an add runs its button is off and any second add is refused.
test("one click or Enter makes one account: a second click or Enter while the add runs is refused", async () => {
  let release = null;
  const p = await openAccounts([account("a")], {
    add_account: (args) =>
      new Promise((resolve) => {
        release = () => {
          p.host.list.push(account("n" + p.host.list.length, { name: args.name }));
          resolve({ id: "n" });
        };
      }),
  });
  const field = p.$("new_account_name");
  const add = p.$("add_account");
  const cases = [
    ["a double click", () => [p.click(add), p.click(add)]],
    ["Enter, then a click", () => [p.key(field, "Enter"), p.click(add)]],
    ["a click, then Enter", () => [p.click(add), p.key(field, "Enter")]],
  ];
  for (const [what, act] of cases) {
    const before = p.api.callsOf("add_account").length;
    field.value = "Sales line";
    act();
    await p.flush();
    assert.equal(p.api.callsOf("add_account").length, before + 1, what);
    assert.equal(add.disabled, true, what + ": the button is off while the add runs");
    // Another try before the answer (a space typed on the focused button).
    p.click(add);
    await p.flush();
    assert.equal(p.api.callsOf("add_account").length, before + 1, what);
    release();
    await p.tick(0);
    assert.equal(add.disabled, false, what);
    assert.equal(field.value, "", what);
  }
  assert.deepEqual(p.api.callsOf("add_account").map((c) => c.args.name), ["Sales line", "Sales line", "Sales line"]);
  assert.deepEqual(p.rows().map((r) => r.querySelector(".account-name").textContent),
    ["Name a", "Sales line", "Sales line", "Sales line"]);

  // What is typed while the add runs stays in the field.
  field.value = "Support";
  p.click(add);
  await p.flush();
  field.value = "Support 2";
  release();
  await p.tick(0);
  assert.equal(field.value, "Support 2");
  p.close();
});

// A selector's specificity as one number (ids, then classes, attributes
// and pseudo-classes, then types; :not() counts its argument).
function specificity(selector) {
  const s = selector.replace(/:not\(([^)]*)\)/g, " $1");
  const ids = (s.match(/#[\w-]+/g) || []).length;
  const classes = (s.match(/\.[\w-]+|\[[^\]]*\]|:(?!:)[\w-]+/g) || []).length;
  const types = (s.replace(/#[\w-]+|\.[\w-]+|\[[^\]]*\]|::?[\w-]+/g, " ").match(/[a-zA-Z][\w-]*/g) || []).length;
  return ids * 1e6 + classes * 1e3 + types;
}

// The value of |prop| that the page's style sheets give |el| by the cascade
// (specificity, then order), as declared: custom properties unresolved.
function declared(p, el, prop) {
  let best = { weight: -1, value: "" };
  for (const sheet of Array.from(p.document.styleSheets)) {
    for (const rule of Array.from(sheet.cssRules)) {
      if (!rule.selectorText || !rule.style || !rule.style.getPropertyValue(prop)) continue;
      for (const selector of rule.selectorText.split(",")) {
        if (!el.matches(selector)) continue;
        const weight = specificity(selector);
        if (weight >= best.weight) best = { weight, value: rule.style.getPropertyValue(prop) };
      }
    }
  }
  return best.value;
}

test("the rename dialog's OK has the primary look; only the removal's has the danger look", async () => {
  const p = await openAccounts([account("a"), account("b")], { rename_account: null, remove_account: null });
  const style = p.document.createElement("style");
  style.textContent = readRepoFile("settings-ui/style.css");
  p.document.head.appendChild(style);
  const ok = () => p.$("app-confirm-ok");
  const cases = [
    ["rename", "account-rename", "var(--accent)"],
    ["remove", "account-remove", "var(--danger)"],
    ["rename after a removal", "account-rename", "var(--accent)"],
  ];
  for (const [what, cls, background] of cases) {
    p.click(p.row("a").querySelector("." + cls));
    await p.flush();
    assert.equal(declared(p, ok(), "background"), background, what);
    assert.equal(ok().classList.contains("is-danger"), background === "var(--danger)", what);
    p.click(p.$("app-confirm-cancel"));
    await p.tick(0);
  }
  p.close();
});

// The settings window with every panel module mounted; |gate|(command)
// answers a command the test holds back.
async function openWithPanels(answers, record) {
  const scriptFiles = {};
  for (const name of ["vellum-lang-list.js", "vellum-engine-list.js"]) scriptFiles[name] = "page-scripts/" + name;
  for (const name of ["panel-cloud.js", "panel-security.js", "panel-translate.js", "panel-phrases.js", "settings-backup.js",
    "contacts-backup.js", "panel-backup.js"]) {
    scriptFiles[name] = "settings-ui/" + name;
  }
  return openPage({ record: Object.assign({ ui_lang: "en" }, record || {}), invoke: answers, scriptFiles });
}

// Every form of the settings window that adds or removes something: while
// its request is on its way the button is off and a second try (a click, or
// the form's key) sends nothing and opens no dialog; the answer brings the
// button back.
test("every adding or removing form of the settings window runs once at a time", async () => {
  const held = { command: null, releases: [] };
  const gate = (command, answer) => (args) => {
    if (held.command !== command) return answer(args);
    return new Promise((resolve) => held.releases.push(() => resolve(answer(args))));
  };
  let p = null;
  const accounts = [account("a"), account("b")];
  const phrases = [{ id: "p1", text: "One", order: 0, updatedAt: 1 }, { id: "p2", text: "Two", order: 1, updatedAt: 1 }];
  p = await openWithPanels(
    Object.assign(
      {
        list_accounts: () => copy(accounts),
        membership_status: { logged_in: false, api_base: "" },
        get_lock_status: { enabled: false },
        set_settings: gate("set_settings", (args) => {
          p.store.record = copy(args.settings);
          return null;
        }),
        list_open_account_tabs: [],
      },
      Object.fromEntries(["rename_account", "remove_account", "set_app_lock_password", "change_app_lock_password",
        "disable_app_lock", "membership_login", "membership_logout"].map((c) => [c, gate(c, () => null)])),
    ),
    { quick_phrases_json: JSON.stringify(phrases) },
  );
  const dialogShown = () => !p.$("app-confirm-modal").hidden;
  const answerDialog = async (value) => {
    await p.flush();
    if (value !== undefined) p.$("app-confirm-input").value = value;
    p.click(p.$("app-confirm-ok"));
    await p.flush();
  };
  const rowButton = (id, cls) => p.document.querySelector('#accounts-list [data-account-id="' + id + '"] .' + cls);
  const setValue = (id, value) => (p.$(id).value = value);

  p.click(p.$("waqp-phrase-settings"));
  await p.api.settle();
  await p.flush();
  const cases = [
    {
      what: "rename an account", command: "rename_account", button: () => rowButton("b", "account-rename"),
      start: async () => {
        p.click(rowButton("a", "account-rename"));
        await answerDialog("New");
      },
      again: () => p.click(rowButton("b", "account-rename")),
    },
    {
      what: "remove an account", command: "remove_account", button: () => rowButton("b", "account-remove"),
      start: async () => {
        p.click(rowButton("a", "account-remove"));
        await answerDialog();
      },
      again: () => p.click(rowButton("b", "account-remove")),
    },
    {
      what: "add a quick phrase", command: "set_settings", button: () => p.$("phrase-manage-add"),
      start: () => {
        setValue("phrase-manage-new", "Three");
        p.click(p.$("phrase-manage-add"));
      },
      again: () => {
        setValue("phrase-manage-new", "Four");
        p.key(p.$("phrase-manage-new"), "Enter", { ctrlKey: true });
        assert.equal(p.$("phrase-manage-new").value, "Four", "the refused phrase stays in the box");
      },
    },
    {
      what: "delete a quick phrase", command: "set_settings",
      button: () => p.document.querySelectorAll("#phrase-manage-list .phrase-delete")[1],
      start: () => p.click(p.document.querySelectorAll("#phrase-manage-list .phrase-delete")[0]),
      again: () => p.click(p.document.querySelectorAll("#phrase-manage-list .phrase-delete")[1]),
    },
    {
      what: "set the lock password", command: "set_app_lock_password", button: () => p.$("enable_lock"),
      start: () => {
        setValue("lock_pw1", "secret1");
        setValue("lock_pw2", "secret1");
        p.click(p.$("enable_lock"));
      },
      again: () => p.click(p.$("enable_lock")),
    },
    {
      what: "change the lock password", command: "change_app_lock_password", button: () => p.$("change_pw"),
      start: async () => {
        p.click(p.$("change_pw"));
        await answerDialog("secret1");
        await answerDialog("secret2");
      },
      again: () => p.click(p.$("change_pw")),
    },
    {
      what: "clear the lock password", command: "disable_app_lock", button: () => p.$("disable_lock"),
      start: async () => {
        p.click(p.$("disable_lock"));
        await answerDialog("secret2");
      },
      again: () => p.click(p.$("disable_lock")),
    },
    {
      what: "sign in to the cloud account", command: "membership_login", button: () => p.$("membership_login"),
      start: () => {
        setValue("membership_email", "user@example.com");
        setValue("membership_password", "pw123456");
        p.click(p.$("membership_login"));
      },
      again: () => p.click(p.$("membership_login")),
    },
    {
      what: "sign out of the cloud account", command: "membership_logout", button: () => p.$("membership_logout"),
      start: () => p.click(p.$("membership_logout")),
      again: () => p.click(p.$("membership_logout")),
    },
    {
      what: "import a settings backup", command: "set_settings", button: () => p.$("sb-btn-import"),
      start: () => {
        const file = { schema: "vellumbrook-backup", version: 1, settings: { translate_font_size: 17 } };
        p.window.OmbrelinSettingsBackup.importFile({ text: async () => JSON.stringify(file) });
      },
      again: () => p.window.OmbrelinSettingsBackup.importFile({ text: async () => "{}" }),
    },
  ];
  for (const c of cases) {
    held.command = c.command;
    const before = p.api.callsOf(c.command).length;
    await c.start();
    await p.flush();
    assert.equal(p.api.callsOf(c.command).length, before + 1, c.what + ": sent");
    assert.equal(c.button().disabled, true, c.what + ": the button is off while it runs");
    await c.again();
    await p.flush();
    assert.equal(p.api.callsOf(c.command).length, before + 1, c.what + ": the second try sends nothing");
    assert.equal(dialogShown(), false, c.what + ": the second try asks nothing");
    held.command = null;
    for (const release of held.releases.splice(0)) release();
    await p.api.settle();
    await p.flush();
    // An alert that tells the outcome ("Password changed").
    if (dialogShown()) await answerDialog();
    assert.equal(c.button().disabled, false, c.what + ": the button is back");
  }
  assert.equal(p.store.record.translate_font_size, 17);
  p.close();
});

test("the proxy dialog: inherit switch, need-host note, a stored password never sent back, the exit-IP check", async () => {
  const sent = [];
  const checks = [];
  const p = await openAccounts(
    [account("a", { proxy: { scheme: "socks5", host: "10.1.1.1", port: 1080, username: "u", password: "", has_password: true } }), account("b")],
    {
      set_account_proxy: (args) => sent.push(args),
      check_proxy: (args) => {
        checks.push(args);
        return { ok: false, error: "timeout", via: "socks5://10.1.1.1:1080" };
      },
    },
  );
  assert.equal(p.row("a").querySelector(".account-proxy").textContent, "Proxy ✓");
  assert.equal(p.row("a").querySelector(".account-proxy").title, "socks5://10.1.1.1:1080");
  assert.equal(p.row("b").querySelector(".account-proxy").title, "Use global default");
  p.click(p.row("a").querySelector(".account-proxy"));
  assert.equal(p.$("account-proxy-modal").hidden, false);
  assert.equal(p.$("acct_proxy_subtitle").textContent, "Proxy for “Name a” (a)");
  assert.equal(p.$("acct_proxy_inherit").checked, false);
  assert.equal(p.$("acct_proxy_scheme").value, "socks5");
  assert.equal(p.$("acct_proxy_password").value, "");
  assert.notEqual(p.$("acct_proxy_password").placeholder, "");

  p.click(p.$("acct_proxy_check"));
  await p.tick(0);
  assert.deepEqual(checks[0], { accountId: "a", proxy: { scheme: "socks5", host: "10.1.1.1", port: 1080, username: "u", password: "" } });
  assert.equal(p.$("acct_proxy_note").textContent, "Failed · timeout · socks5://10.1.1.1:1080");

  p.$("acct_proxy_port").value = "0";
  p.click(p.$("acct_proxy_save"));
  await p.tick(0);
  assert.equal(p.$("acct_proxy_note").textContent, "Proxy port: enter a whole number from 1 to 65535.");
  assert.equal(p.$("acct_proxy_port").getAttribute("aria-invalid"), "true");
  assert.equal(sent.length, 0);
  p.$("acct_proxy_host").value = "";
  p.$("acct_proxy_port").value = "";
  p.click(p.$("acct_proxy_save"));
  await p.tick(0);
  assert.equal(p.$("acct_proxy_note").textContent, "Enter host and port, or use global default.");
  assert.equal(sent.length, 0);
  p.$("acct_proxy_host").value = "10.1.1.1";

  p.$("acct_proxy_port").value = "1081";
  p.click(p.$("acct_proxy_save"));
  await p.tick(0);
  assert.deepEqual(sent[0], { id: "a", proxy: { scheme: "socks5", host: "10.1.1.1", port: 1081, username: "u", password: "" } });
  assert.equal(p.$("account-proxy-modal").hidden, true);
  assert.equal(p.note(), "Account proxy saved. Open tabs were recreated.");

  p.click(p.row("b").querySelector(".account-proxy"));
  assert.equal(p.$("acct_proxy_inherit").checked, true);
  assert.equal(p.$("acct_proxy_fields").hidden, true);
  p.click(p.$("acct_proxy_save"));
  await p.tick(0);
  assert.deepEqual(sent[1], { id: "b", proxy: null });
  p.close();
});

test("a proxy host the program cannot take is refused at its field in the page's language, and nothing is saved", async () => {
  const words = {
    en: {
      space: "Proxy host: a host cannot contain spaces.",
      port: "Proxy port: enter a whole number from 1 to 65535.",
      save: "Could not save changes: Proxy host: a host cannot contain spaces.",
    },
    zh: {
      space: "代理主机：主机不能包含空格。",
      port: "代理端口：请填写 1 到 65535 之间的整数。",
      save: "无法保存更改：代理主机：主机不能包含空格。",
    },
  };
  for (const lang of ["en", "zh"]) {
    const sent = [];
    let nativeRefuses = false;
    const p = await openAccounts(
      [account("a", { proxy: { scheme: "http", host: "bad host!!", port: 8080, username: "", password: "", has_password: false } })],
      {
        set_account_proxy: (args) => {
          if (nativeRefuses) throw new Error("Proxy host: a host cannot contain spaces.");
          sent.push(args);
          return null;
        },
      },
      lang,
    );
    // A stored host the program cannot use says so where it is mended.
    p.click(p.row("a").querySelector(".account-proxy"));
    assert.equal(p.$("acct_proxy_note").textContent, words[lang].space, lang);
    for (const [host, port, said] of [["my proxy", "8080", "space"], ["bad host!!", "99999", "space"], ["h", "99999", "port"]]) {
      p.$("acct_proxy_host").value = host;
      p.$("acct_proxy_port").value = port;
      p.click(p.$("acct_proxy_save"));
      await p.tick(0);
      assert.equal(p.$("acct_proxy_note").textContent, words[lang][said], lang + " " + host);
      assert.equal(p.$("acct_proxy_" + (said === "port" ? "port" : "host")).getAttribute("aria-invalid"), "true");
    }
    assert.equal(sent.length, 0, lang);
    // The program's own refusal reads the same.
    nativeRefuses = true;
    p.$("acct_proxy_host").value = "ok.example";
    p.$("acct_proxy_port").value = "8080";
    p.click(p.$("acct_proxy_save"));
    await p.tick(0);
    assert.equal(p.$("acct_proxy_note").textContent, words[lang].space, lang + " native");
    assert.equal(p.$("account-proxy-modal").hidden, false);
    // "Use global default" always saves.
    nativeRefuses = false;
    p.$("acct_proxy_host").value = "my proxy";
    p.$("acct_proxy_inherit").checked = true;
    p.click(p.$("acct_proxy_save"));
    await p.tick(0);
    assert.deepEqual(sent, [{ id: "a", proxy: null }], lang);
    p.close();

    // The preferences' custom proxy.
    const prefs = await openPage({ record: { ui_lang: lang } });
    const writes = prefs.store.writes.length;
    prefs.$("proxy_mode").value = "custom";
    prefs.$("proxy_host").value = "my proxy";
    prefs.$("proxy_port").value = "8080";
    await clickSave(prefs);
    assert.equal(prefs.store.writes.length, writes, lang + ": nothing saved");
    assert.equal(prefs.note(), words[lang].save, lang);
    assert.equal(prefs.$("proxy_host").getAttribute("aria-invalid"), "true");
    prefs.close();
  }
});

test("Escape closes each of the window's dialogs and the keyboard goes back to the button that opened it", async () => {
  const p = await openAccounts([account("a"), account("b")], {
    get_account_fingerprint: { userAgent: "x" },
    rename_account: () => null,
  });
  // A real click leaves the keyboard on the button clicked.
  const press = async (button) => {
    button.focus();
    p.click(button);
    await p.tick(0);
  };
  const cases = [
    [".account-proxy", "account-proxy-modal"],
    [".account-fingerprint", "fingerprint-modal"],
    [".account-rename", "app-confirm-modal"],
    [".account-remove", "app-confirm-modal"],
  ];
  for (const [selector, dialog] of cases) {
    const button = p.row("b").querySelector(selector);
    await press(button);
    assert.equal(p.$(dialog).hidden, false, selector);
    assert.ok(p.$(dialog).contains(p.document.activeElement), selector + ": the dialog has the keyboard");
    p.key(p.document.activeElement, "Escape");
    await p.tick(0);
    assert.equal(p.$(dialog).hidden, true, selector);
    assert.equal(p.document.activeElement, button, selector);
  }
  // Closed by its own buttons, the same.
  const proxy = p.row("a").querySelector(".account-proxy");
  await press(proxy);
  p.click(p.$("acct_proxy_close"));
  assert.equal(p.document.activeElement, proxy);
  const rename = p.row("a").querySelector(".account-rename");
  await press(rename);
  p.$("app-confirm-input").value = "New";
  p.click(p.$("app-confirm-ok"));
  await p.tick(0);
  await p.tick(0);
  assert.equal(p.document.activeElement, rename);
  // A question over the proxy dialog: Escape answers the question only.
  await press(proxy);
  p.window.appAlert("note");
  await p.flush();
  p.key(p.$("app-confirm-ok"), "Escape");
  await p.tick(0);
  assert.equal(p.$("app-confirm-modal").hidden, true);
  assert.equal(p.$("account-proxy-modal").hidden, false);
  p.close();
});

test("the fingerprint dialog highlights the JSON safely and copies it", async () => {
  const p = await openAccounts([account("a")], {
    get_account_fingerprint: { userAgent: 'x<script>"', hardwareConcurrency: 8, webglVendor: null, mobile: false, ratio: -1.5e2, brands: ["A"] },
  });
  p.click(p.row("a").querySelector(".account-fingerprint"));
  await p.tick(0);
  const view = p.$("fingerprint_json");
  assert.equal(p.$("fingerprint-modal").hidden, false);
  assert.equal(view.querySelector("script"), null);
  assert.equal(view.querySelector(".fp-key").textContent, '"userAgent"');
  assert.equal(view.querySelector(".fp-string").textContent, '"x<script>\\""');
  assert.deepEqual(Array.from(view.querySelectorAll(".fp-number")).map((s) => s.textContent), ["8", "-150"]);
  assert.equal(view.querySelector(".fp-null").textContent, "null");
  assert.equal(view.querySelector(".fp-bool").textContent, "false");
  assert.equal(view.textContent, JSON.stringify(JSON.parse(view.textContent), null, 2));
  p.click(p.$("fingerprint_copy"));
  await p.flush();
  assert.equal(p.clipboard.text, view.textContent);
  assert.equal(p.$("fingerprint_note").textContent, "Copied to clipboard.");
  p.clipboard.failNext = true;
  p.click(p.$("fingerprint_copy"));
  await p.flush();
  assert.equal(p.$("fingerprint_note").textContent, "Could not copy.");
  p.click(p.$("fingerprint-modal"));
  assert.equal(p.$("fingerprint-modal").hidden, true);
  assert.equal(view.textContent, "");
  p.close();
});
