"use strict";
// The translation engines every page offers: which may be chosen for composed
// text and which for chat history, their display names in Chinese and
// English, filling an engine select, whether a keyed engine has its key
// fields, and a change guard that refuses a keyed engine without them. The
// same text runs in the settings page and in every account page.
(function () {
  if (window.__ombrelinEngineList) return;

  const GLOBAL_INPUT_ENGINES = Object.freeze([
    "google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup", "deepl",
    "deepseek", "volc_deepseek", "qwen", "hunyuan", "glm", "chatgpt", "openai_custom", "deepseek_custom",
  ]);

  // The engines that go through the cloud account are not offered for
  // chat history.
  const CHAT_HISTORY_ENGINES = Object.freeze([
    "google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup", "deepl",
    "chatgpt", "openai_custom", "deepseek_custom",
  ]);

  const NAME_ZH = Object.freeze({
    google_web: "谷歌网页",
    google: "谷歌",
    google_chrome: "谷歌Chrome",
    bing: "Bing",
    yandex: "Yandex",
    volc: "火山",
    deeplx: "DeepLX",
    backup: "备用",
    deepl: "DeepL",
    deepseek: "Deepseek-V4",
    volc_deepseek: "火山Deepseek-V4",
    qwen: "阿里Qwen2.5-7B-Instruct",
    hunyuan: "腾讯Hunyuan-MT-7B",
    glm: "智谱GLM-4-Flash",
    chatgpt: "ChatGPT",
    openai_custom: "OpenAI自定义",
    deepseek_custom: "Deepseek自定义",
  });

  const NAME_EN = Object.freeze({
    google_web: "Google Web",
    google: "Google",
    google_chrome: "Google Chrome",
    bing: "Bing",
    yandex: "Yandex",
    volc: "Volcengine",
    deeplx: "DeepLX",
    backup: "Backup",
    deepl: "DeepL",
    deepseek: "Deepseek-V4",
    volc_deepseek: "Volc Deepseek-V4",
    qwen: "Alibaba Qwen2.5-7B-Instruct",
    hunyuan: "Tencent Hunyuan-MT-7B",
    glm: "Zhipu GLM-4-Flash",
    chatgpt: "ChatGPT",
    openai_custom: "OpenAI Custom",
    deepseek_custom: "Deepseek Custom",
  });

  // What a keyed engine needs before it may be chosen.
  const READINESS = Object.freeze({
    deepl: {
      needs: ["deeplApiKey"],
      key: "engineNeedDeeplKey",
      zh: "请先在设置中填写 DeepL API Key。",
      en: "Please enter a DeepL API Key in settings.",
    },
    chatgpt: {
      needs: ["chatgptApiKey"],
      key: "engineNeedChatgptKey",
      zh: "请先填写 ChatGPT API Key",
      en: "Please set ChatGPT API Key first",
    },
    openai_custom: {
      needs: ["openaiCustomApiKey", "openaiCustomApiUrl", "openaiCustomModel"],
      key: "engineNeedOpenaiCustom",
      zh: "请先在设置中填写 OpenAI自定义 的接口地址、模型与 API Key。",
      en: "Please configure OpenAI Custom URL, model and API Key in settings.",
    },
    deepseek_custom: {
      needs: ["deepseekCustomApiKey"],
      key: "engineNeedDeepseekCustom",
      zh: "请先在设置中填写 Deepseek自定义 API Key。",
      en: "Please enter a Deepseek Custom API Key in settings.",
    },
  });

  const KEY_FIELDS = [
    "deeplApiKey", "chatgptApiKey", "openaiCustomApiKey", "openaiCustomApiUrl", "openaiCustomModel",
    "deepseekCustomApiKey",
  ];
  const DEFAULT_ENGINE = "google_web";
  const NOT_READY_TEXT = "Please configure API Key in settings.";
  const GATE_MARK = "__obEngineGateBound";

  function lowerLang(uiLang, dflt) {
    const v = uiLang === undefined || uiLang === null || uiLang === "" ? dflt : uiLang;
    return String(v).toLowerCase();
  }

  function nameMap(uiLang) {
    return lowerLang(uiLang, "zh").startsWith("zh") ? NAME_ZH : NAME_EN;
  }

  function hasOwn(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }

  function fillEngineSelect(selectEl, opts) {
    if (!selectEl) return "";
    const o = opts || {};
    const list = o.kind === "history" ? CHAT_HISTORY_ENGINES : GLOBAL_INPUT_ENGINES;
    const names = nameMap(o.uiLang || "zh");
    let wanted;
    if (o.value !== undefined && o.value !== null) wanted = String(o.value);
    else wanted = selectEl.value || DEFAULT_ENGINE;
    while (selectEl.options.length) selectEl.remove(0);
    const doc = selectEl.ownerDocument || document;
    for (const id of list) {
      const option = doc.createElement("option");
      option.value = id;
      option.textContent = hasOwn(names, id) ? names[id] : id;
      selectEl.appendChild(option);
    }
    const settled = list.indexOf(wanted) >= 0 ? wanted : DEFAULT_ENGINE;
    selectEl.value = settled;
    return settled;
  }

  // The key configuration of an account page: markers of whether each key
  // setting is filled in, from the translate configuration.
  function defaultKeyConfig() {
    const cfg = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot || {};
    const out = {};
    for (const field of KEY_FIELDS) {
      const v = cfg && typeof cfg === "object" ? cfg[field] : undefined;
      out[field] = v === undefined || v === null ? "" : String(v);
    }
    return out;
  }

  function readinessMessage(rule, uiLang) {
    const fallback = lowerLang(uiLang, "zh").startsWith("en") ? rule.en : rule.zh;
    const pack = window.__ombrelinPageI18n;
    if (pack && typeof pack.t === "function") {
      try {
        return pack.t(uiLang, rule.key, fallback);
      } catch (_) {
        return fallback;
      }
    }
    return fallback;
  }

  function checkKeyedEngineReady(engine, keyCfg, uiLang) {
    const rule = hasOwn(READINESS, engine) ? READINESS[engine] : null;
    if (!rule) return { ok: true, engine: engine };
    const cfg = keyCfg && typeof keyCfg === "object" ? keyCfg : {};
    const missing = rule.needs.some(function (field) {
      const v = cfg[field];
      return String(v === undefined || v === null ? "" : v).trim() === "";
    });
    if (!missing) return { ok: true, engine: engine };
    return { ok: false, engine: engine, error: readinessMessage(rule, uiLang) };
  }

  function guardLang(opts) {
    try {
      if (typeof opts.uiLang === "function") return opts.uiLang() || "zh";
      if (opts.uiLang) return String(opts.uiLang);
      const pack = window.__ombrelinPageI18n;
      if (pack && typeof pack.getUiLang === "function") return pack.getUiLang();
      const cat = window.OmbrelinI18n;
      if (cat && typeof cat.getLang === "function") return cat.getLang();
      return "zh";
    } catch (_) {
      return "zh";
    }
  }

  function keyConfigOf(opts) {
    if (typeof opts.getKeyConfig === "function") {
      try {
        const cfg = opts.getKeyConfig();
        if (cfg && typeof cfg === "object") return cfg;
      } catch (_) {
        // A failing key source falls back to the page's configuration.
      }
    }
    return defaultKeyConfig();
  }

  function showNotice(message) {
    const fns = [window.__ombrelinNotice, window.__ombrelinAlert, window.appAlert, window.alert];
    for (const fn of fns) {
      if (typeof fn === "function") {
        try {
          fn.call(window, message);
        } catch (_) {
          // Nothing else to show it with.
        }
        return;
      }
    }
  }

  function bindEngineGate(selectEl, opts) {
    if (!selectEl || selectEl[GATE_MARK]) return;
    const o = opts || {};
    selectEl[GATE_MARK] = true;
    if (!selectEl.__obAllowedEngine) {
      selectEl.__obAllowedEngine = selectEl.value || o.fallback || DEFAULT_ENGINE;
    }
    selectEl.addEventListener("change", function () {
      const previous = selectEl.__obAllowedEngine || o.fallback || DEFAULT_ENGINE;
      try {
        const chosen = selectEl.value || DEFAULT_ENGINE;
        const readiness = checkKeyedEngineReady(chosen, keyConfigOf(o), guardLang(o));
        if (!readiness.ok) {
          showNotice(readiness.error || NOT_READY_TEXT);
          selectEl.value = previous;
          if (typeof o.onKeyMissing === "function") {
            try {
              o.onKeyMissing(chosen, readiness);
            } catch (_) {
              // A failing callback never breaks the guard.
            }
          }
          return;
        }
        selectEl.__obAllowedEngine = chosen;
        if (typeof o.onAllowed === "function") {
          try {
            o.onAllowed(chosen);
          } catch (_) {
            // The engine was accepted; the caller's failure does not undo it.
          }
        }
      } catch (_) {
        selectEl.value = previous;
      }
    });
  }

  window.__ombrelinEngineList = {
    GLOBAL_INPUT_ENGINES: GLOBAL_INPUT_ENGINES,
    CHAT_HISTORY_ENGINES: CHAT_HISTORY_ENGINES,
    NAME_ZH: NAME_ZH,
    NAME_EN: NAME_EN,
    nameMap: nameMap,
    fillEngineSelect: fillEngineSelect,
    checkKeyedEngineReady: checkKeyedEngineReady,
    bindEngineGate: bindEngineGate,
  };
})();
