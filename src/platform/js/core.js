"use strict";
// The core page API, present in every frame before the page's own scripts:
// command invocation, events and the current window. The web-process
// extension evaluates it right after the frame's global object is created and
// leaves the native bridge in window.__vellumIpc for this script alone; it is
// taken and removed here, so page scripts only ever see the API below.
//
// Nothing the page does here is trusted by the native side: the calling
// frame, its URL and its window are known natively, never taken from here.
(function () {
  if (window.__VELLUM__ && window.__VELLUM__.core) return;

  const ipc = window.__vellumIpc;
  try {
    delete window.__vellumIpc;
  } catch (_) {
    // A non-configurable property stays; the API below still works.
  }

  // invoke(cmd, args) -> Promise of one JSON value; rejects with an Error
  // whose message is the native error text.
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof ipc !== "function") {
        reject(new Error("native bridge unavailable"));
        return;
      }
      let payload;
      try {
        payload = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(new Error("arguments are not JSON: " + (e && e.message)));
        return;
      }
      if (payload === undefined) payload = "null";
      ipc(String(cmd), payload, function (ok, text) {
        if (!ok) {
          reject(new Error(String(text)));
          return;
        }
        let value;
        try {
          value = JSON.parse(text);
        } catch (e) {
          reject(new Error("malformed reply"));
          return;
        }
        resolve(value);
      });
    });
  }

  // Event listeners of this page, by page-local numeric id.
  const listeners = new Map();
  let nextListenerId = 1;

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") {
      return Promise.reject(new Error("handler must be a function"));
    }
    const id = nextListenerId++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(
      function () {
        return function () {
          return unlisten(event, id);
        };
      },
      function (e) {
        listeners.delete(id);
        throw e;
      },
    );
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  // Called by the native side (evaluated in the main frame) to deliver one
  // event to every local handler of it.
  function dispatchEvent(eventName, payload) {
    for (const [id, entry] of Array.from(listeners.entries())) {
      if (entry.event !== eventName) continue;
      try {
        entry.handler({ event: eventName, id: id, payload: payload });
      } catch (e) {
        if (typeof console !== "undefined") console.error(e);
      }
    }
  }

  // Labels of this frame's window and web view, set by the native side at
  // document start (display only: the native side never reads them back).
  const metadata = { currentWindow: { label: "" }, currentWebview: { label: "" } };

  function windowCommand(name, args) {
    return invoke("plugin:window|" + name, args || {});
  }

  const currentWindow = {
    get label() {
      return metadata.currentWindow.label;
    },
    minimize: function () {
      return windowCommand("minimize");
    },
    toggleMaximize: function () {
      return windowCommand("toggle_maximize");
    },
    isMaximized: function () {
      return windowCommand("is_maximized");
    },
    title: function () {
      return windowCommand("title");
    },
    close: function () {
      return windowCommand("close");
    },
    setSize: function (size) {
      const s = size || {};
      return windowCommand("set_size", { width: s.width, height: s.height });
    },
    center: function () {
      return windowCommand("center");
    },
    startDragging: function () {
      return windowCommand("start_dragging");
    },
    setTitle: function (title) {
      return windowCommand("set_title", { title: String(title) });
    },
    onResized: function (handler) {
      return listen("vellum://resize", handler);
    },
  };

  const currentWebview = {
    get label() {
      return metadata.currentWebview.label;
    },
    window: currentWindow,
  };

  const api = {
    core: { invoke: invoke },
    event: { listen: listen, unlisten: unlisten, emit: emit },
    window: {
      getCurrentWindow: function () {
        return currentWindow;
      },
    },
    webview: {
      getCurrentWebview: function () {
        return currentWebview;
      },
    },
  };
  const internals = {
    invoke: invoke,
    dispatchEvent: dispatchEvent,
    setMetadata: function (windowLabel, webviewLabel) {
      metadata.currentWindow.label = String(windowLabel);
      metadata.currentWebview.label = String(webviewLabel);
    },
  };

  Object.defineProperty(window, "__VELLUM__", { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__VELLUM_INTERNALS__", {
    value: internals,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
