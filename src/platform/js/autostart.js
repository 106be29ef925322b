"use strict";
// Page API of the start-at-login plugin. The native side decides whether a
// page may use it.
(function () {
  const root = window.__VELLUM__;
  if (!root || !root.core || root.autostart) return;
  const invoke = root.core.invoke;
  root.autostart = {
    enable: function () {
      return invoke("plugin:autostart|enable", {});
    },
    disable: function () {
      return invoke("plugin:autostart|disable", {});
    },
    isEnabled: function () {
      return invoke("plugin:autostart|is_enabled", {});
    },
  };
})();
