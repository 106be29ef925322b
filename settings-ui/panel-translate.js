"use strict";
// The settings window's translation panel (section "translation"): the
// translation switches, the user's and the default customer language, the
// compose and chat-history engines with their key guard, the look of
// translations, the keys, addresses and models of the keyed engines, the
// engine latency probe, the quality test and the per-engine AI prompt
// editor.
//
// The switches, selects and key fields are part of the page's form: main.js
// loads and stores them with its Save (and stores the colour and font size
// as they change). This module renders the fields and fills the selects
// (load(record), awaited by main.js before it fills the form), and writes
// the prompt editor into the record that Save stores (save(record)). Every
// write of its own (Save prompt, Restore default, using an engine from the
// quality test) goes through the page's one write queue and changes only
// its own keys of a fresh copy of the record.
//
// API keys live in password fields only; the native side keeps them in the
// keyring, never in settings.json. Nothing here logs them.
//
// Registers window.__vellumPanels.translate = {mount(section, ctx), show(),
// load(record), save(record), checkEndpoints()} and, for tests, the
// panel's operations. checkEndpoints answers why Save must not store the
// endpoints as typed ("" when it may).
(function () {
  const AI_PROMPT_DEFAULT = [
    "You are a professional ${toCode} native translator who needs to fluently translate text into ${toCode}.",
    "",
    "## Translation Rules",
    "1. Output only the translated content, without explanations or additional content (such as \"Here's the translation:\" or \"Translation as follows:\")",
    "2. The returned translation must maintain exactly the same number of paragraphs and format as the original text",
    "3. For content that should not be translated (such as proper nouns, code, etc.), keep the original text.",
    "",
    "## OUTPUT FORMAT:",
    "Output translation directly",
  ].join("\n");
  const AI_PROMPT_FINANCE = [
    "You are a professional ${toCode} native translator specializing in finance who needs to fluently translate text into ${toCode}.",
    "",
    "## Translation Rules",
    "1. Output only the translated content, without explanations or additional content (such as \"Here's the translation:\" or \"Translation as follows:\")",
    "2. Ensure all industry terminology is accurate; keep abbreviations, symbols, and proper nouns when appropriate",
    "3. The returned translation must maintain exactly the same number of paragraphs and format as the original text",
    "4. For content that should not be translated (such as proper nouns, code, etc.), keep the original text.",
    "",
    "## OUTPUT FORMAT:",
    "Output translation directly",
  ].join("\n");
  const AI_PROMPT_ENGINES = Object.freeze(["deepseek", "volc_deepseek", "chatgpt", "openai_custom", "deepseek_custom"]);
  const AI_PROMPT_FIELD = Object.freeze({
    deepseek: "ai_system_prompt_deepseek",
    volc_deepseek: "ai_system_prompt_volc_deepseek",
    chatgpt: "ai_system_prompt_chatgpt",
    openai_custom: "ai_system_prompt_openai_custom",
    deepseek_custom: "ai_system_prompt_deepseek_custom",
  });
  const AI_PROMPT_GENERAL_FALLBACK = Object.freeze(["deepseek", "volc_deepseek", "chatgpt"]);
  const AI_PROMPT_DESC = Object.freeze({
    deepseek: "translation.aiPromptDescDeepseek",
    volc_deepseek: "translation.aiPromptDescVolcDeepseek",
    chatgpt: "translation.aiPromptDescChatgpt",
    openai_custom: "translation.aiPromptDescOpenaiCustom",
    deepseek_custom: "translation.aiPromptDescDeepseekCustom",
  });
  const PROMPT_KEYS = Object.freeze(["ai_system_prompt"].concat(AI_PROMPT_ENGINES.map((e) => AI_PROMPT_FIELD[e])));
  const KEY_FIELDS_OF_ENGINE = Object.freeze({
    deepl: ["deepl_api_key"],
    chatgpt: ["chatgpt_api_key"],
    openai_custom: ["openai_custom_api_url", "openai_custom_model", "openai_custom_api_key"],
    deepseek_custom: ["deepseek_custom_api_url", "deepseek_custom_model", "deepseek_custom_api_key"],
  });
  const WEB_ENGINES = Object.freeze(["google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup"]);
  const QUALITY_DAILY_LIMIT = 10;
  const QUALITY_EVENT = "quality-translate-progress";
  const STORE_LANGS = "ob_qualityTranslateLangs";
  const STORE_QUOTA = "ob_qualityTranslateDailyQuota";
  const STORE_LAST = "ob_qualityTranslateLast";
  const NOTE_MS = 3000;

  function switchRow(id, key, extra) {
    return '<label class="switch-row"' + (extra || "") + '><span class="switch-text"><strong data-i18n="' + key +
      '"></strong><small data-i18n="' + key + 'Help"></small></span><input type="checkbox" id="' + id +
      '" class="switch"></label>';
  }

  function fieldRow(id, key, control, help) {
    return '<div class="field-row"><label for="' + id + '"><strong data-i18n="' + key + '"></strong>' +
      (help ? '<small class="muted" data-i18n="' + key + 'Help"></small>' : "") + "</label>" + control + "</div>";
  }

  function keyField(id, labelKey, type, placeholderKey) {
    const secret = type === "password";
    return '<label class="api-key-field"><span data-i18n="' + labelKey + '"></span><input type="' + type + '" id="' + id +
      '" data-i18n-placeholder="' + placeholderKey + '" autocomplete="off" spellcheck="false"' +
      (secret ? ' autocapitalize="off"' : "") + "></label>";
  }

  // Keys of a user-set endpoint are sent only to the origin they were saved
  // for (the record's api_key_hosts says which); this note says so when the
  // endpoint now names another origin. Key field -> its endpoint field.
  const HOST_BOUND_KEYS = Object.freeze({
    openai_custom_api_key: "openai_custom_api_url",
    deepseek_custom_api_key: "deepseek_custom_api_url",
  });
  // The user-set endpoints, with their label. Whether the program would
  // refuse one is asked of it (check_endpoint) when it is typed and before
  // Save stores it.
  const ENDPOINT_LABELS = Object.freeze({
    openai_custom_api_url: "translation.endpointOpenai",
    deepseek_custom_api_url: "translation.endpointDeepseek",
  });

  function keyHostNote(id) {
    return '<small class="muted small api-key-host-note" id="' + id + '_host" role="status" hidden></small>';
  }

  function endpointNote(id) {
    return '<small class="small api-endpoint-note" id="' + id + '_problem" role="alert" hidden></small>';
  }

  const MARKUP = [
    '<div class="card">',
    '<p class="eyebrow" data-i18n="translation.eyebrow"></p>',
    '<h2 data-i18n="translation.title"></h2>',
    '<p class="muted" data-i18n="translation.body"></p>',
    switchRow("translate_enabled", "translation.enable"),
    switchRow("translate_incoming", "translation.incoming"),
    switchRow("translate_compose", "translation.compose"),
    switchRow("auto_send_input_translation", "translation.autoSend"),
    switchRow("enable_translate_button", "translation.inline", " hidden"),
    fieldRow("translate_source_lang", "translation.yourLang", '<select id="translate_source_lang"></select>', true),
    fieldRow("default_customer_lang", "translation.customerLang", '<select id="default_customer_lang"></select>', true),
    fieldRow("translate_engine", "translation.globalEngine", '<select id="translate_engine"></select>'),
    fieldRow("chat_history_engine", "translation.historyEngine", '<select id="chat_history_engine"></select>'),
    fieldRow("translate_text_color", "translation.color", '<input type="color" id="translate_text_color" value="#333333">'),
    fieldRow("translate_font_size", "translation.fontSize",
      '<input type="number" id="translate_font_size" min="10" max="28" step="1" value="14">'),
    "</div>",
    '<div class="card api-keys-surface" id="api_keys_surface">',
    '<h3 data-i18n="translation.apiKeys"></h3>',
    '<div class="api-key-group"><h4 data-i18n="translation.groupDeepl"></h4>',
    keyField("deepl_api_key", "translation.lbDeeplKey", "password", "translation.phApiKey"),
    "</div>",
    '<div class="api-key-group"><h4 data-i18n="translation.groupChatgpt"></h4>',
    keyField("chatgpt_api_key", "translation.lbChatgptKey", "password", "translation.phApiKey"),
    keyField("chatgpt_model", "translation.lbChatgptModel", "text", "translation.phChatgptModel"),
    "</div>",
    '<div class="api-key-group"><h4 data-i18n="translation.groupOpenai"></h4>',
    '<p class="muted small" data-i18n="translation.descOpenai"></p>',
    keyField("openai_custom_api_url", "translation.lbOpenaiUrl", "url", "translation.phOpenaiUrl"),
    endpointNote("openai_custom_api_url"),
    keyField("openai_custom_model", "translation.lbOpenaiModel", "text", "translation.phOpenaiModel"),
    keyField("openai_custom_api_key", "translation.lbOpenaiKey", "password", "translation.phApiKey"),
    keyHostNote("openai_custom_api_key"),
    "</div>",
    '<div class="api-key-group"><h4 data-i18n="translation.groupDeepseek"></h4>',
    '<p class="muted small" data-i18n="translation.descDeepseek"></p>',
    keyField("deepseek_custom_api_url", "translation.lbDeepseekUrl", "url", "translation.phDeepseekUrl"),
    endpointNote("deepseek_custom_api_url"),
    keyField("deepseek_custom_model", "translation.lbDeepseekModel", "text", "translation.phDeepseekModel"),
    keyField("deepseek_custom_api_key", "translation.lbDeepseekKey", "password", "translation.phApiKey"),
    keyHostNote("deepseek_custom_api_key"),
    "</div>",
    "</div>",
    '<div class="card latency-section">',
    '<h3 data-i18n="translation.latencyTitle"></h3>',
    '<p class="muted small" data-i18n="translation.latencyHelp"></p>',
    '<div class="inline-field"><button type="button" id="probe_engine_latency" data-i18n="translation.latencyProbe"></button>',
    '<span id="latency_probe_status" class="panel-note" role="status" aria-live="polite"></span></div>',
    '<ul id="latency_probe_list" class="setting-list" hidden></ul>',
    "</div>",
    '<div class="card quality-section">',
    '<h3 data-i18n="translation.qualityTitle"></h3>',
    '<p class="muted small" data-i18n="translation.qualityHelp"></p>',
    '<div class="quality-langs">',
    fieldRow("quality_source_lang", "translation.qualitySource", '<select id="quality_source_lang"></select>'),
    fieldRow("quality_target_lang", "translation.qualityTarget", '<select id="quality_target_lang"></select>'),
    "</div>",
    fieldRow("quality_test_text", "translation.qualitySample",
      '<textarea id="quality_test_text" rows="3" maxlength="500" placeholder="Hello, how are you?"></textarea>'),
    '<div class="inline-field">',
    '<button type="button" id="quality_translate_test" data-i18n="translation.qualityRun"></button>',
    '<button type="button" id="quality_copy_ai" class="secondary" data-i18n="translation.qualityCopyAi" disabled></button>',
    '<span id="quality_test_status" class="panel-note" role="status" aria-live="polite"></span>',
    "</div>",
    '<div id="quality_test_list" class="quality-test-list" aria-live="polite" hidden></div>',
    "</div>",
    '<div class="card" id="ai-prompt-section" hidden>',
    '<h3 id="opt-ai-prompt-title"></h3>',
    '<p id="opt-ai-prompt-desc" class="muted small"></p>',
    '<label for="ai-system-prompt-input"><strong data-i18n="translation.aiPromptLabel"></strong></label>',
    '<textarea id="ai-system-prompt-input" rows="12" spellcheck="false"></textarea>',
    '<div class="inline-field">',
    '<button type="button" id="ai-prompt-save-btn" data-i18n="translation.aiPromptSave"></button>',
    '<button type="button" id="ai-prompt-restore-default-btn" class="secondary" data-i18n="translation.aiPromptRestore"></button>',
    '<button type="button" id="ai-prompt-template-btn" class="secondary" data-i18n="translation.aiPromptTemplate"></button>',
    '<span id="ai-prompt-status" class="panel-note" role="status"></span>',
    "</div>",
    "</div>",
  ].join("\n");

  let ctx = null;
  let root = null;
  // The record of the last load (or of this panel's last write).
  let lastRecord = {};
  const aiPromptCache = {};
  let aiPromptActiveEngine = "";
  let qualityTestBusy = false;
  let lastQualityResult = null;
  let qualityTestRunToken = 0;
  let qualityProgressUnlisten = null;
  let lastLatencyStatuses = null;

  // ---------------------------------------------------------------------
  // Context: main.js's panel context once mounted; before that (main.js
  // fills the form before it mounts the panels) its page operations.

  function context() {
    if (ctx) return ctx;
    const s = window.__vellumSettings;
    if (!s) {
      const cat = window.OmbrelinI18n;
      return cat ? { t: cat.t, lang: cat.getLang } : null;
    }
    return {
      invoke: s.invoke,
      listen: s.listen,
      t: s.t,
      lang: s.uiLang,
      enqueueWrite: s.enqueueWrite,
      note: function (text, ms) {
        s.showNote("note", text, ms);
      },
      alert: s.askAlert,
    };
  }

  function t(key, vars) {
    const c = context();
    let text = c && typeof c.t === "function" ? c.t(key, vars) : key;
    text = String(text === undefined || text === null ? key : text);
    // Substitutes what a bare catalogue left; "${toCode}" stays.
    return text.replace(/(^|[^$])\{(\w+)\}/g, function (whole, before, name) {
      return vars && Object.prototype.hasOwnProperty.call(vars, name) ? before + String(vars[name]) : whole;
    });
  }

  function uiLang() {
    const c = context();
    const lang = c && typeof c.lang === "function" ? c.lang() : "zh";
    return String(lang || "zh");
  }

  function invoke(cmd, args) {
    const c = context();
    try {
      if (!c || typeof c.invoke !== "function") return Promise.reject(new Error("no page API"));
      return Promise.resolve(c.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function enqueueWrite(fn) {
    const c = context();
    if (!c || typeof c.enqueueWrite !== "function") return Promise.reject(new Error("no write queue"));
    try {
      return Promise.resolve(c.enqueueWrite(fn));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function note(text, ms) {
    const c = context();
    if (c && typeof c.note === "function") c.note(text, ms);
  }

  function askAlert(text) {
    if (typeof window.appAlert === "function") return window.appAlert(text, { okLabel: t("devices.confirmOk") });
    const c = context();
    if (c && typeof c.alert === "function") return Promise.resolve(c.alert(text));
    return Promise.resolve();
  }

  // A refusal in the page's language (refusals.js); any other error as it came.
  function errorText(e) {
    const shared = window.VellumRefusals;
    if (shared && typeof shared.text === "function") return shared.text(e, t);
    return e && typeof e.message === "string" ? e.message : String(e);
  }

  function $(id) {
    if (!root) return null;
    return root.querySelector("#" + id);
  }

  function langList() {
    const m = window.__ombrelinLangList;
    return m && typeof m.fillSelect === "function" ? m : null;
  }

  function engineList() {
    const m = window.__ombrelinEngineList;
    return m && typeof m.fillEngineSelect === "function" ? m : null;
  }

  function text(v) {
    return v === undefined || v === null ? "" : String(v);
  }

  function nonBlank(v) {
    return typeof v === "string" && v.trim() !== "";
  }

  function engineDisplayName(engine) {
    const list = window.__ombrelinEngineList;
    if (list && typeof list.nameMap === "function") {
      const names = list.nameMap(uiLang());
      if (names && Object.prototype.hasOwnProperty.call(names, engine)) return names[engine];
    }
    return text(engine);
  }

  function storageGet(key) {
    try {
      const raw = window.localStorage.getItem(key);
      if (raw === null || raw === "") return null;
      return JSON.parse(raw);
    } catch (_) {
      return null;
    }
  }

  function storageSet(key, value) {
    try {
      window.localStorage.setItem(key, JSON.stringify(value));
    } catch (_) {
      // Full or unavailable storage: the value is not kept.
    }
  }

  // ---------------------------------------------------------------------
  // Language and engine selects.

  function fillTranslateLangSelects(settings) {
    const list = langList();
    if (!list) return;
    const s = settings && typeof settings === "object" ? settings : {};
    const lang = uiLang();
    const defaults = qualityLangDefaults(s);
    const rows = [
      ["translate_source_lang", true, "detect", nonBlank(s.translate_source_lang) ? s.translate_source_lang : "auto"],
      ["default_customer_lang", true, "defaultCustomer", nonBlank(s.default_customer_lang) ? s.default_customer_lang : "auto"],
      ["quality_source_lang", true, "detect", null],
      ["quality_target_lang", false, "detect", null],
    ];
    for (const [id, includeAuto, autoKind, value] of rows) {
      const el = $(id);
      if (!el) continue;
      let wanted = value;
      if (wanted === null) {
        wanted = el.value || (id === "quality_source_lang" ? defaults.source : defaults.target);
      }
      list.fillSelect(el, { uiLang: lang, includeAuto: includeAuto, autoKind: autoKind, value: wanted });
      if (typeof list.enhanceSelect === "function") list.enhanceSelect(el, { uiLang: lang });
    }
  }

  function fillTranslateEngineSelects(settings) {
    const list = engineList();
    if (!list) return;
    const s = settings && typeof settings === "object" ? settings : {};
    const rows = [
      ["translate_engine", "global", s.translate_engine],
      ["chat_history_engine", "history", s.chat_history_engine],
    ];
    for (const [id, kind, stored] of rows) {
      const el = $(id);
      if (!el) continue;
      const settled = list.fillEngineSelect(el, { kind: kind, uiLang: uiLang(), value: nonBlank(stored) ? stored : "google_web" });
      el.__obAllowedEngine = settled;
      if (typeof list.bindEngineGate === "function") {
        list.bindEngineGate(el, {
          fallback: settled,
          getKeyConfig: readApiKeyConfigFromForm,
          onKeyMissing: function (engine) {
            focusApiKeyFieldsForEngine(engine);
          },
          uiLang: uiLang,
          onAllowed: function (engine) {
            el.__obAllowedEngine = engine;
          },
        });
      }
    }
  }

  // The engine selects again in the page's language, keeping their values.
  function relabelEngineSelects() {
    const list = engineList();
    if (!list) return;
    for (const [id, kind] of [["translate_engine", "global"], ["chat_history_engine", "history"]]) {
      const el = $(id);
      if (!el || !el.value) continue;
      list.fillEngineSelect(el, { kind: kind, uiLang: uiLang(), value: el.value });
    }
  }

  function fieldValue(id) {
    const el = $(id);
    return el ? String(el.value).trim() : "";
  }

  function readApiKeyConfigFromForm() {
    return {
      deeplApiKey: fieldValue("deepl_api_key"),
      chatgptApiKey: fieldValue("chatgpt_api_key"),
      openaiCustomApiKey: fieldValue("openai_custom_api_key"),
      openaiCustomApiUrl: fieldValue("openai_custom_api_url"),
      openaiCustomModel: fieldValue("openai_custom_model"),
      deepseekCustomApiKey: fieldValue("deepseek_custom_api_key"),
    };
  }

  function focusApiKeyFieldsForEngine(engine) {
    const surface = $("api_keys_surface");
    if (surface && typeof surface.scrollIntoView === "function") {
      try {
        surface.scrollIntoView({ behavior: "smooth", block: "nearest" });
      } catch (_) {
        surface.scrollIntoView();
      }
    }
    const ids = Object.prototype.hasOwnProperty.call(KEY_FIELDS_OF_ENGINE, engine) ? KEY_FIELDS_OF_ENGINE[engine] : [];
    const fields = ids.map($).filter(Boolean);
    if (!fields.length) return;
    const target = fields.find((el) => String(el.value).trim() === "") || fields[0];
    target.focus();
  }

  // ---------------------------------------------------------------------
  // AI prompt editor.

  function syncAiPromptCacheFromSettings(s) {
    const r = s && typeof s === "object" ? s : {};
    for (const key of PROMPT_KEYS) aiPromptCache[key] = typeof r[key] === "string" ? r[key] : "";
  }

  function resolveAiPromptEngine(compose, history) {
    if (AI_PROMPT_ENGINES.indexOf(compose) >= 0) return compose;
    if (AI_PROMPT_ENGINES.indexOf(history) >= 0) return history;
    return "";
  }

  function readStoredAiPrompt(engine, cache) {
    const c = cache || {};
    const own = Object.prototype.hasOwnProperty.call(AI_PROMPT_FIELD, engine) ? c[AI_PROMPT_FIELD[engine]] : undefined;
    if (nonBlank(own)) return own;
    if (AI_PROMPT_GENERAL_FALLBACK.indexOf(engine) >= 0 && nonBlank(c.ai_system_prompt)) return c.ai_system_prompt;
    return "";
  }

  function displayAiPrompt(stored) {
    const trimmed = text(stored).trim();
    return trimmed || AI_PROMPT_DEFAULT;
  }

  function normalizeStoredAiPrompt(raw) {
    const trimmed = text(raw).trim();
    return trimmed === "" || trimmed === AI_PROMPT_DEFAULT.trim() ? "" : trimmed;
  }

  function refreshAiPromptSection() {
    const section = $("ai-prompt-section");
    if (!section) return;
    const compose = $("translate_engine");
    const history = $("chat_history_engine");
    const engine = resolveAiPromptEngine(compose ? compose.value : "", history ? history.value : "");
    aiPromptActiveEngine = engine;
    if (!engine) {
      section.hidden = true;
      return;
    }
    section.hidden = false;
    $("opt-ai-prompt-title").textContent = t("translation.aiPromptTitle") + " (" + engineDisplayName(engine) + ")";
    $("opt-ai-prompt-desc").textContent = t(AI_PROMPT_DESC[engine] || "translation.aiPromptDesc");
    $("ai-system-prompt-input").value = displayAiPrompt(readStoredAiPrompt(engine, aiPromptCache));
  }

  function promptEditorEngine() {
    return AI_PROMPT_ENGINES.indexOf(aiPromptActiveEngine) >= 0 ? aiPromptActiveEngine : "deepseek";
  }

  function setPromptFields(record, engine, value) {
    record[AI_PROMPT_FIELD[engine]] = value;
    if (engine === "deepseek") record.ai_system_prompt = value;
  }

  // Stores |value| as |engine|'s prompt in a fresh copy of the record; only
  // the prompt fields change.
  async function storePrompt(engine, value, doneKey) {
    let written = null;
    try {
      await enqueueWrite(function (fresh) {
        setPromptFields(fresh, engine, value);
        written = fresh;
        return fresh;
      });
    } catch (e) {
      await askAlert(errorText(e));
      return false;
    }
    if (written) {
      lastRecord = Object.assign({}, lastRecord, pickPromptFields(written));
      syncAiPromptCacheFromSettings(written);
    }
    refreshAiPromptSection();
    const done = t(doneKey);
    const status = $("ai-prompt-status");
    if (status) status.textContent = done;
    note(done, NOTE_MS);
    return true;
  }

  function pickPromptFields(record) {
    const out = {};
    for (const key of PROMPT_KEYS) out[key] = record[key];
    return out;
  }

  function saveAiPrompt() {
    const engine = promptEditorEngine();
    const input = $("ai-system-prompt-input");
    return storePrompt(engine, normalizeStoredAiPrompt(input ? input.value : ""), "translation.aiPromptSaved");
  }

  function restoreAiPrompt() {
    const engine = promptEditorEngine();
    const input = $("ai-system-prompt-input");
    if (input) input.value = AI_PROMPT_DEFAULT;
    return storePrompt(engine, "", "translation.aiPromptRestored");
  }

  function wireAiPromptSection() {
    for (const id of ["translate_engine", "chat_history_engine"]) $(id).addEventListener("change", refreshAiPromptSection);
    $("ai-prompt-save-btn").addEventListener("click", saveAiPrompt);
    $("ai-prompt-restore-default-btn").addEventListener("click", restoreAiPrompt);
    $("ai-prompt-template-btn").addEventListener("click", function () {
      $("ai-system-prompt-input").value = AI_PROMPT_FINANCE;
    });
  }

  // ---------------------------------------------------------------------
  // Engine latency probe.

  function formatLatencyKind(kind, ms) {
    if (kind === "ok") return ms + " ms";
    if (kind === "timeout") return t("translation.qualityStatusFail") + " · timeout · " + ms + " ms";
    return t("translation.qualityStatusFail") + (ms !== 0 ? " · " + ms + " ms" : "");
  }

  function renderLatencyList(statuses) {
    const list = $("latency_probe_list");
    if (!list) return;
    const s = statuses && typeof statuses === "object" ? statuses : {};
    lastLatencyStatuses = s;
    const ids = Object.keys(s);
    list.textContent = "";
    if (!ids.length) {
      list.hidden = true;
      return;
    }
    list.hidden = false;
    for (const id of ids) {
      const entry = s[id] && typeof s[id] === "object" ? s[id] : {};
      const kind = typeof entry.kind === "string" ? entry.kind : "fail";
      const ms = typeof entry.ms === "number" && Number.isFinite(entry.ms) ? entry.ms : 0;
      const li = document.createElement("li");
      li.className = "probe-row";
      li.setAttribute("data-engine", id);
      const head = document.createElement("div");
      head.className = "probe-row-head";
      const name = document.createElement("span");
      name.textContent = engineDisplayName(id);
      const meta = document.createElement("span");
      meta.className = "probe-meta probe-" + (kind === "ok" || kind === "timeout" ? kind : "fail");
      meta.textContent = formatLatencyKind(kind, ms);
      head.appendChild(name);
      head.appendChild(meta);
      li.appendChild(head);
      list.appendChild(li);
    }
  }

  async function probeLatency() {
    const button = $("probe_engine_latency");
    const status = $("latency_probe_status");
    if (button) button.disabled = true;
    if (status) status.textContent = t("translation.latencyProbing");
    const list = window.__ombrelinEngineList;
    const args = {};
    if (list && Array.isArray(list.GLOBAL_INPUT_ENGINES)) args.engines = list.GLOBAL_INPUT_ENGINES.slice();
    try {
      const answer = await invoke("probe_engine_latency", args);
      const statuses = answer && typeof answer === "object" && answer.statuses && typeof answer.statuses === "object"
        ? answer.statuses : {};
      renderLatencyList(statuses);
      if (status) status.textContent = t("translation.latencyDone", { count: Object.keys(statuses).length });
    } catch (e) {
      if (status) status.textContent = t("translation.latencyFail", { error: errorText(e) });
    } finally {
      if (button) button.disabled = false;
    }
  }

  // ---------------------------------------------------------------------
  // Quality test.

  function pad2(n) {
    return (n < 10 ? "0" : "") + n;
  }

  function qualityDayKey(date) {
    const d = date || new Date();
    return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate());
  }

  function getQualityQuota() {
    const day = qualityDayKey();
    const stored = storageGet(STORE_QUOTA);
    let count = 0;
    if (stored && typeof stored === "object" && stored.day === day) {
      const n = Number(stored.count);
      count = Number.isFinite(n) && n > 0 ? n : 0;
    }
    return { day: day, count: count, limit: QUALITY_DAILY_LIMIT, remaining: Math.max(0, QUALITY_DAILY_LIMIT - count) };
  }

  function consumeQualityQuota() {
    const q = getQualityQuota();
    if (q.count >= QUALITY_DAILY_LIMIT) return { error: "daily_limit", quota: q };
    const count = q.count + 1;
    storageSet(STORE_QUOTA, { day: q.day, count: count });
    return { quota: { day: q.day, count: count, limit: QUALITY_DAILY_LIMIT, remaining: Math.max(0, QUALITY_DAILY_LIMIT - count) } };
  }

  function qualityLangDefaults(settings) {
    const s = settings && typeof settings === "object" ? settings : {};
    let source = "auto";
    let target = uiLang().toLowerCase().startsWith("zh") ? "en" : "zh-CN";
    const stored = storageGet(STORE_LANGS);
    const st = stored && typeof stored === "object" ? stored : {};
    if (nonBlank(st.source)) source = st.source.trim();
    else if (nonBlank(s.translate_source_lang)) source = s.translate_source_lang;
    const customer = text(s.default_customer_lang).trim();
    if (nonBlank(st.target) && st.target.trim() !== "auto") target = st.target.trim();
    else if (customer && customer !== "auto") target = customer;
    return { source: source, target: target };
  }

  function persistQualityLangs() {
    const source = $("quality_source_lang");
    const target = $("quality_target_lang");
    storageSet(STORE_LANGS, {
      source: (source && source.value) || "auto",
      target: (target && target.value) || "en",
    });
  }

  function setQualityStatus(message) {
    const el = $("quality_test_status");
    if (el) el.textContent = message;
  }

  function hasCopyableResult(state) {
    const results = state && Array.isArray(state.results) ? state.results : [];
    return results.some((r) => r && r.status === "ok" && nonBlank(r.translatedText));
  }

  function updateQualityCopyBtn() {
    const button = $("quality_copy_ai");
    if (button) button.disabled = qualityTestBusy || !hasCopyableResult(lastQualityResult);
  }

  function formatQualityTestError(error) {
    if (error === "timeout") return t("translation.qualityErrorTimeout");
    if (error === "empty") return t("translation.qualityErrorEmpty");
    if (nonBlank(error)) return errorText(error).slice(0, 160);
    return t("translation.qualityErrorGeneric");
  }

  const STATUS_VIEW = Object.freeze({
    ok: { cls: "ok", label: "translation.qualityStatusOk" },
    fail: { cls: "fail", label: "translation.qualityStatusFail" },
    skip: { cls: "skip", label: "translation.qualityStatusSkip" },
    pending: { cls: "pending", label: "translation.qualityStatusPending" },
  });

  function el(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function renderQualityList(state) {
    const list = $("quality_test_list");
    if (!list) return;
    const results = state && Array.isArray(state.results) ? state.results : [];
    list.textContent = "";
    if (!results.length) {
      list.hidden = true;
      return;
    }
    list.hidden = false;
    for (const raw of results) {
      const r = raw && typeof raw === "object" ? raw : {};
      const status = Object.prototype.hasOwnProperty.call(STATUS_VIEW, r.status) ? r.status : "pending";
      const view = STATUS_VIEW[status];
      const engine = text(r.engine);
      const card = el("article", "quality-test-card quality-test-card-" + view.cls);
      card.setAttribute("data-engine", engine);
      const head = el("header", "quality-test-card-head");
      head.appendChild(el("div", "quality-test-card-title", engineDisplayName(engine)));
      const meta = el("div", "quality-test-card-meta");
      meta.appendChild(el("span", "quality-test-card-status", t(view.label)));
      if ((status === "ok" || status === "fail") && typeof r.ms === "number" && r.ms >= 0) {
        meta.appendChild(el("span", "quality-test-card-ms", r.ms + "ms"));
      }
      head.appendChild(meta);
      card.appendChild(head);
      let body;
      if (status === "ok") body = el("div", "quality-test-card-body", text(r.translatedText));
      else if (status === "fail") body = el("div", "quality-test-card-body quality-test-card-error", formatQualityTestError(r.error));
      else if (status === "skip") body = el("div", "quality-test-card-body quality-test-card-muted", t("translation.qualitySkipKey"));
      else body = el("div", "quality-test-card-body quality-test-card-muted", t(view.label));
      card.appendChild(body);
      if (status === "ok") {
        const foot = el("footer", "quality-test-card-foot");
        const apply = el("button", "secondary quality-test-apply-btn", t("translation.qualityApplyBtn"));
        apply.type = "button";
        apply.setAttribute("data-engine", engine);
        foot.appendChild(apply);
        card.appendChild(foot);
      }
      list.appendChild(card);
    }
  }

  function numberOr0(v) {
    return typeof v === "number" && Number.isFinite(v) ? v : 0;
  }

  function applyQualityProgressState(state) {
    if (!state || typeof state !== "object") return;
    lastQualityResult = state;
    renderQualityList(state);
    updateQualityCopyBtn();
    if (state.probing === true) {
      setQualityStatus(t("translation.qualityRunning", { done: numberOr0(state.completed), total: numberOr0(state.total) }));
    }
  }

  function endQualitySubscription() {
    const unlisten = qualityProgressUnlisten;
    qualityProgressUnlisten = null;
    if (typeof unlisten === "function") {
      try {
        Promise.resolve(unlisten()).catch(function () {});
      } catch (_) {
        // Already gone.
      }
    }
  }

  // The stored record for the run's fallback target: read afresh, else the
  // last one this page loaded.
  async function currentRecord() {
    try {
      const fresh = await invoke("get_settings", {});
      if (fresh && typeof fresh === "object") return fresh;
    } catch (_) {
      // The record of the last load serves.
    }
    return lastRecord;
  }

  async function runQualityTest() {
    if (qualityTestBusy) {
      setQualityStatus(t("translation.qualityBusy"));
      return;
    }
    const sampleEl = $("quality_test_text");
    const sample = sampleEl ? String(sampleEl.value).trim() : "";
    if (!sample) {
      setQualityStatus(t("translation.qualityEmpty"));
      return;
    }
    const consumed = consumeQualityQuota();
    if (consumed.error) {
      setQualityStatus(t("translation.qualityDailyLimit", { limit: QUALITY_DAILY_LIMIT }));
      return;
    }
    qualityTestBusy = true;
    updateQualityCopyBtn();
    const runButton = $("quality_translate_test");
    if (runButton) runButton.disabled = true;
    qualityTestRunToken += 1;
    const token = qualityTestRunToken;
    setQualityStatus(t("translation.qualityRunning", { done: 0, total: "?" }));
    try {
      const list = window.__ombrelinEngineList;
      const engines = list && Array.isArray(list.GLOBAL_INPUT_ENGINES) ? list.GLOBAL_INPUT_ENGINES.slice() : WEB_ENGINES.slice();
      const sourceEl = $("quality_source_lang");
      const targetEl = $("quality_target_lang");
      const sl = (sourceEl && sourceEl.value) || "auto";
      let tl = targetEl ? targetEl.value : "";
      if (!tl || tl === "auto") tl = qualityLangDefaults(await currentRecord()).target || "en";
      persistQualityLangs();
      applyQualityProgressState({
        probing: true,
        total: engines.length,
        completed: 0,
        results: engines.map((engine) => ({ engine: engine, status: "pending" })),
        sl: sl,
        tl: tl,
        text: sample,
      });
      endQualitySubscription();
      const c = context();
      if (c && typeof c.listen === "function") {
        try {
          const unlisten = await c.listen(QUALITY_EVENT, function (event) {
            if (token !== qualityTestRunToken || !qualityTestBusy) return;
            applyQualityProgressState(event && typeof event === "object" ? event.payload : null);
          });
          if (token === qualityTestRunToken) qualityProgressUnlisten = unlisten;
          else if (typeof unlisten === "function") unlisten();
        } catch (_) {
          // Without progress events the answer still shows the result.
        }
      }
      let answer;
      try {
        answer = await invoke("quality_translate_test", { text: sample, targetLang: tl, sourceLang: sl, engines: engines });
      } catch (e) {
        if (token === qualityTestRunToken) setQualityStatus(t("translation.qualityFail", { error: errorText(e) }));
        return;
      }
      if (token !== qualityTestRunToken) return;
      const state = answer && typeof answer === "object" ? answer : { results: [] };
      lastQualityResult = state;
      storageSet(STORE_LAST, state);
      renderQualityList(state);
      const counts = { ok: 0, fail: 0, skip: 0 };
      for (const r of Array.isArray(state.results) ? state.results : []) {
        if (r && Object.prototype.hasOwnProperty.call(counts, r.status)) counts[r.status] += 1;
      }
      setQualityStatus(t("translation.qualityDone", counts) + " · " +
        t("translation.qualityQuota", { count: consumed.quota.count, limit: QUALITY_DAILY_LIMIT }));
    } finally {
      if (token === qualityTestRunToken) {
        endQualitySubscription();
        qualityTestBusy = false;
        if (runButton) runButton.disabled = false;
        updateQualityCopyBtn();
      }
    }
  }

  function buildQualityAiCopy(state) {
    const s = state && typeof state === "object" ? state : {};
    const lines = [
      "Compare these machine translations and pick the best one. Reply with only the best translation.",
      "",
      "【source】" + (nonBlank(s.sl) ? s.sl : "auto"),
      "【target】" + text(s.tl),
      "【original】",
      text(s.text),
      "",
    ];
    for (const r of Array.isArray(s.results) ? s.results : []) {
      if (!r || r.status !== "ok" || !nonBlank(r.translatedText)) continue;
      lines.push("【" + engineDisplayName(text(r.engine)) + "】", r.translatedText.trim(), "");
    }
    return lines.join("\n");
  }

  async function copyQualityForAi() {
    if (!hasCopyableResult(lastQualityResult)) {
      setQualityStatus(t("translation.qualityCopyEmpty"));
      return;
    }
    const copy = buildQualityAiCopy(lastQualityResult);
    try {
      const clip = window.navigator && window.navigator.clipboard;
      if (clip && typeof clip.writeText === "function") {
        await clip.writeText(copy);
      } else {
        const area = document.createElement("textarea");
        area.value = copy;
        area.readOnly = true;
        area.style.position = "fixed";
        area.style.left = "-9999px";
        document.body.appendChild(area);
        try {
          area.select();
          if (typeof document.execCommand !== "function" || !document.execCommand("copy")) throw new Error("copy refused");
        } finally {
          area.remove();
        }
      }
      setQualityStatus(t("translation.qualityCopyOk"));
    } catch (_) {
      setQualityStatus(t("translation.qualityCopyFail"));
    }
  }

  function deniedKeyOf(engine, keys) {
    if (engine === "deepl" && !keys.deeplApiKey) return "translation.qualityApplyDeniedKey";
    if (engine === "chatgpt" && !keys.chatgptApiKey) return "translation.qualityApplyDeniedKey";
    if (engine === "openai_custom" && (!keys.openaiCustomApiKey || !keys.openaiCustomApiUrl || !keys.openaiCustomModel)) {
      return "translation.qualityApplyDeniedOpenaiCustom";
    }
    if (engine === "deepseek_custom" && !keys.deepseekCustomApiKey) return "translation.qualityApplyDeniedDeepseekCustom";
    return "";
  }

  async function applyQualityEngine(rawEngine) {
    const engine = text(rawEngine).trim();
    if (!engine) return false;
    const denied = deniedKeyOf(engine, readApiKeyConfigFromForm());
    if (denied) {
      await askAlert(t(denied));
      focusApiKeyFieldsForEngine(engine);
      return false;
    }
    const select = $("translate_engine");
    if (select && Array.from(select.options).some((o) => o.value === engine)) {
      select.value = engine;
      select.__obAllowedEngine = engine;
    }
    try {
      await enqueueWrite(function (fresh) {
        fresh.translate_engine = engine;
        return fresh;
      });
    } catch (e) {
      await askAlert(errorText(e));
      return false;
    }
    lastRecord = Object.assign({}, lastRecord, { translate_engine: engine });
    refreshAiPromptSection();
    const done = t("translation.qualityApplied", { name: engineDisplayName(engine) });
    note(done, NOTE_MS);
    if (!qualityTestBusy) setQualityStatus(done);
    return true;
  }

  function writeQuotaNote() {
    if (qualityTestBusy) return;
    setQualityStatus(t("translation.qualityQuota", { count: getQualityQuota().count, limit: QUALITY_DAILY_LIMIT }));
  }

  function wireLatencyAndQuality() {
    const sample = $("quality_test_text");
    if (sample && !sample.value) {
      sample.value = uiLang().toLowerCase().startsWith("zh") ? "你好，最近怎么样？" : "Hello, how are you?";
    }
    for (const id of ["quality_source_lang", "quality_target_lang"]) $(id).addEventListener("change", persistQualityLangs);
    $("quality_test_list").addEventListener("click", function (event) {
      const target = event.target;
      const button = target && typeof target.closest === "function" ? target.closest(".quality-test-apply-btn") : null;
      if (!button || qualityTestBusy) return;
      applyQualityEngine(button.getAttribute("data-engine"));
    });
    $("quality_translate_test").addEventListener("click", runQualityTest);
    $("quality_copy_ai").addEventListener("click", copyQualityForAi);
    const last = storageGet(STORE_LAST);
    if (last && typeof last === "object" && Array.isArray(last.results)) {
      lastQualityResult = last;
      renderQualityList(last);
    }
    writeQuotaNote();
    updateQualityCopyBtn();
    $("probe_engine_latency").addEventListener("click", probeLatency);
  }

  // ---------------------------------------------------------------------
  // Rendering and the page's language.

  function applyTexts() {
    if (!root) return;
    for (const node of root.querySelectorAll("[data-i18n]")) node.textContent = t(node.getAttribute("data-i18n"));
    for (const node of root.querySelectorAll("[data-i18n-placeholder]")) {
      node.setAttribute("placeholder", t(node.getAttribute("data-i18n-placeholder")));
    }
  }

  function onUiLang() {
    applyTexts();
    fillTranslateLangSelects({
      translate_source_lang: $("translate_source_lang").value,
      default_customer_lang: $("default_customer_lang").value,
    });
    relabelEngineSelects();
    refreshAiPromptSection();
    renderKeyHosts(lastRecord);
    if (lastQualityResult) renderQualityList(lastQualityResult);
    if (lastLatencyStatuses) renderLatencyList(lastLatencyStatuses);
  }

  // Builds the panel once, into |section| or the page's translation section.
  function ensureRendered(section) {
    if (root) return true;
    const host = section || document.querySelector('section[data-panel="translation"]');
    if (!host) return false;
    root = host;
    root.innerHTML = MARKUP;
    applyTexts();
    wireAiPromptSection();
    wireLatencyAndQuality();
    wireKeyHosts();
    document.addEventListener("ombrelin-ui-lang", onUiLang);
    return true;
  }

  // The key fields typed in since the last save: Save tells the program
  // that these keys are meant for the endpoint they now point at.
  const enteredKeys = new Set();

  // Why the program refuses an endpoint, in the page's words.
  function endpointProblemText(field, problem) {
    return t("translation.endpoint_" + problem, { what: t(ENDPOINT_LABELS[field]) });
  }

  function renderKeyHosts(record) {
    const hosts = record && record.api_key_hosts && typeof record.api_key_hosts === "object" ? record.api_key_hosts : {};
    for (const id of Object.keys(HOST_BOUND_KEYS)) {
      const note = $(id + "_host");
      if (!note) continue;
      const h = hosts[id];
      const withheld = !!h && typeof h === "object" && h.sent === false;
      note.hidden = !withheld;
      if (!withheld) {
        note.textContent = "";
        continue;
      }
      const where = { saved: String(h.savedFor), endpoint: String(h.endpoint) };
      // An endpoint the program refuses is not one to enter the key for.
      note.textContent = typeof h.problem === "string" && h.problem
        ? t("translation.keyWithheldRefused", where) + " " + endpointProblemText(HOST_BOUND_KEYS[id], h.problem)
        : t("translation.keyWithheld", where);
    }
  }

  // The problem the program finds in the endpoint field |field| as it
  // stands, shown under it; answers the message, or "" when there is none
  // (or when the program could not be asked: its Save decides then).
  async function checkEndpointField(field) {
    const input = $(field);
    const note = $(field + "_problem");
    const url = input ? String(input.value).trim() : "";
    let message = "";
    if (url) {
      try {
        const answer = await invoke("check_endpoint", { field: field, url: url });
        if (answer && typeof answer.problem === "string" && answer.problem) message = endpointProblemText(field, answer.problem);
      } catch (_) {
        message = "";
      }
    }
    if (note) {
      note.textContent = message;
      note.hidden = !message;
    }
    return message;
  }

  // Before Save: the first problem of an endpoint that Save would store anew
  // (changed since the last load, or its key typed again), or "".
  async function checkEndpoints() {
    for (const field of Object.keys(ENDPOINT_LABELS)) {
      const input = $(field);
      if (!input) continue;
      const keyEntered = Object.keys(HOST_BOUND_KEYS).some(function (key) {
        return HOST_BOUND_KEYS[key] === field && enteredKeys.has(key);
      });
      const stored = lastRecord[field] === undefined || lastRecord[field] === null ? "" : String(lastRecord[field]);
      if (String(input.value).trim() === stored.trim() && !keyEntered) continue;
      const message = await checkEndpointField(field);
      if (message) return message;
    }
    return "";
  }

  function wireKeyHosts() {
    for (const id of Object.keys(HOST_BOUND_KEYS)) {
      const input = $(id);
      if (input) input.addEventListener("input", function () {
        enteredKeys.add(id);
      });
    }
    for (const field of Object.keys(ENDPOINT_LABELS)) {
      const input = $(field);
      if (input) input.addEventListener("change", function () {
        checkEndpointField(field);
      });
    }
  }

  // Fills the selects and the prompt editor from |record| (main.js fills the
  // switches and text fields right after).
  function load(record) {
    const s = record && typeof record === "object" ? record : {};
    if (!ensureRendered()) return;
    lastRecord = s;
    renderKeyHosts(s);
    for (const field of Object.keys(ENDPOINT_LABELS)) {
      const note = $(field + "_problem");
      if (note) note.hidden = true;
    }
    fillTranslateLangSelects(s);
    fillTranslateEngineSelects(s);
    syncAiPromptCacheFromSettings(s);
    refreshAiPromptSection();
  }

  // Writes the prompt editor into |record| (the page's Save).
  function save(record) {
    if (!root || !record || typeof record !== "object") return;
    if (enteredKeys.size) {
      record.api_keys_entered = Array.from(enteredKeys);
      enteredKeys.clear();
    }
    const compose = $("translate_engine");
    const history = $("chat_history_engine");
    const engine = resolveAiPromptEngine(compose ? compose.value : "", history ? history.value : "");
    if (!engine) return;
    const input = $("ai-system-prompt-input");
    setPromptFields(record, engine, normalizeStoredAiPrompt(input ? input.value : ""));
  }

  function mount(section, context_) {
    ctx = context_ || null;
    ensureRendered(section);
  }

  window.__vellumPanels = window.__vellumPanels || {};
  window.__vellumPanels.translate = {
    mount: mount,
    show: function () {},
    load: load,
    save: save,
    checkEndpoints: checkEndpoints,
    // The panel's operations, for the other panels and the tests.
    AI_PROMPT_DEFAULT: AI_PROMPT_DEFAULT,
    AI_PROMPT_FINANCE: AI_PROMPT_FINANCE,
    fillTranslateLangSelects: fillTranslateLangSelects,
    fillTranslateEngineSelects: fillTranslateEngineSelects,
    readApiKeyConfigFromForm: readApiKeyConfigFromForm,
    focusApiKeyFieldsForEngine: focusApiKeyFieldsForEngine,
    syncAiPromptCacheFromSettings: syncAiPromptCacheFromSettings,
    refreshAiPromptSection: refreshAiPromptSection,
    resolveAiPromptEngine: resolveAiPromptEngine,
    normalizeStoredAiPrompt: normalizeStoredAiPrompt,
    qualityLangDefaults: qualityLangDefaults,
    getQualityQuota: getQualityQuota,
    buildQualityAiCopy: buildQualityAiCopy,
    applyQualityEngine: applyQualityEngine,
    runQualityTest: runQualityTest,
    probeLatency: probeLatency,
  };
})();
