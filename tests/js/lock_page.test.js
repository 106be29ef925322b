"use strict";
// The lock window's page: status and language, password unlock, the
// biometric button, the reset and the damaged-record case.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { createPage, reject } = require("./harness");

const HTML = fs.readFileSync(path.join(__dirname, "..", "..", "settings-ui", "lock.html"), "utf8");

function status(extra) {
  return Object.assign(
    { enabled: true, biometric_available: false, biometric_enabled: false, biometric_label: "Touch ID", ui_lang: "en" },
    extra || {},
  );
}

// The reset question: everything the reset removes, by name.
const RESET_EN =
  "Reset Vellumbrook?\n\nThis removes all of Vellumbrook's data on this computer: the sign-in of every account, " +
  "the app lock, your settings, quick phrases, follow-ups and remarks. " +
  "You will need to re-scan the WhatsApp QR code. Your chats stay on your phone.";
const RESET_ZH =
  "重置 Vellumbrook？\n\n这将删除本机上 Vellumbrook 的全部数据：所有账号的登录、应用锁、设置、常用语、跟进事项和备注。" +
  "之后需要重新扫描 WhatsApp 二维码。聊天记录仍保留在手机上。";

async function open(invoke, opts) {
  const p = createPage(Object.assign({ html: HTML, invoke: invoke, clock: false }, opts || {}));
  p.load("settings-ui/theme.js");
  if (!(opts && opts.noConfirm)) p.load("settings-ui/confirm.js");
  p.load("settings-ui/refusals.js");
  p.load("settings-ui/lock.js");
  await p.flush();
  p.el = (id) => p.document.getElementById(id);
  p.calls = (cmd) => (p.api ? p.api.calls.filter((c) => c.cmd === cmd) : []);
  return p;
}

test("loads theme and language; Chinese and English texts", async () => {
  const cases = [
    ["en", "en", "Vellumbrook — Locked", "Vellumbrook is locked", "Unlock", "Password", "Forgot password? Reset…"],
    [" EN_us ", "en", "Vellumbrook — Locked", "Vellumbrook is locked", "Unlock", "Password", "Forgot password? Reset…"],
    ["zh", "zh-CN", "Vellumbrook — 已锁定", "Vellumbrook 已锁定", "解锁", "密码", "忘记密码？重置…"],
    ["english", "zh-CN", "Vellumbrook — 已锁定", "Vellumbrook 已锁定", "解锁", "密码", "忘记密码？重置…"],
  ];
  for (const [lang, docLang, title, heading, unlock, placeholder, reset] of cases) {
    const p = await open({ get_theme: "midnight", get_lock_status: status({ ui_lang: lang }) });
    assert.equal(p.document.documentElement.lang, docLang, lang);
    assert.equal(p.document.title, title, lang);
    assert.equal(p.el("heading").textContent, heading, lang);
    assert.equal(p.el("unlock").textContent, unlock, lang);
    assert.equal(p.el("password").placeholder, placeholder, lang);
    assert.equal(p.el("password").getAttribute("aria-label"), placeholder, lang);
    assert.equal(p.el("reset").textContent, reset, lang);
    assert.equal(p.document.documentElement.dataset.theme, "midnight");
    assert.ok(p.el("biometric").hidden, "no biometric button while the host says it is off");
    assert.equal(p.document.activeElement, p.el("password"));
    assert.deepEqual(p.calls("unlock_biometric"), []);
    p.close();
  }
});

// The window has no title bar: its own close button asks the host to close
// it, as the window manager's close does (the host decides what a close of
// the locked window does).
// Where the tray's Quit ends the program, the host keeps the locked window
// and says so through the page's hook: the page tells why, in its language.
test("the close button asks the host to close the window, labelled in both languages", async () => {
  const refused = {
    en: "Vellumbrook stays locked and keeps running. To quit it, choose Quit in the tray menu.",
    zh: "Vellumbrook 保持锁定并继续运行。如需退出，请在托盘菜单中选择“退出”。",
  };
  for (const [lang, label] of [["en", "Close"], ["zh", "关闭"]]) {
    const p = await open({ get_theme: "light", get_lock_status: status({ ui_lang: lang }), "plugin:window|close": null });
    assert.equal(p.el("close").getAttribute("aria-label"), label, lang);
    assert.equal(p.el("close").title, label, lang);
    p.click(p.el("close"));
    await p.flush();
    assert.equal(p.calls("plugin:window|close").length, 1, lang);
    assert.deepEqual(p.calls("unlock_password"), [], lang);
    assert.equal(p.el("error").textContent, "", lang);
    p.window.__ombrelinLockCloseRefused();
    assert.equal(p.el("error").textContent, refused[lang], lang);
    p.close();
  }
});

test("without the host: light theme, Chinese, and calls fail with the runtime text", async () => {
  const p = await open(null);
  assert.equal(p.document.documentElement.dataset.theme, "light");
  assert.equal(p.el("heading").textContent, "Vellumbrook 已锁定");
  p.el("password").value = "secret";
  p.click(p.el("unlock"));
  await p.flush();
  assert.equal(p.el("error").textContent, "Vellumbrook lock controls require the desktop runtime.");
  p.close();
});

test("a failing theme or status read falls back to light and Chinese", async () => {
  const p = await open({ get_theme: reject("boom"), get_lock_status: reject("forbidden") });
  assert.equal(p.document.documentElement.dataset.theme, "light");
  assert.equal(p.el("unlock").textContent, "解锁");
  assert.ok(p.el("biometric").hidden);
  p.close();
});

test("password unlock: empty Enter, wrong password, failure, success", async () => {
  const answers = [false, reject("locked out"), true];
  const p = await open({
    get_theme: "light",
    get_lock_status: status(),
    unlock_password: () => {
      const a = answers.shift();
      if (a && typeof a === "object") throw new Error("locked out");
      return a;
    },
  });
  // Enter on the empty field: the message, nothing sent.
  p.key(p.el("password"), "Enter");
  await p.flush();
  assert.equal(p.el("error").textContent, "Enter your password.");
  assert.deepEqual(p.calls("unlock_password"), []);

  // A wrong password: the message, the field emptied and focused; sent as typed.
  p.el("password").value = " pw 1 ";
  p.key(p.el("password"), "Enter");
  assert.ok(p.el("unlock").disabled && p.el("biometric").disabled, "busy while the call runs");
  assert.equal(p.el("error").textContent, "", "the error line is cleared when a try starts");
  await p.flush();
  assert.deepEqual(p.calls("unlock_password").map((c) => c.args), [{ password: " pw 1 " }]);
  assert.equal(p.el("error").textContent, "Wrong password.");
  assert.equal(p.el("password").value, "");
  assert.equal(p.document.activeElement, p.el("password"));
  assert.ok(!p.el("unlock").disabled);

  // A failing call shows its own text and keeps the field.
  p.el("password").value = "pw2";
  p.click(p.el("unlock"));
  await p.flush();
  assert.equal(p.el("error").textContent, "locked out");
  assert.equal(p.el("password").value, "pw2");

  // The right one: no message (the host closes the window).
  p.click(p.el("unlock"));
  await p.flush();
  assert.equal(p.el("error").textContent, "");
  assert.equal(p.calls("unlock_password").length, 3);
  p.close();
});

test("biometrics on: the button reads Use <label>, the prompt starts at once and blocks the password", async () => {
  for (const [lang, label, want] of [
    ["en", "Touch ID", "Use Touch ID"],
    ["zh", "Touch ID", "使用Touch ID"],
    ["en", "", "Use biometrics"],
    ["zh", "", "使用生物识别"],
  ]) {
    let release;
    const p = await open({
      get_theme: "light",
      get_lock_status: status({ ui_lang: lang, biometric_enabled: true, biometric_label: label }),
      unlock_biometric: () => new Promise((r) => (release = r)),
      unlock_password: true,
    });
    assert.ok(!p.el("biometric").hidden);
    assert.equal(p.el("biometric").textContent, want);
    assert.equal(p.calls("unlock_biometric").length, 1, "the automatic prompt");
    // While the prompt is up, Enter sends nothing.
    p.el("password").value = "pw";
    p.key(p.el("password"), "Enter");
    await p.flush();
    assert.deepEqual(p.calls("unlock_password"), []);
    release(false);
    await p.flush();
    assert.equal(
      p.el("error").textContent,
      lang === "en" ? "Biometric authentication failed — enter your password." : "生物识别失败，请输入密码。",
    );
    p.close();
  }
});

// The lock commands' refusals are told in the window's language; a file the
// reset could not remove with the system's words after the lead.
test("unlock and reset refusals in both languages", async () => {
  for (const [lang, command, refusal, told] of [
    ["en", "unlock_biometric", "biometric prompt timed out", "The biometric prompt timed out."],
    ["zh", "unlock_biometric", "biometric prompt timed out", "生物识别验证已超时。"],
    ["zh", "unlock_biometric", "biometric authentication is not available on this device", "此设备不支持生物识别验证。"],
    ["zh", "unlock_password", "the app-lock record was damaged; reset the app to continue", "应用锁记录已损坏，请重置 Vellumbrook 以继续。"],
    ["zh", "unlock_password", "something else", "something else"],
    ["zh", "reset_app_lock", "cannot remove /d/app-lock.json: Permission denied",
      "Vellumbrook 无法修改其文件：cannot remove /d/app-lock.json: Permission denied"],
  ]) {
    const p = await open({
      get_theme: "light",
      get_lock_status: status({ ui_lang: lang, biometric_enabled: command === "unlock_biometric" }),
      [command]: reject(refusal),
    });
    if (command === "unlock_password") {
      p.el("password").value = "pw";
      p.click(p.el("unlock"));
    } else if (command === "reset_app_lock") {
      p.click(p.el("reset"));
      await p.flush();
      p.click(p.el("app-confirm-ok"));
    }
    await p.flush();
    assert.equal(p.el("error").textContent, told, lang + ": " + refusal);
    p.close();
  }
});

test("reset: cancel sends nothing, confirm calls the reset, a failure shows its text", async () => {
  const p = await open({ get_theme: "light", get_lock_status: status(), reset_app_lock: reject("forbidden") });
  const link = p.el("reset");
  link.focus();
  let event = p.click(link);
  assert.ok(event.defaultPrevented, "the link does not navigate");
  await p.flush();
  assert.equal(p.el("app-confirm-msg").textContent, RESET_EN);
  assert.equal(p.el("app-confirm-ok").textContent, "OK");
  assert.equal(p.el("app-confirm-cancel").textContent, "Cancel");
  p.click(p.el("app-confirm-cancel"));
  await p.flush();
  assert.deepEqual(p.calls("reset_app_lock"), []);
  assert.equal(p.document.activeElement, link, "the keyboard back on the link after the question");

  event = p.click(link);
  await p.flush();
  p.click(p.el("app-confirm-ok"));
  await p.flush();
  assert.equal(p.calls("reset_app_lock").length, 1);
  assert.equal(p.el("error").textContent, "This action is not allowed here.");
  assert.equal(p.document.activeElement, link, "the keyboard back on the link after the refused reset");
  p.close();
});

// One unlock and one reset at a time: Enter with a click sends one unlock; a
// second click on the reset link, while its question is open or its request
// runs, asks nothing and sends nothing.
test("unlock and reset go out once however they are asked for twice", async () => {
  const held = [];
  const hold = () => new Promise((resolve) => held.push(resolve));
  const p = await open({ get_theme: "light", get_lock_status: status(), unlock_password: hold, reset_app_lock: hold });
  const asked = () => !!p.el("app-confirm-modal") && !p.el("app-confirm-modal").hidden;
  p.el("password").value = "pw";
  p.key(p.el("password"), "Enter");
  p.click(p.el("unlock"));
  await p.flush();
  assert.equal(p.calls("unlock_password").length, 1);
  assert.equal(p.el("reset").getAttribute("aria-disabled"), "true");
  p.click(p.el("reset"));
  await p.flush();
  assert.ok(!asked(), "no reset question while an unlock runs");
  held.shift()(false);
  await p.flush();
  assert.equal(p.el("reset").getAttribute("aria-disabled"), "false");

  p.click(p.el("reset"));
  await p.flush();
  p.click(p.el("reset"));
  await p.flush();
  assert.ok(asked());
  assert.ok(p.el("app-confirm-ok").classList.contains("is-danger"), "the reset's OK has the danger look");
  p.click(p.el("app-confirm-ok"));
  await p.flush();
  assert.equal(p.calls("reset_app_lock").length, 1);
  assert.ok(p.el("unlock").disabled, "no unlock while the reset runs");
  p.click(p.el("reset"));
  await p.flush();
  assert.ok(!asked(), "no second question while the reset runs");
  assert.equal(p.calls("reset_app_lock").length, 1);
  held.shift()(null);
  await p.flush();
  assert.ok(!p.el("unlock").disabled);
  p.close();
});

test("reset in Chinese, and through the page's own confirm when the dialog module is missing", async () => {
  const p = await open({ get_theme: "light", get_lock_status: status({ ui_lang: "zh" }), reset_app_lock: null });
  p.click(p.el("reset"));
  await p.flush();
  assert.equal(p.el("app-confirm-msg").textContent, RESET_ZH);
  assert.equal(p.el("app-confirm-ok").textContent, "确定");
  p.close();

  const asked = [];
  const q = await open(
    { get_theme: "light", get_lock_status: status(), reset_app_lock: null },
    {
      noConfirm: true,
      before: (w) => {
        w.confirm = (m) => {
          asked.push(m);
          return true;
        };
      },
    },
  );
  q.click(q.el("reset"));
  await q.flush();
  assert.equal(asked.length, 1);
  assert.equal(q.calls("reset_app_lock").length, 1);
  q.close();
});

test("a damaged lock record offers only the reset", async () => {
  const p = await open({ get_theme: "light", get_lock_status: status({ record_damaged: true, biometric_enabled: true }) });
  assert.ok(p.el("password").hidden);
  assert.ok(p.el("unlock").hidden);
  assert.ok(p.el("biometric").hidden);
  assert.ok(!p.el("reset").hidden);
  assert.equal(p.el("error").textContent, "The app-lock record was damaged. Reset Vellumbrook to continue.");
  assert.deepEqual(p.calls("unlock_biometric"), []);
  p.close();
});

test("a damaged record whose password was recovered still unlocks with the password", async () => {
  const p = await open({
    get_theme: "light",
    get_lock_status: status({ record_damaged: true, password_recovered: true }),
    unlock_password: true,
  });
  assert.ok(!p.el("password").hidden);
  assert.ok(!p.el("unlock").hidden);
  assert.ok(!p.el("reset").hidden);
  assert.equal(p.el("error").textContent, "", "nothing to reset for: the password still opens it");
  assert.equal(p.document.activeElement, p.el("password"));
  p.el("password").value = "pw12";
  p.click(p.el("unlock"));
  await p.flush();
  assert.deepEqual(p.calls("unlock_password").map((c) => c.args), [{ password: "pw12" }]);
  p.close();
});

// The copies of unreadable files that a notice said were kept go with the
// reset: the question names each, as the host counts them when it is asked
// (a copy set aside after the page opened included), in both languages.
test("the reset question names the set-aside copies it removes", async () => {
  const stamp = (n) => "settings.json.rejected-20261215T2311" + String(n).padStart(2, "0") + "Z";
  const many = Array.from({ length: 8 }, (_, i) => stamp(i));
  const cases = [
    ["en", [], [], RESET_EN],
    ["zh", [], [], RESET_ZH],
    [
      "en",
      [],
      ["app-lock.json.rejected-20261215T231155Z"],
      RESET_EN + "\n\nThe kept copies of files that could not be read go too:\n• app-lock.json.rejected-20261215T231155Z",
    ],
    [
      "zh",
      ["accounts.json.rejected-20261215T231155Z"],
      ["accounts.json.rejected-20261215T231155Z", "app-lock.json.rejected-20261215T231156Z-2"],
      RESET_ZH +
        "\n\n无法读取的文件所保留的原样副本也会一并删除：\n• accounts.json.rejected-20261215T231155Z" +
        "\n• app-lock.json.rejected-20261215T231156Z-2",
    ],
    // A name is shown as it is, its unseen characters spelled out.
    [
      "en",
      [],
      ["a\nb.json.rejected-20261215T231155Z"],
      RESET_EN + "\n\nThe kept copies of files that could not be read go too:\n• a\\u000Ab.json.rejected-20261215T231155Z",
    ],
    // Direction controls would turn the name around: shown as their codes.
    [
      "en",
      [],
      ["settings\u202enosj.\u2066x\u2069\u200f\u061c.json.rejected-20261215T231155Z"],
      RESET_EN +
        "\n\nThe kept copies of files that could not be read go too:\n" +
        "• settings\\u202Enosj.\\u2066x\\u2069\\u200F\\u061C.json.rejected-20261215T231155Z",
    ],
    [
      "en",
      [],
      many,
      RESET_EN +
        "\n\nThe kept copies of files that could not be read go too:\n" +
        many.slice(0, 6).map((n) => "• " + n).join("\n") +
        "\n…and 2 more",
    ],
    [
      "zh",
      [],
      many,
      RESET_ZH +
        "\n\n无法读取的文件所保留的原样副本也会一并删除：\n" +
        many.slice(0, 6).map((n) => "• " + n).join("\n") +
        "\n……另有 2 个",
    ],
  ];
  for (const [lang, atOpen, atReset, want] of cases) {
    const answers = [atOpen, atReset];
    const p = await open({
      get_theme: "light",
      get_lock_status: () => status({ ui_lang: lang, set_aside_copies: answers.length > 1 ? answers.shift() : answers[0] }),
      reset_app_lock: null,
    });
    p.click(p.el("reset"));
    await p.flush();
    assert.equal(p.el("app-confirm-msg").textContent, want, lang + " " + atReset.length);
    p.click(p.el("app-confirm-cancel"));
    await p.flush();
    assert.deepEqual(p.calls("reset_app_lock"), []);
    p.close();
  }

  // The status cannot be read again: the names the page was opened with.
  let first = true;
  const p = await open({
    get_theme: "light",
    get_lock_status: () => {
      if (!first) throw new Error("locked out");
      first = false;
      return status({ set_aside_copies: ["accounts.json.rejected-20261215T231155Z"] });
    },
    reset_app_lock: null,
  });
  p.click(p.el("reset"));
  await p.flush();
  assert.equal(
    p.el("app-confirm-msg").textContent,
    RESET_EN + "\n\nThe kept copies of files that could not be read go too:\n• accounts.json.rejected-20261215T231155Z",
  );
  p.close();
});

// With copies listed the question is tall, and its buttons come to lie
// under the reset link: a double click on the link opens the question with
// its first click, and its second click, landing on a button, answers
// nothing. A click of the button's own answers.
test("a double click on the reset link leaves its question open", async () => {
  const many = Array.from({ length: 8 }, (_, i) => "settings.json.rejected-20261215T23115" + i + "Z");
  const p = await open({ get_theme: "light", get_lock_status: status({ set_aside_copies: many }), reset_app_lock: null });
  const press = (target, detail) => {
    for (const type of ["mousedown", "mouseup", "click"]) {
      target.dispatchEvent(new p.window.MouseEvent(type, { bubbles: true, cancelable: true, detail }));
    }
  };
  const asked = () => !p.el("app-confirm-modal").hidden;
  for (const button of ["app-confirm-cancel", "app-confirm-ok"]) {
    press(p.el("reset"), 1);
    await p.flush();
    assert.ok(asked(), "the first click asks");
    press(p.el(button), 2);
    p.el(button).dispatchEvent(new p.window.MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    await p.flush();
    assert.ok(asked(), button + ": the second click of the double click is no answer");
    assert.deepEqual(p.calls("reset_app_lock"), []);
    press(p.el("app-confirm-cancel"), 1);
    await p.flush();
    assert.ok(!asked(), "a click of its own cancels");
  }
  assert.deepEqual(p.calls("reset_app_lock"), []);
  p.close();
});
