"use strict";
// Accelerator text of the global shortcut, and the recorder, presets and
// platform texts of the preferences panel.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { createPage, ROOT } = require("./harness");

test("HotkeyFmt works without a page", () => {
  const sandbox = {};
  const vm = require("node:vm");
  vm.runInNewContext(require("node:fs").readFileSync(path.join(ROOT, "settings-ui", "hotkey.js"), "utf8"), sandbox);
  assert.equal(sandbox.HotkeyFmt.comboToAccelerator({ ctrl: true }, "KeyA"), "CmdOrCtrl+A");
  assert.equal(sandbox.OmbrelinHotkeyRecorder, undefined, "the recorder needs a page");
});

test("comboToAccelerator and isValidCombo", () => {
  require(path.join(ROOT, "settings-ui", "hotkey.js"));
  const fmt = globalThis.HotkeyFmt;
  const none = {};
  const cases = [
    [{ ctrl: true, shift: true }, "KeyW", "CmdOrCtrl+Shift+W"],
    [none, "F8", "F8"],
    [{ shift: true }, "Digit1", "Shift+1"],
    [{ meta: true }, "KeyK", "Super+K"],
    [{ ctrl: true, alt: true, shift: true }, "KeyP", "CmdOrCtrl+Alt+Shift+P"],
    [{ ctrl: true }, "ArrowUp", "CmdOrCtrl+Up"],
    [{ alt: true }, "ArrowLeft", "Alt+Left"],
    [{ meta: true, shift: true }, "KeyW", "Shift+Super+W"],
    [{ alt: true, meta: true, ctrl: true }, "Space", "CmdOrCtrl+Alt+Super+Space"],
    [{ ctrl: true }, "F24", "CmdOrCtrl+F24"],
    [{ ctrl: true }, "Digit0", "CmdOrCtrl+0"],
    [none, "Comma", null],
    [{ ctrl: true }, "F25", null],
    [{ ctrl: true }, "F0", null],
    [{ ctrl: true }, "Enter", null],
    [{ ctrl: true }, "Numpad1", null],
    [{ ctrl: true }, "KeyAA", null],
    [{ ctrl: true }, "keyw", null],
    [{ ctrl: true }, undefined, null],
  ];
  for (const [mods, code, want] of cases) assert.equal(fmt.comboToAccelerator(mods, code), want, JSON.stringify([mods, code]));
  const valid = [
    [none, "KeyW", false], [{ shift: true }, "KeyW", true], [none, "F8", true], [{ ctrl: true }, "KeyW", true],
    [none, "F24", true], [none, "F25", false], [none, "F01", false], [{ meta: true }, "Comma", true],
  ];
  for (const [mods, code, want] of valid) assert.equal(fmt.isValidCombo(mods, code), want, JSON.stringify([mods, code]));
  for (const code of ["F1", "F9", "F10", "F19", "F20", "F24"]) assert.ok(fmt.FN_KEY.test(code), code);
  for (const code of ["F0", "F25", "xF1", "F1x", "f1"]) assert.ok(!fmt.FN_KEY.test(code), code);
});

const PANEL =
  '<!doctype html><body><input id="hotkey" placeholder="Alt+W" value="Alt+W">' +
  '<button id="record_hotkey" data-i18n="preferences.record">Record</button><p id="hotkey_hint" hidden></p>' +
  '<button data-hotkey-preset="platform" data-i18n="preferences.recommended">Recommended</button>' +
  '<button data-hotkey-preset="Ctrl+Alt+W">Ctrl + Alt + W</button>' +
  '<button data-hotkey-preset="CmdOrCtrl+Shift+W">Ctrl/Cmd + Shift + W</button>' +
  '<p id="platform_shortcut_note"></p><textarea id="other"></textarea></body>';

function panel(platform) {
  const p = createPage({
    invoke: null,
    clock: false,
    html: PANEL,
    before: (w) => Object.defineProperty(w.navigator, "platform", { value: platform, configurable: true }),
  });
  p.load("settings-ui/i18n.js");
  p.load("settings-ui/hotkey.js");
  p.rec = p.window.OmbrelinHotkeyRecorder;
  p.part = (id) => p.document.getElementById(id);
  p.rec.wire();
  return p;
}

test("platform detection and defaults", () => {
  for (const [platform, want, hotkey] of [["MacIntel", "macos", "Alt+W"], ["Win32", "windows", "Alt+W"], ["Linux x86_64", "linux", "Ctrl+Alt+W"], ["", "linux", "Ctrl+Alt+W"]]) {
    const p = panel(platform);
    if (!platform) {
      Object.defineProperty(p.window.navigator, "userAgent", { value: "Mozilla/5.0 (Macintosh)", configurable: true });
      assert.equal(p.rec.detectPlatform(), "macos", "the user-agent text is the last source");
      continue;
    }
    assert.equal(p.rec.detectPlatform(), want, platform);
    assert.equal(p.rec.platformDefaultHotkey(), hotkey, platform);
  }
  const p = panel("Linux x86_64");
  Object.defineProperty(p.window.navigator, "userAgentData", { value: { platform: "Windows" }, configurable: true });
  assert.equal(p.rec.detectPlatform(), "windows", "the user-agent data platform comes first");
});

test("recording: modifiers alone wait, a valid combination ends it", () => {
  const p = panel("Linux x86_64");
  const field = p.part("hotkey");
  const button = p.part("record_hotkey");
  p.click(button);
  assert.ok(p.rec.isRecording());
  assert.equal(button.textContent, "请按下组合键…（Esc 取消）");
  assert.ok(button.classList.contains("recording"));
  // The page never sees the keys while recording.
  let pageSaw = 0;
  p.part("other").addEventListener("keydown", () => pageSaw++);
  const shift = p.key(p.part("other"), "Shift", { code: "ShiftLeft", shiftKey: true });
  assert.ok(shift.defaultPrevented);
  assert.ok(p.rec.isRecording());
  assert.equal(field.value, "Alt+W");
  p.key(p.part("other"), "W", { code: "KeyW", shiftKey: true });
  assert.equal(pageSaw, 0);
  assert.equal(field.value, "Shift+W");
  assert.ok(!p.rec.isRecording());
  assert.equal(button.textContent, "录制");
  assert.ok(!button.classList.contains("recording"));
  assert.ok(p.part("hotkey_hint").hidden);
  // Stopped: keys reach the page again.
  p.key(p.part("other"), "a", { code: "KeyA" });
  assert.equal(pageSaw, 1);
});

test("recording: hints for a bare letter and an unsupported key; Escape, Record and blur restore", () => {
  const p = panel("Linux x86_64");
  const field = p.part("hotkey");
  const hint = p.part("hotkey_hint");
  p.window.OmbrelinI18n.setLang("en");
  p.rec.toggleRecording();
  p.key(p.document.body, "w", { code: "KeyW" });
  assert.equal(hint.textContent, "Add a modifier (Ctrl / Alt / Shift).");
  assert.ok(!hint.hidden);
  assert.ok(p.rec.isRecording());
  p.key(p.document.body, ",", { code: "Comma", ctrlKey: true });
  assert.equal(hint.textContent, "Unsupported key — try another.");
  p.key(p.document.body, "Escape", { code: "Escape" });
  assert.ok(!p.rec.isRecording());
  assert.equal(field.value, "Alt+W");
  assert.ok(hint.hidden);

  p.rec.toggleRecording();
  field.value = "typed meanwhile";
  p.window.dispatchEvent(new p.window.Event("blur"));
  assert.ok(!p.rec.isRecording());
  assert.equal(field.value, "Alt+W", "losing the window focus restores the old text");

  p.rec.toggleRecording();
  p.key(p.document.body, "q", { code: "KeyQ" });
  p.click(p.part("record_hotkey"));
  assert.ok(!p.rec.isRecording());
  assert.equal(hint.textContent, "");
  p.rec.stopRecording(true);
  assert.equal(field.value, "Alt+W", "stopping when not recording does nothing");

  p.rec.toggleRecording();
  p.key(p.document.body, "F8", { code: "F8" });
  assert.equal(field.value, "F8");
});

test("recording: the logo key counts as Super also when the engine reports no metaKey", () => {
  const p = panel("Linux x86_64");
  const field = p.part("hotkey");
  const body = p.document.body;
  p.rec.toggleRecording();
  p.key(body, "Super", { code: "OSLeft" });
  assert.ok(p.rec.isRecording(), "the logo key alone waits like a modifier");
  p.key(body, "j", { code: "KeyJ" });
  assert.equal(field.value, "Super+J");

  p.rec.toggleRecording();
  p.key(body, "Super", { code: "OSLeft" });
  p.key(body, "Super", { code: "OSLeft", type: "keyup" });
  p.key(body, "j", { code: "KeyJ", ctrlKey: true });
  assert.equal(field.value, "CmdOrCtrl+J", "a released logo key no longer counts");

  p.rec.toggleRecording();
  p.key(body, "Meta", { code: "MetaLeft", metaKey: true });
  p.key(body, "k", { code: "KeyK", metaKey: true, shiftKey: true });
  assert.equal(field.value, "Shift+Super+K");
});

test("presets and the platform texts follow the language on Linux and macOS", () => {
  const linux = panel("Linux x86_64");
  const chips = linux.document.querySelectorAll("[data-hotkey-preset]");
  assert.equal(chips[0].getAttribute("data-hotkey-preset"), "Ctrl+Alt+W");
  assert.equal(chips[0].textContent, "Ctrl + Alt + W（推荐）");
  // No preset is offered twice: the recommended one stands for its twin.
  const offered = () => Array.from(chips).filter((c) => !c.hidden).map((c) => c.getAttribute("data-hotkey-preset"));
  assert.deepEqual(offered(), ["Ctrl+Alt+W", "CmdOrCtrl+Shift+W"]);
  // The other chips name the keys of this desktop: Ctrl, never "Ctrl/Cmd".
  const labels = (page) => Array.from(page.document.querySelectorAll("[data-hotkey-preset]")).slice(1).map((c) => c.textContent);
  assert.deepEqual(labels(linux), ["Ctrl + Alt + W", "Ctrl + Shift + W"]);
  // The note names the default a new record shows in the field (Alt+W) and
  // the combination the recommended chip sets, in both languages.
  assert.match(linux.part("platform_shortcut_note").textContent, /^Alt \+ W 为默认快捷键。在 Linux 上推荐使用 Ctrl \+ Alt \+ W/);
  linux.part("hotkey").value = "";
  linux.rec.setHotkeyHint("old");
  linux.click(chips[2]);
  assert.equal(linux.part("hotkey").value, "CmdOrCtrl+Shift+W");
  assert.ok(linux.part("hotkey_hint").hidden);
  linux.window.OmbrelinI18n.setLang("en");
  linux.rec.refreshPlatformShortcutCopy();
  // The chips read alike: each its keys, the recommended one marked so.
  assert.equal(chips[0].textContent, "Ctrl + Alt + W (recommended)");
  assert.deepEqual(labels(linux), ["Ctrl + Alt + W", "Ctrl + Shift + W"]);
  assert.match(linux.part("platform_shortcut_note").textContent, /^Alt \+ W is the default\. On Linux, Ctrl \+ Alt \+ W is recommended/);

  const mac = panel("MacIntel");
  const chip = mac.document.querySelector("[data-hotkey-preset]");
  assert.deepEqual(Array.from(mac.document.querySelectorAll("[data-hotkey-preset]")).filter((c) => !c.hidden)
    .map((c) => c.getAttribute("data-hotkey-preset")), ["Alt+W", "Ctrl+Alt+W", "CmdOrCtrl+Shift+W"]);
  mac.window.OmbrelinI18n.setLang("en");
  mac.rec.refreshPlatformShortcutCopy();
  assert.equal(chip.textContent, "Option + W (recommended)");
  assert.deepEqual(labels(mac), ["Ctrl + Alt + W", "Cmd + Shift + W"]);
  assert.equal(mac.part("platform_shortcut_note").textContent, "Option + W is the macOS default. Use the adjacent presets if another app already owns it.");
  mac.window.OmbrelinI18n.setLang("zh");
  mac.rec.refreshPlatformShortcutCopy();
  assert.equal(chip.textContent, "Option + W（推荐）");
  mac.window.OmbrelinI18n.setLang("en");
  mac.rec.refreshPlatformShortcutCopy();
  assert.equal(chip.textContent, "Option + W (recommended)");
  mac.part("hotkey").value = "";
  mac.click(chip);
  assert.equal(mac.part("hotkey").value, "Alt+W");
  mac.rec.wire();
  mac.part("hotkey").value = "";
  mac.click(chip);
  assert.equal(mac.part("hotkey").value, "Alt+W", "wiring twice adds no second handler");
});
