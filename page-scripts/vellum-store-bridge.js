"use strict";
// The store bridge of an account page: reads the messaging client's own
// in-memory data (contacts, chats, labels, group metadata, chat notes) out of
// its module store and answers questions about it.
//
// Installs (once, behind window.__OmbrelinStoreBridgeInstalled):
//   - the in-page command channel (window messages of source "ombrelin",
//     types "ZIVirizizAzorur:cmd" / ":result" / ":progress"); commands are
//     taken only from this page's own window;
//   - window.__ombrelinContactExportRpc(reqId, action, payload): the entry
//     point of the settings window's contacts backup, answering through
//     contacts_backup_reply and reporting contacts_backup_progress;
//   - window.__ombrelinStorePhone: lookups for the other page scripts;
//   - window.__ombrelinOpenChatByQuery(query) and its aliases
//     (__ombrelinOpenChatByPhoneStore, __waext.openChatByQueryMain /
//     openChatByPhoneMain, __waextOpenChatByQueryMain / ...PhoneMain).
// Expects: the page API's invoke (window.__VELLUM__.core.invoke). Nothing it
// reads leaves the page except the export rows, to the settings window.
(function () {
  if (window.__OmbrelinStoreBridgeInstalled) return;
  window.__OmbrelinStoreBridgeInstalled = true;

  const CHANNEL = "ZIVirizizAzorur";
  const T_CMD = CHANNEL + ":cmd";
  const T_RESULT = CHANNEL + ":result";
  const T_PROGRESS = CHANNEL + ":progress";
  const USER_SERVER = "c.us";
  const USER_SERVER_NEW = "s.whatsapp.net";
  const GROUP_SERVER = "g.us";
  // Page storage keys the settings backup may read and write back (and
  // nothing else: the messaging client's own keys are never touched from
  // outside).
  const PAGE_DATA_KEYS = Object.freeze([
    "customerLanguageSettings",
    "chatQuickRemarks",
    "wa_chrome_local:followupTodos",
    "wa_chrome_local:followupEntryPlacement",
    "wa_chrome_local:followupTodosSyncMeta",
    "fx_pinned_currencies",
    "fx_manual_target_currency",
    "fx_panel_pos",
  ]);
  const LOOKUP_ACTIONS = [
    "GET_NOTE_CAPABILITY", "GET_ACTIVE_NOTE", "GET_ACTIVE_PHONE", "SET_ACTIVE_NOTE", "GET_NOTES_LOOKUP",
    "GET_PHONE_LOOKUP",
  ];

  const state = { stopCollect: false, storeCache: null, countryTable: [], busy: false };

  function sleep(ms) {
    return new Promise(function (r) {
      setTimeout(r, ms);
    });
  }

  function safe(fn, fallback) {
    try {
      const v = fn();
      return v === undefined ? fallback : v;
    } catch (_) {
      return fallback;
    }
  }

  function isFn(f) {
    return typeof f === "function";
  }

  function text(v) {
    return v === undefined || v === null ? "" : String(v);
  }

  function digitsOf(v) {
    return text(v).replace(/\D+/g, "");
  }

  function errorMessage(e) {
    return e && typeof e.message === "string" && e.message ? e.message : String(e);
  }

  // ---------------------------------------------------------------------
  // Module store discovery

  function globalRequire() {
    const r = safe(function () {
      return window.require;
    }, null) || safe(function () {
      return self.require;
    }, null);
    return isFn(r) ? r : null;
  }

  function loadModule(loader, id) {
    return safe(function () {
      return loader(id);
    }, null);
  }

  function moduleTable(loader) {
    const table = safe(function () {
      return loader.m;
    }, null) || safe(function () {
      return loader.c;
    }, null);
    return table && typeof table === "object" ? table : null;
  }

  function modulesByPattern(loader, pattern) {
    const table = moduleTable(loader);
    if (!table) return [];
    const out = [];
    for (const key of Object.keys(table)) {
      if (pattern.test(key)) {
        const m = loadModule(loader, key);
        if (m) out.push(m);
      }
    }
    return out;
  }

  function isCollection(c) {
    return !!c && (typeof c === "object" || isFn(c)) &&
      (isFn(c.getModelsArray) || isFn(c.get) || isFn(c.find) || Array.isArray(c.models));
  }

  function modelsOf(c) {
    if (!c) return [];
    const list = safe(function () {
      if (isFn(c.getModelsArray)) return c.getModelsArray();
      return c.models || c._models;
    }, null);
    return Array.isArray(list) ? list.slice() : [];
  }

  function pickCollection(mod, members) {
    if (!mod) return null;
    const candidates = [];
    for (const name of members) candidates.push(safe(function () {
      return mod[name];
    }, null));
    candidates.push(mod, safe(function () {
      return mod.default;
    }, null));
    for (const key of Object.keys(mod)) if (key.indexOf("Collection") >= 0) candidates.push(mod[key]);
    const usable = candidates.filter(isCollection);
    return usable.find(function (c) {
      return modelsOf(c).length > 0;
    }) || usable[0] || null;
  }

  function collectionByName(loader, names, collectionsMember, members, pattern) {
    for (const name of names) {
      const mod = loadModule(loader, name);
      let found = null;
      if (name === "WAWebCollections") {
        const c = mod && (mod[collectionsMember[0]] || mod[collectionsMember[1]]);
        found = isCollection(c) ? c : null;
      } else found = pickCollection(mod, members);
      if (found) return found;
    }
    for (const mod of modulesByPattern(loader, pattern)) {
      const found = pickCollection(mod, members);
      if (found) return found;
    }
    return null;
  }

  function objectWith(mod, test) {
    if (!mod) return null;
    const options = [mod, safe(function () {
      return mod.default;
    }, null)];
    for (const key of Object.keys(mod)) options.push(mod[key]);
    return options.find(function (o) {
      return !!o && safe(function () {
        return test(o);
      }, false);
    }) || null;
  }

  function connOf(mod) {
    if (!mod) return null;
    for (const name of ["Conn", "default", "ConnImpl"]) {
      const c = safe(function () {
        return mod[name];
      }, null);
      if (c && typeof c === "object" && "isAuthenticated" in c) return c;
    }
    return "isAuthenticated" in mod ? mod : null;
  }

  function discoverByName() {
    const loader = globalRequire();
    const h = {};
    if (!loader) return h;
    h.Contact = collectionByName(loader, ["WAWebContactCollection", "WAWebCollections"], ["ContactCollection", "ContactStore"],
      ["ContactCollection", "ContactCollectionImpl", "default"], /ContactCollection/i);
    h.Chat = collectionByName(loader, ["WAWebChatCollection", "WAWebCollections"], ["ChatCollection", "ChatStore"],
      ["ChatCollection", "ChatCollectionImpl", "default"], /ChatCollection/i);
    h.Label = collectionByName(loader, ["WAWebLabelCollection", "WAWebCollections"], ["LabelCollection", "LabelStore"],
      ["LabelCollection", "LabelCollectionImpl", "default"], /LabelCollection/i);
    h.GroupMetadata = collectionByName(loader, ["WAWebGroupMetadataCollection", "WAWebCollections"],
      ["GroupMetadataCollection", "GroupMetadataStore"],
      ["GroupMetadataCollection", "GroupMetadataCollectionImpl", "default"], /GroupMetadataCollection/i);
    for (const name of ["WAWebConnModel", "WAWebConn", "WAWebSocketModel"]) {
      h.Conn = h.Conn || connOf(loadModule(loader, name));
    }
    if (!h.Conn) {
      for (const mod of modulesByPattern(loader, /WAWebConnModel/i)) h.Conn = h.Conn || connOf(mod);
    }
    for (const name of ["WAWebGroupParticipants", "WAWebGroupParticipantCollection", "WAWebGroupsParticipants"]) {
      h.Participants = h.Participants || objectWith(loadModule(loader, name), function (o) {
        return isFn(o.getParticipants);
      });
    }
    for (const name of ["WAWebContactGetters", "WAWebApiContact", "WAWebLidPnBridge"]) {
      h.ContactMethods = h.ContactMethods || objectWith(loadModule(loader, name), function (o) {
        return isFn(o.getPnLidEntry);
      });
    }
    return h;
  }

  function scanLoader() {
    const g = globalRequire();
    if (g && moduleTable(g)) return g;
    const chunkName = safe(function () {
      return Object.keys(window).find(function (k) {
        return k.indexOf("webpackChunk") === 0 && window[k] && isFn(window[k].push);
      });
    }, null);
    if (!chunkName) return null;
    let found = null;
    safe(function () {
      window[chunkName].push([["OmbrelinStoreBridge" + Date.now()], {}, function (r) {
        found = r;
      }]);
    }, null);
    return isFn(found) ? found : null;
  }

  function hasModelWith(c, test) {
    if (!isCollection(c)) return false;
    const first = modelsOf(c)[0];
    return !!first && safe(function () {
      return test(first);
    }, false);
  }

  function discoverByScan(h) {
    const loader = scanLoader();
    const table = loader && moduleTable(loader);
    if (!table) return {};
    const keys = Object.keys(table);
    const out = {};
    const tests = [
      ["Contact", 4000, function (o) {
        return hasModelWith(o, function (m) {
          return "isMyContact" in m || "formattedName" in m || "pushname" in m;
        });
      }],
      ["Chat", 4000, function (o) {
        return hasModelWith(o, function (m) {
          return !!m.id && ("t" in m || "isGroup" in m || "presence" in m);
        });
      }],
      ["Conn", 3000, function (o) {
        return (typeof o.isAuthenticated === "boolean" || typeof o.isMainReady === "boolean") &&
          ("ref" in o || "wid" in o || "me" in o);
      }],
      ["Label", 3000, function (o) {
        return hasModelWith(o, function (m) {
          return !!m.id && ("name" in m || "hexColor" in m);
        });
      }],
      ["GroupMetadata", 3000, function (o) {
        return (isFn(o.find) || isFn(o.get)) && hasModelWith(o, function (m) {
          return "participants" in m || "groupType" in m || "announce" in m;
        });
      }],
      ["Participants", 2000, function (o) {
        return isFn(o.getParticipants);
      }],
      ["ContactMethods", 2000, function (o) {
        return isFn(o.getPnLidEntry) || isFn(o.queryExists);
      }],
    ];
    // A collection already taken for one handle is not another one (a chat
    // also has a name and an id, like a label).
    const taken = function (o) {
      return ["Contact", "Chat"].some(function (n) {
        return h[n] === o || out[n] === o;
      });
    };
    for (const [name, limit, test] of tests) {
      if (h[name]) continue;
      for (let i = 0; i < keys.length && i < limit && !out[name]; i++) {
        out[name] = objectWith(loadModule(loader, keys[i]), function (o) {
          return !taken(o) && test(o);
        });
      }
    }
    return out;
  }

  function discoverStore(force) {
    const cached = state.storeCache;
    if (!force && cached && cached.Contact && cached.Chat) return cached;
    const byName = safe(discoverByName, {});
    const foundByName = !!(byName.Contact || byName.Chat);
    let scanned = {};
    if (!byName.Contact || !byName.Chat) scanned = safe(function () {
      return discoverByScan(byName);
    }, {});
    const names = ["Contact", "Chat", "Conn", "Label", "GroupMetadata", "Participants", "ContactMethods"];
    const store = { WidFactory: null };
    let anyScanned = false;
    for (const n of names) {
      store[n] = byName[n] || scanned[n] || null;
      if (!byName[n] && scanned[n]) anyScanned = true;
    }
    const anything = names.some(function (n) {
      return !!store[n];
    });
    if (!anything) store.via = "none";
    else if (byName.Contact) store.via = anyScanned ? "require+scan" : "require";
    else store.via = foundByName ? "require" : "scan";
    state.storeCache = store;
    return store;
  }

  // Whether the connection model (when there is one) says the client is
  // signed in and has loaded its data.
  function connReady(s) {
    if (!s.Conn) return true;
    if (safe(function () {
      return s.Conn.isAuthenticated;
    }, null) === false) return false;
    return safe(function () {
      return s.Conn.isMainReady;
    }, null) !== false;
  }

  function isStoreReady() {
    const s = discoverStore(true);
    if (!s.Contact || !s.Chat) return false;
    return connReady(s);
  }

  // ---------------------------------------------------------------------
  // Identifiers, phone numbers, countries

  function idUser(id) {
    if (typeof id === "string") return id.indexOf("@") >= 0 ? id.slice(0, id.indexOf("@")) : id;
    if (!id || typeof id !== "object") return "";
    if (id.user !== undefined && id.user !== null) return String(id.user);
    const s = text(id._serialized);
    return s.indexOf("@") >= 0 ? s.slice(0, s.indexOf("@")) : s;
  }

  function idServer(id) {
    if (typeof id === "string") return id.indexOf("@") >= 0 ? id.slice(id.indexOf("@") + 1) : "";
    if (!id || typeof id !== "object") return "";
    if (id.server !== undefined && id.server !== null) return String(id.server);
    const s = text(id._serialized);
    return s.indexOf("@") >= 0 ? s.slice(s.indexOf("@") + 1) : "";
  }

  function serialized(id) {
    if (typeof id === "string") return id;
    if (!id || typeof id !== "object") return "";
    if (id._serialized) return String(id._serialized);
    const user = idUser(id);
    if (!user) return "";
    return user + "@" + (idServer(id) || USER_SERVER);
  }

  function isGroupId(id) {
    return idServer(id).indexOf(GROUP_SERVER) >= 0 || serialized(id).indexOf("@" + GROUP_SERVER) >= 0;
  }

  function isLidId(id) {
    return idServer(id).indexOf("lid") >= 0;
  }

  function isUserId(id) {
    const s = idServer(id);
    return s === USER_SERVER || s === USER_SERVER_NEW;
  }

  function field(model, name) {
    return safe(function () {
      if (model[name] !== undefined && model[name] !== null) return model[name];
      if (model["__x_" + name] !== undefined) return model["__x_" + name];
      return isFn(model.get) ? model.get(name) : undefined;
    }, undefined);
  }

  function validPhone(d) {
    return d.length >= 7 && d.length <= 15;
  }

  function modelPhoneDigits(m) {
    for (const name of ["formattedPhone", "phoneNumber", "__x_phoneNumber"]) {
      const d = digitsOf(safe(function () {
        return m[name];
      }, ""));
      if (validPhone(d)) return d;
    }
    return "";
  }

  function getPhoneNumber(x) {
    if (!x) return "";
    const isModel = typeof x === "object" && "id" in x;
    const id = isModel ? x.id : x;
    if (isUserId(id) && /^\d+$/.test(idUser(id))) return idUser(id);
    if (isLidId(id)) {
      const store = state.storeCache || {};
      const cm = store.ContactMethods;
      if (cm && isFn(cm.getPnLidEntry)) {
        const entry = safe(function () {
          return cm.getPnLidEntry(serialized(id));
        }, null);
        if (entry) {
          const pn = entry.phoneNumber || entry.pn || entry.wid || entry;
          const d = digitsOf(idUser(pn));
          if (validPhone(d)) return d;
        }
      }
      if (isModel) {
        for (const name of ["phoneNumber", "pnjid"]) {
          const d = digitsOf(idUser(safe(function () {
            return x[name];
          }, "")));
          if (validPhone(d)) return d;
        }
      }
      return isModel ? modelPhoneDigits(x) : "";
    }
    if (isModel) {
      const d = modelPhoneDigits(x);
      if (d) return d;
      const u = idUser(id);
      return /^\d+$/.test(u) ? u : "";
    }
    return idUser(id);
  }

  function usernameOf(m) {
    return text(field(m, "username")).trim();
  }

  function usernameCountry(m) {
    const c = text(field(m, "usernameCountryCode")).trim().toUpperCase();
    return /^[A-Z]{2}$/.test(c) ? c : "";
  }

  function dialMatch(digits) {
    let best = null;
    if (!digits) return null;
    for (const row of state.countryTable) {
      if (!Array.isArray(row)) continue;
      const code = text(row[2]);
      if (!code || digits.indexOf(code) !== 0) continue;
      if (!best || code.length > text(best[2]).length || (code.length === text(best[2]).length && ranks(row, best, digits))) best = row;
    }
    return best;
  }

  // Among rows of one calling code: the row whose area codes hold the
  // number's next three digits, else the main country (priority 0, then 1,
  // ...; rows without a priority last), else the earlier row. Table order
  // alone would name every +44 number after Guernsey.
  function ranks(row, best, digits) {
    const code = text(row[2]);
    const area = digits.slice(code.length, code.length + 3);
    const hasArea = function (r) {
      return Array.isArray(r[4]) && r[4].map(text).indexOf(area) >= 0;
    };
    if (hasArea(row) !== hasArea(best)) return hasArea(row);
    const prio = function (r) {
      return typeof r[3] === "number" ? r[3] : Infinity;
    };
    return prio(row) < prio(best);
  }

  function rowByIso(iso) {
    const lower = iso.toLowerCase();
    return state.countryTable.find(function (r) {
      return Array.isArray(r) && text(r[1]).toLowerCase() === lower;
    }) || null;
  }

  function resolveCountryForContact(contact) {
    const phone = getPhoneNumber(contact);
    const row = dialMatch(digitsOf(phone));
    if (row) return { code: text(row[2]), name: text(row[0]), iso: text(row[1]), phone: phone, source: "phone" };
    const uc = contact && typeof contact === "object" ? usernameCountry(contact) : "";
    if (uc) {
      const r = rowByIso(uc);
      return { code: r ? text(r[2]) : "", name: r ? text(r[0]) : "", iso: uc, phone: phone, source: "username" };
    }
    return { code: "", name: "", iso: "", phone: phone, source: "" };
  }

  // ---------------------------------------------------------------------
  // Notes

  function noteText(n) {
    for (const name of ["content", "note", "text"]) {
      const v = field(n, name);
      if (v !== undefined && v !== null && v !== "") return String(v);
    }
    return "";
  }

  function toMs(t) {
    const n = Number(t);
    if (!isFinite(n) || n <= 0) return 0;
    return n < 1e12 ? n * 1000 : n;
  }

  function noteTime(n) {
    for (const name of ["modifiedAt", "createdAt", "noteTimestamp"]) {
      const v = field(n, name);
      if (v !== undefined && v !== null && v !== "") return toMs(v);
    }
    return 0;
  }

  function contactNote(c) {
    if (!c) return null;
    let note = "";
    for (const name of ["note", "Note", "contactNote", "content"]) {
      const v = safe(function () {
        return c[name];
      }, null);
      if (typeof v === "string" && v) {
        note = v;
        break;
      }
    }
    if (!note) return null;
    let time = 0;
    for (const name of ["noteTimestamp", "noteTs", "notesTimestamp", "modifiedAt"]) {
      if (safe(function () {
        return c[name];
      }, null)) {
        time = toMs(c[name]);
        break;
      }
    }
    return { note: note, updatedAt: time };
  }

  function requireModule(name) {
    const loader = globalRequire();
    return loader ? loadModule(loader, name) : null;
  }

  function noteCollection() {
    const mod = requireModule("WAWebNoteCollection");
    if (!mod) return null;
    return mod.NoteCollection || mod.NoteCollectionImpl || mod.default || null;
  }

  function noteActions() {
    const has = function (o) {
      return !!o && (isFn(o.retrieveOnlyNoteForChatJid) || isFn(o.addOrEditNoteAction) || isFn(o.noteEditAction) ||
        isFn(o.noteAddAction));
    };
    const mod = requireModule("WAWebNoteAction");
    if (has(mod)) return mod;
    if (mod && has(mod.default)) return mod.default;
    const loader = globalRequire();
    if (loader) {
      for (const m of modulesByPattern(loader, /WAWebNoteAction/i)) if (has(m)) return m;
      const table = moduleTable(loader);
      if (table) {
        const keys = Object.keys(table).slice(0, 5000);
        for (const k of keys) {
          const m = loadModule(loader, k);
          if (has(m)) return m;
        }
      }
    }
    return null;
  }

  function commandObject() {
    for (const name of ["WAWebCmd", "WAWebCommandImpl"]) {
      const mod = requireModule(name);
      const cmd = mod && (mod.Cmd || mod.CmdImpl || mod.default);
      if (cmd) return cmd;
    }
    const loader = globalRequire();
    if (loader) {
      for (const mod of modulesByPattern(loader, /WAWebCmd/i)) {
        const cmd = mod.Cmd || mod.CmdImpl || mod.default;
        if (cmd) return cmd;
      }
    }
    return null;
  }

  function getActiveChat() {
    const s = state.storeCache && state.storeCache.Chat ? state.storeCache : discoverStore(false);
    const Chat = s.Chat;
    let chat = safe(function () {
      return isFn(Chat.getActive) ? Chat.getActive() : null;
    }, null) || safe(function () {
      return Chat.active;
    }, null);
    if (chat) return chat;
    const cmd = commandObject();
    chat = cmd && safe(function () {
      return isFn(cmd.getActiveChat) ? cmd.getActiveChat() : null;
    }, null);
    if (chat) return chat;
    return modelsOf(Chat).find(function (c) {
      return c.active || c.__x_active || safe(function () {
        return isFn(c.get) && c.get("active");
      }, false);
    }) || null;
  }

  function firstBool(obj, names) {
    if (!obj) return null;
    for (const n of names) {
      const v = safe(function () {
        return obj[n];
      }, undefined);
      if (typeof v === "boolean") return v;
    }
    for (const n of names) {
      const v = safe(function () {
        return isFn(obj.get) ? obj.get(n) : undefined;
      }, undefined);
      if (typeof v === "boolean") return v;
    }
    return null;
  }

  function contactById(id) {
    const s = state.storeCache || discoverStore(false);
    const C = s.Contact;
    if (!C || !id) return null;
    return safe(function () {
      return isFn(C.get) ? C.get(serialized(id)) || C.get(id) : null;
    }, null) || modelsOf(C).find(function (m) {
      return serialized(m.id) === serialized(id);
    }) || null;
  }

  function selfContact() {
    const me = requireModule("WAWebUserPrefsMeUser");
    if (!me) return null;
    const id = safe(function () {
      return me.getMaybeMePnUser();
    }, null) || safe(function () {
      return me.getMaybeMeLidUser();
    }, null);
    return id ? contactById(id) : null;
  }

  function getSelfIsBusinessApp() {
    const s = state.storeCache || {};
    const fromConn = firstBool(s.Conn, ["isSMB", "__x_isSMB", "isBusiness", "__x_isBusiness", "isEnterprise",
      "__x_isEnterprise", "isSmb", "__x_isSmb"]);
    if (fromConn !== null) return fromConn;
    const fromSelf = firstBool(selfContact(), ["isBusiness", "__x_isBusiness", "isSMB", "__x_isSMB", "isSmb",
      "__x_isSmb", "isEnterprise", "__x_isEnterprise"]);
    if (fromSelf !== null) return fromSelf;
    const title = text(document.title).trim();
    if (/whatsapp\s*business/i.test(title)) return true;
    if (/^whatsapp$/i.test(title)) return false;
    return null;
  }

  function notesGate(chatId) {
    const utils = requireModule("WAWebNotesUtils");
    if (!utils || !isFn(utils.shouldEnableNotesForWid)) return null;
    const active = getActiveChat();
    const id = active ? active.id : chatId;
    const me = requireModule("WAWebUserPrefsMeUser");
    const target = id || (me && safe(function () {
      return me.getMaybeMePnUser();
    }, null));
    if (!target) return null;
    return safe(function () {
      return !!utils.shouldEnableNotesForWid(target);
    }, null);
  }

  function isNativeNoteSupported() {
    const business = getSelfIsBusinessApp();
    if (business === false) return false;
    if (!isStoreReady()) return null;
    const gate = notesGate();
    if (gate === false) return false;
    const positive = business === true || gate === true;
    const actions = noteActions();
    if (!actions) return positive ? null : false;
    const coll = noteCollection();
    const canWrite = isFn(actions.addOrEditNoteAction) || isFn(actions.noteEditAction) || isFn(actions.noteAddAction);
    const canRead = isFn(actions.retrieveOnlyNoteForChatJid) || (coll && isFn(coll.maybeGetNoteByChatJid));
    if (!canWrite || !canRead) return positive ? null : false;
    return positive;
  }

  function getNoteCapability() {
    const supported = isNativeNoteSupported();
    const pending = supported === null;
    const actions = noteActions();
    return {
      supported: pending ? null : supported,
      pending: pending,
      isBusinessApp: getSelfIsBusinessApp(),
      hasNoteCollection: !!noteCollection(),
      hasNoteActions: !!actions,
      storeReady: isStoreReady(),
      mode: pending ? "pending" : supported ? "wa" : "local",
    };
  }

  async function getNoteForChatJid(id) {
    const jid = serialized(id);
    if (!jid) return null;
    const coll = noteCollection();
    const cached = coll && isFn(coll.maybeGetNoteByChatJid) ? safe(function () {
      return coll.maybeGetNoteByChatJid(jid);
    }, null) : null;
    if (cached) return cached;
    const actions = noteActions();
    if (actions && isFn(actions.retrieveOnlyNoteForChatJid)) {
      try {
        const n = await actions.retrieveOnlyNoteForChatJid(jid);
        if (n) return n;
      } catch (_) {
        // Not found counts as no note.
      }
    }
    return coll && isFn(coll.maybeGetNoteByChatJid) ? safe(function () {
      return coll.maybeGetNoteByChatJid(jid);
    }, null) : null;
  }

  function chatContact(chat) {
    return (chat && (chat.contact || contactById(chat.id))) || null;
  }

  async function getActiveContactNotePayload() {
    const supported = isNativeNoteSupported();
    const chat = getActiveChat();
    if (!chat) return { note: "", updatedAt: 0, chatId: "", isGroup: false, found: false, nativeNotesSupported: supported };
    const chatId = serialized(chat.id);
    if (isGroupId(chat.id)) return { note: "", updatedAt: 0, chatId: chatId, isGroup: true, found: true, nativeNotesSupported: supported };
    if (supported === false) {
      return { note: "", updatedAt: 0, chatId: chatId, isGroup: false, found: true, nativeNotesSupported: false, via: "unsupported" };
    }
    if (supported === null) {
      return { note: "", updatedAt: 0, chatId: chatId, isGroup: false, found: true, nativeNotesSupported: null, pending: true, via: "pending" };
    }
    const contact = chatContact(chat);
    const n = await getNoteForChatJid(chat.id);
    const kept = n ? { note: noteText(n), updatedAt: noteTime(n) } : contactNote(contact);
    return {
      note: kept ? kept.note : "",
      updatedAt: kept ? kept.updatedAt : 0,
      chatId: chatId,
      isGroup: false,
      found: true,
      hasContact: !!contact,
      nativeNotesSupported: true,
      via: n ? "note_collection" : "empty",
    };
  }

  async function setNoteForChatJid(chatId, content) {
    const jid = serialized(chatId);
    if (!jid) throw new Error("invalid_chat_jid");
    const actions = noteActions();
    if (!actions) throw new Error("no_note_actions");
    const existing = await getNoteForChatJid(jid);
    const nowSec = Math.floor(Date.now() / 1000);
    const body = text(content);
    if (existing && field(existing, "id")) {
      let created = Number(field(existing, "createdAt"));
      if (!isFinite(created) || created <= 0) created = nowSec;
      else if (created >= 1e12) created = Math.floor(created / 1000);
      const rec = {
        chatJid: text(field(existing, "chatJid")) || jid,
        content: body,
        createdAt: created,
        id: field(existing, "id"),
        type: text(field(existing, "type")) || "unstructured",
      };
      if (isFn(actions.noteEditAction)) await actions.noteEditAction(rec);
      else if (isFn(actions.addOrEditNoteAction)) {
        await actions.addOrEditNoteAction(Object.assign({}, rec, { actionType: "edit", noteType: rec.type }));
      } else throw new Error("no_note_edit");
    } else if (!existing && body.trim()) {
      const rec = { chatJid: jid, content: body, type: "unstructured" };
      if (isFn(actions.noteAddAction)) await actions.noteAddAction(rec);
      else if (isFn(actions.addOrEditNoteAction)) {
        await actions.addOrEditNoteAction(Object.assign({}, rec, { actionType: "add", noteType: "unstructured", createdAt: nowSec }));
      } else throw new Error("no_note_add");
    }
    const after = await getNoteForChatJid(jid);
    const blank = !body.trim();
    return {
      note: blank ? "" : after ? noteText(after) : body,
      updatedAt: after ? noteTime(after) : 0,
      chatId: jid,
      isGroup: false,
      found: true,
      nativeNotesSupported: true,
      via: "note_collection",
    };
  }

  async function setActiveContactNote(content) {
    const supported = isNativeNoteSupported();
    if (supported === false) throw new Error("native_notes_unsupported");
    if (supported === null) throw new Error("not_ready");
    const chat = getActiveChat();
    if (!chat) throw new Error("no_active_chat");
    if (isGroupId(chat.id)) throw new Error("group_not_supported");
    return setNoteForChatJid(chat.id, content);
  }

  // ---------------------------------------------------------------------
  // Lookup keys, notes and phone lookups

  function expandLookupKeyVariants(raw) {
    const out = [];
    const add = function (v) {
      if (v && out.indexOf(v) < 0) out.push(v);
    };
    const t = text(raw).trim();
    if (!t) return out;
    add(t.slice(0, 80));
    if (t[0] === "@" && t.length > 1) add(t.slice(1, 81));
    else if (/^[A-Za-z0-9._]{3,35}$/.test(t)) add(("@" + t).slice(0, 80));
    const plus = /\+[\d\s\-()]+/.exec(t);
    if (plus) {
      const compact = plus[0].replace(/[\s\-()]/g, "");
      const d = digitsOf(compact);
      if (d.length >= 7) {
        add(compact);
        add(d);
      }
    } else if (/^\+?[\d\s\-()]{8,}$/.test(t)) {
      const d = digitsOf(t);
      if (d.length >= 7) {
        add(d);
        add("+" + d);
      }
    }
    return out;
  }

  function phoneHint(m) {
    if (!m) return "";
    const d = modelPhoneDigits(m);
    if (d) return d;
    const u = idUser(m.id);
    return isUserId(m.id) && /^\d+$/.test(u) ? u : "";
  }

  const NAME_FIELDS = ["name", "formattedName", "notifyName", "pushname", "verifiedName"];

  function chatNames(chat) {
    const c = chatContact(chat);
    const names = [];
    for (const n of NAME_FIELDS) names.push(c ? field(c, n) : "");
    names.push(field(chat, "formattedTitle"), field(chat, "name"));
    return names.map(text).filter(Boolean);
  }

  function collectChatLookupKeys(chat) {
    const keys = [];
    const add = function (list) {
      for (const k of list) if (keys.indexOf(k) < 0) keys.push(k);
    };
    const c = chatContact(chat);
    add(expandLookupKeyVariants(phoneHint(c) || phoneHint(chat)));
    const user = c ? usernameOf(c).replace(/^@/, "") : "";
    if (user) {
      add(expandLookupKeyVariants(user));
      add(expandLookupKeyVariants("@" + user));
    }
    if (c) add(expandLookupKeyVariants(field(c, "displayNameLID")));
    for (const n of chatNames(chat)) add(expandLookupKeyVariants(n));
    return keys;
  }

  function newestNonGroupChats() {
    const s = state.storeCache || discoverStore(false);
    return modelsOf(s.Chat).filter(function (c) {
      return !isGroupId(c.id);
    }).sort(function (a, b) {
      return (Number(b.t) || 0) - (Number(a.t) || 0);
    });
  }

  function clamp(v, def, lo, hi) {
    const n = Number(v);
    const x = isFinite(n) && n > 0 ? Math.floor(n) : def;
    return Math.min(hi, Math.max(lo, x));
  }

  async function mapPool(items, concurrency, worker) {
    const limit = clamp(concurrency, 8, 1, 20);
    const results = new Array(items.length).fill(null);
    let next = 0;
    async function runner() {
      while (next < items.length) {
        const i = next++;
        try {
          results[i] = await worker(items[i], i);
        } catch (_) {
          results[i] = null;
        }
      }
    }
    const runners = [];
    for (let i = 0; i < Math.min(limit, items.length); i++) runners.push(runner());
    await Promise.all(runners);
    return results;
  }

  function keyFilter(lookupKeys) {
    const variants = [];
    for (const k of Array.isArray(lookupKeys) ? lookupKeys : []) {
      for (const v of expandLookupKeyVariants(k)) if (variants.indexOf(v) < 0) variants.push(v);
    }
    return variants;
  }

  async function buildNotesLookup(options) {
    const o = options || {};
    const out = { byChatId: {}, byPhone: {}, byName: {}, count: 0, cached: 0, retrieved: 0 };
    const supported = isNativeNoteSupported();
    if (supported !== true) {
      out.nativeNotesSupported = supported;
      if (supported === null) out.pending = true;
      return out;
    }
    const limit = clamp(o.limit, 80, 1, 200);
    const chatIds = Array.isArray(o.chatIds) ? o.chatIds.map(text) : null;
    const variants = keyFilter(o.lookupKeys);
    const coll = noteCollection();

    function index(chat, contact, note) {
      const t = noteText(note);
      const id = serialized(chat ? chat.id : field(note, "chatJid"));
      if (!t || !id) return;
      const entry = { note: t, updatedAt: noteTime(note), chatId: id };
      out.byChatId[id] = entry;
      if (chat) {
        for (const k of expandLookupKeyVariants(phoneHint(chatContact(chat)) || phoneHint(chat))) out.byPhone[k] = entry;
        for (const n of chatNames(chat)) {
          for (const k of expandLookupKeyVariants(n)) {
            out.byName[k] = entry;
            if (/^\+?\d{7,}$/.test(k)) for (const p of expandLookupKeyVariants(k)) out.byPhone[p] = entry;
          }
        }
      } else if (contact) {
        for (const k of expandLookupKeyVariants(phoneHint(contact))) out.byPhone[k] = entry;
        const first = NAME_FIELDS.map(function (n) {
          return text(field(contact, n));
        }).find(Boolean);
        for (const k of expandLookupKeyVariants(first)) out.byName[k] = entry;
      }
    }

    const chats = newestNonGroupChats();
    const chatOf = function (id) {
      return chats.find(function (c) {
        return serialized(c.id) === id;
      }) || null;
    };
    for (const n of modelsOf(coll)) {
      const id = text(field(n, "chatJid"));
      if (!noteText(n) || !id || (chatIds && chatIds.indexOf(id) < 0)) continue;
      const chat = chatOf(id);
      index(chat, chat ? null : contactById(id), n);
      out.cached++;
    }
    let candidates = chats.filter(function (c) {
      if (chatIds && chatIds.indexOf(serialized(c.id)) < 0) return false;
      if (!variants.length) return true;
      return collectChatLookupKeys(c).some(function (k) {
        return variants.indexOf(k) >= 0;
      });
    });
    const filtered = !!chatIds || variants.length > 0;
    candidates = candidates.slice(0, filtered ? Math.max(limit, variants.length || 40) : limit);
    const queue = [];
    for (const chat of candidates) {
      const id = serialized(chat.id);
      if (out.byChatId[id]) continue;
      const cachedNote = coll && isFn(coll.maybeGetNoteByChatJid) ? safe(function () {
        return coll.maybeGetNoteByChatJid(id);
      }, null) : null;
      if (cachedNote) {
        index(chat, null, cachedNote);
        out.cached++;
      } else if (o.retrieveMissing) queue.push(chat);
    }
    const fetched = await mapPool(queue, clamp(o.concurrency, 8, 1, 20), function (chat) {
      return getNoteForChatJid(chat.id);
    });
    fetched.forEach(function (n, i) {
      if (!n) return;
      index(queue[i], null, n);
      out.retrieved++;
    });
    out.count = Object.keys(out.byChatId).length;
    out.nativeNotesSupported = true;
    return out;
  }

  async function buildPhoneLookup(options) {
    const o = options || {};
    const limit = clamp(o.limit, 40, 1, 120);
    const variants = keyFilter(o.lookupKeys);
    let candidates = newestNonGroupChats();
    if (variants.length) {
      candidates = candidates.filter(function (c) {
        return collectChatLookupKeys(c).some(function (k) {
          return variants.indexOf(k) >= 0;
        });
      });
    } else candidates = candidates.slice(0, limit);
    candidates = candidates.slice(0, Math.max(limit, variants.length));
    const out = { byKey: {}, byKeyIso: {}, count: 0 };
    await mapPool(candidates, clamp(o.concurrency, 8, 1, 16), async function (chat) {
      const contact = chatContact(chat) || chat;
      const digits = digitsOf(getPhoneNumber(contact));
      const iso = usernameCountry(contact);
      const keys = collectChatLookupKeys(chat);
      for (const k of keys) {
        if (validPhone(digits)) out.byKey[k] = "+" + digits;
        if (iso) out.byKeyIso[k] = iso;
      }
    });
    out.count = Object.keys(out.byKey).length + Object.keys(out.byKeyIso).length;
    return out;
  }

  function getActiveContactPhonePayload() {
    const chat = getActiveChat();
    const empty = { phone: "", chatId: "", isGroup: false, found: false, hasContact: false, isBusiness: false, countryIso: "", username: "" };
    if (!chat) return empty;
    const chatId = serialized(chat.id);
    if (isGroupId(chat.id)) return Object.assign({}, empty, { chatId: chatId, isGroup: true, found: true });
    const contact = chatContact(chat);
    const digits = digitsOf(getPhoneNumber(contact || chat));
    return {
      phone: validPhone(digits) ? "+" + digits : "",
      chatId: chatId,
      isGroup: false,
      found: true,
      hasContact: !!contact,
      isBusiness: !!(contact && (field(contact, "isBusiness") || field(contact, "isEnterprise"))),
      countryIso: contact ? usernameCountry(contact) : "",
      username: contact ? usernameOf(contact) : "",
    };
  }

  // ---------------------------------------------------------------------
  // Title matching and opening chats

  function chatTitles(chat) {
    const c = chatContact(chat);
    const list = [field(chat, "formattedTitle"), field(chat, "name"), field(chat, "verifiedName")];
    if (c) for (const n of ["formattedTitle", "name", "pushname", "verifiedName", "notifyName"]) list.push(field(c, n));
    const out = [];
    for (const v of list) {
      const t = text(v).trim();
      if (t && out.indexOf(t) < 0) out.push(t);
    }
    return out;
  }

  function collapsed(v) {
    return text(v).replace(/\s+/g, " ").trim();
  }

  function phoneLike(v) {
    return /^\+?\d[\d\s\-().]*$/.test(text(v).trim());
  }

  // Whether |chat| is the person's chat of the number |digits|: its id is
  // that number, or (a chat under a private id) its contact's number is.
  function ownsNumber(chat, digits) {
    if (isUserId(chat.id)) return idUser(chat.id) === digits;
    if (!isLidId(chat.id)) return false;
    return getPhoneNumber(chatContact(chat) || chat) === digits;
  }

  // How |chat| answers |query|, which names one chat and no other: 100 for
  // its whole id or a title that is the query exactly (white space
  // normalised, letter case kept); for a phone number, 98 when it is the
  // chat's own number, 97 for a title that is the query exactly and 95 for
  // a title that is the same number written otherwise: anyone can call
  // himself by a number, and the number's owner comes first; else 0. Parts
  // of titles and numbers that end another's name other chats.
  function scoreChatTitleMatch(chat, query) {
    const q = collapsed(query);
    const qd = phoneLike(q) ? digitsOf(q) : "";
    const number = qd.length >= 7;
    let best = 0;
    for (const title of chatTitles(chat)) {
      if (collapsed(title) === q) best = Math.max(best, number ? 97 : 100);
      else if (number && phoneLike(title) && digitsOf(title) === qd) best = Math.max(best, 95);
    }
    const id = serialized(chat.id);
    if (id && id.toLowerCase() === q.toLowerCase()) best = 100;
    if (number && ownsNumber(chat, qd)) best = Math.max(best, 98);
    return best;
  }

  // The title a chat shows in the chat list: its formatted title (the
  // chat's, else its contact's); a chat without one may show any of its
  // names.
  function shownTitles(chat) {
    const c = chatContact(chat);
    const formatted = text(field(chat, "formattedTitle") || (c ? field(c, "formattedTitle") : "")).trim();
    return formatted ? [formatted] : chatTitles(chat);
  }

  // How many chats of the store show |title| (white space normalised,
  // letter case kept), drawn in the chat list or not: {ok, count}, or
  // {ok: false, error: "store_unavailable"} until the client has loaded its
  // chats. A route that names its chat by title alone opens it only when
  // no other chat has that title, and the list draws only what is on
  // screen.
  function countChatsTitled(title) {
    const t = collapsed(title);
    const s = state.storeCache && state.storeCache.Chat ? state.storeCache : discoverStore(false);
    if (!s.Chat || !connReady(s)) return { ok: false, error: "store_unavailable" };
    if (!t) return { ok: true, count: 0 };
    let count = 0;
    for (const chat of modelsOf(s.Chat)) {
      if (shownTitles(chat).some(function (shown) {
        return collapsed(shown) === t;
      })) count++;
    }
    return { ok: true, count: count };
  }

  // The chat that alone matches |query| best; {ambiguous} when several share
  // the best score, since opening one of them could show another person's
  // chat.
  function findBestChatByTitle(query) {
    const s = state.storeCache && state.storeCache.Chat ? state.storeCache : discoverStore(true);
    let best = null;
    let score = 0;
    let ties = 0;
    for (const chat of modelsOf(s.Chat)) {
      const sc = scoreChatTitleMatch(chat, query);
      if (sc > score) {
        best = chat;
        score = sc;
        ties = 1;
      } else if (sc === score && sc > 0) ties++;
    }
    if (score < 70) return { chat: null, score: score, ambiguous: false };
    if (ties > 1) return { chat: null, score: score, ambiguous: true, candidates: ties };
    return { chat: best, score: score, ambiguous: false };
  }

  function chatName(chat, fallback) {
    return text(field(chat, "formattedTitle") || field(chat, "name")) || text(fallback);
  }

  function resolveIdentityByTitle(title) {
    const t = text(title).trim();
    if (!t) return { ok: false, error: "empty_title" };
    const m = findBestChatByTitle(t);
    if (m.ambiguous) return { ok: false, error: "ambiguous_title", name: t, score: m.score, candidates: m.candidates };
    if (!m.chat) return { ok: false, error: "chat_not_found", name: t, score: m.score };
    const chat = m.chat;
    const group = isGroupId(chat.id);
    const digits = group ? "" : digitsOf(getPhoneNumber(chatContact(chat) || chat));
    const phone = !group && validPhone(digits) ? "+" + digits : "";
    const id = serialized(chat.id);
    const customerKey = phone || id;
    return {
      ok: !!customerKey,
      phone: phone,
      wid: id,
      chatId: id,
      name: chatName(chat, t),
      isGroup: group,
      customerKey: customerKey,
      score: m.score,
    };
  }

  function findChatModule() {
    return requireModule("WAWebFindChatAction");
  }

  function widFactory() {
    const mod = requireModule("WAWebWidFactory");
    return mod && isFn(mod.createWid) ? mod : null;
  }

  async function openChat(cmd, chat) {
    try {
      await cmd.openChatBottom({ chat: chat, chatEntryPoint: "newChat" });
    } catch (e) {
      return { ok: false, code: "open_failed", error: errorMessage(e) };
    }
    return { ok: true, chatId: serialized(chat.id), name: chatName(chat, "") };
  }

  async function chatForWid(wid) {
    const f = findChatModule();
    if (!f) return null;
    let chat = null;
    if (isFn(f.findExistingChat)) {
      chat = await Promise.resolve(f.findExistingChat(wid, "newChat")).catch(function () {
        return null;
      });
    }
    if (!chat && isFn(f.findOrCreateLatestChat)) {
      const r = await Promise.resolve(f.findOrCreateLatestChat(wid, "newChat")).catch(function () {
        return null;
      });
      chat = r && r.chat ? r.chat : r;
    }
    return chat || null;
  }

  function loadedChat(id) {
    const s = state.storeCache || discoverStore(false);
    return modelsOf(s.Chat).find(function (c) {
      return serialized(c.id) === id;
    }) || null;
  }

  async function openByTitle(cmd, query) {
    const m = findBestChatByTitle(query);
    if (m.ambiguous) {
      return { ok: false, error: "ambiguous_title", code: "ambiguous_title", kind: "title", score: m.score, candidates: m.candidates };
    }
    if (!m.chat) return { ok: false, error: "chat_not_found", kind: "title", score: m.score };
    const r = await openChat(cmd, m.chat);
    return Object.assign(r, { kind: "title", score: m.score });
  }

  function classify(q) {
    const compact = text(q).replace(/\s+/g, "");
    if (!compact) return { kind: "empty" };
    const jid = /^(\d+)@(c\.us|s\.whatsapp\.net|lid)$/i.exec(compact);
    if (jid) {
      const server = jid[2].toLowerCase() === USER_SERVER_NEW ? USER_SERVER : jid[2].toLowerCase();
      return { kind: "jid", digits: jid[1], server: server, id: jid[1] + "@" + server };
    }
    const phoneLike = /^\+?\d[\d\s\-().]*$/.test(text(q).trim());
    if (compact[0] === "@") {
      const name = compact.replace(/^@+/, "");
      return name ? { kind: "username", username: name } : { kind: "empty" };
    }
    if (/[A-Za-z\u00C0-\uFFFF]/.test(compact) && !phoneLike) return { kind: "username", username: compact };
    const d = digitsOf(compact);
    if (d && phoneLike) return { kind: "phone", digits: d };
    return { kind: "empty" };
  }

  async function openChatByQueryInMain(query) {
    discoverStore(false);
    const cmd = commandObject();
    if (!cmd || !isFn(cmd.openChatBottom)) return { ok: false, error: "store_unavailable" };
    const q = text(query);
    const c = classify(q);
    const wf = widFactory();
    const finder = findChatModule();
    const canFind = !!(wf && finder);
    if (c.kind === "jid") {
      const tryId = async function (id) {
        const loaded = loadedChat(id) || loadedChat(id.replace("@" + USER_SERVER, "@" + USER_SERVER_NEW));
        if (loaded) return openChat(cmd, loaded);
        if (!wf) return { ok: false, error: "chat_not_found", code: "wid_failed" };
        let wid;
        try {
          wid = wf.createWid(id);
        } catch (e) {
          return { ok: false, error: errorMessage(e), code: "wid_failed" };
        }
        const chat = await chatForWid(wid);
        return chat ? openChat(cmd, chat) : { ok: false, error: "chat_not_found" };
      };
      const first = Object.assign(await tryId(c.id), { kind: "jid" });
      if (first.ok) return first;
      if (c.server === "lid") {
        const again = await tryId(c.digits + "@" + USER_SERVER);
        if (again.ok) return Object.assign(again, { kind: "jid" });
      }
      const byTitle = await openByTitle(cmd, q.trim());
      return byTitle.ok || byTitle.error === "ambiguous_title" ? byTitle : first;
    }
    if (c.kind === "username" && canFind) {
      const job = requireModule("WAWebQueryExistsJob");
      let wid = null;
      if (job && isFn(job.queryUsernameExists)) {
        const r = await Promise.resolve(job.queryUsernameExists(c.username)).catch(function () {
          return null;
        });
        wid = r && (r.wid || r.id) ? r.wid || r.id : null;
      }
      if (wid) {
        const chat = await chatForWid(wid);
        if (chat) return Object.assign(await openChat(cmd, chat), { kind: "username", username: c.username });
      }
      const byTitle = await openByTitle(cmd, q.trim());
      if (byTitle.ok || byTitle.error === "ambiguous_title") return byTitle;
      return { ok: false, error: "chat_not_found", username: c.username, kind: "username", code: wid ? undefined : "not_on_whatsapp" };
    }
    if (c.kind === "phone" && canFind) {
      let wid;
      try {
        wid = wf.createWid(c.digits + "@" + USER_SERVER);
      } catch (e) {
        return { ok: false, error: errorMessage(e), digits: c.digits, kind: "phone", code: "wid_failed" };
      }
      let chat = loadedChat(c.digits + "@" + USER_SERVER) ||
        (isFn(finder.findExistingChat) ? await Promise.resolve(finder.findExistingChat(wid, "newChat")).catch(function () {
          return null;
        }) : null);
      if (!chat) {
        const job = requireModule("WAWebQueryExistsJob");
        if (job && isFn(job.queryPhoneExists)) {
          const r = await Promise.resolve(job.queryPhoneExists(c.digits)).catch(function () {
            return null;
          });
          const found = r && (r.wid || r.id);
          if (found) chat = await chatForWid(found);
        }
      }
      if (!chat) chat = await chatForWid(wid);
      if (chat) return Object.assign(await openChat(cmd, chat), { digits: c.digits, kind: "phone" });
      const byTitle = await openByTitle(cmd, q.trim());
      if (byTitle.ok || byTitle.error === "ambiguous_title") return byTitle;
      return { ok: false, error: "chat_not_found", digits: c.digits, kind: "phone", code: "not_on_whatsapp" };
    }
    if (c.kind === "empty" && !q.trim()) return { ok: false, error: "empty_query" };
    return openByTitle(cmd, q.trim());
  }

  function openChatByQuery(query) {
    return openChatByQueryInMain(query).catch(function (e) {
      return { ok: false, error: errorMessage(e) };
    });
  }

  // ---------------------------------------------------------------------
  // Export rows and metadata

  function lastMessage(chat) {
    const msgs = chat && chat.msgs;
    if (!msgs) return null;
    return safe(function () {
      return isFn(msgs.last) ? msgs.last() : null;
    }, null) || safe(function () {
      return isFn(msgs.get) && chat.lastReceivedKey ? msgs.get(chat.lastReceivedKey) : null;
    }, null) || (Array.isArray(msgs) ? msgs[msgs.length - 1] : null) || null;
  }

  function labelNames(contact) {
    const ids = safe(function () {
      return contact.labels;
    }, null);
    if (!Array.isArray(ids) || !ids.length) return "";
    const labels = modelsOf((state.storeCache || {}).Label);
    return ids.map(function (id) {
      const l = labels.find(function (x) {
        return text(x.id) === text(id);
      });
      return l && l.name ? text(l.name) : text(id);
    }).join("; ");
  }

  async function mapContactRow(contact, extras) {
    const ex = extras || {};
    const c = contact || {};
    const country = resolveCountryForContact(c);
    const digits = digitsOf(getPhoneNumber(c));
    const username = usernameOf(c);
    const chatId = serialized(c.id);
    let note = "";
    if (chatId && !isGroupId(c.id) && isNativeNoteSupported() === true) {
      const n = await getNoteForChatJid(chatId).catch(function () {
        return null;
      });
      if (n) note = noteText(n);
    }
    if (!note) {
      const kept = contactNote(c);
      note = kept ? kept.note : "";
    }
    const msg = ex.lastMessage || null;
    let date = "";
    if (msg && Number(msg.t) > 0) date = safe(function () {
      return new Date(Number(msg.t) * 1000).toISOString();
    }, "");
    return {
      "Country Code": country.code,
      "Country Name": country.name,
      "Country ISO": country.iso,
      "Username": username,
      "Phone Number": digits,
      "Formatted Phone": digits ? "+" + digits : "",
      "Is My Contact": !!field(c, "isMyContact"),
      "Saved Name": text(field(c, "name") || field(c, "formattedName") || field(c, "notifyName")),
      "Public Name": text(field(c, "pushname") || field(c, "verifiedName") || field(c, "notifyName") ||
        (username ? "@" + username.replace(/^@/, "") : "")),
      "Group Name": text(ex.groupName),
      "Is Business": !!(field(c, "isBusiness") || field(c, "isEnterprise")),
      "Is Blocked": !!field(c, "isContactBlocked"),
      "Labels": labelNames(c),
      "Note": note,
      "Last Msg Text": msg ? text(msg.body || msg.caption || msg.text).slice(0, 500) : "",
      "Last Msg Date": date,
      "Last Msg Type": msg ? text(msg.type || msg.subtype) : "",
      "Last Msg Status": msg ? (msg.ack !== undefined ? text(msg.ack) : text(msg.status)) : "",
    };
  }

  function participantsCount(store, chat) {
    const id = serialized(chat.id);
    const meta = store.GroupMetadata && safe(function () {
      return store.GroupMetadata.get(id);
    }, null);
    const p = meta && meta.participants;
    if (p) {
      const n = modelsOf(p).length || (Array.isArray(p) ? p.length : Number(p.length) || 0);
      if (n) return n;
    }
    const own = chat.groupMetadata && chat.groupMetadata.participants;
    if (own) return Array.isArray(own) ? own.length : modelsOf(own).length || Number(own.length) || 0;
    return 0;
  }

  function buildMeta() {
    const s = discoverStore(false);
    const chats = modelsOf(s.Chat);
    const contacts = modelsOf(s.Contact);
    const groupList = chats.filter(function (c) {
      return isGroupId(c.id);
    }).map(function (c) {
      const contact = c.contact;
      return {
        id: serialized(c.id),
        name: text(field(c, "formattedTitle") || field(c, "name") || (contact && (contact.name || contact.formattedName)) || idUser(c.id)),
        participantsCount: participantsCount(s, c),
      };
    });
    const labelList = modelsOf(s.Label).map(function (l) {
      const items = l.labelItemCollection;
      const count = items ? (safe(function () {
        return items.getModelsArray().length;
      }, null) || modelsOf(items).length) : 0;
      return { id: text(l.id), name: text(l.name) || text(l.id), count: count || 0 };
    });
    const chatData = {
      chatsLength: chats.filter(function (c) {
        return !isGroupId(c.id) && (isUserId(c.id) || isLidId(c.id));
      }).length,
      contactsLength: contacts.filter(function (c) {
        return !!field(c, "isMyContact");
      }).length,
    };
    const counts = {};
    for (const c of contacts) {
      if (state.stopCollect) break;
      const u = idUser(c.id);
      const d = isUserId(c.id) && /^\d+$/.test(u) ? u : digitsOf(field(c, "phoneNumber"));
      let code = "";
      const row = dialMatch(d);
      if (row) code = text(row[2]);
      else {
        const uc = usernameCountry(c);
        const r = uc ? rowByIso(uc) : null;
        if (r) code = text(r[2]);
      }
      if (code) counts[code] = (counts[code] || 0) + 1;
    }
    const countryData = state.countryTable.filter(Array.isArray).map(function (r) {
      return { name: text(r[0]), iso: text(r[1]), dialCode: text(r[2]), count: counts[text(r[2])] || 0 };
    }).filter(function (e) {
      return e.count > 0;
    }).map(function (e, i) {
      return [e, i];
    }).sort(function (a, b) {
      return b[0].count - a[0].count || a[1] - b[1];
    }).map(function (p) {
      return p[0];
    });
    return { ready: true, groupList: groupList, labelList: labelList, chatData: chatData, countryData: countryData, storeVia: s.via };
  }

  async function groupParticipants(store, id) {
    const out = [];
    const norm = function (p) {
      return { id: p && p.id ? p.id : p, isAdmin: !!(p && (p.isAdmin || p.isSuperAdmin)), isSuperAdmin: !!(p && p.isSuperAdmin) };
    };
    const GM = store.GroupMetadata;
    let meta = GM && safe(function () {
      return GM.get(id);
    }, null);
    if (!meta && GM && isFn(GM.find)) {
      meta = await Promise.resolve(GM.find(id)).catch(function () {
        return null;
      });
    }
    const p = meta && meta.participants;
    const list = p ? (modelsOf(p).length ? modelsOf(p) : Array.isArray(p) ? p : []) : [];
    for (const x of list) out.push(norm(x));
    if (!out.length && store.Participants && isFn(store.Participants.getParticipants)) {
      const got = await Promise.resolve(store.Participants.getParticipants(id)).catch(function () {
        return null;
      });
      for (const x of Array.isArray(got) ? got : modelsOf(got)) out.push(norm(x));
    }
    return out;
  }

  function dedupe(rows) {
    const seen = new Set();
    return rows.filter(function (r) {
      const key = r["Phone Number"] + "|" + r["Saved Name"] + "|" + r["Group Name"];
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
  }

  async function runExport(reqId, items, every, message, rowsOf) {
    const total = Math.max(1, items.length);
    const rows = [];
    for (let i = 0; i < items.length; i++) {
      if (state.stopCollect) break;
      if (every === 1 || i % every === 0) progress(reqId, i, total, message);
      for (const r of await rowsOf(items[i])) rows.push(r);
    }
    progress(reqId, total, total, message);
    return { rows: dedupe(rows), stopped: state.stopCollect };
  }

  async function exportGroups(reqId, payload) {
    const s = discoverStore(false);
    const ids = (Array.isArray(payload.groupIds) ? payload.groupIds : []).map(text);
    const withAdmins = payload.hasAdmin !== false;
    return runExport(reqId, ids, 1, "groups", async function (gid) {
      const chat = loadedChat(gid);
      const groupName = chat ? chatName(chat, "") || idUser(gid) : idUser(gid);
      const rows = [];
      for (const p of await groupParticipants(s, gid)) {
        if (!withAdmins && (p.isAdmin || p.isSuperAdmin)) continue;
        const contact = contactById(p.id) || { id: p.id };
        rows.push(await mapContactRow(contact, { groupName: groupName }));
      }
      await sleep(0);
      return rows;
    });
  }

  async function exportChats(reqId, payload) {
    const s = discoverStore(false);
    if (payload.chatsName === "contacts") {
      const contacts = modelsOf(s.Contact).filter(function (c) {
        return !!field(c, "isMyContact");
      });
      return runExport(reqId, contacts, 20, "contacts", async function (c) {
        return [await mapContactRow(c)];
      });
    }
    const chats = modelsOf(s.Chat).filter(function (c) {
      return !isGroupId(c.id);
    });
    return runExport(reqId, chats, 20, "chats", async function (chat) {
      const contact = chat.contact || contactById(chat.id) || { id: chat.id };
      return [await mapContactRow(contact, { lastMessage: lastMessage(chat) })];
    });
  }

  async function exportLabels(reqId, payload) {
    const s = discoverStore(false);
    const ids = (Array.isArray(payload.labelIds) ? payload.labelIds : []).map(text);
    const contacts = modelsOf(s.Contact).filter(function (c) {
      return Array.isArray(c.labels) && c.labels.some(function (l) {
        return ids.indexOf(text(l)) >= 0;
      });
    });
    return runExport(reqId, contacts, 20, "labels", async function (c) {
      return [await mapContactRow(c)];
    });
  }

  async function exportCountries(reqId, payload) {
    const s = discoverStore(false);
    const list = Array.isArray(payload.coutryIds) ? payload.coutryIds : Array.isArray(payload.countryIds) ? payload.countryIds : [];
    const codes = list.map(text);
    const contacts = modelsOf(s.Contact).filter(function (c) {
      return codes.indexOf(resolveCountryForContact(c).code) >= 0;
    });
    return runExport(reqId, contacts, 30, "countries", async function (c) {
      return [await mapContactRow(c)];
    });
  }

  // ---------------------------------------------------------------------
  // The channel

  function post(type, payload) {
    const msg = { source: "ombrelin", dir: "p2c", type: type, payload: payload };
    if (payload && payload.reqId !== undefined) msg.requestId = String(payload.reqId);
    safe(function () {
      window.postMessage(msg, "*");
    }, null);
    safe(function () {
      document.dispatchEvent(new CustomEvent(type, { detail: payload }));
    }, null);
  }

  function result(reqId, ok, data, error) {
    post(T_RESULT, { reqId: reqId, ok: !!ok, data: data === undefined ? null : data, error: error ? String(error) : null });
  }

  function progress(reqId, current, total, message) {
    post(T_PROGRESS, { reqId: reqId, current: current, total: total, message: text(message) });
  }

  async function waitReady(everyMs, maxMs) {
    const end = Date.now() + maxMs;
    for (;;) {
      if (isStoreReady()) return true;
      if (Date.now() >= end) return false;
      await sleep(everyMs);
    }
  }

  async function runLookup(action, payload) {
    if (!(await waitReady(100, 1200))) throw new Error("not_ready");
    switch (action) {
      case "GET_NOTE_CAPABILITY": return getNoteCapability();
      case "GET_ACTIVE_NOTE": return getActiveContactNotePayload();
      case "SET_ACTIVE_NOTE": return setActiveContactNote(payload.content);
      case "GET_NOTES_LOOKUP": return buildNotesLookup(payload);
      case "GET_ACTIVE_PHONE": return getActiveContactPhonePayload();
      default: return buildPhoneLookup(payload);
    }
  }

  async function runExportClass(reqId, action, payload) {
    if (state.busy) {
      state.stopCollect = true;
      const end = Date.now() + 2500;
      while (state.busy && Date.now() < end) await sleep(50);
    }
    state.busy = true;
    state.stopCollect = false;
    try {
      if (!(await waitReady(400, 10000))) {
        const s = state.storeCache || {};
        throw new Error("not_ready:" + (s.via && s.via !== "none" ? s.via : "no_store") + ":req=" + !!globalRequire());
      }
      switch (action) {
        case "GET_META":
          if (Array.isArray(payload.countryTable)) state.countryTable = payload.countryTable;
          return buildMeta();
        case "EXPORT_GROUP": return await exportGroups(reqId, payload);
        case "EXPORT_CHAT": return await exportChats(reqId, payload);
        case "EXPORT_LABEL": return await exportLabels(reqId, payload);
        case "EXPORT_COUNTRY": return await exportCountries(reqId, payload);
        default: throw new Error("unknown_action");
      }
    } finally {
      state.busy = false;
    }
  }

  async function handleCommand(cmd) {
    const reqId = cmd.reqId;
    const action = text(cmd.action);
    const payload = cmd.payload && typeof cmd.payload === "object" ? cmd.payload : {};
    try {
      if (action === "PING") {
        state.storeCache = null;
        const ready = isStoreReady();
        const s = state.storeCache || {};
        return result(reqId, true, { ready: ready, bridge: true, hasRequire: !!globalRequire(), via: s.via, hasContact: !!s.Contact, hasChat: !!s.Chat });
      }
      if (action === "STOP_COLLECT") {
        state.stopCollect = true;
        return result(reqId, true, { stopped: true });
      }
      if (action === "SET_COUNTRY_TABLE") {
        state.countryTable = Array.isArray(payload.table) ? payload.table : [];
        return result(reqId, true, { count: state.countryTable.length });
      }
      if (LOOKUP_ACTIONS.indexOf(action) >= 0) return result(reqId, true, await runLookup(action, payload));
      return result(reqId, true, await runExportClass(reqId, action, payload));
    } catch (e) {
      return result(reqId, false, null, errorMessage(e));
    }
  }

  window.addEventListener("message", function (event) {
    // Only this page may command the bridge: frames and other windows that
    // post into it are ignored.
    if (event.source !== window) return;
    const d = event.data;
    if (!d || typeof d !== "object" || d.source !== "ombrelin" || d.dir !== "c2p" || d.type !== T_CMD) return;
    const cmd = d.payload;
    if (!cmd || typeof cmd !== "object" || !cmd.reqId || !cmd.action) return;
    handleCommand(cmd);
  });

  // ---------------------------------------------------------------------
  // The contacts-backup entry point

  function nativeInvoke() {
    const api = safe(function () {
      return window.__VELLUM__;
    }, null);
    if (api && api.core && isFn(api.core.invoke)) return api.core.invoke;
    const internals = safe(function () {
      return window.__VELLUM_INTERNALS__;
    }, null);
    return internals && isFn(internals.invoke) ? internals.invoke : null;
  }

  // Calls a native command; answers whether it was taken.
  function send(cmd, args) {
    const f = nativeInvoke();
    if (!f) return Promise.resolve(false);
    try {
      return Promise.resolve(f(cmd, args)).then(
        function () {
          return true;
        },
        function () {
          return false;
        },
      );
    } catch (_) {
      return Promise.resolve(false);
    }
  }

  function pageTimeout(action) {
    if (action === "PING" || action.indexOf("PAGE_DATA") === 0) return 12000;
    if (action === "GET_META") return 180000;
    if (action === "STOP_COLLECT") return 8000;
    return 600000;
  }

  function pageDataGet(payload) {
    const values = {};
    for (const k of Array.isArray(payload.keys) ? payload.keys : []) {
      // The backup's keys alone: the messaging client's own storage (its
      // session among it) never leaves the page.
      if (typeof k !== "string" || PAGE_DATA_KEYS.indexOf(k) < 0) continue;
      values[k] = safe(function () {
        return window.localStorage.getItem(k);
      }, null);
    }
    return { values: values };
  }

  function pageDataSet(payload) {
    const written = [];
    const values = payload.values && typeof payload.values === "object" ? payload.values : {};
    for (const k of Object.keys(values)) {
      if (PAGE_DATA_KEYS.indexOf(k) < 0) continue;
      const v = values[k];
      const ok = safe(function () {
        if (v === null || v === undefined) window.localStorage.removeItem(k);
        else window.localStorage.setItem(k, String(v));
        return true;
      }, false);
      if (ok) written.push(k);
    }
    return { written: written };
  }

  // An export larger than one answer may carry (the program takes at most
  // 8 MiB with one) answers with its first part and the number of parts;
  // the others wait here, for the newest such export only, until the
  // settings window asks for each (EXPORT_PART {token, index}).
  const PART_BYTES = 6 * 1024 * 1024;
  let heldExport = null;

  function utf8Bytes(text) {
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      n += c < 0x80 ? 1 : c < 0x800 || (c >= 0xdc00 && c <= 0xdfff) ? 2 : 3;
    }
    return n;
  }

  function inParts(token, data) {
    if (!data || typeof data !== "object" || !Array.isArray(data.rows)) return data;
    const parts = [[]];
    let size = 0;
    for (const row of data.rows) {
      const n = utf8Bytes(JSON.stringify(row)) + 1;
      if (size + n > PART_BYTES && parts[parts.length - 1].length) {
        parts.push([]);
        size = 0;
      }
      parts[parts.length - 1].push(row);
      size += n;
    }
    if (parts.length === 1) return data;
    heldExport = { token: token, parts: parts };
    return Object.assign({}, data, { rows: parts[0], token: token, parts: parts.length });
  }

  function exportPart(p) {
    const held = heldExport;
    const index = Number(p.index);
    if (!held || held.token !== p.token || !Number.isInteger(index) || index < 1 || index >= held.parts.length)
      return { ok: false, error: "part_gone" };
    if (index === held.parts.length - 1) heldExport = null;
    return { ok: true, data: { rows: held.parts[index], token: held.token, part: index, parts: held.parts.length } };
  }

  function contactExportRpc(reqId, action, payload) {
    const id = reqId === undefined || reqId === null ? "" : String(reqId);
    const act = action === undefined || action === null ? "" : String(action);
    const p = payload && typeof payload === "object" ? payload : {};
    const reply = function (ok, data, error) {
      send("contacts_backup_reply", { reqId: id, ok: !!ok, data: data === undefined ? null : data, error: error ? String(error) : null })
        .then(function (taken) {
          // A refused answer (too unusual to carry) still ends the wait.
          if (!taken) send("contacts_backup_reply", { reqId: id, ok: false, data: null, error: "reply_refused" });
        });
    };
    if (!id || !act) {
      send("contacts_backup_reply", { reqId: id || "missing", ok: false, data: null, error: "bad_args" });
      return;
    }
    if (act === "PAGE_DATA_GET") return reply(true, pageDataGet(p));
    if (act === "PAGE_DATA_SET") return reply(true, pageDataSet(p));
    if (act === "EXPORT_PART") {
      const part = exportPart(p);
      return reply(part.ok, part.data, part.error);
    }

    let done = false;
    let timer = null;
    const finish = function (r) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      window.removeEventListener("message", onMessage);
      document.removeEventListener(T_RESULT, onResultEvent);
      document.removeEventListener(T_PROGRESS, onProgressEvent);
      reply(r.ok, r.ok ? inParts(id, r.data) : r.data, r.error);
    };
    const onProgress = function (pr) {
      if (done || !pr || pr.reqId !== id) return;
      send("contacts_backup_progress", {
        reqId: id,
        current: typeof pr.current === "number" ? pr.current : 0,
        total: typeof pr.total === "number" ? pr.total : 0,
        message: text(pr.message),
      });
    };
    const onResult = function (r) {
      if (!r || r.reqId !== id) return;
      finish({ ok: r.ok === true, data: r.data, error: r.error || null });
    };
    function onMessage(event) {
      if (event.source !== window) return;
      const d = event.data;
      if (!d || d.source !== "ombrelin" || d.dir !== "p2c") return;
      if (d.type === T_RESULT) onResult(d.payload);
    }
    function onResultEvent(e) {
      onResult(e.detail);
    }
    function onProgressEvent(e) {
      onProgress(e.detail);
    }
    window.addEventListener("message", onMessage);
    document.addEventListener(T_RESULT, onResultEvent);
    // Progress arrives on both paths; the document event alone is forwarded.
    document.addEventListener(T_PROGRESS, onProgressEvent);
    timer = setTimeout(function () {
      finish({ ok: false, error: "timeout" });
    }, pageTimeout(act));
    try {
      window.postMessage({ source: "ombrelin", dir: "c2p", type: T_CMD, requestId: id, payload: { reqId: id, action: act, payload: p } }, "*");
    } catch (e) {
      finish({ ok: false, error: errorMessage(e) });
    }
  }

  // ---------------------------------------------------------------------
  // Page objects

  // The page cannot put its own function in the export's place (and so
  // answer the settings window with rows of its choosing under this name).
  Object.defineProperty(window, "__ombrelinContactExportRpc", {
    value: contactExportRpc,
    writable: false,
    configurable: false,
    enumerable: true,
  });
  window.__ombrelinStorePhone = Object.freeze({
    isReady: isStoreReady,
    discoverStore: discoverStore,
    getActiveChat: getActiveChat,
    getActiveContactNote: getActiveContactNotePayload,
    getActiveContactPhone: getActiveContactPhonePayload,
    resolveIdentityByTitle: resolveIdentityByTitle,
    countChatsTitled: countChatsTitled,
    getNoteCapability: getNoteCapability,
    setActiveContactNote: setActiveContactNote,
    buildNotesLookup: buildNotesLookup,
    buildPhoneLookup: buildPhoneLookup,
  });
  window.__ombrelinOpenChatByQuery = openChatByQuery;
  window.__ombrelinOpenChatByPhoneStore = openChatByQuery;
  window.__waextOpenChatByQueryMain = openChatByQuery;
  window.__waextOpenChatByPhoneMain = openChatByQuery;
  if (!window.__waext || typeof window.__waext !== "object") window.__waext = {};
  window.__waext.openChatByQueryMain = openChatByQuery;
  window.__waext.openChatByPhoneMain = openChatByQuery;

  // Warm-up: look for the store until it is ready, so that lookups work as
  // soon as the client has loaded its modules.
  let ticks = 0;
  function warm() {
    ticks++;
    if (safe(isStoreReady, false) || ticks >= 240) return;
    setTimeout(warm, ticks < 40 ? 50 : 150);
  }
  setTimeout(warm, 30);
})();
