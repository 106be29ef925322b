"use strict";
// The settings part of the settings window's Backup panel: writes the chosen
// groups of preferences (fields of the settings record, and what the open
// account pages keep in their own storage) into a JSON file the user
// downloads, and reads such a file back, merging or replacing the chosen
// groups. Page data travels through contacts_backup_call's PAGE_DATA_GET /
// PAGE_DATA_SET. The cloud session, engine API keys, proxy settings and
// quick phrases are never part of a backup. Before an import stores
// anything it asks once about every change of where messages go, what is
// sent automatically or what is shown to onlookers (endpoints, by the
// origin the program will send to; switches that start sending or show
// message text; engines; the languages replies go out in, and the
// interface language while the user's language follows it; how long
// notification previews stay; chat-completion prompts; each chat's language
// and engine), showing what a reader cannot see as marks; it refuses the
// whole file when the program refuses one of its endpoints or its languages.
//
// Publishes window.OmbrelinSettingsBackup = {init(ctx?), CATEGORIES,
// buildBackup, parseBackup, mergeSettings, mergeCustomerLanguages,
// mergeQuickRemarks}. With a panel context its settings write goes through
// the page's write queue (ctx.enqueueWrite); without one it calls
// get_settings / set_settings itself. Expects once.js (OmbrelinOnce) and
// the language list (window.__ombrelinLangList), whose reading of a
// language value is the account pages' and the program's.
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
  // without the user's look, or put message text on screen for anyone who
  // looks (previews; notifications while previews are on): [key, label,
  // when it counts].
  const SWITCHES = Object.freeze([
    ["translate_enabled", "translation.enable"],
    ["translate_incoming", "translation.incoming"],
    ["translate_compose", "translation.compose"],
    ["auto_send_input_translation", "translation.autoSend"],
    ["notification_previews", "notifications.previews"],
    ["notifications", "notifications.native", function (s) {
      return s.notification_previews !== false;
    }],
  ]);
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
  // Languages that decide what goes out: the one replies are translated
  // into when their chat has none, and the user's own (text in it is sent
  // untranslated; it is the source of every translation). Settings key ->
  // [label, the language list's wording of "none"].
  const LANGUAGES = Object.freeze({
    default_customer_lang: ["translation.customerLang", "defaultCustomer"],
    translate_source_lang: ["translation.yourLang", "detect"],
  });
  // The interface language, which is the user's language while that is left
  // on Auto detect; how long a notification shows message text, kept by the
  // program within these seconds.
  const UI_LANG = "ui_lang";
  const SOURCE_LANG = "translate_source_lang";
  const PREVIEW_SECS = "notification_preview_duration_secs";
  const PREVIEW_MIN_SECS = 2;
  const PREVIEW_MAX_SECS = 30;
  // The page key of each chat's language and engine, which the send hook
  // uses before the settings.
  const CUSTOMER_LANG_KEY = "customerLanguageSettings";
  // How much of a prompt the question itself shows (characters as shown),
  // how many pieces at least when the change is near its end, and how far
  // back the line may start to begin with the changed word.
  const PROMPT_SHOWN_CHARS = 80;
  const PROMPT_TAIL = 24;
  const PROMPT_WORD_BACK = 20;
  const TAG_SHOWN_CHARS = 40;
  // Padding in a line: a pattern of at most this many pieces, repeated at
  // least this often over at least this many characters as shown, is one
  // mark with its count, the pattern cut to its first characters.
  const REPEAT_PIECES = 8;
  const REPEAT_TIMES = 4;
  const REPEAT_SHOWN_CHARS = 16;
  const REPEAT_PATTERN_CHARS = 24;
  // Characters a reader cannot see: controls (but tabs and line breaks),
  // format characters (zero-width, bidi, tags), private, unassigned and lone
  // surrogate code points, the default-ignorable ones and the letters drawn
  // blank, as the native table lists them (the Hangul fillers are
  // default-ignorable; the blank Braille pattern, the Khitan small script
  // filler and the musical null notehead are not; the filler, a combining
  // mark, stands outside the class).
  const UNSEEN = /[\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Cs}\p{Default_Ignorable_Code_Point}\u2800\u{1D159}]|\u{16FE4}/u;
  const LAYOUT = /[\t\n\r]/;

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

  // A refusal in the page's language (refusals.js); any other error as it came.
  function errorText(e) {
    const shared = window.VellumRefusals;
    if (shared && typeof shared.text === "function") return shared.text(e, t);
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

  function uiLang() {
    const cat = window.OmbrelinI18n;
    return cat && typeof cat.getLang === "function" ? cat.getLang() : "zh";
  }

  // ---- what a reader of the question sees ----

  function isTagText(cp) {
    return cp >= 0xe0020 && cp <= 0xe007e;
  }

  function codeName(cp) {
    return "U+" + cp.toString(16).toUpperCase().padStart(4, "0");
  }

  // The mark of a run of unseen characters: each by its code (a repeated
  // one once, with its count), and text hidden in tag characters as that
  // text. In a question's line (|compact|) a mark keeps three parts.
  function unseenMark(run, compact) {
    const parts = [];
    for (let i = 0; i < run.length;) {
      const cp = run[i];
      let j = i + 1;
      if (isTagText(cp)) {
        while (j < run.length && isTagText(run[j])) j++;
        let hidden = run.slice(i, j).map(function (c) {
          return String.fromCharCode(c - 0xe0000);
        }).join("");
        if (compact && hidden.length > TAG_SHOWN_CHARS) hidden = hidden.slice(0, TAG_SHOWN_CHARS) + "…";
        parts.push(t("sb.tagText", { text: hidden }));
      } else {
        while (j < run.length && run[j] === cp) j++;
        parts.push(j - i > 1 ? codeName(cp) + " ×" + (j - i) : codeName(cp));
      }
      i = j;
    }
    return "⟨" + (compact && parts.length > 3 ? parts.slice(0, 3).concat("…") : parts).join(" ") + "⟩";
  }

  // |text| as a reader will see it, as a list of pieces: a character, or the
  // mark of a run of unseen ones. In a line (|line|) white space is folded
  // into single spaces and trimmed; otherwise tabs and line breaks stay. |exact| (a line only): white space
  // but a lone space is marked too, for a change the eye cannot see.
  function seenPieces(text, line, exact) {
    const out = [];
    let run = [];
    const flush = function () {
      if (!run.length) return;
      out.push(unseenMark(run, line));
      run = [];
    };
    const chars = Array.from(textOf(text));
    for (let i = 0; i < chars.length; i++) {
      const ch = chars[i];
      const space = /\s/.test(ch);
      const lone = ch === " " && !run.length && !/\s/.test(chars[i + 1] || "") && !/\s/.test(chars[i - 1] || "");
      if ((!LAYOUT.test(ch) && UNSEEN.test(ch)) || (exact && space && !lone)) {
        run.push(ch.codePointAt(0));
        continue;
      }
      flush();
      if (line && space) {
        if (out.length && out[out.length - 1] !== " ") out.push(" ");
      } else {
        out.push(ch);
      }
    }
    flush();
    while (line && out.length && out[out.length - 1] === " ") out.pop();
    return out;
  }

  function piecesSize(pieces) {
    let n = 0;
    for (const p of pieces) n += Array.from(p).length;
    return n;
  }

  // |pieces| with each stretch of padding (a short pattern repeated, such as
  // blank and dot in turn) as one mark with its count, so that no padding
  // can push what follows it out of a line.
  function foldRepeats(pieces) {
    const out = [];
    const same = function (a, b, n) {
      for (let k = 0; k < n; k++) if (pieces[a + k] !== pieces[b + k]) return false;
      return true;
    };
    for (let i = 0; i < pieces.length;) {
      let best = null;
      for (let unit = 1; unit <= REPEAT_PIECES && i + unit * REPEAT_TIMES <= pieces.length; unit++) {
        let times = 1;
        while (i + (times + 1) * unit <= pieces.length && same(i, i + times * unit, unit)) times++;
        if (times < REPEAT_TIMES || (best && times * unit <= best.times * best.unit)) continue;
        const pattern = pieces.slice(i, i + unit);
        if (piecesSize(pattern) * times >= REPEAT_SHOWN_CHARS) best = { unit: unit, times: times, pattern: pattern };
      }
      if (!best) {
        out.push(pieces[i++]);
        continue;
      }
      let shown = Array.from(best.pattern.join(""));
      shown = shown.length > REPEAT_PATTERN_CHARS ? shown.slice(0, REPEAT_PATTERN_CHARS).join("") + "…" : shown.join("");
      out.push("⟨“" + shown + "” ×" + best.times + "⟩");
      i += best.unit * best.times;
    }
    return out;
  }

  // The text a reader sees of |text|: what cannot be seen left out, white
  // space folded.
  function visibleText(text) {
    return Array.from(textOf(text)).filter(function (ch) {
      return LAYOUT.test(ch) || !UNSEEN.test(ch);
    }).join("").replace(/\s+/g, " ").trim();
  }

  // Whether the eye cannot see the change from |from| to |to|.
  function unseenChange(from, to) {
    return visibleText(from) === visibleText(to);
  }

  // A text of the file (a name, an id, a code) for a question's line.
  function seen(text) {
    return foldRepeats(seenPieces(text, true)).join("");
  }

  // A prompt's line: the new prompt from the word where it first differs
  // from the current one (its last words when that is near its end), cut
  // short, or the beginning and the end of a change longer than the line;
  // what cannot be seen is marked, padding in the change is folded, and a
  // change the eye cannot see marks white space as well.
  function promptLine(from, to) {
    const exact = unseenChange(from, to);
    const before = seenPieces(from, true, exact);
    const raw = seenPieces(to, true, exact);
    let at = 0;
    while (at < before.length && at < raw.length && before[at] === raw[at]) at++;
    // Only white space differs: the whole prompt.
    if (at === before.length && at === raw.length) at = 0;
    // The pieces both end with, after where the change begins.
    let same = 0;
    while (same < raw.length - at && same < before.length - at &&
      before[before.length - 1 - same] === raw[raw.length - 1 - same]) same++;
    const changed = foldRepeats(raw.slice(at, raw.length - same));
    const after = raw.slice(0, at).concat(changed, foldRepeats(raw.slice(raw.length - same)));
    const changeEnd = at + changed.length;
    at = Math.max(0, Math.min(at, after.length - PROMPT_TAIL));
    for (let back = 0; back < PROMPT_WORD_BACK && at > 0 && after[at - 1] !== " "; back++) at--;
    const lead = at > 0 ? "…" : "";
    // A change longer than the line: its beginning and its end, so that
    // nothing in it (padding of any kind) pushes its end out of view.
    if (piecesSize(after.slice(at, changeEnd)) > PROMPT_SHOWN_CHARS) {
      const half = PROMPT_SHOWN_CHARS / 2;
      let head = "";
      for (let i = at, used = 0; i < changeEnd; i++) {
        const size = Array.from(after[i]).length;
        if (i > at && used + size > half) break;
        head += after[i];
        used += size;
      }
      let tail = "";
      for (let i = changeEnd - 1, used = 0; i >= at; i--) {
        const size = Array.from(after[i]).length;
        if (i < changeEnd - 1 && used + size > half) break;
        tail = after[i] + tail;
        used += size;
      }
      return lead + head.trimEnd() + " … " + tail.trimStart() + (changeEnd < after.length ? "…" : "");
    }
    let out = lead;
    let used = 0;
    let i = at;
    for (; i < after.length; i++) {
      const size = Array.from(after[i]).length;
      if (i > at && used + size > PROMPT_SHOWN_CHARS) break;
      out += after[i];
      used += size;
    }
    return i < after.length ? out.trimEnd() + "…" : out;
  }

  function engineName(id) {
    const list = window.__ombrelinEngineList;
    const names = list && typeof list.nameMap === "function" ? list.nameMap(uiLang()) : null;
    return seen(names && own(names, id) ? String(names[id]) : id);
  }

  function langList() {
    return window.__ombrelinLangList;
  }

  function noLang(code) {
    return langList().isAutoLang(code);
  }

  // The user's language as the account pages read it from a record.
  function userLangOf(record) {
    return langList().userLang(record[SOURCE_LANG], record[UI_LANG]);
  }

  // A preview duration as the program keeps it; null for a value it does
  // not read as a number of seconds (it refuses the record).
  function previewSecs(value) {
    if (typeof value !== "number" || !Number.isInteger(value) || value < 0) return null;
    return Math.min(PREVIEW_MAX_SECS, Math.max(PREVIEW_MIN_SECS, value));
  }

  // A language's name; |autoKind| names the wording of no language.
  function langName(code, autoKind) {
    const list = langList();
    if (noLang(code)) return String(list.autoLabel(uiLang(), autoKind));
    return seen(list.formatLanguageDisplayName(textOf(code).trim(), uiLang()));
  }

  function promptLabel(key) {
    return PROMPTS[key] ? t("sb.prompt", { engine: engineName(PROMPTS[key]) }) : t("sb.promptGeneral");
  }

  // ---- per-chat languages and engines ----

  // A page storage text as the account page reads it: a map, else empty.
  function storedMap(value) {
    if (value === null || value === undefined) return {};
    try {
      const v = JSON.parse(String(value) || "null");
      return v && typeof v === "object" && !Array.isArray(v) ? v : {};
    } catch (_) {
      return {};
    }
  }

  // What a chat's entry chooses, read as the send hook reads it.
  function chatChoice(entry) {
    if (!entry || typeof entry !== "object") return { lang: "", engine: "" };
    const lang = textOf(entry.targetLang).trim() || textOf(entry.lang).trim();
    return { lang: noLang(lang) ? "" : lang, engine: typeof entry.engine === "string" ? entry.engine.trim() : "" };
  }

  // The chats of the planned page writes whose language or engine would
  // change: [{write, id, from, to}].
  function chatChanges(writes) {
    const out = [];
    for (const w of writes) {
      if (!own(w.values, CUSTOMER_LANG_KEY)) continue;
      const before = storedMap(own(w.live, CUSTOMER_LANG_KEY) ? w.live[CUSTOMER_LANG_KEY] : null);
      const after = storedMap(w.values[CUSTOMER_LANG_KEY]);
      const ids = Object.keys(before).concat(Object.keys(after).filter(function (id) {
        return !own(before, id);
      }));
      for (const id of ids) {
        const from = chatChoice(own(before, id) ? before[id] : null);
        const to = chatChoice(own(after, id) ? after[id] : null);
        if (from.lang !== to.lang || from.engine !== to.engine) out.push({ write: w, id: id, from: from, to: to });
      }
    }
    return out;
  }

  function choiceText(c) {
    return t("sb.chatChoice", {
      lang: c.lang ? langName(c.lang, "detect") : t("sb.chatLangDefault"),
      engine: c.engine ? engineName(c.engine) : t("sb.chatEngineDefault"),
    });
  }

  // The list behind the question's line, a chat a line (by account when
  // the chats are of several).
  function chatList(changes) {
    const several = changes.some(function (c) {
      return c.write !== changes[0].write;
    });
    return changes.map(function (c) {
      const chat = several ? seen(c.write.name) + " · " + seen(c.id) : seen(c.id);
      return t("sb.change", { what: chat, from: choiceText(c.from), to: choiceText(c.to) });
    }).join("\n");
  }

  // Declined: the listed chats keep the entries their page has; the rest of
  // the file's map is still written (nothing when that changes nothing).
  function keepChats(changes) {
    const byWrite = new Map();
    for (const c of changes) {
      if (!byWrite.has(c.write)) byWrite.set(c.write, []);
      byWrite.get(c.write).push(c.id);
    }
    for (const [w, ids] of byWrite) {
      const before = storedMap(own(w.live, CUSTOMER_LANG_KEY) ? w.live[CUSTOMER_LANG_KEY] : null);
      const after = storedMap(w.values[CUSTOMER_LANG_KEY]);
      // No prototype: a chat id such as "__proto__" stays a member.
      const result = Object.create(null);
      for (const id of Object.keys(after)) result[id] = after[id];
      for (const id of ids) {
        if (own(before, id)) result[id] = before[id];
        else delete result[id];
      }
      if (sameMap(result, before)) delete w.values[CUSTOMER_LANG_KEY];
      else w.values[CUSTOMER_LANG_KEY] = JSON.stringify(result);
    }
  }

  function sameMap(a, b) {
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every(function (k) {
      return own(b, k) && JSON.stringify(a[k]) === JSON.stringify(b[k]);
    });
  }

  // ---- the question ----

  // What importing |fileSettings| would change of where messages go, what
  // is sent automatically and what is shown to onlookers: {refused: message
  // or null, changes: [{key, line}], details: [{summary, text}]}. An
  // endpoint the program refuses refuses the import.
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
        changes.push({ key: key, line: t("sb.change", { what: label, from: seen(from.origin || current[key]), to: seen(to.origin) }) });
      }
    }
    for (const [key, label, when] of SWITCHES) {
      if (own(merged, key) && merged[key] === true && current[key] !== true && (!when || when(merged))) {
        changes.push({ key: key, line: t("sb.turnsOn", { what: t(label) }) });
      }
    }
    for (const key of Object.keys(ENGINES)) {
      const from = textOf(current[key]) || "google_web";
      const to = textOf(merged[key]) || "google_web";
      if (from !== to) changes.push({ key: key, line: t("sb.change", { what: t(ENGINES[key]), from: engineName(from), to: engineName(to) }) });
    }
    // A language the settings do not take would be read as a language here
    // and as none in the account pages, or the other way round.
    for (const key of Object.keys(LANGUAGES)) {
      if (!own(merged, key) || merged[key] === current[key] || merged[key] === "auto" || langList().isListedLang(merged[key])) continue;
      const what = t(LANGUAGES[key][0]);
      return { refused: t("sb.notALanguage", { what: what, value: seen(merged[key]) }), changes: [], details: [] };
    }
    for (const key of Object.keys(LANGUAGES)) {
      const [label, autoKind] = LANGUAGES[key];
      const from = noLang(current[key]) ? "" : textOf(current[key]).trim();
      const to = noLang(merged[key]) ? "" : textOf(merged[key]).trim();
      if (from !== to) {
        changes.push({ key: key, line: t("sb.change", { what: t(label), from: langName(from, autoKind), to: langName(to, autoKind) }) });
      }
    }
    // On Auto detect the user's language is the interface language's: a
    // new interface language changes the language text is sent from and
    // the chats taken as the user's own (sent untranslated).
    if (noLang(merged[SOURCE_LANG])) {
      const from = userLangOf(Object.assign({}, current, { [SOURCE_LANG]: "auto" }));
      const to = userLangOf(merged);
      if (from !== to) changes.push({ key: UI_LANG, line: t("sb.autoLangUi", { from: langName(from, "detect"), to: langName(to, "detect") }) });
    }
    // Message text on screen longer.
    const secsFrom = previewSecs(current[PREVIEW_SECS]);
    const secsTo = previewSecs(merged[PREVIEW_SECS]);
    if (secsTo !== null && secsTo > (secsFrom === null ? PREVIEW_MIN_SECS : secsFrom)) {
      const secs = function (n) {
        return n + " " + t("unit.seconds");
      };
      changes.push({ key: PREVIEW_SECS, line: t("sb.change", {
        what: t("notifications.duration"), from: secs(secsFrom === null ? PREVIEW_MIN_SECS : secsFrom), to: secs(secsTo),
      }) });
    }
    for (const key of Object.keys(PROMPTS)) {
      const to = textOf(merged[key]).trim();
      const from = textOf(current[key]).trim();
      if (to === from) continue;
      const label = promptLabel(key);
      const kind = unseenChange(from, to) ? "sb.promptUnseen" : "sb.promptNew";
      changes.push({ key: key, line: to ? t(kind, { what: label, text: promptLine(from, to) }) : t("sb.promptBuiltIn", { what: label }) });
      if (to) details.push({ summary: t("sb.promptWhole", { what: label }), text: seenPieces(to, false).join("") });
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

  async function liveValues(accountId, keys) {
    const reply = await pageCall(accountId, "PAGE_DATA_GET", { keys: keys }).catch(function () {
      return null;
    });
    return reply && reply.ok && reply.data && reply.data.values && typeof reply.data.values === "object" ? reply.data.values : {};
  }

  // The page data an import writes, worked out before anything is written:
  // {writes: [{id, name, skipAs, values, live, checked}], skipped}. |live|
  // is what the page holds now (a failed read counts as nothing); |checked|
  // writes report a failed answer as a skipped account.
  async function plannedPageData(fileAccounts, keys, mode) {
    const writes = [];
    const skipped = [];
    const open = new Map();
    for (const a of await openAccounts()) open.set(a.id, a);
    for (const id of Object.keys(fileAccounts)) {
      const entry = fileAccounts[id] && typeof fileAccounts[id] === "object" ? fileAccounts[id] : {};
      const pageData = entry.pageData && typeof entry.pageData === "object" ? entry.pageData : null;
      const account = open.get(id);
      const skipAs = entry.name || id;
      if (mode === "replace") {
        if (!account) {
          skipped.push(skipAs);
          continue;
        }
        const values = {};
        for (const k of keys) if (pageData && own(pageData, k)) values[k] = pageData[k];
        if (!Object.keys(values).length) continue;
        const live = own(values, CUSTOMER_LANG_KEY) ? await liveValues(id, [CUSTOMER_LANG_KEY]) : {};
        writes.push({ id: id, name: account.name || id, skipAs: skipAs, values: values, live: live, checked: true });
        continue;
      }
      if (!account || !pageData) continue;
      const live = await liveValues(id, keys);
      const values = {};
      for (const k of keys) {
        const f = own(pageData, k) ? pageData[k] : null;
        const l = own(live, k) ? live[k] : null;
        if ((f === null || f === undefined) && (l === null || l === undefined)) continue;
        if (k === CUSTOMER_LANG_KEY) values[k] = JSON.stringify(mergeCustomerLanguages(l, f));
        else if (k === "chatQuickRemarks") values[k] = JSON.stringify(mergeQuickRemarks(l, f));
        else if (f !== null && f !== undefined) values[k] = f;
      }
      if (Object.keys(values).length) writes.push({ id: id, name: account.name || id, skipAs: skipAs, values: values, live: live, checked: false });
    }
    return { writes: writes, skipped: skipped };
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
      const got = await invoke("get_settings", {});
      const current = got && typeof got === "object" ? got : {};
      const found = await sendingChanges(current, fileSettings, groups, mode);
      if (found.refused) return hint(t("sb.importRefused", { reason: found.refused }));
      const keys = unionOf(groups, "pageKeys");
      const fileAccounts = data.accounts && typeof data.accounts === "object" ? data.accounts : null;
      const pages = keys.length && fileAccounts ? await plannedPageData(fileAccounts, keys, mode) : { writes: [], skipped: [] };
      const chats = chatChanges(pages.writes);
      const lines = found.changes.map(function (c) {
        return c.line;
      });
      const details = found.details.slice();
      if (chats.length) {
        lines.push(t("sb.chatLangs", { count: chats.length }));
        details.push({ summary: t("sb.chatLangsList"), text: chatList(chats) });
      }
      // Asked once, before anything is written; declined, exactly those
      // keep what they have and everything else is imported.
      let settings = fileSettings;
      if (lines.length) {
        const list = lines.map(function (l) {
          return "• " + l;
        }).join("\n");
        if (!(await ask(t("sb.confirmSending", { list: list }), details))) {
          settings = Object.assign({}, fileSettings);
          for (const c of found.changes) delete settings[c.key];
          keepChats(chats);
        }
      }
      await writeSettings(settings, groups, mode);
      const skipped = pages.skipped.slice();
      for (const w of pages.writes) {
        if (!Object.keys(w.values).length) continue;
        const reply = await pageCall(w.id, "PAGE_DATA_SET", { values: w.values }).catch(function () {
          return null;
        });
        if (w.checked && (!reply || !reply.ok)) skipped.push(w.skipAs);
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
