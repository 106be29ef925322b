"use strict";
// Accelerator text of the global show/hide shortcut from a recorded key
// press: modifier tokens in a fixed order ("CmdOrCtrl" for Control, "Alt",
// "Shift", "Super" for the Meta/logo key) and one key, joined by "+" — the
// form the host's global-shortcut service registers. Key codes are
// KeyboardEvent.code values (the physical key, whatever the layout or Shift).
// Pure functions, published as HotkeyFmt on the global object.
(function (root) {
  const FN_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;
  const ARROWS = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right" };

  // The key token of a code, or null when the key is not supported.
  function keyToken(code) {
    const c = String(code === undefined || code === null ? "" : code);
    let m = /^Key([A-Z])$/.exec(c);
    if (m) return m[1];
    m = /^Digit([0-9])$/.exec(c);
    if (m) return m[1];
    if (FN_KEY.test(c)) return c;
    if (Object.prototype.hasOwnProperty.call(ARROWS, c)) return ARROWS[c];
    if (c === "Space") return "Space";
    return null;
  }

  function comboToAccelerator(mods, code) {
    const key = keyToken(code);
    if (key === null) return null;
    const m = mods || {};
    const parts = [];
    if (m.ctrl) parts.push("CmdOrCtrl");
    if (m.alt) parts.push("Alt");
    if (m.shift) parts.push("Shift");
    if (m.meta) parts.push("Super");
    parts.push(key);
    return parts.join("+");
  }

  function isValidCombo(mods, code) {
    const m = mods || {};
    if (m.ctrl || m.alt || m.shift || m.meta) return true;
    return FN_KEY.test(String(code === undefined || code === null ? "" : code));
  }

  root.HotkeyFmt = Object.freeze({
    FN_KEY: FN_KEY,
    comboToAccelerator: comboToAccelerator,
    isValidCombo: isValidCombo,
  });
})(typeof window !== "undefined" ? window : globalThis);
