"use strict";
// A stub of the framework's page API (src/platform/js/core.js) for jsdom
// pages: window.__VELLUM__.core.invoke records every call and answers from a
// table, events can be delivered to the page's listeners, and the
// global-shortcut plugin's page API is present as in the real pages.
//
// Table entries, by command name:
//   value                      answered as is (JSON-copied)
//   function (args, call)      its result; a thrown error or a rejected
//                              promise becomes the call's error
//   reject("text")             fails with that error text
// A command without an entry fails with the program's unknown-command text.

const REJECT = Symbol("reject");

function reject(text) {
  return { [REJECT]: String(text) };
}

function createPageApi(window, table) {
  const answers = new Map(Object.entries(table || {}));
  const calls = [];
  const pending = new Set();
  const listeners = new Map(); // id -> {event, handler}
  let nextListener = 1;

  const toPage = (value) => (value === undefined ? null : window.JSON.parse(JSON.stringify(value)));

  function answer(cmd, args, call) {
    if (!answers.has(cmd)) throw new Error("Command " + cmd + " not found");
    const entry = answers.get(cmd);
    if (entry && typeof entry === "object" && REJECT in entry) throw new Error(entry[REJECT]);
    if (typeof entry === "function") return entry(args, call);
    return entry;
  }

  function invoke(cmd, args) {
    return new window.Promise((resolve, rejectPage) => {
      let payload;
      try {
        payload = JSON.parse(JSON.stringify(args === undefined ? {} : args));
      } catch (e) {
        rejectPage(new window.Error("arguments are not JSON: " + (e && e.message)));
        return;
      }
      const call = { cmd: String(cmd), args: payload === undefined ? null : payload };
      calls.push(call);
      const done = Promise.resolve()
        .then(() => answer(call.cmd, call.args, call))
        .then(
          (value) => {
            call.result = value;
            resolve(toPage(value));
          },
          (e) => {
            call.error = String((e && e.message) || e);
            rejectPage(new window.Error(call.error));
          },
        );
      pending.add(done);
      done.finally(() => pending.delete(done));
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return window.Promise.reject(new window.Error("handler must be a function"));
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    calls.push({ cmd: "plugin:event|listen", args: { event: String(event), handler: id } });
    return window.Promise.resolve(() => {
      listeners.delete(id);
      return window.Promise.resolve(null);
    });
  }

  const core = { invoke };
  const api = {
    core,
    event: {
      listen,
      unlisten(event, id) {
        listeners.delete(id);
        return window.Promise.resolve(null);
      },
      emit(event, payload) {
        return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
      },
    },
    window: {
      getCurrentWindow() {
        return {
          label: "test",
          minimize: () => invoke("plugin:window|minimize", {}),
          toggleMaximize: () => invoke("plugin:window|toggle_maximize", {}),
          isMaximized: () => invoke("plugin:window|is_maximized", {}),
          title: () => invoke("plugin:window|title", {}),
          onResized: (handler) => listen("vellum://resize", handler),
          close: () => invoke("plugin:window|close", {}),
          startDragging: () => invoke("plugin:window|start_dragging", {}),
          setTitle: (title) => invoke("plugin:window|set_title", { title: String(title) }),
        };
      },
    },
    globalShortcut: {
      register: (shortcut) => invoke("plugin:global-shortcut|register", { shortcut: String(shortcut) }),
      unregister: (shortcut) => invoke("plugin:global-shortcut|unregister", { shortcut: String(shortcut) }),
    },
  };
  Object.defineProperty(window, "__VELLUM__", { value: api, writable: false, configurable: true, enumerable: false });

  return {
    calls,
    // The calls of one command, in order.
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    // Sets (or, with undefined, removes) the answer of a command.
    answer(cmd, entry) {
      if (entry === undefined) answers.delete(cmd);
      else answers.set(cmd, entry);
    },
    // Waits until every call made so far has been answered.
    async settle() {
      while (pending.size) await Promise.all(Array.from(pending));
      for (let i = 0; i < 3; i++) await new Promise((r) => setImmediate(r));
    },
    // Delivers an event to the page's listeners, as the native side does.
    emit(event, payload) {
      for (const [id, l] of Array.from(listeners)) {
        if (l.event === event) l.handler({ event, id, payload: toPage(payload) });
      }
    },
    listenerCount(event) {
      return Array.from(listeners.values()).filter((l) => l.event === event).length;
    },
  };
}

module.exports = { createPageApi, reject };
