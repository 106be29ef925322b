"use strict";
// The settings part of the settings window's Backup panel: writes the chosen
// groups of preferences (fields of the settings record, and what the open
// account pages keep in their own storage) into a JSON file the user
// downloads, and reads such a file back, merging or replacing the chosen
// groups. Page data travels through contacts_backup_call's PAGE_DATA_GET /
// PAGE_DATA_SET. The cloud session, engine API keys, proxy settings and
// quick phrases are never part of a backup.
//
// Publishes window.OmbrelinSettingsBackup = {init(ctx?), CATEGORIES,
// buildBackup, parseBackup, mergeSettings, mergeCustomerLanguages,
// mergeQuickRemarks}. With a panel context its settings write goes through
// the page's write queue (ctx.enqueueWrite); without one it calls
// get_settings / set_settings itself.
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

  // Settings that decide where engine keys, chat text or all traffic go,
  // with the label the confirmation shows. A backup that changes one of them
  // must say so, naming the old and the new host, before it is applied.
  const DESTINATIONS = Object.freeze({
    openai_custom_api_url: "sb.destOpenai",
    deepseek_custom_api_url: "sb.destDeepseek",
    proxy_mode: "sb.destProxyMode",
    proxy_custom: "sb.destProxy",
  });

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

  // The host a destination setting names, as the confirmation shows it.
  function hostOf(key, value) {
    if (key === "proxy_mode") return isEmptyValue(value) ? t("sb.hostDefault") : String(value);
    if (key === "proxy_custom") {
      if (!value || typeof value !== "object") return t("sb.hostNone");
      return String(value.host || "").toLowerCase() + (value.port ? ":" + value.port : "");
    }
    const text = typeof value === "string" ? value.trim() : "";
    if (!text) return t("sb.hostDefault");
    try {
      return new URL(text).host.toLowerCase() || text;
    } catch (_) {
      return text;
    }
  }

  // The destination settings that importing |fileSettings| would point at
  // another host: [{key, from, to}].
  function destinationChanges(current, fileSettings, groups, mode) {
    const merged = mergeSettings(current, fileSettings, groups, mode);
    const out = [];
    for (const key of Object.keys(DESTINATIONS)) {
      if (!own(merged, key)) continue;
      const from = hostOf(key, current[key]);
      const to = hostOf(key, merged[key]);
      if (from !== to) out.push({ key: key, from: from, to: to });
    }
    return out;
  }

  function ask(message) {
    const opts = { okLabel: t("devices.confirmOk"), cancelLabel: t("devices.confirmCancel") };
    if (typeof window.appConfirm === "function") return Promise.resolve(window.appConfirm(message, opts));
    if (ctx && typeof ctx.confirm === "function") return Promise.resolve(ctx.confirm({ message: message }));
    return Promise.resolve(window.confirm(message));
  }

  // Asks before a backup moves where requests go; declined, the file's
  // values of those settings are left out and the rest is imported.
  async function withConfirmedDestinations(fileSettings, groups, mode) {
    const current = await invoke("get_settings", {});
    const changes = destinationChanges(current && typeof current === "object" ? current : {}, fileSettings, groups, mode);
    if (!changes.length) return fileSettings;
    const list = changes.map(function (c) {
      return "• " + t(DESTINATIONS[c.key]) + ": " + c.from + " → " + c.to;
    }).join("\n");
    if (await ask(t("sb.confirmDestinations", { list: list }))) return fileSettings;
    const kept = Object.assign({}, fileSettings);
    for (const c of changes) delete kept[c.key];
    return kept;
  }

  function confirmReplace() {
    const opts = { okLabel: t("devices.confirmOk"), cancelLabel: t("devices.confirmCancel") };
    if (typeof window.appConfirm === "function") return Promise.resolve(window.appConfirm(t("sb.confirmReplace"), opts));
    if (ctx && typeof ctx.confirm === "function") return Promise.resolve(ctx.confirm({ message: t("sb.confirmReplace") }));
    return Promise.resolve(window.confirm(t("sb.confirmReplace")));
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
    if (mode === "replace" && !(await confirmReplace())) return;
    let data = null;
    try {
      data = parseBackup(await readFile(file));
    } catch (_) {
      data = null;
    }
    if (!data) return hint(t("sb.importBad"));
    try {
      const fileSettings = data.settings && typeof data.settings === "object" ? data.settings : {};
      await writeSettings(await withConfirmedDestinations(fileSettings, groups, mode), groups, mode);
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
    on("sb-btn-export", "click", exportBackup);
    on("sb-btn-import", "click", function () {
      const input = byId("sb-import-file");
      if (input) input.click();
    });
    on("sb-import-file", "change", function () {
      const input = byId("sb-import-file");
      const file = input && input.files && input.files[0];
      // Emptied so that choosing the same file again runs again.
      if (input) input.value = "";
      if (file) importBackup(file);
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
    importFile: importBackup,
  };
})();
