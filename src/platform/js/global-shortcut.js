"use strict";
// Page API of the global-shortcut plugin: accelerator texts such as
// "CmdOrCtrl+Shift+W". The native side decides whether a page may use it.
(function () {
  const root = window.__VELLUM__;
  if (!root || !root.core || root.globalShortcut) return;
  const invoke = root.core.invoke;
  root.globalShortcut = {
    register: function (shortcut) {
      return invoke("plugin:global-shortcut|register", { shortcut: String(shortcut) });
    },
    unregister: function (shortcut) {
      return invoke("plugin:global-shortcut|unregister", { shortcut: String(shortcut) });
    },
    unregisterAll: function () {
      return invoke("plugin:global-shortcut|unregister_all", {});
    },
    isRegistered: function (shortcut) {
      return invoke("plugin:global-shortcut|is_registered", { shortcut: String(shortcut) });
    },
  };
})();
