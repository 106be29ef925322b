"use strict";
// The settings part of the settings window's Backup panel: writes the chosen
// groups of preferences (fields of the settings record, and what the open
// account pages keep in their own storage) into a JSON file the user
// downloads, and reads such a file back, merging or replacing the chosen
// groups. Page data travels through contacts_backup_call's PAGE_DATA_GET /
// PAGE_DATA_SET. The cloud session, engine API keys, proxy settings and
// quick phrases are never part of a backup. Before an import stores
// anything it asks about every change of what the program sends on the
// user's behalf, or where (endpoints, by the origin the program will send
// to; switches that start sending; engines; chat-completion prompts), and
// refuses the whole file when the program refuses one of its endpoints.
//
// Publishes window.OmbrelinSettingsBackup = {init(ctx?), CATEGORIES,
// buildBackup, parseBackup, mergeSettings, mergeCustomerLanguages,
// mergeQuickRemarks}. With a panel context its settings write goes through
// the page's write queue (ctx.enqueueWrite); without one it calls
// get_settings / set_settings itself. Expects once.js (OmbrelinOnce).
(function () {
  const SCHEMA = "vellumbrook-backup";
  const RUNTIME_REQUIRED = "Vellumbrook settings require the desktop runtime.";
  const CATEGORIES = Object.freeze([
    {
      id: "translation",
      label: "sb.cat_translation",
      settings: [
        "translate_enabled", "translate_incoming", "translate_compose", "translate_target_lang", "translate_engine",
        "chat_history_engine", "translate_source_lang", "default_customer_lang", "auto_send_input_translation",
        "enable_translate_button", "translate_text_color", "translate_font_size", "chatgpt_model",
        "openai_custom_api_url", "openai_custom_model", "deepseek_custom_api_url", "deepseek_custom_model",
        "ai_system_prompt", "ai_system_prompt_deepseek", "ai_system_prompt_volc_deepseek", "ai_system_prompt_chatgpt",
        "ai_system_prompt_openai_custom", "ai_system_prompt_deepseek_custom",
      ],
      pageKeys: [],
    },
    { id: "customerLang", label: "sb.cat_customerLang", settings: [], pageKeys: ["customerLanguageSettings"] },
    {
      id: "uiDisplay",
      label: "sb.cat_uiDisplay",
      settings: [
        "ui_lang", "theme", "show_quick_phrases", "show_quick_remark", "show_msg_device", "show_business_badge",
        "show_chatlist_country", "show_fx", "show_followup_todos", "enable_translate_button",
        "auto_send_input_translation", "translate_text_color", "translate_font_size", "close_to_tray",
        "start_minimized", "autostart", "always_on_top", "hotkey_enabled", "hotkey", "notifications",
        "notification_previews", "notification_preview_duration_secs",
      ],
      pageKeys: [],
    },
    { id: "quickRemark", label: "sb.cat_quickRemark", settings: ["show_quick_remark"], pageKeys: ["chatQuickRemarks"] },
    {
      id: "followup",
      label: "sb.cat_followup",
      settings: ["show_followup_todos"],
      pageKeys: ["wa_chrome_local:followupTodos", "wa_chrome_local:followupEntryPlacement", "wa_chrome_local:followupTodosSyncMeta"],
    },
    { id: "fx", label: "sb.cat_fx", settings: ["show_fx"], pageKeys: ["fx_pinned_currencies", "fx_manual_target_currency", "fx_panel_pos"] },
  ]);

  // Settings that decide where engine keys and chat text go, with their
  // label. Where one would send is asked of the program (check_endpoint),
  // which reads the address as it will when it sends; the proxy settings
  // are never part of a backup.
  const ENDPOINTS = Object.freeze({
    openai_custom_api_url: "translation.endpointOpenai",
    deepseek_custom_api_url: "translation.endpointDeepseek",
  });
  // Switches that, turned on, make the account pages send text they did not
  // send before (every incoming message, the composer's text) or send it
  // without the user's look.
  const SENDING_SWITCHES = Object.freeze({
    translate_enabled: "translation.enable",
    translate_incoming: "translation.incoming",
    translate_compose: "translation.compose",
    auto_send_input_translation: "translation.autoSend",
  });
  // The engines that get the text.
  const ENGINES = Object.freeze({
    translate_engine: "translation.globalEngine",
    chat_history_engine: "translation.historyEngine",
  });
  // The chat-completion engines' system prompts: what a model is told to
  // write, which with automatic sending is what goes out in the user's name.
  // Settings key -> the engine it belongs to ("" for the general one).
  const PROMPTS = Object.freeze({
    ai_system_prompt: "",
    ai_system_prompt_deepseek: "deepseek",
    ai_system_prompt_volc_deepseek: "volc_deepseek",
    ai_system_prompt_chatgpt: "chatgpt",
    ai_system_prompt_openai_custom: "openai_custom",
    ai_system_prompt_deepseek_custom: "deepseek_custom",
  });
  // How much of a prompt the question itself shows.
  const PROMPT_SHOWN_CHARS = 80;

  let ctx = null;

  function byId(id) {
    return document.getElementById(id);
  }

  function t(key, vars) {
    const cat = window.OmbrelinI18n;
    const text = cat && typeof cat.t === "function" ? cat.t(key, vars) : key;
    return String(text === undefined || text === null ? key : text);
  }

  function invoke(cmd, args) {
    const api = window.__VELLUM__;
    if (!api || !api.core || typeof api.core.invoke !== "function") return Promise.reject(new Error(RUNTIME_REQUIRED));
    try {
      return Promise.resolve(api.core.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function errorText(e) {
    return e && typeof e.message === "string" ? e.message : String(e);
  }

  function hint(text) {
    const el = byId("sb-hint");
    if (el) el.textContent = text;
  }

  function chosen() {
    return CATEGORIES.filter(function (c) {
      const box = byId("sb-cat-" + c.id);
      return !!box && box.checked;
    });
  }

  function unionOf(groups, member) {
    const out = [];
    for (const g of groups) for (const k of g[member]) if (out.indexOf(k) < 0) out.push(k);
    return out;
  }

  function own(obj, key) {
    return !!obj && Object.prototype.hasOwnProperty.call(obj, key);
  }

  async function openAccounts() {
    try {
      const list = await invoke("list_open_account_tabs", {});
      return Array.isArray(list) ? list.filter(function (a) {
        return a && typeof a.id === "string" && a.id;
      }) : [];
    } catch (_) {
      return [];
    }
  }

  function pageCall(accountId, action, payload) {
    return invoke("contacts_backup_call", { accountId: accountId, action: action, payload: payload });
  }

  async function collectPageData(keys) {
    const accounts = {};
    const skipped = [];
    for (const a of await openAccounts()) {
      const reply = await pageCall(a.id, "PAGE_DATA_GET", { keys: keys });
      if (!reply || !reply.ok) {
        skipped.push(a.name || a.id);
        continue;
      }
      const values = reply.data && reply.data.values && typeof reply.data.values === "object" ? reply.data.values : {};
      const pageData = {};
      for (const k of keys) if (own(values, k) && values[k] !== null && values[k] !== undefined) pageData[k] = String(values[k]);
      if (Object.keys(pageData).length) accounts[a.id] = { name: a.name, pageData: pageData };
    }
    return { accounts: accounts, skipped: skipped };
  }

  // The backup file's object, members in their fixed order.
  function buildBackup(groups, settings, accounts, now) {
    const out = {};
    for (const k of unionOf(groups, "settings")) if (own(settings, k)) out[k] = settings[k] === undefined ? null : settings[k];
    return {
      schema: SCHEMA,
      version: 1,
      exportedAt: now,
      categories: groups.map(function (g) {
        return g.id;
      }),
      settings: out,
      accounts: accounts || {},
    };
  }

  // The parsed file, or null when it is not a backup of this program. The
  // version may be written as the number 1 or the text "1".
  function parseBackup(text) {
    let data;
    try {
      data = JSON.parse(text);
    } catch (_) {
      return null;
    }
    if (!data || typeof data !== "object" || Array.isArray(data) || data.schema !== SCHEMA) return null;
    if (data.version !== 1 && data.version !== "1") return null;
    return data;
  }

  function isEmptyValue(v) {
    return v === undefined || v === null || v === "";
  }

  function mergeSettings(current, fileSettings, groups, mode) {
    const result = Object.assign({}, current);
    const file = fileSettings && typeof fileSettings === "object" ? fileSettings : {};
    for (const k of unionOf(groups, "settings")) {
      if (!own(file, k)) continue;
      const v = file[k];
      if (mode === "replace" || isEmptyValue(result[k])) result[k] = v;
      else if (typeof v === "boolean" || typeof v === "number") result[k] = v;
      else if (typeof v === "string" && v !== "") result[k] = v;
    }
    return result;
  }

  function parseMap(text) {
    if (text === null || text === undefined) return {};
    try {
      const v = typeof text === "string" ? JSON.parse(text) : text;
      return v && typeof v === "object" && !Array.isArray(v) ? v : {};
    } catch (_) {
      return {};
    }
  }

  function isEmptyEntry(e) {
    return e === undefined || e === null || e === "" || (typeof e === "object" && Object.keys(e).length === 0);
  }

  function entryTime(e) {
    if (!e || typeof e !== "object") return 0;
    const u = Number(e.updatedAt);
    if (e.updatedAt !== undefined && e.updatedAt !== null && isFinite(u)) return u;
    const ts = Number(e.timestamp);
    return e.timestamp !== undefined && e.timestamp !== null && isFinite(ts) ? ts : 0;
  }

  function mergeCustomerLanguages(liveText, fileText) {
    const live = parseMap(liveText);
    const file = parseMap(fileText);
    const out = Object.assign({}, live);
    for (const id of Object.keys(file)) {
      const f = file[id];
      const l = live[id];
      if (isEmptyEntry(l)) out[id] = f;
      else if (isEmptyEntry(f)) out[id] = l;
      else if (entryTime(f) >= entryTime(l)) out[id] = Object.assign({}, l, f);
      else out[id] = Object.assign({}, f, l);
    }
    return out;
  }

  function normalRemark(e) {
    if (typeof e === "string") return { remarks: e.trim(), updatedAt: 0 };
    if (e && typeof e === "object") {
      const n = Number(e.updatedAt);
      return { remarks: String(e.remarks === undefined || e.remarks === null ? "" : e.remarks).trim(), updatedAt: isFinite(n) ? n : 0 };
    }
    return { remarks: "", updatedAt: 0 };
  }

  function mergeQuickRemarks(liveText, fileText) {
    const out = {};
    const live = parseMap(liveText);
    const file = parseMap(fileText);
    for (const id of Object.keys(live)) {
      const e = normalRemark(live[id]);
      if (e.remarks) out[id] = e;
    }
    for (const id of Object.keys(file)) {
      const e = normalRemark(file[id]);
      if (!e.remarks) continue;
      if (!out[id] || e.updatedAt >= out[id].updatedAt) out[id] = e;
    }
    return out;
  }

  function withSkipped(text, skipped) {
    return skipped.length ? text + " — " + t("sb.skippedAccounts") + ": " + skipped.slice(0, 5).join(", ") : text;
  }

  function offerDownload(name, text) {
    const blob = new Blob([text], { type: "application/json;charset=utf-8" });
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    a.style.display = "none";
    document.body.appendChild(a);
    a.click();
    setTimeout(function () {
      a.remove();
      URL.revokeObjectURL(url);
    }, 1000);
  }

  async function exportBackup() {
    const groups = chosen();
    if (!groups.length) return hint(t("sb.nothingSelected"));
    try {
      const settings = await invoke("get_settings", {});
      const keys = unionOf(groups, "pageKeys");
      const pages = keys.length ? await collectPageData(keys) : { accounts: {}, skipped: [] };
      const now = Date.now();
      const file = buildBackup(groups, settings || {}, pages.accounts, now);
      offerDownload("vellumbrook-settings-" + now + ".json", JSON.stringify(file, null, 2));
      hint(withSkipped(t("sb.exportOk"), pages.skipped));
    } catch (e) {
      hint(t("sb.exportFail") + ": " + errorText(e));
    }
  }

  function readFile(file) {
    if (file && typeof file.text === "function") return file.text();
    return new Promise(function (resolve, reject) {
      const r = new FileReader();
      r.onload = function () {
        resolve(String(r.result));
      };
      r.onerror = function () {
        reject(r.error || new Error("read failed"));
      };
      r.readAsText(file);
    });
  }

  // What the program answers about an endpoint: {origin, problem}.
  async function checkEndpoint(key, value) {
    const url = typeof value === "string" ? value : "";
    const answer = await invoke("check_endpoint", { field: key, url: url });
    if (!answer || typeof answer !== "object") throw new Error("check_endpoint: no answer");
    return answer;
  }

  function textOf(v) {
    return v === undefined || v === null ? "" : String(v);
  }

  function engineName(id) {
    const list = window.__ombrelinEngineList;
    const lang = window.OmbrelinI18n && typeof window.OmbrelinI18n.getLang === "function" ? window.OmbrelinI18n.getLang() : "zh";
    const names = list && typeof list.nameMap === "function" ? list.nameMap(lang) : null;
    return names && own(names, id) ? String(names[id]) : id;
  }

  function promptLabel(key) {
    return PROMPTS[key] ? t("sb.prompt", { engine: engineName(PROMPTS[key]) }) : t("sb.promptGeneral");
  }

  // The prompt as the question shows it: white space folded, cut short.
  function shortened(text) {
    const flat = text.replace(/\s+/g, " ").trim();
    const chars = Array.from(flat);
    return chars.length > PROMPT_SHOWN_CHARS ? chars.slice(0, PROMPT_SHOWN_CHARS).join("").trimEnd() + "…" : flat;
  }

  // What importing |fileSettings| would change of where and what the program
  // sends: {refused: message or null, changes: [{key, line}], details:
  // [{summary, text}]}. An endpoint the program refuses refuses the import.
  async function sendingChanges(current, fileSettings, groups, mode) {
    const merged = mergeSettings(current, fileSettings, groups, mode);
    const changes = [];
    const details = [];
    for (const key of Object.keys(ENDPOINTS)) {
      if (!own(merged, key) || textOf(merged[key]).trim() === textOf(current[key]).trim()) continue;
      const label = t(ENDPOINTS[key]);
      const to = await checkEndpoint(key, merged[key]);
      if (to.problem) return { refused: t("translation.endpoint_" + to.problem, { what: label }), changes: [], details: [] };
      const from = await checkEndpoint(key, current[key]);
      if (from.origin !== to.origin) {
        changes.push({ key: key, line: t("sb.change", { what: label, from: from.origin || textOf(current[key]), to: to.origin }) });
      }
    }
    for (const key of Object.keys(SENDING_SWITCHES)) {
      if (own(merged, key) && merged[key] === true && current[key] !== true) {
        changes.push({ key: key, line: t("sb.turnsOn", { what: t(SENDING_SWITCHES[key]) }) });
      }
    }
    for (const key of Object.keys(ENGINES)) {
      const from = textOf(current[key]) || "google_web";
      const to = textOf(merged[key]) || "google_web";
      if (from !== to) changes.push({ key: key, line: t("sb.change", { what: t(ENGINES[key]), from: engineName(from), to: engineName(to) }) });
    }
    for (const key of Object.keys(PROMPTS)) {
      const to = textOf(merged[key]).trim();
      if (to === textOf(current[key]).trim()) continue;
      const label = promptLabel(key);
      changes.push({ key: key, line: to ? t("sb.promptNew", { what: label, text: shortened(to) }) : t("sb.promptBuiltIn", { what: label }) });
      if (to) details.push({ summary: t("sb.promptWhole", { what: label }), text: to });
    }
    return { refused: null, changes: changes, details: details };
  }

  // |danger|: the answer loses something that cannot be had back.
  function ask(message, details, danger) {
    const opts = {
      okLabel: t("devices.confirmOk"),
      cancelLabel: t("devices.confirmCancel"),
      details: details || [],
      danger: danger === true,
    };
    if (typeof window.appConfirm === "function") return Promise.resolve(window.appConfirm(message, opts));
    if (ctx && typeof ctx.confirm === "function") return Promise.resolve(ctx.confirm(Object.assign({ message: message }, opts)));
    return Promise.resolve(window.confirm(message));
  }

  // Asks before a backup changes what the program sends on the user's
  // behalf, or where; declined, the file's values of those settings are left
  // out (they keep their current ones) and the rest is imported. Answers the
  // settings to import, or {refused: message} when an endpoint is refused.
  async function withConfirmedSending(fileSettings, groups, mode) {
    const got = await invoke("get_settings", {});
    const current = got && typeof got === "object" ? got : {};
    const found = await sendingChanges(current, fileSettings, groups, mode);
    if (found.refused) return { refused: found.refused };
    if (!found.changes.length) return { settings: fileSettings };
    const list = found.changes.map(function (c) {
      return "• " + c.line;
    }).join("\n");
    if (await ask(t("sb.confirmSending", { list: list }), found.details)) return { settings: fileSettings };
    const kept = Object.assign({}, fileSettings);
    for (const c of found.changes) delete kept[c.key];
    return { settings: kept };
  }

  async function writeSettings(fileSettings, groups, mode) {
    if (ctx && typeof ctx.enqueueWrite === "function") {
      return ctx.enqueueWrite(function (fresh) {
        return mergeSettings(fresh, fileSettings, groups, mode);
      });
    }
    const current = await invoke("get_settings", {});
    const base = current && typeof current === "object" ? current : {};
    return invoke("set_settings", { settings: mergeSettings(base, fileSettings, groups, mode), base: base });
  }

  async function importBackup(file) {
    const groups = chosen();
    if (!groups.length) return hint(t("sb.nothingSelected"));
    const checked = document.querySelector('input[name="sb-import-mode"]:checked');
    const mode = checked && checked.value === "replace" ? "replace" : "merge";
    if (mode === "replace" && !(await ask(t("sb.confirmReplace"), null, true))) return;
    let data = null;
    try {
      data = parseBackup(await readFile(file));
    } catch (_) {
      data = null;
    }
    if (!data) return hint(t("sb.importBad"));
    try {
      const fileSettings = data.settings && typeof data.settings === "object" ? data.settings : {};
      const confirmed = await withConfirmedSending(fileSettings, groups, mode);
      if (confirmed.refused) return hint(t("sb.importRefused", { reason: confirmed.refused }));
      await writeSettings(confirmed.settings, groups, mode);
      const keys = unionOf(groups, "pageKeys");
      const fileAccounts = data.accounts && typeof data.accounts === "object" ? data.accounts : null;
      const skipped = [];
      if (keys.length && fileAccounts) {
        const open = await openAccounts();
        const openIds = open.map(function (a) {
          return a.id;
        });
        for (const id of Object.keys(fileAccounts)) {
          const entry = fileAccounts[id] || {};
          const pageData = entry.pageData && typeof entry.pageData === "object" ? entry.pageData : null;
          const isOpen = openIds.indexOf(id) >= 0;
          if (mode === "replace") {
            if (!isOpen) {
              skipped.push(entry.name || id);
              continue;
            }
            const values = {};
            for (const k of keys) if (pageData && own(pageData, k)) values[k] = pageData[k];
            if (!Object.keys(values).length) continue;
            const reply = await pageCall(id, "PAGE_DATA_SET", { values: values }).catch(function () {
              return null;
            });
            if (!reply || !reply.ok) skipped.push(entry.name || id);
            continue;
          }
          if (!isOpen || !pageData) continue;
          const liveReply = await pageCall(id, "PAGE_DATA_GET", { keys: keys }).catch(function () {
            return null;
          });
          const live = liveReply && liveReply.ok && liveReply.data && liveReply.data.values ? liveReply.data.values : {};
          const values = {};
          for (const k of keys) {
            const f = own(pageData, k) ? pageData[k] : null;
            const l = own(live, k) ? live[k] : null;
            if ((f === null || f === undefined) && (l === null || l === undefined)) continue;
            if (k === "customerLanguageSettings") values[k] = JSON.stringify(mergeCustomerLanguages(l, f));
            else if (k === "chatQuickRemarks") values[k] = JSON.stringify(mergeQuickRemarks(l, f));
            else if (f !== null && f !== undefined) values[k] = f;
          }
          if (Object.keys(values).length) await pageCall(id, "PAGE_DATA_SET", { values: values }).catch(function () {});
        }
      }
      hint(withSkipped(t("sb.importOk"), skipped));
    } catch (e) {
      hint(t("sb.importFail") + ": " + errorText(e));
    }
  }

  // One export and one import at a time (once.js): a second click while one
  // runs is refused and the button is off meanwhile.
  const exportOnce = window.OmbrelinOnce.guard(exportBackup, {
    controls: function () {
      return byId("sb-btn-export");
    },
  });
  const importOnce = window.OmbrelinOnce.guard(importBackup, {
    controls: function () {
      return byId("sb-btn-import");
    },
  });

  function init(context) {
    ctx = context || null;
    const all = function (on) {
      return function (event) {
        if (event && typeof event.preventDefault === "function") event.preventDefault();
        for (const c of CATEGORIES) {
          const box = byId("sb-cat-" + c.id);
          if (box) box.checked = on;
        }
      };
    };
    const on = function (id, type, fn) {
      const el = byId(id);
      if (el) el.addEventListener(type, fn);
    };
    on("sb-select-all", "click", all(true));
    on("sb-clear-all", "click", all(false));
    on("sb-btn-export", "click", function () {
      exportOnce();
    });
    on("sb-btn-import", "click", function () {
      const input = byId("sb-import-file");
      if (input) input.click();
    });
    on("sb-import-file", "change", function () {
      const input = byId("sb-import-file");
      const file = input && input.files && input.files[0];
      // Emptied so that choosing the same file again runs again.
      if (input) input.value = "";
      if (file) importOnce(file);
    });
  }

  window.OmbrelinSettingsBackup = {
    init: init,
    CATEGORIES: CATEGORIES,
    buildBackup: buildBackup,
    parseBackup: parseBackup,
    mergeSettings: mergeSettings,
    mergeCustomerLanguages: mergeCustomerLanguages,
    mergeQuickRemarks: mergeQuickRemarks,
    importFile: importOnce,
  };
})();
