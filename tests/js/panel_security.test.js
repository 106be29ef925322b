"use strict";
// The settings window's security panel on its own, with a stub panel
// context: loading the status, the idle minutes, the actions, their
// dialogs and cancel paths, and the biometric switch.
const test = require("node:test");
const assert = require("node:assert/strict");
const { catalogue, createPage, readRepoFile } = require("./harness");

// The settings page's catalogue, both packs.
const PACKS = catalogue();
const STRINGS = PACKS.en;

function lockStatus(extra) {
  return Object.assign(
    {
      enabled: true,
      biometric_available: false,
      biometric_enabled: false,
      biometric_label: "Touch ID",
      lock_on_launch: true,
      lock_on_hide: false,
      idle_secs: 0,
      ui_lang: "en",
    },
    extra || {},
  );
}

// |answers|: command -> value, or function(args) (throwing = a refusal).
async function mountPanel(answers, opts) {
  const p = createPage({ invoke: null, clock: false });
  p.load("settings-ui/confirm.js");
  p.load("settings-ui/once.js");
  p.load("settings-ui/refusals.js");
  p.load("settings-ui/panel-security.js");
  const calls = [];
  const strings = (opts && opts.strings) || STRINGS;
  const ctx = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (!(cmd in answers)) return Promise.reject(new Error("unknown " + cmd));
      try {
        const a = answers[cmd];
        return Promise.resolve(typeof a === "function" ? a(args) : a);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    t: (key) => (key in strings ? strings[key] : key),
    lang: () => "en",
    note() {},
    confirm: () => Promise.resolve(true),
  };
  const section = p.document.createElement("section");
  section.id = "security";
  p.document.body.appendChild(section);
  await p.window.__vellumPanels.security.mount(section, ctx);
  await p.flush();
  p.el = (id) => p.document.getElementById(id);
  p.calls = (cmd) => calls.filter((c) => c.cmd === cmd);
  p.dialog = () => (p.el("app-confirm-modal") && !p.el("app-confirm-modal").hidden ? p.el("app-confirm-msg").textContent : null);
  p.answer = async (text) => {
    if (text === null) {
      p.click(p.el("app-confirm-cancel"));
    } else {
      if (text !== undefined) p.el("app-confirm-input").value = text;
      p.click(p.el("app-confirm-ok"));
    }
    await p.flush();
  };
  p.change = async (id, value) => {
    const el = p.el(id);
    if (typeof value === "boolean") el.checked = value;
    else el.value = value;
    el.dispatchEvent(new p.window.Event("change", { bubbles: true }));
    await p.flush();
  };
  return p;
}

function refuse(text) {
  return () => {
    throw new Error(text);
  };
}

test("registers under the contract's key and shows the block of the lock's state", async () => {
  const off = await mountPanel({ get_lock_status: lockStatus({ enabled: false }) });
  assert.ok(!off.el("lock-disabled").hidden);
  assert.ok(off.el("lock-enabled").hidden);
  assert.equal(off.el("enable_lock").textContent, "Enable app lock");
  assert.equal(off.el("idle_min").getAttribute("max"), "1440");
  off.close();

  const on = await mountPanel({ get_lock_status: lockStatus({ lock_on_hide: true, lock_on_launch: false }) });
  assert.ok(on.el("lock-disabled").hidden);
  assert.ok(!on.el("lock-enabled").hidden);
  assert.ok(on.el("biometric_row").hidden, "no biometric row where the host offers none");
  assert.equal(on.el("lock_on_launch").checked, false);
  assert.equal(on.el("lock_on_hide").checked, true);
  on.close();

  const bio = await mountPanel({ get_lock_status: lockStatus({ biometric_available: true, biometric_enabled: true }) });
  assert.ok(!bio.el("biometric_row").hidden);
  assert.equal(bio.el("biometric_label").textContent, "Use Touch ID");
  assert.equal(bio.el("biometric_enabled").checked, true);
  bio.close();

  const zh = await mountPanel(
    { get_lock_status: lockStatus({ biometric_available: true }) },
    { strings: Object.assign({}, STRINGS, { "security.useBiometric": "使用{label}" }) },
  );
  assert.equal(zh.el("biometric_label").textContent, "使用Touch ID");
  zh.close();

  const failed = await mountPanel({ get_lock_status: refuse("forbidden") });
  assert.ok(!failed.el("lock-disabled").hidden, "a refused read leaves the first look");
  assert.ok(failed.el("lock-enabled").hidden);
  failed.close();
});

test("stored idle seconds show as rounded minutes", async () => {
  for (const [secs, shown] of [[90, "2"], [29, "0"], [30, "1"], [0, "0"], [300, "5"]]) {
    const p = await mountPanel({ get_lock_status: lockStatus({ idle_secs: secs }) });
    assert.equal(p.el("idle_min").value, shown, String(secs));
    p.close();
  }
});

test("where the desktop tells no idle time the idle field says so, in both languages", async () => {
  for (const [offered, strings, text] of [
    [false, { "security.idleUnavailable": "not available on this desktop" }, "not available on this desktop"],
    [false, { "security.idleUnavailable": "在此桌面上不可用" }, "在此桌面上不可用"],
    [true, {}, null],
    [undefined, {}, null],
  ]) {
    const p = await mountPanel(
      { get_lock_status: lockStatus({ idle_secs: 600, idle_lock_available: offered }) },
      { strings: Object.assign({}, STRINGS, strings) },
    );
    const note = p.el("idle_unavailable");
    assert.equal(note.hidden, text === null, String(offered));
    assert.equal(p.el("idle_min").disabled, text === null ? false : true);
    if (text !== null) assert.equal(note.textContent, text);
    assert.equal(p.el("idle_min").value, "10", "the stored value stays");
    p.close();
  }
});

test("the idle field and switches save at once as whole minutes times 60", async () => {
  const p = await mountPanel({ get_lock_status: lockStatus(), set_app_lock_options: null });
  const cases = [["5", 300], ["2.7", 120], ["-3", 0], ["", 0], ["x", 0], ["2000", 120000], ["15", 900]];
  for (const [typed, secs] of cases) {
    await p.change("idle_min", typed);
    const last = p.calls("set_app_lock_options").pop();
    assert.deepEqual(last.args, { lockOnLaunch: true, lockOnHide: false, idleSecs: secs }, typed);
  }
  await p.change("lock_on_hide", true);
  assert.deepEqual(p.calls("set_app_lock_options").pop().args, { lockOnLaunch: true, lockOnHide: true, idleSecs: 900 });
  assert.equal(p.calls("get_lock_status").length, 1, "a save does not load the panel again");
  p.close();
});

test("enabling: passwords as typed; a refusal alerts and keeps the fields; success empties and reloads", async () => {
  let on = false;
  const p = await mountPanel({
    get_lock_status: () => lockStatus({ enabled: on }),
    set_app_lock_password: (args) => {
      if (args.new !== args.confirm) throw new Error("passwords do not match");
      on = true;
      return null;
    },
  });
  p.el("lock_pw1").value = "abcd";
  p.el("lock_pw2").value = "abce";
  p.click(p.el("enable_lock"));
  await p.flush();
  assert.equal(p.dialog(), "Passwords do not match.");
  await p.answer();
  assert.equal(p.el("lock_pw1").value, "abcd");
  assert.ok(p.el("lock-enabled").hidden);

  p.el("lock_pw2").value = " abcd".trim();
  p.click(p.el("enable_lock"));
  await p.flush();
  assert.deepEqual(p.calls("set_app_lock_password").pop().args, { new: "abcd", confirm: "abcd" });
  assert.equal(p.el("lock_pw1").value, "");
  assert.equal(p.el("lock_pw2").value, "");
  assert.ok(!p.el("lock-enabled").hidden);
  p.close();
});

// Where no lock is set the refusal is told in the page's language, from the
// catalogue, and the panel then shows the lock off; another refusal is
// shown as the command words it.
test("lock now, and its refusals", async () => {
  const packs = PACKS;
  for (const [lang, told] of [
    ["en", "No app lock is set: set a password to lock Vellumbrook."],
    ["zh", "尚未设置应用锁：请先设置密码，再锁定 Vellumbrook。"],
  ]) {
    let set = true;
    const p = await mountPanel(
      {
        get_lock_status: () => lockStatus({ enabled: set }),
        lock_app: () => {
          set = false;
          throw new Error("app lock is not enabled");
        },
      },
      { strings: Object.assign({}, packs[lang]) },
    );
    assert.ok(!p.el("lock-enabled").hidden);
    p.click(p.el("lock_now"));
    await p.flush();
    assert.equal(p.calls("lock_app").length, 1);
    assert.equal(p.dialog(), told, lang);
    await p.answer();
    assert.ok(p.el("lock-enabled").hidden, lang + ": the panel shows the lock off");
    assert.ok(!p.el("lock-disabled").hidden, lang);
    p.close();
  }

  const p = await mountPanel({ get_lock_status: lockStatus(), lock_app: refuse("cannot save app-lock.json: disk full") });
  p.click(p.el("lock_now"));
  await p.flush();
  assert.equal(p.dialog(), "cannot save app-lock.json: disk full");
  p.close();
});

test("change password: cancel paths send nothing; the new one is its own confirmation", async () => {
  const p = await mountPanel({
    get_lock_status: lockStatus(),
    change_app_lock_password: (a) => {
      if (a.current !== "old1") throw new Error("current password is incorrect");
      return null;
    },
  });
  // Cancelling the first prompt.
  p.click(p.el("change_pw"));
  await p.flush();
  assert.equal(p.dialog(), "Current password:");
  assert.equal(p.el("app-confirm-input").type, "password");
  assert.equal(p.el("app-confirm-input").value, "");
  await p.answer(null);
  // Cancelling, then emptying, the second one.
  for (const second of [null, ""]) {
    p.click(p.el("change_pw"));
    await p.flush();
    await p.answer("old1");
    assert.equal(p.dialog(), "New password (min 4):");
    await p.answer(second);
  }
  assert.deepEqual(p.calls("change_app_lock_password"), []);

  // An empty current password goes on; the host refuses it.
  p.click(p.el("change_pw"));
  await p.flush();
  await p.answer("");
  await p.answer("new12");
  assert.deepEqual(p.calls("change_app_lock_password").pop().args, { current: "", new: "new12", confirm: "new12" });
  assert.equal(p.dialog(), "The current password is incorrect.");
  await p.answer();

  p.click(p.el("change_pw"));
  await p.flush();
  await p.answer("old1");
  await p.answer("new12");
  assert.equal(p.dialog(), "Password changed.");
  p.close();
});

test("disable: cancel sends nothing, an empty answer is sent, success reloads to the first look", async () => {
  let on = true;
  const p = await mountPanel({
    get_lock_status: () => lockStatus({ enabled: on }),
    disable_app_lock: (a) => {
      if (a.current !== "pw12") throw new Error("current password is incorrect");
      on = false;
      return null;
    },
  });
  p.click(p.el("disable_lock"));
  await p.flush();
  assert.equal(p.dialog(), "Enter your current password to disable the lock:");
  await p.answer(null);
  assert.deepEqual(p.calls("disable_app_lock"), []);

  p.click(p.el("disable_lock"));
  await p.flush();
  await p.answer("");
  assert.deepEqual(p.calls("disable_app_lock").pop().args, { current: "" });
  assert.equal(p.dialog(), "The current password is incorrect.");
  await p.answer();
  assert.ok(!p.el("lock-enabled").hidden);

  p.el("disable_lock").focus();
  p.click(p.el("disable_lock"));
  await p.flush();
  await p.answer(null);
  assert.equal(p.document.activeElement, p.el("disable_lock"), "the keyboard back on the button after the prompt");

  p.click(p.el("disable_lock"));
  await p.flush();
  await p.answer("pw12");
  assert.ok(p.el("lock-enabled").hidden);
  assert.ok(!p.el("lock-disabled").hidden);
  p.close();
});

test("the biometric switch: a failed test alerts, turns the switch back and reloads", async () => {
  const p = await mountPanel({
    get_lock_status: lockStatus({ biometric_available: true }),
    set_biometric_enabled: refuse("biometric test did not succeed"),
  });
  const loads = p.calls("get_lock_status").length;
  await p.change("biometric_enabled", true);
  assert.deepEqual(p.calls("set_biometric_enabled").pop().args, { enabled: true });
  assert.equal(p.dialog(), "The biometric check did not succeed.");
  assert.equal(p.el("biometric_enabled").checked, false);
  await p.answer();
  await p.flush();
  assert.equal(p.calls("get_lock_status").length, loads + 1);
  p.close();
});

// Every refusal the app-lock commands can give (their texts as the native
// headers declare them) is told in the interface's language: in Chinese in
// the Chinese interface, a sentence in the English one; never the
// command's own lower-case words.
test("every refusal of the app-lock commands is told in the page's language", async () => {
  const refusals = [];
  for (const file of ["src/applock/commands.h", "src/applock/biometric.h", "src/lock/lock_state.h"]) {
    const declared = /inline constexpr const char\* k\w+ =\s*"([^"]+)";/g;
    for (const m of readRepoFile(file).matchAll(declared)) refusals.push(m[1]);
  }
  assert.ok(refusals.length >= 12, "the headers' refusals were read: " + refusals.join(" | "));
  assert.ok(refusals.includes("passwords do not match") && refusals.includes("locked"));
  const HAN = /[\u4e00-\u9fff]/;
  for (const lang of ["en", "zh"]) {
    for (const refusal of refusals) {
      const p = await mountPanel(
        { get_lock_status: lockStatus({ enabled: false }), set_app_lock_password: refuse(refusal) },
        { strings: PACKS[lang] },
      );
      p.el("lock_pw1").value = "abcd";
      p.el("lock_pw2").value = "abcd";
      p.click(p.el("enable_lock"));
      await p.flush();
      const told = p.dialog();
      assert.notEqual(told, refusal, lang + ": " + refusal);
      if (lang === "zh") assert.match(told, HAN, refusal);
      else assert.match(told, /^[A-Z].*\.$/, refusal);
      p.close();
    }
  }
});
