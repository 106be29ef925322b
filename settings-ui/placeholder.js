// Placeholder pages: the title bar drags the undecorated window.
(function () {
  "use strict";
  document.addEventListener("mousedown", function (event) {
    const bar = event.target.closest && event.target.closest("[data-drag]");
    if (!bar || event.button !== 0 || !window.__VELLUM__) return;
    window.__VELLUM__.window.getCurrentWindow().startDragging().catch(function () {});
  });
})();
