"use strict";
// The tab bar page: tabs drawn from list_account_tabs, the five native
// hooks, the pin, the chrome colours, the language, the add composer, the
// keyboard and the window buttons.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile, reject } = require("./harness");

const BODY = /<body>([\s\S]*)<\/body>/.exec(readRepoFile("settings-ui/tabs.html"))[1].replace(
  /<script[^>]*><\/script>/g,
  "",
);

const TABS = [
  { id: "a", name: "Alpha", unread: 0, active: true },
  { id: "b", name: "Beta", unread: 100, active: false },
];

async function open(answers) {
  const page = createPage({
    html: "<!doctype html><html lang=\"zh\"><head></head><body>" + BODY + "</body></html>",
    invoke: Object.assign(
      {
        get_lock_status: reject("Command get_lock_status not found"),
        get_settings: { ui_lang: "en_US" },
        list_account_tabs: TABS,
        get_always_on_top: false,
        toggle_always_on_top: true,
        get_theme: "system",
        switch_account: null,
        add_account: { id: "acct-1" },
        cycle_account_tab: null,
        open_accounts_settings: null,
        "plugin:window|is_maximized": false,
        "plugin:window|toggle_maximize": null,
        "plugin:window|minimize": null,
        "plugin:window|close": null,
        "plugin:window|start_dragging": null,
        "plugin:window|title": "Vellumbrook v2.6.6 | Alpha",
      },
      answers || {},
    ),
  });
  page.load("settings-ui/tabs.js");
  await page.flush(100);
  page.$ = (sel) => page.document.querySelector(sel);
  page.tabs = () => Array.from(page.document.querySelectorAll("#tabs .tab"));
  return page;
}

test("load draws the tabs, the pin, the title, the chrome and the language", async () => {
  const page = await open();
  const [a, b] = page.tabs();
  assert.equal(page.tabs().length, 2);
  assert.equal(a.dataset.accountId, "a");
  assert.equal(a.getAttribute("aria-current"), "page");
  assert.equal(a.querySelector(".tab-badge"), null);
  assert.equal(b.querySelector(".tab-label").textContent, "Beta");
  assert.equal(b.querySelector(".tab-badge").textContent, "99+");
  assert.equal(b.hasAttribute("aria-current"), false);
  assert.equal(page.$("#title").textContent, "Vellumbrook v2.6.6 | Alpha");
  assert.equal(page.document.documentElement.dataset.chrome, "dark"); // "system" is dark
  assert.equal(page.document.documentElement.lang, "en");
  assert.equal(page.$("#add").title, "Add account");
  assert.equal(page.$("#bar").getAttribute("aria-label"), "Vellumbrook accounts");
  assert.equal(page.$("#pin").getAttribute("aria-pressed"), "false");
  assert.equal(page.$("#pin").title, "Keep window on top");
  assert.equal(page.$("#maximize").title, "Maximize");
  page.close();
});

test("rows: badges, fallbacks and redrawing only on change", async () => {
  let rows = [
    { id: "x", unread: -1, active: false },
    { id: "", name: "", unread: 2.7 },
    { id: "y", name: "Why", unread: 99 },
  ];
  const page = await open({ list_account_tabs: () => rows });
  const labels = () => page.tabs().map((t) => t.querySelector(".tab-label").textContent);
  const badges = () => page.tabs().map((t) => (t.querySelector(".tab-badge") || { textContent: "" }).textContent);
  assert.deepEqual(labels(), ["x", "Account", "Why"]);
  assert.deepEqual(badges(), ["99+", "2", "99"]);

  // The same list again keeps the drawn tabs; one changed count redraws.
  const first = page.tabs()[0];
  page.window.__ombrelinRefreshAccountTabs();
  await page.flush(100);
  assert.equal(page.tabs()[0], first);
  rows = rows.map((r) => Object.assign({}, r));
  rows[2].unread = 0;
  page.window.__ombrelinRefreshAccountTabs();
  await page.flush(100);
  assert.notEqual(page.tabs()[0], first);
  assert.deepEqual(badges(), ["99+", "2", ""]);

  // A failed refresh keeps the tabs; a non-list answer empties them.
  page.api.answer("list_account_tabs", reject("locked"));
  page.window.__ombrelinRefreshAccountTabs();
  await page.flush(100);
  assert.equal(page.tabs().length, 3);
  page.api.answer("list_account_tabs", { not: "a list" });
  page.window.__ombrelinRefreshAccountTabs();
  await page.flush(100);
  assert.equal(page.tabs().length, 0);
  page.close();
});

test("hooks within 80 ms make one tab refresh; a click switches to an inactive tab", async () => {
  const page = await open();
  const before = page.api.callsOf("list_account_tabs").length;
  for (let i = 0; i < 5; i++) {
    page.window.__ombrelinRefreshAccountTabs();
    await page.flush(10);
  }
  assert.equal(page.api.callsOf("list_account_tabs").length, before);
  await page.flush(80);
  assert.equal(page.api.callsOf("list_account_tabs").length, before + 1);

  const [a, b] = page.tabs();
  page.click(a);
  page.click(b);
  await page.api.settle();
  assert.deepEqual(
    page.api.callsOf("switch_account").map((c) => c.args),
    [{ id: "b" }],
  );
  page.close();
});

// An account whose page keeps ending is marked on its tab, with why in the
// tooltip in the page's language, until a list says otherwise; a click on
// its tab asks for it again even while it is the active one.
test("a stopped account is marked on its tab and its tab asks for it again, active or not", async () => {
  let rows = [
    { id: "a", name: "Alpha", unread: 0, active: true, stopped: true },
    { id: "b", name: "Beta", unread: 3, active: false, stopped: true },
    { id: "c", name: "Gamma", unread: 0, active: false, stopped: "yes" },
  ];
  const page = await open({ list_account_tabs: () => rows });
  const marked = () => page.tabs().map((t) => !!t.querySelector(".tab-mark"));
  assert.deepEqual(marked(), [true, true, false]);
  const [a, b, c] = page.tabs();
  assert.equal(a.title, "Alpha\nStopped: no new messages arrive until it is loaded again. Click to load it again.");
  assert.equal(a.querySelector(".tab-mark").getAttribute("aria-label"), "Stopped");
  assert.equal(b.querySelector(".tab-badge").textContent, "3");
  assert.equal(c.title, "Gamma");
  page.click(a);
  page.click(b);
  page.click(c);
  await page.api.settle();
  assert.deepEqual(
    page.api.callsOf("switch_account").map((call) => call.args),
    [{ id: "a" }, { id: "b" }, { id: "c" }],
  );

  // In Chinese.
  page.api.answer("get_lock_status", { ui_lang: "zh" });
  page.window.__ombrelinRefreshTabsLang();
  await page.flush();
  assert.equal(page.tabs()[0].title, "Alpha\n已停止运行：重新加载之前不会收到新消息。点击即可重新加载。");
  assert.equal(page.tabs()[0].querySelector(".tab-mark").getAttribute("aria-label"), "已停止运行");

  // Loaded again: the mark goes, and the active tab's click does nothing.
  rows = rows.map((r) => Object.assign({}, r, { stopped: false }));
  page.window.__ombrelinRefreshAccountTabs();
  await page.flush(100);
  assert.deepEqual(marked(), [false, false, false]);
  assert.equal(page.tabs()[0].title, "Alpha");
  const switches = page.api.callsOf("switch_account").length;
  page.click(page.tabs()[0]);
  await page.api.settle();
  assert.equal(page.api.callsOf("switch_account").length, switches);
  page.close();
});

test("the pin shows the native state and ignores a second press while one runs", async () => {
  let release;
  const page = await open({
    get_always_on_top: true,
    toggle_always_on_top: () => new Promise((resolve) => (release = resolve)),
  });
  const pin = page.$("#pin");
  assert.equal(pin.getAttribute("aria-pressed"), "true");
  assert.equal(pin.title, "Unpin from top");
  page.click(pin);
  page.click(pin);
  await page.flush();
  assert.equal(page.api.callsOf("toggle_always_on_top").length, 1);
  release(false);
  await page.flush();
  assert.equal(pin.getAttribute("aria-pressed"), "false");
  assert.equal(pin.title, "Keep window on top");

  // A failed toggle shows the state read back.
  page.api.answer("toggle_always_on_top", reject("locked"));
  page.click(pin);
  await page.flush();
  assert.equal(pin.getAttribute("aria-pressed"), "true");
  page.api.answer("get_always_on_top", false);
  page.window.__ombrelinRefreshPin();
  await page.flush();
  assert.equal(pin.getAttribute("aria-pressed"), "false");
  page.close();
});

test("chrome colours follow the theme; the language follows the settings", async () => {
  const page = await open({ get_lock_status: { ui_lang: "fr" } });
  const root = page.document.documentElement;
  assert.equal(root.lang, "zh-CN");
  assert.equal(page.$("#add").title, "添加账号");
  assert.equal(page.$("#composer-cancel").textContent, "取消");
  for (const [theme, chrome] of [["LIGHT", "light"], ["blush", "light"], ["aurora", "light"], ["midnight", "dark"], ["system", "dark"], ["candy", "light"]]) {
    page.api.answer("get_theme", theme);
    page.window.__ombrelinRefreshChromeTheme();
    await page.flush();
    assert.equal(root.dataset.chrome, chrome, theme);
  }
  page.api.answer("get_theme", reject("boom"));
  page.window.__ombrelinRefreshChromeTheme();
  await page.flush();
  assert.equal(root.dataset.chrome, "light");

  page.api.answer("get_lock_status", { ui_lang: "en-GB" });
  page.window.__ombrelinRefreshTabsLang();
  await page.flush();
  assert.equal(root.lang, "en");
  assert.equal(page.$("#minimize").title, "Minimize");
  assert.equal(page.$("#account-name").placeholder, "Account name");
  // Both sources failing: Chinese.
  page.api.answer("get_lock_status", reject("x"));
  page.api.answer("get_settings", reject("y"));
  page.window.__ombrelinRefreshTabsLang();
  await page.flush();
  assert.equal(root.lang, "zh-CN");
  assert.equal(page.$("#pin").title, "窗口置顶");

  page.api.answer("plugin:window|title", "Vellumbrook v2.6.6 | Beta");
  page.window.__ombrelinRefreshTitle();
  await page.flush();
  assert.equal(page.$("#title").textContent, "Vellumbrook v2.6.6 | Beta");
  page.close();
});

test("the composer: blank names stay in the page, host errors and the busy notice show", async () => {
  const page = await open();
  const field = page.$("#account-name");
  page.click(page.$("#add"));
  assert.equal(page.$("#bar").hidden, true);
  assert.equal(page.$("#composer").hidden, false);
  assert.equal(page.document.activeElement, field);

  page.type(field, "   ");
  page.key(field, "Enter");
  await page.flush();
  assert.equal(page.$("#composer-error").textContent, "Enter a name");
  assert.equal(page.api.callsOf("add_account").length, 0);

  page.api.answer("add_account", reject("请稍候，账号窗口正在切换"));
  page.type(field, "  Work ");
  page.click(page.$("#composer-add"));
  await page.flush();
  assert.deepEqual(page.api.callsOf("add_account")[0].args, { name: "Work" });
  assert.equal(page.$("#composer-error").textContent, "请稍候，账号窗口正在切换");
  assert.equal(page.$("#composer").hidden, false);
  assert.equal(page.$("#composer-add").disabled, false);

  page.api.answer("add_account", { id: "acct-1" });
  const before = page.api.callsOf("list_account_tabs").length;
  page.key(field, "Enter");
  await page.flush(100);
  assert.equal(page.$("#composer").hidden, true);
  assert.equal(page.$("#bar").hidden, false);
  assert.equal(page.$("#composer-error").textContent, "");
  assert.equal(page.api.callsOf("list_account_tabs").length, before + 1);

  page.click(page.$("#add"));
  page.type(field, "x");
  page.key(field, "Escape");
  await page.flush();
  assert.equal(page.$("#composer").hidden, true);
  assert.equal(page.api.callsOf("add_account").length, 2);
  page.close();
});

test("F2 and F3 step through the tabs unless a modifier is held or an add runs", async () => {
  let release;
  const page = await open();
  page.key(page.document.body, "F2");
  const shifted = page.key(page.document.body, "F3", { shiftKey: true });
  page.click(page.$("#add"));
  const f3 = page.key(page.$("#account-name"), "F3");
  await page.api.settle();
  assert.deepEqual(
    page.api.callsOf("cycle_account_tab").map((c) => c.args.delta),
    [-1, 1],
  );
  assert.equal(f3.defaultPrevented, true);
  assert.equal(shifted.defaultPrevented, false);

  page.api.answer("add_account", () => new Promise((resolve) => (release = resolve)));
  page.type(page.$("#account-name"), "Work");
  page.key(page.$("#account-name"), "Enter");
  await page.flush();
  page.key(page.document.body, "F2");
  await page.flush();
  assert.equal(page.api.callsOf("cycle_account_tab").length, 2);
  release(null);
  await page.flush();
  page.close();
});

test("window buttons, dragging by the empty title area and the settings button", async () => {
  const page = await open({ "plugin:window|is_maximized": true });
  const max = page.$("#maximize");
  assert.equal(max.title, "Restore");
  assert.equal(max.dataset.state, "restore");
  page.api.answer("plugin:window|is_maximized", false);
  page.click(max);
  page.click(page.$("#minimize"));
  page.click(page.$("#close"));
  await page.flush();
  assert.equal(max.title, "Maximize");
  assert.equal(page.api.callsOf("plugin:window|toggle_maximize").length, 1);
  assert.equal(page.api.callsOf("plugin:window|minimize").length, 1);
  assert.equal(page.api.callsOf("plugin:window|close").length, 1);

  page.pointerDown(page.$("#title"));
  page.pointerDown(page.$("#titlebar .filler"));
  page.pointerDown(page.$("#pin"));
  page.pointerDown(page.$("#tabs"));
  await page.flush();
  assert.equal(page.api.callsOf("plugin:window|start_dragging").length, 2);

  page.click(page.$("#settings"));
  await page.flush();
  assert.equal(page.api.callsOf("open_accounts_settings").length, 1);
  page.close();
});

test("without the desktop runtime every call fails with the runtime text", async () => {
  const page = createPage({
    invoke: null,
    html: "<!doctype html><html><head></head><body>" + BODY + "</body></html>",
  });
  page.load("settings-ui/tabs.js");
  await page.flush(100);
  assert.equal(page.document.querySelectorAll("#tabs .tab").length, 0);
  assert.equal(page.document.documentElement.lang, "zh-CN");
  page.click(page.document.getElementById("add"));
  page.type(page.document.getElementById("account-name"), "Work");
  page.click(page.document.getElementById("composer-add"));
  await page.flush();
  assert.equal(
    page.document.getElementById("composer-error").textContent,
    "Vellumbrook tabs require the desktop runtime.",
  );
  page.close();
});
