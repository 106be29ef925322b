// Contact country and local time in an account page: the country of each
// chat in the chat list (from the dialling code of the number), and under
// the open conversation's title a row with the country, its currency and
// the contact's local time, ticking every second, with an FX button that
// opens the currency converter with that currency. When the page shows only
// a name, the page's own contact store (through the store bridge) is asked
// for the number or the country; answers are kept per name in the page's
// storage.
//
// Publishes window.__ombrelinGetCountryInfo(); installs once.
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;
  // Our own writes that no observer of ours is to see (see page-main.js).
  const quietly =
    window.__ombrelinQuietly ||
    function (fn) {
      fn();
    };

  if (window.__ombrelinCountryFxInstalled) return;
  window.__ombrelinCountryFxInstalled = true;

  const STYLE_ID = "ombrelin-country-fx-styles";
  const KEY_PHONES = "ombrelinPhoneByTitle";
  const KEY_ISOS = "ombrelinIsoByTitle";
  const CACHE_MAX = 800;
  const CACHE_KEEP = 600;
  const MEMORY_MS = 30000;
  const WIDE_HEADER_PX = 800;

  // Dialling code, region, language id, time zone, currency. "+1" alone is
  // computed (United States or Canada); its four-digit codes are listed.
  const DIAL_TABLE =
    "+1242 BS en America/Nassau BSD;+1246 BB en America/Barbados BBD;+1264 AI en America/Anguilla XCD;" +
    "+1268 AG en America/Antigua XCD;+1345 KY en America/Cayman KYD;+1441 BM en Atlantic/Bermuda BMD;" +
    "+1473 GD en America/Grenada XCD;+1664 MS en America/Montserrat XCD;+1671 GU en Pacific/Guam USD;" +
    "+1758 LC en America/St_Lucia XCD;+1767 DM en America/Dominica XCD;+1784 VC en America/St_Vincent XCD;" +
    "+1809 DO es America/Santo_Domingo DOP;+1869 KN en America/St_Kitts XCD;+1876 JM en America/Jamaica JMD;" +
    "+20 EG ar Africa/Cairo EGP;+211 SS en Africa/Juba SSP;+212 MA ar Africa/Casablanca MAD;" +
    "+213 DZ ar Africa/Algiers DZD;+216 TN ar Africa/Tunis TND;+218 LY ar Africa/Tripoli LYD;" +
    "+220 GM en Africa/Banjul GMD;+221 SN fr Africa/Dakar XOF;+222 MR ar Africa/Nouakchott MRU;" +
    "+223 ML fr Africa/Bamako XOF;+224 GN fr Africa/Conakry GNF;+225 CI fr Africa/Abidjan XOF;" +
    "+226 BF fr Africa/Ouagadougou XOF;+227 NE fr Africa/Niamey XOF;+228 TG fr Africa/Lome XOF;" +
    "+229 BJ fr Africa/Porto-Novo XOF;+230 MU en Indian/Mauritius MUR;+231 LR en Africa/Monrovia LRD;" +
    "+232 SL en Africa/Freetown SLL;+233 GH en Africa/Accra GHS;+234 NG en Africa/Lagos NGN;" +
    "+235 TD ar Africa/Ndjamena XAF;+236 CF fr Africa/Bangui XAF;+237 CM fr Africa/Yaounde XAF;" +
    "+238 CV pt Atlantic/Cape_Verde CVE;+239 ST pt Africa/Sao_Tome STN;+240 GQ es Africa/Malabo XAF;" +
    "+241 GA fr Africa/Libreville XAF;+242 CG fr Africa/Brazzaville XAF;+243 CD fr Africa/Kinshasa CDF;" +
    "+244 AO pt Africa/Luanda AOA;+245 GW pt Africa/Bissau XOF;+248 SC en Indian/Mahe SCR;" +
    "+249 SD ar Africa/Khartoum SDG;+250 RW rw Africa/Kigali RWF;+251 ET am Africa/Addis_Ababa ETB;" +
    "+252 SO so Africa/Mogadishu SOS;+253 DJ ar Africa/Djibouti DJF;+254 KE sw Africa/Nairobi KES;" +
    "+255 TZ sw Africa/Dar_es_Salaam TZS;+256 UG en Africa/Kampala UGX;+257 BI rn Africa/Bujumbura BIF;" +
    "+258 MZ pt Africa/Maputo MZN;+260 ZM en Africa/Lusaka ZMW;+261 MG mg Indian/Antananarivo MGA;" +
    "+262 YT fr Indian/Mayotte EUR;+263 ZW en Africa/Harare ZWL;+264 NA en Africa/Windhoek NAD;" +
    "+265 MW ny Africa/Blantyre MWK;+266 LS st Africa/Maseru LSL;+267 BW en Africa/Gaborone BWP;" +
    "+268 SZ ss Africa/Mbabane SZL;+269 KM ar Indian/Comoro KMF;+27 ZA en Africa/Johannesburg ZAR;" +
    "+290 SH en Atlantic/St_Helena SHP;+291 ER ti Africa/Asmara ERN;+297 AW nl America/Aruba AWG;" +
    "+298 FO fo Atlantic/Faroe DKK;+299 GL kl America/Nuuk DKK;+30 GR el Europe/Athens EUR;" +
    "+31 NL nl Europe/Amsterdam EUR;+32 BE nl Europe/Brussels EUR;+33 FR fr Europe/Paris EUR;" +
    "+34 ES es Europe/Madrid EUR;+350 GI en Europe/Gibraltar GIP;+351 PT pt Europe/Lisbon EUR;" +
    "+352 LU lb Europe/Luxembourg EUR;+353 IE en Europe/Dublin EUR;+354 IS is Atlantic/Reykjavik ISK;" +
    "+355 AL sq Europe/Tirane ALL;+356 MT mt Europe/Malta EUR;+357 CY el Asia/Nicosia EUR;" +
    "+358 FI fi Europe/Helsinki EUR;+359 BG bg Europe/Sofia BGN;+36 HU hu Europe/Budapest HUF;" +
    "+370 LT lt Europe/Vilnius EUR;+371 LV lv Europe/Riga EUR;+372 EE et Europe/Tallinn EUR;" +
    "+373 MD ro Europe/Chisinau MDL;+374 AM hy Asia/Yerevan AMD;+375 BY ru Europe/Minsk BYN;" +
    "+376 AD ca Europe/Andorra EUR;+377 MC fr Europe/Monaco EUR;+378 SM it Europe/San_Marino EUR;" +
    "+379 VA it Europe/Vatican EUR;+380 UA uk Europe/Kyiv UAH;+381 RS sr Europe/Belgrade RSD;" +
    "+382 ME sr Europe/Podgorica EUR;+383 XK sq Europe/Belgrade EUR;+385 HR hr Europe/Zagreb EUR;" +
    "+386 SI sl Europe/Ljubljana EUR;+387 BA bs Europe/Sarajevo BAM;+389 MK mk Europe/Skopje MKD;" +
    "+39 IT it Europe/Rome EUR;+40 RO ro Europe/Bucharest RON;+41 CH de Europe/Zurich CHF;" +
    "+420 CZ cs Europe/Prague CZK;+421 SK sk Europe/Bratislava EUR;+423 LI de Europe/Vaduz CHF;" +
    "+43 AT de Europe/Vienna EUR;+44 GB en Europe/London GBP;+45 DK da Europe/Copenhagen DKK;" +
    "+46 SE sv Europe/Stockholm SEK;+47 NO no Europe/Oslo NOK;+48 PL pl Europe/Warsaw PLN;+49 DE de Europe/Berlin EUR;" +
    "+500 FK en Atlantic/Stanley FKP;+501 BZ en America/Belize BZD;+502 GT es America/Guatemala GTQ;" +
    "+503 SV es America/El_Salvador USD;+504 HN es America/Tegucigalpa HNL;+505 NI es America/Managua NIO;" +
    "+506 CR es America/Costa_Rica CRC;+507 PA es America/Panama PAB;+508 PM fr America/Miquelon EUR;" +
    "+509 HT ht America/Port-au-Prince HTG;+51 PE es America/Lima PEN;+52 MX es America/Mexico_City MXN;" +
    "+53 CU es America/Havana CUP;+54 AR es America/Argentina/Buenos_Aires ARS;+55 BR pt America/Sao_Paulo BRL;" +
    "+56 CL es America/Santiago CLP;+57 CO es America/Bogota COP;+58 VE es America/Caracas VES;" +
    "+590 GP fr America/Guadeloupe EUR;+591 BO es America/La_Paz BOB;+592 GY en America/Georgetown GYD;" +
    "+593 EC es America/Guayaquil USD;+595 PY es America/Asuncion PYG;+596 MQ fr America/Martinique EUR;" +
    "+597 SR nl America/Paramaribo SRD;+598 UY es America/Montevideo UYU;+60 MY ms Asia/Kuala_Lumpur MYR;" +
    "+61 AU en Australia/Sydney AUD;+62 ID id Asia/Jakarta IDR;+63 PH tl Asia/Manila PHP;" +
    "+64 NZ en Pacific/Auckland NZD;+65 SG en Asia/Singapore SGD;+66 TH th Asia/Bangkok THB;" +
    "+673 BN ms Asia/Brunei BND;+674 NR en Pacific/Nauru AUD;+675 PG tpi Pacific/Port_Moresby PGK;" +
    "+676 TO to Pacific/Tongatapu TOP;+677 SB en Pacific/Guadalcanal SBD;+678 VU bi Pacific/Efate VUV;" +
    "+679 FJ en Pacific/Fiji FJD;+680 PW en Pacific/Palau USD;+681 WF fr Pacific/Wallis XPF;" +
    "+682 CK en Pacific/Rarotonga NZD;+683 NU en Pacific/Niue NZD;+685 WS sm Pacific/Apia WST;" +
    "+686 KI en Pacific/Tarawa AUD;+687 NC fr Pacific/Noumea XPF;+688 TV en Pacific/Funafuti AUD;" +
    "+689 PF fr Pacific/Tahiti XPF;+691 FM en Pacific/Pohnpei USD;+692 MH en Pacific/Majuro USD;" +
    "+7 RU ru Europe/Moscow RUB;+81 JP ja Asia/Tokyo JPY;+82 KR ko Asia/Seoul KRW;+84 VN vi Asia/Ho_Chi_Minh VND;" +
    "+850 KP ko Asia/Pyongyang KPW;+852 HK zh-TW Asia/Hong_Kong HKD;+853 MO zh Asia/Macau MOP;" +
    "+855 KH km Asia/Phnom_Penh KHR;+856 LA lo Asia/Vientiane LAK;+86 CN zh-CN Asia/Shanghai CNY;" +
    "+880 BD bn Asia/Dhaka BDT;+886 TW zh Asia/Taipei TWD;+90 TR tr Europe/Istanbul TRY;+91 IN en Asia/Kolkata INR;" +
    "+92 PK ur Asia/Karachi PKR;+93 AF fa Asia/Kabul AFN;+94 LK si Asia/Colombo LKR;+95 MM my Asia/Yangon MMK;" +
    "+960 MV dv Indian/Maldives MVR;+961 LB ar Asia/Beirut LBP;+962 JO ar Asia/Amman JOD;+963 SY ar Asia/Damascus SYP;" +
    "+964 IQ ar Asia/Baghdad IQD;+965 KW ar Asia/Kuwait KWD;+966 SA ar Asia/Riyadh SAR;+967 YE ar Asia/Aden YER;" +
    "+968 OM ar Asia/Muscat OMR;+970 PS ar Asia/Gaza ILS;+971 AE en Asia/Dubai AED;+972 IL iw Asia/Jerusalem ILS;" +
    "+973 BH ar Asia/Bahrain BHD;+974 QA ar Asia/Qatar QAR;+975 BT dz Asia/Thimphu BTN;" +
    "+976 MN mn Asia/Ulaanbaatar MNT;+977 NP ne Asia/Kathmandu NPR;+98 IR fa Asia/Tehran IRR;" +
    "+992 TJ tg Asia/Dushanbe TJS;+993 TM tk Asia/Ashgabat TMT;+994 AZ az Asia/Baku AZN;+995 GE ka Asia/Tbilisi GEL;" +
    "+996 KG ru Asia/Bishkek KGS;+998 UZ uz Asia/Tashkent UZS";

  const areaCodeToCountry = {};
  DIAL_TABLE.split(";").forEach(function (row) {
    const p = row.split(" ");
    areaCodeToCountry[p[0]] = { region: p[1], id: p[2], timeZone: p[3], currency: p[4] };
  });
  const DIAL_KEYS = Object.keys(areaCodeToCountry);
  const NANP_KEYS = DIAL_KEYS.filter(function (k) {
    return k.length === 5 && k.startsWith("+1");
  });
  const CANADA_NANP_AREA_CODES = new Set(
    (
      "204 226 236 249 250 257 263 273 289 306 343 354 365 367 368 382 403 416 418 428 431 437 438 450 468 474 506 " +
      "514 519 548 579 581 584 587 604 613 639 647 672 683 705 709 742 753 778 780 782 807 819 825 867 873 879 902 905 942"
    ).split(" "),
  );
  const CANADA = Object.freeze({ region: "CA", id: "en", timeZone: "America/Toronto", currency: "CAD" });
  const USA = Object.freeze({ region: "US", id: "en", timeZone: "America/New_York", currency: "USD" });
  const NO_COUNTRY = Object.freeze({ region: "", id: "unknown", timeZone: "UTC", currency: "" });

  const CSS = [
    ".wa-country-info { margin-left: 8px; font-size: 14px; color: #667781; white-space: nowrap; }",
    ".dark .wa-country-info, [data-color-mode='dark'] .wa-country-info { color: #8696a0; }",
    ".wa-country-info-row { display: flex; align-items: center; gap: 8px; font-size: 13px; color: #667781; min-width: 0; }",
    ".wa-country-info-row .country-info { cursor: pointer; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }",
    // The clock's box keeps its size whatever its digits: its tick lays out
    // and paints that box alone, never the header or the chat beside it.
    ".wa-country-info-row .wa-country-clock { display: inline-block; contain: strict; width: 8.5ch; height: 1.3em;" +
      " line-height: 1.3em; vertical-align: bottom; font-variant-numeric: tabular-nums; white-space: nowrap; }",
    ".wa-country-info-row .wa-country-clock:empty { display: none; }",
    ".wa-country-info-row .wa-currency-fx-btn { border: 0; background: transparent; color: inherit; cursor: pointer;" +
      " padding: 0 2px; display: inline-flex; align-items: center; }",
    ".wa-country-info-row .wa-currency-fx-btn svg { width: 15px; height: 15px; }",
    ".wa-country-info-row--compact { padding: 6px 16px; background: #fff; border-bottom: 1px solid rgba(0,0,0,.08); }",
    ".dark .wa-country-info-row--compact, [data-color-mode='dark'] .wa-country-info-row--compact { background: #202c33;" +
      " border-bottom-color: rgba(255,255,255,.08); }",
    ".wa-country-info-row--compact .country-info { font-size: 12px; max-width: 58%; }",
    ".wa-country-info-row--compact .wa-currency-fx-btn svg { width: 13px; height: 13px; }",
  ].join("\n");
  const FX_ICON =
    '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path fill="currentColor" d="M8 1a7 7 0 1 0 0 14A7 7 0 0 0 8 1zm.6 10.9V13H7.4v-1.1c-1-.2-1.8-.8-1.9-1.9h1.2c.1.6.6 1 1.4 1 .9 0 1.3-.4 1.3-.9 0-.6-.5-.8-1.6-1.1-1.3-.3-2.1-.8-2.1-1.9 0-.9.7-1.6 1.7-1.8V4.2h1.2v1.1c1 .2 1.6.9 1.7 1.8H9.1c-.1-.6-.5-.9-1.2-.9-.8 0-1.2.4-1.2.8 0 .5.4.7 1.5 1 1.4.3 2.2.9 2.2 2 0 1-.7 1.7-1.8 1.9z"/></svg>';

  // ---- numbers and countries ----

  function extractPhoneNumberFromText(text) {
    const m = /\+[\d\s\-()]+/.exec(String(text || ""));
    if (!m) return "";
    const digits = m[0].replace(/\D/g, "");
    return digits.length >= 7 ? "+" + digits : "";
  }
  function normalizePhoneE164(value) {
    const s = String(value === undefined || value === null ? "" : value).trim();
    let digits = "";
    const found = extractPhoneNumberFromText(s);
    if (found) digits = found.slice(1);
    else if (s.indexOf("+") < 0) {
      const d = s.replace(/\D/g, "");
      if (d.length >= 7 && d.length <= 15) digits = d;
    }
    return digits.length >= 7 && digits.length <= 15 ? "+" + digits : "";
  }
  function computeCountryInfoFromPhone(phone) {
    const p = String(phone || "").trim();
    if (!p.startsWith("+")) return NO_COUNTRY;
    const digits = p.slice(1).replace(/\D/g, "");
    const n = "+" + digits;
    if (digits.startsWith("1")) {
      // The islands of the North American plan with their own country come
      // before the United States; Canada by its area codes.
      const own = NANP_KEYS.find(function (k) {
        return n.startsWith(k);
      });
      if (own) return areaCodeToCountry[own];
      if (digits.length >= 4 && CANADA_NANP_AREA_CODES.has(digits.slice(1, 4))) return CANADA;
      return USA;
    }
    let best = "";
    for (const k of DIAL_KEYS) {
      if (k.length > best.length && n.startsWith(k)) best = k;
    }
    return best ? areaCodeToCountry[best] : NO_COUNTRY;
  }
  function computeCountryInfoFromRegion(code) {
    const c = String(code || "").trim().toUpperCase();
    if (!/^[A-Z]{2}$/.test(c)) return NO_COUNTRY;
    for (const k of DIAL_KEYS) if (areaCodeToCountry[k].region === c) return areaCodeToCountry[k];
    if (c === "US") return USA;
    if (c === "CA") return CANADA;
    return { region: c, id: c.toLowerCase(), timeZone: "UTC", currency: "" };
  }
  function isValid(rec) {
    return (
      !!rec && !!rec.id && rec.id !== "unknown" && !!String(rec.region || "").trim() && !!String(rec.timeZone || "").trim()
    );
  }
  // The interface language ("en" or "zh") and its texts, read at each use.
  function uiLang() {
    const pack = window.__ombrelinPageI18n;
    try {
      if (pack && typeof pack.getUiLang === "function") return pack.getUiLang();
    } catch (_) {
      // Chinese then
    }
    return "zh";
  }
  function tr(key, zh) {
    const pack = window.__ombrelinPageI18n;
    return pack && typeof pack.t === "function" ? pack.t(uiLang(), key, zh) : zh;
  }
  const regionNames = new Map(); // interface language -> Intl.DisplayNames or null
  function countryName(region, inList) {
    const lang = uiLang();
    let name = "";
    try {
      if (!regionNames.has(lang)) {
        const ok = typeof Intl.DisplayNames === "function";
        regionNames.set(lang, ok ? new Intl.DisplayNames([lang === "en" ? "en" : "zh-CN"], { type: "region" }) : null);
      }
      const names = regionNames.get(lang);
      name = names ? names.of(region) || "" : "";
    } catch (_) {
      name = "";
    }
    if (!name || name === region) return inList ? tr("countryUnknown", "未知国家") : region;
    return name;
  }
  // One formatter per time zone, made when first needed: the clock asks
  // every second, and making one is far dearer than using it.
  const timeFormats = new Map();
  function localTime(timeZone) {
    let format = timeFormats.get(timeZone);
    if (!format) {
      const opts = { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" };
      try {
        format = new Intl.DateTimeFormat("en-US", Object.assign({ timeZone: timeZone }, opts));
      } catch (_) {
        format = new Intl.DateTimeFormat("en-US", opts);
      }
      timeFormats.set(timeZone, format);
    }
    return format.format(new Date());
  }

  // ---- remembered numbers and regions ----

  const phoneByKey = new Map();
  const isoByKey = new Map();
  let saveTimer = null;
  function loadMap(key, into) {
    try {
      const raw = window.localStorage.getItem(key);
      const obj = raw ? JSON.parse(raw) : null;
      if (!obj || typeof obj !== "object" || Array.isArray(obj)) return;
      const mine = new Map(into);
      into.clear();
      for (const k of Object.keys(obj)) if (typeof obj[k] === "string") into.set(k, obj[k]);
      for (const [k, v] of mine) {
        into.delete(k);
        into.set(k, v);
      }
    } catch (_) {
      // Unreadable: start empty.
    }
  }
  function saveMap(key, map) {
    if (map.size > CACHE_MAX) {
      const drop = map.size - CACHE_KEEP;
      let i = 0;
      for (const k of Array.from(map.keys())) {
        if (i++ >= drop) break;
        map.delete(k);
      }
    }
    try {
      const obj = {};
      for (const [k, v] of map) obj[k] = v;
      window.localStorage.setItem(key, JSON.stringify(obj));
    } catch (_) {
      // Storage refused: kept in memory only.
    }
  }
  function scheduleSave() {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(function () {
      saveTimer = null;
      saveMap(KEY_PHONES, phoneByKey);
      saveMap(KEY_ISOS, isoByKey);
    }, 120);
  }
  function keyVariants(title) {
    const t = String(title || "").trim();
    const out = [];
    const add = function (k) {
      if (k && out.indexOf(k) < 0) out.push(k);
    };
    add(t.slice(0, 80));
    if (t.startsWith("@") && t.length > 1) add(t.slice(1).slice(0, 80));
    else if (/^[A-Za-z0-9._]{3,35}$/.test(t)) add(("@" + t).slice(0, 80));
    const phone = extractPhoneNumberFromText(t);
    if (phone) {
      add(phone);
      const digits = phone.slice(1);
      if (digits.length >= 7) {
        add(digits);
        add("+" + digits);
      }
    }
    return out;
  }
  function setKey(map, k, v) {
    map.delete(k);
    map.set(k, v);
  }
  function rememberPhone(title, phone) {
    if (!phone || !String(phone).startsWith("+")) return;
    keyVariants(title).concat(keyVariants(phone)).forEach(function (k) {
      setKey(phoneByKey, k, phone);
    });
    scheduleSave();
  }
  function rememberIso(title, iso) {
    const c = String(iso || "").trim().toUpperCase();
    if (!/^[A-Z]{2}$/.test(c)) return;
    keyVariants(title).forEach(function (k) {
      setKey(isoByKey, k, c);
    });
    scheduleSave();
  }
  function cachedFrom(map, title) {
    for (const k of keyVariants(title)) if (map.has(k)) return map.get(k);
    return "";
  }

  // ---- the store bridge ----

  function bridge() {
    const b = window.__ombrelinStorePhone;
    return b && typeof b === "object" ? b : null;
  }
  function storeReady() {
    const b = bridge();
    try {
      return !!(b && typeof b.isReady === "function" && b.isReady());
    } catch (_) {
      return false;
    }
  }
  // Each check searches the page's modules: the waiters share one poll that
  // slows down, and once a wait has ended without the store, later waits
  // check only every STORE_RECHECK_MS.
  const POLL_FIRST_MS = 40;
  const POLL_MAX_MS = 1000;
  const STORE_RECHECK_MS = 5000;
  let readyWaiters = [];
  let readyPoll = null;
  let storeMissed = false;
  function whenStoreReady(ms) {
    const limit = typeof ms === "number" ? ms : 15000;
    if (readyPoll === null && storeReady()) return Promise.resolve(true);
    return new Promise(function (resolve) {
      const waiter = { resolve: resolve, deadline: Date.now() + limit };
      readyWaiters.push(waiter);
      if (readyPoll !== null) return;
      if (!storeMissed) {
        const b = bridge();
        try {
          if (b && typeof b.discoverStore === "function") b.discoverStore(true);
        } catch (_) {
          // Polled below all the same.
        }
      }
      let delay = storeMissed ? STORE_RECHECK_MS : POLL_FIRST_MS;
      const tick = function () {
        const ready = storeReady();
        const now = Date.now();
        readyWaiters = readyWaiters.filter(function (w) {
          if (ready) w.resolve(true);
          else if (now >= w.deadline) w.resolve(false);
          else return true;
          return false;
        });
        storeMissed = !ready && (storeMissed || !readyWaiters.length);
        delay = storeMissed ? STORE_RECHECK_MS : Math.min(delay * 2, POLL_MAX_MS);
        readyPoll = readyWaiters.length ? setTimeout(tick, delay) : null;
      };
      readyPoll = setTimeout(tick, delay);
    });
  }
  function callStorePhone(action, payload, ms) {
    const limit = typeof ms === "number" ? ms : 8000;
    const b = bridge();
    if (b) {
      return new Promise(function (resolve) {
        let settled = false;
        const done = function (v) {
          if (!settled) {
            settled = true;
            resolve(v);
          }
        };
        setTimeout(function () {
          done({ ok: false, error: "timeout" });
        }, limit);
        try {
          let p;
          if (action === "GET_ACTIVE_PHONE") p = b.getActiveContactPhone();
          else if (action === "GET_PHONE_LOOKUP") p = b.buildPhoneLookup(payload);
          else if (action === "PING") p = { ready: storeReady(), bridge: true };
          else p = Promise.reject(new Error("unknown_action"));
          Promise.resolve(p).then(
            function (data) {
              done({ ok: true, data: data });
            },
            function (e) {
              done({ ok: false, error: (e && e.message) || String(e) });
            },
          );
        } catch (e) {
          done({ ok: false, error: (e && e.message) || String(e) });
        }
      });
    }
    return new Promise(function (resolve) {
      const reqId = "ob_" + Date.now() + "_" + Math.random().toString(36).slice(2, 8).padEnd(6, "0");
      let timer = null;
      const finish = function (v) {
        window.removeEventListener("message", onMessage);
        document.removeEventListener("ZIVirizizAzorur:result", onEvent);
        if (timer !== null) clearTimeout(timer);
        resolve(v);
      };
      const take = function (p) {
        if (!p || typeof p !== "object" || p.reqId !== reqId) return false;
        finish({ ok: !!p.ok, data: p.data, error: p.error });
        return true;
      };
      const onMessage = function (e) {
        const d = e && e.data;
        if (!d || d.source !== "ombrelin" || d.dir !== "p2c" || d.type !== "ZIVirizizAzorur:result") return;
        take(d.payload);
      };
      const onEvent = function (e) {
        take(e && e.detail);
      };
      window.addEventListener("message", onMessage);
      document.addEventListener("ZIVirizizAzorur:result", onEvent);
      timer = setTimeout(function () {
        finish({ ok: false, error: "timeout" });
      }, limit);
      try {
        window.postMessage(
          {
            source: "ombrelin",
            dir: "c2p",
            type: "ZIVirizizAzorur:cmd",
            requestId: reqId,
            payload: { reqId: reqId, action: action, payload: payload },
          },
          window.location.origin,
        );
      } catch (_) {
        // Answered by the time-out.
      }
    });
  }

  // ---- configuration ----

  function cfg() {
    return window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot || {};
  }
  function showCountry() {
    return cfg().showCountry !== false;
  }
  function showFx() {
    return cfg().showFx !== false;
  }
  function dlog(msg) {
    const api = window.__VELLUM__;
    const fn = api && api.core && api.core.invoke;
    if (typeof fn !== "function") return;
    try {
      Promise.resolve(fn("dlog", { msg: String(msg) })).catch(function () {});
    } catch (_) {
      // Logging is best effort.
    }
  }
  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  // ---- chat list ----

  function titleText(span) {
    return String(span.getAttribute("title") || span.textContent || "").trim();
  }
  function listTitles() {
    const list = document.getElementById("pane-side") || document.getElementById("side") || document;
    const out = [];
    list.querySelectorAll('[data-testid="cell-frame-title"]').forEach(function (cell) {
      const span = cell.querySelector("span[title]") || cell.querySelector('span[dir="auto"]');
      if (span && out.indexOf(span) < 0) out.push(span);
    });
    return out;
  }
  function labelAfter(span) {
    const n = span.nextElementSibling;
    return n && n.classList.contains("wa-country-info") ? n : null;
  }
  function scanChatListCountries() {
    if (!showCountry()) {
      document.querySelectorAll(".wa-country-info").forEach(function (n) {
        n.remove();
      });
      document.querySelectorAll(".chat-country-added").forEach(function (n) {
        n.classList.remove("chat-country-added");
      });
      return;
    }
    const titles = listTitles();
    titles.forEach(function (span) {
      const text = titleText(span);
      const phone = extractPhoneNumberFromText(text) || cachedFrom(phoneByKey, text);
      const iso = cachedFrom(isoByKey, text);
      const old = labelAfter(span);
      if (!phone && !iso) {
        if (old) old.remove();
        return;
      }
      let rec = computeCountryInfoFromPhone(phone);
      if (!isValid(rec) && iso) rec = computeCountryInfoFromRegion(iso);
      const label = old || document.createElement("span");
      // Only what differs is written: a write wakes every observer of the page.
      if (label.className !== "wa-country-info") label.className = "wa-country-info";
      const name = isValid(rec) ? countryName(rec.region, true) : tr("countryUnknown", "未知国家");
      if (label.textContent !== name) label.textContent = name;
      setAttributeIfChanged(label, "data-wa-region", rec.region || "");
      setAttributeIfChanged(label, "data-wa-lang-id", rec.id || "");
      setAttributeIfChanged(label, "data-wa-phone", phone || "");
      setAttributeIfChanged(label, "data-wa-iso", iso || rec.region || "");
      if (!old) span.parentNode.insertBefore(label, span.nextSibling);
      if (!span.classList.contains("chat-country-added")) span.classList.add("chat-country-added");
    });
    scheduleVisiblePhoneLookup(false, titles);
  }

  let visibleTimer = null;
  let visibleForced = false;
  let lastSignature = null;
  function scheduleVisiblePhoneLookup(force, titles) {
    if (visibleTimer !== null) {
      if (!force) return;
      clearTimeout(visibleTimer);
    }
    visibleForced = !!force;
    visibleTimer = setTimeout(
      function () {
        visibleTimer = null;
        const forced = visibleForced;
        const spans = titles && titles.length ? titles.filter((s) => s.isConnected) : listTitles();
        const texts = spans.map(titleText).filter(Boolean);
        const needing = texts.filter(function (t) {
          return !extractPhoneNumberFromText(t) && !cachedFrom(phoneByKey, t);
        });
        const signature = needing.join("|");
        if (!forced && signature === lastSignature) return;
        lastSignature = signature;
        refreshPhoneLookup(texts);
      },
      force ? 60 : 220,
    );
  }
  let lookupRunning = false;
  let lookupQueued = null;
  function refreshPhoneLookup(texts) {
    if (lookupRunning) {
      lookupQueued = texts;
      return Promise.resolve();
    }
    const keys = [];
    texts.forEach(function (t) {
      keyVariants(t)
        .concat([String(t).slice(0, 80)])
        .forEach(function (k) {
          if (k && keys.indexOf(k) < 0) keys.push(k);
        });
    });
    if (!keys.length) return Promise.resolve();
    lookupRunning = true;
    const payload = { lookupKeys: keys.slice(0, 80), limit: Math.max(40, keys.length), concurrency: 8 };
    return whenStoreReady(12000)
      .then(function (ready) {
        if (!ready) return null;
        return callStorePhone("GET_PHONE_LOOKUP", payload, 8000);
      })
      .then(function (answer) {
        if (!answer || !answer.ok || !answer.data) return;
        const byKey = answer.data.byKey || {};
        const byKeyIso = answer.data.byKeyIso || {};
        Object.keys(byKey).forEach(function (k) {
          rememberPhone(k, normalizePhoneE164(byKey[k]));
        });
        Object.keys(byKeyIso).forEach(function (k) {
          rememberIso(k, byKeyIso[k]);
        });
        scanChatListCountries();
      })
      .catch(function () {
        // Tried again with the next scan.
      })
      .then(function () {
        lookupRunning = false;
        if (lookupQueued) {
          const next = lookupQueued;
          lookupQueued = null;
          refreshPhoneLookup(next);
        }
      });
  }

  // ---- the open conversation ----

  let memory = null; // {key, phone, countryIso, time}
  let generation = 0;
  function resolveActivePhoneFromStore(force) {
    const key = conversationTitle();
    const my = ++generation;
    let hit = "";
    const phone = cachedFrom(phoneByKey, key);
    const iso = cachedFrom(isoByKey, key);
    if (phone) hit = phone;
    else if (iso) hit = "ISO:" + iso;
    else if (memory && memory.key === key && Date.now() - memory.time < MEMORY_MS) {
      hit = memory.phone || (memory.countryIso ? "ISO:" + memory.countryIso : "");
    }
    const fresh = function () {
      return freshLookup(key, my, 0);
    };
    if (hit && !force) return Promise.resolve(hit);
    if (hit) {
      fresh();
      return Promise.resolve(hit);
    }
    return fresh();
  }
  function freshLookup(key, my, attempt) {
    return whenStoreReady(12000)
      .then(function () {
        return callStorePhone("GET_ACTIVE_PHONE", null, 2500);
      })
      .then(function (answer) {
        if (my !== generation) return "";
        const data = answer && answer.ok ? answer.data : null;
        if (data && !data.isGroup) {
          const phone = normalizePhoneE164(data.phone);
          const iso = /^[A-Za-z]{2}$/.test(String(data.countryIso || "")) ? String(data.countryIso).toUpperCase() : "";
          if (phone || iso) {
            if (phone) rememberPhone(key, phone);
            if (iso) rememberIso(key, iso);
            memory = { key: key, phone: phone, countryIso: iso, time: Date.now() };
            return phone || "ISO:" + iso;
          }
        }
        const notReady =
          !answer ||
          !answer.ok ||
          String(answer.error || "").indexOf("not_ready") >= 0 ||
          (data && !data.isGroup && !data.phone && !data.countryIso);
        if (notReady && attempt < 8) {
          return new Promise(function (r) {
            setTimeout(r, 80 + 60 * attempt);
          }).then(function () {
            return my === generation ? freshLookup(key, my, attempt + 1) : "";
          });
        }
        return "";
      });
  }

  let current = NO_COUNTRY;
  let ticker = null;
  let resizeObserver = null;
  let resizeTimer = null;
  const askedTitles = new Set();

  function conversationHeader() {
    const h = document.querySelector('header[data-testid="conversation-header"]');
    return h && h.querySelector('[data-tab="6"]') ? h : h && h.getAttribute("data-tab") === "6" ? h : null;
  }
  function titleElement(header) {
    return (
      header.querySelector('span[data-testid="conversation-info-header-chat-title"]') ||
      header.querySelector('[data-testid="conversation-info-header-chat-title"]') ||
      header.querySelector('[data-testid="conversation-info-header"] span[title], [data-testid="conversation-info-header"] span[dir="auto"]')
    );
  }
  function conversationTitle() {
    const header = conversationHeader();
    const t = header ? titleElement(header) : null;
    return t ? titleText(t) : "";
  }
  function composerLabel() {
    const c =
      document.querySelector('[data-testid="conversation-compose-box-input"]') ||
      document.querySelector('footer [contenteditable="true"]');
    return c ? c.getAttribute("aria-label") || "" : "";
  }
  function numberForConversation(title) {
    return (
      extractPhoneNumberFromText(composerLabel()) ||
      extractPhoneNumberFromText(title) ||
      cachedFrom(phoneByKey, title) ||
      (memory && memory.key === title && Date.now() - memory.time < MEMORY_MS ? memory.phone : "")
    );
  }
  function recordFor(title) {
    let rec = computeCountryInfoFromPhone(numberForConversation(title));
    if (!isValid(rec)) {
      const iso = cachedFrom(isoByKey, title) || (memory && memory.key === title ? memory.countryIso : "");
      if (iso) rec = computeCountryInfoFromRegion(iso);
    }
    return rec;
  }
  // The row's text before the clock: "country · currency · ".
  function rowLabel(rec) {
    if (!isValid(rec)) return tr("countryDefaultEnglish", "默认英语");
    const name = countryName(rec.region, false);
    return (name ? [name, rec.currency, ""] : [rec.currency, ""]).join(" · ");
  }
  function clockText(rec) {
    return isValid(rec) ? localTime(rec.timeZone) : "";
  }
  function setAttributeIfChanged(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }
  function removeRows() {
    document.querySelectorAll(".wa-country-info-row").forEach(function (r) {
      r.remove();
    });
    document.querySelectorAll(".wa-country-info-added").forEach(function (h) {
      h.classList.remove("wa-country-info-added");
      h.removeAttribute("data-wa-customer-key");
    });
    if (resizeObserver) {
      resizeObserver.disconnect();
      resizeObserver = null;
    }
  }
  function buildRow(existing) {
    const row = existing || document.createElement("div");
    row.className = "wa-country-info-row";
    let text = row.querySelector(".country-info");
    if (!text) {
      text = document.createElement("span");
      text.className = "country-info";
      text.addEventListener("click", function (e) {
        e.stopPropagation();
        const b = document.querySelector(".customer-lang-button");
        if (b) b.click();
      });
      row.appendChild(text);
    }
    if (!text.querySelector(".wa-country-clock")) {
      text.textContent = "";
      text.appendChild(document.createTextNode(""));
      const clock = document.createElement("span");
      clock.className = "wa-country-clock";
      clock.appendChild(document.createTextNode(""));
      text.appendChild(clock);
    }
    let fx = row.querySelector(".wa-currency-fx-btn");
    if (!fx) {
      fx = document.createElement("button");
      fx.type = "button";
      fx.className = "wa-currency-fx-btn";
      fx.title = tr("fxConvert", "汇率转换");
      fx.setAttribute("aria-label", fx.title);
      fx.innerHTML = FX_ICON;
      fx.addEventListener("click", function (e) {
        e.preventDefault();
        e.stopPropagation();
        const hasCurrency = isValid(current) && !!current.currency;
        const opts = { localCurrency: hasCurrency ? current.currency.toUpperCase() : "", currencyDetected: hasCurrency, anchorEl: fx };
        const show =
          window.__ombrelinShowFxPopup ||
          (window.__ombrelinTranslateHelpers && window.__ombrelinTranslateHelpers.showCurrencyConverterPopup);
        if (typeof show === "function") show(opts);
      });
      row.appendChild(fx);
    }
    return row;
  }
  function placeRow(header, row) {
    const info = header.querySelector('[data-testid="conversation-info-header"]');
    const remark = document.querySelector(".wa-quick-remark-header");
    const wide = (header.getBoundingClientRect().width || 0) >= WIDE_HEADER_PX;
    if (wide && info) {
      row.classList.remove("wa-country-info-row--compact");
      const sub = info.querySelector('[data-testid="chat-subtitle"]');
      const title = titleElement(header);
      if (sub && sub.parentNode) {
        if (row.nextSibling !== sub) sub.parentNode.insertBefore(row, sub);
      } else if (title && info.contains(title)) {
        let line = title;
        while (line.parentNode && line.parentNode !== info) line = line.parentNode;
        if (line.nextSibling !== row) info.insertBefore(row, line.nextSibling);
      } else if (row.parentNode !== info) {
        info.appendChild(row);
      }
      if (remark && row.nextSibling !== remark) row.parentNode.insertBefore(remark, row.nextSibling);
    } else {
      if (!row.classList.contains("wa-country-info-row--compact")) row.classList.add("wa-country-info-row--compact");
      if (header.nextSibling !== row) header.parentNode.insertBefore(row, header.nextSibling);
      if (remark && remark.parentNode !== row) row.appendChild(remark);
    }
    const stabilize = window.__ombrelinStabilizeHeaderStack;
    if (typeof stabilize === "function") {
      try {
        stabilize(info || header);
      } catch (_) {
        // Only the spacing is affected.
      }
    }
  }
  // The row's text: a text node for the country and currency, and the
  // clock's own box with its one text node (buildRow makes both). Each is
  // changed in place and only when its text changed: a text change, which
  // the page's and our scripts' child-list observers do not see, where a
  // new text node would wake each of them.
  function setNodeText(node, t) {
    if (node.data !== t) node.data = t;
  }
  function setRowText(el, rec, withClock) {
    setNodeText(el.firstChild, rowLabel(rec));
    if (withClock !== false) setNodeText(el.lastChild.firstChild, clockText(rec));
  }
  // |withClock| false: the clock is left to its ticker (a scan of a hidden
  // page leaves it as it is).
  function refreshRow(row, key, withClock) {
    const text = row.querySelector(".country-info");
    const fx = row.querySelector(".wa-currency-fx-btn");
    text.hidden = !showCountry();
    fx.hidden = !showFx();
    current = recordFor(key);
    if (!isValid(current) && !askedTitles.has(key)) {
      askedTitles.add(key);
      resolveActivePhoneFromStore(true).then(function (answer) {
        if (!answer || conversationTitle() !== key || !row.isConnected) return;
        current = recordFor(key);
        setRowText(text, current, withClock);
      });
    }
    setRowText(text, current, withClock);
    const fxTitle = tr("fxConvert", "汇率转换");
    if (fx.title !== fxTitle) {
      fx.title = fxTitle;
      fx.setAttribute("aria-label", fxTitle);
    }
  }
  // The row's clock ticks while the page is shown; a hidden page's row is
  // brought up to date as soon as the page is shown again.
  let tickerFor = null;
  document.addEventListener("visibilitychange", function () {
    if (!tickerFor) return;
    if (document.visibilityState === "hidden") {
      if (ticker !== null) clearInterval(ticker);
      ticker = null;
    } else if (ticker === null && tickerFor.row.isConnected) {
      try {
        refreshRow(tickerFor.row, tickerFor.key);
      } catch (_) {
        // The ticker tries again.
      }
      startTicker(tickerFor.row, tickerFor.key);
    }
  });
  function startTicker(row, key) {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
    tickerFor = { row: row, key: key };
    if (document.visibilityState === "hidden") return;
    // A tick only moves the clock: it looks nothing up in the page and
    // writes the clock's text node when its text changed, as our own
    // writing that wakes none of our observers. What else the row shows
    // follows the page's changes (the scans).
    const clock = row.querySelector(".wa-country-clock");
    const node = clock && clock.firstChild;
    ticker = setInterval(function () {
      if (!row.isConnected || !node) {
        clearInterval(ticker);
        ticker = null;
        return;
      }
      try {
        const t = clockText(current);
        if (node.data !== t) {
          quietly(function () {
            node.data = t;
          });
        }
      } catch (_) {
        // The next tick tries again.
      }
    }, 1000);
  }
  function scanConversationHeaderCountryInfo() {
    if (!showCountry() && !showFx()) {
      removeRows();
      return;
    }
    const header = conversationHeader();
    if (!header) return;
    const titleEl = titleElement(header);
    if (!titleEl) return;
    const rows = Array.from(document.querySelectorAll(".wa-country-info-row"));
    rows.slice(1).forEach(function (r) {
      r.remove();
    });
    let row = rows[0] || null;
    const key = titleText(titleEl);
    const marked = header.classList.contains("wa-country-info-added");
    if (row && row.isConnected && marked && header.getAttribute("data-wa-customer-key") === key) {
      placeRow(header, row);
      refreshRow(row, key, false);
      return;
    }
    if (row && row.isConnected && !marked && header.getAttribute("data-wa-customer-key") === null && row.getAttribute("data-wa-key") === key) {
      header.classList.add("wa-country-info-added");
      header.setAttribute("data-wa-customer-key", key);
      placeRow(header, row);
      refreshRow(row, key, false);
      return;
    }
    if (row) {
      removeRows();
      row = null;
      const helpers = window.__ombrelinTranslateHelpers;
      if (helpers && typeof helpers.loadSessionLanguageSettings === "function") {
        try {
          helpers.loadSessionLanguageSettings();
        } catch (_) {
          // The customer language is loaded at its own next scan.
        }
      }
    }
    createHeaderInfo(header, titleEl, key);
  }
  function createHeaderInfo(header, titleEl, key) {
    ensureStyle();
    titleEl.classList.add("language-added");
    const row = buildRow(null);
    row.setAttribute("data-wa-key", key);
    header.classList.add("wa-country-info-added");
    header.setAttribute("data-wa-customer-key", key);
    current = recordFor(key);
    if (!isValid(current)) {
      askedTitles.add(key);
      resolveActivePhoneFromStore(true).then(function (answer) {
        if (!answer || conversationTitle() !== key || !row.isConnected) return;
        current = recordFor(key);
        setRowText(row.querySelector(".country-info"), current);
        scheduleScan(0);
      });
    }
    placeRow(header, row);
    refreshRow(row, key);
    if (typeof ResizeObserver === "function") {
      resizeObserver = new ResizeObserver(function () {
        if (resizeTimer !== null) return;
        resizeTimer = setTimeout(function () {
          resizeTimer = null;
          const h = conversationHeader();
          if (!h || !row.isConnected) return;
          document.querySelectorAll(".wa-country-info-row").forEach(function (r) {
            if (r !== row) r.remove();
          });
          placeRow(h, row);
        }, 80);
      });
      resizeObserver.observe(header);
    }
    startTicker(row, key);
  }

  // ---- triggers ----

  let scanTimer = null;
  function fullScan() {
    try {
      scanChatListCountries();
    } catch (_) {
      // Retried at the next scan.
    }
    try {
      scanConversationHeaderCountryInfo();
    } catch (_) {
      // Retried at the next scan.
    }
  }
  function scheduleScan(ms) {
    if (scanTimer !== null) return;
    scanTimer = setTimeout(function () {
      scanTimer = null;
      fullScan();
    }, ms);
  }

  window.__ombrelinGetCountryInfo = function () {
    return Object.assign({}, current);
  };

  loadMap(KEY_PHONES, phoneByKey);
  loadMap(KEY_ISOS, isoByKey);
  fullScan();
  [50, 150, 400].forEach(function (ms) {
    setTimeout(fullScan, ms);
  });
  everyShown(fullScan, 1500);
  scheduleVisiblePhoneLookup(true);
  const bus = window.__ombrelinDomMutationBus;
  if (bus && typeof bus.register === "function") {
    bus.register(
      function () {
        scheduleScan(80);
      },
      { id: "country-fx" },
    );
  } else if (typeof MutationObserver === "function" && document.body) {
    new MutationObserver(function () {
      scheduleScan(80);
    }).observe(document.body, { childList: true, subtree: true });
  }
  document.addEventListener(
    "scroll",
    function (e) {
      const side = document.getElementById("pane-side");
      if (side && e.target && (e.target === side || (e.target.nodeType === 1 && side.contains(e.target)))) scheduleScan(60);
    },
    true,
  );
  window.addEventListener("ombrelin-translate-config", function () {
    scheduleScan(40);
  });
  dlog("vellum-country-fx: ready (fast path)");
  if (!storeReady()) {
    whenStoreReady(20000).then(function (ready) {
      if (!ready) return;
      dlog("vellum-country-fx: store ready");
      fullScan();
      scheduleVisiblePhoneLookup(true);
    });
  }
})();
