// Follow-up to-dos of an account page: reminders the user attaches to a
// customer's chat ("call back about the quote tomorrow at 10:00").
//   store      the list in page storage (followupTodos, with tombstones), the
//              sync meta (followupTodosSyncMeta) and the cloud sync through
//              the relay messages followup_todos_pull / followup_todos_push
//   identity   the customer of the open chat (phone key or chat id, never a
//              display name), key matching, repair of old name-keyed to-dos,
//              opening a to-do's chat in its own account's page
//   panel      the entry button, the global panel, the customer sheet, the
//              form, the due-reminder dialog, toasts and badges
// Installs window.__waFollowupTodos {open, onHeaderReady, refreshBadge} and
// window.__waFollowupTodosLoaded. Expects followup-i18n.js and
// followup-shim.js (chrome.storage.local, chrome.runtime) to have run; uses
// the store bridge window.__ombrelinStorePhone and the page's chat openers
// when they exist. Everything that comes from the cloud or the messaging
// page is untrusted: it is rendered as text only.
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;
  if (window.__waFollowupTodosLoaded) return;
  window.__waFollowupTodosLoaded = true;

  const TOMBSTONE_TTL_MS = 30 * 24 * 60 * 60 * 1000;
  const PUSH_DEBOUNCE_MS = 1500;
  const AUTO_PULL_MIN_INTERVAL_MS = 8000;
  const AUTO_PULL_PERIOD_MS = 45000;
  const TITLE_MAX = 120;
  const NOTE_MAX = 200;
  const PRODUCT_NAME = "Vellumbrook";

  const TEXT_FIELDS = ["customerKey", "customerName", "title", "note", "status", "accountId", "chatId"];
  const NUMBER_FIELDS = ["dueAt", "createdAt", "updatedAt", "deletedAt", "notifiedAt"];

  // ---------------------------------------------------------------------
  // Host access

  function invokeChecked(cmd, args) {
    const api = window.__VELLUM__;
    const call = api && api.core && typeof api.core.invoke === "function" ? api.core.invoke : null;
    if (!call) return Promise.reject(new Error("native commands unavailable"));
    try {
      return Promise.resolve(call(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function chromeLocal() {
    const c = window.chrome;
    return c && c.storage && c.storage.local && typeof c.storage.local.get === "function" ? c.storage.local : null;
  }

  function storageGet(keys) {
    return new Promise(function (resolve) {
      const local = chromeLocal();
      if (!local) return resolve({});
      try {
        local.get(keys, function (v) {
          resolve(v && typeof v === "object" ? v : {});
        });
      } catch (_) {
        resolve({});
      }
    });
  }

  function storageSet(values) {
    return new Promise(function (resolve, reject) {
      const local = chromeLocal();
      if (!local) return reject(new Error("no page storage"));
      try {
        local.set(values, function () {
          resolve();
        });
      } catch (e) {
        reject(e);
      }
    });
  }

  function storageRemove(keys) {
    return new Promise(function (resolve) {
      const local = chromeLocal();
      if (!local || typeof local.remove !== "function") return resolve();
      try {
        local.remove(keys, function () {
          resolve();
        });
      } catch (_) {
        resolve();
      }
    });
  }

  // The answer of a runtime message, or undefined when the channel failed.
  function sendMessage(message) {
    return new Promise(function (resolve) {
      const rt = window.chrome && window.chrome.runtime;
      if (!rt || typeof rt.sendMessage !== "function") return resolve(undefined);
      try {
        rt.sendMessage(message, function (answer) {
          resolve(rt.lastError ? undefined : answer);
        });
      } catch (_) {
        resolve(undefined);
      }
    });
  }

  function pageAccountId() {
    const id = window.__ombrelinAccountId;
    return typeof id === "string" ? id.trim() : "";
  }

  function isSignedIn() {
    const caps = window.__ombrelinCaps;
    const m = window.__ombrelinMembership;
    return !!((caps && caps.loggedIn === true) || (m && m.loggedIn === true));
  }

  function followupEnabled() {
    if (typeof window.__waFollowupShowEnabled === "function") {
      try {
        return window.__waFollowupShowEnabled() !== false;
      } catch (_) {
        return true;
      }
    }
    return true;
  }

  // ---------------------------------------------------------------------
  // Texts

  let uiLang = "zh";

  function t(key, vars) {
    const packs = window.__waFollowupI18nPacks || {};
    const pack = packs[uiLang] || packs.en || packs.zh || {};
    let text = typeof pack[key] === "string" ? pack[key] : packs.zh && typeof packs.zh[key] === "string" ? packs.zh[key] : key;
    if (vars) {
      text = text.replace(/\{(\w+)\}/g, function (all, name) {
        return Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : all;
      });
    }
    return text;
  }

  // ---------------------------------------------------------------------
  // Customer keys (pure)

  const JID_RE = /^(\d+)@(c\.us|lid|s\.whatsapp\.net)$/i;

  function normalizePhone(text) {
    if (typeof text !== "string") return "";
    const m = /\+[\d\s\-()]*\d[\d\s\-()]*/.exec(text);
    if (!m) return "";
    const digits = m[0].replace(/\D/g, "");
    return digits.length >= 7 ? "+" + digits : "";
  }

  function isWhatsAppJid(value) {
    return typeof value === "string" && JID_RE.test(value.trim());
  }

  function normalizeWhatsAppJid(value) {
    if (typeof value !== "string") return "";
    const m = JID_RE.exec(value.trim());
    if (!m) return "";
    const server = m[2].toLowerCase();
    return m[1] + "@" + (server === "s.whatsapp.net" ? "c.us" : server);
  }

  function isPhoneCustomerKey(key) {
    if (typeof key !== "string") return false;
    const s = key.replace(/\s/g, "");
    if (isWhatsAppJid(s)) return false;
    if (!/^\+?\d[\d\-.()]*$/.test(s)) return false;
    const n = s.replace(/\D/g, "").length;
    return n >= 7 && n <= 15;
  }

  function isOpenableCustomerKey(key) {
    if (typeof key !== "string" || key.indexOf("default-contact") >= 0) return false;
    return isPhoneCustomerKey(key) || isWhatsAppJid(key);
  }

  function normalizeCustomerKey(key) {
    if (typeof key !== "string") return "";
    const v = key.trim();
    if (!v) return "";
    if (isWhatsAppJid(v)) return normalizeWhatsAppJid(v);
    if (isPhoneCustomerKey(v)) return "+" + v.replace(/\D/g, "");
    return normalizePhone(v);
  }

  function isInvalidCustomerKey(key) {
    if (typeof key !== "string" || !key.trim()) return true;
    if (key.indexOf("refreshed") >= 0 || key.indexOf("default-contact") >= 0) return true;
    return !isOpenableCustomerKey(key);
  }

  function keyDigits(value) {
    const jid = normalizeWhatsAppJid(value);
    return (jid ? jid.split("@")[0] : value).replace(/\D/g, "");
  }

  // Equal texts, the same chat id, or the same number: equal digits (at
  // least 7), or one number ending with the other when the shorter still has
  // 10 digits (a national number inside its international form). Shorter
  // tails would join different customers.
  function customerKeysMatch(a, b) {
    const x = typeof a === "string" ? a.trim() : "";
    const y = typeof b === "string" ? b.trim() : "";
    if (!x || !y) return false;
    if (x === y) return true;
    const jx = normalizeWhatsAppJid(x);
    if (jx && jx === normalizeWhatsAppJid(y)) return true;
    const dx = keyDigits(x);
    const dy = keyDigits(y);
    if (dx.length < 7 || dy.length < 7) return false;
    if (dx === dy) return true;
    const shorter = dx.length < dy.length ? dx : dy;
    const longer = dx.length < dy.length ? dy : dx;
    return shorter.length >= 10 && longer.endsWith(shorter);
  }

  // ---------------------------------------------------------------------
  // Items

  function num(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  function todoTs(item) {
    if (!item || typeof item !== "object") return 0;
    return num(item.updatedAt || item.createdAt || item.dueAt);
  }

  function todoVersion(item) {
    if (!item || typeof item !== "object") return 0;
    return Math.max(todoTs(item), num(item.deletedAt));
  }

  function isTodoAlive(item) {
    return !!item && typeof item === "object" && item.id !== null && item.id !== undefined && !item.deletedAt;
  }

  function purgeExpiredTombstones(list) {
    const limit = Date.now() - TOMBSTONE_TTL_MS;
    return (Array.isArray(list) ? list : []).filter(function (x) {
      if (!x || typeof x !== "object" || x.id === null || x.id === undefined) return false;
      const del = num(x.deletedAt);
      return !(del > 0 && del < limit);
    });
  }

  // A cloud item as it may be stored: an object with a text id; known fields
  // of the wrong type are dropped, unknown members kept (they are never
  // shown). Anything else is no item.
  function sanitizeCloudTodo(item) {
    if (!item || typeof item !== "object" || Array.isArray(item)) return null;
    if (typeof item.id !== "string" || !item.id) return null;
    const out = {};
    for (const k of Object.keys(item)) {
      if (k === "__proto__" || k === "constructor" || k === "prototype") continue;
      const v = item[k];
      if (TEXT_FIELDS.indexOf(k) >= 0) {
        if (typeof v === "string") out[k] = v;
      } else if (NUMBER_FIELDS.indexOf(k) >= 0) {
        if (typeof v === "number" && Number.isFinite(v)) out[k] = v;
      } else out[k] = v;
    }
    if (out.status !== undefined && out.status !== "pending" && out.status !== "done") delete out.status;
    return out;
  }

  function sanitizeCloudList(list) {
    const out = [];
    for (const item of list) {
      const clean = sanitizeCloudTodo(item);
      if (clean) out.push(clean);
    }
    return out;
  }

  function todoBelongsToCurrentAccount(item) {
    const page = pageAccountId();
    if (!page) return true;
    return typeof item.accountId === "string" && item.accountId.trim() === page;
  }

  function hasText(v) {
    return typeof v === "string" && v.trim() !== "";
  }

  // An incoming item keeps what only this page knows: its account and chat
  // id when the cloud copy has none, and its last reminder stamp.
  function inheritLocal(incoming, local) {
    const out = Object.assign({}, incoming);
    if (!hasText(out.accountId) && hasText(local.accountId)) out.accountId = local.accountId;
    if (!hasText(out.chatId) && hasText(local.chatId)) out.chatId = local.chatId;
    if (num(local.notifiedAt) > num(out.notifiedAt)) out.notifiedAt = local.notifiedAt;
    return out;
  }

  function mergeFollowupTodos(base, incoming) {
    const map = new Map();
    for (const item of Array.isArray(base) ? base : []) {
      if (!item || typeof item !== "object" || item.id === null || item.id === undefined) continue;
      map.set(String(item.id), item);
    }
    for (const item of Array.isArray(incoming) ? incoming : []) {
      if (!item || typeof item !== "object" || item.id === null || item.id === undefined) continue;
      const id = String(item.id);
      const local = map.get(id);
      if (!local) map.set(id, item);
      else if (todoVersion(item) >= todoVersion(local)) map.set(id, inheritLocal(item, local));
    }
    return purgeExpiredTombstones(Array.from(map.values()));
  }

  function applyServerTodosPreservingAccount(incoming, local) {
    const byId = new Map();
    for (const item of Array.isArray(local) ? local : []) {
      if (item && typeof item === "object" && item.id !== null && item.id !== undefined) byId.set(String(item.id), item);
    }
    return purgeExpiredTombstones(
      (Array.isArray(incoming) ? incoming : []).map(function (item) {
        const l = item && byId.get(String(item.id));
        return l ? inheritLocal(item, l) : item;
      }),
    );
  }

  // ---------------------------------------------------------------------
  // Store state

  let todosCache = [];
  let lastSyncAt = 0;
  const dirtyIds = new Set();
  // Per id, how often it was marked: a push clears an id only when it was
  // not marked again while the push was under way.
  const markCount = new Map();
  let cloudPushTimer = null;
  let cloudPushInFlight = false;
  // A push asked for while one was under way runs when that one ends.
  let cloudPushWanted = false;
  let cloudPullInFlight = false;
  let cloudPushRetryTimer = null;
  let cloudPushRetryAttempt = 0;
  let syncUiState = "idle";
  let syncNowInFlight = false;
  let autoPullInFlight = false;
  let lastAutoPullAt = 0;
  let lastSignedIn = null;

  function aliveTodos() {
    return todosCache.filter(function (x) {
      return isTodoAlive(x) && todoBelongsToCurrentAccount(x);
    });
  }

  async function loadSyncMeta() {
    const r = await storageGet(["followupTodosSyncMeta"]);
    const meta = r.followupTodosSyncMeta;
    lastSyncAt = meta && typeof meta === "object" ? num(meta.lastSyncAt) : 0;
    dirtyIds.clear();
    if (meta && typeof meta === "object" && Array.isArray(meta.dirtyIds)) {
      for (const id of meta.dirtyIds) {
        if (id === null || id === undefined) continue;
        const s = String(id);
        if (s) dirtyIds.add(s);
      }
    }
  }

  function persistSyncMeta() {
    return storageSet({ followupTodosSyncMeta: { lastSyncAt, dirtyIds: Array.from(dirtyIds) } }).catch(function () {});
  }

  function markTodosDirty(ids) {
    const before = dirtyIds.size;
    for (const id of ids || []) {
      if (id === null || id === undefined || id === "") continue;
      const key = String(id);
      dirtyIds.add(key);
      markCount.set(key, (markCount.get(key) || 0) + 1);
    }
    if (dirtyIds.size > before) persistSyncMeta();
  }

  // Clears the ids of |sent| ({id, version, marks}) that the cloud now has
  // as they are here: an id changed while its push ran stays dirty.
  function clearPushedIds(sent) {
    const now = new Map();
    for (const x of todosCache) if (x && x.id !== null && x.id !== undefined) now.set(String(x.id), x);
    const before = dirtyIds.size;
    for (const s of sent) {
      const current = now.get(s.id);
      const changed = (markCount.get(s.id) || 0) !== s.marks || (current && todoVersion(current) > s.version);
      if (changed) continue;
      dirtyIds.delete(s.id);
      markCount.delete(s.id);
    }
    if (dirtyIds.size < before) persistSyncMeta();
  }

  function bumpLastSyncAt(value) {
    const v = num(value);
    if (v > lastSyncAt) {
      lastSyncAt = v;
      persistSyncMeta();
    }
  }

  // Both sides of this comparison are milliseconds: the cloud's revision is
  // its clock in ms, the items' versions are the pages' clocks in ms.
  function markTodosDirtyNewerThan(watermark) {
    const w = num(watermark);
    markTodosDirty(
      todosCache
        .filter(function (x) {
          return x && x.id !== null && x.id !== undefined && todoVersion(x) > w;
        })
        .map(function (x) {
          return String(x.id);
        }),
    );
  }

  function revisionOf(answer) {
    const rev = num(answer.revision);
    return rev || num(answer.server_time);
  }

  async function loadTodos() {
    const r = await storageGet(["followupTodos"]);
    todosCache = purgeExpiredTombstones(Array.isArray(r.followupTodos) ? r.followupTodos : []);
    return todosCache;
  }

  async function saveTodos(list, options) {
    const o = options || {};
    todosCache = purgeExpiredTombstones(list);
    if (!o.skipCloudPush && o.dirtyIds) markTodosDirty(o.dirtyIds);
    try {
      await storageSet({ followupTodos: todosCache });
    } catch (_) {
      // Storage full: the page keeps the list in memory for its lifetime.
      return todosCache;
    }
    if (!o.skipReschedule) sendMessage({ type: "followup_todos_reschedule" });
    if (!o.skipCloudPush) schedulePushTodosToServer();
    return todosCache;
  }

  function newTodoId() {
    return "ft_" + Date.now().toString(36) + "_" + Math.random().toString(36).slice(2, 9);
  }

  function defaultDueMs() {
    const d = new Date();
    d.setHours(d.getHours() + 1, 0, 0, 0);
    return d.getTime();
  }

  async function addTodo(input) {
    const i = input || {};
    let chatId = "";
    let key = "";
    try {
      chatId = await resolveActiveChatIdFromStore();
      key = await resolvePreferredCustomerKey(i.customerKey);
    } catch (_) {
      // Identity sources failed: only the given key counts.
    }
    if (!key) key = normalizeCustomerKey(typeof i.customerKey === "string" ? i.customerKey : "");
    if (!key && chatId) key = chatId;
    if (!isOpenableCustomerKey(key)) return null;
    const title = typeof i.title === "string" ? i.title.trim() : "";
    if (!title) return null;
    const now = Date.now();
    const due = Number(i.dueAt);
    const name = typeof i.customerName === "string" ? i.customerName.trim() : "";
    const account = (hasText(i.accountId) ? i.accountId : pageAccountId()).trim();
    const item = {
      id: newTodoId(),
      customerKey: key,
      customerName: name || key,
      title,
      note: typeof i.note === "string" ? i.note.trim() : "",
      dueAt: i.dueAt !== undefined && i.dueAt !== null && Number.isFinite(due) && due > 0 ? due : defaultDueMs(),
      status: "pending",
      accountId: account,
      createdAt: now,
      updatedAt: now,
    };
    if (chatId) item.chatId = chatId;
    const list = todosCache.filter(function (x) {
      return !x || String(x.id) !== item.id;
    });
    list.push(item);
    await saveTodos(list, { dirtyIds: [item.id] });
    return item;
  }

  async function updateTodo(id, patch) {
    const sid = String(id);
    const p = patch && typeof patch === "object" ? patch : {};
    const now = Date.now();
    const list = todosCache.map(function (x) {
      if (!x || String(x.id) !== sid) return x;
      const copy = Object.assign({}, x, p, { updatedAt: now });
      if (!Object.prototype.hasOwnProperty.call(p, "deletedAt")) delete copy.deletedAt;
      return copy;
    });
    return saveTodos(list, { dirtyIds: [sid] });
  }

  async function removeTodo(id) {
    const sid = String(id);
    const now = Date.now();
    const list = todosCache.map(function (x) {
      if (!x || String(x.id) !== sid) return x;
      return Object.assign({}, x, { deletedAt: now, updatedAt: now, status: "done" });
    });
    return saveTodos(list, { dirtyIds: [sid] });
  }

  // ---------------------------------------------------------------------
  // Push

  function schedulePushTodosToServer() {
    if (cloudPushTimer) clearTimeout(cloudPushTimer);
    cloudPushTimer = setTimeout(function () {
      cloudPushTimer = null;
      pushTodosToServer();
    }, PUSH_DEBOUNCE_MS);
  }

  function clearCloudPushRetry() {
    if (cloudPushRetryTimer) clearTimeout(cloudPushRetryTimer);
    cloudPushRetryTimer = null;
    cloudPushRetryAttempt = 0;
  }

  function scheduleCloudPushRetry() {
    if (cloudPushRetryTimer) clearTimeout(cloudPushRetryTimer);
    const delay = Math.min(60000, 2000 * Math.pow(2, Math.min(cloudPushRetryAttempt, 5)));
    cloudPushRetryAttempt += 1;
    cloudPushRetryTimer = setTimeout(function () {
      cloudPushRetryTimer = null;
      pushTodosToServer();
    }, delay);
  }

  function collectDirtyChanges() {
    const byId = new Map();
    for (const x of todosCache) if (x && x.id !== null && x.id !== undefined) byId.set(String(x.id), x);
    const out = [];
    for (const id of dirtyIds) if (byId.has(id)) out.push(byId.get(id));
    return out;
  }

  async function pushTodosToServer() {
    if (cloudPushInFlight) {
      cloudPushWanted = true;
      return { ok: false, busy: true };
    }
    cloudPushInFlight = true;
    cloudPushWanted = false;
    setSyncUiState("syncing");
    try {
      if (!isSignedIn()) {
        setSyncUiState("idle");
        return { ok: false, forbidden: true };
      }
      const changes = collectDirtyChanges();
      if (!changes.length) {
        clearCloudPushRetry();
        setSyncUiState("synced");
        return { ok: true, empty: true };
      }
      const sent = changes.map(function (x) {
        const id = String(x.id);
        return { id, version: todoVersion(x), marks: markCount.get(id) || 0 };
      });
      const answer = await sendMessage({ type: "followup_todos_push", changes });
      if (answer && answer.ok === true) {
        clearPushedIds(sent);
        bumpLastSyncAt(revisionOf(answer));
        clearCloudPushRetry();
        setSyncUiState("synced");
        const skipped = num(answer.conflict_skipped);
        if (skipped >= 1) toast(t("syncConflictSkipped", { n: skipped }));
        return answer;
      }
      if (answer && (answer.forbidden === true || answer.noAuth === true || answer.unauthorized === true)) {
        clearCloudPushRetry();
        setSyncUiState("idle");
        return answer;
      }
      setSyncUiState("error");
      scheduleCloudPushRetry();
      return answer || { ok: false };
    } catch (e) {
      setSyncUiState("error");
      scheduleCloudPushRetry();
      return { ok: false, error: String((e && e.message) || e) };
    } finally {
      cloudPushInFlight = false;
      if (cloudPushWanted && dirtyIds.size && isSignedIn()) schedulePushTodosToServer();
      cloudPushWanted = false;
    }
  }

  // ---------------------------------------------------------------------
  // Pull

  // With |mergeFull| (after a sign-in) the whole cloud list is merged into
  // the local one instead of replacing it, so nothing made before is lost.
  async function pullTodosFromServer(options) {
    const o = options || {};
    if (cloudPullInFlight) return false;
    cloudPullInFlight = true;
    try {
      if (!isSignedIn()) return false;
      setSyncUiState("syncing");
      const full = !!(o.forceFull || o.mergeFull);
      const answer = await sendMessage({ type: "followup_todos_pull", since: full ? 0 : lastSyncAt });
      if (!answer || answer.ok !== true || !Array.isArray(answer.followup_todos)) {
        setSyncUiState("error");
        return false;
      }
      const incoming = sanitizeCloudList(answer.followup_todos);
      const before = todosCache;
      let next;
      if (o.mergeFull) next = mergeFollowupTodos(before, incoming);
      else if (o.forceFull) next = applyServerTodosPreservingAccount(incoming, before);
      else next = mergeFollowupTodos(before, incoming);
      if (JSON.stringify(next) !== JSON.stringify(before)) {
        await saveTodos(next, { skipCloudPush: true, skipReschedule: !!o.skipReschedule });
      }
      if (o.mergeFull) {
        // Local items the cloud lacks or has older go up with the next push.
        const cloud = new Map();
        for (const x of incoming) cloud.set(String(x.id), x);
        markTodosDirty(
          before
            .filter(function (x) {
              const c = cloud.get(String(x.id));
              return !c || todoVersion(x) > todoVersion(c);
            })
            .map(function (x) {
              return String(x.id);
            }),
        );
      }
      if (full) {
        lastSyncAt = revisionOf(answer);
        persistSyncMeta();
      } else bumpLastSyncAt(revisionOf(answer));
      setSyncUiState("synced");
      return true;
    } catch (_) {
      setSyncUiState("error");
      return false;
    } finally {
      cloudPullInFlight = false;
    }
  }

  async function syncNow() {
    if (syncNowInFlight) return;
    syncNowInFlight = true;
    setSyncUiState("syncing");
    let failed = false;
    try {
      if (isSignedIn()) {
        const pulled = await pullTodosFromServer({});
        if (syncUiState === "error") failed = true;
        const pushed = await pushTodosToServer();
        if (pulled || (pushed && pushed.ok === true)) scheduleRefreshAllUi();
        if (pushed && pushed.ok === true && !(num(pushed.conflict_skipped) > 0)) toast(t("syncComplete"));
      }
    } catch (_) {
      failed = true;
    } finally {
      syncNowInFlight = false;
      setSyncUiState(failed || syncUiState === "error" || dirtyIds.size > 0 ? "error" : "synced");
    }
  }

  async function autoPullFromCloud(reason) {
    void reason;
    if (autoPullInFlight || syncNowInFlight) return false;
    if (Date.now() - lastAutoPullAt < AUTO_PULL_MIN_INTERVAL_MS && lastAutoPullAt) return false;
    if (!isSignedIn()) return false;
    autoPullInFlight = true;
    lastAutoPullAt = Date.now();
    try {
      const ok = await pullTodosFromServer({});
      if (ok) scheduleRefreshAllUi();
      if (dirtyIds.size) schedulePushTodosToServer();
      return ok;
    } finally {
      autoPullInFlight = false;
    }
  }

  // The key of the signed-in cloud account (opaque), "" when unknown.
  function currentSyncKey() {
    const m = window.__ombrelinMembership;
    return m && typeof m.syncKey === "string" ? m.syncKey : "";
  }
  let lastSyncKey = "";

  // To-dos changed here that the cloud never took, per cloud account
  // (followupTodosKept: {syncKey: [to-do, ...]}): a sign-out keeps them and
  // the next sign-in of that account takes them back, still unpushed.
  async function readKept() {
    const r = await storageGet(["followupTodosKept"]);
    const kept = r.followupTodosKept;
    return kept && typeof kept === "object" && !Array.isArray(kept) ? kept : {};
  }

  async function clearLocalFollowupCloudState(key) {
    await loadTodos();
    await loadSyncMeta();
    const unsynced = todosCache.filter(function (x) {
      return dirtyIds.has(String(x.id));
    });
    if (unsynced.length) {
      const kept = await readKept();
      kept[key] = mergeFollowupTodos(Array.isArray(kept[key]) ? kept[key] : [], unsynced);
      try {
        await storageSet({ followupTodosKept: kept });
      } catch (_) {
        // Nowhere to keep them: the page's list stays as it is.
        return;
      }
    }
    lastSyncAt = 0;
    dirtyIds.clear();
    markCount.clear();
    todosCache = [];
    await storageRemove(["followupTodos", "followupTodosSyncMeta"]);
  }

  // Takes back what a sign-out of the account |key| kept.
  async function restoreKept(key) {
    const kept = await readKept();
    if (!Array.isArray(kept[key])) return;
    const items = kept[key];
    delete kept[key];
    await saveTodos(mergeFollowupTodos(todosCache, items), {
      dirtyIds: items.map(function (x) {
        return String(x.id);
      }),
      skipCloudPush: false,
    });
    if (Object.keys(kept).length) await storageSet({ followupTodosKept: kept }).catch(function () {});
    else await storageRemove(["followupTodosKept"]);
  }

  // Before the session ends: what is unpushed goes up while it still can.
  const earlierBeforeSignOut = window.__ombrelinBeforeSignOut;
  window.__ombrelinBeforeSignOut = function () {
    const earlier = typeof earlierBeforeSignOut === "function" ? earlierBeforeSignOut() : undefined;
    const mine = isSignedIn() && dirtyIds.size ? pushTodosToServer() : undefined;
    return Promise.all([earlier, mine]).then(function () {});
  };

  // Signing in keeps what the page has: the list and the unpushed changes
  // (with what a sign-out of this account kept) are merged with the whole
  // cloud list and pushed.
  async function kickCloudSyncAfterAuth() {
    clearCloudPushRetry();
    await loadSyncMeta();
    await loadTodos();
    lastSyncKey = currentSyncKey();
    await restoreKept(lastSyncKey);
    lastSyncAt = 0;
    const ok = await pullTodosFromServer({ mergeFull: true });
    if (ok && dirtyIds.size) await pushTodosToServer();
    scheduleRefreshAllUi();
  }

  async function onMembershipChanged() {
    const now = isSignedIn();
    if (lastSignedIn === null) {
      lastSignedIn = now;
      return;
    }
    if (now === lastSignedIn) return;
    lastSignedIn = now;
    if (now) await kickCloudSyncAfterAuth();
    else {
      clearCloudPushRetry();
      await clearLocalFollowupCloudState(lastSyncKey);
      scheduleRefreshAllUi();
    }
  }

  // ---------------------------------------------------------------------
  // Sync bar

  const SYNC_LABELS = { syncing: "syncing", synced: "synced", error: "syncFailedRetry" };

  function setSyncUiState(state) {
    syncUiState = state;
    const busy = state === "syncing" || syncNowInFlight;
    for (const el of document.querySelectorAll(".wa-fu-sync-status")) {
      const key = SYNC_LABELS[state];
      el.textContent = key ? t(key) : "";
      el.hidden = !key;
      el.setAttribute("data-sync-state", state);
    }
    for (const b of document.querySelectorAll(".wa-fu-sync-now")) {
      b.disabled = busy;
      b.setAttribute("aria-busy", busy ? "true" : "false");
    }
  }

  function buildSyncStatusEl() {
    const bar = h("div", { className: "wa-fu-sync wa-fu" });
    if (!isSignedIn()) {
      bar.hidden = true;
      return bar;
    }
    const key = SYNC_LABELS[syncUiState];
    const status = h("span", { className: "wa-fu-sync-status", text: key ? t(key) : "" });
    status.hidden = !key;
    status.setAttribute("data-sync-state", syncUiState);
    const btn = h("button", { type: "button", className: "wa-fu-sync-now", text: t("syncNow") });
    btn.disabled = syncUiState === "syncing" || syncNowInFlight;
    btn.addEventListener("click", function (e) {
      e.stopPropagation();
      syncNow();
    });
    bar.append(status, btn);
    return bar;
  }

  // ---------------------------------------------------------------------
  // DOM helpers (text only: nothing from the cloud or the page becomes
  // markup)

  function h(tag, props, children) {
    const el = document.createElement(tag);
    const p = props || {};
    for (const k of Object.keys(p)) {
      const v = p[k];
      if (v === undefined || v === null) continue;
      if (k === "text") el.textContent = String(v);
      else if (k === "className") el.className = v;
      else el.setAttribute(k, String(v));
    }
    for (const c of children || []) if (c) el.appendChild(c);
    return el;
  }

  // Fixed drawings of this script (never data).
  const ICONS = {
    checklist:
      '<svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true"><path fill="currentColor" d="M3 5.5 4.5 4 6 5.5 9 2.5 10.5 4 6 8.5zM12 4h9v2h-9zm-9 8.5L4.5 11 6 12.5l3-3 1.5 1.5L6 15.5zM12 11h9v2h-9zm-9 7.5L4.5 17 6 18.5l3-3 1.5 1.5L6 21.5zM12 18h9v2h-9z"/></svg>',
    clock:
      '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 18a8 8 0 1 1 0-16 8 8 0 0 1 0 16zm.5-13H11v6l5.2 3.2.8-1.3-4.5-2.7z"/></svg>',
    close:
      '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path fill="currentColor" d="M19 6.4 17.6 5 12 10.6 6.4 5 5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12z"/></svg>',
    gear:
      '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path fill="currentColor" d="M19.4 13a7.5 7.5 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.6 7.6 0 0 0-1.7-1L15 3h-4l-.4 2.9a7.6 7.6 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.5 7.5 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1c.5.4 1.1.8 1.7 1L11 21h4l.4-2.9c.6-.2 1.2-.6 1.7-1l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"/></svg>',
  };

  function icon(name, cls) {
    const span = h("span", { className: "wa-fu-icon" + (cls ? " " + cls : "") });
    span.innerHTML = ICONS[name] || "";
    return span;
  }

  function pad2(n) {
    return (n < 10 ? "0" : "") + n;
  }

  function startOfDay(ms) {
    const d = new Date(ms);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  }

  function formatDue(ms) {
    const due = new Date(num(ms));
    const diff = Math.round((startOfDay(due.getTime()) - startOfDay(Date.now())) / 86400000);
    let day;
    if (diff === 0) day = t("todayPrefix");
    else if (diff === 1) day = t("tomorrowPrefix");
    else if (diff === -1) day = t("yesterdayPrefix");
    else day = t("monthDay", { m: due.getMonth() + 1, d: due.getDate() });
    return day + " " + pad2(due.getHours()) + ":" + pad2(due.getMinutes());
  }

  function toLocalInputValue(ms) {
    const d = new Date(ms);
    return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()) + "T" + pad2(d.getHours()) + ":" + pad2(d.getMinutes());
  }

  // ---------------------------------------------------------------------
  // Views

  function isOverdue(x) {
    return x.status === "pending" && num(x.dueAt) < Date.now();
  }

  function isToday(x) {
    if (x.status !== "pending") return false;
    const start = startOfDay(Date.now());
    const end = start + 86400000 - 1;
    const due = num(x.dueAt);
    return due >= start && due <= end;
  }

  function sortTodos(list) {
    return list.slice().sort(function (a, b) {
      const pa = a.status === "done" ? 1 : 0;
      const pb = b.status === "done" ? 1 : 0;
      if (pa !== pb) return pa - pb;
      return num(a.dueAt) - num(b.dueAt);
    });
  }

  function filterTodos(filter) {
    const alive = aliveTodos();
    let out;
    if (filter === "today") out = alive.filter((x) => isToday(x) || isOverdue(x));
    else if (filter === "overdue") out = alive.filter(isOverdue);
    else if (filter === "done") out = alive.filter((x) => x.status === "done");
    else out = alive.filter((x) => x.status === "pending");
    return sortTodos(out);
  }

  function todayStats() {
    const alive = aliveTodos();
    return {
      today: alive.filter((x) => isToday(x) && !isOverdue(x)).length,
      overdue: alive.filter(isOverdue).length,
      pending: alive.filter((x) => x.status === "pending").length,
    };
  }

  function pendingForCustomer(key) {
    return aliveTodos()
      .filter((x) => x.status === "pending" && customerKeysMatch(typeof x.customerKey === "string" ? x.customerKey : "", key))
      .sort((a, b) => num(a.dueAt) - num(b.dueAt));
  }

  // ---------------------------------------------------------------------
  // Customer identity

  let cachedCustomerIdentity = { key: "", phone: "", wid: "", chatId: "", name: "", at: 0 };
  let identityRefresh = null;
  let repairRunning = null;

  function storeBridge() {
    const b = window.__ombrelinStorePhone;
    return b && typeof b === "object" ? b : null;
  }

  function readChatTitle() {
    try {
      const el = document.querySelector(
        'header[data-testid="conversation-header"] span[data-testid="conversation-info-header-chat-title"]',
      );
      if (!el) return "";
      return String(el.getAttribute("title") || el.textContent || "").trim();
    } catch (_) {
      return "";
    }
  }

  function readComposerLabel() {
    for (const sel of [
      'footer div[contenteditable="true"][data-lexical-editor="true"]',
      'footer [contenteditable="true"][role="textbox"]',
      'div[contenteditable="true"][data-lexical-editor="true"]',
    ]) {
      const el = document.querySelector(sel);
      if (el) return String(el.getAttribute("aria-label") || "");
    }
    return "";
  }

  function chatIdOfModel(chat) {
    if (!chat || typeof chat !== "object") return "";
    const id = chat.id;
    if (typeof id === "string") return normalizeWhatsAppJid(id);
    if (id && typeof id === "object" && typeof id._serialized === "string") return normalizeWhatsAppJid(id._serialized);
    return "";
  }

  async function resolveActiveChatIdFromStore() {
    const bridge = storeBridge();
    if (!bridge) return "";
    try {
      if (typeof bridge.getActiveContactPhone === "function") {
        const a = await bridge.getActiveContactPhone();
        if (a && typeof a === "object" && !a.isGroup) {
          const id = normalizeWhatsAppJid(typeof a.chatId === "string" ? a.chatId : "");
          if (id) return id;
        }
      }
      if (typeof bridge.getActiveChat === "function") return chatIdOfModel(await bridge.getActiveChat());
    } catch (_) {
      // Counts as nothing found.
    }
    return "";
  }

  async function resolvePreferredCustomerKey(fallback) {
    const identity = await refreshCurrentCustomerIdentity(false);
    if (identity && identity.key) return identity.key;
    return normalizeCustomerKey(typeof fallback === "string" ? fallback : "");
  }

  function refreshCurrentCustomerIdentity(force) {
    if (!force && identityRefresh) return identityRefresh;
    const run = (async function () {
      if (repairRunning) await repairRunning.catch(function () {});
      const title = readChatTitle();
      let chatId = "";
      let phone = "";
      let key = "";
      const bridge = storeBridge();
      if (bridge && typeof bridge.getActiveContactPhone === "function") {
        try {
          const a = await bridge.getActiveContactPhone();
          if (a && typeof a === "object" && !a.isGroup) {
            chatId = normalizeWhatsAppJid(typeof a.chatId === "string" ? a.chatId : "");
            phone = normalizeCustomerKey(typeof a.phone === "string" ? a.phone : "");
            key = phone || chatId;
          }
        } catch (_) {
          // Counts as nothing found.
        }
      }
      if (!key && bridge && typeof bridge.getActiveChat === "function") {
        try {
          const id = chatIdOfModel(await bridge.getActiveChat());
          if (id) {
            chatId = id;
            key = id;
          }
        } catch (_) {
          // Counts as nothing found.
        }
      }
      if (!key) {
        const p = normalizePhone(readComposerLabel()) || normalizePhone(title);
        if (p) {
          key = p;
          phone = p;
        }
      }
      const identity = { key, phone, wid: chatId, chatId, name: title, at: Date.now() };
      cachedCustomerIdentity = identity;
      if (key) await repairLegacyTodosForIdentity(identity);
      return identity;
    })();
    identityRefresh = run;
    run.then(
      function () {
        if (identityRefresh === run) identityRefresh = null;
      },
      function () {
        if (identityRefresh === run) identityRefresh = null;
      },
    );
    return run;
  }

  function chatListTitles() {
    const pane = document.getElementById("pane-side");
    if (!pane) return [];
    const out = [];
    for (const row of pane.querySelectorAll('[role="row"], [data-testid="cell-frame-container"]')) {
      const el =
        row.querySelector('[data-testid="cell-frame-title"] span[title]') ||
        row.querySelector('[data-testid="cell-frame-title"] span') ||
        row.querySelector('span[dir="auto"][title]');
      if (!el) continue;
      out.push({ row, title: String(el.getAttribute("title") || el.textContent || "").trim() });
    }
    return out;
  }

  // How many chats of the list carry this display name (a row nested in a
  // row counts once).
  function countChatsNamed(name) {
    const seen = new Set();
    for (const r of chatListTitles()) {
      if (r.title !== name) continue;
      const outer = r.row.closest('[role="row"]') || r.row;
      seen.add(outer);
    }
    return seen.size;
  }

  function repairLegacyTodosForIdentity(identity) {
    const run = (async function () {
      while (repairRunning) await repairRunning.catch(function () {});
      return doRepair(identity);
    })();
    const mark = run.catch(function () {
      return false;
    });
    repairRunning = mark;
    mark.then(function () {
      if (repairRunning === mark) repairRunning = null;
    });
    return mark;
  }

  async function doRepair(identity) {
    if (!identity || !isOpenableCustomerKey(identity.key)) return false;
    const name = typeof identity.name === "string" ? identity.name.trim() : "";
    if (!name) return false;
    const chatId = normalizeWhatsAppJid(identity.chatId || identity.wid || "");
    // A display name names a customer only when no other chat carries it.
    const nameIsUnique = countChatsNamed(name) === 1;
    const now = Date.now();
    const changed = [];
    const list = todosCache.map(function (x) {
      if (!isTodoAlive(x)) return x;
      const key = typeof x.customerKey === "string" ? x.customerKey : "";
      if (isOpenableCustomerKey(key)) {
        if (customerKeysMatch(key, identity.key) && !hasText(x.chatId) && chatId) {
          changed.push(String(x.id));
          return Object.assign({}, x, { chatId, updatedAt: now });
        }
        return x;
      }
      const cname = typeof x.customerName === "string" ? x.customerName.trim() : "";
      if (nameIsUnique && (key.trim() === name || cname === name)) {
        changed.push(String(x.id));
        const copy = Object.assign({}, x, { customerKey: identity.key, customerName: name, updatedAt: now });
        if (chatId) copy.chatId = chatId;
        return copy;
      }
      return x;
    });
    if (!changed.length) return false;
    await saveTodos(list, { dirtyIds: changed });
    return true;
  }

  function getCurrentCustomerKey() {
    return cachedCustomerIdentity.key || "";
  }

  function getCurrentCustomerDisplayName() {
    return cachedCustomerIdentity.name || readChatTitle() || cachedCustomerIdentity.key || t("currentCustomer");
  }

  // ---------------------------------------------------------------------
  // Opening chats

  function resolveOpenChatQuery(todo) {
    const chatId = normalizeWhatsAppJid(typeof todo.chatId === "string" ? todo.chatId : "");
    if (chatId) return chatId;
    const key = normalizeCustomerKey(typeof todo.customerKey === "string" ? todo.customerKey : "");
    if (key) return key;
    return normalizePhone(typeof todo.customerName === "string" ? todo.customerName : "");
  }

  async function resolveLegacyIdentityForOpen(key, name) {
    const bridge = storeBridge();
    if (!bridge || typeof bridge.resolveIdentityByTitle !== "function") return null;
    const title = (typeof name === "string" && name.trim()) || (typeof key === "string" ? key.trim() : "");
    if (!title) return null;
    try {
      const a = await bridge.resolveIdentityByTitle(title);
      if (!a || typeof a !== "object" || a.ok !== true) return null;
      const str = (v) => (typeof v === "string" ? v : "");
      const k = normalizeCustomerKey(str(a.customerKey) || str(a.phone) || str(a.chatId) || str(a.wid));
      const chatId = normalizeWhatsAppJid(str(a.chatId) || str(a.wid));
      return { key: k, phone: "", wid: chatId, chatId, name: str(a.name) || title, at: Date.now() };
    } catch (_) {
      return null;
    }
  }

  function chatOpener() {
    const ext = window.__waext;
    const candidates = [
      ext && ext.openChatByQueryMain,
      ext && ext.openChatByPhoneMain,
      window.__waextOpenChatByQueryMain,
      window.__waextOpenChatByPhoneMain,
      window.__ombrelinOpenChatByQuery,
    ];
    for (const c of candidates) if (typeof c === "function") return c;
    return null;
  }

  function sendPageUrl(query) {
    return window.location.origin + "/send?phone=" + query.replace(/\D/g, "");
  }

  async function openChatLocally(query) {
    if (!isOpenableCustomerKey(query)) return false;
    const opener = chatOpener();
    if (opener) {
      try {
        const a = await opener(query);
        if (a && a.ok === true) return true;
      } catch (_) {
        // Falls through to the send page.
      }
    }
    if (isPhoneCustomerKey(query)) {
      try {
        window.location.assign(sendPageUrl(query));
      } catch (_) {
        return false;
      }
      return true;
    }
    return false;
  }

  let openChain = Promise.resolve();

  function openChatByCustomerKey(customerKey, customerName, accountId, chatId) {
    const run = openChain.then(function () {
      return openChatNow(customerKey, customerName, accountId, chatId);
    });
    openChain = run.catch(function () {
      return false;
    });
    return openChain;
  }

  async function openChatNow(customerKey, customerName, accountId, chatId) {
    let query = resolveOpenChatQuery({ customerKey, customerName, chatId });
    if (!query) {
      const legacy = await resolveLegacyIdentityForOpen(customerKey, customerName);
      if (legacy && legacy.key) {
        await repairLegacyTodosForIdentity(legacy);
        query = legacy.chatId || legacy.key;
      }
    }
    if (!query || !isOpenableCustomerKey(query)) {
      toast(t("openChatFailed"));
      return false;
    }
    const own = pageAccountId();
    const target = (hasText(accountId) ? accountId : own).trim();
    if (target) {
      try {
        await invokeChecked("followup_open_chat", { accountId: target, query });
        return true;
      } catch (_) {
        // Not routed: decided below.
      }
    }
    if (!target || !own || target === own) {
      if (await openChatLocally(query)) return true;
    }
    toast(t("openChatFailed"));
    return false;
  }

  // ---------------------------------------------------------------------
  // Avatars

  let avatarLookupCache = new Map();

  function svgLooksLikeAvatar(svg) {
    const w = parseFloat(svg.getAttribute("width"));
    const hh = parseFloat(svg.getAttribute("height"));
    if ((Number.isFinite(w) && w < 28) || (Number.isFinite(hh) && hh < 28)) return false;
    if (svg.querySelector("image")) return true;
    for (const r of svg.querySelectorAll("rect")) {
      if (/profile-photo-surface|WDS-components-profile-photo/i.test(r.getAttribute("fill") || "")) return true;
    }
    for (const tt of svg.querySelectorAll("title")) {
      if (/person|ic-person/.test(tt.textContent || "")) return true;
    }
    for (const fo of svg.querySelectorAll("foreignObject")) {
      const copy = fo.cloneNode(true);
      for (const n of copy.querySelectorAll("svg, title")) n.remove();
      const text = (copy.textContent || "").replace(/\s+/g, "");
      if (text.length >= 1 && text.length <= 2) return true;
    }
    return false;
  }

  function randomId() {
    let s = "";
    while (s.length < 8) s += Math.random().toString(36).slice(2);
    return "wafu_" + s.slice(0, 8);
  }

  function cloneProfileAvatarSvg(svg) {
    const copy = svg.cloneNode(true);
    const ids = new Map();
    for (const el of [copy].concat(Array.from(copy.querySelectorAll("[id]")))) {
      const old = el.getAttribute("id");
      if (!old) continue;
      const fresh = randomId();
      ids.set(old, fresh);
      el.setAttribute("id", fresh);
    }
    if (ids.size) {
      const attrs = ["mask", "fill", "filter", "clip-path", "href", "xlink:href", "style"];
      for (const el of [copy].concat(Array.from(copy.querySelectorAll("*")))) {
        for (const a of attrs) {
          const v = el.getAttribute(a);
          if (!v || (v.indexOf("#") < 0 && v.indexOf("url(") < 0)) continue;
          let out = v;
          for (const [o, n] of ids) out = out.split("#" + o).join("#" + n);
          if (out !== v) el.setAttribute(a, out);
        }
      }
    }
    copy.removeAttribute("aria-hidden");
    if (!copy.getAttribute("viewBox")) {
      const w = parseFloat(copy.getAttribute("width")) || 40;
      const hh = parseFloat(copy.getAttribute("height")) || 40;
      copy.setAttribute("viewBox", "0 0 " + w + " " + hh);
    }
    copy.setAttribute("width", "100%");
    copy.setAttribute("height", "100%");
    copy.setAttribute("preserveAspectRatio", "xMidYMid meet");
    copy.style.display = "block";
    return copy;
  }

  function pictureFrom(el) {
    if (!el) return null;
    for (const img of el.querySelectorAll("img")) {
      const src = img.currentSrc || img.getAttribute("src") || "";
      if (!src) continue;
      if (src.indexOf("http") === 0) return { url: src };
      break;
    }
    for (const im of el.querySelectorAll("svg image")) {
      const href = im.getAttribute("href") || im.getAttribute("xlink:href") || "";
      if (href.indexOf("http") === 0) return { url: href };
    }
    for (const svg of el.querySelectorAll("svg")) {
      if (svgLooksLikeAvatar(svg)) return { svg };
    }
    return null;
  }

  function headerProfileArea() {
    const header = document.querySelector('header[data-testid="conversation-header"]');
    if (!header) return null;
    return (
      header.querySelector('[aria-label][role="button"]') ||
      header.querySelector('[title="个人主页详情"]') ||
      header.querySelector('[title][role="button"]') ||
      header
    );
  }

  function resolveCustomerAvatarVisual(customerKey, customerName) {
    const key = typeof customerKey === "string" ? customerKey.trim() : "";
    const name = typeof customerName === "string" ? customerName.trim() : "";
    const cacheKey = key + "\u0000" + name;
    if (avatarLookupCache.has(cacheKey)) {
      const hit = avatarLookupCache.get(cacheKey);
      if (hit === "none") return null;
      return hit.svg ? { svg: cloneProfileAvatarSvg(hit.svg) } : hit;
    }
    let found = null;
    try {
      const title = readChatTitle();
      const isOpen =
        (key && key === cachedCustomerIdentity.key) || (name && name === title) || (key && key === title);
      if (isOpen) found = pictureFrom(headerProfileArea());
      if (!found) {
        const keyPhone = normalizePhone(key) || key;
        for (const r of chatListTitles()) {
          const rowPhone = normalizePhone(r.title);
          if ((rowPhone && rowPhone === keyPhone) || (key && r.title === key) || (name && r.title === name)) {
            found = pictureFrom(r.row);
            if (found) break;
          }
        }
      }
      if (!found && (isOpen || !key)) found = pictureFrom(headerProfileArea());
    } catch (_) {
      found = null;
    }
    const stored = found ? (found.svg ? { svg: cloneProfileAvatarSvg(found.svg) } : found) : null;
    avatarLookupCache.set(cacheKey, stored || "none");
    if (!stored) return null;
    return stored.svg ? { svg: cloneProfileAvatarSvg(stored.svg) } : stored;
  }

  function initialOf(name) {
    const s = typeof name === "string" ? name.trim() : "";
    return s ? Array.from(s)[0].toUpperCase() : "?";
  }

  function createAvatarEl(className, name, picture) {
    const box = h("span", { className: "wa-fu-avatar " + (className || "") });
    const fallback = function () {
      box.textContent = initialOf(name);
      box.classList.add("wa-fu-avatar--fallback");
    };
    if (picture && picture.url) {
      const img = h("img", { alt: "", draggable: "false", referrerpolicy: "origin-when-cross-origin" });
      img.addEventListener("error", fallback, { once: true });
      img.src = picture.url;
      box.appendChild(img);
    } else if (picture && picture.svg) box.appendChild(picture.svg);
    else fallback();
    return box;
  }

  // ---------------------------------------------------------------------
  // UI state

  let currentFilter = "today";
  let entryPlacement = "float";
  let uiStarted = false;
  let sheet = null; // {el, anchor}
  let panel = null; // {el, settingsMenu}
  let dueShown = null; // {el, id}
  const dueQueue = [];
  let observer = null;
  let observerPaused = 0;

  function isDark() {
    try {
      const de = document.documentElement;
      const b = document.body;
      if (de.classList.contains("dark") || de.getAttribute("data-color-mode") === "dark") return true;
      if (b && (b.classList.contains("dark") || b.getAttribute("data-theme") === "dark")) return true;
      return !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
    } catch (_) {
      return false;
    }
  }

  function rootEl(tag, props) {
    const el = h(tag, props);
    el.classList.add("wa-fu");
    if (isDark()) el.classList.add("wa-fu--dark");
    return el;
  }

  function applyTheme() {
    const dark = isDark();
    for (const el of document.querySelectorAll(".wa-fu")) el.classList.toggle("wa-fu--dark", dark);
  }

  // Runs |fn| with the page observer disconnected, so that the UI's own
  // writes do not wake it.
  function quietly(fn) {
    observerPaused++;
    if (observer && observerPaused === 1) observer.disconnect();
    try {
      return fn();
    } finally {
      observerPaused--;
      if (observer && observerPaused === 0 && document.body) {
        observer.observe(document.body, { childList: true, subtree: true });
      }
    }
  }

  // ---------------------------------------------------------------------
  // Toast

  let toastTimer = null;
  let toastFadeTimer = null;

  function toast(text) {
    if (!document.body) return;
    quietly(function () {
      let el = document.getElementById("wa-followup-toast");
      if (!el) {
        el = rootEl("div", { id: "wa-followup-toast", role: "status", "aria-live": "polite" });
        document.body.appendChild(el);
      }
      el.textContent = String(text);
      el.classList.remove("wa-fu-toast--hide");
      el.classList.add("wa-fu-toast--show");
    });
    clearTimeout(toastTimer);
    clearTimeout(toastFadeTimer);
    toastTimer = setTimeout(function () {
      const el = document.getElementById("wa-followup-toast");
      if (!el) return;
      el.classList.add("wa-fu-toast--hide");
      toastFadeTimer = setTimeout(function () {
        quietly(function () {
          el.remove();
        });
      }, 220);
    }, 2200);
  }

  // ---------------------------------------------------------------------
  // Badges

  function writeBadge(el, count, overdue) {
    const text = count > 99 ? "99+" : String(count);
    const hidden = count <= 0;
    if (el.textContent !== (hidden ? "" : text)) el.textContent = hidden ? "" : text;
    if (el.hidden !== hidden) el.hidden = hidden;
    if (el.classList.contains("is-overdue") !== overdue) el.classList.toggle("is-overdue", overdue);
  }

  function refreshHeaderBadge() {
    try {
      const badge =
        document.querySelector('header[data-testid="conversation-header"] .wa-followup-todo-badge') ||
        document.querySelector(".wa-followup-todo-badge");
      if (!badge) return;
      const key = getCurrentCustomerKey();
      const list = key ? pendingForCustomer(key) : [];
      quietly(function () {
        writeBadge(badge, list.length, list.some(isOverdue));
      });
    } catch (_) {
      // Left as it is.
    }
  }

  function refreshEntryBadge() {
    const badge = document.querySelector("#wa-followup-global-entry .wa-fu-entry-badge");
    if (!badge) return;
    const list = filterTodos("today");
    quietly(function () {
      writeBadge(badge, list.length, list.some(isOverdue));
    });
  }

  // ---------------------------------------------------------------------
  // Entry button

  function placeEntry() {
    if (!document.body) return;
    quietly(function () {
      const existing = document.getElementById("wa-followup-global-entry");
      if (entryPlacement === "sidebar") {
        if (existing && existing.closest(".wa-followup-nav-wrap")) return;
        if (existing) existing.remove();
        for (const w of document.querySelectorAll(".wa-followup-nav-wrap")) w.remove();
        const column = navColumn();
        if (!column) return;
        const entry = rootEl("button", {
          type: "button",
          id: "wa-followup-global-entry",
          className: "wa-fu-entry wa-fu-entry--sidebar",
          "data-navbar-item": "true",
          title: t("todayTodos"),
          "aria-label": t("todayTodos"),
        });
        entry.append(icon("checklist"), h("span", { className: "wa-fu-entry-badge" }));
        entry.querySelector(".wa-fu-entry-badge").hidden = true;
        entry.addEventListener("click", toggleGlobalPanel);
        const wrap = rootEl("div", { className: "wa-followup-nav-wrap" });
        wrap.appendChild(entry);
        const hr = Array.from(column.children).find((c) => c.tagName === "HR");
        if (hr) column.insertBefore(wrap, hr);
        else column.appendChild(wrap);
      } else {
        for (const w of document.querySelectorAll(".wa-followup-nav-wrap")) w.remove();
        if (existing && existing.parentNode === document.body) return;
        if (existing) existing.remove();
        const entry = rootEl("button", {
          type: "button",
          id: "wa-followup-global-entry",
          className: "wa-fu-entry wa-fu-entry--float",
          title: t("todayTodos"),
          "aria-label": t("todayTodos"),
        });
        const badge = h("span", { className: "wa-fu-entry-badge" });
        badge.hidden = true;
        entry.append(
          icon("checklist"),
          h("span", { className: "wa-fu-entry-text" }, [
            h("span", { className: "wa-fu-entry-title", text: t("todayTodos") }),
            h("span", { className: "wa-fu-entry-sub", text: t("customerFollowup") }),
          ]),
          badge,
        );
        entry.addEventListener("click", toggleGlobalPanel);
        document.body.appendChild(entry);
      }
    });
    refreshEntryBadge();
  }

  function navColumn() {
    const header = document.querySelector('header[data-testid="chatlist-header"]');
    if (!header) return null;
    const section = header.querySelector('[data-testid="navbar-primary-section"]');
    if (!section) return null;
    const hr = section.querySelector("hr");
    if (hr && hr.parentElement) return hr.parentElement;
    return section.querySelector(":scope > div") || section.firstElementChild || section;
  }

  async function setEntryPlacement(value) {
    if (value === entryPlacement) return;
    entryPlacement = value;
    try {
      await storageSet({ followupEntryPlacement: value });
    } catch (_) {
      // Kept for this page's lifetime.
    }
    placeEntry();
    toast(t(value === "sidebar" ? "entryMovedSidebar" : "entryMovedFloat"));
  }

  // ---------------------------------------------------------------------
  // Rows and form

  function renderTodoList(container, list, opts) {
    const o = opts || {};
    list.forEach(function (x, index) {
      const done = x.status === "done";
      const overdue = isOverdue(x);
      const row = h("div", {
        className: "wa-fu-row" + (overdue ? " is-overdue" : "") + (done ? " is-done" : ""),
        "data-todo-id": String(x.id),
      });
      row.style.animationDelay = 28 * Math.min(index, 8) + "ms";
      const check = h("input", { type: "checkbox", className: "wa-fu-check", "aria-label": t("markDone") });
      check.checked = done;
      check.addEventListener("change", function () {
        updateTodo(x.id, { status: check.checked ? "done" : "pending" });
      });
      const body = h("div", { className: "wa-fu-row-body" });
      const name = str(x.customerName) || str(x.customerKey);
      if (o.showCustomer) {
        const who = h("div", { className: "wa-fu-row-customer" }, [
          createAvatarEl("wa-fu-avatar--sm", name, resolveCustomerAvatarVisual(str(x.customerKey), str(x.customerName))),
          h("span", { className: "wa-fu-row-name", text: name }),
        ]);
        body.appendChild(who);
        body.addEventListener("click", function (e) {
          if (e.target.closest("button, input")) return;
          closeGlobalPanel(true);
          openTodoChat(x);
        });
      }
      body.appendChild(h("div", { className: "wa-fu-row-title", text: str(x.title) }));
      const dueLine = h("div", { className: "wa-fu-row-due" });
      const dueText = h("span", { className: "wa-fu-due-text" }, [icon("clock"), h("span", { text: formatDue(x.dueAt) })]);
      if (!done) {
        dueText.setAttribute("role", "button");
        dueText.setAttribute("tabindex", "0");
        dueText.setAttribute("title", t("clickEditTime"));
        dueText.classList.add("wa-fu-due-edit");
        const edit = function (e) {
          e.stopPropagation();
          if (o.onEdit) o.onEdit(x);
        };
        dueText.addEventListener("click", edit);
        dueText.addEventListener("keydown", function (e) {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            edit(e);
          }
        });
      }
      dueLine.appendChild(dueText);
      if (overdue) dueLine.appendChild(h("span", { className: "wa-fu-tag wa-fu-tag--danger", text: t("overdue") }));
      body.appendChild(dueLine);
      if (str(x.note)) body.appendChild(h("div", { className: "wa-fu-row-note", text: str(x.note) }));
      const actions = h("div", { className: "wa-fu-row-actions" });
      if (!done) {
        const b = h("button", { type: "button", className: "wa-fu-act wa-fu-act-edit", text: t("edit") });
        b.addEventListener("click", function (e) {
          e.stopPropagation();
          if (o.onEdit) o.onEdit(x);
        });
        actions.appendChild(b);
      }
      if (o.showCustomer) {
        const b = h("button", { type: "button", className: "wa-fu-act wa-fu-act-open", text: t("openChatShort") });
        b.addEventListener("click", function (e) {
          e.stopPropagation();
          closeGlobalPanel(true);
          openTodoChat(x);
        });
        actions.appendChild(b);
      }
      const del = h("button", { type: "button", className: "wa-fu-act wa-fu-act-delete", text: t("delete") });
      del.addEventListener("click", function (e) {
        e.stopPropagation();
        removeTodo(x.id);
      });
      actions.appendChild(del);
      row.append(check, body, actions);
      container.appendChild(row);
    });
  }

  function str(v) {
    return typeof v === "string" ? v.trim() : "";
  }

  function openTodoChat(x) {
    return openChatByCustomerKey(str(x.customerKey), str(x.customerName), str(x.accountId), str(x.chatId));
  }

  function tomorrowAt10(days) {
    const d = new Date();
    d.setDate(d.getDate() + days);
    d.setHours(10, 0, 0, 0);
    return d.getTime();
  }

  const QUICK_CHOICES = [
    ["in30m", () => Date.now() + 30 * 60000],
    ["in1h", () => Date.now() + 60 * 60000],
    ["tomorrow10", () => tomorrowAt10(1)],
    ["in3d", () => tomorrowAt10(3)],
  ];

  // The form for a new to-do (|todo| null) or an existing one; |onClose| is
  // called once when it closes.
  function renderTodoForm(container, todo, opts) {
    const o = opts || {};
    const editing = !!todo;
    const form = h("form", { className: "wa-fu-form", novalidate: "novalidate" });
    const titleInput = h("input", {
      type: "text",
      className: "wa-fu-input wa-fu-input-title",
      placeholder: t("titlePlaceholder"),
      maxlength: String(TITLE_MAX),
    });
    titleInput.value = editing ? str(todo.title) : "";
    const timeInput = h("input", { type: "datetime-local", className: "wa-fu-input wa-fu-input-time", step: "60" });
    timeInput.value = toLocalInputValue(editing ? num(todo.dueAt) || defaultDueMs() : defaultDueMs());
    const quick = h("div", { className: "wa-fu-quick" });
    for (const [key, when] of QUICK_CHOICES) {
      const b = h("button", { type: "button", className: "wa-fu-chip", "data-choice": key, text: t(key) });
      b.addEventListener("click", function () {
        timeInput.value = toLocalInputValue(when());
        for (const c of quick.children) c.classList.toggle("is-chosen", c === b);
      });
      quick.appendChild(b);
    }
    const noteInput = h("input", {
      type: "text",
      className: "wa-fu-input wa-fu-input-note",
      placeholder: t("notePlaceholder"),
      maxlength: String(NOTE_MAX),
    });
    noteInput.value = editing ? str(todo.note) : "";
    const cancel = h("button", { type: "button", className: "wa-fu-btn wa-fu-btn-cancel", text: t("cancel") });
    const save = h("button", {
      type: "submit",
      className: "wa-fu-btn wa-fu-btn-primary wa-fu-btn-save",
      text: t(editing ? "saveChanges" : "saveReminder"),
    });
    form.append(
      h("label", { className: "wa-fu-label", text: t(editing ? "editFollowup" : "followupContent") }),
      titleInput,
      h("label", { className: "wa-fu-label", text: t("remindTime") }),
      timeInput,
      quick,
      h("label", { className: "wa-fu-label", text: t("noteOptional") }),
      noteInput,
      h("div", { className: "wa-fu-form-actions" }, [cancel, save]),
    );
    let closed = false;
    const close = function () {
      if (closed) return;
      closed = true;
      quietly(function () {
        form.remove();
      });
      if (o.onClose) o.onClose();
    };
    const setBusy = function (busy) {
      cancel.disabled = busy;
      save.disabled = busy;
    };
    cancel.addEventListener("click", close);
    form.addEventListener("submit", async function (e) {
      e.preventDefault();
      const title = titleInput.value.slice(0, TITLE_MAX).trim();
      if (!title) {
        toast(t("needTitle"));
        titleInput.focus();
        return;
      }
      let due;
      if (!timeInput.value) due = defaultDueMs();
      else {
        due = new Date(timeInput.value).getTime();
        if (!Number.isFinite(due)) {
          toast(t("needValidTime"));
          return;
        }
      }
      const note = noteInput.value.slice(0, NOTE_MAX).trim();
      setBusy(true);
      try {
        if (editing) {
          await updateTodo(todo.id, { title, note, dueAt: due });
          toast(t("updated"));
        } else {
          const identity = await refreshCurrentCustomerIdentity(true);
          const key = identity.key || normalizeCustomerKey(o.customerKey || "");
          if (!isOpenableCustomerKey(key)) {
            toast(t("openValidChat"));
            setBusy(false);
            return;
          }
          const made = await addTodo({
            customerKey: key,
            customerName: identity.name || o.customerName || key,
            title,
            note,
            dueAt: due,
          });
          if (!made) {
            toast(t("openValidChat"));
            setBusy(false);
            return;
          }
          toast(t("added"));
        }
        close();
        scheduleRefreshAllUi();
      } catch (_) {
        setBusy(false);
      }
    });
    quietly(function () {
      container.appendChild(form);
    });
    setTimeout(function () {
      try {
        (editing ? timeInput : titleInput).focus();
      } catch (_) {
        // Gone already.
      }
    }, 40);
    return form;
  }

  // ---------------------------------------------------------------------
  // Global panel

  function toggleGlobalPanel() {
    if (panel) closeGlobalPanel(false);
    else showGlobalPanel();
  }

  function closeGlobalPanel(immediate) {
    if (!panel) return;
    const p = panel;
    panel = null;
    document.body.classList.remove("wa-fu-drawer-open");
    const remove = function () {
      quietly(function () {
        p.el.remove();
      });
    };
    if (immediate) remove();
    else {
      p.el.classList.add("is-closing");
      setTimeout(remove, 220);
    }
  }

  function showGlobalPanel() {
    closeGlobalPanel(true);
    closeCustomerSheet(true);
    autoPullFromCloud("globalPanel");
    const root = rootEl("div", { id: "wa-followup-global-root", className: "wa-fu-global" });
    const mask = h("div", { className: "wa-fu-mask" });
    mask.addEventListener("click", function () {
      closeGlobalPanel(false);
    });
    const drawer = h("div", { className: "wa-fu-drawer", role: "dialog", "aria-label": t("followupTodos") });
    const head = h("div", { className: "wa-fu-drawer-head" });
    const gear = h("button", { type: "button", className: "wa-fu-icon-btn wa-fu-gear", title: t("entryPosition"), "aria-label": t("entryPosition") });
    gear.appendChild(icon("gear"));
    const close = h("button", { type: "button", className: "wa-fu-icon-btn wa-fu-close", title: t("close"), "aria-label": t("close") });
    close.appendChild(icon("close"));
    close.addEventListener("click", function () {
      closeGlobalPanel(false);
    });
    head.append(
      h("div", { className: "wa-fu-head-main" }, [
        h("div", { className: "wa-fu-eyebrow", text: PRODUCT_NAME }),
        h("div", { className: "wa-fu-title", text: t("followupTodos") }),
        buildSyncStatusEl(),
        h("div", { className: "wa-fu-desc" }),
      ]),
      h("div", { className: "wa-fu-head-tools" }, [gear, close]),
    );
    const metrics = h("div", { className: "wa-fu-metrics" });
    const tabs = h("div", { className: "wa-fu-tabs", role: "tablist" });
    for (const [f, key] of [
      ["today", "tabToday"],
      ["overdue", "tabOverdue"],
      ["all", "tabAll"],
      ["done", "tabDone"],
    ]) {
      const tab = h("button", { type: "button", role: "tab", className: "wa-fu-tab", "data-filter": f, text: t(key) });
      tab.addEventListener("click", function () {
        currentFilter = f;
        renderPanelBody();
      });
      tabs.appendChild(tab);
    }
    const list = h("div", { className: "wa-fu-list" });
    const footer = h("div", { className: "wa-fu-footer" }, [h("div", { className: "wa-fu-tip", text: t("footerTip") })]);
    drawer.append(head, metrics, tabs, list, footer);
    root.append(mask, drawer);
    panel = { el: root, menu: null };
    gear.addEventListener("click", function (e) {
      e.stopPropagation();
      toggleEntryMenu(gear);
    });
    quietly(function () {
      document.body.appendChild(root);
      document.body.classList.add("wa-fu-drawer-open");
    });
    renderPanelBody();
  }

  function renderPanelBody() {
    if (!panel) return;
    const root = panel.el;
    quietly(function () {
      const stats = todayStats();
      const desc = root.querySelector(".wa-fu-desc");
      if (stats.overdue) desc.textContent = t("descOverdue", { n: stats.overdue });
      else if (stats.today) desc.textContent = t("descToday", { n: stats.today });
      else desc.textContent = t("descNone");
      const metrics = root.querySelector(".wa-fu-metrics");
      metrics.textContent = "";
      for (const [key, n, danger, cls] of [
        ["metricToday", stats.today, false, "today"],
        ["metricOverdue", stats.overdue, stats.overdue > 0, "overdue"],
        ["metricAll", stats.pending, false, "all"],
      ]) {
        metrics.appendChild(
          h("div", { className: "wa-fu-metric wa-fu-metric--" + cls + (danger ? " is-danger" : "") }, [
            h("div", { className: "wa-fu-metric-value", text: String(n) }),
            h("div", { className: "wa-fu-metric-label", text: t(key) }),
          ]),
        );
      }
      for (const tab of root.querySelectorAll(".wa-fu-tab")) {
        const active = tab.getAttribute("data-filter") === currentFilter;
        tab.classList.toggle("is-active", active);
        tab.setAttribute("aria-selected", active ? "true" : "false");
      }
      const list = root.querySelector(".wa-fu-list");
      list.textContent = "";
      const rows = filterTodos(currentFilter);
      const rowOpts = { showCustomer: true, onEdit: editInPanel };
      const section = function (titleKey, items, danger) {
        if (!items.length) return;
        list.appendChild(
          h("div", { className: "wa-fu-section-head" + (danger ? " is-danger" : "") }, [
            h("span", { text: t(titleKey) }),
            h("span", { className: "wa-fu-section-count", text: String(items.length) }),
          ]),
        );
        renderTodoList(list, items, rowOpts);
      };
      const empty = function (titleKey, hintKey) {
        list.appendChild(
          h("div", { className: "wa-fu-empty" }, [
            h("div", { className: "wa-fu-empty-title", text: t(titleKey) }),
            h("div", { className: "wa-fu-empty-hint", text: t(hintKey) }),
          ]),
        );
      };
      if (currentFilter === "today") {
        const over = rows.filter(isOverdue);
        const rest = rows.filter((x) => !isOverdue(x));
        if (!over.length && !rest.length) empty("emptyTodayTitle", "emptyTodayHint");
        section("sectionOverduePending", over, true);
        section("sectionTodayPlan", rest, false);
      } else if (currentFilter === "all") {
        const over = rows.filter(isOverdue);
        const today = rows.filter((x) => !isOverdue(x) && isToday(x));
        const later = rows.filter((x) => !isOverdue(x) && !isToday(x));
        if (!rows.length) empty("emptyAllTitle", "emptyAllHint");
        section("sectionOverdue", over, true);
        section("sectionToday", today, false);
        section("sectionLater", later, false);
      } else if (currentFilter === "overdue") {
        if (!rows.length) empty("noTodos", "emptyAllHint");
        renderTodoList(list, rows, rowOpts);
      } else {
        if (!rows.length) empty("emptyDoneTitle", "emptyDoneHint");
        renderTodoList(list, rows, rowOpts);
      }
    });
  }

  function editInPanel(todo) {
    if (!panel) return;
    const footer = panel.el.querySelector(".wa-fu-footer");
    quietly(function () {
      footer.textContent = "";
    });
    const form = renderTodoForm(footer, todo, {
      onClose: function () {
        if (!footer.isConnected) return;
        quietly(function () {
          footer.textContent = "";
          footer.appendChild(h("div", { className: "wa-fu-tip", text: t("footerTip") }));
        });
      },
    });
    try {
      form.scrollIntoView({ block: "nearest" });
    } catch (_) {
      // No layout.
    }
  }

  function toggleEntryMenu(gear) {
    if (!panel) return;
    if (panel.menu) {
      closeEntryMenu();
      return;
    }
    const menu = rootEl("div", { id: "wa-followup-entry-settings", className: "wa-fu-menu", role: "menu" });
    menu.appendChild(h("div", { className: "wa-fu-menu-title", text: t("entryPositionTitle") }));
    for (const [value, label, hint] of [
      ["float", "floatLabel", "floatHint"],
      ["sidebar", "sidebarLabel", "sidebarHint"],
    ]) {
      const opt = h("button", {
        type: "button",
        role: "menuitemradio",
        className: "wa-fu-menu-opt",
        "data-placement": value,
        "aria-checked": entryPlacement === value ? "true" : "false",
      }, [h("span", { className: "wa-fu-menu-label", text: t(label) }), h("span", { className: "wa-fu-menu-hint", text: t(hint) })]);
      opt.addEventListener("click", async function () {
        if (value === entryPlacement) {
          closeEntryMenu();
          return;
        }
        await setEntryPlacement(value);
        for (const o of menu.querySelectorAll(".wa-fu-menu-opt")) {
          o.setAttribute("aria-checked", o.getAttribute("data-placement") === entryPlacement ? "true" : "false");
        }
      });
      menu.appendChild(opt);
    }
    const outside = function (e) {
      if (menu.contains(e.target) || gear.contains(e.target)) return;
      closeEntryMenu();
    };
    document.addEventListener("mousedown", outside, true);
    panel.menu = { el: menu, outside };
    quietly(function () {
      gear.parentElement.appendChild(menu);
    });
  }

  function closeEntryMenu() {
    if (!panel || !panel.menu) return;
    document.removeEventListener("mousedown", panel.menu.outside, true);
    const el = panel.menu.el;
    panel.menu = null;
    quietly(function () {
      el.remove();
    });
  }

  // ---------------------------------------------------------------------
  // Customer sheet

  function closeCustomerSheet(immediate) {
    if (!sheet) return;
    const s = sheet;
    sheet = null;
    document.removeEventListener("mousedown", s.outside, true);
    const remove = function () {
      quietly(function () {
        s.el.remove();
      });
    };
    if (immediate) remove();
    else {
      s.el.classList.add("is-closing");
      setTimeout(remove, 160);
    }
  }

  async function showCustomerPopup(anchor) {
    closeCustomerSheet(true);
    const identity = await refreshCurrentCustomerIdentity(true);
    if (isInvalidCustomerKey(identity.key)) {
      toast(t("openValidChat"));
      return;
    }
    autoPullFromCloud("customerSheet");
    const name = identity.name || identity.key;
    const el = rootEl("div", { className: "wa-fu-sheet", role: "dialog", "aria-label": t("customerTodos") });
    const close = h("button", { type: "button", className: "wa-fu-icon-btn wa-fu-close", title: t("close"), "aria-label": t("close") });
    close.appendChild(icon("close"));
    close.addEventListener("click", function () {
      closeCustomerSheet(false);
    });
    el.append(
      h("div", { className: "wa-fu-sheet-head" }, [
        createAvatarEl("wa-fu-avatar--md", name, resolveCustomerAvatarVisual(identity.key, identity.name)),
        h("div", { className: "wa-fu-head-main" }, [
          h("div", { className: "wa-fu-title", text: t("followupTodos") }),
          h("div", { className: "wa-fu-customer-name", text: name }),
          buildSyncStatusEl(),
        ]),
        h("span", { className: "wa-fu-count-chip" }),
        close,
      ]),
      h("div", { className: "wa-fu-list" }),
      h("div", { className: "wa-fu-footer" }),
    );
    const outside = function (e) {
      const target = e.target;
      if (el.contains(target)) return;
      if (anchor && anchor.contains && anchor.contains(target)) return;
      if (target && target.closest && target.closest(".wa-followup-todo-btn")) return;
      closeCustomerSheet(false);
    };
    sheet = { el, anchor, key: identity.key, name: identity.name, outside };
    document.addEventListener("mousedown", outside, true);
    quietly(function () {
      document.body.appendChild(el);
    });
    renderSheetFooterButton();
    renderSheetBody();
  }

  function renderSheetFooterButton() {
    if (!sheet) return;
    const s = sheet;
    const footer = s.el.querySelector(".wa-fu-footer");
    const add = h("button", { type: "button", className: "wa-fu-btn wa-fu-btn-primary wa-fu-add", text: t("addFollowup") });
    add.addEventListener("click", function () {
      openSheetForm(null);
    });
    quietly(function () {
      footer.textContent = "";
      footer.appendChild(add);
    });
  }

  function openSheetForm(todo) {
    if (!sheet) return;
    const s = sheet;
    const footer = s.el.querySelector(".wa-fu-footer");
    quietly(function () {
      footer.textContent = "";
    });
    renderTodoForm(footer, todo, {
      customerKey: s.key,
      customerName: s.name,
      onClose: function () {
        if (sheet === s) renderSheetFooterButton();
      },
    });
  }

  function renderSheetBody() {
    if (!sheet) return;
    const s = sheet;
    const list = pendingForCustomer(s.key);
    quietly(function () {
      const chip = s.el.querySelector(".wa-fu-count-chip");
      chip.textContent = list.length ? t("pendingCount", { n: list.length }) : t("noTodos");
      const box = s.el.querySelector(".wa-fu-list");
      box.textContent = "";
      if (!list.length) {
        box.appendChild(
          h("div", { className: "wa-fu-empty" }, [
            h("div", { className: "wa-fu-empty-title", text: t("noItemsForCustomer") }),
            h("div", { className: "wa-fu-empty-hint", text: t("setReminderHint") }),
          ]),
        );
      } else renderTodoList(box, list, { showCustomer: false, onEdit: openSheetForm });
    });
  }

  function headerButton() {
    return (
      document.querySelector('header[data-testid="conversation-header"] .wa-followup-todo-btn') ||
      document.querySelector(".wa-followup-todo-btn")
    );
  }

  function toggleCustomerSheet(button) {
    const anchor = button || headerButton();
    if (sheet && (!anchor || sheet.anchor === anchor)) {
      closeCustomerSheet(false);
      return Promise.resolve();
    }
    return showCustomerPopup(anchor);
  }

  // ---------------------------------------------------------------------
  // Due-reminder dialog

  function enqueueDueReminder(id) {
    const todo = todosCache.find((x) => x && String(x.id) === String(id));
    if (!todo || todo.deletedAt || todo.status === "done") return;
    if (dueShown && dueShown.id === String(id)) return;
    if (dueQueue.indexOf(String(id)) >= 0) return;
    if (dueShown) dueQueue.push(String(id));
    else showDueDialog(String(id));
  }

  function showDueDialog(id) {
    if (!document.body) {
      setTimeout(function () {
        showDueDialog(id);
      }, 200);
      return;
    }
    const todo = todosCache.find((x) => x && String(x.id) === id);
    if (!todo) return showNextDue();
    const name = str(todo.customerName) || str(todo.customerKey) || t("customer");
    const root = rootEl("div", { id: "wa-followup-due-modal", className: "wa-fu-due" });
    const mask = h("div", { className: "wa-fu-mask wa-fu-due-mask" });
    const card = h("div", { className: "wa-fu-due-card", role: "alertdialog", "aria-label": t("dueReminder") });
    const close = h("button", { type: "button", className: "wa-fu-icon-btn wa-fu-close", title: t("close"), "aria-label": t("close") });
    close.appendChild(icon("close"));
    const snoozeBox = h("div", { className: "wa-fu-due-snooze" }, [h("span", { className: "wa-fu-label", text: t("snooze") })]);
    for (const [key, when] of QUICK_CHOICES.slice(0, 3)) {
      const b = h("button", { type: "button", className: "wa-fu-chip", "data-choice": key, text: t(key) });
      b.addEventListener("click", async function () {
        await updateTodo(id, { dueAt: when() });
        toast(t("rescheduled", { label: t(key) }));
        closeDueDialog();
        scheduleRefreshAllUi();
      });
      snoozeBox.appendChild(b);
    }
    const doneBtn = h("button", { type: "button", className: "wa-fu-btn wa-fu-due-done", text: t("markDone") });
    doneBtn.addEventListener("click", async function () {
      await updateTodo(id, { status: "done" });
      toast(t("doneFollowup"));
      closeDueDialog();
      scheduleRefreshAllUi();
    });
    const openBtn = h("button", { type: "button", className: "wa-fu-btn wa-fu-btn-primary wa-fu-due-open", text: t("openChat") });
    openBtn.addEventListener("click", async function () {
      closeDueDialog();
      const ok = await openTodoChat(todo);
      if (ok) setTimeout(function () {
        toggleCustomerSheet(headerButton());
      }, 500);
    });
    card.append(
      h("div", { className: "wa-fu-due-head" }, [h("span", { className: "wa-fu-eyebrow", text: t("dueReminder") }), close]),
      h("div", { className: "wa-fu-due-customer" }, [
        createAvatarEl("wa-fu-avatar--md", name, resolveCustomerAvatarVisual(str(todo.customerKey), str(todo.customerName))),
        h("span", { className: "wa-fu-row-name", text: name }),
      ]),
      h("div", { className: "wa-fu-due-title", text: str(todo.title) || t("pendingFollowup") }),
      h("div", { className: "wa-fu-row-due is-overdue" }, [
        icon("clock"),
        h("span", { text: formatDue(todo.dueAt) }),
        h("span", { className: "wa-fu-tag wa-fu-tag--danger", text: t("expired") }),
      ]),
    );
    if (str(todo.note)) card.appendChild(h("div", { className: "wa-fu-row-note", text: str(todo.note) }));
    card.append(snoozeBox, h("div", { className: "wa-fu-form-actions" }, [doneBtn, openBtn]));
    mask.addEventListener("click", closeDueDialog);
    close.addEventListener("click", closeDueDialog);
    root.append(mask, card);
    dueShown = { el: root, id };
    quietly(function () {
      document.body.appendChild(root);
    });
  }

  function closeDueDialog() {
    if (!dueShown) return;
    const d = dueShown;
    d.el.classList.add("is-closing");
    setTimeout(function () {
      quietly(function () {
        d.el.remove();
      });
      if (dueShown === d) {
        dueShown = null;
        setTimeout(showNextDue, 240);
      }
    }, 220);
  }

  function showNextDue() {
    if (dueShown) return;
    while (dueQueue.length) {
      const id = dueQueue.shift();
      const todo = todosCache.find((x) => x && String(x.id) === id);
      if (todo && !todo.deletedAt && todo.status !== "done") {
        showDueDialog(id);
        return;
      }
    }
  }

  // ---------------------------------------------------------------------
  // Refreshing

  let refreshFrame = null;

  function refreshAllUi() {
    quietly(function () {
      avatarLookupCache = new Map();
      refreshHeaderBadge();
      refreshEntryBadge();
      for (const el of document.querySelectorAll(".wa-followup-chat-badge, .wa-fu-chat-badge")) el.remove();
      applyTheme();
      if (sheet) renderSheetBody();
      if (panel) renderPanelBody();
    });
  }

  function scheduleRefreshAllUi() {
    if (!uiStarted || refreshFrame !== null) return;
    refreshFrame = requestAnimationFrame(function () {
      refreshFrame = null;
      refreshAllUi();
    });
  }

  let lastObserverRun = 0;
  let observerFrame = null;

  function observerTick() {
    placeEntry();
    refreshCurrentCustomerIdentity(false).then(refreshHeaderBadge, refreshHeaderBadge);
  }

  function startObservers() {
    if (typeof MutationObserver === "function") {
      observer = new MutationObserver(function () {
        if (observerFrame !== null) return;
        if (Date.now() - lastObserverRun < 800) return;
        observerFrame = requestAnimationFrame(function () {
          observerFrame = null;
          lastObserverRun = Date.now();
          observerTick();
        });
      });
      observer.observe(document.body, { childList: true, subtree: true });
    }
    everyShown(observerTick, 2000);
  }

  // ---------------------------------------------------------------------
  // Messages and storage events

  function installListeners() {
    const c = window.chrome;
    if (c && c.storage && c.storage.onChanged && typeof c.storage.onChanged.addListener === "function") {
      c.storage.onChanged.addListener(function (changes) {
        if (!changes || !Object.prototype.hasOwnProperty.call(changes, "followupTodos")) return;
        const ch = changes.followupTodos;
        if (ch && ch.newValue === undefined) {
          todosCache = [];
          dirtyIds.clear();
          lastSyncAt = 0;
        } else todosCache = Array.isArray(ch && ch.newValue) ? ch.newValue : [];
        scheduleRefreshAllUi();
      });
    }
    if (c && c.runtime && c.runtime.onMessage && typeof c.runtime.onMessage.addListener === "function") {
      c.runtime.onMessage.addListener(function (message, sender, sendResponse) {
        if (!message || typeof message !== "object") return;
        if (message.type === "followup_todo_due") {
          sendResponse({ ok: true });
          loadTodos().then(function () {
            scheduleRefreshAllUi();
            const todo = todosCache.find((x) => x && String(x.id) === String(message.todoId));
            if (isTodoAlive(todo)) enqueueDueReminder(message.todoId);
          });
        } else if (message.type === "followup_todo_open") {
          openFromRoute(message).then(function (opened) {
            sendResponse({ ok: true, opened });
          });
        }
      });
    }
    document.addEventListener("visibilitychange", function () {
      if (document.visibilityState === "visible") autoPullFromCloud("visible");
    });
    window.addEventListener("focus", function () {
      autoPullFromCloud("focus");
    });
    setInterval(function () {
      if (document.visibilityState === "hidden") return;
      autoPullFromCloud("interval");
    }, AUTO_PULL_PERIOD_MS);
    const earlier = window.__ombrelinOnMembershipUpdate;
    window.__ombrelinOnMembershipUpdate = function () {
      try {
        if (typeof earlier === "function") earlier.apply(this, arguments);
      } finally {
        onMembershipChanged();
      }
    };
  }

  async function openFromRoute(message) {
    const todo = todosCache.find((x) => isTodoAlive(x) && String(x.id) === String(message.todoId)) || {};
    const key = str(message.customerKey) || str(todo.customerKey);
    const name = str(message.customerName) || str(todo.customerName);
    const account = str(todo.accountId) || str(message.accountId);
    const chatId = str(todo.chatId) || str(message.chatId);
    const ok = await openChatByCustomerKey(key, name, account, chatId);
    if (ok) setTimeout(function () {
      toggleCustomerSheet(headerButton());
    }, 600);
    return ok;
  }

  // ---------------------------------------------------------------------
  // Start-up

  async function startStore() {
    installListeners();
    lastSignedIn = isSignedIn();
    lastSyncKey = currentSyncKey();
    await loadSyncMeta();
    await loadTodos();
    if (isSignedIn()) {
      await restoreKept(lastSyncKey);
      const w = lastSyncAt;
      await pullTodosFromServer({});
      markTodosDirtyNewerThan(w);
      if (dirtyIds.size) await pushTodosToServer();
    }
  }

  async function startUi() {
    const stored = await storageGet(["uiLang", "followupEntryPlacement"]);
    const i18n = window.VellumbrookI18n;
    let lang = typeof stored.uiLang === "string" ? stored.uiLang : "";
    if (!lang && i18n && typeof i18n.getEffectiveUiLang === "function") lang = i18n.getEffectiveUiLang();
    uiLang = i18n && typeof i18n.normalizeUiLang === "function" ? i18n.normalizeUiLang(lang, "zh") : lang || "zh";
    // A language beyond Chinese and English: its pack joins the page first.
    if (i18n && typeof i18n.whenReady === "function") await i18n.whenReady(uiLang);
    entryPlacement = stored.followupEntryPlacement === "sidebar" ? "sidebar" : "float";
    sendMessage({ type: "followup_todos_reschedule" });
    const go = async function () {
      uiStarted = true;
      placeEntry();
      await refreshCurrentCustomerIdentity(true);
      refreshAllUi();
      startObservers();
      refreshHeaderBadge();
    };
    if (document.body) await go();
    else document.addEventListener("DOMContentLoaded", go, { once: true });
  }

  // A new interface language from the page configuration: the entry, the
  // open card and the open panel are drawn again in it, without a reload.
  function followUiLang(event) {
    const cfg = event && event.detail;
    const lang = cfg && typeof cfg === "object" && typeof cfg.uiLang === "string" ? cfg.uiLang : "";
    if (!lang) return;
    const i18n = window.VellumbrookI18n;
    const next = i18n && typeof i18n.normalizeUiLang === "function" ? i18n.normalizeUiLang(lang, "zh") : lang;
    if (next === uiLang) return;
    uiLang = next;
    if (!uiStarted) return;
    quietly(function () {
      const entry = document.getElementById("wa-followup-global-entry");
      if (entry) entry.remove();
      for (const w of document.querySelectorAll(".wa-followup-nav-wrap")) w.remove();
    });
    placeEntry();
    const openPanel = !!panel;
    const cardAnchor = sheet ? sheet.anchor : null;
    if (openPanel) showGlobalPanel();
    if (cardAnchor) showCustomerPopup(cardAnchor).catch(function () {});
    refreshAllUi();
  }
  window.addEventListener("ombrelin-translate-config", followUiLang);

  function waitForLanguage() {
    return new Promise(function (resolve) {
      let n = 0;
      const check = function () {
        if (window.VellumbrookI18n || ++n >= 40) return resolve();
        setTimeout(check, 50);
      };
      check();
    });
  }

  window.__waFollowupTodos = {
    open: function (button) {
      return toggleCustomerSheet(button);
    },
    onHeaderReady: function () {
      refreshHeaderBadge();
    },
    refreshBadge: function () {
      refreshHeaderBadge();
    },
    // For diagnostics and tests: the store, key and identity functions.
    internals: {
      normalizePhone,
      isWhatsAppJid,
      normalizeWhatsAppJid,
      isPhoneCustomerKey,
      isOpenableCustomerKey,
      normalizeCustomerKey,
      isInvalidCustomerKey,
      customerKeysMatch,
      todoVersion,
      mergeFollowupTodos,
      applyServerTodosPreservingAccount,
      sanitizeCloudTodo,
      loadTodos,
      saveTodos,
      addTodo,
      updateTodo,
      removeTodo,
      pullTodosFromServer,
      pushTodosToServer,
      syncNow,
      autoPullFromCloud,
      refreshCurrentCustomerIdentity,
      getCurrentCustomerKey,
      getCurrentCustomerDisplayName,
      openChatByCustomerKey,
      openChatLocally,
      filterTodos,
      todayStats,
      formatDue,
      aliveTodos,
      state: function () {
        return { lastSyncAt, dirtyIds: Array.from(dirtyIds), syncUiState, todos: todosCache.slice(), identity: cachedCustomerIdentity };
      },
    },
  };

  waitForLanguage()
    .then(startStore)
    .catch(function () {})
    .then(function () {
      if (followupEnabled()) return startUi();
    })
    .catch(function () {});
})();
