// The update dialog: shows one offer (running and latest version, what is
// new, forced or not), snoozes it or downloads it with a progress bar, shows
// a failure in words, and sizes its window to its content.
//
// Input: window.__UPDATE_BOOT (an offer to render at load),
// window.__UPDATE_UI_LANG (the interface language, read at every lookup);
// installs window.__renderUpdate for offers given later. Everything reaches
// native through window.__VELLUM__ (core.invoke, event.listen).
(function () {
  "use strict";

  const STRINGS = {
    en: {
      updateTitleNew: "Update available",
      updateTitleForce: "Update required",
      updateClose: "Close",
      updateChangelog: "What's new",
      updateLater: "Remind me later",
      updateNow: "Update now",
      updateCurrent: "Current version: ",
      updateLatest: "Latest version: ",
      updateDownloading: "Downloading update…",
      updateInstalling: "Installing…",
      updateDownloadDoneInstalling: "Download complete, installing…",
      updateRetry: "Retry",
      errChecksum: "Package verification failed. Please try again later.",
      errDownload: "Download failed. Check your network and try again.",
      errTimeout: "Download timed out. Please try again later.",
      errNoUrl: "Download URL not found. Please contact support.",
      errUnsupported: "Automatic updates are not supported on this system.",
      errInstallerMissing: "Installer missing or corrupted. Please download again.",
      errSpawnFailed: "Could not start the installer. Please run the downloaded package manually.",
    },
    zh: {
      updateTitleNew: "发现新版本",
      updateTitleForce: "需要更新",
      updateClose: "关闭",
      updateChangelog: "更新内容",
      updateLater: "稍后提醒",
      updateNow: "立即更新",
      updateCurrent: "当前版本：",
      updateLatest: "最新版本：",
      updateDownloading: "正在下载更新…",
      updateInstalling: "正在安装…",
      updateDownloadDoneInstalling: "下载完成，正在安装…",
      updateRetry: "重试",
      errChecksum: "安装包校验失败，请稍后重试。",
      errDownload: "下载失败，请检查网络后重试。",
      errTimeout: "下载超时，请稍后重试。",
      errNoUrl: "未找到下载地址，请联系客服。",
      errUnsupported: "当前系统不支持自动更新。",
      errInstallerMissing: "安装包缺失或损坏，请重新下载。",
      errSpawnFailed: "无法启动安装程序，请手动运行已下载的安装包。",
    },
  };

  const ERROR_TEXTS = {
    checksum_mismatch: "errChecksum",
    download_failed: "errDownload",
    download_timeout: "errTimeout",
    no_download_url: "errNoUrl",
    unsupported_platform: "errUnsupported",
    installer_missing: "errInstallerMissing",
    spawn_failed: "errSpawnFailed",
  };

  const NO_RUNTIME = "Vellumbrook update dialog requires the desktop runtime.";

  function lang() {
    const value = window.__UPDATE_UI_LANG;
    if (typeof value !== "string") return "zh";
    const v = value.toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  function t(key) {
    const pack = STRINGS[lang()];
    if (Object.prototype.hasOwnProperty.call(pack, key)) return pack[key];
    if (Object.prototype.hasOwnProperty.call(STRINGS.zh, key)) return STRINGS.zh[key];
    return key;
  }

  function api() {
    return window.__VELLUM__ || null;
  }

  function invoke(cmd, args) {
    const a = api();
    if (!a || !a.core || typeof a.core.invoke !== "function") return Promise.reject(new Error(NO_RUNTIME));
    try {
      return Promise.resolve(a.core.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  const $ = (id) => document.getElementById(id);

  const state = {
    activeResult: null,
    working: false,
    unlisten: null,
    lastHeight: 0,
    fitTimer: null,
  };

  function pick(obj, camel, snake) {
    if (!obj || typeof obj !== "object") return undefined;
    return obj[camel] !== undefined ? obj[camel] : obj[snake];
  }

  function isForced(result) {
    return pick(result, "forceUpdate", "force_update") === true;
  }

  function latestVersion(result) {
    const v = pick(result, "latestVersion", "latest_version");
    return typeof v === "string" ? v.trim() : v === undefined || v === null ? "" : String(v).trim();
  }

  function currentVersion(result) {
    const v = pick(result, "currentVersion", "current_version");
    return v === undefined || v === null ? "" : String(v);
  }

  function setText(id, text) {
    const el = $(id);
    if (el) el.textContent = text;
  }

  function show(id, on) {
    const el = $(id);
    if (el) el.hidden = !on;
  }

  function shown(el) {
    return !!el && !el.hidden;
  }

  function syncButtons() {
    const forced = isForced(state.activeResult);
    const install = $("update-btn-install");
    const later = $("update-btn-later");
    const close = $("btn-close");
    if (install) install.disabled = state.working;
    if (later) later.disabled = state.working || forced;
    if (close) close.disabled = state.working || forced;
  }

  function setStatus(text) {
    setText("update-status", text);
    show("update-status", text !== "");
  }

  function setError(text) {
    setText("update-error", text);
    show("update-error", text !== "");
  }

  function setProgress(percent) {
    const bar = $("update-progress-bar");
    if (bar) bar.style.width = percent + "%";
  }

  function formatBytes(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KB";
    return (n / 1048576).toFixed(1) + " MB";
  }

  function heightOf(el) {
    return el ? el.getBoundingClientRect().height : 0;
  }

  function preferredDialogHeight() {
    let sum = 16 + heightOf($("update-titlebar")) + heightOf($("update-actions")) + 16;
    sum += heightOf($("update-current")) + heightOf($("update-latest"));
    for (const id of ["update-status", "update-progress-wrap", "update-error"]) {
      const el = $(id);
      if (shown(el)) sum += heightOf(el) + 10;
    }
    const wrap = $("update-changelog-wrap");
    if (shown(wrap)) {
      const text = $("update-changelog");
      const content = text ? text.scrollHeight || heightOf(text) : 0;
      sum += 12 + heightOf($("update-changelog-label")) + 6 + Math.min(180, Math.max(72, content));
    }
    return Math.ceil(sum) + 20;
  }

  function sendHeight() {
    const height = preferredDialogHeight();
    if (height === state.lastHeight) return;
    state.lastHeight = height;
    invoke("update_resize", { height }).catch(() => {
      state.lastHeight = 0;
      setTimeout(() => {
        const again = preferredDialogHeight();
        state.lastHeight = again;
        invoke("update_resize", { height: again }).catch(() => {
          state.lastHeight = 0;
        });
      }, 120);
    });
  }

  function fitWindowSize() {
    if (state.fitTimer !== null) clearTimeout(state.fitTimer);
    state.fitTimer = setTimeout(() => {
      state.fitTimer = null;
      sendHeight();
    }, 16);
  }

  function renderUpdateDialog(result) {
    if (result === undefined || result === null) return;
    state.activeResult = result;
    const forced = isForced(result);
    setText("update-title", t(forced ? "updateTitleForce" : "updateTitleNew"));
    setText("update-current", t("updateCurrent") + currentVersion(result));
    setText("update-latest", t("updateLatest") + latestVersion(result));
    setText("update-changelog-label", t("updateChangelog"));
    const close = $("btn-close");
    if (close) {
      close.title = t("updateClose");
      close.setAttribute("aria-label", t("updateClose"));
    }
    setText("update-btn-later", t("updateLater"));
    setText("update-btn-install", t("updateNow"));

    const response = result.response;
    const changelog = response && typeof response.changelog === "string" ? response.changelog.trim() : "";
    setText("update-changelog", changelog);
    show("update-changelog-wrap", changelog !== "");

    show("update-btn-later", !forced);
    show("btn-close", !forced);

    state.working = false;
    setError("");
    setStatus("");
    show("update-progress-wrap", false);
    setProgress(0);
    syncButtons();
    state.lastHeight = 0;
    fitWindowSize();
  }

  function closeDialog() {
    if (state.working) return Promise.resolve();
    return invoke("update_close", {}).catch(() => {});
  }

  function onLater() {
    const result = state.activeResult;
    if (!result || state.working || isForced(result)) return Promise.resolve();
    return invoke("update_snooze", { latestVersion: latestVersion(result) })
      .catch(() => {})
      .then(closeDialog);
  }

  function onProgress(event) {
    const payload = event && event.payload;
    const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
    const received = num(payload && payload.received);
    const total = num(payload && payload.total);
    if (total > 0) {
      const percent = Math.round((received / total) * 100);
      setStatus(t("updateDownloading") + " " + percent + "%");
      show("update-progress-wrap", true);
      setProgress(Math.min(100, percent));
    } else {
      setStatus(t("updateDownloading") + " (" + formatBytes(received) + ")");
    }
    fitWindowSize();
  }

  async function listenProgress() {
    if (state.unlisten) {
      const previous = state.unlisten;
      state.unlisten = null;
      try {
        await previous();
      } catch (_) {
        // The old listener is gone with its page state.
      }
    }
    const a = api();
    if (!a || !a.event || typeof a.event.listen !== "function") return;
    try {
      state.unlisten = await a.event.listen("update-progress", onProgress);
    } catch (_) {
      state.unlisten = null;
    }
  }

  function failInstall(code) {
    const key = ERROR_TEXTS[code];
    setError(key ? t(key) : t("updateRetry") + ": " + code);
    setStatus("");
    state.working = false;
    setText("update-btn-install", t("updateRetry"));
    syncButtons();
    fitWindowSize();
  }

  async function onInstall() {
    const result = state.activeResult;
    if (!result || state.working) return;
    state.working = true;
    syncButtons();
    setError("");
    setStatus(t("updateDownloading"));
    await listenProgress();
    setText("update-btn-install", t("updateInstalling"));
    setStatus(t("updateDownloadDoneInstalling"));
    fitWindowSize();
    let answer;
    try {
      answer = await invoke("update_download_and_install", { response: result.response });
    } catch (e) {
      failInstall(String((e && e.message) || e));
      return;
    }
    if (answer && typeof answer === "object" && answer.ok === false) {
      const code = typeof answer.code === "string" && answer.code !== "" ? answer.code : "update_failed";
      failInstall(code);
    }
    // Any other answer: the installation has taken over; the dialog stays busy.
  }

  function onTitleBarMouseDown(event) {
    if (event.button !== 0 || (event.target.closest && event.target.closest("button"))) return;
    const a = api();
    if (!a || !a.window || typeof a.window.getCurrentWindow !== "function") return;
    try {
      Promise.resolve(a.window.getCurrentWindow().startDragging()).catch(() => {});
    } catch (_) {
      // No window API: the window stays where it is.
    }
  }

  function start() {
    const later = $("update-btn-later");
    const close = $("btn-close");
    const install = $("update-btn-install");
    const bar = $("update-titlebar");
    if (later) later.addEventListener("click", () => void onLater());
    if (close) close.addEventListener("click", () => void onLater());
    if (install) install.addEventListener("click", () => void onInstall());
    if (bar) bar.addEventListener("mousedown", onTitleBarMouseDown);
    window.__renderUpdate = renderUpdateDialog;
    if (window.__UPDATE_BOOT !== undefined && window.__UPDATE_BOOT !== null) renderUpdateDialog(window.__UPDATE_BOOT);
    fitWindowSize();
    setTimeout(fitWindowSize, 50);
    setTimeout(fitWindowSize, 200);
  }

  start();
})();
