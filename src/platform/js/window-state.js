"use strict";
// Page API of the window-state plugin (saved window geometry). The native
// side decides whether a page may use it.
(function () {
  const root = window.__VELLUM__;
  if (!root || !root.core || root.windowState) return;
  const invoke = root.core.invoke;
  root.windowState = {
    saveWindowState: function (flags) {
      return invoke("plugin:window-state|save_window_state", { flags: flags === undefined ? null : flags });
    },
    restoreStateCurrent: function (flags) {
      return invoke("plugin:window-state|restore_state", { flags: flags === undefined ? null : flags });
    },
  };
})();
