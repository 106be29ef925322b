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

// The shortcut recorder, presets and platform texts of the preferences panel
// (elements: the field #hotkey, the button #record_hotkey, the hint
// #hotkey_hint, chips carrying data-hotkey-preset, the note
// #platform_shortcut_note, the notice #hotkey_unavailable). Published as
// OmbrelinHotkeyRecorder for the
// settings page's controller; only in a page.
(function () {
  if (typeof window === "undefined" || typeof document === "undefined") return;
  const fmt = window.HotkeyFmt;
  const MODIFIER_KEYS = ["Control", "Shift", "Alt"];
  // The logo key. On Linux the engine names it "Super" (code "OSLeft") and
  // reports no metaKey on the keys pressed with it, so the recorder keeps
  // whether it is held itself.
  const LOGO_KEYS = ["Meta", "OS", "Super", "Hyper"];
  const LOGO_CODES = ["MetaLeft", "MetaRight", "OSLeft", "OSRight"];
  const state = { recording: false, before: "", logo: false };

  function isLogo(event) {
    return LOGO_KEYS.indexOf(event.key) >= 0 || LOGO_CODES.indexOf(event.code) >= 0;
  }

  function t(key, vars) {
    const cat = window.OmbrelinI18n;
    return cat && typeof cat.t === "function" ? cat.t(key, vars) : key;
  }

  function el(id) {
    return document.getElementById(id);
  }

  function detectPlatform() {
    const nav = window.navigator || {};
    const uaData = nav.userAgentData;
    const text = (uaData && uaData.platform) || nav.platform || nav.userAgent || "";
    const lower = String(text).toLowerCase();
    if (lower.indexOf("mac") >= 0) return "macos";
    if (lower.indexOf("win") >= 0) return "windows";
    return "linux";
  }

  function platformDefaultHotkey() {
    return detectPlatform() === "linux" ? "Ctrl+Alt+W" : "Alt+W";
  }

  function setHotkeyHint(message) {
    const hint = el("hotkey_hint");
    if (!hint) return;
    const text = message ? String(message) : "";
    hint.textContent = text;
    hint.hidden = text === "";
  }

  function onKey(event) {
    event.preventDefault();
    event.stopPropagation();
    if (isLogo(event)) {
      state.logo = true;
      return;
    }
    if (MODIFIER_KEYS.indexOf(event.key) >= 0) return;
    if (event.key === "Escape") {
      setHotkeyHint("");
      stopRecording(true);
      return;
    }
    const mods = { ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, meta: event.metaKey || state.logo };
    const accelerator = fmt.comboToAccelerator(mods, event.code);
    if (accelerator === null) {
      setHotkeyHint(t("preferences.hintUnsupported"));
      return;
    }
    if (!fmt.isValidCombo(mods, event.code)) {
      setHotkeyHint(t("preferences.hintModifier"));
      return;
    }
    const field = el("hotkey");
    if (field) field.value = accelerator;
    setHotkeyHint("");
    stopRecording(false);
  }

  function onKeyUp(event) {
    if (isLogo(event)) state.logo = false;
  }

  function onBlur() {
    setHotkeyHint("");
    stopRecording(true);
  }

  function startRecording() {
    const field = el("hotkey");
    const button = el("record_hotkey");
    state.recording = true;
    state.before = field ? field.value : "";
    state.logo = false;
    if (button) {
      button.textContent = t("preferences.recording");
      button.classList.add("recording");
    }
    setHotkeyHint("");
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur, true);
  }

  function stopRecording(restore) {
    if (!state.recording) return;
    state.recording = false;
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("keyup", onKeyUp, true);
    window.removeEventListener("blur", onBlur, true);
    const field = el("hotkey");
    if (restore && field) field.value = state.before;
    const button = el("record_hotkey");
    if (button) {
      button.textContent = t("preferences.record");
      button.classList.remove("recording");
    }
  }

  function toggleRecording() {
    if (state.recording) {
      setHotkeyHint("");
      stopRecording(true);
    } else {
      startRecording();
    }
  }

  // An accelerator as this desktop's keys are named: "CmdOrCtrl" is Cmd on
  // a Mac and Ctrl everywhere else.
  function comboLabel(accelerator, platform) {
    return String(accelerator)
      .split("+")
      .map(function (part) {
        return part === "CmdOrCtrl" ? (platform === "macos" ? "Cmd" : "Ctrl") : part;
      })
      .join(" + ");
  }

  function refreshPlatformShortcutCopy() {
    const platform = detectPlatform();
    const combo = platformDefaultHotkey();
    const chip = document.querySelector("[data-hotkey-recommended]") || document.querySelector('[data-hotkey-preset="platform"]');
    for (const other of Array.from(document.querySelectorAll("[data-hotkey-preset]"))) {
      const preset = other.getAttribute("data-hotkey-preset");
      if (other !== chip && preset !== "platform") other.textContent = comboLabel(preset, platform);
    }
    if (chip) {
      chip.setAttribute("data-hotkey-recommended", "");
      chip.setAttribute("data-hotkey-preset", combo);
      chip.textContent =
        platform === "macos" ? t("preferences.useOption") : t("preferences.useCombo", { combo: combo.split("+").join(" + ") });
      // A preset the recommended chip already offers is not offered twice.
      for (const other of Array.from(document.querySelectorAll("[data-hotkey-preset]"))) {
        if (other !== chip) other.hidden = other.getAttribute("data-hotkey-preset") === combo;
      }
    }
    const note = el("platform_shortcut_note");
    if (note) {
      const key = platform === "windows" ? "preferences.noteWin" : platform === "macos" ? "preferences.noteMac" : "preferences.noteLinux";
      note.textContent = t(key);
    }
  }

  // A desktop that offers no global shortcut: the notice shows and the field
  // takes no new shortcut; the stored one stays for a desktop that does.
  function setAvailable(available) {
    const off = available === false;
    const notice = el("hotkey_unavailable");
    if (notice) notice.hidden = !off;
    if (off) stopRecording(true);
    const controls = [el("hotkey"), el("record_hotkey")].concat(Array.from(document.querySelectorAll("[data-hotkey-preset]")));
    for (const control of controls) if (control) control.disabled = off;
  }

  // Wires the Record button and the preset chips once, then writes the
  // platform texts.
  function wire() {
    const button = el("record_hotkey");
    if (button && !button.__obHotkeyWired) {
      button.__obHotkeyWired = true;
      button.addEventListener("click", function (event) {
        event.preventDefault();
        toggleRecording();
      });
    }
    for (const chip of Array.from(document.querySelectorAll("[data-hotkey-preset]"))) {
      if (chip.__obHotkeyWired) continue;
      chip.__obHotkeyWired = true;
      chip.addEventListener("click", function (event) {
        event.preventDefault();
        const field = el("hotkey");
        if (field) field.value = chip.getAttribute("data-hotkey-preset") || "";
        setHotkeyHint("");
      });
    }
    refreshPlatformShortcutCopy();
  }

  window.OmbrelinHotkeyRecorder = Object.freeze({
    detectPlatform: detectPlatform,
    platformDefaultHotkey: platformDefaultHotkey,
    refreshPlatformShortcutCopy: refreshPlatformShortcutCopy,
    toggleRecording: toggleRecording,
    stopRecording: stopRecording,
    setHotkeyHint: setHotkeyHint,
    setAvailable: setAvailable,
    isRecording: function () {
      return state.recording;
    },
    wire: wire,
  });
})();
