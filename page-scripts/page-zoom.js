// Page zoom of an account page: Ctrl (or Cmd) with +, - and 0, and the zoom
// wheel, step the factor by 1.1 within 0.25-5 and report it with
// set_page_zoom; the native side applies it to the web view and stores it
// in the account. The page itself is not scaled here.
//
// Expects: window.__ombrelinZoom (the account's stored factor) and
// window.__ombrelinZoomPlatform (the desktop the user sits at: "macos"
// follows the Mac's Cmd and pinch rules, anything else the Ctrl rules). The
// spoofed navigator.platform is never read for this: it names the profile's
// platform, not the keyboard in front of the user.
(function () {
  "use strict";

  if (window.__ombrelinZoomHotkeysInstalled) return;
  window.__ombrelinZoomHotkeysInstalled = true;

  const MIN = 0.25;
  const MAX = 5;
  const STEP = 1.1;
  const EPSILON = 0.001;

  const start = window.__ombrelinZoom;
  let zoom = typeof start === "number" && Number.isFinite(start) && start > 0 ? start : 1;
  const isMac = window.__ombrelinZoomPlatform === "macos";

  function report(factor) {
    try {
      const api = window.__VELLUM__;
      const invoke = api && api.core && api.core.invoke;
      if (typeof invoke !== "function") return;
      Promise.resolve(invoke("set_page_zoom", { zoom: factor })).catch(function () {
        // The page keeps its factor; the stored one stays as it was.
      });
    } catch (_) {
      // Nothing to report to.
    }
  }

  function apply(next) {
    let factor = Math.min(MAX, Math.max(MIN, next));
    if (!Number.isFinite(factor)) factor = 1;
    if (Math.abs(factor - zoom) < EPSILON) return;
    zoom = factor;
    window.__ombrelinZoom = factor;
    report(factor);
  }

  function stop(event) {
    event.preventDefault();
    event.stopPropagation();
  }

  function onWheel(event) {
    try {
      if (!event.deltaX && !event.deltaY && !event.deltaZ) return;
      const cmd = event.metaKey;
      if (isMac && event.ctrlKey && !cmd && !event.altKey) {
        // The trackpad pinch: the web view's own pinch zoom must not act.
        stop(event);
        return;
      }
      const zoomWheel = isMac ? cmd && !event.altKey : (event.ctrlKey || cmd) && !event.altKey;
      if (!zoomWheel) return;
      stop(event);
      apply(event.deltaY < 0 ? zoom * STEP : zoom / STEP);
    } catch (_) {
      // The wheel stays the page's.
    }
  }

  function onKey(event) {
    try {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      const key = event.key;
      const code = event.code;
      if (key === "+" || key === "=" || code === "Equal" || code === "NumpadAdd") {
        stop(event);
        apply(zoom * STEP);
      } else if (key === "-" || key === "_" || code === "Minus" || code === "NumpadSubtract") {
        stop(event);
        apply(zoom / STEP);
      } else if (key === "0" || code === "Digit0" || code === "Numpad0") {
        stop(event);
        apply(1);
      }
    } catch (_) {
      // The key stays the page's.
    }
  }

  try {
    document.addEventListener("wheel", onWheel, { capture: true, passive: false });
    document.addEventListener("keydown", onKey, true);
  } catch (_) {
    // No zoom keys on this page.
  }
})();
