"use strict";
// The settings window's quick-phrase manager: a dialog opened from the gear
// button beside the interface panel's "Quick phrases" switch, in which the
// user adds, edits, reorders and deletes the phrases that every account
// page offers under its composer. Every change is written at once through
// the page's write queue: the fresh settings are read, the change is merged
// into the stored list by id and version (the later of updatedAt and
// deletedAt; an equal version takes the change), its ids are marked dirty
// for the account pages' next cloud push, and the record is written back.
// A deletion (also an edit to blank text) leaves a tombstone, so that it
// reaches the cloud. The dialog keeps no list of its own.
//
// Registers window.__vellumPanels.phrases = {mount(section, ctx), show(),
// and the list operations for tests}. Expects the gear button
// #waqp-phrase-settings and the switch #show_quick_phrases in the page, and
// once.js (OmbrelinOnce).
(function () {
  const MAX_DIRTY_IDS = 200;
  const FAIL_NOTE_MS = 4000;
  const STYLE_ID = "phrase-manage-styles";
  const CSS = [
    "#phrase-manage-modal .phrase-manage-head { display: flex; align-items: center; justify-content: space-between; }",
    "#phrase-manage-list { display: flex; flex-direction: column; gap: 8px; margin: 10px 0; max-height: 50vh; overflow-y: auto; }",
    "#phrase-manage-list .phrase-row { display: flex; gap: 6px; align-items: flex-start; }",
    "#phrase-manage-list .phrase-row textarea, #phrase-manage-new { flex: 1; resize: vertical; font: inherit; }",
    "#phrase-manage-modal .phrase-manage-compose { display: flex; gap: 8px; align-items: flex-start; }",
  ].join("\n");

  let ctx = null;
  let modal = null;

  function t(key, vars) {
    let text = ctx && typeof ctx.t === "function" ? String(ctx.t(key)) : key;
    for (const name of Object.keys(vars || {})) text = text.split("{" + name + "}").join(String(vars[name]));
    return text;
  }

  // A refusal in the page's language (refusals.js); any other error as it came.
  function errorText(e) {
    const shared = window.VellumRefusals;
    if (shared && typeof shared.text === "function" && e) return shared.text(e, t);
    return String((e && e.message) || e || "error");
  }

  // ---- the list rules ---------------------------------------------------

  function phraseUid() {
    return "cp_" + Date.now().toString(36) + "_" + Math.random().toString(36).slice(2, 9);
  }

  function parsePhrasesJson(raw) {
    try {
      const v = JSON.parse(typeof raw === "string" && raw.trim() ? raw : "[]");
      return Array.isArray(v) ? v : [];
    } catch (_) {
      return [];
    }
  }

  function finite(v) {
    const n = Number(v);
    return typeof v !== "boolean" && v !== null && v !== "" && Number.isFinite(n) ? n : null;
  }

  function normalizePhraseItem(raw, orderHint) {
    const now = Date.now();
    const hint = finite(orderHint);
    if (typeof raw === "string") {
      const text = raw.trim();
      return text ? { id: phraseUid(), text: text, order: hint === null ? 0 : hint, updatedAt: now } : null;
    }
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
    const text = raw.text === undefined || raw.text === null ? "" : String(raw.text).trim();
    let deletedAt = 0;
    if (raw.deletedAt !== undefined) {
      const d = Number(raw.deletedAt);
      deletedAt = Number.isNaN(d) ? 0 : d;
    }
    if (!text && !(deletedAt > 0)) return null;
    const id = raw.id === undefined || raw.id === null ? "" : String(raw.id).trim();
    const order = finite(raw.order);
    const updatedAt = Number(raw.updatedAt);
    const item = {
      id: id || phraseUid(),
      text: text,
      order: order !== null ? order : hint !== null ? hint : 0,
      updatedAt: updatedAt && !Number.isNaN(updatedAt) ? updatedAt : now,
    };
    if (deletedAt > 0) item.deletedAt = deletedAt;
    if (raw.shortcut !== undefined && raw.shortcut !== null && String(raw.shortcut) !== "") {
      item.shortcut = String(raw.shortcut);
    }
    return item;
  }

  function normalizePhraseList(list) {
    if (!Array.isArray(list)) return [];
    const out = [];
    list.forEach(function (raw, i) {
      const item = normalizePhraseItem(raw, i);
      if (item) out.push(item);
    });
    return out;
  }

  function aliveSortedPhrases(list) {
    return normalizePhraseList(list)
      .filter(function (p) {
        return !(p.deletedAt > 0) && p.text.trim() !== "";
      })
      .map(function (p, i) {
        return { p: p, i: i };
      })
      .sort(function (a, b) {
        const oa = finite(a.p.order) || 0;
        const ob = finite(b.p.order) || 0;
        return oa !== ob ? oa - ob : a.i - b.i;
      })
      .map(function (x) {
        return x.p;
      });
  }

  function versionOf(item) {
    const u = Number(item && item.updatedAt);
    const d = Number(item && item.deletedAt);
    return Math.max(Number.isNaN(u) ? 0 : u, Number.isNaN(d) ? 0 : d);
  }

  function mergePhraseLists(base, changes) {
    const map = new Map();
    for (const item of normalizePhraseList(base)) map.set(item.id, item);
    for (const item of normalizePhraseList(changes)) {
      const have = map.get(item.id);
      if (!have || versionOf(item) >= versionOf(have)) map.set(item.id, item);
    }
    return Array.from(map.values());
  }

  function parseSyncMeta(raw) {
    try {
      const v = JSON.parse(typeof raw === "string" && raw.trim() ? raw : "{}");
      const meta = v && typeof v === "object" ? v : {};
      const last = Number(meta.lastSyncAt);
      const ids = Array.isArray(meta.dirtyIds) ? meta.dirtyIds : [];
      return {
        lastSyncAt: Number.isNaN(last) ? 0 : last,
        dirtyIds: ids
          .map(function (id) {
            return id === null || id === undefined ? "" : String(id);
          })
          .filter(Boolean),
      };
    } catch (_) {
      return { lastSyncAt: 0, dirtyIds: [] };
    }
  }

  // The record |fresh| with |list| stored and |ids| marked dirty.
  function withPhrases(fresh, list, ids) {
    const record = Object.assign({}, fresh);
    const normalised = normalizePhraseList(list);
    record.quick_phrases_json = JSON.stringify(normalised);
    const meta = parseSyncMeta(fresh.quick_phrases_sync_meta_json);
    const dirty = meta.dirtyIds.slice();
    for (const id of ids || []) {
      const key = id === null || id === undefined ? "" : String(id);
      if (key && !dirty.includes(key)) dirty.push(key);
    }
    record.quick_phrases_sync_meta_json = JSON.stringify({
      lastSyncAt: meta.lastSyncAt,
      dirtyIds: dirty.slice(0, MAX_DIRTY_IDS),
    });
    const toggle = document.getElementById("show_quick_phrases");
    if (toggle) record.show_quick_phrases = !!toggle.checked;
    return record;
  }

  // Runs |change(storedList, fresh)| -> {list, ids} (or null: nothing to
  // write) in the page's write queue; answers a promise of the written list.
  function persistPhrasesFromSettings(change) {
    let written = null;
    return ctx
      .enqueueWrite(
        function (fresh) {
          const stored = normalizePhraseList(parsePhrasesJson(fresh.quick_phrases_json));
          const outcome = change(stored, fresh);
          if (!outcome) return null;
          const record = withPhrases(fresh, outcome.list, outcome.ids);
          written = JSON.parse(record.quick_phrases_json);
          return record;
        },
        { phrases: true },
      )
      .then(function () {
        return written;
      });
  }

  function tombstone(item, now) {
    const order = finite(item.order);
    return { id: item.id, text: item.text, order: order === null ? 0 : order, updatedAt: now, deletedAt: now };
  }

  // ---- actions ----------------------------------------------------------

  function fail(e) {
    if (ctx && typeof ctx.note === "function") ctx.note(t("save.fail", { error: errorText(e) }), FAIL_NOTE_MS);
  }

  function act(change) {
    return persistPhrasesFromSettings(change).then(
      function (list) {
        renderPhraseManageList();
        return list;
      },
      function (e) {
        fail(e);
        renderPhraseManageList();
        return null;
      },
    );
  }

  function addPhrase(text) {
    const value = String(text || "").trim();
    if (!value) return Promise.resolve(null);
    return act(function (stored) {
      const item = { id: phraseUid(), text: value, order: aliveSortedPhrases(stored).length, updatedAt: Date.now() };
      return { list: mergePhraseLists(stored, [item]), ids: [item.id] };
    });
  }

  function editPhrase(id, text) {
    return act(function (stored) {
      const item = stored.find(function (p) {
        return p.id === id;
      });
      if (!item) return null;
      const now = Date.now();
      const value = String(text || "").trim();
      // Blank text deletes: a tombstone carries the deletion to the cloud.
      const changed = value ? Object.assign({}, item, { text: value, updatedAt: now }) : tombstone(item, now);
      return { list: mergePhraseLists(stored, [changed]), ids: [id] };
    });
  }

  function deletePhrase(id) {
    return act(function (stored) {
      const item = stored.find(function (p) {
        return p.id === id;
      });
      if (!item) return null;
      return { list: mergePhraseLists(stored, [tombstone(item, Date.now())]), ids: [id] };
    });
  }

  function movePhrase(id, delta) {
    return act(function (stored) {
      const alive = aliveSortedPhrases(stored);
      const i = alive.findIndex(function (p) {
        return p.id === id;
      });
      const j = i + delta;
      if (i < 0 || j < 0 || j >= alive.length) return null;
      const moved = alive.slice();
      moved[i] = alive[j];
      moved[j] = alive[i];
      const now = Date.now();
      const changes = moved.map(function (p, pos) {
        return Object.assign({}, p, { order: pos, updatedAt: now });
      });
      return {
        list: mergePhraseLists(stored, changes),
        ids: changes.map(function (p) {
          return p.id;
        }),
      };
    });
  }

  // One add and one delete at a time (once.js): while one is written its
  // button is off and another is refused. Rows built meanwhile have their
  // delete buttons off; the list is built again once the delete is written.
  const addOnce = window.OmbrelinOnce.guard(addPhrase, {
    controls: function () {
      return document.getElementById("phrase-manage-add");
    },
  });
  const deleteOnce = window.OmbrelinOnce.guard(deletePhrase, {
    controls: function () {
      return Array.from(document.querySelectorAll("#phrase-manage-list .phrase-delete"));
    },
  });

  // ---- the dialog ---------------------------------------------------------

  function el(tag, attrs, text) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  let renderSeq = 0;

  async function renderPhraseManageList() {
    const list = document.getElementById("phrase-manage-list");
    if (!list) return;
    const seq = ++renderSeq;
    let fresh;
    try {
      fresh = await ctx.invoke("get_settings", {});
    } catch (e) {
      if (seq !== renderSeq) return;
      list.textContent = errorText(e);
      return;
    }
    if (seq !== renderSeq) return;
    list.textContent = "";
    const alive = aliveSortedPhrases(parsePhrasesJson(fresh && fresh.quick_phrases_json));
    if (!alive.length) {
      list.appendChild(el("p", { class: "phrase-manage-empty" }, t("interface.phrasesEmpty")));
      return;
    }
    alive.forEach(function (phrase, i) {
      const row = el("div", { class: "phrase-row", "data-id": phrase.id });
      const area = el("textarea", { rows: "2" });
      area.value = phrase.text;
      area.addEventListener("blur", function () {
        if (area.value !== phrase.text) editPhrase(phrase.id, area.value);
      });
      const up = el("button", { type: "button", class: "btn phrase-up" }, "↑");
      up.title = t("interface.phrasesMoveUp");
      up.setAttribute("aria-label", up.title);
      up.disabled = i === 0;
      up.addEventListener("click", function () {
        movePhrase(phrase.id, -1);
      });
      const down = el("button", { type: "button", class: "btn phrase-down" }, "↓");
      down.title = t("interface.phrasesMoveDown");
      down.setAttribute("aria-label", down.title);
      down.disabled = i === alive.length - 1;
      down.addEventListener("click", function () {
        movePhrase(phrase.id, 1);
      });
      const del = el("button", { type: "button", class: "btn danger phrase-delete" }, t("interface.phrasesDelete"));
      del.disabled = deleteOnce.pending();
      del.addEventListener("click", function () {
        deleteOnce(phrase.id);
      });
      row.append(area, up, down, del);
      list.appendChild(row);
    });
  }

  function buildModal() {
    if (!document.getElementById(STYLE_ID)) {
      const style = el("style", { id: STYLE_ID });
      style.textContent = CSS;
      (document.head || document.documentElement).appendChild(style);
    }
    const root = el("div", { id: "phrase-manage-modal", class: "modal" });
    root.hidden = true;
    const dialog = el("div", { class: "modal-dialog", role: "dialog", "aria-modal": "true" });
    const head = el("div", { class: "phrase-manage-head" });
    head.appendChild(el("h3", {}, t("interface.phrases")));
    const close = el("button", { type: "button", class: "btn phrase-manage-close" }, "×");
    close.setAttribute("aria-label", t("interface.phrasesClose"));
    close.addEventListener("click", closePhraseManageModal);
    head.appendChild(close);
    const list = el("div", { id: "phrase-manage-list" });
    const compose = el("div", { class: "phrase-manage-compose" });
    const area = el("textarea", { id: "phrase-manage-new", rows: "3" });
    area.placeholder = t("interface.phrasesNewPlaceholder");
    const add = el("button", { type: "button", id: "phrase-manage-add", class: "btn primary" }, t("interface.phrasesAdd"));
    const doAdd = function () {
      if (addOnce.pending()) return;
      const value = area.value.trim();
      if (!value) return;
      area.value = "";
      addOnce(value).then(function () {
        area.focus();
      });
    };
    add.addEventListener("click", doAdd);
    area.addEventListener("keydown", function (e) {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        doAdd();
      }
    });
    compose.append(area, add);
    dialog.append(head, list, compose);
    root.appendChild(dialog);
    root.addEventListener("click", function (e) {
      if (e.target === root) closePhraseManageModal();
    });
    document.addEventListener("keydown", function (e) {
      if (e.key === "Escape" && modal && !modal.hidden) {
        e.preventDefault();
        closePhraseManageModal();
      }
    });
    document.body.appendChild(root);
    return root;
  }

  function openPhraseManageModal() {
    if (!modal) modal = buildModal();
    modal.hidden = false;
    const area = document.getElementById("phrase-manage-new");
    if (area) area.focus();
    return renderPhraseManageList();
  }

  function closePhraseManageModal() {
    if (modal) modal.hidden = true;
  }

  function mount(section, context) {
    ctx = context;
    const gear = document.getElementById("waqp-phrase-settings");
    if (!gear) return;
    gear.addEventListener("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      openPhraseManageModal();
    });
  }

  window.__vellumPanels = window.__vellumPanels || {};
  window.__vellumPanels.phrases = {
    mount: mount,
    show: function () {},
    phraseUid: phraseUid,
    parsePhrasesJson: parsePhrasesJson,
    normalizePhraseItem: normalizePhraseItem,
    normalizePhraseList: normalizePhraseList,
    aliveSortedPhrases: aliveSortedPhrases,
    mergePhraseLists: mergePhraseLists,
    parseSyncMeta: parseSyncMeta,
    persistPhrasesFromSettings: persistPhrasesFromSettings,
    renderPhraseManageList: renderPhraseManageList,
    openPhraseManageModal: openPhraseManageModal,
    closePhraseManageModal: closePhraseManageModal,
    addPhrase: addPhrase,
    editPhrase: editPhrase,
    deletePhrase: deletePhrase,
    movePhrase: movePhrase,
  };
})();
