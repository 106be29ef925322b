// The customer-language button in the conversation header of an account
// page (with the follow-up to-do button beside it) and its popup, which sets
// the open chat's language and engine through the send hook's per-chat
// operations. Joins the page once a conversation is open (feature-loader.js);
// registers its work on the UI tick of ui-parity.js.
//
// Installs window.__ombrelinCustomerLangUi {ensureCustomerLangToolbar,
// openCustomerLangPopup}.
(function () {
  "use strict";

  if (window.__ombrelinCustomerLangUiInstalled || !window.__ombrelinUiTick) return;
  window.__ombrelinCustomerLangUiInstalled = true;

  const REBUILD_GAP_MS = 300;
  const LANG_TITLE = "客户语言设置";
  const ENGINE_IDS = ["google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup", "deepl",
    "deepseek", "volc_deepseek", "qwen", "hunyuan", "glm", "chatgpt", "openai_custom", "deepseek_custom"];
  const SVG_NS = "http://www.w3.org/2000/svg";
  const LANG_ICON = "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm6.9 6h-2.9a15.7 15.7 0 0 0-1.4-3.6A8 8 0 0 1 18.9 8z" +
    "M12 4c.8 1.2 1.5 2.5 1.9 4h-3.8c.4-1.5 1.1-2.8 1.9-4zM4.3 14a8.2 8.2 0 0 1 0-4h3.4a16.5 16.5 0 0 0 0 4z" +
    "m.8 2h2.9c.3 1.3.8 2.5 1.4 3.6A8 8 0 0 1 5.1 16zM8 8H5.1a8 8 0 0 1 4.3-3.6C8.8 5.5 8.3 6.7 8 8zm4 12" +
    "c-.8-1.2-1.5-2.5-1.9-4h3.8c-.4 1.5-1.1 2.8-1.9 4zm2.3-6H9.7a14.7 14.7 0 0 1 0-4h4.6a14.7 14.7 0 0 1 0 4z" +
    "m.3 5.6c.6-1.1 1.1-2.3 1.4-3.6h2.9a8 8 0 0 1-4.3 3.6zm1.7-5.6a16.5 16.5 0 0 0 0-4h3.4a8.2 8.2 0 0 1 0 4z";
  const TODO_ICON = "M19 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2V5a2 2 0 0 0-2-2zm0 16H5V5h14z" +
    "M10 17l-4-4 1.4-1.4 2.6 2.6 6.6-6.6L18 9z";

  let lastRebuild = 0;

  const cfg = window.__ombrelinUiTick.cfg;
  const uiLang = window.__ombrelinUiTick.uiLang;
  const tr = window.__ombrelinUiTick.tr;
  let shownLang = uiLang();

  function h() {
    const x = window.__ombrelinTranslateHelpers;
    return x && typeof x === "object" ? x : {};
  }

  function isDark() {
    const root = document.documentElement;
    const body = document.body;
    return root.classList.contains("dark") || root.getAttribute("data-theme") === "dark" ||
      root.getAttribute("data-color-mode") === "dark" ||
      (!!body && (body.classList.contains("dark") || body.getAttribute("data-theme") === "dark"));
  }

  function visible(el) {
    try {
      return el.getClientRects().length > 0 || !!el.offsetParent;
    } catch (_) {
      return false;
    }
  }

  function followupWanted() {
    try {
      if (typeof window.__waFollowupShowEnabled === "function" && window.__waFollowupShowEnabled() === false) return false;
    } catch (_) {
      // asked again at the next tick
    }
    return cfg().showFollowup !== false;
  }

  // The follow-up pack's customerTodos text in the UI language, else its
  // English, else its Chinese text.
  function followupLabel() {
    const ui = uiLang();
    const order = ui === "en" ? ["en", "zh"] : ["zh", "en"];
    try {
      const cat = globalThis.VellumbrookI18n;
      if (cat && typeof cat.pickPack === "function") {
        for (const lang of order) {
          const pack = cat.pickPack("followup", lang);
          if (pack && typeof pack.customerTodos === "string" && pack.customerTodos) return pack.customerTodos;
        }
      }
      const packs = window.__waFollowupI18nPacks;
      if (packs && typeof packs === "object") {
        for (const lang of order) {
          const pack = packs[lang];
          if (pack && typeof pack.customerTodos === "string" && pack.customerTodos) return pack.customerTodos;
        }
      }
    } catch (_) {
      // built-in text below
    }
    return "客户待办";
  }

  function menuButton(header) {
    let list = Array.from(header.querySelectorAll('button[aria-haspopup="menu"][data-tab="6"]'));
    if (!list.length) list = Array.from(header.querySelectorAll('button[aria-haspopup="menu"]'));
    if (!list.length) {
      list = Array.from(header.querySelectorAll('button[data-tab="6"]')).filter(function (b) {
        if (b.getAttribute("aria-haspopup") === "menu") return true;
        return Array.from(b.querySelectorAll("svg title")).some(function (t) {
          const v = String(t.textContent || "").toLowerCase();
          return v === "ic-more-vert" || v === "menu" || v.indexOf("more-vert") >= 0;
        });
      });
    }
    return list.find(visible) || null;
  }

  function isToolbarItem(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.classList.contains("customer-lang-item") || el.classList.contains("wa-followup-todo-item")) return true;
    return !!el.querySelector('button[aria-label], button[data-testid], button[role="button"], button[data-tab]');
  }

  function findMenuItem(header, menu) {
    let el = menu.parentElement;
    for (let i = 0; el && i < 12 && el !== header; i++) {
      const parent = el.parentElement;
      if (!parent) return null;
      const items = Array.from(parent.children).filter(isToolbarItem);
      if (items.length >= 2 && items.indexOf(el) >= 0) return el;
      if (parent === header) return null;
      el = parent;
    }
    return null;
  }

  function iconColour(header) {
    const b = header.querySelector('button[aria-haspopup="menu"]') || header.querySelector('button[data-tab="6"]') ||
      header.querySelector("button[data-tab]");
    if (b) {
      const c = getComputedStyle(b).color;
      if (c && c !== "transparent" && c !== "rgba(0, 0, 0, 0)") return c;
    }
    for (const p of Array.from(header.querySelectorAll("span[data-icon] svg path[fill]"))) {
      const f = p.getAttribute("fill");
      if (f && f !== "none" && f !== "currentColor" && f.indexOf("url(") !== 0) return f;
    }
    return isDark() ? "#e9edef" : "#54656f";
  }

  // The buttons' tooltips in the interface language now in force.
  function retitle(header) {
    const titles = [[".customer-lang-button", tr("customerLangTitle", LANG_TITLE)], [".wa-followup-todo-btn", followupLabel()]];
    for (const [sel, label] of titles) {
      for (const b of Array.from(header.querySelectorAll(sel))) {
        if (b.title === label) continue;
        b.title = label;
        b.setAttribute("aria-label", label);
      }
    }
  }

  // A popup open when the interface language changes is drawn again in it.
  function redrawPopupInNewLanguage() {
    const lang = uiLang();
    if (lang === shownLang) return;
    shownLang = lang;
    const popup = document.querySelector(".customer-lang-popup");
    const button = popup && popup.__button;
    if (button && button.isConnected && closePopup()) openCustomerLangPopup(button);
  }

  const writtenColour = new WeakMap();
  // Writes only what differs: every write wakes the page's observers and
  // our own passes, and this runs on every pass.
  function recolour(header) {
    const colour = iconColour(header);
    for (const b of Array.from(header.querySelectorAll(".customer-lang-button, .wa-followup-todo-btn"))) {
      // The style reads back normalised ("#54656f" as "rgb(...)"): compare
      // with what was written.
      if (writtenColour.get(b) !== colour || !b.style.color) {
        writtenColour.set(b, colour);
        b.style.color = colour;
      }
      for (const p of Array.from(b.querySelectorAll("path[fill]"))) {
        const fill = p.getAttribute("fill");
        if (fill !== "none" && fill !== "currentColor") p.setAttribute("fill", "currentColor");
      }
    }
  }

  function icon(d, size) {
    const svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("width", String(size));
    svg.setAttribute("height", String(size));
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("fill", "currentColor");
    path.setAttribute("d", d);
    svg.appendChild(path);
    return svg;
  }

  function roundButton(cls, label) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = cls;
    b.title = label;
    b.setAttribute("aria-label", label);
    b.style.cssText = "width:40px;height:40px;border-radius:50%;border:0;background:transparent;padding:8px;" +
      "display:inline-flex;align-items:center;justify-content:center;cursor:pointer;";
    const hover = isDark() ? "rgba(255,255,255,0.1)" : "rgba(0,0,0,0.1)";
    b.addEventListener("mouseenter", function () {
      b.style.background = hover;
    });
    b.addEventListener("mouseleave", function () {
      b.style.background = "transparent";
    });
    return b;
  }

  function makeItem(menuItem, extraClass) {
    const item = document.createElement(menuItem.tagName === "SPAN" ? "span" : "div");
    item.className = (menuItem.className ? menuItem.className + " " : "") + extraClass;
    return item;
  }

  function followupItem(menuItem) {
    const item = makeItem(menuItem, "wa-followup-todo-item");
    const wrap = document.createElement("div");
    wrap.className = "wa-fu-header-wrap";
    wrap.style.position = "relative";
    const label = followupLabel();
    const b = roundButton("wa-followup-todo-btn", label);
    b.appendChild(icon(TODO_ICON, 24));
    const badge = document.createElement("span");
    badge.className = "wa-followup-todo-badge wa-fu-dot-badge";
    badge.hidden = true;
    b.appendChild(badge);
    b.addEventListener("click", function (event) {
      event.preventDefault();
      event.stopPropagation();
      const mod = window.__waFollowupTodos;
      if (mod && typeof mod.open === "function") mod.open(b);
    });
    wrap.appendChild(b);
    item.appendChild(wrap);
    return item;
  }

  function langItem(menuItem) {
    const item = makeItem(menuItem, "customer-lang-item");
    const box = document.createElement("div");
    box.className = "customer-lang-button-container";
    const b = roundButton("customer-lang-button", tr("customerLangTitle", LANG_TITLE));
    b.appendChild(icon(LANG_ICON, 25));
    b.addEventListener("click", function (event) {
      event.preventDefault();
      event.stopPropagation();
      openCustomerLangPopup(b);
    });
    box.appendChild(b);
    item.appendChild(box);
    return item;
  }

  function tellFollowupReady() {
    const mod = window.__waFollowupTodos;
    try {
      if (mod && typeof mod.onHeaderReady === "function") mod.onHeaderReady();
    } catch (_) {
      // the follow-up module keeps its own state
    }
  }

  function ensureCustomerLangToolbar() {
    redrawPopupInNewLanguage();
    const header = document.querySelector('header[data-testid="conversation-header"]');
    if (!header) return;
    const wantFollowup = followupWanted();
    if (!wantFollowup) {
      for (const el of Array.from(header.querySelectorAll(".wa-followup-todo-item, .wa-followup-todo-btn, .ombrelin-followup-btn"))) {
        const item = el.closest(".wa-followup-todo-item");
        (item && header.contains(item) ? item : el).remove();
      }
    }
    const hasLang = !!header.querySelector(".customer-lang-item .customer-lang-button");
    const hasFollowup = !!header.querySelector(".wa-followup-todo-item .wa-followup-todo-btn");
    if (hasLang && (!wantFollowup || hasFollowup)) {
      recolour(header);
      retitle(header);
      if (wantFollowup) tellFollowupReady();
      return;
    }
    const menu = menuButton(header);
    if (!menu) return;
    const menuItem = findMenuItem(header, menu);
    if (!menuItem) return;
    const now = Date.now();
    if (now - lastRebuild < REBUILD_GAP_MS) return;
    lastRebuild = now;
    for (const el of Array.from(header.querySelectorAll(".customer-lang-item, .wa-followup-todo-item"))) el.remove();
    const toolbar = menuItem.parentElement;
    let next = menuItem.nextElementSibling;
    while (next && !isToolbarItem(next)) next = next.nextElementSibling;
    const items = [];
    if (wantFollowup) items.push(followupItem(menuItem));
    items.push(langItem(menuItem));
    for (const item of items) toolbar.insertBefore(item, next);
    recolour(header);
    if (wantFollowup) tellFollowupReady();
  }

  // ---- popup ----

  function closePopup() {
    const open = document.querySelector(".customer-lang-popup");
    if (open) {
      if (typeof open.__close === "function") open.__close();
      else open.remove();
      return true;
    }
    return false;
  }

  function fieldStyle(dark) {
    return "width:100%;height:36px;border-radius:8px;box-sizing:border-box;padding:0 8px;margin-top:8px;font:inherit;" +
      (dark ? "background:#233138;color:#e9edef;border:1px solid #3b4a54;" : "background:#fff;color:#111;border:1px solid #cfcfcf;");
  }

  function openCustomerLangPopup(button) {
    if (closePopup()) return;
    const helpers = h();
    const ui = uiLang();
    const dark = isDark();
    // The chat this popup was opened for: a choice made after the user has
    // moved to another chat is dropped rather than saved there.
    const customer = typeof helpers.getCurrentCustomerIdentifier === "function" ? helpers.getCurrentCustomerIdentifier() : "";
    if (typeof helpers.loadSessionLanguageSettings === "function") helpers.loadSessionLanguageSettings();
    const box = document.createElement("div");
    box.className = "customer-lang-popup";
    box.__button = button;
    box.style.cssText = "position:fixed;z-index:99999;width:320px;box-sizing:border-box;padding:12px;border-radius:10px;" +
      "font:13px -apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;box-shadow:0 8px 24px rgba(0,0,0,.2);" +
      (dark ? "background:#1f2c34;color:#e9edef;border:1px solid #3b4a54;" : "background:#fff;color:#111;border:1px solid #cfcfcf;");
    const title = document.createElement("div");
    title.className = "customer-lang-popup-title";
    title.style.fontWeight = "600";
    title.textContent = ui === "en" ? tr("customerLangTitle", "Customer language") : LANG_TITLE;
    box.appendChild(title);

    const langSelect = document.createElement("select");
    langSelect.className = "customer-lang-select";
    langSelect.style.cssText = fieldStyle(dark);
    const langs = window.__ombrelinLangList;
    let options;
    if (langs && typeof langs.listTranslateLanguages === "function") {
      options = langs.listTranslateLanguages(ui, { includeAuto: true, autoKind: "detect" });
    } else {
      options = ui === "en"
        ? [{ value: "auto", text: "Auto detect language" }, { value: "en", text: "English" },
          { value: "zh-CN", text: "Chinese (Simplified)" }, { value: "zh-TW", text: "Chinese (Traditional)" }]
        : [{ value: "auto", text: "自动检测语言" }, { value: "en", text: "英语" },
          { value: "zh-CN", text: "中文（简体）" }, { value: "zh-TW", text: "中文（繁体）" }];
    }
    for (const o of options) {
      const opt = document.createElement("option");
      opt.value = o.value;
      opt.textContent = o.text;
      langSelect.appendChild(opt);
    }
    const pref = typeof helpers.getCurrentTargetLangPref === "function" ? String(helpers.getCurrentTargetLangPref() || "") : "";
    langSelect.value = pref && pref !== "auto" && pref !== "unknown" ? pref : "auto";
    if (langSelect.value !== (pref && pref !== "unknown" ? pref : "auto")) langSelect.value = "auto";
    box.appendChild(langSelect);

    const engineSelect = document.createElement("select");
    engineSelect.id = "translationEngineSelect";
    engineSelect.style.cssText = fieldStyle(dark);
    let engineValue = typeof helpers.getCurrentEnginePref === "function" ? String(helpers.getCurrentEnginePref() || "") : "";
    if (!engineValue && typeof helpers.readCustomerLanguageSettingsMap === "function") {
      const entry = helpers.readCustomerLanguageSettingsMap()[customer];
      if (entry && typeof entry.engine === "string") engineValue = entry.engine;
    }
    engineValue = engineValue || String(cfg().engine || "") || "google_web";
    const engines = window.__ombrelinEngineList;
    if (engines && typeof engines.fillEngineSelect === "function") {
      engines.fillEngineSelect(engineSelect, { kind: "global", uiLang: ui, value: engineValue });
    } else {
      for (const id of ENGINE_IDS) {
        const opt = document.createElement("option");
        opt.value = id;
        opt.textContent = id;
        engineSelect.appendChild(opt);
      }
      engineSelect.value = ENGINE_IDS.indexOf(engineValue) >= 0 ? engineValue : "google_web";
    }
    box.appendChild(engineSelect);

    function save(lang, engine) {
      if (typeof helpers.saveCustomerTargetLanguageValue !== "function") return;
      const saved = helpers.saveCustomerTargetLanguageValue(lang || "auto", engine, customer);
      if (saved === false) closePopup();
      if (typeof helpers.refreshComposerTargetLangHint === "function") helpers.refreshComposerTargetLangHint();
    }
    langSelect.addEventListener("change", function () {
      save(langSelect.value, engineSelect.value || String(cfg().engine || "") || "google_web");
    });
    function engineAccepted(chosen) {
      save(langSelect.value || "auto", chosen);
    }
    if (engines && typeof engines.bindEngineGate === "function") {
      engines.bindEngineGate(engineSelect, { kind: "global", onAllowed: engineAccepted });
    } else {
      engineSelect.addEventListener("change", function () {
        engineAccepted(engineSelect.value);
      });
    }

    document.body.appendChild(box);
    if (langs && typeof langs.enhanceSelect === "function") {
      try {
        langs.enhanceSelect(langSelect, { uiLang: ui, includeAuto: true, autoKind: "detect" });
      } catch (_) {
        // the plain select still works
      }
    }
    const r = button.getBoundingClientRect();
    const bw = box.offsetWidth || 320;
    const bh = box.offsetHeight || 0;
    box.style.left = Math.max(8, r.left - bw - 8) + "px";
    box.style.top = Math.max(8, r.top - bh - 8) + "px";

    function outside(event) {
      if (!box.contains(event.target)) box.__close();
    }
    box.__close = function () {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("mousedown", outside, true);
      box.remove();
    };
    setTimeout(function () {
      if (!box.isConnected) return;
      document.addEventListener("pointerdown", outside, true);
      if (typeof window.PointerEvent !== "function") document.addEventListener("mousedown", outside, true);
    }, 0);
    return box;
  }

  try {
    new MutationObserver(function () {
      const header = document.querySelector('header[data-testid="conversation-header"]');
      if (header) recolour(header);
    }).observe(document.documentElement, { attributes: true, attributeFilter: ["class", "data-theme", "data-color-mode", "style"] });
  } catch (_) {
    // colours follow at the next rebuild
  }

  window.__ombrelinCustomerLangUi = {
    ensureCustomerLangToolbar: ensureCustomerLangToolbar,
    openCustomerLangPopup: openCustomerLangPopup,
  };
  window.__ombrelinUiTick.register("customer-lang", ensureCustomerLangToolbar);
})();
