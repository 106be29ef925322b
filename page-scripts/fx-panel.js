// Currency converter of an account page: a floating panel, kept open beside
// the chat, that converts an amount or a small arithmetic expression from a
// source to a target currency, lists reference rates against the target and
// copies the result. Opened by the FX button of the conversation header with
// the contact's currency when known. Rates come from fetch_fx_rates (CNY
// based) and are kept in the page's storage for an hour.
//
// Publishes window.__ombrelinShowFxPopup (also showCurrencyConverterPopup of
// window.__ombrelinTranslateHelpers); installs once.
(function () {
  "use strict";

  if (window.__ombrelinFxInstalled) return;
  window.__ombrelinFxInstalled = true;

  const CACHE_PREFIX = "fx_rates_cache_";
  const CACHE_TTL_MS = 60 * 60 * 1000;
  const KEY_PINNED = "fx_pinned_currencies";
  const KEY_TARGET = "fx_manual_target_currency";
  const KEY_POS = "fx_panel_pos";
  const STYLE_ID = "ombrelin-fx-style";

  // Code, Chinese name, English name.
  const CATALOGUE =
    "AED|阿联酋迪拉姆|UAE Dirham;AFN|阿富汗尼|Afghan Afghani;ALL|阿尔巴尼亚列克|Albanian Lek;AMD|亚美尼亚德拉姆|Armenian Dram;" +
    "AOA|安哥拉宽扎|Angolan Kwanza;ARS|阿根廷比索|Argentine Peso;AUD|澳元|Australian Dollar;AWG|阿鲁巴弗罗林|Aruban Florin;" +
    "AZN|阿塞拜疆马纳特|Azerbaijani Manat;BAM|波黑可兑换马克|Bosnia-Herzegovina Convertible Mark;BBD|巴巴多斯元|Barbadian Dollar;" +
    "BDT|孟加拉塔卡|Bangladeshi Taka;BGN|保加利亚列弗|Bulgarian Lev;BHD|巴林第纳尔|Bahraini Dinar;BIF|布隆迪法郎|Burundian Franc;" +
    "BMD|百慕大元|Bermudian Dollar;BND|文莱元|Brunei Dollar;BOB|玻利维亚诺|Bolivian Boliviano;BRL|巴西雷亚尔|Brazilian Real;" +
    "BSD|巴哈马元|Bahamian Dollar;BTN|不丹努尔特鲁姆|Bhutanese Ngultrum;BWP|博茨瓦纳普拉|Botswana Pula;BYN|白俄罗斯卢布|Belarusian Ruble;" +
    "BZD|伯利兹元|Belize Dollar;CAD|加元|Canadian Dollar;CDF|刚果法郎|Congolese Franc;CHF|瑞士法郎|Swiss Franc;CLP|智利比索|Chilean Peso;" +
    "CNY|人民币|Chinese Yuan;COP|哥伦比亚比索|Colombian Peso;CRC|哥斯达黎加科朗|Costa Rican Colón;CUP|古巴比索|Cuban Peso;" +
    "CVE|佛得角埃斯库多|Cape Verdean Escudo;CZK|捷克克朗|Czech Koruna;DJF|吉布提法郎|Djiboutian Franc;DKK|丹麦克朗|Danish Krone;" +
    "DOP|多米尼加比索|Dominican Peso;DZD|阿尔及利亚第纳尔|Algerian Dinar;EGP|埃及镑|Egyptian Pound;ERN|厄立特里亚纳克法|Eritrean Nakfa;" +
    "ETB|埃塞俄比亚比尔|Ethiopian Birr;EUR|欧元|Euro;FJD|斐济元|Fijian Dollar;FKP|福克兰群岛镑|Falkland Islands Pound;GBP|英镑|British Pound;" +
    "GEL|格鲁吉亚拉里|Georgian Lari;GHS|加纳塞地|Ghanaian Cedi;GIP|直布罗陀镑|Gibraltar Pound;GMD|冈比亚达拉西|Gambian Dalasi;" +
    "GNF|几内亚法郎|Guinean Franc;GTQ|危地马拉格查尔|Guatemalan Quetzal;GYD|圭亚那元|Guyanese Dollar;HKD|港币|Hong Kong Dollar;" +
    "HNL|洪都拉斯伦皮拉|Honduran Lempira;HTG|海地古德|Haitian Gourde;HUF|匈牙利福林|Hungarian Forint;IDR|印尼盾|Indonesian Rupiah;" +
    "ILS|以色列新谢克尔|Israeli New Shekel;INR|印度卢比|Indian Rupee;IQD|伊拉克第纳尔|Iraqi Dinar;IRR|伊朗里亚尔|Iranian Rial;" +
    "ISK|冰岛克朗|Icelandic Króna;JMD|牙买加元|Jamaican Dollar;JOD|约旦第纳尔|Jordanian Dinar;JPY|日元|Japanese Yen;" +
    "KES|肯尼亚先令|Kenyan Shilling;KGS|吉尔吉斯斯坦索姆|Kyrgyzstani Som;KHR|柬埔寨瑞尔|Cambodian Riel;KMF|科摩罗法郎|Comorian Franc;" +
    "KPW|朝鲜元|North Korean Won;KRW|韩元|South Korean Won;KWD|科威特第纳尔|Kuwaiti Dinar;KYD|开曼群岛元|Cayman Islands Dollar;" +
    "KZT|哈萨克斯坦坚戈|Kazakhstani Tenge;LAK|老挝基普|Lao Kip;LBP|黎巴嫩镑|Lebanese Pound;LKR|斯里兰卡卢比|Sri Lankan Rupee;" +
    "LRD|利比里亚元|Liberian Dollar;LSL|莱索托洛蒂|Lesotho Loti;LYD|利比亚第纳尔|Libyan Dinar;MAD|摩洛哥迪拉姆|Moroccan Dirham;" +
    "MDL|摩尔多瓦列伊|Moldovan Leu;MGA|马达加斯加阿里亚里|Malagasy Ariary;MKD|北马其顿第纳尔|Macedonian Denar;MMK|缅甸元|Myanmar Kyat;" +
    "MNT|蒙古图格里克|Mongolian Tögrög;MOP|澳门元|Macanese Pataca;MRU|毛里塔尼亚乌吉亚|Mauritanian Ouguiya;MUR|毛里求斯卢比|Mauritian Rupee;" +
    "MVR|马尔代夫拉菲亚|Maldivian Rufiyaa;MWK|马拉维克瓦查|Malawian Kwacha;MXN|墨西哥比索|Mexican Peso;MYR|马来西亚林吉特|Malaysian Ringgit;" +
    "MZN|莫桑比克梅蒂卡尔|Mozambican Metical;NAD|纳米比亚元|Namibian Dollar;NGN|尼日利亚奈拉|Nigerian Naira;NIO|尼加拉瓜科多巴|Nicaraguan Córdoba;" +
    "NOK|挪威克朗|Norwegian Krone;NPR|尼泊尔卢比|Nepalese Rupee;NZD|新西兰元|New Zealand Dollar;OMR|阿曼里亚尔|Omani Rial;" +
    "PAB|巴拿马巴波亚|Panamanian Balboa;PEN|秘鲁索尔|Peruvian Sol;PGK|巴布亚新几内亚基那|Papua New Guinean Kina;PHP|菲律宾比索|Philippine Peso;" +
    "PKR|巴基斯坦卢比|Pakistani Rupee;PLN|波兰兹罗提|Polish Złoty;PYG|巴拉圭瓜拉尼|Paraguayan Guaraní;QAR|卡塔尔里亚尔|Qatari Riyal;" +
    "RON|罗马尼亚列伊|Romanian Leu;RSD|塞尔维亚第纳尔|Serbian Dinar;RUB|俄罗斯卢布|Russian Ruble;RWF|卢旺达法郎|Rwandan Franc;" +
    "SAR|沙特里亚尔|Saudi Riyal;SBD|所罗门群岛元|Solomon Islands Dollar;SCR|塞舌尔卢比|Seychellois Rupee;SDG|苏丹镑|Sudanese Pound;" +
    "SEK|瑞典克朗|Swedish Krona;SGD|新加坡元|Singapore Dollar;SHP|圣赫勒拿镑|Saint Helena Pound;SLL|塞拉利昂利昂|Sierra Leonean Leone;" +
    "SOS|索马里先令|Somali Shilling;SRD|苏里南元|Surinamese Dollar;SSP|南苏丹镑|South Sudanese Pound;STN|圣多美和普林西比多布拉|São Tomé and Príncipe Dobra;" +
    "SYP|叙利亚镑|Syrian Pound;SZL|斯威士兰里兰吉尼|Swazi Lilangeni;THB|泰铢|Thai Baht;TJS|塔吉克斯坦索莫尼|Tajikistani Somoni;" +
    "TMT|土库曼斯坦马纳特|Turkmenistani Manat;TND|突尼斯第纳尔|Tunisian Dinar;TOP|汤加潘加|Tongan Paʻanga;TRY|土耳其里拉|Turkish Lira;" +
    "TWD|新台币|New Taiwan Dollar;TZS|坦桑尼亚先令|Tanzanian Shilling;UAH|乌克兰格里夫纳|Ukrainian Hryvnia;UGX|乌干达先令|Ugandan Shilling;" +
    "USD|美元|US Dollar;UYU|乌拉圭比索|Uruguayan Peso;UZS|乌兹别克斯坦苏姆|Uzbekistani Som;VES|委内瑞拉玻利瓦尔|Venezuelan Bolívar;" +
    "VND|越南盾|Vietnamese Dong;VUV|瓦努阿图瓦图|Vanuatu Vatu;WST|萨摩亚塔拉|Samoan Tālā;XAF|中非法郎|Central African CFA Franc;" +
    "XCD|东加勒比元|East Caribbean Dollar;XOF|西非法郎|West African CFA Franc;XPF|太平洋法郎|CFP Franc;YER|也门里亚尔|Yemeni Rial;" +
    "ZAR|南非兰特|South African Rand;ZMW|赞比亚克瓦查|Zambian Kwacha;ZWL|津巴布韦元|Zimbabwean Dollar";
  const CURRENCY_META = {};
  CATALOGUE.split(";").forEach(function (row) {
    const p = row.split("|");
    CURRENCY_META[p[0]] = { zh: p[1], en: p[2] };
  });
  const CATALOGUE_CODES = Object.keys(CURRENCY_META);
  const COMMON_FX_CURRENCIES = [
    "USD", "EUR", "GBP", "JPY", "HKD", "SGD", "AUD", "CAD", "KRW", "MYR", "THB", "IDR",
    "VND", "INR", "PHP", "TWD", "RUB", "BRL", "MXN", "TRY", "SAR", "AED", "CHF", "NZD",
  ];
  const ZERO_DECIMAL = ["JPY", "KRW", "VND", "IDR", "CLP", "PYG", "UGX"];

  const ZH = {
    fxDragHint: "按住拖动面板",
    fxTitle: "汇率转换",
    fxClose: "关闭",
    fxAmount: "金额",
    fxAmountHint: "支持四则运算，如 100*0.2、100/1.2、100+50",
    fxAmountWithOps: "金额（支持 + - * /）",
    fxSearchPlaceholder: "搜索代码或名称",
    fxSearchCurrency: "搜索货币",
    fxPin: "置顶",
    fxUnpin: "取消置顶",
    fxPinned: "置顶",
    fxAllCurrencies: "全部货币",
    fxNoMatch: "无匹配货币",
    fxFromCurrency: "源货币",
    fxToCurrency: "目标货币",
    fxClickToCopy: "点击金额可复制",
    fxTargetClickCopy: "目标货币 · 点击金额复制",
    fxClickCopyAmount: "点击复制金额",
    fxLoadingRates: "加载汇率中…",
    fxRefRates: "参考汇率（兑目标货币）",
    fxSubtitleLocal: "当地货币 · {label}",
    fxSubtitleManual: "目标货币 · {label}（已手动调整）",
    fxSubtitleUnknown: "未识别对方货币，请手动选择 · {label}",
    fxCopied: "已复制到剪贴板",
    fxCopyFailed: "复制失败",
    fxNoRateData: "暂无汇率数据",
    fxInvalidAmount: "请输入有效金额或算式（如 100*0.2）",
    fxUnableConvert: "无法换算该货币对",
    fxRatesUpdated: "汇率更新于 {time}",
    fxTargetBadge: "目标",
    fxLoadFailed: "汇率加载失败，请稍后重试",
  };

  const CSS = [
    ".wa-fx-overlay { position: fixed; inset: 0; z-index: 2147483646; pointer-events: none; }",
    ".wa-fx-panel { position: fixed; top: 72px; right: 20px; width: min(400px, calc(100vw - 24px));" +
      " max-height: min(86vh, 680px); overflow: auto; border-radius: 16px; pointer-events: auto; box-sizing: border-box;" +
      " background: #fff; color: #111b21; box-shadow: 0 12px 40px rgba(0,0,0,.22); font-size: 13px; padding: 0 0 10px;" +
      " font-family: inherit; }",
    ".wa-fx-overlay.wa-fx-dark .wa-fx-panel { background: #1f2c33; color: #e9edef; }",
    ".wa-fx-head { display: flex; align-items: flex-start; gap: 8px; padding: 12px 14px 8px; cursor: move; user-select: none; }",
    ".wa-fx-title { font-weight: 600; font-size: 15px; }",
    ".wa-fx-subtitle { font-size: 12px; color: #667781; margin-top: 2px; }",
    ".wa-fx-head-text { flex: 1; min-width: 0; }",
    ".wa-fx-close { border: 0; background: transparent; color: inherit; font-size: 20px; line-height: 1; cursor: pointer; }",
    ".wa-fx-card { margin: 6px 14px; padding: 10px 12px; border-radius: 12px; background: rgba(0,128,105,.06); }",
    ".wa-fx-overlay.wa-fx-dark .wa-fx-card { background: rgba(37,211,102,.08); }",
    ".wa-fx-card-label { font-size: 11px; color: #667781; margin-bottom: 4px; }",
    ".wa-fx-row { display: flex; align-items: center; gap: 6px; flex-wrap: wrap; }",
    ".wa-fx-amount { border: 0; outline: 0; background: transparent; color: inherit; font-size: 22px; font-weight: 600; min-width: 24px; }",
    ".wa-fx-result { font-size: 22px; font-weight: 600; cursor: pointer; border-radius: 6px; }",
    ".wa-fx-result.wa-fx-result--flash { background: rgba(0,168,132,.18); }",
    ".wa-fx-badge { font-size: 11px; padding: 1px 6px; border-radius: 8px; background: rgba(0,128,105,.14); color: #008069; }",
    ".wa-fx-overlay.wa-fx-dark .wa-fx-badge { color: #25d366; }",
    ".wa-fx-arrow { text-align: center; color: #667781; }",
    ".wa-fx-hint { font-size: 12px; color: #667781; margin-top: 4px; }",
    ".wa-fx-picker { position: relative; margin-left: auto; }",
    ".wa-fx-picker-btn { border: 1px solid rgba(0,0,0,.12); background: transparent; color: inherit; border-radius: 8px;" +
      " padding: 4px 8px; cursor: pointer; font: inherit; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }",
    ".wa-fx-dropdown { position: absolute; right: 0; top: calc(100% + 4px); z-index: 2; width: 260px; max-height: 280px;" +
      " overflow: auto; background: #fff; color: #111b21; border-radius: 10px; box-shadow: 0 8px 28px rgba(0,0,0,.22); padding: 6px; }",
    ".wa-fx-overlay.wa-fx-dark .wa-fx-dropdown { background: #2a3942; color: #e9edef; }",
    ".wa-fx-dropdown[hidden] { display: none; }",
    ".wa-fx-search { width: 100%; box-sizing: border-box; padding: 5px 8px; border-radius: 6px; border: 1px solid rgba(0,0,0,.15);" +
      " background: transparent; color: inherit; margin-bottom: 4px; }",
    ".wa-fx-group-title { font-size: 11px; color: #667781; padding: 4px 6px; }",
    ".wa-fx-sep { height: 1px; background: rgba(0,0,0,.08); margin: 4px 0; }",
    ".wa-fx-option { display: flex; align-items: center; gap: 6px; padding: 4px 6px; border-radius: 6px; cursor: pointer; }",
    ".wa-fx-option:hover { background: rgba(0,128,105,.08); }",
    ".wa-fx-option-name { flex: 1; color: #667781; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }",
    ".wa-fx-pin { border: 0; background: transparent; cursor: pointer; color: #8696a0; }",
    ".wa-fx-pin[aria-pressed='true'] { color: #008069; }",
    ".wa-fx-list-title { margin: 10px 14px 4px; font-size: 12px; color: #667781; }",
    ".wa-fx-list { margin: 0 14px; max-height: 240px; overflow: auto; }",
    ".wa-fx-list-row { display: flex; gap: 6px; padding: 4px 6px; border-radius: 6px; }",
    ".wa-fx-list-row.wa-fx-list-row--target { background: rgba(0,128,105,.1); font-weight: 600; }",
    ".wa-fx-list-name { flex: 1; color: #667781; }",
    ".wa-fx-footer { margin: 8px 14px 0; font-size: 11px; color: #8696a0; }",
  ].join("\n");

  // ---- storage ----

  function readJson(key) {
    try {
      const raw = window.localStorage.getItem(key);
      if (!raw) return null;
      return JSON.parse(raw);
    } catch (_) {
      return null;
    }
  }
  function writeJson(key, value) {
    try {
      window.localStorage.setItem(key, JSON.stringify(value));
    } catch (_) {
      // Storage refused: the value lasts for this panel.
    }
  }

  // ---- rates ----

  function invokeFn() {
    const api = window.__VELLUM__;
    const fn = api && api.core && api.core.invoke;
    return typeof fn === "function" ? fn : null;
  }
  function fetchExchangeRatesViaBackground(base) {
    const code = String(base || "").toUpperCase() || "CNY";
    const key = CACHE_PREFIX + code;
    const cached = readJson(key);
    const usable = cached && typeof cached === "object" && cached.rates && typeof cached.rates === "object";
    if (usable && typeof cached.updatedAt === "number" && Date.now() - cached.updatedAt < CACHE_TTL_MS) {
      return Promise.resolve(Object.assign({}, cached, { ok: true, cached: true }));
    }
    const stale = function () {
      return Object.assign({}, cached, { ok: true, cached: true, stale: true, updatedAt: cached.updatedAt || 0 });
    };
    const fn = invokeFn();
    if (!fn) return usable ? Promise.resolve(stale()) : Promise.reject(new Error("rate_fetch_failed"));
    return Promise.resolve()
      .then(function () {
        return fn("fetch_fx_rates", { base: code });
      })
      .then(function (answer) {
        const a = answer && typeof answer === "object" ? answer : {};
        if (!a.ok || !a.rates || typeof a.rates !== "object") {
          if (usable) return stale();
          throw new Error(typeof a.error === "string" && a.error ? a.error : "rate_fetch_failed");
        }
        const entry = {
          base: String(a.base || code).toUpperCase(),
          rates: a.rates,
          updatedAt: typeof a.updatedAt === "number" ? a.updatedAt : Date.now(),
          source: a.source || "",
        };
        writeJson(key, entry);
        return Object.assign({}, entry, { ok: true, cached: false });
      });
  }

  // ---- amounts ----

  // One number as written, its separators read from its own form: with both
  // "," and ".", the last of them is the decimal mark; a single comma
  // followed by one or two digits is a decimal comma; commas between groups
  // of three and several dots between groups of three are thousands.
  function normalizeNumberText(tok) {
    const hasComma = tok.indexOf(",") >= 0;
    const hasDot = tok.indexOf(".") >= 0;
    if (hasComma && hasDot) {
      const decimal = tok.lastIndexOf(",") > tok.lastIndexOf(".") ? "," : ".";
      const group = decimal === "," ? "." : ",";
      return tok.split(group).join("").replace(decimal, ".");
    }
    if (hasComma) {
      if (/^\d*,\d{1,2}$/.test(tok)) return tok.replace(",", ".");
      return tok.split(",").join("");
    }
    if (/^\d{1,3}(\.\d{3}){2,}$/.test(tok)) return tok.split(".").join("");
    return tok;
  }
  function parseAmount(input) {
    let s = String(input === undefined || input === null ? "" : input).trim();
    s = s.replace(/×/g, "*").replace(/÷/g, "/").replace(/（/g, "(").replace(/）/g, ")").replace(/\s+/g, "");
    s = s.replace(/[\d.,]+/g, normalizeNumberText);
    if (!s || /[^0-9+\-*/().]/.test(s)) return null;
    let i = 0;
    let bad = false;
    function number() {
      const m = /^(\d+(\.\d+)?|\.\d+)/.exec(s.slice(i));
      if (!m) {
        bad = true;
        return NaN;
      }
      i += m[0].length;
      return parseFloat(m[0]);
    }
    function factor() {
      const c = s[i];
      if (c === "+") {
        i++;
        return factor();
      }
      if (c === "-") {
        i++;
        return -factor();
      }
      if (c === "(") {
        i++;
        const v = expression();
        if (s[i] !== ")") {
          bad = true;
          return NaN;
        }
        i++;
        return v;
      }
      return number();
    }
    function term() {
      let v = factor();
      while (!bad && (s[i] === "*" || s[i] === "/")) {
        const op = s[i++];
        const r = factor();
        if (op === "*") v *= r;
        else if (r === 0) {
          bad = true;
          return NaN;
        } else v /= r;
      }
      return v;
    }
    function expression() {
      let v = term();
      while (!bad && (s[i] === "+" || s[i] === "-")) {
        const op = s[i++];
        const r = term();
        v = op === "+" ? v + r : v - r;
      }
      return v;
    }
    const v = expression();
    if (bad || i !== s.length || !Number.isFinite(v)) return null;
    return v;
  }
  function isFormula(input) {
    const s = String(input || "").replace(/\s+/g, "");
    return /[*/×÷()（）]/.test(s) || /[+-]/.test(s.slice(1));
  }
  function rateOf(rates, code) {
    if (code === rates.base) return 1;
    const r = rates.rates[code];
    return typeof r === "number" && r > 0 ? r : null;
  }
  function convert(amount, from, to, rates) {
    if (!rates) return null;
    if (from === to) return amount;
    const rf = rateOf(rates, from);
    const rt = rateOf(rates, to);
    if (rf === null || rt === null) return null;
    return (amount / rf) * rt;
  }
  function fractionDigits(value, code) {
    const a = Math.abs(value);
    if (value !== 0 && a < 0.01) return 6;
    if (a < 1) return 4;
    if (ZERO_DECIMAL.indexOf(code) >= 0) return 0;
    return 2;
  }
  function formatFxAmount(value, code) {
    if (!Number.isFinite(value)) return "—";
    const digits = fractionDigits(value, code);
    try {
      return new Intl.NumberFormat(undefined, { minimumFractionDigits: 0, maximumFractionDigits: digits }).format(value);
    } catch (_) {
      return plainAmount(value, code);
    }
  }
  // The number itself, rounded as it is shown, without grouping: what is
  // copied for pasting into a quote.
  function plainAmount(value, code) {
    if (!Number.isFinite(value)) return "";
    return String(Number(value.toFixed(fractionDigits(value, code))));
  }

  // ---- the panel ----

  function uiLang() {
    const cfg = window.__ombrelinTranslateCfg;
    const v = cfg && typeof cfg.uiLang === "string" ? cfg.uiLang.trim().toLowerCase() : "";
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }
  function isDark() {
    const root = document.documentElement;
    const body = document.body;
    let prefers = false;
    try {
      prefers = !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
    } catch (_) {
      prefers = false;
    }
    return (
      prefers ||
      root.classList.contains("dark") ||
      root.getAttribute("data-color-mode") === "dark" ||
      (!!body && (body.classList.contains("dark") || body.getAttribute("data-theme") === "dark"))
    );
  }
  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }
  let measureCtx = null;
  function textWidth(text, el) {
    try {
      if (!measureCtx) {
        const c = document.createElement("canvas");
        measureCtx = c.getContext ? c.getContext("2d") : null;
      }
      if (measureCtx) {
        const cs = window.getComputedStyle(el);
        measureCtx.font = (cs.fontWeight || "400") + " " + (cs.fontSize || "13px") + " " + (cs.fontFamily || "sans-serif");
        return measureCtx.measureText(text).width;
      }
    } catch (_) {
      // No canvas: estimated below.
    }
    return String(text).length * 7.5;
  }
  function el(tag, cls, text) {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  }

  function showCurrencyConverterPopup(opts) {
    try {
      ensureStyle();
      const open = document.querySelector(".wa-fx-overlay");
      if (open) {
        if (typeof open.__fxClose === "function") open.__fxClose();
        else open.remove();
        return;
      }
      buildPanel(opts || {});
    } catch (e) {
      console.error("fx-panel: the converter could not open", e);
    }
  }

  function buildPanel(opts) {
    const listeners = [];
    function listen(target, type, fn, o) {
      target.addEventListener(type, fn, o);
      listeners.push([target, type, fn, o]);
    }
    // The interface language the panel is drawn in: a change draws it again.
    let lang = uiLang();
    const pageI18n = window.__ombrelinPageI18n;
    const T = function (key, vars) {
      let s = ZH[key];
      if (lang === "en" && pageI18n && typeof pageI18n.t === "function") s = pageI18n.t("en", key, s);
      if (vars) for (const k of Object.keys(vars)) s = s.split("{" + k + "}").join(String(vars[k]));
      return s;
    };
    const label = function (code) {
      const m = CURRENCY_META[code];
      return m ? code + " · " + m[lang] : code;
    };
    const shortName = function (code) {
      const m = CURRENCY_META[code];
      return m ? m[lang] : code;
    };

    const detectedCode = String(opts.localCurrency || "").toUpperCase();
    const detected = !!opts.currencyDetected && !!detectedCode;
    let target = detectedCode || "USD";
    const options = [];
    ["CNY", target].concat(COMMON_FX_CURRENCIES, CATALOGUE_CODES).forEach(function (c) {
      if (c && options.indexOf(c) < 0) options.push(c);
    });
    const pinned = [];
    const savedPins = readJson(KEY_PINNED);
    if (Array.isArray(savedPins)) {
      savedPins.forEach(function (c) {
        const u = String(c || "").toUpperCase();
        if (u && pinned.indexOf(u) < 0) pinned.push(u);
      });
    }
    if (!opts.currencyDetected) {
      const saved = readJson(KEY_TARGET);
      const s = typeof saved === "string" ? saved.toUpperCase() : "";
      target = s && options.indexOf(s) >= 0 ? s : "USD";
    }
    const detectedTarget = target;
    let source = "CNY";
    let rates = null;
    let loading = false;
    let loadFailed = false;
    let copyText = "";

    const overlay = el("div", "wa-fx-overlay");
    if (isDark()) overlay.classList.add("wa-fx-dark");
    const panel = el("div", "wa-fx-panel");
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-modal", "false");
    const head = el("div", "wa-fx-head");
    const headText = el("div", "wa-fx-head-text");
    const title = el("div", "wa-fx-title");
    const subtitle = el("div", "wa-fx-subtitle");
    headText.appendChild(title);
    headText.appendChild(subtitle);
    const closeBtn = el("button", "wa-fx-close", "×");
    closeBtn.type = "button";
    head.appendChild(headText);
    head.appendChild(closeBtn);

    const amountCard = el("div", "wa-fx-card wa-fx-amount-card");
    const amountLabel = el("div", "wa-fx-card-label");
    amountCard.appendChild(amountLabel);
    const amountRow = el("div", "wa-fx-row");
    const amount = el("input", "wa-fx-amount");
    amount.type = "text";
    amount.value = "100";
    amount.placeholder = "100*0.2";
    amount.setAttribute("inputmode", "decimal");
    const sourceBadge = el("span", "wa-fx-badge wa-fx-source-badge");
    amountRow.appendChild(amount);
    amountRow.appendChild(sourceBadge);
    amountCard.appendChild(amountRow);

    const resultCard = el("div", "wa-fx-card wa-fx-result-card");
    const resultLabel = el("div", "wa-fx-card-label wa-fx-result-label");
    const resultRow = el("div", "wa-fx-row");
    const result = el("div", "wa-fx-result", "—");
    result.setAttribute("role", "button");
    result.tabIndex = 0;
    const targetBadge = el("span", "wa-fx-badge wa-fx-target-badge");
    resultRow.appendChild(result);
    resultRow.appendChild(targetBadge);
    const hint = el("div", "wa-fx-hint");
    resultCard.appendChild(resultLabel);
    resultCard.appendChild(resultRow);

    const listTitle = el("div", "wa-fx-list-title");
    const list = el("div", "wa-fx-list");
    const footer = el("div", "wa-fx-footer");

    // Pickers.
    const pickers = [];
    function makePicker(kind, ariaKey, getValue, setValue, row) {
      const wrap = el("div", "wa-fx-picker wa-fx-picker--" + kind);
      const btn = el("button", "wa-fx-picker-btn");
      btn.type = "button";
      btn.setAttribute("aria-haspopup", "listbox");
      const dropdown = el("div", "wa-fx-dropdown");
      dropdown.hidden = true;
      const search = el("input", "wa-fx-search");
      search.type = "text";
      const optionsBox = el("div", "wa-fx-options");
      optionsBox.setAttribute("role", "listbox");
      dropdown.appendChild(search);
      dropdown.appendChild(optionsBox);
      wrap.appendChild(btn);
      wrap.appendChild(dropdown);
      row.appendChild(wrap);
      const picker = {
        kind: kind,
        wrap: wrap,
        btn: btn,
        dropdown: dropdown,
        search: search,
        texts: function () {
          btn.setAttribute("aria-label", T(ariaKey));
          search.placeholder = T("fxSearchPlaceholder");
          search.setAttribute("aria-label", T("fxSearchCurrency"));
        },
        isOpen: function () {
          return !dropdown.hidden;
        },
        close: function (focusButton) {
          dropdown.hidden = true;
          btn.setAttribute("aria-expanded", "false");
          if (focusButton) btn.focus();
        },
        open: function () {
          pickers.forEach(function (p) {
            if (p !== picker) p.close(false);
          });
          dropdown.hidden = false;
          btn.setAttribute("aria-expanded", "true");
          search.value = "";
          picker.render();
          search.focus();
        },
        refreshButton: function () {
          btn.textContent = label(getValue());
          const rowWidth = row.getBoundingClientRect().width || 360;
          const w = Math.min(Math.max(textWidth(btn.textContent, btn) + 34, 88), Math.max(100, rowWidth - 110));
          btn.style.width = Math.round(w) + "px";
        },
        render: function () {
          optionsBox.textContent = "";
          const q = search.value.trim().toLowerCase();
          const matches = function (code) {
            if (!q) return true;
            const m = CURRENCY_META[code] || { zh: "", en: "" };
            return [code, m.zh, m.en, label(code)].join(" ").toLowerCase().indexOf(q) >= 0;
          };
          const pinnedShown = pinned.filter(function (c) {
            return (options.indexOf(c) >= 0 || CURRENCY_META[c]) && matches(c);
          });
          const rest = options.filter(function (c) {
            return pinned.indexOf(c) < 0 && matches(c);
          });
          if (!pinnedShown.length && !rest.length) {
            optionsBox.appendChild(el("div", "wa-fx-group-title wa-fx-no-match", T("fxNoMatch")));
            return;
          }
          if (pinnedShown.length) {
            optionsBox.appendChild(el("div", "wa-fx-group-title", T("fxPinned")));
            pinnedShown.forEach(function (c) {
              optionsBox.appendChild(optionRow(c));
            });
          }
          if (pinnedShown.length && rest.length) {
            optionsBox.appendChild(el("div", "wa-fx-sep"));
            optionsBox.appendChild(el("div", "wa-fx-group-title", T("fxAllCurrencies")));
          }
          rest.forEach(function (c) {
            optionsBox.appendChild(optionRow(c));
          });
        },
      };
      function optionRow(code) {
        const r = el("div", "wa-fx-option");
        r.setAttribute("role", "option");
        r.setAttribute("data-code", code);
        r.appendChild(el("span", "wa-fx-option-code", code));
        r.appendChild(el("span", "wa-fx-option-name", shortName(code)));
        const isPinned = pinned.indexOf(code) >= 0;
        const pin = el("button", "wa-fx-pin", isPinned ? "★" : "☆");
        pin.type = "button";
        pin.title = isPinned ? T("fxUnpin") : T("fxPin");
        pin.setAttribute("aria-pressed", isPinned ? "true" : "false");
        pin.addEventListener("click", function (e) {
          e.stopPropagation();
          const at = pinned.indexOf(code);
          if (at >= 0) pinned.splice(at, 1);
          else pinned.push(code);
          writeJson(KEY_PINNED, pinned);
          pickers.forEach(function (p) {
            if (p.isOpen()) p.render();
          });
        });
        r.appendChild(pin);
        r.addEventListener("click", function () {
          picker.close(false);
          setValue(code);
        });
        return r;
      }
      btn.addEventListener("click", function (e) {
        e.stopPropagation();
        if (picker.isOpen()) picker.close(false);
        else picker.open();
      });
      search.addEventListener("input", picker.render);
      search.addEventListener("keydown", function (e) {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          picker.close(true);
        } else if (e.key === "Enter") {
          e.preventDefault();
          const first = optionsBox.querySelector(".wa-fx-option");
          if (first) first.click();
        }
      });
      pickers.push(picker);
      return picker;
    }
    const sourcePicker = makePicker(
      "source",
      "fxFromCurrency",
      function () {
        return source;
      },
      function (code) {
        source = code;
        render();
      },
      amountRow,
    );
    const targetPicker = makePicker(
      "target",
      "fxToCurrency",
      function () {
        return target;
      },
      function (code) {
        target = code;
        writeJson(KEY_TARGET, code);
        render();
      },
      resultRow,
    );
    resultCard.appendChild(hint);

    panel.appendChild(head);
    panel.appendChild(amountCard);
    panel.appendChild(el("div", "wa-fx-arrow", "↓"));
    panel.appendChild(resultCard);
    panel.appendChild(listTitle);
    panel.appendChild(list);
    panel.appendChild(footer);
    overlay.appendChild(panel);
    document.body.appendChild(overlay);

    let copyTimer = null;
    // The panel's fixed texts in the panel's language.
    function texts() {
      panel.setAttribute("aria-label", T("fxTitle"));
      head.title = T("fxDragHint");
      title.textContent = T("fxTitle");
      closeBtn.title = T("fxClose");
      closeBtn.setAttribute("aria-label", T("fxClose"));
      amountLabel.textContent = T("fxAmountWithOps");
      amount.title = T("fxAmountHint");
      amount.setAttribute("aria-label", T("fxAmount"));
      resultCard.title = T("fxClickToCopy");
      if (copyTimer === null) resultLabel.textContent = T("fxTargetClickCopy");
      result.title = T("fxClickCopyAmount");
      listTitle.textContent = T("fxRefRates");
      pickers.forEach(function (p) {
        p.texts();
        if (p.isOpen()) p.render();
      });
    }

    function render() {
      sourceBadge.textContent = source;
      targetBadge.textContent = target;
      sourcePicker.refreshButton();
      targetPicker.refreshButton();
      const w = textWidth(amount.value || amount.placeholder, amount) + 4;
      amount.style.width = Math.round(Math.max(24, w)) + "px";
      if (detected && target === detectedTarget) subtitle.textContent = T("fxSubtitleLocal", { label: label(target) });
      else if (detected) subtitle.textContent = T("fxSubtitleManual", { label: label(target) });
      else subtitle.textContent = T("fxSubtitleUnknown", { label: label(target) });
      list.textContent = "";
      copyText = "";
      if (!rates) {
        result.textContent = "—";
        if (loading) hint.textContent = T("fxLoadingRates");
        else if (loadFailed) hint.textContent = T("fxLoadFailed");
        else if (!footer.textContent) hint.textContent = T("fxNoRateData");
        return;
      }
      footer.textContent = T("fxRatesUpdated", { time: new Date(rates.updatedAt).toLocaleString() });
      const value = parseAmount(amount.value);
      if (value === null) {
        result.textContent = "—";
        hint.textContent = T("fxInvalidAmount");
      } else {
        const converted = convert(value, source, target, rates);
        if (converted === null) {
          result.textContent = "—";
          hint.textContent = T("fxUnableConvert");
        } else {
          const shown = formatFxAmount(converted, target);
          result.textContent = shown;
          copyText = (plainAmount(converted, target) || shown) + " " + target;
          const unit = convert(1, source, target, rates);
          const unitText = ["1", source, "≈", formatFxAmount(unit, target), target].join(" ");
          hint.textContent = isFormula(amount.value)
            ? amount.value.trim() + " = " + formatFxAmount(value, source) + " " + source + " · " + unitText
            : unitText;
        }
      }
      const codes = [];
      [target].concat(COMMON_FX_CURRENCIES, ["CNY"]).forEach(function (c) {
        if (codes.indexOf(c) < 0) codes.push(c);
      });
      codes.forEach(function (c) {
        const r = el("div", "wa-fx-list-row");
        r.appendChild(el("span", "wa-fx-list-code", c));
        r.appendChild(el("span", "wa-fx-list-name", shortName(c)));
        let right;
        if (c === target) {
          right = ["1", target, "=", "1", target].join(" ");
          r.classList.add("wa-fx-list-row--target");
        } else {
          const v = convert(1, c, target, rates);
          right = v === null ? "—" : ["1", c, "=", formatFxAmount(v, target), target].join(" ");
        }
        r.appendChild(el("span", "wa-fx-list-value", right));
        if (c === target) r.appendChild(el("span", "wa-fx-badge", T("fxTargetBadge")));
        list.appendChild(r);
      });
    }

    // Copying.
    function copyResult() {
      let text = copyText;
      if (!text) {
        const shown = result.textContent;
        if (!shown || shown === "—") return;
        text = shown.split(",").join("") + " " + target;
      }
      const done = function (ok) {
        resultLabel.textContent = ok ? T("fxCopied") : T("fxCopyFailed");
        if (ok) result.classList.add("wa-fx-result--flash");
        if (copyTimer !== null) clearTimeout(copyTimer);
        copyTimer = setTimeout(function () {
          copyTimer = null;
          resultLabel.textContent = T("fxTargetClickCopy");
          result.classList.remove("wa-fx-result--flash");
        }, 1200);
      };
      const fallback = function () {
        try {
          const ta = document.createElement("textarea");
          ta.value = text;
          ta.readOnly = true;
          ta.style.cssText = "position:fixed;left:-9999px;top:0;opacity:0;";
          document.body.appendChild(ta);
          ta.select();
          const ok = document.execCommand("copy");
          ta.remove();
          return !!ok;
        } catch (_) {
          return false;
        }
      };
      const clip = navigator.clipboard;
      if (clip && typeof clip.writeText === "function") {
        clip.writeText(text).then(
          function () {
            done(true);
          },
          function () {
            done(fallback());
          },
        );
      } else {
        done(fallback());
      }
    }
    result.addEventListener("click", copyResult);
    result.addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        copyResult();
      }
    });
    amount.addEventListener("input", render);

    // Position and dragging.
    function clampPos(left, top) {
      const r = panel.getBoundingClientRect();
      const w = r.width || 360;
      const h = r.height || 200;
      const vw = window.innerWidth;
      const vh = window.innerHeight;
      const maxLeft = Math.max(8, vw - w - 8);
      const maxTop = Math.max(8, vh - Math.min(h, vh - 16) - 8);
      return { left: Math.min(Math.max(left, 8), maxLeft), top: Math.min(Math.max(top, 8), maxTop) };
    }
    function moveTo(left, top) {
      const p = clampPos(left, top);
      panel.style.left = p.left + "px";
      panel.style.top = p.top + "px";
      panel.style.right = "auto";
      return p;
    }
    const savedPos = readJson(KEY_POS);
    if (savedPos && Number.isFinite(savedPos.left) && Number.isFinite(savedPos.top)) moveTo(savedPos.left, savedPos.top);
    let drag = null;
    function pointOf(e) {
      const t = e.touches && e.touches[0];
      return t ? { x: t.clientX, y: t.clientY } : { x: e.clientX, y: e.clientY };
    }
    function dragStart(e) {
      if (e.target && e.target.closest && e.target.closest(".wa-fx-close")) return;
      if (e.type === "mousedown" && e.button !== 0) return;
      const r = panel.getBoundingClientRect();
      const p = pointOf(e);
      drag = { dx: p.x - r.left, dy: p.y - r.top, pos: null };
      e.preventDefault();
    }
    function dragMove(e) {
      if (!drag) return;
      const p = pointOf(e);
      drag.pos = moveTo(p.x - drag.dx, p.y - drag.dy);
    }
    function dragEnd() {
      if (!drag) return;
      const r = panel.getBoundingClientRect();
      const pos = drag.pos || { left: r.left, top: r.top };
      drag = null;
      writeJson(KEY_POS, { left: pos.left, top: pos.top });
    }
    head.addEventListener("mousedown", dragStart);
    head.addEventListener("touchstart", dragStart, { passive: false });
    listen(window, "mousemove", dragMove);
    listen(window, "touchmove", dragMove, { passive: true });
    listen(window, "mouseup", dragEnd);
    listen(window, "touchend", dragEnd);

    // Closing.
    function close() {
      listeners.forEach(function (l) {
        l[0].removeEventListener(l[1], l[2], l[3]);
      });
      listeners.length = 0;
      if (copyTimer !== null) clearTimeout(copyTimer);
      overlay.remove();
    }
    overlay.__fxClose = close;
    closeBtn.addEventListener("click", close);
    function isTextField(n) {
      if (!n || n.nodeType !== 1) return false;
      return n.tagName === "INPUT" || n.tagName === "TEXTAREA" || n.isContentEditable || n.getAttribute("contenteditable") === "true";
    }
    listen(document, "keydown", function (e) {
      if (e.key !== "Escape" || !overlay.isConnected) return;
      const openPicker = pickers.find(function (p) {
        return p.isOpen();
      });
      if (openPicker) {
        openPicker.close(true);
        return;
      }
      const active = document.activeElement;
      if (isTextField(active) && !panel.contains(active)) return;
      close();
    });
    panel.addEventListener("click", function (e) {
      if (e.target.closest && e.target.closest(".wa-fx-picker")) return;
      pickers.forEach(function (p) {
        p.close(false);
      });
    });

    texts();
    render();
    listen(window, "ombrelin-translate-config", function () {
      if (uiLang() === lang) return;
      lang = uiLang();
      texts();
      render();
    });
    setTimeout(function () {
      try {
        amount.focus();
        amount.select();
      } catch (_) {
        // Not focusable while detached.
      }
    }, 50);
    loading = true;
    render();
    fetchExchangeRatesViaBackground("CNY").then(
      function (r) {
        loading = false;
        const base = String(r.base || "CNY").toUpperCase();
        const map = Object.assign({}, r.rates);
        map[base] = 1;
        rates = { base: base, rates: map, updatedAt: r.updatedAt || Date.now() };
        render();
      },
      function (e) {
        loading = false;
        loadFailed = true;
        footer.textContent = (e && e.message) || String(e);
        render();
      },
    );
  }

  window.__ombrelinShowFxPopup = showCurrencyConverterPopup;
  const helpers = window.__ombrelinTranslateHelpers || (window.__ombrelinTranslateHelpers = {});
  helpers.showCurrencyConverterPopup = showCurrencyConverterPopup;
})();
