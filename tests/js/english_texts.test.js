"use strict";
// An English interface shows no Chinese: every settings panel (each opened,
// with the state that brings out its conditional texts, and the dialogs it
// opens), the sign-in and lock windows and the tab bar, rendered in English
// and read for Han, kana, hangul and CJK punctuation in their text and in
// the attributes a user reads. Only data that is Chinese by definition may
// show: language names written in their own language and the contacts
// export's country names ("English (Chinese)").
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile, reject } = require("./harness");

// Han (with extensions and compatibility forms), kana, hangul, bopomofo,
// CJK symbols and punctuation, full-width forms.
const CJK =
  /[\u2e80-\u2fdf\u3000-\u303f\u3040-\u30ff\u3100-\u312f\u3130-\u318f\u31a0-\u31ff\u3200-\u32ff\u3300-\u33ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]|[\u{20000}-\u{3134f}]/u;

const COUNTRY_NAMES = new Set(JSON.parse(readRepoFile("settings-ui/country-dial-codes.json")).map((row) => row[0]));
// Language names in their own language: the interface language picker.
const OWN_LANGUAGE_NAMES = new Set(["中文"]);

// |el| holds the text (or the attribute).
function allowed(text, el) {
  const t = text.trim();
  // A country of the contacts export is listed with its dialling code.
  if (OWN_LANGUAGE_NAMES.has(t) || COUNTRY_NAMES.has(t.replace(/ \(\+\d+\)$/, ""))) return true;
  // The translation panel's rail icon is the character for "writing", the
  // usual translation pictogram, hidden from screen readers; not a text.
  return t === "文" && el.classList.contains("glyph") && el.getAttribute("aria-hidden") === "true";
}

const READ_ATTRIBUTES = ["title", "placeholder", "aria-label", "alt", "label", "value", "data-tooltip"];

// Every piece of text a user can be shown, with where it is: text nodes
// (hidden ones too: they show when their state comes) outside scripts and
// style sheets, the attributes read out or shown, and the document title.
function chineseIn(document) {
  const found = [];
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e.nodeType === 1 && parts.length < 4; e = e.parentElement) {
      parts.unshift(e.tagName.toLowerCase() + (e.id ? "#" + e.id : ""));
    }
    return parts.join(" > ");
  };
  const walker = document.createTreeWalker(document.documentElement, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (parent && /^(SCRIPT|STYLE|TEMPLATE)$/.test(parent.tagName)) continue;
    if (CJK.test(node.data) && !allowed(node.data, parent)) found.push(where(parent) + ": " + node.data.trim());
  }
  for (const el of Array.from(document.querySelectorAll("*"))) {
    for (const name of READ_ATTRIBUTES) {
      if (name === "value" && !(el.tagName === "INPUT" && /^(button|submit|reset)$/i.test(el.type))) continue;
      const value = el.getAttribute(name);
      if (value && CJK.test(value) && !allowed(value, el)) found.push(where(el) + " [" + name + "]: " + value);
    }
  }
  if (CJK.test(document.title)) found.push("title: " + document.title);
  return found;
}

function assertEnglish(page, what) {
  assert.deepEqual(chineseIn(page.document), [], what + " shows Chinese in an English interface");
}

// ---------------------------------------------------------------------------
// The settings window.

const DEFAULTS = JSON.parse(readRepoFile("tests/settings/golden/settings_default.json"));
const PANEL_SCRIPTS = {};
for (const name of ["vellum-lang-list.js", "vellum-engine-list.js"]) PANEL_SCRIPTS[name] = "page-scripts/" + name;
for (const name of ["panel-cloud.js", "panel-security.js", "panel-translate.js", "panel-phrases.js", "settings-backup.js",
  "contacts-backup.js", "panel-backup.js"]) {
  PANEL_SCRIPTS[name] = "settings-ui/" + name;
}

const NOTICES = ["not_json", "cut_short", "empty", "bad_value", "unreadable"].map((reason, i) => ({
  id: "/d/settings.json.rejected-" + i,
  file: ["settings.json", "accounts.json", "app-lock.json"][i % 3],
  copy: i === 4 ? "" : "/d/settings.json.rejected-" + i,
  copy_error: i === 4 ? "cannot rename: Read-only file system" : "",
  reason,
  detail: "the reader's words",
  kept: ["settings", "accounts", "password", "reset", "settings"][i],
}));

const CONTACTS_META = {
  ready: true,
  groupList: [{ id: "g1@g.us", name: "Suppliers", participantsCount: 3 }],
  labelList: [{ id: "l1", name: "Customers", count: 2 }],
  chatData: { chatsLength: 4, contactsLength: 2 },
  countryData: [
    { name: "Germany (德国)", iso: "de", dialCode: "49", count: 1 },
    { name: "China (中国)", iso: "cn", dialCode: "86", count: 2 },
  ],
  storeVia: "require",
};

// The settings page in English with every panel script, the states that
// bring out the conditional texts (a running focus session, no tray and no
// global shortcut, set-aside files, a signed-in cloud account, open
// accounts with their contacts), |record| merged over the defaults.
async function settingsPage(record, answers) {
  const store = { record: Object.assign(JSON.parse(JSON.stringify(DEFAULTS)), { ui_lang: "en" }, record || {}) };
  const page = createPage({
    html: readRepoFile("settings-ui/index.html"),
    url: "vellum://localhost/index.html",
    scriptFiles: PANEL_SCRIPTS,
    invoke: Object.assign(
      {
        get_settings: () => JSON.parse(JSON.stringify(store.record)),
        set_settings: (args) => {
          store.record = JSON.parse(JSON.stringify(args.settings));
          return null;
        },
        file_notices: NOTICES,
        dismiss_file_notices: null,
        list_accounts: [
          { id: "default", name: "Main", order: 0, unread: 2, open: true, notifications_enabled: true, proxy: null },
          { id: "b", name: "Sales line", order: 1, unread: 0, open: false, notifications_enabled: false,
            proxy: { scheme: "socks5", host: "10.0.0.1", port: 1080, username: "", password: "" } },
        ],
        get_productivity_status: { focus_active: true, focus_until_epoch_secs: 4102444800, focus_remaining_secs: 1500 },
        get_lock_status: {
          enabled: true, biometric_available: true, biometric_enabled: false, biometric_label: "Fingerprint",
          ui_lang: "en", tray_available: false, global_shortcut_available: false, idle_available: false,
          lock_on_launch: true, lock_on_hide: false, idle_minutes: 0,
        },
        membership_status: { logged_in: true, email: "user@example.test", hide_online_support_menu: false, api_base: "" },
        list_open_account_tabs: [{ id: "default", name: "Main" }],
        contacts_backup_call: (args) => {
          if (args.action === "PING") return { ok: true, data: { ready: true } };
          if (args.action === "GET_META") return { ok: true, data: CONTACTS_META };
          return { ok: true, data: { rows: [] } };
        },
        get_account_fingerprint: { userAgent: "Mozilla/5.0", platform: "Win32", languages: ["en-US"] },
        check_for_update: { available: false, version: "0.0.0" },
        test_notification: "",
      },
      answers || {},
    ),
    before(window) {
      window.fetch = async (url) => {
        if (String(url) !== "country-dial-codes.json") throw new Error("no such file: " + url);
        const text = readRepoFile("settings-ui/country-dial-codes.json");
        return { ok: true, json: async () => JSON.parse(text) };
      };
    },
  });
  for (const s of ["settings-ui/i18n.js", "settings-ui/theme.js", "settings-ui/confirm.js", "settings-ui/once.js", "settings-ui/hotkey.js",
    "settings-ui/file-notice.js", "settings-ui/refusals.js", "settings-ui/main.js"]) {
    page.load(s);
  }
  page.store = store;
  page.$ = (id) => page.document.getElementById(id);
  await page.until(page.window.__vellumSettingsReady);
  await settle(page);
  return page;
}

async function settle(page) {
  for (let i = 0; i < 3; i++) {
    await page.api.settle();
    await page.flush(50);
  }
}

const PANELS = ["overview", "accounts", "focus", "appearance", "interface", "notifications", "preferences", "membership",
  "translation", "backup", "security", "about"];

test("every settings panel, opened in English, shows no Chinese", async () => {
  const page = await settingsPage();
  const rail = Array.from(page.document.querySelectorAll("[data-panel-target]"), (b) => b.getAttribute("data-panel-target"));
  assert.deepEqual(rail, PANELS, "the test opens every panel of the rail");
  assert.equal(page.document.documentElement.getAttribute("lang"), "en");
  for (const name of PANELS) {
    page.click(page.document.querySelector('[data-panel-target="' + name + '"]'));
    await settle(page);
    const section = page.document.querySelector('section[data-panel="' + name + '"]');
    assert.equal(section.hidden, false, name);
    assert.ok(section.textContent.trim(), name + " is rendered");
    assertEnglish(page, "the " + name + " panel");
  }
  // What the panels' modules built is there to be read.
  assert.ok(page.$("panel-translation").querySelectorAll(".card").length > 0);
  assert.ok(page.document.querySelector(".file-notice li"), "the set-aside notice is shown");
  assert.ok(page.document.querySelector("#panel-accounts .account-row, #panel-accounts li"), "the accounts are listed");
  assert.match(page.$("cb-country-list").textContent, /Germany \(德国\)/, "the country table's names are the data's own");
  page.close();
});

test("the settings window's states and dialogs in English show no Chinese", async () => {
  // No focus session, the tray and shortcut there, signed out, no notices.
  const quiet = await settingsPage({ close_to_tray: false }, {
    get_productivity_status: { focus_active: false, focus_until_epoch_secs: 0, focus_remaining_secs: 0 },
    get_lock_status: { enabled: false, biometric_available: false, biometric_enabled: false, biometric_label: "", ui_lang: "en",
      tray_available: true, global_shortcut_available: true, idle_available: true },
    membership_status: { logged_in: false, email: "", hide_online_support_menu: false, api_base: "" },
    file_notices: [],
  });
  for (const name of PANELS) {
    quiet.click(quiet.document.querySelector('[data-panel-target="' + name + '"]'));
    await settle(quiet);
    assertEnglish(quiet, "the " + name + " panel with nothing running");
  }
  quiet.close();

  // The dialogs the accounts panel opens: the fingerprint, the proxy, the
  // rename prompt and the remove confirmation.
  const page = await settingsPage();
  page.click(page.document.querySelector('[data-panel-target="accounts"]'));
  await settle(page);
  // Dialogs shown: the page's own and those of confirm.js, none under a
  // hidden element.
  const openDialogs = () =>
    Array.from(page.document.querySelectorAll("[role=dialog], [role=alertdialog]")).filter((d) => !d.closest("[hidden]")).length;
  const closeDialog = async () => {
    const shown = Array.from(page.document.querySelectorAll("[role=dialog], [role=alertdialog]")).find((d) => !d.closest("[hidden]"));
    const button = Array.from(shown.querySelectorAll("button")).find((b) => /^(Close|Cancel)$/.test(b.textContent.trim()));
    page.click(button);
    await settle(page);
  };
  assert.equal(openDialogs(), 0, "no dialog is open at first");
  const opened = [];
  for (const label of ["Fingerprint", "Proxy ✓", "Rename", "Remove"]) {
    const button = Array.from(page.$("panel-accounts").querySelectorAll("button")).find((b) => b.textContent.trim() === label);
    assert.ok(button, "the accounts panel offers " + label);
    page.click(button);
    await settle(page);
    assert.equal(openDialogs(), 1, label + " opens a dialog");
    opened.push(label);
    assertEnglish(page, "the " + label + " dialog");
    await closeDialog();
    assert.equal(openDialogs(), 0, label + " closes");
  }
  assert.equal(opened.length, 4);

  // The security panel's password prompts.
  page.click(page.document.querySelector('[data-panel-target="security"]'));
  await settle(page);
  for (const id of ["change_pw", "disable_lock"]) {
    page.click(page.$(id));
    await settle(page);
    assert.equal(openDialogs(), 1, id + " asks");
    assertEnglish(page, "the " + id + " prompt");
    await closeDialog();
    assert.equal(openDialogs(), 0, id + " closes");
  }
  page.close();
});

// ---------------------------------------------------------------------------
// The sign-in window, the lock window and the tab bar.

test("the sign-in window in English, signing in and registering, shows no Chinese", async () => {
  const page = createPage({
    html: readRepoFile("settings-ui/login.html"),
    clock: false,
    invoke: {
      get_settings: { ui_lang: "en", theme: "light" },
      file_notices: NOTICES,
      dismiss_file_notices: null,
      membership_login: reject("Incorrect password"),
      membership_register: reject("This email is already registered"),
      get_network_proxy: { mode: "system", proxy: null },
    },
  });
  page.load("settings-ui/theme.js");
  page.load("settings-ui/file-notice.js");
  page.load("settings-ui/login.js");
  await page.api.settle();
  await page.flush();
  const $ = (id) => page.document.getElementById(id);
  assert.equal(page.document.documentElement.lang, "en");
  assert.equal(page.document.querySelectorAll(".file-notice li").length, NOTICES.length, "the set-aside notice is shown");
  assertEnglish(page, "the sign-in form");
  $("login-email").value = "a@x.io";
  $("login-password").value = "pw";
  $("login-form").dispatchEvent(new page.window.Event("submit", { bubbles: true, cancelable: true }));
  await page.api.settle();
  await page.flush();
  assert.ok($("login-error").textContent, "a refused sign-in is told");
  assertEnglish(page, "the sign-in form with its error");
  page.click($("tab-register"));
  $("register-email").value = "a@x.io";
  $("register-password").value = "secret1";
  $("register-confirm").value = "secret2";
  $("register-form").dispatchEvent(new page.window.Event("submit", { bubbles: true, cancelable: true }));
  await page.flush();
  assertEnglish(page, "the register form");
  page.click($("login-network"));
  await page.api.settle();
  await page.flush();
  assert.equal($("network-form").hidden, false);
  $("network-mode").value = "custom";
  $("network-mode").dispatchEvent(new page.window.Event("change", { bubbles: true }));
  assertEnglish(page, "the network form");
  page.close();
});

test("the lock window in English, locked, refused and with a damaged record, shows no Chinese", async () => {
  for (const status of [
    { enabled: true, biometric_available: true, biometric_enabled: true, biometric_label: "Fingerprint", ui_lang: "en" },
    { enabled: true, biometric_available: false, biometric_enabled: false, biometric_label: "", ui_lang: "en",
      damaged: true, recovered: false },
  ]) {
    const page = createPage({
      html: readRepoFile("settings-ui/lock.html"),
      clock: false,
      invoke: {
        get_theme: "light",
        get_lock_status: status,
        file_notices: NOTICES,
        dismiss_file_notices: null,
        unlock_password: reject("Incorrect password"),
        unlock_biometric: reject("Biometric unlock failed"),
      },
    });
    for (const s of ["settings-ui/theme.js", "settings-ui/confirm.js", "settings-ui/file-notice.js", "settings-ui/refusals.js", "settings-ui/lock.js"]) {
      page.load(s);
    }
    await page.api.settle();
    await page.flush();
    assert.equal(page.document.documentElement.lang, "en");
    assert.equal(page.document.querySelectorAll(".file-notice li").length, NOTICES.length, "the set-aside notice is shown");
    assertEnglish(page, "the lock window");
    page.document.getElementById("password").value = "wrong";
    page.click(page.document.getElementById("unlock"));
    await page.api.settle();
    await page.flush();
    assertEnglish(page, "the lock window after a refused password");
    page.click(page.document.getElementById("reset"));
    await page.flush();
    assertEnglish(page, "the lock window's reset question");
    page.close();
  }
});

test("the tab bar in English shows no Chinese", async () => {
  const body = /<body>([\s\S]*)<\/body>/.exec(readRepoFile("settings-ui/tabs.html"))[1].replace(/<script[^>]*><\/script>/g, "");
  const page = createPage({
    html: "<!doctype html><html><head></head><body>" + body + "</body></html>",
    invoke: {
      get_lock_status: { enabled: true, ui_lang: "en" },
      get_settings: { ui_lang: "en" },
      list_account_tabs: [
        { id: "a", name: "Alpha", unread: 3, active: true },
        { id: "b", name: "", unread: 0, active: false },
      ],
      get_always_on_top: false,
      get_theme: "light",
      file_notices: NOTICES,
      dismiss_file_notices: null,
      fit_tab_bar: null,
      "plugin:window|is_maximized": false,
      "plugin:window|title": "Vellumbrook v2.6.6 | Alpha",
    },
    scriptFiles: { "file-notice.js": "settings-ui/file-notice.js" },
  });
  page.load("settings-ui/tabs.js");
  await page.flush(100);
  await page.api.settle();
  await page.flush(100);
  assert.equal(page.document.documentElement.lang, "en");
  assert.equal(page.document.querySelectorAll(".tab").length, 2);
  assert.equal(page.document.querySelectorAll(".file-notice li").length, NOTICES.length, "the set-aside notice is shown");
  assertEnglish(page, "the tab bar");
  // The add composer.
  const add = page.document.getElementById("add");
  page.click(add);
  await page.flush(100);
  assertEnglish(page, "the tab bar's add composer");
  page.close();
});

// The check itself: Chinese put back into an English page is found, the
// allowed data is not.
test("the check finds Chinese anywhere a user reads it, and lets the country names and language names by", () => {
  const page = createPage({
    invoke: null,
    clock: false,
    html:
      '<!doctype html><html><head><title>Settings</title></head><body><p>Fine</p><p hidden>感谢使用</p>' +
      '<button title="关闭">x</button><input placeholder="输入"><span aria-label="ラベル">y</span><i>한국어</i>' +
      "<b>Ready。</b><option>中文</option><li>Germany (德国)</li><script>const s = '脚本';</script></body></html>",
  });
  assert.deepEqual(chineseIn(page.document), [
    "html > body > p: 感谢使用",
    "html > body > i: 한국어",
    "html > body > b: Ready。",
    "html > body > button [title]: 关闭",
    "html > body > input [placeholder]: 输入",
    "html > body > span [aria-label]: ラベル",
  ]);
  page.close();
});
