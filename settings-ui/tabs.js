"use strict";
// The tab bar of the shell window: the title row (title, pin, window
// buttons; the empty area drags the undecorated window) and the tab strip
// (one tab per open account, the add composer, the settings button).
//
// Reaches the native side only through commands of the page API. The native
// side calls the hooks window.__ombrelinRefreshAccountTabs, __ombrelinRefreshPin,
// __ombrelinRefreshTitle, __ombrelinRefreshChromeTheme,
// __ombrelinRefreshTabsLang and __ombrelinRefreshFileNotices after the
// matching change. The notice of set-aside files (file-notice.js) loads only
// when there is one to show.
(function () {
  if (window.__ombrelinTabsInstalled) return;
  window.__ombrelinTabsInstalled = true;

  const TEXTS = {
    en: {
      pinOn: "Keep window on top",
      pinOff: "Unpin from top",
      minimize: "Minimize",
      maximize: "Maximize",
      restore: "Restore",
      close: "Close",
      addAccount: "Add account",
      settings: "Settings",
      accountsAria: "Vellumbrook accounts",
      accountName: "Account name",
      add: "Add",
      cancel: "Cancel",
      enterName: "Enter a name",
      stopped: "Stopped",
      stoppedTip: "Stopped: no new messages arrive until it is loaded again. Click to load it again.",
    },
    zh: {
      pinOn: "窗口置顶",
      pinOff: "取消置顶",
      minimize: "最小化",
      maximize: "最大化",
      restore: "还原",
      close: "关闭",
      addAccount: "添加账号",
      settings: "设置",
      accountsAria: "Vellumbrook 账号",
      accountName: "账号名称",
      add: "添加",
      cancel: "取消",
      enterName: "请输入名称",
      stopped: "已停止运行",
      stoppedTip: "已停止运行：重新加载之前不会收到新消息。点击即可重新加载。",
    },
  };

  const LIGHT_CHROME_THEMES = ["light", "blush", "lavender", "candy", "aurora"];
  const REFRESH_DELAY_MS = 80;

  let lastJson = "";
  let lastRows = null;
  let refreshTimer = 0;
  let adding = false;
  let pinBusy = false;
  let pinned = false;
  let uiLang = "zh";
  let fileNotice = null;
  let noticeScript = null;

  const api = window.__VELLUM__;
  const invokeFn =
    (api && api.core && typeof api.core.invoke === "function" && api.core.invoke) ||
    (window.__VELLUM_INTERNALS__ && typeof window.__VELLUM_INTERNALS__.invoke === "function"
      ? window.__VELLUM_INTERNALS__.invoke
      : null);

  function invoke(cmd, args) {
    if (!invokeFn) return Promise.reject(new Error("Vellumbrook tabs require the desktop runtime."));
    try {
      return Promise.resolve(invokeFn(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function currentWindow() {
    const w = api && api.window;
    if (!w) return null;
    try {
      if (typeof w.getCurrentWindow === "function") return w.getCurrentWindow() || null;
      if (typeof w.getCurrent === "function") return w.getCurrent() || null;
    } catch (_) {
      return null;
    }
    return null;
  }

  // Runs a window operation when the window offers it; a missing window or
  // operation, or its failure, answers undefined.
  function windowCall(name) {
    const win = currentWindow();
    if (!win || typeof win[name] !== "function") return Promise.resolve(undefined);
    try {
      return Promise.resolve(win[name]()).catch(function () {
        return undefined;
      });
    } catch (_) {
      return Promise.resolve(undefined);
    }
  }

  const $ = function (id) {
    return document.getElementById(id);
  };

  // ---- language ----------------------------------------------------------

  function normalizeLang(value) {
    const v = String(value === undefined || value === null ? "" : value).trim().toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  function t(key, vars) {
    let text = TEXTS[uiLang][key];
    if (text === undefined) text = TEXTS.en[key];
    if (text === undefined) text = TEXTS.zh[key];
    if (text === undefined) text = key;
    return text.replace(/\{(\w+)\}/g, function (whole, name) {
      return vars && Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole;
    });
  }

  function label(el, key) {
    if (!el) return;
    el.title = t(key);
    el.setAttribute("aria-label", t(key));
  }

  function applyLang(value) {
    uiLang = normalizeLang(value);
    document.documentElement.lang = uiLang === "en" ? "en" : "zh-CN";
    label($("minimize"), "minimize");
    label($("close"), "close");
    label($("add"), "addAccount");
    label($("settings"), "settings");
    $("bar").setAttribute("aria-label", t("accountsAria"));
    $("composer-label").textContent = t("addAccount");
    $("account-name").placeholder = t("accountName");
    $("composer-add").textContent = t("add");
    $("composer-cancel").textContent = t("cancel");
    showPin(pinned);
    refreshMaximize();
    if (fileNotice) fileNotice.setLang(uiLang);
    // The tabs' own words (a stopped account's) in the new language.
    if (lastRows) {
      lastJson = "";
      drawTabs(lastRows);
    }
  }

  function refreshLang() {
    return invoke("get_lock_status")
      .then(function (status) {
        applyLang(status && status.ui_lang);
      })
      .catch(function () {
        return invoke("get_settings").then(
          function (s) {
            applyLang(s && s.ui_lang);
          },
          function () {
            applyLang("zh");
          },
        );
      });
  }

  // ---- tabs --------------------------------------------------------------

  function unreadOf(value) {
    const n = Number(value);
    if (!Number.isFinite(n)) return 0;
    return Math.trunc(n) >>> 0;
  }

  function drawTabs(list) {
    const rows = Array.isArray(list) ? list : [];
    const json = JSON.stringify(rows);
    const container = $("tabs");
    if (json === lastJson && container.children.length > 0) return;
    lastJson = json;
    lastRows = rows;
    container.textContent = "";
    for (const row of rows) {
      const r = row && typeof row === "object" ? row : {};
      const id = typeof r.id === "string" ? r.id : String(r.id === undefined || r.id === null ? "" : r.id);
      const tab = document.createElement("button");
      tab.type = "button";
      tab.className = "tab";
      tab.setAttribute("role", "tab");
      tab.dataset.accountId = id;
      const active = r.active === true;
      if (active) tab.setAttribute("aria-current", "page");
      tab.setAttribute("aria-selected", active ? "true" : "false");
      // Its page keeps ending: the native side says so in its area, and the
      // tab says so wherever the user looks.
      const stopped = r.stopped === true;
      if (stopped) {
        const mark = document.createElement("span");
        mark.className = "tab-mark";
        mark.setAttribute("role", "img");
        mark.setAttribute("aria-label", t("stopped"));
        mark.textContent = "!";
        tab.appendChild(mark);
      }
      const text = document.createElement("span");
      text.className = "tab-label";
      text.textContent = (typeof r.name === "string" && r.name) || id || "Account";
      tab.title = stopped ? text.textContent + "\n" + t("stoppedTip") : text.textContent;
      tab.appendChild(text);
      const unread = unreadOf(r.unread);
      if (unread > 0) {
        const badge = document.createElement("span");
        badge.className = "tab-badge";
        badge.textContent = unread > 99 ? "99+" : String(unread);
        tab.appendChild(badge);
      }
      // The active tab of a stopped account asks for its page again (the
      // native side loads only a page that is gone).
      tab.addEventListener("click", function () {
        if (active && !stopped) return;
        invoke("switch_account", { id: id }).catch(function () {});
      });
      container.appendChild(tab);
    }
  }

  function scheduleRefresh() {
    if (refreshTimer) clearTimeout(refreshTimer);
    refreshTimer = setTimeout(function () {
      refreshTimer = 0;
      invoke("list_account_tabs").then(drawTabs, function () {});
    }, REFRESH_DELAY_MS);
  }

  // ---- pin, maximize, title, chrome ----------------------------------------

  function showPin(on) {
    pinned = on === true;
    const pin = $("pin");
    pin.setAttribute("aria-pressed", pinned ? "true" : "false");
    label(pin, pinned ? "pinOff" : "pinOn");
  }

  function refreshPin() {
    return invoke("get_always_on_top").then(showPin, function () {});
  }

  function togglePin() {
    if (pinBusy) return Promise.resolve();
    pinBusy = true;
    return invoke("toggle_always_on_top")
      .then(showPin, function () {
        return refreshPin();
      })
      .finally(function () {
        pinBusy = false;
      });
  }

  function showMaximized(maximized) {
    const button = $("maximize");
    button.dataset.state = maximized ? "restore" : "maximize";
    button.querySelector(".glyph-maximize").style.display = maximized ? "none" : "";
    button.querySelector(".glyph-restore").style.display = maximized ? "" : "none";
    label(button, maximized ? "restore" : "maximize");
  }

  function refreshMaximize() {
    if (!$("maximize").title) showMaximized(false);
    return windowCall("isMaximized").then(function (maximized) {
      if (typeof maximized === "boolean") showMaximized(maximized);
    });
  }

  function refreshTitle() {
    return windowCall("title").then(function (title) {
      if (typeof title === "string" && title) $("title").textContent = title;
    });
  }

  function refreshChrome() {
    return invoke("get_theme").then(
      function (theme) {
        const name = String(theme === undefined || theme === null ? "" : theme).toLowerCase();
        document.documentElement.dataset.chrome = LIGHT_CHROME_THEMES.indexOf(name) >= 0 ? "light" : "dark";
      },
      function () {},
    );
  }

  // ---- composer ------------------------------------------------------------

  function setError(text) {
    $("composer-error").textContent = text || "";
  }

  function openComposer() {
    adding = false;
    setError("");
    $("account-name").value = "";
    $("bar").hidden = true;
    $("composer").hidden = false;
    $("account-name").focus();
  }

  function closeComposer() {
    adding = false;
    setError("");
    $("composer").hidden = true;
    $("bar").hidden = false;
  }

  function submitComposer() {
    if (adding) return Promise.resolve();
    const field = $("account-name");
    const name = field.value.trim();
    if (!name) {
      setError(t("enterName"));
      field.focus();
      return Promise.resolve();
    }
    adding = true;
    setError("");
    $("composer-add").disabled = true;
    return invoke("add_account", { name: name })
      .then(
        function () {
          closeComposer();
          scheduleRefresh();
        },
        function (e) {
          setError(String((e && e.message) || e));
          field.focus();
        },
      )
      .finally(function () {
        adding = false;
        $("composer-add").disabled = false;
      });
  }

  // ---- notice of set-aside files ---------------------------------------------

  // Loaded once, however many asks overlap.
  function loadNoticeScript() {
    if (!noticeScript) {
      noticeScript = new Promise(function (resolve, reject) {
        const script = document.createElement("script");
        script.src = "file-notice.js";
        script.onload = function () {
          resolve(window.OmbrelinFileNotice);
        };
        script.onerror = function (e) {
          noticeScript = null;
          reject(e);
        };
        document.head.appendChild(script);
      });
    }
    return noticeScript;
  }

  // The bar grows by the notice's height below its own rows (0: gone).
  function fitNotice(height) {
    invoke("fit_tab_bar", { height: height }).catch(function () {});
  }

  // Until the notice's script is here; once mounted, it answers this hook
  // itself.
  function refreshFileNotices() {
    return invoke("file_notices")
      .then(function (list) {
        if (!Array.isArray(list) || !list.length) return undefined;
        return loadNoticeScript().then(function (module) {
          if (fileNotice) return fileNotice.refresh();
          fileNotice = module.mount($("file-notice-slot"), {
            invoke: invoke,
            lang: uiLang,
            notices: list,
            onResize: fitNotice,
          });
        });
      })
      .catch(function () {});
  }

  // ---- wiring --------------------------------------------------------------

  function refreshAll() {
    scheduleRefresh();
    refreshPin();
    refreshMaximize();
    refreshTitle();
    refreshChrome();
  }

  $("pin").addEventListener("click", togglePin);
  $("minimize").addEventListener("click", function () {
    windowCall("minimize");
  });
  $("maximize").addEventListener("click", function () {
    windowCall("toggleMaximize").then(refreshMaximize);
  });
  $("close").addEventListener("click", function () {
    windowCall("close");
  });
  $("add").addEventListener("click", openComposer);
  $("settings").addEventListener("click", function () {
    invoke("open_accounts_settings").catch(function (e) {
      console.warn("open_accounts_settings failed:", e);
    });
  });
  $("composer-add").addEventListener("click", submitComposer);
  $("composer-cancel").addEventListener("click", closeComposer);
  $("account-name").addEventListener("keydown", function (event) {
    if (event.key === "Enter") {
      event.preventDefault();
      submitComposer();
    } else if (event.key === "Escape") {
      event.preventDefault();
      closeComposer();
    }
  });

  // The empty area of the title row moves the window.
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || !event.target || typeof event.target.closest !== "function") return;
    if (!event.target.closest("[data-drag]") || event.target.closest("button")) return;
    windowCall("startDragging");
  });

  document.addEventListener("keydown", function (event) {
    if (event.key !== "F2" && event.key !== "F3") return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    if (adding) return;
    invoke("cycle_account_tab", { delta: event.key === "F2" ? -1 : 1 }).catch(function (e) {
      console.warn("cycle_account_tab failed:", e);
    });
  });

  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "visible") refreshAll();
  });

  const win = currentWindow();
  if (win && typeof win.onResized === "function") {
    try {
      Promise.resolve(win.onResized(refreshMaximize)).catch(function () {});
    } catch (_) {
      // No resize events: the button still refreshes after its own clicks.
    }
  }

  window.__ombrelinRefreshAccountTabs = scheduleRefresh;
  window.__ombrelinRefreshPin = refreshPin;
  window.__ombrelinRefreshTitle = refreshTitle;
  window.__ombrelinRefreshChromeTheme = refreshChrome;
  window.__ombrelinRefreshTabsLang = refreshLang;
  window.__ombrelinRefreshFileNotices = refreshFileNotices;

  function start() {
    refreshLang().finally(function () {
      refreshAll();
      refreshFileNotices();
    });
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
