"use strict";
// Page API of the notification plugin. The native side decides whether a
// page may use it and whether a notification is shown.
(function () {
  const root = window.__VELLUM__;
  if (!root || !root.core || root.notification) return;
  const invoke = root.core.invoke;
  root.notification = {
    isPermissionGranted: function () {
      return invoke("plugin:notification|is_permission_granted", {});
    },
    requestPermission: function () {
      return invoke("plugin:notification|request_permission", {});
    },
    // sendNotification("title") or sendNotification({title, body, ...}).
    sendNotification: function (options) {
      const opts = typeof options === "string" ? { title: options } : options || {};
      return invoke("plugin:notification|notify", { options: opts });
    },
  };
})();
