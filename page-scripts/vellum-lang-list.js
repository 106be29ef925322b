"use strict";
// The languages translation can use, with their names in Chinese and English,
// the order they are offered in, the wording of the "auto" entry, and a
// searchable picker that turns a select into a text field with a filtered
// drop-down. The same text runs in the settings page and in every account
// page. It also holds the one reading of a language value that every reader
// shares with the program: isAutoLang ("no language chosen"), isListedLang
// (a code the settings take) and userLang (the language the user writes
// in); the program's own rule reads the same cases alike (a test holds them
// to one table).
(function () {
  if (window.__ombrelinLangList) return;

  // [code, Chinese name, English name]; Google-style translation codes.
  const LANGUAGES = [
    ["aa", "阿法尔语", "Afar"],
    ["ab", "阿布哈兹语", "Abkhaz"],
    ["ace", "亚齐语", "Acehnese"],
    ["ach", "阿乔利语", "Acholi"],
    ["af", "南非荷兰语", "Afrikaans"],
    ["ak", "契维语（阿坎语）", "Twi (Akan)"],
    ["alz", "阿卢尔语", "Alur"],
    ["am", "阿姆哈拉语", "Amharic"],
    ["ar", "阿拉伯语", "Arabic"],
    ["as", "阿萨姆语", "Assamese"],
    ["av", "阿瓦尔语", "Avar"],
    ["awa", "阿瓦德语", "Awadhi"],
    ["ay", "艾马拉语", "Aymara"],
    ["az", "阿塞拜疆语", "Azerbaijani"],
    ["ba", "巴什基尔语", "Bashkir"],
    ["bal", "俾路支语", "Baluchi"],
    ["ban", "巴厘语", "Balinese"],
    ["bbc", "巴塔克托巴语", "Batak Toba"],
    ["bci", "包勒语", "Baoulé"],
    ["be", "白俄罗斯语", "Belarusian"],
    ["bem", "本巴语", "Bemba"],
    ["ber", "塔马齐格特语（提非纳文）", "Tamazight (Tifinagh)"],
    ["ber-Latn", "塔马齐格特语", "Tamazight"],
    ["bew", "贝塔维语", "Betawi"],
    ["bg", "保加利亚语", "Bulgarian"],
    ["bho", "博杰普尔语", "Bhojpuri"],
    ["bik", "比科尔语", "Bikol"],
    ["bm", "班巴拉语", "Bambara"],
    ["bm-Nkoo", "恩科语", "NKo"],
    ["bn", "孟加拉语", "Bengali"],
    ["bo", "藏语", "Tibetan"],
    ["br", "布列塔尼语", "Breton"],
    ["bs", "波斯尼亚语", "Bosnian"],
    ["bts", "巴塔克西马隆贡语", "Batak Simalungun"],
    ["btx", "巴塔克卡罗语", "Batak Karo"],
    ["bua", "布里亚特语", "Buryat"],
    ["ca", "加泰罗尼亚语", "Catalan"],
    ["ce", "车臣语", "Chechen"],
    ["ceb", "宿务语", "Cebuano"],
    ["cgg", "奇加语", "Chiga"],
    ["ch", "查莫罗语", "Chamorro"],
    ["chk", "楚克语", "Chuukese"],
    ["chm", "草原马里语", "Meadow Mari"],
    ["ckb", "库尔德语（索拉尼）", "Kurdish (Sorani)"],
    ["cnh", "哈卡钦语", "Hakha Chin"],
    ["co", "科西嘉语", "Corsican"],
    ["crh", "克里米亚鞑靼语（西里尔文）", "Crimean Tatar (Cyrillic)"],
    ["crh-Latn", "克里米亚鞑靼语（拉丁文）", "Crimean Tatar (Latin)"],
    ["crs", "塞舌尔克里奥尔语", "Seychellois Creole"],
    ["cs", "捷克语", "Czech"],
    ["cv", "楚瓦什语", "Chuvash"],
    ["cy", "威尔士语", "Welsh"],
    ["da", "丹麦语", "Danish"],
    ["de", "德语", "German"],
    ["din", "丁卡语", "Dinka"],
    ["doi", "多格拉语", "Dogri"],
    ["dov", "栋贝语", "Dombe"],
    ["dv", "迪维希语", "Dhivehi"],
    ["dyu", "迪尤拉语", "Dyula"],
    ["dz", "宗卡语", "Dzongkha"],
    ["ee", "埃维语", "Ewe"],
    ["el", "希腊语", "Greek"],
    ["en", "英语", "English"],
    ["eo", "世界语", "Esperanto"],
    ["es", "西班牙语", "Spanish"],
    ["et", "爱沙尼亚语", "Estonian"],
    ["eu", "巴斯克语", "Basque"],
    ["fa", "波斯语", "Persian"],
    ["fa-AF", "达里语", "Dari"],
    ["ff", "富拉语", "Fulani"],
    ["fi", "芬兰语", "Finnish"],
    ["fj", "斐济语", "Fijian"],
    ["fo", "法罗语", "Faroese"],
    ["fon", "丰语", "Fon"],
    ["fr", "法语", "French"],
    ["fr-CA", "法语（加拿大）", "French (Canada)"],
    ["fur", "弗留利语", "Friulian"],
    ["fy", "弗里斯兰语", "Frisian"],
    ["ga", "爱尔兰语", "Irish"],
    ["gaa", "加语", "Ga"],
    ["gd", "苏格兰盖尔语", "Scots Gaelic"],
    ["gl", "加利西亚语", "Galician"],
    ["gn", "瓜拉尼语", "Guarani"],
    ["gom", "孔卡尼语", "Konkani"],
    ["gu", "古吉拉特语", "Gujarati"],
    ["gv", "马恩岛语", "Manx"],
    ["ha", "豪萨语", "Hausa"],
    ["haw", "夏威夷语", "Hawaiian"],
    ["hi", "印地语", "Hindi"],
    ["hil", "希利盖农语", "Hiligaynon"],
    ["hmn", "苗语", "Hmong"],
    ["hr", "克罗地亚语", "Croatian"],
    ["hrx", "洪斯吕克语", "Hunsrik"],
    ["ht", "海地克里奥尔语", "Haitian Creole"],
    ["hu", "匈牙利语", "Hungarian"],
    ["hy", "亚美尼亚语", "Armenian"],
    ["iba", "伊班语", "Iban"],
    ["id", "印尼语", "Indonesian"],
    ["ig", "伊博语", "Igbo"],
    ["ilo", "伊洛卡诺语", "Ilocano"],
    ["is", "冰岛语", "Icelandic"],
    ["it", "意大利语", "Italian"],
    ["iu", "因纽特语（音节文字）", "Inuktut (Syllabics)"],
    ["iu-Latn", "因纽特语（拉丁文）", "Inuktut (Latin)"],
    ["iw", "希伯来语", "Hebrew"],
    ["ja", "日语", "Japanese"],
    ["jam", "牙买加克里奥尔语", "Jamaican Patois"],
    ["jw", "爪哇语", "Javanese"],
    ["ka", "格鲁吉亚语", "Georgian"],
    ["kac", "景颇语", "Jingpo"],
    ["kek", "凯克奇语", "Q'eqchi'"],
    ["kg", "刚果语", "Kikongo"],
    ["kha", "卡西语", "Khasi"],
    ["kk", "哈萨克语", "Kazakh"],
    ["kl", "格陵兰语", "Kalaallisut"],
    ["km", "高棉语", "Khmer"],
    ["kn", "卡纳达语", "Kannada"],
    ["ko", "韩语", "Korean"],
    ["kr", "卡努里语", "Kanuri"],
    ["kri", "克里奥语", "Krio"],
    ["ktu", "基图巴语", "Kituba"],
    ["ku", "库尔德语（库尔曼吉）", "Kurdish (Kurmanji)"],
    ["kv", "科米语", "Komi"],
    ["ky", "吉尔吉斯语", "Kyrgyz"],
    ["la", "拉丁语", "Latin"],
    ["lb", "卢森堡语", "Luxembourgish"],
    ["lg", "卢干达语", "Luganda"],
    ["li", "林堡语", "Limburgish"],
    ["lij", "利古里亚语", "Ligurian"],
    ["lmo", "伦巴第语", "Lombard"],
    ["ln", "林加拉语", "Lingala"],
    ["lo", "老挝语", "Lao"],
    ["lt", "立陶宛语", "Lithuanian"],
    ["ltg", "拉特加莱语", "Latgalian"],
    ["lua", "卢巴-卢卢阿语", "Luba-Lulua"],
    ["luo", "卢奥语", "Luo"],
    ["lus", "米佐语", "Mizo"],
    ["lv", "拉脱维亚语", "Latvian"],
    ["mad", "马都拉语", "Madurese"],
    ["mai", "迈蒂利语", "Maithili"],
    ["mak", "望加锡语", "Makassar"],
    ["mam", "马姆语", "Mam"],
    ["mfe", "毛里求斯克里奥尔语", "Mauritian Creole"],
    ["mg", "马达加斯加语", "Malagasy"],
    ["mh", "马绍尔语", "Marshallese"],
    ["mi", "毛利语", "Maori"],
    ["min", "米南加保语", "Minang"],
    ["mk", "马其顿语", "Macedonian"],
    ["ml", "马拉雅拉姆语", "Malayalam"],
    ["mn", "蒙古语", "Mongolian"],
    ["mni-Mtei", "梅泰语（曼尼普尔语）", "Meiteilon (Manipuri)"],
    ["mr", "马拉地语", "Marathi"],
    ["ms", "马来语", "Malay"],
    ["ms-Arab", "马来语（爪夷文）", "Malay (Jawi)"],
    ["mt", "马耳他语", "Maltese"],
    ["mwr", "马尔瓦里语", "Marwadi"],
    ["my", "缅甸语", "Myanmar (Burmese)"],
    ["ndc-ZW", "恩道语", "Ndau"],
    ["ne", "尼泊尔语", "Nepali"],
    ["new", "尼瓦尔语", "Nepalbhasa (Newari)"],
    ["nhe", "纳瓦特尔语（东瓦斯特卡）", "Nahuatl (Eastern Huasteca)"],
    ["nl", "荷兰语", "Dutch"],
    ["no", "挪威语", "Norwegian"],
    ["nr", "南恩德贝莱语", "Ndebele (South)"],
    ["nso", "北索托语", "Sepedi"],
    ["nus", "努尔语", "Nuer"],
    ["ny", "齐切瓦语", "Chichewa"],
    ["oc", "奥克语", "Occitan"],
    ["om", "奥罗莫语", "Oromo"],
    ["or", "奥里亚语", "Odia (Oriya)"],
    ["os", "奥塞梯语", "Ossetian"],
    ["pa", "旁遮普语（古木基文）", "Punjabi (Gurmukhi)"],
    ["pa-Arab", "旁遮普语（沙木基文）", "Punjabi (Shahmukhi)"],
    ["pag", "邦阿西楠语", "Pangasinan"],
    ["pam", "邦板牙语", "Pampanga"],
    ["pap", "帕皮阿门托语", "Papiamento"],
    ["pl", "波兰语", "Polish"],
    ["ps", "普什图语", "Pashto"],
    ["pt", "葡萄牙语（巴西）", "Portuguese (Brazil)"],
    ["pt-PT", "葡萄牙语（葡萄牙）", "Portuguese (Portugal)"],
    ["qu", "克丘亚语", "Quechua"],
    ["rn", "基隆迪语", "Rundi"],
    ["ro", "罗马尼亚语", "Romanian"],
    ["rom", "罗姆语", "Romani"],
    ["ru", "俄语", "Russian"],
    ["rw", "卢旺达语", "Kinyarwanda"],
    ["sa", "梵语", "Sanskrit"],
    ["sah", "雅库特语", "Yakut"],
    ["sat", "桑塔利语（桑塔利文）", "Santali (Ol Chiki)"],
    ["sat-Latn", "桑塔利语（拉丁文）", "Santali (Latin)"],
    ["scn", "西西里语", "Sicilian"],
    ["sd", "信德语", "Sindhi"],
    ["se", "北萨米语", "Northern Sami"],
    ["sg", "桑戈语", "Sango"],
    ["shn", "掸语", "Shan"],
    ["si", "僧伽罗语", "Sinhala"],
    ["sk", "斯洛伐克语", "Slovak"],
    ["sl", "斯洛文尼亚语", "Slovenian"],
    ["sm", "萨摩亚语", "Samoan"],
    ["sn", "绍纳语", "Shona"],
    ["so", "索马里语", "Somali"],
    ["sq", "阿尔巴尼亚语", "Albanian"],
    ["sr", "塞尔维亚语", "Serbian"],
    ["ss", "斯威士语", "Swati"],
    ["st", "南索托语", "Sesotho"],
    ["su", "巽他语", "Sundanese"],
    ["sus", "苏苏语", "Susu"],
    ["sv", "瑞典语", "Swedish"],
    ["sw", "斯瓦希里语", "Swahili"],
    ["szl", "西里西亚语", "Silesian"],
    ["ta", "泰米尔语", "Tamil"],
    ["tcy", "图卢语", "Tulu"],
    ["te", "泰卢固语", "Telugu"],
    ["tet", "德顿语", "Tetum"],
    ["tg", "塔吉克语", "Tajik"],
    ["th", "泰语", "Thai"],
    ["ti", "提格利尼亚语", "Tigrinya"],
    ["tiv", "蒂夫语", "Tiv"],
    ["tk", "土库曼语", "Turkmen"],
    ["tl", "菲律宾语", "Filipino"],
    ["tn", "茨瓦纳语", "Tswana"],
    ["to", "汤加语", "Tongan"],
    ["tpi", "托克皮辛语", "Tok Pisin"],
    ["tr", "土耳其语", "Turkish"],
    ["trp", "科克博罗克语", "Kokborok"],
    ["ts", "聪加语", "Tsonga"],
    ["tt", "鞑靼语", "Tatar"],
    ["tum", "通布卡语", "Tumbuka"],
    ["ty", "塔希提语", "Tahitian"],
    ["tyv", "图瓦语", "Tuvan"],
    ["udm", "乌德穆尔特语", "Udmurt"],
    ["ug", "维吾尔语", "Uyghur"],
    ["uk", "乌克兰语", "Ukrainian"],
    ["ur", "乌尔都语", "Urdu"],
    ["uz", "乌兹别克语", "Uzbek"],
    ["ve", "文达语", "Venda"],
    ["vec", "威尼斯语", "Venetian"],
    ["vi", "越南语", "Vietnamese"],
    ["war", "瓦瑞语", "Waray"],
    ["wo", "沃洛夫语", "Wolof"],
    ["xh", "科萨语", "Xhosa"],
    ["yi", "意第绪语", "Yiddish"],
    ["yo", "约鲁巴语", "Yoruba"],
    ["yua", "尤卡坦玛雅语", "Yucatec Maya"],
    ["yue", "粤语", "Cantonese"],
    ["zap", "萨波特克语", "Zapotec"],
    ["zh-CN", "中文（简体）", "Chinese (Simplified)"],
    ["zh-TW", "中文（繁体）", "Chinese (Traditional)"],
    ["zu", "祖鲁语", "Zulu"],
  ];

  const PINNED_TRANSLATE_LANGS = Object.freeze([
    "en", "es", "fr", "de", "ar", "ru", "pt", "pt-PT", "ja", "ko", "hi", "tr", "th", "it", "nl", "vi", "id",
    "ms", "ms-Arab", "pl", "bn", "ur",
  ]);

  const zh = {};
  const en = {};
  for (const [code, zhName, enName] of LANGUAGES) {
    zh[code] = zhName;
    en[code] = enName;
  }
  const LANG_NAMES = Object.freeze({ zh: Object.freeze(zh), en: Object.freeze(en) });
  const LANG_CODES = Object.freeze(LANGUAGES.map(function (entry) {
    return entry[0];
  }));
  const LISTED = new Set(LANG_CODES);

  // White space at either end as the program trims it (Unicode
  // White_Space), which is not String.prototype.trim's set: that one keeps
  // U+0085 and drops U+FEFF.
  const EDGE_SPACE = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;

  function programTrim(value) {
    return String(value === undefined || value === null ? "" : value).replace(EDGE_SPACE, "");
  }

  // Lower case of A-Z only, as the program folds codes: String's own folds
  // other letters too (the Kelvin sign becomes "k").
  function asciiLower(text) {
    return text.replace(/[A-Z]/g, function (c) {
      return c.toLowerCase();
    });
  }

  // "No language chosen": trimmed and in ASCII lower case, the value is "",
  // "auto" or "unknown". A missing value is none chosen either.
  function isAutoLang(value) {
    const v = asciiLower(programTrim(value));
    return v === "" || v === "auto" || v === "unknown";
  }

  // A code of the list exactly as it is written there: what the settings
  // take for the user's and the customers' language besides "auto".
  function isListedLang(value) {
    return typeof value === "string" && LISTED.has(value);
  }

  // The interface language the program reads from a ui_lang value: "en"
  // when, trimmed and in ASCII lower case, it is "en" or begins with "en-"
  // or "en_"; "zh" otherwise.
  function uiLangCode(value) {
    const v = asciiLower(programTrim(value));
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  // The language the user writes in: |source| (the translate_source_lang
  // setting), or while that reads as auto, the interface language's ("en"
  // for English, "zh-CN" otherwise).
  function userLang(source, uiLang) {
    if (isAutoLang(source)) return uiLangCode(uiLang) === "en" ? "en" : "zh-CN";
    return programTrim(source);
  }

  const AUTO_LABELS = Object.freeze({
    defaultCustomer: { zh: "自动识别（根据号码区号推断）", en: "Auto detect (by phone country code)" },
    detect: { zh: "自动检测语言", en: "Auto detect" },
  });
  const SEARCH_TEXTS = Object.freeze({
    zh: { placeholder: "搜索语言...", empty: "未找到匹配语言" },
    en: { placeholder: "Search languages...", empty: "No matching language" },
  });
  const MAX_ITEMS = 300;
  const STYLE_ID = "ombrelin-lang-search-styles";
  const OUTSIDE_FLAG = "__ombrelinLangSearchOutsideBound";

  function hasOwn(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }

  function normalizeUi(ui) {
    const v = String(ui === undefined || ui === null ? "zh" : ui)
      .trim()
      .toLowerCase()
      .replace(/_/g, "-");
    if (v.startsWith("zh")) return "zh";
    if (v.startsWith("en")) return "en";
    return "zh";
  }

  function autoLabel(ui, kind) {
    const labels = kind === "defaultCustomer" ? AUTO_LABELS.defaultCustomer : AUTO_LABELS.detect;
    return labels[normalizeUi(ui)];
  }

  function nameCompare(lang) {
    try {
      const collator = new Intl.Collator(lang === "zh" ? "zh-CN" : "en", { sensitivity: "base" });
      return function (a, b) {
        return collator.compare(a, b);
      };
    } catch (_) {
      return function (a, b) {
        return a < b ? -1 : a > b ? 1 : 0;
      };
    }
  }

  function listTranslateLanguages(uiLang, extras) {
    const lang = normalizeUi(uiLang);
    const names = LANG_NAMES[lang];
    const x = extras || {};
    const out = [];
    if (x.includeAuto !== false) out.push({ value: "auto", text: autoLabel(lang, x.autoKind || "detect") });
    const compare = nameCompare(lang);
    const codes = Object.keys(names).sort(function (a, b) {
      const ra = PINNED_TRANSLATE_LANGS.indexOf(a);
      const rb = PINNED_TRANSLATE_LANGS.indexOf(b);
      if (ra >= 0 || rb >= 0) {
        if (ra < 0) return 1;
        if (rb < 0) return -1;
        return ra - rb;
      }
      return compare(names[a], names[b]);
    });
    for (const code of codes) out.push({ value: code, text: names[code] });
    return out;
  }

  function formatLanguageDisplayName(code, uiLang) {
    const lang = normalizeUi(uiLang);
    const c = code === undefined || code === null ? "" : String(code);
    if (isAutoLang(c)) return autoLabel(lang, "detect");
    if (hasOwn(LANG_NAMES[lang], c)) return LANG_NAMES[lang][c];
    if (hasOwn(LANG_NAMES.en, c)) return LANG_NAMES.en[c];
    if (hasOwn(LANG_NAMES.zh, c)) return LANG_NAMES.zh[c];
    return c;
  }

  function fillSelect(selectEl, opts) {
    if (!selectEl) return;
    const o = opts || {};
    const before = selectEl.value;
    const list = listTranslateLanguages(o.uiLang || "zh", { includeAuto: o.includeAuto, autoKind: o.autoKind });
    while (selectEl.options.length) selectEl.remove(0);
    const doc = selectEl.ownerDocument || document;
    for (const entry of list) {
      if (!entry.value) continue;
      const option = doc.createElement("option");
      option.value = entry.value;
      option.textContent = entry.text;
      selectEl.appendChild(option);
    }
    const wanted = o.value !== undefined && o.value !== null ? String(o.value) : before;
    if (!wanted) return;
    selectEl.value = wanted;
    if (selectEl.value !== wanted) {
      const option = doc.createElement("option");
      option.value = wanted;
      option.textContent = formatLanguageDisplayName(wanted, o.uiLang || "zh") || wanted;
      selectEl.insertBefore(option, selectEl.firstChild);
      selectEl.value = wanted;
    }
  }

  // ---- searchable picker ----

  const STYLE_TEXT = [
    ".lang-search-select-native{position:absolute!important;width:1px!important;height:1px!important;",
    "overflow:hidden!important;clip:rect(0 0 0 0)!important;clip-path:inset(50%)!important;",
    "pointer-events:none!important;opacity:0!important;margin:0!important;padding:0!important;border:0!important}",
    ".lang-search-select{position:relative;width:100%}",
    ".lang-search-select-input{width:100%;height:36px;padding:0 10px;border:1px solid #ced4da;border-radius:8px;",
    "background:#fff;font-size:13px;color:#343a40;outline:none;box-sizing:border-box}",
    ".lang-search-select-dropdown{position:absolute;top:calc(100% + 4px);left:0;right:0;max-height:260px;",
    "overflow-y:auto;background:#fff;color:#343a40;border:1px solid #ced4da;border-radius:10px;",
    "box-shadow:0 8px 24px rgba(0,0,0,.12);z-index:100000}",
    ".lang-search-select-dropdown[hidden]{display:none}",
    ".lang-search-select-item{padding:10px 12px;cursor:pointer;user-select:none;font-size:13px;line-height:16px}",
    ".lang-search-select-item:hover,.lang-search-select-item.is-active{background:rgba(0,0,0,.06)}",
    ".lang-search-select-empty{padding:10px 12px;font-size:12px;color:#868e96}",
  ].join("");

  function ensureStyles(doc) {
    if (doc.getElementById(STYLE_ID)) return;
    const style = doc.createElement("style");
    style.id = STYLE_ID;
    style.textContent = STYLE_TEXT;
    (doc.head || doc.documentElement).appendChild(style);
  }

  // The search field's own texts in the wrapper's interface language.
  function searchText(wrap, key) {
    return SEARCH_TEXTS[normalizeUi(wrap.getAttribute("data-ui-lang"))][key];
  }

  function partsOf(wrap) {
    return {
      select: wrap.querySelector("select"),
      input: wrap.querySelector("input.lang-search-select-input"),
      dropdown: wrap.querySelector(".lang-search-select-dropdown"),
    };
  }

  function syncSearchInput(wrap) {
    if (!wrap || typeof wrap.querySelector !== "function") return;
    const p = partsOf(wrap);
    if (!p.select || !p.input) return;
    const value = p.select.value;
    const option = Array.from(p.select.options).find(function (o) {
      return o.value === value;
    });
    p.input.value = option ? option.text : formatLanguageDisplayName(value, wrap.getAttribute("data-ui-lang") || "zh");
    p.input.placeholder = searchText(wrap, "placeholder");
  }

  function renderDropdown(wrap, query) {
    const p = partsOf(wrap);
    if (!p.select || !p.dropdown) return;
    const doc = wrap.ownerDocument;
    const q = String(query || "").trim().toLowerCase();
    const entries = Array.from(p.select.options)
      .filter(function (o) {
        return o.value !== "";
      })
      .map(function (o) {
        return { value: o.value, text: o.text };
      })
      .filter(function (e) {
        return !q || e.text.toLowerCase().indexOf(q) >= 0 || e.value.toLowerCase().indexOf(q) >= 0;
      });
    p.dropdown.textContent = "";
    if (!entries.length) {
      const empty = doc.createElement("div");
      empty.className = "lang-search-select-empty";
      empty.textContent = searchText(wrap, "empty");
      p.dropdown.appendChild(empty);
    } else {
      for (const e of entries.slice(0, MAX_ITEMS)) {
        const item = doc.createElement("div");
        item.className = "lang-search-select-item" + (e.value === p.select.value ? " is-active" : "");
        item.setAttribute("role", "option");
        item.setAttribute("data-value", e.value);
        item.textContent = e.text;
        p.dropdown.appendChild(item);
      }
    }
    p.dropdown.hidden = false;
  }

  function closeSearchDropdown(wrap, restore) {
    const p = partsOf(wrap);
    if (p.dropdown) {
      p.dropdown.hidden = true;
      p.dropdown.textContent = "";
    }
    if (restore) syncSearchInput(wrap);
  }

  function allWrappers(doc) {
    return Array.from(doc.querySelectorAll(".lang-search-select[data-lang-search-bound='1']"));
  }

  function openSearchDropdown(wrap, useCurrentInput) {
    for (const other of allWrappers(wrap.ownerDocument)) {
      if (other !== wrap) closeSearchDropdown(other, false);
    }
    const p = partsOf(wrap);
    renderDropdown(wrap, useCurrentInput && p.input ? p.input.value : "");
  }

  function choose(wrap, value) {
    const p = partsOf(wrap);
    p.select.value = value;
    p.select.dispatchEvent(new (wrap.ownerDocument.defaultView || window).Event("change", { bubbles: true }));
    syncSearchInput(wrap);
    closeSearchDropdown(wrap, false);
  }

  function bindOutside(doc) {
    const win = doc.defaultView || window;
    if (win[OUTSIDE_FLAG]) return;
    win[OUTSIDE_FLAG] = true;
    const onPress = function (event) {
      const target = event.target;
      const inside =
        target && typeof target.closest === "function" && target.closest(".lang-search-select[data-lang-search-bound='1']");
      if (inside) return;
      for (const wrap of allWrappers(doc)) closeSearchDropdown(wrap, true);
    };
    doc.addEventListener("pointerdown", onPress, true);
    // Pages without pointer events report the press as a mouse press.
    if (!("PointerEvent" in win)) doc.addEventListener("mousedown", onPress, true);
  }

  function enhanceSelect(selectEl, opts) {
    if (!selectEl || selectEl.nodeType !== 1) return undefined;
    const o = opts || {};
    const doc = selectEl.ownerDocument;
    ensureStyles(doc);
    let wrap = selectEl.parentElement && selectEl.parentElement.classList.contains("lang-search-select") ? selectEl.parentElement : null;
    if (!wrap) {
      const parent = selectEl.parentElement;
      if (!parent) return undefined;
      wrap = doc.createElement("div");
      wrap.className = "lang-search-select";
      if (selectEl.id) wrap.setAttribute("data-lang-search", selectEl.id);
      wrap.setAttribute("data-ui-lang", o.uiLang ? String(o.uiLang) : "zh");
      const input = doc.createElement("input");
      input.type = "text";
      input.className = "lang-search-select-input";
      if (selectEl.id) input.id = selectEl.id + "-input";
      input.setAttribute("autocomplete", "off");
      input.setAttribute("spellcheck", "false");
      input.placeholder = searchText(wrap, "placeholder");
      if (o.inputStyle) input.setAttribute("style", String(o.inputStyle));
      const dropdown = doc.createElement("div");
      dropdown.className = "lang-search-select-dropdown";
      dropdown.setAttribute("role", "listbox");
      dropdown.hidden = true;
      if (o.dropdownStyle) dropdown.setAttribute("style", String(o.dropdownStyle));
      parent.insertBefore(wrap, selectEl);
      wrap.appendChild(selectEl);
      wrap.appendChild(input);
      wrap.appendChild(dropdown);
    }
    selectEl.classList.add("lang-search-select-native");
    selectEl.setAttribute("tabindex", "-1");
    selectEl.setAttribute("aria-hidden", "true");
    if (wrap.getAttribute("data-lang-search-bound") === "1") {
      syncSearchInput(wrap);
      return wrap;
    }
    wrap.setAttribute("data-lang-search-bound", "1");
    const p = partsOf(wrap);
    p.input.addEventListener("focus", function () {
      openSearchDropdown(wrap, false);
      try {
        p.input.select();
      } catch (_) {
        // Selecting is a convenience only.
      }
    });
    // A press that brings the focus would place the caret after the focus
    // handler selected the text (the engine puts it where the button is
    // released): that release keeps the selection, and the click selects
    // again, so that what is typed next replaces the text shown. A press in
    // a box that has the focus already only moves the caret.
    let focusingPress = false;
    p.input.addEventListener("mousedown", function () {
      focusingPress = doc.activeElement !== p.input;
    });
    p.input.addEventListener("mouseup", function (event) {
      if (focusingPress) event.preventDefault();
    });
    p.input.addEventListener("click", function () {
      openSearchDropdown(wrap, false);
      if (!focusingPress) return;
      focusingPress = false;
      try {
        p.input.select();
      } catch (_) {
        // Selecting is a convenience only.
      }
    });
    p.input.addEventListener("input", function () {
      openSearchDropdown(wrap, true);
    });
    p.input.addEventListener("keydown", function (event) {
      if (event.key === "Escape") {
        event.preventDefault();
        closeSearchDropdown(wrap, true);
        return;
      }
      if (event.key !== "Enter") return;
      const q = p.input.value.trim().toLowerCase();
      if (!q) return;
      const match = Array.from(p.select.options).find(function (opt) {
        return opt.value !== "" && (opt.text.toLowerCase() === q || opt.value.toLowerCase() === q);
      });
      if (!match) return;
      event.preventDefault();
      choose(wrap, match.value);
    });
    p.dropdown.addEventListener("mousedown", function (event) {
      const item = event.target && event.target.closest ? event.target.closest(".lang-search-select-item") : null;
      if (!item || !p.dropdown.contains(item)) return;
      event.preventDefault();
      choose(wrap, item.getAttribute("data-value"));
    });
    const stop = function (event) {
      event.stopPropagation();
    };
    wrap.addEventListener("pointerdown", stop);
    wrap.addEventListener("mousedown", stop);
    bindOutside(doc);
    syncSearchInput(wrap);
    return wrap;
  }

  window.__ombrelinLangList = {
    langNames: LANG_NAMES,
    codes: LANG_CODES,
    isAutoLang: isAutoLang,
    isListedLang: isListedLang,
    uiLangCode: uiLangCode,
    userLang: userLang,
    listTranslateLanguages: listTranslateLanguages,
    formatLanguageDisplayName: formatLanguageDisplayName,
    fillSelect: fillSelect,
    enhanceSelect: enhanceSelect,
    syncSearchInput: syncSearchInput,
    autoLabel: autoLabel,
  };
})();
