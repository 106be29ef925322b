// The host side of the follow-up to-do script (followup-todos.js), which is
// written against an extension-style interface:
//   chrome.storage.local   get/set/remove over the page's localStorage, each
//                          key K stored as JSON under "wa_chrome_local:" + K,
//                          with change events (chrome.storage.onChanged)
//   chrome.runtime         sendMessage/onMessage: the two sync messages go to
//                          the native relay commands, the reminder recompute
//                          is answered here, anything else reaches the
//                          page's own listeners
//   reminders              one page timer per pending to-do of this page's
//                          account; a due to-do raises the in-page dialog
//                          (through the listeners) and a desktop notification
//                          (the native "notify" command)
// It also injects the follow-up style sheet (window.__VELLUM_FOLLOWUP_CSS__),
// follows the follow-up switch of the page configuration and turns a
// notification route "followup:<id>" into the opening of that to-do.
// Expects: window.__VELLUM__.core.invoke (page API), window.VellumbrookI18n
// (followup-i18n.js), the page configuration of page-main.js.
(function () {
  "use strict";
  if (window.__waFollowupShimLoaded) return;
  window.__waFollowupShimLoaded = true;

  const PREFIX = "wa_chrome_local:";
  const SNOOZE_MS = 12 * 60 * 60 * 1000;
  const FIRST_OVERDUE_DELAY_MS = 3000;
  const MAX_TIMER_MS = 24 * 60 * 60 * 1000;
  const BODY_MAX = 180;
  const ROUTE_OPEN_DELAY_MS = 700;
  const LOCKED_RETRY_MS = 15000;

  // ---------------------------------------------------------------------
  // Native commands

  function invoke(cmd, args) {
    const api = window.__VELLUM__;
    const call = api && api.core && typeof api.core.invoke === "function" ? api.core.invoke : null;
    if (!call) return Promise.reject(new Error("native commands unavailable"));
    try {
      return Promise.resolve(call(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function dlog(msg) {
    invoke("dlog", { msg: String(msg) }).catch(function () {});
  }

  // ---------------------------------------------------------------------
  // Page configuration

  function pageConfig() {
    const cfg = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    return cfg && typeof cfg === "object" ? cfg : {};
  }

  function followupEnabled() {
    return pageConfig().showFollowup !== false;
  }
  window.__waFollowupShowEnabled = followupEnabled;

  function pageAccountId() {
    const id = window.__ombrelinAccountId;
    return typeof id === "string" ? id.trim() : "";
  }

  // ---------------------------------------------------------------------
  // Storage emulation

  const changeListeners = [];
  const messageListeners = [];

  function readStored(key) {
    let text = null;
    try {
      text = window.localStorage.getItem(PREFIX + key);
    } catch (_) {
      return { found: false };
    }
    if (text === null) return { found: false };
    try {
      return { found: true, value: JSON.parse(text) };
    } catch (_) {
      return { found: false };
    }
  }

  function storedKeys() {
    const out = [];
    try {
      for (let i = 0; i < window.localStorage.length; i++) {
        const k = window.localStorage.key(i);
        if (k && k.indexOf(PREFIX) === 0) out.push(k.slice(PREFIX.length));
      }
    } catch (_) {
      // No storage: nothing stored.
    }
    return out;
  }

  function announce(changes) {
    if (!Object.keys(changes).length) return;
    for (const fn of changeListeners.slice()) {
      try {
        fn(changes, "local");
      } catch (_) {
        // One failing listener must not stop the others.
      }
    }
  }

  function finish(callback, value) {
    if (typeof callback === "function") {
      try {
        callback(value);
      } catch (_) {
        // The caller's own failure.
      }
    }
    return Promise.resolve(value);
  }

  function ownGet(keys) {
    const answer = {};
    let list;
    if (keys === undefined || keys === null) list = storedKeys();
    else if (Array.isArray(keys)) list = keys.map(String);
    else if (typeof keys === "object") {
      list = Object.keys(keys);
      for (const k of list) answer[k] = keys[k];
    } else list = [String(keys)];
    for (const k of list) {
      const r = readStored(k);
      if (r.found) answer[k] = r.value;
    }
    return { answer, list };
  }

  const chromeObj = window.chrome && typeof window.chrome === "object" ? window.chrome : {};
  if (!window.chrome || typeof window.chrome !== "object") {
    try {
      window.chrome = chromeObj;
    } catch (_) {
      // A read-only chrome object: the members below still go on it.
    }
  }
  const storage = chromeObj.storage && typeof chromeObj.storage === "object" ? chromeObj.storage : {};
  chromeObj.storage = storage;
  const local = storage.local && typeof storage.local === "object" ? storage.local : {};
  storage.local = local;
  const earlierGet = typeof local.get === "function" ? local.get.bind(local) : null;

  local.get = function (keys, callback) {
    const own = ownGet(keys);
    const complete = function (base) {
      const answer = Object.assign({}, base && typeof base === "object" ? base : {}, own.answer);
      if (own.list.indexOf("uiLang") >= 0 && !answer.uiLang) {
        const lang = pageConfig().uiLang;
        if (typeof lang === "string" && lang) answer.uiLang = lang;
      }
      return finish(callback, answer);
    };
    if (!earlierGet) return complete({});
    return new Promise(function (resolve) {
      let settled = false;
      const done = function (base) {
        if (settled) return;
        settled = true;
        resolve(complete(base));
      };
      try {
        const r = earlierGet(keys, done);
        if (r && typeof r.then === "function") r.then(done, function () {
          done({});
        });
      } catch (_) {
        done({});
      }
    });
  };

  local.set = function (values, callback) {
    const changes = {};
    const obj = values && typeof values === "object" ? values : {};
    for (const k of Object.keys(obj)) {
      const old = readStored(k);
      // A failing write (storage full) throws to the caller; nothing is
      // announced for it.
      window.localStorage.setItem(PREFIX + k, JSON.stringify(obj[k]));
      changes[k] = { oldValue: old.found ? old.value : undefined, newValue: obj[k] };
    }
    announce(changes);
    return finish(callback, undefined);
  };

  local.remove = function (keys, callback) {
    const list = Array.isArray(keys) ? keys : [keys];
    const changes = {};
    for (const raw of list) {
      if (raw === undefined || raw === null || raw === "") continue;
      const k = String(raw);
      const old = readStored(k);
      try {
        window.localStorage.removeItem(PREFIX + k);
      } catch (_) {
        continue;
      }
      changes[k] = { oldValue: old.found ? old.value : undefined, newValue: undefined };
    }
    announce(changes);
    return finish(callback, undefined);
  };

  storage.onChanged = storage.onChanged && typeof storage.onChanged === "object" ? storage.onChanged : {};
  storage.onChanged.addListener = function (fn) {
    if (typeof fn === "function") changeListeners.push(fn);
  };
  storage.onChanged.removeListener = function (fn) {
    const i = changeListeners.indexOf(fn);
    if (i >= 0) changeListeners.splice(i, 1);
  };

  // ---------------------------------------------------------------------
  // Message channel

  const runtime = chromeObj.runtime && typeof chromeObj.runtime === "object" ? chromeObj.runtime : {};
  chromeObj.runtime = runtime;
  runtime.lastError = undefined;
  runtime.getURL = function () {
    return "";
  };
  runtime.onMessage = { addListener: null, removeListener: null };
  runtime.onMessage.addListener = function (fn) {
    if (typeof fn === "function") messageListeners.push(fn);
  };
  runtime.onMessage.removeListener = function (fn) {
    const i = messageListeners.indexOf(fn);
    if (i >= 0) messageListeners.splice(i, 1);
  };

  // Hands |message| to the page's listeners; answers with the first reply.
  function dispatchToListeners(message) {
    return new Promise(function (resolve) {
      let replied = false;
      const sendResponse = function (value) {
        if (replied) return;
        replied = true;
        resolve(value);
      };
      for (const fn of messageListeners.slice()) {
        try {
          fn(message, {}, sendResponse);
        } catch (_) {
          // Skipped; the others still run.
        }
      }
      if (!replied) setTimeout(function () {
        sendResponse({ ok: true });
      }, 0);
    });
  }

  function relay(cmd, args) {
    return invoke(cmd, args).then(
      function (result) {
        runtime.lastError = undefined;
        return result === undefined || result === null ? { ok: false } : result;
      },
      function (e) {
        const text = String((e && e.message) || e);
        runtime.lastError = { message: text };
        return { ok: false, error: text };
      },
    );
  }

  function handleMessage(message) {
    if (!message || typeof message !== "object") return Promise.resolve(null);
    switch (message.type) {
      case "followup_todos_reschedule":
        return rescheduleAlarms().then(
          function () {
            return { ok: true };
          },
          function () {
            return { ok: false };
          },
        );
      case "followup_todos_pull": {
        const since = Number(message.since);
        return relay("followup_todos_pull", { since: since > 0 && Number.isFinite(since) ? Math.floor(since) : 0 });
      }
      case "followup_todos_push": {
        let payload = {};
        if (Array.isArray(message.changes)) payload = { changes: message.changes };
        else if (Array.isArray(message.followup_todos)) payload = { followup_todos: message.followup_todos };
        return relay("followup_todos_push", { payload });
      }
      default:
        dispatchToListeners(message);
        return Promise.resolve({ ok: true });
    }
  }

  runtime.sendMessage = function (message, callback) {
    runtime.lastError = undefined;
    const p = handleMessage(message);
    return p.then(function (answer) {
      if (typeof callback === "function") {
        try {
          callback(answer);
        } catch (_) {
          // The caller's own failure.
        }
      }
      return answer;
    });
  };

  // ---------------------------------------------------------------------
  // Language packs

  function packText(key) {
    const i18n = window.VellumbrookI18n;
    const packs = window.__waFollowupI18nPacks || {};
    let pack = {};
    try {
      pack = i18n && typeof i18n.pickPack === "function" ? i18n.pickPack("followup") : {};
    } catch (_) {
      pack = {};
    }
    for (const p of [pack, packs.en, packs.zh]) {
      if (p && typeof p[key] === "string" && p[key]) return p[key];
    }
    return BUILTIN_ZH[key] || key;
  }
  const BUILTIN_ZH = {
    notifTitle: "客户跟进提醒",
    notifCustomerFallback: "客户",
    notifTaskFallback: "跟进事项",
  };

  // ---------------------------------------------------------------------
  // Reminders

  const reminderTimers = new Map(); // id -> timer

  function stopAllReminders() {
    for (const t of reminderTimers.values()) clearTimeout(t);
    reminderTimers.clear();
  }

  function num(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  // Only this page's own account's to-dos are reminded here: every page
  // holds the whole cloud list, and a to-do must raise one notification,
  // not one per open account. A page without an account id reminds all.
  function remindedHere(todo) {
    const page = pageAccountId();
    if (!page) return true;
    return typeof todo.accountId === "string" && todo.accountId.trim() === page;
  }

  function readTodoList() {
    const r = readStored("followupTodos");
    return r.found && Array.isArray(r.value) ? r.value : [];
  }

  // The first reminder of an overdue to-do keeps its time across
  // recomputes; otherwise every change of the list would push it back.
  const firstReminderAt = new Map(); // id -> ms

  function rescheduleAlarms() {
    return new Promise(function (resolve) {
      stopAllReminders();
      if (!followupEnabled()) return resolve();
      const now = Date.now();
      for (const todo of readTodoList()) {
        if (!todo || typeof todo !== "object") continue;
        if (todo.id === undefined || todo.id === null || todo.id === "") continue;
        if (todo.status === "done" || todo.deletedAt) continue;
        const due = num(todo.dueAt);
        if (!due) continue;
        if (!remindedHere(todo)) continue;
        let at;
        if (due > now) at = due;
        else {
          const notified = num(todo.notifiedAt);
          if (!notified) {
            const kept = firstReminderAt.get(String(todo.id));
            at = kept && kept >= now ? kept : now + FIRST_OVERDUE_DELAY_MS;
            firstReminderAt.set(String(todo.id), at);
          }
          else if (notified + SNOOZE_MS > now) at = notified + SNOOZE_MS;
          else at = now + SNOOZE_MS;
        }
        const id = String(todo.id);
        if (awaitingUnlock.has(id)) continue;
        const delay = Math.min(MAX_TIMER_MS, Math.max(0, at - now));
        reminderTimers.set(
          id,
          setTimeout(function () {
            reminderTimers.delete(id);
            if (at - Date.now() > 1000) rescheduleAlarms();
            else fireReminder(id);
          }, delay),
        );
      }
      resolve();
    });
  }

  // Reminders sent and not yet taken: id -> null while the program's answer
  // is awaited, or the timer of the next try when it was locked (it keeps
  // the desktop notification back then). A reminder is stamped, and the
  // page's dialog raised, once the program has taken it; recomputes leave
  // these alone.
  const awaitingUnlock = new Map();

  function pendingTodo(id) {
    const list = readTodoList();
    const index = list.findIndex(function (t) {
      return t && typeof t === "object" && String(t.id) === id;
    });
    if (index < 0) return null;
    const todo = list[index];
    if (todo.status === "done" || todo.deletedAt) return null;
    return { list, index, todo };
  }

  function str(v) {
    return typeof v === "string" ? v.trim() : "";
  }

  function fireReminder(id) {
    const found = pendingTodo(id);
    if (!found) {
      firstReminderAt.delete(id);
      return;
    }
    const todo = found.todo;
    const customer = str(todo.customerName) || str(todo.customerKey) || packText("notifCustomerFallback");
    const task = str(todo.title) || packText("notifTaskFallback");
    const body = Array.from(customer + " · " + task).slice(0, BODY_MAX).join("");
    awaitingUnlock.set(id, null);
    invoke("notify", {
      title: packText("notifTitle"),
      body,
      route: {
        chatTitle: str(todo.customerName) || str(todo.customerKey),
        chatId: "",
        messageId: "followup:" + id,
        messageText: str(todo.title),
      },
    }).then(
      function () {
        deliverReminder(id);
      },
      function (e) {
        if (String((e && e.message) || e) === "locked") waitForUnlock(id);
        else deliverReminder(id);
      },
    );
  }

  // The program took the notification: the to-do is stamped and the page's
  // own dialog raised.
  function deliverReminder(id) {
    awaitingUnlock.delete(id);
    firstReminderAt.delete(id);
    const found = pendingTodo(id);
    if (!found) return;
    const todo = found.todo;
    // Only the reminder stamp changes: the edit time stays, so a reminder
    // never outranks a newer edit of the same to-do from the cloud. It is
    // stored before the panel hears of the reminder, so that the list the
    // panel reads back already carries it.
    const next = found.list.slice();
    next[found.index] = Object.assign({}, todo, { notifiedAt: Date.now() });
    try {
      local.set({ followupTodos: next });
    } catch (_) {
      // Storage full: the next reminder comes after the next recompute.
    }
    dispatchToListeners({
      type: "followup_todo_due",
      todoId: id,
      customerKey: str(todo.customerKey),
      customerName: str(todo.customerName),
      title: str(todo.title),
    });
  }

  // Tries again when the page is shown (the unlock shows it) or after
  // LOCKED_RETRY_MS, whichever comes first.
  function waitForUnlock(id) {
    awaitingUnlock.set(
      id,
      setTimeout(function () {
        awaitingUnlock.delete(id);
        fireReminder(id);
      }, LOCKED_RETRY_MS),
    );
  }

  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState !== "visible") return;
    for (const [id, timer] of Array.from(awaitingUnlock)) {
      if (timer === null) continue;
      clearTimeout(timer);
      awaitingUnlock.delete(id);
      fireReminder(id);
    }
  });

  storage.onChanged.addListener(function (changes) {
    if (changes && Object.prototype.hasOwnProperty.call(changes, "followupTodos")) rescheduleAlarms();
  });

  // ---------------------------------------------------------------------
  // Page hooks

  const earlierApply = window.__ombrelinApplyTranslateConfig;
  window.__ombrelinApplyTranslateConfig = function (config) {
    let result;
    if (typeof earlierApply === "function") result = earlierApply.apply(this, arguments);
    else if (config && typeof config === "object") {
      window.__ombrelinTranslateCfg = Object.assign({}, window.__ombrelinTranslateCfg || {}, config);
    }
    if (followupEnabled()) rescheduleAlarms();
    else stopAllReminders();
    try {
      const ui = window.__waFollowupTodos;
      if (ui && typeof ui.refreshBadge === "function") ui.refreshBadge();
    } catch (_) {
      // The panel's own failure.
    }
    return result;
  };

  const earlierOpenTarget = window.__ombrelinOpenNotificationTarget;
  window.__ombrelinOpenNotificationTarget = function (route) {
    let first;
    try {
      first = typeof earlierOpenTarget === "function" ? earlierOpenTarget.apply(this, arguments) : false;
    } catch (_) {
      first = false;
    }
    return Promise.resolve(first)
      .catch(function () {
        return false;
      })
      .then(function (result) {
        const r = route && typeof route === "object" ? route : {};
        const mid = typeof r.messageId === "string" ? r.messageId : typeof r.message_id === "string" ? r.message_id : "";
        if (mid.indexOf("followup:") === 0) {
          const title = typeof r.chatTitle === "string" ? r.chatTitle : typeof r.chat_title === "string" ? r.chat_title : "";
          setTimeout(function () {
            dispatchToListeners({
              type: "followup_todo_open",
              todoId: mid.slice("followup:".length),
              customerKey: "",
              customerName: title,
            });
          }, ROUTE_OPEN_DELAY_MS);
        }
        return result;
      });
  };

  // ---------------------------------------------------------------------
  // Style sheet

  function injectCss() {
    const css = window.__VELLUM_FOLLOWUP_CSS__;
    if (typeof css !== "string" || !css) return;
    if (document.getElementById("wa-followup-todos-css")) return;
    const style = document.createElement("style");
    style.id = "wa-followup-todos-css";
    style.textContent = css;
    document.head.appendChild(style);
  }
  if (document.head) injectCss();
  else document.addEventListener("DOMContentLoaded", injectCss, { once: true });

  setTimeout(rescheduleAlarms, 1500);
  dlog("vellum-followup-shim: ready");
})();
