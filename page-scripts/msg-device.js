// Message-device marks of an account page: a small badge beside each
// message that tells from which kind of client it was sent (iPhone,
// Android, Web), guessed from the message id, and one on the conversation
// header's avatar for the last incoming message. Active while the
// translate config's showDevice is not false.
//
// Installs window.__ombrelinMsgDevice = {detectDeviceFromMessageId,
// extractMessageIdPart, refreshLabels, scan}, merged into
// window.__ombrelinTranslateHelpers as detectWaMsgDevice, extractWaMsgIdPart,
// refreshWaMsgDeviceLabels, scanWaMsgDevices. Registers on the DOM mutation
// bus (window.__ombrelinDomMutationBus, or the helpers' domMutationBus) with
// the id "msg-device" and listens to "ombrelin-translate-config".
(function () {
  "use strict";
  // Periodic passes run while the page is shown (see page-main.js).
  const everyShown = window.__ombrelinEveryShown || setInterval;

  if (window.__ombrelinMsgDeviceInstalled) return;
  window.__ombrelinMsgDeviceInstalled = true;

  const ANDROID_ID_MIN_LEN = 26;
  const SCAN_DELAY_MS = 350;
  const FULL_SCAN_MS = 2500;
  const STYLE_ID = "ombrelin-msg-device-style";
  const BADGE = "wa-msg-device-badge";
  const BADGE_IN = "wa-msg-device-in";
  const BADGE_OUT = "wa-msg-device-out";
  const HEADER_BADGE = "wa-header-device-badge";
  const HEADER_HOST = "wa-header-avatar-device-host";
  const ATTR_DEVICE = "data-wa-device";
  const ATTR_MARKED = "data-wa-device-marked";
  const LABELS = { ios: "iPhone", android: "Android", web: "Web" };
  const TITLES = {
    zh: { message: "根据消息 ID 推断的发送端设备", header: "根据最近入站消息 ID 推断的设备" },
    en: { message: "Sender's device, inferred from the message ID", header: "Device inferred from the latest incoming message ID" },
  };
  const SEND_STATE_ICONS = ["msg-check", "msg-dblcheck", "msg-time", "status-check", "status-dblcheck", "status-time"];
  const OUT_TINTS = ["rgb(217, 253, 211)", "rgb(213, 249, 207)", "rgb(5, 97, 98)", "rgb(0, 92, 75)"];

  const CSS = [
    "." + BADGE + " { display: none; position: absolute; top: 50%; transform: translateY(-50%); height: 18px;" +
      " line-height: 16px; box-sizing: border-box; border-radius: 9px; padding: 0 6px; font-size: 11px; font-weight: 500;" +
      " color: #8696a0; background: rgba(255,255,255,0.78); border: 1px solid rgba(11,20,26,0.08); z-index: 250;" +
      " white-space: nowrap; pointer-events: none; }",
    "." + BADGE_IN + " { right: 100%; margin-right: 6px; }",
    "." + BADGE_OUT + " { left: 100%; margin-left: 6px; }",
    "[" + ATTR_MARKED + "], [" + ATTR_MARKED + "] [data-testid='msg-container'] { position: relative; overflow: visible; }",
    "[" + ATTR_MARKED + "]:hover ." + BADGE + ", [data-testid='msg-container']:hover > ." + BADGE + " { display: inline-block; }",
    "." + HEADER_HOST + " { position: relative; overflow: visible; }",
    "." + HEADER_BADGE + " { position: absolute; right: -4px; bottom: -4px; height: 16px; min-width: 16px; max-width: 56px;" +
      " box-sizing: border-box; padding: 0 4px; border-radius: 8px; border: 1.5px solid #fff; font-size: 9px; line-height: 13px;" +
      " color: #667781; background: #e9edef; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; z-index: 2; }",
    "body.dark ." + BADGE + ", html[data-color-mode='dark'] ." + BADGE + ", .dark ." + BADGE +
      " { background: rgba(17,27,33,0.78); }",
    "body.dark ." + HEADER_BADGE + ", html[data-color-mode='dark'] ." + HEADER_BADGE + ", .dark ." + HEADER_BADGE +
      " { color: #8696a0; background: #2a3942; border-color: #111b21; }",
  ].join("\n");

  let scanTimer = null;

  function config() {
    const helpers = window.__ombrelinTranslateHelpers;
    if (helpers && typeof helpers.getCfg === "function") {
      try {
        const cfg = helpers.getCfg();
        if (cfg && typeof cfg === "object") return cfg;
      } catch (_) {
        // Falls back on the global.
      }
    }
    const cfg = window.__ombrelinTranslateCfg;
    return cfg && typeof cfg === "object" ? cfg : {};
  }

  // The badge titles in the interface language of the moment.
  function titles() {
    return config().uiLang === "en" ? TITLES.en : TITLES.zh;
  }

  function active() {
    return config().showDevice !== false;
  }

  function extractMessageIdPart(dataId) {
    const parts = String(dataId === undefined || dataId === null ? "" : dataId).split("_");
    return parts[parts.length - 1].trim();
  }

  function detectDeviceFromMessageId(id) {
    const part = extractMessageIdPart(id);
    if (!part) return null;
    if (part.indexOf("3EB") === 0) return "web";
    const head = part.slice(0, 2);
    if (head === "2A" || head === "3A") return "ios";
    if (part.length > ANDROID_ID_MIN_LEN) return "android";
    return null;
  }

  function conversationRoot() {
    return (
      document.querySelector('[data-testid="conversation-panel-messages"]') ||
      document.querySelector('[data-scrolltracepolicy="wa.web.conversation.messages"]') ||
      document.querySelector('[data-testid="conversation-panel-body"]')
    );
  }

  function messageRows(root) {
    const rows = [];
    for (const el of Array.from(root.querySelectorAll("[data-id]"))) {
      const outer = el.parentElement ? el.parentElement.closest("[data-id]") : null;
      if (outer && root.contains(outer)) continue;
      if (el.querySelector('[data-testid="call-log-system-message"]')) continue;
      rows.push(el);
    }
    return rows;
  }

  function containerOf(row) {
    return row.querySelector('[data-testid="msg-container"]') || row;
  }

  function parseRgb(text) {
    const m = /^rgba?\(\s*(\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\s*\)$/.exec(String(text || "").trim());
    if (!m) return null;
    if (m[4] !== undefined && parseFloat(m[4]) === 0) return null;
    return { r: +m[1], g: +m[2], b: +m[3] };
  }

  function isOutgoingTint(colour) {
    if (OUT_TINTS.indexOf(String(colour).trim()) !== -1) return true;
    const c = parseRgb(colour);
    if (!c) return false;
    return c.g > 200 && c.r > 170 && c.b > 170 && c.g >= c.r && c.g >= c.b && c.g - Math.min(c.r, c.b) >= 20;
  }

  function direction(row, root) {
    if (row.querySelector('[data-testid="tail-out"], [data-icon="tail-out"]')) return "out";
    if (row.querySelector('[data-testid="tail-in"], [data-icon="tail-in"]')) return "in";
    const icons = SEND_STATE_ICONS.map(function (n) {
      return '[data-icon="' + n + '"]';
    }).concat(['[data-testid="msg-check"]', '[data-testid="msg-dblcheck"]']);
    if (row.querySelector(icons.join(", "))) return "out";
    const container = containerOf(row);
    let el = container;
    for (let i = 0; el && i <= 5; i++, el = el.parentElement) {
      const style = window.getComputedStyle(el);
      const align = style.alignItems || "";
      const justify = style.justifyContent || "";
      if (align === "flex-end" || justify === "flex-end") return "out";
      if (align === "flex-start" || justify === "flex-start") return "in";
    }
    const divs = Array.from(container.querySelectorAll("div")).slice(0, 48);
    for (const div of divs) {
      if (isOutgoingTint(window.getComputedStyle(div).backgroundColor)) return "out";
    }
    const box = container.getBoundingClientRect();
    const rootBox = root.getBoundingClientRect();
    if (box.width > 0 && rootBox.width > 0) {
      return box.left + box.width / 2 > rootBox.left + rootBox.width / 2 ? "out" : "in";
    }
    return "unknown";
  }

  function installStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  function removeMessageMarks(scope) {
    for (const badge of Array.from(scope.querySelectorAll("." + BADGE))) badge.remove();
    for (const row of Array.from(scope.querySelectorAll("[" + ATTR_MARKED + "]"))) row.removeAttribute(ATTR_MARKED);
  }

  function headerHost(header) {
    const info = header.querySelector('[data-testid="conversation-info-header"]');
    const outside = function (el) {
      return !info || !info.contains(el);
    };
    for (const el of Array.from(header.querySelectorAll("[style*='--x-height']"))) {
      if (!outside(el)) continue;
      const h = parseFloat(el.style.getPropertyValue("--x-height"));
      if (h >= 32) return el;
    }
    for (const button of Array.from(header.querySelectorAll('[role="button"]'))) {
      if (!outside(button)) continue;
      const pic = button.querySelector("svg, img");
      if (!pic) continue;
      return pic.closest("[style*='--x-height']") || pic.parentElement || button;
    }
    for (const svg of Array.from(header.querySelectorAll("svg"))) {
      if (!outside(svg)) continue;
      if (svg.getAttribute("height") === "40" || svg.getAttribute("width") === "40") {
        return svg.closest("[style*='--x-height']") || svg.parentElement;
      }
    }
    return null;
  }

  function updateHeaderBadge(device) {
    const header = document.querySelector('[data-testid="conversation-header"]');
    if (!header) return;
    const host = device ? headerHost(header) : null;
    for (const badge of Array.from(header.querySelectorAll("." + HEADER_BADGE))) {
      if (!host || badge.parentElement !== host) badge.remove();
    }
    for (const marked of Array.from(header.querySelectorAll("." + HEADER_HOST))) {
      if (marked !== host) marked.classList.remove(HEADER_HOST);
    }
    if (!device || !host) return;
    host.classList.add(HEADER_HOST);
    let badge = host.querySelector(":scope > ." + HEADER_BADGE);
    if (!badge) {
      badge = document.createElement("span");
      badge.className = HEADER_BADGE;
      badge.setAttribute("aria-hidden", "true");
      host.appendChild(badge);
    }
    badge.textContent = LABELS[device];
    badge.title = LABELS[device] + " · " + titles().header;
    badge.setAttribute(ATTR_DEVICE, device);
  }

  function removeHeaderBadge() {
    const header = document.querySelector('[data-testid="conversation-header"]');
    if (!header) return;
    for (const badge of Array.from(header.querySelectorAll("." + HEADER_BADGE))) badge.remove();
    for (const host of Array.from(header.querySelectorAll("." + HEADER_HOST))) host.classList.remove(HEADER_HOST);
  }

  function scanMessageDevices() {
    if (!active()) {
      removeMessageMarks(document);
      removeHeaderBadge();
      return;
    }
    installStyle();
    const root = conversationRoot();
    if (!root) {
      removeHeaderBadge();
      return;
    }
    let lastIncoming = null;
    for (const row of messageRows(root)) {
      const device = detectDeviceFromMessageId(row.getAttribute("data-id"));
      if (!device) continue;
      const dir = direction(row, root);
      if (dir !== "out" && device) lastIncoming = device;
      const side = dir === "out" ? BADGE_OUT : BADGE_IN;
      const container = containerOf(row);
      const existing = row.querySelector("." + BADGE);
      if (row.getAttribute(ATTR_MARKED) === device && existing && existing.classList.contains(side)) {
        if (existing.title !== titles().message) existing.title = titles().message;
        continue;
      }
      for (const old of Array.from(row.querySelectorAll("." + BADGE))) old.remove();
      const badge = document.createElement("span");
      badge.className = BADGE + " " + side;
      badge.setAttribute("aria-hidden", "true");
      badge.setAttribute(ATTR_DEVICE, device);
      badge.textContent = LABELS[device];
      badge.title = titles().message;
      container.appendChild(badge);
      row.setAttribute(ATTR_MARKED, device);
    }
    updateHeaderBadge(lastIncoming);
  }

  function scan() {
    try {
      scanMessageDevices();
    } catch (_) {
      // The next scan tries again.
    }
  }

  function scheduleScan() {
    if (scanTimer !== null) return;
    scanTimer = setTimeout(function () {
      scanTimer = null;
      scan();
    }, SCAN_DELAY_MS);
  }

  function refreshLabels() {
    for (const badge of Array.from(document.querySelectorAll("." + BADGE + ", ." + HEADER_BADGE))) {
      const device = badge.getAttribute(ATTR_DEVICE);
      if (LABELS[device]) badge.textContent = LABELS[device];
    }
  }

  const api = {
    detectDeviceFromMessageId: detectDeviceFromMessageId,
    extractMessageIdPart: extractMessageIdPart,
    refreshLabels: refreshLabels,
    scan: scan,
  };
  window.__ombrelinMsgDevice = api;
  try {
    const helpers = window.__ombrelinTranslateHelpers || (window.__ombrelinTranslateHelpers = {});
    helpers.detectWaMsgDevice = detectDeviceFromMessageId;
    helpers.extractWaMsgIdPart = extractMessageIdPart;
    helpers.refreshWaMsgDeviceLabels = refreshLabels;
    helpers.scanWaMsgDevices = scan;
  } catch (_) {
    // The global alone.
  }

  try {
    const helpers = window.__ombrelinTranslateHelpers;
    const bus = (helpers && helpers.domMutationBus) || window.__ombrelinDomMutationBus;
    if (bus && typeof bus.register === "function") {
      bus.register(scheduleScan, { id: "msg-device" });
    } else {
      const observe = function () {
        if (document.body) new MutationObserver(scheduleScan).observe(document.body, { childList: true, subtree: true });
      };
      if (document.body) observe();
      else document.addEventListener("DOMContentLoaded", observe, { once: true });
    }
    scheduleScan();
    everyShown(scan, FULL_SCAN_MS);
    window.addEventListener("ombrelin-translate-config", scheduleScan);
  } catch (_) {
    // No marks on this page.
  }
})();
