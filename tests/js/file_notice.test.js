"use strict";
// The notice of set-aside data files (file-notice.js) and the pages that
// show it: what each line says in both languages, a hostile path shown as
// plain text, dismissing only what was shown, the compact form with its
// details, the tab bar that loads the notice's script only when there is one
// and grows by its height, and the sign-in and lock windows.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile, reject } = require("./harness");

const SETTINGS = {
  id: "/home/u/.local/share/Vellumbrook/settings.json.rejected-20261215T123245Z",
  file: "settings.json",
  copy: "/home/u/.local/share/Vellumbrook/settings.json.rejected-20261215T123245Z",
  copy_error: "",
  reason: "not_json",
  detail: "the text is not one valid JSON value",
  kept: "settings",
};
const LOCK = {
  id: "app-lock.json 1765800000000",
  file: "app-lock.json",
  copy: "",
  copy_error: "cannot rename app-lock.json: Read-only file system",
  reason: "bad_value",
  detail: "duplicate field `enabled`",
  kept: "password",
};

function bodyOf(file) {
  return /<body>([\s\S]*)<\/body>/.exec(readRepoFile(file))[1].replace(/<script[^>]*><\/script>/g, "");
}

function lines(page) {
  return Array.from(page.document.querySelectorAll(".file-notice li"), (li) => li.textContent);
}

async function notice(list, extra, options) {
  const page = createPage({ invoke: Object.assign({ file_notices: list, dismiss_file_notices: null }, extra || {}) });
  page.load("settings-ui/file-notice.js");
  const host = page.document.body;
  const sizes = [];
  page.control = page.window.OmbrelinFileNotice.mount(host, Object.assign({
    invoke: (cmd, args) => page.window.__VELLUM__.core.invoke(cmd, args),
    lang: "en",
    onResize: (h) => sizes.push(h),
  }, options || {}));
  page.sizes = sizes;
  await page.flush();
  return page;
}

test("one line a file: its name, why in plain words, what was kept and where the copy lies, in both languages", async () => {
  const page = await notice([SETTINGS, LOCK]);
  assert.equal(page.document.querySelector(".file-notice-title").textContent, "Some files could not be read and were set aside");
  assert.deepEqual(lines(page), [
    "settings.json could not be read: it is not valid JSON. The program started with " +
      "the default settings. The unchanged file is kept as:" + SETTINGS.copy,
    "app-lock.json could not be read: it holds a value the program cannot use (duplicate field `enabled`). The lock " +
      "password was recovered from it; the other lock options are back to their defaults. It could not be set aside " +
      "(cannot rename app-lock.json: Read-only file system).",
  ]);
  assert.equal(page.document.querySelector(".file-notice-path").textContent, SETTINGS.copy);
  page.control.setLang("zh");
  assert.deepEqual(lines(page), [
    "无法读取 settings.json：内容不是有效的 JSON。程序已使用默认设置启动。原文件已原样保存为：" + SETTINGS.copy,
    "无法读取 app-lock.json：其中有程序无法使用的值（duplicate field `enabled`）。已从中恢复应用锁密码；其他锁定选项已恢复默认。" +
      "无法另存该文件（cannot rename app-lock.json: Read-only file system）。",
  ]);
  assert.equal(page.document.querySelector(".file-notice-dismiss").textContent, "知道了");
  page.close();
});

// Each reason says only what is known of the file: a file of random bytes
// is not said to be cut short, nor an empty one.
test("each reason says what is true of the file, in both languages", async () => {
  for (const [reason, detail, en, zh] of [
    ["not_json", "the text is not one valid JSON value", "it is not valid JSON", "内容不是有效的 JSON"],
    ["cut_short", "the text ends before its JSON value is complete", "it ends before its JSON is complete (it was probably cut short)",
      "其 JSON 内容未完就已结束（文件可能被截断）"],
    ["empty", "the text is empty", "it is empty", "文件是空的"],
    ["bad_value", "missing field `theme`", "it holds a value the program cannot use (missing field `theme`)",
      "其中有程序无法使用的值（missing field `theme`）"],
    ["unreadable", "the file is larger than 16777216 bytes", "the file is larger than 16777216 bytes", "the file is larger than 16777216 bytes"],
    ["from_a_later_version", "what the reader said", "what the reader said", "what the reader said"],
  ]) {
    const page = await notice([Object.assign({}, SETTINGS, { reason, detail })]);
    const reasonOf = () => /^[^:：]+[:：] ?(.*?)[.。]/.exec(lines(page)[0])[1];
    assert.equal(reasonOf(), en.replace(/\.$/, ""), reason);
    page.control.setLang("zh");
    assert.equal(reasonOf(), zh, reason);
    page.close();
  }
});

test("a path holding markup or control characters is shown as plain text", async () => {
  const hostile = "/home/<img src=x onerror=\"window.__hit=1\">/a\nb\u202Ec\u0007/settings.json.rejected-1";
  const page = await notice([Object.assign({}, SETTINGS, { id: hostile, copy: hostile, detail: "<b>x</b>" })]);
  assert.equal(page.document.querySelector(".file-notice img"), null);
  assert.equal(page.document.querySelector(".file-notice b"), null);
  assert.equal(page.window.__hit, undefined);
  assert.equal(
    page.document.querySelector(".file-notice-path").textContent,
    '/home/<img src=x onerror="window.__hit=1">/a\\u000Ab\\u202Ec\\u0007/settings.json.rejected-1',
  );
  page.close();
});

test("dismissing sends the ids shown, removes the panel, and keeps it with the reason when refused", async () => {
  let refuse = "locked";
  const page = await notice([SETTINGS], {
    dismiss_file_notices: () => {
      if (refuse) throw new Error(refuse);
      return null;
    },
  });
  assert.ok(page.sizes.length > 0);
  page.click(page.document.querySelector(".file-notice-dismiss"));
  await page.flush();
  assert.equal(page.document.querySelector(".file-notice-error").textContent, "Could not dismiss: locked");
  assert.equal(lines(page).length, 1);
  refuse = "";
  page.click(page.document.querySelector(".file-notice-dismiss"));
  await page.flush();
  assert.deepEqual(page.api.callsOf("dismiss_file_notices").map((c) => c.args), [{ ids: [SETTINGS.id] }, { ids: [SETTINGS.id] }]);
  assert.equal(page.document.querySelector(".file-notice"), null);
  assert.equal(page.sizes.at(-1), 0);
  page.close();
});

test("the native side's refresh shows a notice that came later; dismissing leaves it for the next look", async () => {
  let list = [SETTINGS];
  let release;
  const page = await notice(null, {
    file_notices: () => list,
    dismiss_file_notices: () => new Promise((resolve) => (release = resolve)),
  });
  assert.equal(lines(page).length, 1);
  page.click(page.document.querySelector(".file-notice-dismiss"));
  list = [SETTINGS, LOCK];  // set aside while the dismissal is on its way
  await page.window.__ombrelinRefreshFileNotices();
  release(null);
  await page.flush();
  assert.deepEqual(page.api.callsOf("dismiss_file_notices")[0].args, { ids: [SETTINGS.id] });
  assert.deepEqual(lines(page).map((l) => l.split(" ")[0]), ["app-lock.json"]);
  page.close();
});

test("compact: the title and the ways to the details and to dismiss; the details open over the window and close again", async () => {
  const page = await notice([SETTINGS, LOCK], null, { compact: true });
  const $ = (selector) => page.document.querySelector(selector);
  assert.ok($(".file-notice").classList.contains("is-compact"));
  assert.equal($(".file-notice-summary .file-notice-title").textContent, "Some files could not be read and were set aside");
  const details = $(".file-notice-actions .file-notice-more");
  assert.deepEqual(Array.from(page.document.querySelectorAll(".file-notice-actions button"), (b) => b.textContent), [
    "Details",
    "Dismiss",
  ]);
  // Every line in full, in the sheet the details button names, shut.
  const sheet = page.document.getElementById(details.getAttribute("aria-controls"));
  assert.ok(sheet.classList.contains("file-notice-sheet") && sheet.hidden);
  assert.equal(details.getAttribute("aria-expanded"), "false");
  assert.equal(lines(page).length, 2);
  assert.equal(sheet.querySelector(".file-notice-path").textContent, SETTINGS.copy);

  // Opened: the keyboard in the scrolling text; Escape and Back close it and
  // give the keyboard back to the details button.
  for (const close of ["Escape", "Back"]) {
    page.click($(".file-notice-actions .file-notice-more"));
    const open = $(".file-notice-sheet");
    assert.equal(open.hidden, false, close);
    assert.equal(open.getAttribute("role"), "dialog");
    assert.equal($(".file-notice-actions .file-notice-more").getAttribute("aria-expanded"), "true");
    assert.equal(page.document.activeElement, open.querySelector(".file-notice-sheet-body"));
    assert.deepEqual(Array.from(open.querySelectorAll(".file-notice-head button"), (b) => b.textContent), ["Back", "Dismiss"]);
    if (close === "Escape") {
      page.document.activeElement.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    } else {
      page.click(open.querySelector(".file-notice-head .file-notice-more"));
    }
    assert.equal($(".file-notice-sheet").hidden, true, close);
    assert.equal(page.document.activeElement, $(".file-notice-actions .file-notice-more"), close);
  }

  page.control.setLang("zh");
  assert.deepEqual(Array.from(page.document.querySelectorAll(".file-notice-actions button"), (b) => b.textContent), [
    "详情",
    "知道了",
  ]);
  page.click($(".file-notice-actions .file-notice-more"));
  assert.equal($(".file-notice-sheet .file-notice-head .file-notice-more").textContent, "返回");
  page.close();
});

test("compact: a refused dismissal is told in one line and in full in the details; dismissed from the details, all is gone", async () => {
  let refuse = "the data folder is read-only";
  const page = await notice([SETTINGS], {
    dismiss_file_notices: () => {
      if (refuse) throw new Error(refuse);
      return null;
    },
  }, { compact: true });
  page.click(page.document.querySelector(".file-notice-actions .file-notice-dismiss"));
  await page.flush();
  const short = page.document.querySelector(".file-notice > .file-notice-error");
  assert.equal(short.textContent, "Could not dismiss: the data folder is read-only");
  assert.equal(short.title, short.textContent);
  assert.equal(page.document.querySelector(".file-notice-sheet-body .file-notice-error").textContent, short.textContent);

  refuse = "";
  page.click(page.document.querySelector(".file-notice-actions .file-notice-more"));
  page.click(page.document.querySelector(".file-notice-sheet .file-notice-dismiss"));
  await page.flush();
  assert.deepEqual(page.api.callsOf("dismiss_file_notices").map((c) => c.args), [{ ids: [SETTINGS.id] }, { ids: [SETTINGS.id] }]);
  assert.equal(page.document.querySelector(".file-notice"), null);
  assert.equal(page.document.querySelector(".file-notice-sheet"), null);
  page.close();
});

async function tabBar(notices) {
  const page = createPage({
    html: "<!doctype html><html><head></head><body>" + bodyOf("settings-ui/tabs.html") + "</body></html>",
    invoke: {
      get_lock_status: { ui_lang: "en" },
      list_account_tabs: [],
      get_always_on_top: false,
      get_theme: "light",
      file_notices: () => notices(),
      dismiss_file_notices: null,
      fit_tab_bar: null,
      "plugin:window|is_maximized": false,
      "plugin:window|title": "Vellumbrook",
    },
    scriptFiles: { "file-notice.js": "settings-ui/file-notice.js" },
  });
  page.load("settings-ui/tabs.js");
  await page.flush(100);
  await page.flush(100);
  return page;
}

test("the tab bar loads the notice only when there is one, grows by its height and shrinks back", async () => {
  let list = [];
  const page = await tabBar(() => list);
  assert.equal(page.document.querySelector('script[src="file-notice.js"]'), null);
  assert.equal(page.window.OmbrelinFileNotice, undefined);
  const fits = () => page.api.callsOf("fit_tab_bar").map((c) => c.args.height);
  assert.deepEqual(fits(), []);

  // Set aside while the bar is open: the native side asks it to look again
  // (twice in a row here: one script and one notice all the same).
  list = [SETTINGS];
  await Promise.all([page.window.__ombrelinRefreshFileNotices(), page.window.__ombrelinRefreshFileNotices()]);
  await page.flush(100);
  assert.equal(page.document.querySelectorAll('script[src="file-notice.js"]').length, 1);
  assert.equal(page.document.querySelectorAll(".file-notice").length, 1);
  assert.match(lines(page)[0], /^settings\.json could not be read/);
  assert.ok(fits().length > 0 && fits().at(-1) > 0, JSON.stringify(fits()));

  // Dismissed in another window.
  list = [];
  await page.window.__ombrelinRefreshFileNotices();
  await page.flush();
  assert.equal(page.document.querySelector(".file-notice"), null);
  assert.equal(fits().at(-1), 0);
  page.close();

  const shown = await tabBar(() => [SETTINGS]);
  assert.equal(lines(shown).length, 1, "a notice there at start shows at once");
  shown.close();
});

test("the sign-in and lock windows show the notice above their form", async () => {
  const login = createPage({
    html: readRepoFile("settings-ui/login.html"),
    clock: false,
    invoke: { get_settings: { ui_lang: "en" }, file_notices: [LOCK], dismiss_file_notices: null },
  });
  login.load("settings-ui/theme.js");
  login.load("settings-ui/file-notice.js");
  login.load("settings-ui/login.js");
  await login.api.settle();
  await login.flush();
  const slot = login.document.getElementById("file-notice-slot");
  assert.equal(slot.querySelectorAll("li").length, 1);
  assert.ok(slot.querySelector(".file-notice").classList.contains("is-compact"), "the window keeps its size");
  assert.ok(slot.compareDocumentPosition(login.document.getElementById("login-form")) & login.window.Node.DOCUMENT_POSITION_FOLLOWING);
  assert.equal(login.document.activeElement, login.document.getElementById("login-email"));
  login.close();

  const lock = createPage({
    html: readRepoFile("settings-ui/lock.html"),
    clock: false,
    invoke: {
      get_theme: "light",
      get_lock_status: { enabled: true, ui_lang: "zh", record_damaged: true, password_recovered: false },
      file_notices: [Object.assign({}, LOCK, { kept: "reset" })],
    },
  });
  lock.load("settings-ui/theme.js");
  lock.load("settings-ui/file-notice.js");
  lock.load("settings-ui/lock.js");
  await lock.flush();
  await lock.flush();
  assert.match(lines(lock)[0], /未能从中恢复应用锁密码：只能重置后解锁。/);
  assert.ok(lock.document.querySelector(".file-notice").classList.contains("is-compact"));
  lock.close();

  const without = createPage({ html: readRepoFile("settings-ui/lock.html"), clock: false, invoke: { file_notices: reject("forbidden") } });
  without.load("settings-ui/file-notice.js");
  without.load("settings-ui/lock.js");
  await without.flush();
  assert.equal(without.document.querySelector(".file-notice"), null);
  without.close();
});
