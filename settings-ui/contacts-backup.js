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

  // Every call answers a reply object; a refused command becomes {ok: false}.
  function request(accountId, action, payload) {
    return invoke("contacts_backup_call", { accountId: accountId, action: action, payload: payload || {} }).then(
      function (r) {
        return r && typeof r === "object" ? r : { ok: false, error: "" };
      },
      function (e) {
        return { ok: false, error: errorText(e) };
      },
    );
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
    state.metaCache = meta.data || {};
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
  // answer, the others asked for one by one; the whole, or the failure.
  async function allParts(accountId, reply) {
    const data = reply.data;
    const n = data && typeof data === "object" ? Number(data.parts) : 0;
    if (!reply.ok || !Number.isInteger(n) || n < 2 || !Array.isArray(data.rows)) return reply;
    let rows = data.rows;
    for (let i = 1; i < n; i++) {
      showProgress(i, n);
      const part = await request(accountId, "EXPORT_PART", { token: data.token, index: i });
      const got = part.ok ? exportRows(part) : { error: part.error || "" };
      if (got.error) return { ok: false, error: got.error };
      rows = rows.concat(got.rows);
      if (rows.length > MAX_ROWS) return { ok: false, error: t("cb.badRows") };
    }
    return { ok: true, data: { rows: rows } };
  }

  async function startExport() {
    if (state.exporting) return;
    const account = selectedAccount();
    if (!account) return setStatus("missing", t("cb.statusMissing"));
    const req = buildRequest(null);
    if (!req) return setResult(t("cb.noSelection"));
    state.exporting = true;
    state.exportRows = [];
    setDisabled("cb-btn-export", true);
    syncDownload();
    setStatus("unknown", t("cb.statusExporting"));
    showProgress(0, 1);
    setResult("");
    const reply = await allParts(account.id, await request(account.id, req.action, req.payload));
    state.exporting = false;
    setDisabled("cb-btn-export", false);
    hideProgress();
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
    if (!accounts.length) return setStatus("missing", t("cb.statusMissing"));
    state.exporting = true;
    setDisabled("cb-btn-export", true);
    setDisabled("cb-btn-export-all", true);
    syncDownload();
    setStatus("unknown", t("cb.statusExporting"));
    showProgress(0, accounts.length);
    const table = await ensureCountryTable();
    const errors = [];
    let files = 0;
    for (let i = 0; i < accounts.length; i++) {
      const a = accounts[i];
      const name = a.name || a.id;
      showProgress(i, accounts.length);
      setResult(t("cb.exportAllProgress", { name: name, i: i + 1, n: accounts.length }));
      const ping = await request(a.id, "PING");
      if (!ping.ok || !(ping.data && ping.data.ready === true)) {
        errors.push(name + ": " + t("cb.statusNotReady"));
        continue;
      }
      const meta = await request(a.id, "GET_META", { countryTable: table });
      if (!meta.ok) {
        errors.push(name + ": " + (meta.error || "meta"));
        continue;
      }
      const req = buildRequest(meta.data || {});
      if (!req) {
        errors.push(name + ": " + t("cb.noSelection"));
        continue;
      }
      const reply = await allParts(a.id, await request(a.id, req.action, req.payload));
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
      await downloadContacts(rows, name);
      files++;
    }
    state.exporting = false;
    setDisabled("cb-btn-export", false);
    setDisabled("cb-btn-export-all", false);
    syncDownload();
    hideProgress();
    let text = t("cb.exportAllDone", { n: files });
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
  async function downloadContacts(rows, accountName) {
    if (!rows || !rows.length) return;
    const format = radioValue("cb-format", "excel");
    const source = state.currentSource;
    if (format === "excel") await loadWorkbookLibrary();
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
      setStatus("error", errorText(e));
    }
  }

  function onProgress(event) {
    if (!state.exporting) return;
    const p = event && event.payload ? event.payload : event;
    if (!p || typeof p !== "object") return;
    showProgress(p.current, p.total);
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
