"use strict";
// The contacts part of the settings window's Backup panel: asks an open
// account page (through contacts_backup_call) for its groups, labels and
// countries, runs an export there with progress, and writes the rows as a
// spreadsheet (SheetJS), CSV, JSON or vCard 3.0 file that the window hands
// to the program as a download. "Export all" does the same for every open
// account, one file each.
//
// Publishes window.OmbrelinContactsBackup = {init, onPanelShow, refreshUi,
// buildFile, loadWorkbookLibrary}. Expects the panel's elements (cb-*),
// window.OmbrelinI18n and the page API (window.__VELLUM__). The spreadsheet
// library (window.XLSX) is not part of the window's start: it is loaded the
// first time the panel is shown or a spreadsheet is written.
(function () {
  const SOURCES = ["groups", "chats", "labels", "countries"];
  const FORMATS = {
    excel: { ext: ".xlsx", type: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
    csv: { ext: ".csv", type: "text/csv;charset=utf-8" },
    json: { ext: ".json", type: "application/json;charset=utf-8" },
    vcard: { ext: ".vcf", type: "text/vcard;charset=utf-8" },
  };
  const RUNTIME_REQUIRED = "Vellumbrook settings require the desktop runtime.";

  const state = {
    countryTable: null,
    metaCache: null,
    exportRows: [],
    exporting: false,
    currentSource: "groups",
    accounts: [],
    // The account chosen in the select by the user ("" until one is).
    picked: "",
    listening: false,
    // The export under way (newRun), null when none.
    run: null,
  };

  function byId(id) {
    return document.getElementById(id);
  }

  function t(key, vars) {
    const cat = window.OmbrelinI18n;
    let text = cat && typeof cat.t === "function" ? cat.t(key, vars) : key;
    text = String(text === undefined || text === null ? key : text);
    if (vars) {
      for (const name of Object.keys(vars)) text = text.split("{" + name + "}").join(String(vars[name]));
    }
    return text;
  }

  // A count of |n| things: the key's "One" text for exactly one (English
  // says "1 member", not "1 members"), else the key's own with {n}.
  function counted(key, n) {
    return n === 1 ? t(key + "One") : t(key, { n: n });
  }

  function withDetail(text, detail) {
    return detail ? text + " (" + detail + ")" : text;
  }

  function api() {
    const a = window.__VELLUM__;
    return a && a.core && typeof a.core.invoke === "function" ? a : null;
  }

  function invoke(cmd, args) {
    const a = api();
    if (!a) return Promise.reject(new Error(RUNTIME_REQUIRED));
    try {
      return Promise.resolve(a.core.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function errorText(e) {
    return e && typeof e.message === "string" ? e.message : String(e);
  }

  // A page's error text stands in the panel's status line after the panel's
  // own words: one line of at most MAX_ERROR_LENGTH characters.
  const MAX_ERROR_LENGTH = 200;

  function pageError(e) {
    const line = String(e).replace(/[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]+/gu, " ");
    return line.length > MAX_ERROR_LENGTH ? line.slice(0, MAX_ERROR_LENGTH) + "…" : line;
  }

  // Every call answers a reply object; a refused command becomes {ok: false}.
  // Within an export run, the call is given up the moment the user cancels
  // the run: its late answer is never read.
  function request(accountId, action, payload, run) {
    const asked = invoke("contacts_backup_call", { accountId: accountId, action: action, payload: payload || {} }).then(
      function (r) {
        if (!r || typeof r !== "object") return { ok: false, error: "" };
        return r.error === undefined || r.error === null ? r : Object.assign({}, r, { error: pageError(r.error) });
      },
      function (e) {
        return { ok: false, error: errorText(e) };
      },
    );
    if (!run) return asked;
    run.account = accountId;
    return Promise.race([asked, run.stop]);
  }

  // ---------------------------------------------------------------------
  // The export run and its Cancel

  const CANCELLED = { ok: false, error: "cancelled" };

  function newRun() {
    const run = { cancelled: false, account: "", all: false, files: 0, stop: null, end: null };
    run.stop = new Promise(function (resolve) {
      run.end = function () {
        resolve(CANCELLED);
      };
    });
    return run;
  }

  function showCancel(on) {
    const btn = byId("cb-btn-cancel");
    if (!btn) return;
    btn.hidden = !on;
    btn.disabled = !on;
  }

  function beginRun(both) {
    const run = newRun();
    run.all = !!both;
    state.run = run;
    state.exporting = true;
    setDisabled("cb-btn-export", true);
    if (both) setDisabled("cb-btn-export-all", true);
    showCancel(true);
    syncDownload();
    return run;
  }

  function endRun(run) {
    if (state.run !== run) return;
    state.run = null;
    state.exporting = false;
    setDisabled("cb-btn-export", false);
    setDisabled("cb-btn-export-all", false);
    showCancel(false);
    syncDownload();
    hideProgress();
  }

  // Cancel stops the run at once: the panel is free for the next export, the
  // program ends the call still waiting for the account's page (so no worker
  // waits for it), and the page is told to stop collecting. Files already
  // written by "export all" stay.
  function cancelExport() {
    const run = state.run;
    if (!run || run.cancelled) return;
    run.cancelled = true;
    run.end();
    const account = run.account;
    endRun(run);
    if (!run.all) state.exportRows = [];
    syncDownload();
    setResult(run.all ? t("cb.exportAllCancelled", { n: run.files }) : t("cb.exportCancelled"));
    setStatus("ready", t("cb.statusReady"));
    if (!account) return;
    invoke("contacts_backup_cancel", { accountId: account })
      .catch(function () {})
      .then(function () {
        return request(account, "STOP_COLLECT");
      });
  }

  function sleep(ms) {
    return new Promise(function (r) {
      setTimeout(r, ms);
    });
  }

  // ---------------------------------------------------------------------
  // Status, progress, buttons

  function setStatus(stateName, text) {
    const el = byId("cb-status");
    if (!el) return;
    el.setAttribute("data-state", stateName);
    el.textContent = text;
  }

  function setResult(text) {
    const el = byId("cb-result-summary");
    if (el) el.textContent = text || "";
  }

  function showProgress(current, total) {
    const block = byId("cb-progress");
    if (block) block.hidden = false;
    const c = Number(current) || 0;
    const tot = Number(total) || 0;
    const pct = tot > 0 ? Math.min(100, Math.round((c / tot) * 100)) : 0;
    const fill = byId("cb-progress-fill");
    if (fill) fill.style.width = pct + "%";
    const text = byId("cb-progress-text");
    if (text) text.textContent = t("cb.progress", { c: c, t: tot });
  }

  function hideProgress() {
    const block = byId("cb-progress");
    if (block) block.hidden = true;
  }

  function setDisabled(id, on) {
    const el = byId(id);
    if (el) el.disabled = !!on;
  }

  function syncDownload() {
    setDisabled("cb-btn-download", state.exporting || state.exportRows.length === 0);
  }

  // ---------------------------------------------------------------------
  // Accounts and the dial-code table

  async function refreshAccounts() {
    let list = [];
    try {
      const got = await invoke("list_open_account_tabs", {});
      if (Array.isArray(got)) list = got;
    } catch (_) {
      list = [];
    }
    state.accounts = list.filter(function (a) {
      return a && typeof a.id === "string" && a.id;
    });
    const select = byId("cb-account");
    if (!select) return state.accounts;
    const previous = select.value;
    select.textContent = "";
    if (!state.accounts.length) {
      const opt = document.createElement("option");
      opt.value = "";
      opt.textContent = t("cb.noOpenAccounts");
      select.appendChild(opt);
      select.value = "";
      return state.accounts;
    }
    for (const a of state.accounts) {
      const opt = document.createElement("option");
      opt.value = a.id;
      opt.textContent = a.name || a.id;
      select.appendChild(opt);
    }
    // The account the user picked here while it is open, else the one in
    // use in the main window, else the one shown before.
    const active = state.accounts.find(function (a) {
      return a.active === true;
    });
    const wanted = [state.picked, active ? active.id : "", previous].find(function (id) {
      return id && state.accounts.some(function (a) {
        return a.id === id;
      });
    });
    if (wanted) select.value = wanted;
    return state.accounts;
  }

  function selectedAccount() {
    const select = byId("cb-account");
    const id = select ? select.value : "";
    return state.accounts.find(function (a) {
      return a.id === id;
    }) || null;
  }

  async function ensureCountryTable() {
    if (state.countryTable) return state.countryTable;
    let table = [];
    try {
      const res = await fetch("country-dial-codes.json");
      const data = res && res.ok ? await res.json() : null;
      if (Array.isArray(data)) table = data;
    } catch (_) {
      table = [];
    }
    state.countryTable = table;
    return table;
  }

  // ---------------------------------------------------------------------
  // Metadata

  function checklist(listId, items, render) {
    const list = byId(listId);
    if (!list) return;
    list.textContent = "";
    if (!items.length) {
      const empty = document.createElement("p");
      empty.className = "cb-empty";
      empty.textContent = t("cb.noItems");
      list.appendChild(empty);
      return;
    }
    for (const item of items) {
      const r = render(item);
      const label = document.createElement("label");
      label.className = "check-row cb-item";
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = true;
      box.value = r.value;
      const body = document.createElement("span");
      const name = document.createElement("span");
      name.className = "cb-item-name";
      name.textContent = r.label;
      const meta = document.createElement("small");
      meta.className = "cb-item-meta";
      meta.textContent = r.meta;
      body.appendChild(name);
      // The name and the count read apart ("Suppliers · 5 members").
      body.appendChild(document.createTextNode(" · "));
      body.appendChild(meta);
      label.appendChild(box);
      label.appendChild(body);
      list.appendChild(label);
    }
  }

  // The metadata as the panel takes it from a page: lists of at most
  // MAX_META_ITEMS items, each with an id (text or number) of at most
  // MAX_ID_LENGTH characters, counts as whole numbers up to an export's
  // MAX_ROWS (a missing count reads 0), names as text. Null when the page
  // sent more or other than that: every id is sent back to the page in the
  // export's request, so none is taken unbounded.
  const MAX_META_ITEMS = 10000;
  const MAX_ID_LENGTH = 256;

  function countOf(v) {
    if (v === undefined || v === null) return 0;
    return Number.isInteger(v) && v >= 0 && v <= MAX_ROWS ? v : -1;
  }

  function boundedMeta(meta) {
    const m = meta && typeof meta === "object" ? meta : {};
    const out = { groupList: [], labelList: [], countryData: [], chatData: {} };
    const lists = [["groupList", "id", "participantsCount"], ["labelList", "id", "count"], ["countryData", "dialCode", "count"]];
    for (const [key, idKey, countKey] of lists) {
      const list = m[key] === undefined || m[key] === null ? [] : m[key];
      if (!Array.isArray(list) || list.length > MAX_META_ITEMS) return null;
      for (const item of list) {
        if (!item || typeof item !== "object") return null;
        const id = item[idKey];
        if ((typeof id !== "string" && !Number.isFinite(id)) || String(id).length > MAX_ID_LENGTH) return null;
        const n = countOf(item[countKey]);
        if (n < 0) return null;
        const name = item.name === undefined || item.name === null ? "" : item.name;
        if (typeof name !== "string" || name.length > MAX_CELL_LENGTH) return null;
        const kept = { name: name };
        kept[idKey] = id;
        kept[countKey] = n;
        out[key].push(kept);
      }
    }
    const chats = m.chatData && typeof m.chatData === "object" ? m.chatData : {};
    const a = countOf(chats.chatsLength);
    const b = countOf(chats.contactsLength);
    if (a < 0 || b < 0) return null;
    out.chatData = { chatsLength: a, contactsLength: b };
    return out;
  }

  function renderMeta(meta) {
    const m = meta || {};
    checklist("cb-group-list", Array.isArray(m.groupList) ? m.groupList : [], function (g) {
      return { value: String(g.id), label: g.name || String(g.id), meta: counted("cb.groupMeta", Number(g.participantsCount) || 0) };
    });
    checklist("cb-label-list", Array.isArray(m.labelList) ? m.labelList : [], function (l) {
      return { value: String(l.id), label: l.name || String(l.id), meta: counted("cb.labelMeta", Number(l.count) || 0) };
    });
    checklist("cb-country-list", Array.isArray(m.countryData) ? m.countryData : [], function (c) {
      return { value: String(c.dialCode), label: c.name + " (+" + c.dialCode + ")", meta: counted("cb.countryMeta", Number(c.count) || 0) };
    });
    const chats = m.chatData || {};
    const summary = byId("cb-chats-summary");
    if (summary) summary.textContent = t("cb.chatsSummary", { a: Number(chats.chatsLength) || 0, b: Number(chats.contactsLength) || 0 });
  }

  async function loadMeta() {
    state.exportRows = [];
    syncDownload();
    setResult("");
    hideProgress();
    await refreshAccounts();
    const account = selectedAccount();
    if (!account) {
      setStatus("missing", t("cb.statusMissing"));
      state.metaCache = null;
      return;
    }
    setStatus("unknown", t("cb.statusLoading"));
    const table = await ensureCountryTable();
    let ping = await request(account.id, "PING");
    if (!ping.ok) {
      if (ping.error === "no_whatsapp_tab") return setStatus("missing", t("cb.statusMissing"));
      if (ping.error === "timeout" || ping.error === "no_rpc") {
        return setStatus("not_ready", t("cb.statusNotReady") + t("cb.refreshWaHint"));
      }
      return setStatus("error", withDetail(t("cb.statusError"), ping.error));
    }
    if (!(ping.data && ping.data.ready === true)) {
      await sleep(1500);
      ping = await request(account.id, "PING");
      if (!ping.ok || !(ping.data && ping.data.ready === true)) {
        return setStatus("not_ready", withDetail(t("cb.statusNotReady"), ping.error));
      }
    }
    const meta = await request(account.id, "GET_META", { countryTable: table });
    if (!meta.ok) {
      const err = String(meta.error || "");
      if (err === "no_whatsapp_tab") return setStatus("missing", t("cb.statusMissing"));
      if (err.indexOf("not_ready") === 0) return setStatus("not_ready", withDetail(t("cb.statusNotReady"), err));
      if (err === "busy") return setStatus("error", t("cb.busyRefreshHint"));
      return setStatus("error", withDetail(t("cb.statusError"), err));
    }
    const bounded = boundedMeta(meta.data);
    if (!bounded) return setStatus("error", withDetail(t("cb.statusError"), t("cb.badMeta")));
    state.metaCache = bounded;
    renderMeta(state.metaCache);
    setStatus("ready", t("cb.statusReady"));
  }

  // ---------------------------------------------------------------------
  // Export requests

  function checkedValues(listId) {
    const list = byId(listId);
    if (!list) return [];
    return Array.from(list.querySelectorAll('input[type="checkbox"]')).filter(function (b) {
      return b.checked;
    }).map(function (b) {
      return String(b.value);
    });
  }

  function radioValue(name, fallback) {
    const el = document.querySelector('input[name="' + name + '"]:checked');
    return el ? el.value : fallback;
  }

  // The request for the current source: from the checked items, or (|meta|
  // given) from every item of that account's metadata. None without items.
  function buildRequest(meta) {
    const src = state.currentSource;
    if (src === "groups") {
      const ids = meta ? (meta.groupList || []).map(function (g) {
        return String(g.id);
      }) : checkedValues("cb-group-list");
      const box = byId("cb-include-admin");
      return ids.length ? { action: "EXPORT_GROUP", payload: { groupIds: ids, hasAdmin: box ? box.checked : true } } : null;
    }
    if (src === "chats") return { action: "EXPORT_CHAT", payload: { chatsName: radioValue("cb-chats-mode", "chats") } };
    if (src === "labels") {
      const ids = meta ? (meta.labelList || []).map(function (l) {
        return String(l.id);
      }) : checkedValues("cb-label-list");
      return ids.length ? { action: "EXPORT_LABEL", payload: { labelIds: ids } } : null;
    }
    const codes = meta ? (meta.countryData || []).map(function (c) {
      return String(c.dialCode);
    }) : checkedValues("cb-country-list");
    return codes.length ? { action: "EXPORT_COUNTRY", payload: { coutryIds: codes, countryIds: codes } } : null;
  }

  // What an account page may hand back: the page is untrusted, so the rows
  // are checked before anything is written from them.
  const MAX_ROWS = 200000;
  const MAX_ROW_MEMBERS = 64;
  const MAX_NAME_LENGTH = 128;
  const MAX_CELL_LENGTH = 32767;

  function validCell(v) {
    if (v === null || typeof v === "boolean") return true;
    if (typeof v === "number") return isFinite(v);
    return typeof v === "string" && v.length <= MAX_CELL_LENGTH;
  }

  function validRow(r) {
    if (!r || typeof r !== "object" || Array.isArray(r)) return false;
    const proto = Object.getPrototypeOf(r);
    if (proto !== null && proto !== Object.prototype) return false;
    const keys = Object.keys(r);
    if (keys.length > MAX_ROW_MEMBERS) return false;
    return keys.every(function (k) {
      return k.length > 0 && k.length <= MAX_NAME_LENGTH && validCell(r[k]);
    });
  }

  // The rows of an export reply: {rows} (none when the reply has none), or
  // {error} when they are not rows of plain texts, numbers and flags within
  // the limits above.
  function exportRows(reply) {
    const data = reply.data;
    if (!data || typeof data !== "object" || data.rows === undefined || data.rows === null) return { rows: [] };
    const rows = data.rows;
    if (!Array.isArray(rows) || rows.length > MAX_ROWS || !rows.every(validRow)) return { error: t("cb.badRows") };
    return { rows: rows };
  }

  // An export too large for one answer comes in parts: the first with the
  // answer, the others asked for one by one. What the window takes from the
  // page is bounded by what the program's own export script could send: at
  // most MAX_EXPORT_BYTES of rows in all (some 1,300 bytes for each of
  // MAX_ROWS rows, over thirty times the largest account seen), cut by the
  // page into parts that it fills until the next row would pass 6 MiB (so
  // that an answer stays under the 8 MiB a call carries): any two parts in a
  // row then hold more than 6 MiB, and the largest export needs at most
  // MAX_PARTS of them. Every part is the one asked for (its token, index and
  // count) and carries rows; anything else ends the export with its reason.
  const MAX_EXPORT_BYTES = 256 * 1024 * 1024;
  const PAGE_PART_BYTES = 6 * 1024 * 1024;
  const MAX_PARTS = Math.floor((2 * MAX_EXPORT_BYTES) / PAGE_PART_BYTES) + 1;
  const MAX_TOKEN_LENGTH = 128;

  // The UTF-16 length of the rows' JSON text: as good as their size for a
  // bound, and read only once per part.
  function rowsSize(rows) {
    try {
      return JSON.stringify(rows).length;
    } catch (_) {
      return Infinity;
    }
  }

  // The whole export, the failure, or CANCELLED when the run was cancelled.
  async function allParts(accountId, reply, run) {
    if (run.cancelled) return CANCELLED;
    const data = reply.data;
    if (!reply.ok || !data || typeof data !== "object" || data.parts === undefined || data.parts === null) return reply;
    const n = data.parts;
    const token = data.token;
    if (!Number.isInteger(n) || n < 1 || n > MAX_PARTS) return { ok: false, error: t("cb.badPartCount") };
    if (n === 1) return reply;
    if (typeof token !== "string" || !token || token.length > MAX_TOKEN_LENGTH) return { ok: false, error: t("cb.badPart") };
    const first = exportRows(reply);
    if (first.error) return { ok: false, error: first.error };
    if (!first.rows.length) return { ok: false, error: t("cb.emptyPart") };
    let rows = first.rows;
    let size = rowsSize(rows);
    for (let i = 1; i < n; i++) {
      showProgress(i, n);
      const part = await request(accountId, "EXPORT_PART", { token: token, index: i }, run);
      if (run.cancelled) return CANCELLED;
      if (!part.ok) return { ok: false, error: part.error || "" };
      const p = part.data;
      if (!p || typeof p !== "object" || p.token !== token || p.part !== i || p.parts !== n) {
        return { ok: false, error: t("cb.badPart") };
      }
      const got = exportRows(part);
      if (got.error) return { ok: false, error: got.error };
      if (!got.rows.length) return { ok: false, error: t("cb.emptyPart") };
      size += rowsSize(got.rows);
      if (rows.length + got.rows.length > MAX_ROWS || size > MAX_EXPORT_BYTES) return { ok: false, error: t("cb.badRows") };
      rows = rows.concat(got.rows);
    }
    return { ok: true, data: { rows: rows } };
  }

  async function startExport() {
    if (state.exporting) return;
    const account = selectedAccount();
    if (!account) return setStatus("missing", t("cb.statusMissing"));
    const req = buildRequest(null);
    if (!req) return setResult(t("cb.noSelection"));
    const run = beginRun(false);
    state.exportRows = [];
    syncDownload();
    setStatus("unknown", t("cb.statusExporting"));
    showProgress(0, 1);
    setResult("");
    const reply = await allParts(account.id, await request(account.id, req.action, req.payload, run), run);
    if (run.cancelled) return;
    endRun(run);
    if (!reply.ok) {
      state.exportRows = [];
      syncDownload();
      const err = String(reply.error || "");
      if (err === "no_whatsapp_tab") return setStatus("missing", t("cb.statusMissing"));
      if (err.indexOf("not_ready") === 0) return setStatus("not_ready", t("cb.statusNotReady"));
      return setStatus("error", withDetail(t("cb.exportFail"), err));
    }
    const got = exportRows(reply);
    if (got.error) {
      state.exportRows = [];
      syncDownload();
      return setStatus("error", withDetail(t("cb.exportFail"), got.error));
    }
    const rows = got.rows;
    state.exportRows = rows;
    syncDownload();
    setResult(rows.length ? counted("cb.exportDone", rows.length) : t("cb.exportEmpty"));
    setStatus("ready", t("cb.statusReady"));
  }

  async function exportAllOpenAccounts() {
    if (state.exporting) return;
    const accounts = await refreshAccounts();
    if (state.exporting) return;
    if (!accounts.length) return setStatus("missing", t("cb.statusMissing"));
    const run = beginRun(true);
    setStatus("unknown", t("cb.statusExporting"));
    showProgress(0, accounts.length);
    const table = await ensureCountryTable();
    const errors = [];
    for (let i = 0; i < accounts.length && !run.cancelled; i++) {
      const a = accounts[i];
      const name = a.name || a.id;
      showProgress(i, accounts.length);
      setResult(t("cb.exportAllProgress", { name: name, i: i + 1, n: accounts.length }));
      const ping = await request(a.id, "PING", {}, run);
      if (run.cancelled) return;
      if (!ping.ok || !(ping.data && ping.data.ready === true)) {
        errors.push(name + ": " + t("cb.statusNotReady"));
        continue;
      }
      const meta = await request(a.id, "GET_META", { countryTable: table }, run);
      if (run.cancelled) return;
      if (!meta.ok) {
        errors.push(name + ": " + (meta.error || "meta"));
        continue;
      }
      const bounded = boundedMeta(meta.data);
      if (!bounded) {
        errors.push(name + ": " + t("cb.badMeta"));
        continue;
      }
      const req = buildRequest(bounded);
      if (!req) {
        errors.push(name + ": " + t("cb.noSelection"));
        continue;
      }
      const reply = await allParts(a.id, await request(a.id, req.action, req.payload, run), run);
      if (run.cancelled) return;
      if (!reply.ok) {
        errors.push(name + ": " + (reply.error || "export"));
        continue;
      }
      const got = exportRows(reply);
      if (got.error) {
        errors.push(name + ": " + got.error);
        continue;
      }
      const rows = got.rows;
      if (!rows.length) continue;
      await downloadContacts(rows, name, run);
      if (run.cancelled) return;
      run.files++;
    }
    if (run.cancelled) return;
    endRun(run);
    let text = t("cb.exportAllDone", { n: run.files });
    if (errors.length) text += " — " + errors.slice(0, 3).join("; ");
    setResult(text);
    setStatus("ready", t("cb.statusReady"));
  }

  // ---------------------------------------------------------------------
  // File writers

  function safeNamePart(name) {
    const base = String(name || "") || "account";
    return base.replace(/[\\/:*?"<>|]+/g, "_").replace(/\s+/g, "_").slice(0, 40);
  }

  // A spreadsheet program runs a cell as a formula when, after any leading
  // white space, it begins with = + - @ (or a look-alike that some programs
  // fold to these: full-width, small, heavy, superscript and subscript forms,
  // the minus sign); some skip invisible characters first (zero-width and
  // bidi marks, NUL and other controls, every other format character),
  // characters that draw nothing (the default-ignorable ones: combining
  // grapheme joiner, variation selectors, Hangul fillers and the rest; the
  // blank letters, as the native table lists them: the blank Braille pattern,
  // the Khitan small script filler (a combining mark: outside the class),
  // the musical null notehead) hide a sign to the reader, and a cell that begins with a tab or CR is read as another
  // cell or line by some. Names come from other people: such cells get a leading apostrophe,
  // which shows as text. The signs with their look-alikes: = (U+FF1D U+FE66
  // U+207C U+208C U+1F7F0), + (U+FF0B U+FE62 U+207A U+208A U+2795),
  // - (U+FF0D U+FE63 U+2212 U+207B U+208B U+2796), @ (U+FF20 U+FE6B).
  const FORMULA_START =
    /^(?:[\s\p{Cc}\p{Cf}\p{Default_Ignorable_Code_Point}\u2800\u{1D159}]|\u{16FE4})*[=\uFF1D\uFE66\u207C\u208C\u{1F7F0}+\uFF0B\uFE62\u207A\u208A\u2795\-\uFF0D\uFE63\u2212\u207B\u208B\u2796@\uFF20\uFE6B]/u;

  function guardFormula(text) {
    return /^[\t\r]/.test(text) || FORMULA_START.test(text) ? "'" + text : text;
  }

  function csvCell(v) {
    let s = v === undefined || v === null ? "" : typeof v === "boolean" ? (v ? "true" : "false") : String(v);
    s = guardFormula(s);
    // Semicolon and tab separate cells in some locales' CSV.
    return /[",;\t\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  function toCsv(rows) {
    if (!rows.length) return "\uFEFF";
    const cols = Object.keys(rows[0]);
    const lines = [cols.map(csvCell).join(",")];
    for (const r of rows) lines.push(cols.map(function (c) {
      return csvCell(r[c]);
    }).join(","));
    return "\uFEFF" + lines.join("\r\n");
  }

  // vCard 3.0 text values: backslash, comma and semicolon escaped, line
  // breaks written as \n.
  function vcardText(v) {
    return String(v).replace(/\\/g, "\\\\").replace(/,/g, "\\,").replace(/;/g, "\\;").replace(/\r\n|\r|\n/g, "\\n");
  }

  function toVcard(rows) {
    const lines = [];
    for (const r of rows) {
      const name = r["Saved Name"] || r["Public Name"] || r["Phone Number"] || "Unknown";
      const tel = r["Formatted Phone"] || (r["Phone Number"] ? "+" + r["Phone Number"] : "");
      lines.push("BEGIN:VCARD", "VERSION:3.0", "FN:" + vcardText(name));
      if (tel) lines.push("TEL;TYPE=CELL:" + vcardText(tel));
      if (r["Country Name"]) lines.push("ADR;TYPE=HOME:;;" + vcardText(r["Country Name"]) + ";;;;");
      lines.push("END:VCARD");
    }
    return lines.join("\r\n");
  }

  // A workbook cell: control characters and non-characters as blanks, lone
  // surrogates dropped (a pair, such as an emoji, stays), at most 32,000
  // characters.
  function cleanCell(v) {
    if (v === undefined || v === null) return "";
    if (typeof v === "boolean") return v ? "TRUE" : "FALSE";
    if (typeof v === "number") return isFinite(v) ? v : "";
    const s = String(v);
    let out = "";
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c <= 0x1f && c !== 0x09 && c !== 0x0a && c !== 0x0d) out += " ";
      else if (c === 0xfffe || c === 0xffff) out += " ";
      else if (c >= 0xd800 && c <= 0xdbff) {
        const next = s.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          out += s[i] + s[i + 1];
          i++;
        }
      } else if (c < 0xdc00 || c > 0xdfff) {
        out += s[i];
      }
    }
    // Cut without splitting a pair.
    let cut = out.slice(0, 32000);
    const last = cut.charCodeAt(cut.length - 1);
    if (cut.length === 32000 && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
    return cut;
  }

  function sheetRows(rows) {
    const headers = [];
    for (const r of rows) for (const k of Object.keys(r)) if (headers.indexOf(k) < 0) headers.push(k);
    const aoa = [headers];
    for (const r of rows) aoa.push(headers.map(function (h) {
      return cleanCell(r[h]);
    }));
    return aoa;
  }

  // The file for |rows|: {name, type, data (text or bytes)}.
  function buildFile(rows, format, accountName, source, now) {
    let fmt = FORMATS[format] ? format : "excel";
    const stem = "contacts-" + safeNamePart(accountName) + "-" + source + "-" + now;
    let data;
    if (fmt === "excel") {
      const X = window.XLSX;
      if (X && X.utils && typeof X.write === "function") {
        const sheet = X.utils.aoa_to_sheet(sheetRows(rows));
        const book = X.utils.book_new();
        X.utils.book_append_sheet(book, sheet, "WhatsApp");
        data = new Uint8Array(X.write(book, { bookType: "xlsx", type: "array", compression: true }));
      } else {
        fmt = "csv";
      }
    }
    if (fmt === "csv") data = toCsv(rows);
    else if (fmt === "json") data = JSON.stringify(rows, null, 2);
    else if (fmt === "vcard") data = toVcard(rows);
    return { name: stem + FORMATS[fmt].ext, type: FORMATS[fmt].type, data: data };
  }

  // SheetJS is about 0.9 MB of script: parsed at the window's start it
  // delayed the first panel, and only this panel writes workbooks. One load
  // at a time; a failed load is tried again at the next need. Resolves with
  // the library, or null when it cannot be had (the file is then CSV).
  const WORKBOOK_LIBRARY = "vendor/xlsx.full.min.js";
  let workbookLoad = null;

  function loadWorkbookLibrary() {
    if (window.XLSX) return Promise.resolve(window.XLSX);
    if (!workbookLoad) {
      workbookLoad = new Promise(function (resolve) {
        const script = document.createElement("script");
        script.src = WORKBOOK_LIBRARY;
        script.async = true;
        script.addEventListener("load", function () {
          if (!window.XLSX) workbookLoad = null;
          resolve(window.XLSX || null);
        });
        script.addEventListener("error", function () {
          script.remove();
          workbookLoad = null;
          resolve(null);
        });
        document.head.appendChild(script);
      });
    }
    return workbookLoad;
  }

  function offerDownload(file) {
    const blob = new Blob([file.data], { type: file.type });
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = file.name;
    a.style.display = "none";
    document.body.appendChild(a);
    a.click();
    setTimeout(function () {
      a.remove();
      URL.revokeObjectURL(url);
    }, 1000);
  }

  // The format and source are taken when asked, before the library may
  // have to be waited for.
  async function downloadContacts(rows, accountName, run) {
    if (!rows || !rows.length) return;
    const format = radioValue("cb-format", "excel");
    const source = state.currentSource;
    if (format === "excel") await loadWorkbookLibrary();
    if (run && run.cancelled) return;
    offerDownload(buildFile(rows, format, accountName, source, Date.now()));
  }

  function download() {
    if (state.exporting || !state.exportRows.length) return undefined;
    const account = selectedAccount();
    return downloadContacts(state.exportRows, account ? account.name || account.id : "");
  }

  // ---------------------------------------------------------------------
  // Wiring

  function selectSource(source) {
    if (SOURCES.indexOf(source) < 0) return;
    state.currentSource = source;
    for (const tab of document.querySelectorAll(".contacts-backup-tab")) {
      tab.classList.toggle("active", tab.getAttribute("data-source") === source);
    }
    for (const s of SOURCES) {
      const panel = byId("cb-panel-" + s);
      if (panel) panel.hidden = s !== source;
    }
  }

  async function openAccount() {
    const account = selectedAccount();
    if (!account) return setStatus("missing", t("cb.statusMissing"));
    try {
      await invoke("open_account", { id: account.id });
    } catch (e) {
      const shared = window.VellumRefusals;
      setStatus("error", shared && typeof shared.text === "function" ? shared.text(e, t) : errorText(e));
    }
  }

  // A page's progress is shown only when it could be true of an export: whole
  // numbers, at most as many as an export may have rows.
  function onProgress(event) {
    if (!state.exporting) return;
    const p = event && event.payload ? event.payload : event;
    if (!p || typeof p !== "object") return;
    const c = p.current;
    const tot = p.total;
    if (!Number.isInteger(c) || !Number.isInteger(tot) || c < 0 || c > tot || tot > MAX_ROWS) return;
    showProgress(c, tot);
  }

  function on(id, type, fn) {
    const el = byId(id);
    if (el) el.addEventListener(type, fn);
  }

  function init() {
    for (const tab of document.querySelectorAll(".contacts-backup-tab")) {
      tab.addEventListener("click", function () {
        selectSource(tab.getAttribute("data-source"));
      });
    }
    on("cb-btn-refresh", "click", loadMeta);
    on("cb-account", "change", function () {
      state.picked = byId("cb-account").value;
      return loadMeta();
    });
    on("cb-btn-open-wa", "click", openAccount);
    on("cb-btn-export", "click", startExport);
    on("cb-btn-export-all", "click", exportAllOpenAccounts);
    on("cb-btn-download", "click", download);
    on("cb-btn-cancel", "click", cancelExport);
    showCancel(false);
    const a = api();
    if (!state.listening && a && a.event && typeof a.event.listen === "function") {
      state.listening = true;
      Promise.resolve(a.event.listen("contacts-backup-progress", onProgress)).catch(function () {
        state.listening = false;
      });
    }
    selectSource(state.currentSource);
    syncDownload();
    setStatus("unknown", t("cb.statusUnknown"));
  }

  // Showing the panel also fetches the spreadsheet library, so that it is
  // there by the time an export is downloaded.
  function onPanelShow() {
    loadWorkbookLibrary();
    return loadMeta();
  }

  function refreshUi() {
    const status = byId("cb-status");
    if (status && !status.textContent) setStatus(status.getAttribute("data-state") || "unknown", t("cb.statusUnknown"));
    if (state.metaCache) renderMeta(state.metaCache);
  }

  window.OmbrelinContactsBackup = {
    init: init,
    onPanelShow: onPanelShow,
    refreshUi: refreshUi,
    buildFile: buildFile,
    loadWorkbookLibrary: loadWorkbookLibrary,
  };
})();
