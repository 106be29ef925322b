"use strict";
// The settings window's cloud-account panel, mounted on its own with a stub
// of main.js's context: which part shows, the sign-in and sign-out calls, the
// refresh with its 25-second time-out, and the notes with their times.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage } = require("./harness");

const SIGNED_IN = { logged_in: true, email: "user@example.test", hide_online_support_menu: false, api_base: "https://cloud.example" };
const SIGNED_OUT = { logged_in: false, email: "", hide_online_support_menu: false, api_base: "https://cloud.example" };

// A page with i18n.js (the real catalogue behind ctx.t) and the panel; the
// stub ctx hands invoke to |handlers| (command -> function(args)).
async function panel(handlers, lang) {
  const page = createPage({ invoke: null, html: '<!doctype html><html><body><section data-panel="membership"></section></body></html>' });
  page.load("settings-ui/i18n.js");
  page.window.OmbrelinI18n.setLang(lang || "en");
  page.load("settings-ui/once.js");
  page.load("settings-ui/refusals.js");
  page.load("settings-ui/panel-cloud.js");
  page.calls = [];
  page.handlers = Object.assign({ membership_status: () => SIGNED_IN }, handlers || {});
  const ctx = {
    invoke(cmd, args) {
      page.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const h = page.handlers[cmd];
      if (!h) return Promise.reject(new page.window.Error("Command " + cmd + " not found"));
      return new Promise((resolve, reject) => {
        Promise.resolve()
          .then(() => h(args))
          .then(resolve, (e) => reject(new page.window.Error(String(e && e.message ? e.message : e))));
      });
    },
    t: (key, vars) => page.window.OmbrelinI18n.t(key, vars),
    lang: () => page.window.OmbrelinI18n.getLang(),
    enqueueWrite() {},
    note() {},
    confirm: () => Promise.resolve(true),
  };
  page.section = page.document.querySelector("section");
  page.module = page.window.__vellumPanels.cloud;
  page.module.mount(page.section, ctx);
  await page.flush();
  page.$ = (id) => page.document.getElementById(id);
  page.shows = () => (page.$("membership-logged-in").hidden ? "out" : "in");
  page.callsOf = (cmd) => page.calls.filter((c) => c.cmd === cmd);
  return page;
}

test("mounting renders both parts with their ids and loads the status without refresh", async () => {
  const page = await panel();
  for (const id of ["membership-logged-out", "membership_email", "membership_password", "membership_api_base",
    "membership_login", "membership_note", "membership-logged-in", "membership_email_display", "membership_logout",
    "membership_refresh", "membership_status_note"]) {
    assert.ok(page.$(id), id);
  }
  assert.deepEqual(page.callsOf("membership_status").map((c) => c.args), [{ refresh: false }]);
  assert.equal(page.shows(), "in");
  assert.equal(page.$("membership_email_display").textContent, "user@example.test");
  assert.equal(page.$("membership_refresh").textContent, "Refresh status");
  assert.equal(page.$("membership_api_base").type, "url");
  page.window.OmbrelinI18n.setLang("zh");
  assert.equal(page.$("membership_logout").textContent, "退出登录");

  // Signed out: the API base field takes the status's base only while empty.
  page.handlers.membership_status = () => SIGNED_OUT;
  await page.module.load({ refresh: false });
  assert.equal(page.shows(), "out");
  assert.equal(page.$("membership_api_base").value, "https://cloud.example");
  page.$("membership_api_base").value = "https://mine.example";
  await page.module.load();
  assert.equal(page.$("membership_api_base").value, "https://mine.example");
  // No logged_in at all is signed out; signed in without an email shows a dash.
  page.handlers.membership_status = () => ({ email: "x" });
  await page.module.load();
  assert.equal(page.shows(), "out");
  page.handlers.membership_status = () => ({ logged_in: true, email: "" });
  await page.module.load();
  assert.equal(page.$("membership_email_display").textContent, "—");
  page.close();
});

test("the panel's words match the state it shows, in both languages", async () => {
  const page = await panel();
  // The text a user sees: every text outside the hidden parts.
  const seen = () => {
    const walk = (node) => node.nodeType === 3 ? node.textContent
      : node.hidden ? "" : Array.from(node.childNodes).map(walk).join(" ");
    return walk(page.section).replace(/\s+/g, " ");
  };
  const cases = [
    // [language, signed in, words shown, words not shown]
    ["en", true, ["Signed in as", "user@example.test", "Sign out"], ["Sign in to use"]],
    ["en", false, ["Sign in to use translation and other features.", "Sign in"], ["Signed in as", "Sign out"]],
    ["zh", true, ["当前登录账号", "user@example.test", "退出登录"], ["登陆可使用翻译等功能"]],
    ["zh", false, ["登陆可使用翻译等功能"], ["当前登录账号", "退出登录"]],
  ];
  for (const [lang, signedIn, shown, hidden] of cases) {
    page.window.OmbrelinI18n.setLang(lang);
    page.handlers.membership_status = () => (signedIn ? SIGNED_IN : SIGNED_OUT);
    await page.module.load();
    const text = seen();
    for (const words of shown) assert.ok(text.includes(words), lang + " " + signedIn + ": " + words + " in " + text);
    for (const words of hidden) assert.ok(!text.includes(words), lang + " " + signedIn + ": no " + words + " in " + text);
  }
  page.close();
});

test("a failed plain load keeps the signed-in part while a session exists", async () => {
  const page = await panel({ membership_status: () => { throw new Error("poisoned lock: another task failed inside"); } });
  assert.equal(page.shows(), "in");
  assert.equal(page.$("membership_status_note").textContent, "poisoned lock: another task failed inside");
  await page.flush(5999);
  assert.notEqual(page.$("membership_status_note").textContent, "");
  await page.flush(1);
  assert.equal(page.$("membership_status_note").textContent, "");

  // Once the panel saw the user signed out, a failure shows the signed-out part.
  page.handlers.membership_status = () => SIGNED_OUT;
  await page.module.load();
  page.handlers.membership_status = () => { throw new Error("broken"); };
  await assert.rejects(page.module.load(), /broken/);
  assert.equal(page.shows(), "out");
  assert.equal(page.$("membership_note").textContent, "broken");
  page.close();
});

test("refresh: one call at a time, the 25 s time-out, then the late answer still renders", async () => {
  let answer;
  const page = await panel();
  page.handlers.membership_status = (args) => (args.refresh ? new Promise((resolve) => (answer = resolve)) : SIGNED_IN);
  page.click(page.$("membership_refresh"));
  page.click(page.$("membership_refresh"));
  await page.flush();
  assert.equal(page.callsOf("membership_status").filter((c) => c.args.refresh).length, 1);
  assert.ok(page.$("membership_refresh").disabled);
  assert.equal(page.$("membership_status_note").textContent, "Refreshing…");

  await page.flush(24999);
  assert.equal(page.$("membership_status_note").textContent, "Refreshing…");
  await page.flush(1);
  assert.equal(page.$("membership_status_note").textContent, "Refresh failed: Error: 刷新超时（25s）");
  assert.ok(!page.$("membership_refresh").disabled);

  // The answer comes at 30 s: the card follows it, without a note of its own.
  await page.flush(5000);
  answer(Object.assign({}, SIGNED_IN, { email: "late@example.test" }));
  await page.flush();
  assert.equal(page.$("membership_email_display").textContent, "late@example.test");
  assert.equal(page.$("membership_status_note").textContent, "Refresh failed: Error: 刷新超时（25s）");
  await page.flush(1000);
  assert.equal(page.$("membership_status_note").textContent, "");

  // A success notes the time (4 s); a native error is shown as it came (6 s).
  page.handlers.membership_status = () => SIGNED_IN;
  page.click(page.$("membership_refresh"));
  await page.flush();
  assert.match(page.$("membership_status_note").textContent, /^Status updated at \d\d\/\d\d\/\d{4}, \d\d:\d\d:\d\d\.$/);
  await page.flush(4000);
  assert.equal(page.$("membership_status_note").textContent, "");
  page.handlers.membership_status = () => { throw new Error("HTTP 403: plan expired"); };
  page.click(page.$("membership_refresh"));
  await page.flush();
  assert.equal(page.$("membership_status_note").textContent, "Refresh failed: HTTP 403: plan expired");
  assert.equal(page.shows(), "in");
  page.close();
});

test("sign-in sends what was typed and switches parts; errors are localised", async () => {
  const page = await panel({ membership_status: () => SIGNED_OUT });
  page.handlers.membership_login = (args) =>
    args.password === "right" ? { kind: "ok", status: SIGNED_IN } : Promise.reject(new Error(args.password));
  page.$("membership_email").value = "  User@Example.test ";
  page.$("membership_api_base").value = "  ";
  const errors = [
    ["HTTP 401: Invalid Credentials", "Incorrect password"],
    ["E_X: user not found", "Account does not exist"],
    ["Missing email or password", "Incorrect email or password"],
    ["the cloud session is not ready", "The cloud session is not ready yet. Try again in a moment."],
    ["会话已失效，请重新登录会员账号", "Your session has expired. Sign in to your membership account again."],
    ["request failed: timeout", "Network error. Please try again."],
    ["ERR: 账号已停用", "账号已停用"],
    ["HTTP 500: ", "Sign-in failed"],
  ];
  for (const [raw, shown] of errors) {
    page.$("membership_password").value = raw;
    page.click(page.$("membership_login"));
    await page.flush();
    assert.equal(page.$("membership_note").textContent, shown, raw);
  }
  assert.deepEqual(page.callsOf("membership_login")[0].args,
    { email: "User@Example.test", password: "HTTP 401: Invalid Credentials", apiBase: null });
  await page.flush(8000);
  assert.equal(page.$("membership_note").textContent, "");

  page.$("membership_password").value = "right";
  page.$("membership_api_base").value = " https://cloud.example ";
  page.click(page.$("membership_login"));
  await page.flush();
  assert.equal(page.callsOf("membership_login").at(-1).args.apiBase, "https://cloud.example");
  assert.equal(page.shows(), "in");
  assert.equal(page.$("membership_password").value, "");
  assert.equal(page.$("membership_email").value, "User@Example.test");
  assert.equal(page.$("membership_status_note").textContent, "Signed in.");
  await page.flush(3000);
  assert.equal(page.$("membership_status_note").textContent, "");

  // A failed sign-out shows its message under the signed-in part.
  page.handlers.membership_logout = () => Promise.reject(new Error("disk full"));
  page.click(page.$("membership_logout"));
  await page.flush();
  assert.equal(page.$("membership_status_note").textContent, "disk full");
  page.handlers.membership_logout = () => SIGNED_OUT;
  page.click(page.$("membership_logout"));
  await page.flush();
  assert.equal(page.callsOf("membership_logout").length, 2);
  page.close();
});

// A sign-out can take seconds (the session is ended with the cloud first):
// meanwhile the panel says so, as a refresh does, and neither button takes
// another click; a failure ends the busy state with its message.
test("sign-out shows that it is under way until it ends", async () => {
  for (const [lang, busyText] of [["en", "Signing out…"], ["zh", "正在退出登录…"]]) {
    const page = await panel({}, lang);
    let finish = null;
    page.handlers.membership_logout = () => new Promise((resolve, reject) => (finish = { resolve, reject }));
    page.click(page.$("membership_logout"));
    await page.flush(7000);
    assert.equal(page.$("membership_status_note").textContent, busyText, lang);
    assert.equal(page.$("membership-logged-in").getAttribute("aria-busy"), "true", lang);
    assert.ok(page.$("membership_logout").disabled && page.$("membership_refresh").disabled, lang);
    page.click(page.$("membership_refresh"));
    await page.flush();
    assert.equal(page.callsOf("membership_status").length, 1, "no refresh while signing out");
    finish.reject(new Error("disk full"));
    await page.flush();
    assert.equal(page.$("membership_status_note").textContent, "disk full", lang);
    assert.equal(page.$("membership-logged-in").getAttribute("aria-busy"), null, lang);
    assert.ok(!page.$("membership_logout").disabled && !page.$("membership_refresh").disabled, lang);
    page.close();
  }
});
