// Core of every account page: the first script the account web view runs in
// its main frame, before the messaging service's own code. One
// self-invoking function in strict mode; each section is wrapped so that an
// exception in one leaves the others running, and nothing throws out of the
// script. Sections reach the native side only through invoke/invokeChecked.
//
// Sections, in the order they start:
//   origin guard · invoke wrappers · DOM mutation bus · links ·
//   desktop-app promotion · chat wallpaper switch · notification state ·
//   [notification-route delivery] · page-error tap · browser fallbacks ·
//   Notification / service-worker replacements · unread count and profile
//   name · [translation] · legacy clean-up and business
//   badge · account-tab keys · visible-contacts export · diagnostic objects.
// Sections in brackets belong to other features and slot in where marked.
// Dropped files are received by file-drop.js, which joins with the first drop.
//
// Expects from the host (the joined initialisation script): the framework's
// page API (window.__VELLUM__.core.invoke), window.__ombrelinMessagingHosts
// (its webOrigin is the origin this script serves; the service's web origin
// when absent),
// window.__ombrelinTranslateCfg / __ombrelinTranslateBoot and
// window.__ombrelinPageI18n (read when present).
(function () {
  "use strict";

  // ---------------------------------------------------------------------
  // Origin guard: nothing is defined outside the messaging service's page.

  const DEFAULT_MESSAGING_ORIGIN = "https://web.whatsapp.com";
  const CONFIGURED_ORIGIN = window.__ombrelinMessagingHosts && window.__ombrelinMessagingHosts.webOrigin;
  const MESSAGING_ORIGIN =
    typeof CONFIGURED_ORIGIN === "string" && CONFIGURED_ORIGIN ? CONFIGURED_ORIGIN : DEFAULT_MESSAGING_ORIGIN;
  try {
    // Both sides through the page's own URL parser: hosts such as IPv6
    // literals have more than one spelling.
    if (window.location.origin !== new URL(MESSAGING_ORIGIN).origin) return;
  } catch (_) {
    return;
  }

  if (window.__ombrelinPageMainInstalled) return;
  try {
    Object.defineProperty(window, "__ombrelinPageMainInstalled", { value: true });
  } catch (_) {
    return;
  }

  // Runs one section; its exception stays inside it.
  function section(body) {
    try {
      body();
    } catch (_) {
      // A broken section must not stop the others.
    }
  }

  // Functions the sections expose for inspection with the web inspector;
  // frozen into window.__ombrelinXxxProbe at the end of the script.
  const profileProbe = {};
  const notificationProbe = {};
  const unreadProbe = {};

  // ---------------------------------------------------------------------
  // Invoke wrappers
  //   invoke(cmd, args)         never rejects (reports the page ignores)
  //   invokeChecked(cmd, args)  passes rejections through

  function nativeInvoke() {
    const api = window.__VELLUM__;
    const core = api && api.core;
    return core && typeof core.invoke === "function" ? core.invoke : null;
  }

  function invoke(cmd, args) {
    const call = nativeInvoke();
    if (!call) return Promise.resolve(undefined);
    try {
      return Promise.resolve(call(cmd, args)).catch(function () {
        return undefined;
      });
    } catch (_) {
      return Promise.resolve(undefined);
    }
  }

  function invokeChecked(cmd, args) {
    const call = nativeInvoke();
    if (!call) return Promise.reject(new Error("Vellumbrook IPC unavailable"));
    try {
      return Promise.resolve(call(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function dlog(msg) {
    return invoke("dlog", { msg: String(msg) });
  }

  function now() {
    return Date.now();
  }

  function collapse(text) {
    return String(text === undefined || text === null ? "" : text)
      .replace(/\s+/g, " ")
      .trim();
  }

  // |el|'s textContent, or null when its text nodes hold more than |limit|
  // characters, found without reading them: the checks that run after
  // every change of the page look for short texts (a label, a name, a
  // card), and a contact's message can be 65,536 characters.
  function textWithin(el, limit) {
    if (!el) return "";
    if (el.nodeType === 3) return el.length > limit ? null : el.data;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const nodes = [];
    let total = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      total += node.length;
      if (total > limit) return null;
      nodes.push(node);
    }
    return nodes.map(function (node) {
      return node.data;
    }).join("");
  }

  // ---------------------------------------------------------------------
  // DOM mutation bus: window.__ombrelinDomMutationBus = {register, schedule,
  // runAll}. One observer and one debounced run for every page script that
  // does periodic work (UI, country, message-device, AI scripts); paused
  // while the page is hidden. Created once per page.

  const DEBOUNCE_MS = 400;
  const FALLBACK_MS = 8000;

  function createMutationBus() {
    const hooks = [];
    let running = false;
    let timer = null;
    let observer = null;
    let started = false;

    function observeRoot() {
      const root = document.body || document.documentElement;
      if (observer && root) observer.observe(root, { childList: true, subtree: true });
    }

    function start() {
      if (started) return;
      started = true;
      observer = new MutationObserver(function () {
        if (!running) schedule(DEBOUNCE_MS);
      });
      if (document.body || document.documentElement) observeRoot();
      else document.addEventListener("DOMContentLoaded", observeRoot, { once: true });
      everyShown(runAll, FALLBACK_MS);
    }

    function schedule(delayMs) {
      if (running || timer !== null) return;
      const delay = typeof delayMs === "number" && !Number.isNaN(delayMs) ? delayMs : DEBOUNCE_MS;
      timer = setTimeout(function () {
        timer = null;
        runAll();
      }, delay);
    }

    function runAll() {
      if (running || document.visibilityState === "hidden") return;
      running = true;
      try {
        if (observer) observer.disconnect();
        for (const hook of hooks.slice()) {
          if (!hook || typeof hook.fn !== "function") continue;
          try {
            quietly(hook.fn);
          } catch (_) {
            // One hook's failure leaves the others running.
          }
        }
      } finally {
        try {
          if (observer) {
            observer.takeRecords();
            observeRoot();
          }
        } catch (_) {
          // Observed again at the next registration or run.
        }
        running = false;
      }
    }

    function register(fn, opts) {
      if (typeof fn !== "function") return;
      const rawId = opts && typeof opts === "object" ? opts.id : undefined;
      const id = rawId === undefined || rawId === null ? null : String(rawId);
      if (id !== null) {
        const same = hooks.find(function (h) {
          return h.id === id;
        });
        if (same) {
          same.fn = fn;
          start();
          schedule(DEBOUNCE_MS);
          return;
        }
      } else if (
        hooks.some(function (h) {
          return h.fn === fn;
        })
      ) {
        start();
        return;
      }
      hooks.push({ fn: fn, id: id });
      start();
      schedule(DEBOUNCE_MS);
    }

    return { register: register, schedule: schedule, runAll: runAll };
  }

  // ---------------------------------------------------------------------
  // Passes while shown: window.__ombrelinEveryShown(fn, ms) runs fn once
  // something happened in the page (a change of the page that is not our
  // own, input, a message, the translation settings), at most once every
  // ms, and only while the page is shown. A pass only tends what the user
  // sees and finds nothing new where nothing happened, so a page at rest
  // runs none and keeps no timer for them. fn runs ms after it is
  // registered, and once as soon as the page is shown again.
  //
  // Our own doings wake no pass (else the passes would wake each other for
  // ever): what a pass writes while it runs is dropped, the messages of our
  // scripts' own channel do not count, and any other change counts only
  // outside our own elements (ids and classes named wa-, waqp-, ob-,
  // ombrelin...) and when it is not one of our marks on the page's elements
  // (those classes, the -added ones, our data- attributes).

  const PASS_GAP_MS = 200;
  // A press is no such event by itself: what it changes (a chat opened, a
  // menu) wakes the passes as a change of the page, and a press that changes
  // nothing (on a message's text, at any rate of the user's clicks) wakes
  // none. The focus counts where it enters or leaves a text field (the
  // passes look for the focused composer and leave a focused field's value
  // alone), not where a press moves it between the page's rows.
  const ACTIVITY_EVENTS = ["input", "keydown", "message", "storage", "hashchange", "popstate",
    "ombrelin-translate-config"];
  const FOCUS_EVENTS = ["focusin", "focusout"];
  const TEXT_FIELD = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";
  const OWN_NAME = /^(?:wa|waqp|ob|ombrelin)[-_]/;
  const OWN_MARK = /^(?:wa|waqp|ob|ombrelin)[-_].*-(?:added|hooked|target|tall|status|open)$|-added$/;
  const OWN_ATTRIBUTE = /^data-(?:wa|ob|ombrelin)-|^data-(?:original-text|retranslated)$/;
  const passes = [];
  let passShown = document.visibilityState !== "hidden";
  let passRunning = false;
  let activityObserver = null;

  // Whether |node| is in an element we made: its id or its first class
  // (the marks we add to the page's elements come after theirs, and are
  // not taken for ours when first).
  function ownElement(node) {
    const top = document.body;
    for (let el = node && node.nodeType === 1 ? node : node && node.parentElement; el && el !== top; el = el.parentElement) {
      if (el.id && OWN_NAME.test(el.id)) return true;
      const first = el.classList && el.classList[0];
      if (first && OWN_NAME.test(first) && !OWN_MARK.test(first)) return true;
    }
    return false;
  }

  function ownNodes(list) {
    for (let i = 0; i < list.length; i++) if (!ownElement(list[i])) return false;
    return true;
  }

  // Whether only our class names came or went between |before| and |after|.
  function ownClassChange(before, after) {
    const a = String(before || "").split(/\s+/);
    const b = String(after || "").split(/\s+/);
    for (const name of a) if (name && b.indexOf(name) === -1 && !OWN_NAME.test(name) && !OWN_MARK.test(name)) return false;
    for (const name of b) if (name && a.indexOf(name) === -1 && !OWN_NAME.test(name) && !OWN_MARK.test(name)) return false;
    return true;
  }

  function pageRecord(r) {
    if (ownElement(r.target)) return false;
    if (r.type === "childList") return !(ownNodes(r.addedNodes) && ownNodes(r.removedNodes));
    if (r.type === "attributes") {
      if (OWN_ATTRIBUTE.test(r.attributeName)) return false;
      if (r.attributeName === "class") return !ownClassChange(r.oldValue, r.target.getAttribute("class"));
    }
    return true;
  }

  function noteActivity(event) {
    if (passRunning) return;
    // The store bridge's channel (our scripts talking to each other).
    const data = event && event.type === "message" ? event.data : null;
    if (data && typeof data === "object" && data.source === "ombrelin") return;
    for (const pass of passes) pass.wake();
  }

  function noteFocus(event) {
    const target = event.target;
    if (target && target.nodeType === 1 && target.closest(TEXT_FIELD)) noteActivity(event);
  }

  function notePageChanges(records) {
    // Nothing to look for while every pass waits already.
    if (passRunning || !passes.some(function (p) {
      return p.idle();
    })) return;
    for (const r of records) {
      if (pageRecord(r)) {
        noteActivity();
        return;
      }
    }
  }

  // Runs |fn| as our own writing: the changes it makes wake no pass; the
  // page's changes from before it still do.
  function quietly(fn) {
    if (activityObserver) notePageChanges(activityObserver.takeRecords());
    const outer = passRunning;
    passRunning = true;
    try {
      fn();
    } finally {
      if (activityObserver && !outer) activityObserver.takeRecords();
      passRunning = outer;
    }
  }

  section(function () {
    for (const type of ACTIVITY_EVENTS) window.addEventListener(type, noteActivity, true);
    for (const type of FOCUS_EVENTS) window.addEventListener(type, noteFocus, true);
    activityObserver = new MutationObserver(notePageChanges);
    activityObserver.observe(document, { childList: true, subtree: true, attributes: true, attributeOldValue: true, characterData: true });
    // Capturing, so that nothing the page registers first can stop it.
    document.addEventListener(
      "visibilitychange",
      function () {
        const was = passShown;
        passShown = document.visibilityState !== "hidden";
        for (const pass of passes.slice()) {
          if (!passShown) pass.stop();
          else if (!was) pass.runNow();
        }
      },
      true,
    );
  });

  function everyShown(fn, ms) {
    if (typeof fn !== "function") return;
    const period = typeof ms === "number" && ms > 0 ? ms : PASS_GAP_MS;
    let timer = null;
    let last = now();
    function run() {
      quietly(function () {
        timer = null;
        last = now();
        fn();
      });
    }
    const pass = {
      idle: function () {
        return timer === null && passShown;
      },
      wake: function () {
        if (timer !== null || !passShown) return;
        timer = setTimeout(run, Math.max(PASS_GAP_MS, last + period - now()));
      },
      stop: function () {
        if (timer !== null) clearTimeout(timer);
        timer = null;
      },
      runNow: function () {
        pass.stop();
        section(run);
      },
    };
    passes.push(pass);
    pass.wake();
  }

  section(function () {
    if (!window.__ombrelinEveryShown)
      Object.defineProperty(window, "__ombrelinEveryShown", { value: everyShown });
    // What another of our scripts writes on its own schedule (the contact's
    // clock) goes through it, so that no observer of ours wakes for it.
    if (!window.__ombrelinQuietly) Object.defineProperty(window, "__ombrelinQuietly", { value: quietly });
  });

  section(function () {
    if (!window.__ombrelinDomMutationBus) window.__ombrelinDomMutationBus = createMutationBus();
    const helpers = window.__ombrelinTranslateHelpers || (window.__ombrelinTranslateHelpers = {});
    helpers.domMutationBus = window.__ombrelinDomMutationBus;
  });

  // ---------------------------------------------------------------------
  // Links: what a click or window.open in the page opens, and where. Web
  // links go to the default browser; the service's own pages stay in the
  // page's router or go to the native new-window handler.

  // The service's hosts come from the native side
  // (window.__ombrelinMessagingHosts: webOrigin, mainDomain, shortLinkHost,
  // networkDomain, callHost), set before this script runs; without them no
  // host is the service's.
  const HOSTS = window.__ombrelinMessagingHosts || {};
  const WEB_ORIGIN = (function () {
    try {
      return new URL(String(HOSTS.webOrigin)).origin;
    } catch (_) {
      return "";
    }
  })();
  const WEB_CLIENT_HOST = WEB_ORIGIN ? new URL(WEB_ORIGIN).hostname : "";
  const NETWORK_DOMAIN = String(HOSTS.networkDomain || "").toLowerCase();
  const SHORT_LINK_HOST = String(HOSTS.shortLinkHost || "").toLowerCase();
  const MAIN_DOMAIN = String(HOSTS.mainDomain || "").toLowerCase();
  const WHATSAPP_FAMILY_HOSTS = [WEB_CLIENT_HOST, SHORT_LINK_HOST, String(HOSTS.callHost || "").toLowerCase()]
    .concat(
      MAIN_DOMAIN
        ? [MAIN_DOMAIN].concat(
            ["www", "chat", "api", "event", "v"].map(function (sub) {
              return sub + "." + MAIN_DOMAIN;
            })
          )
        : []
    )
    .filter(function (host) {
      return host !== "";
    });
  const SHELL_SELECTOR = "#side, [data-testid='chat-list'], canvas, [data-testid='conversation-panel-wrapper']";
  const SOFT_NAVIGATION_CHECK_MS = 700;
  const SHELL_CHECK_MS = 400;
  const SHELL_CHECKS = 12;

  let nativeWindowOpen = null;
  // The anchors softNavigate clicks: the click listener leaves them to the
  // page's router (taking them again would recurse without end).
  const softAnchors = new WeakSet();

  function isWhatsAppNetHost(hostname) {
    let host = String(hostname).toLowerCase();
    if (host.endsWith(".")) host = host.slice(0, -1);
    return NETWORK_DOMAIN !== "" && (host === NETWORK_DOMAIN || host.endsWith("." + NETWORK_DOMAIN));
  }

  function isWhatsAppFamilyHost(hostname) {
    const host = String(hostname).toLowerCase();
    return isWhatsAppNetHost(host) || WHATSAPP_FAMILY_HOSTS.indexOf(host) !== -1;
  }

  function resolve(value) {
    try {
      return new URL(String(value), window.location.href);
    } catch (_) {
      return null;
    }
  }

  function isWebUrl(url) {
    return url.protocol === "http:" || url.protocol === "https:";
  }

  // The absolute address of an ordinary web link (not the service's), or "".
  function externalWebLink(value) {
    const url = resolve(value);
    if (!url || !isWebUrl(url) || isWhatsAppFamilyHost(url.hostname)) return "";
    return url.href;
  }

  // The phone of a short link ("https://wa.me/<5-20 letters or digits>"), or null.
  function shortLinkPhone(url) {
    if (!url || url.hostname.toLowerCase() !== SHORT_LINK_HOST) return null;
    const phone = url.pathname.replace(/^\/+/, "").replace(/\/+$/, "");
    return /^[A-Za-z0-9]{5,20}$/.test(phone) ? phone : null;
  }

  // The web client's chat address for a short link, or null.
  function shortLinkSendUrl(value) {
    const url = value instanceof URL ? value : resolve(value);
    const phone = shortLinkPhone(url);
    if (phone === null) return null;
    const query = url.search.length > 1 ? "&" + url.search.slice(1) : "";
    return WEB_ORIGIN + "/send?phone=" + encodeURIComponent(phone) + query;
  }

  function trimSlashes(path) {
    return path.replace(/\/+$/, "");
  }

  function sameWhatsAppRoute(target) {
    try {
      const here = new URL(window.location.href);
      const there = new URL(String(target), here.href);
      if (there.origin !== here.origin || trimSlashes(there.pathname) !== trimSlashes(here.pathname)) return false;
      if (/^\/send(\/|$)/.test(there.pathname))
        return (there.searchParams.get("phone") || "") === (here.searchParams.get("phone") || "");
      return true;
    } catch (_) {
      return false;
    }
  }

  // Lets the service's own router take the route, without a reload.
  function softNavigate(target) {
    return new Promise(function (resolvePromise, reject) {
      try {
        if (sameWhatsAppRoute(target)) {
          resolvePromise("same");
          return;
        }
        const a = document.createElement("a");
        a.setAttribute("href", String(target));
        a.style.display = "none";
        softAnchors.add(a);
        document.body.appendChild(a);
        a.click();
        try {
          a.remove();
        } catch (_) {
          // Gone already.
        }
        setTimeout(function () {
          if (sameWhatsAppRoute(target)) resolvePromise("soft");
          else reject(new Error("soft navigation not taken"));
        }, SOFT_NAVIGATION_CHECK_MS);
      } catch (e) {
        reject(e);
      }
    });
  }

  function hardNavigate(target) {
    try {
      window.location.href = String(target);
    } catch (_) {
      // Nothing more to try.
    }
  }

  // Reloads onto |target| when the page lost its interface after a soft
  // navigation; stops watching once the interface held for 12 checks.
  function watchShell(target) {
    let checks = 0;
    const timer = setInterval(function () {
      try {
        checks += 1;
        const root = document.getElementById("app") || document.getElementById("main") || document.body;
        const hasUi =
          document.querySelector(SHELL_SELECTOR) !== null || (root && root.textContent.trim() !== "");
        if (!hasUi) {
          clearInterval(timer);
          hardNavigate(target);
        } else if (checks > SHELL_CHECKS) {
          clearInterval(timer);
        }
      } catch (_) {
        clearInterval(timer);
      }
    }, SHELL_CHECK_MS);
    return timer;
  }

  function softNavigateOrHard(target) {
    watchShell(target);
    return softNavigate(target).catch(function () {
      hardNavigate(target);
    });
  }

  function openChatByPhone(phone) {
    if (typeof window.__ombrelinOpenChatByPhone === "function") window.__ombrelinOpenChatByPhone(phone);
  }

  function stopClick(event) {
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
  }

  function onDocumentClick(event) {
    const start = event.target && event.target.closest ? event.target : null;
    const anchor = start ? start.closest("a[href]") : null;
    if (!anchor || softAnchors.has(anchor)) return;
    const href = anchor.href || anchor.getAttribute("href");
    const url = resolve(href);
    if (!url || !isWebUrl(url)) return;
    const host = url.hostname.toLowerCase();
    if (host === WEB_CLIENT_HOST || isWhatsAppNetHost(host)) return;
    if (isWhatsAppFamilyHost(host)) {
      stopClick(event);
      const phone = shortLinkPhone(url);
      if (phone !== null) {
        openChatByPhone(phone);
        return;
      }
      if (typeof nativeWindowOpen === "function") nativeWindowOpen.call(window, url.href, "_blank");
      else softNavigateOrHard(url.href);
      return;
    }
    const external = externalWebLink(url.href);
    if (!external) return;
    stopClick(event);
    invoke("open_external_url", { url: external });
  }

  function replacementWindowOpen(value, target, features) {
    const external = externalWebLink(value);
    if (external) {
      invoke("open_external_url", { url: external });
      return null;
    }
    try {
      const url = resolve(value);
      if (url && isWebUrl(url) && isWhatsAppFamilyHost(url.hostname)) {
        const phone = shortLinkPhone(url);
        if (phone !== null) openChatByPhone(phone);
        else nativeWindowOpen.call(window, url.href, "_blank");
        return null;
      }
    } catch (_) {
      // Falls through to the page's own window.open.
    }
    return nativeWindowOpen.apply(window, arguments);
  }

  section(function () {
    document.addEventListener("click", onDocumentClick, true);
  });

  section(function () {
    if (typeof window.open !== "function") return;
    nativeWindowOpen = window.open;
    window.open = replacementWindowOpen;
  });

  profileProbe.externalWebLink = externalWebLink;
  profileProbe.isWhatsAppFamilyHost = isWhatsAppFamilyHost;
  profileProbe.shortLinkSendUrl = shortLinkSendUrl;

  // ---------------------------------------------------------------------
  // Desktop-app promotion: the service's cards that advertise its own
  // desktop application, in the chat list and navigation only, are hidden
  // (mark data-ombrelin-hidden-promo). Probe: window.__ombrelinPromoProbe.

  const PROMO_TEXT_LIMIT = 360;
  // What a card's text may hold before its white space is collapsed: more
  // is no card of the service's and is not read.
  const PROMO_RAW_LIMIT = 4 * PROMO_TEXT_LIMIT;
  const PROMO_TRAILING_MS = 400;
  const PROMO_SCOPES = "#side, aside, [data-testid='chat-list'], [aria-label='Chat list'], [role='navigation']";
  const PROMO_CANDIDATES = "a[href], button, [role='button'], [data-testid]";
  const PROMO_TEXT = /(?:download|get)\s+(?:the\s+)?whatsapp(?:\s+(?:app|for\s+(?:windows|mac)))?/i;
  const PROMO_MARK = "data-ombrelin-hidden-promo";
  let promoSweepPending = false;

  function isPromoHref(href) {
    if (!href) return false;
    let url;
    try {
      url = new URL(String(href), window.location.href);
    } catch (_) {
      return false;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return false;
    const host = url.hostname.toLowerCase();
    const path = url.pathname.replace(/\/+$/, "");
    if ((host === "whatsapp.com" || host === "www.whatsapp.com") && path.toLowerCase() === "/download") return true;
    return host === "apps.microsoft.com" && /^\/detail\//i.test(url.pathname) && /whatsapp/i.test(url.pathname);
  }

  function promoLink(el) {
    if (el.hasAttribute && el.hasAttribute("href")) return el.getAttribute("href");
    const link = el.querySelector ? el.querySelector("a[href]") : null;
    return link ? link.getAttribute("href") : null;
  }

  function isPromotion(el) {
    const raw = textWithin(el, PROMO_RAW_LIMIT);
    if (raw === null) return false;
    const text = collapse(raw);
    if (!text || text.length > PROMO_TEXT_LIMIT) return false;
    return PROMO_TEXT.test(text) || isPromoHref(promoLink(el));
  }

  // Answers the number of cards newly hidden.
  function sweepPromotions() {
    let hidden = 0;
    for (const scope of Array.from(document.querySelectorAll(PROMO_SCOPES))) {
      for (const candidate of Array.from(scope.querySelectorAll(PROMO_CANDIDATES))) {
        if (!isPromotion(candidate)) continue;
        let card = candidate;
        for (let i = 0; i < 4; i++) {
          const parent = card.parentElement;
          if (!parent || parent === scope) break;
          const parentText = textWithin(parent, PROMO_RAW_LIMIT);
          if (parentText === null || collapse(parentText).length > PROMO_TEXT_LIMIT) break;
          card = parent;
        }
        if (card.hasAttribute(PROMO_MARK)) continue;
        card.setAttribute(PROMO_MARK, "true");
        card.style.setProperty("display", "none", "important");
        card.setAttribute("aria-hidden", "true");
        hidden += 1;
      }
    }
    return hidden;
  }

  function safeSweep() {
    try {
      sweepPromotions();
    } catch (_) {
      // The next mutation tries again.
    }
  }

  // Leading and trailing edge: at most two sweeps per 400 ms of mutations.
  function schedulePromoSweep() {
    if (promoSweepPending) return;
    safeSweep();
    promoSweepPending = true;
    if (typeof setTimeout !== "function") {
      promoSweepPending = false;
      return;
    }
    setTimeout(function () {
      promoSweepPending = false;
      safeSweep();
    }, PROMO_TRAILING_MS);
  }

  section(function () {
    safeSweep();
    // The document node itself: the script may run before <html> exists,
    // and the page may replace its head.
    new MutationObserver(schedulePromoSweep).observe(document, { childList: true, subtree: true });
  });

  // ---------------------------------------------------------------------
  // Chat wallpaper switch: window.__ombrelinSetDoodlesEnabled(enabled). The
  // service's doodle wallpaper shows only for the themes that keep its own
  // look; under a personality theme (chat-themes.js) the theme's wallpaper
  // or none. Marks html[data-ombrelin-doodles]; style sheets
  // ombrelin-no-wallpaper-doodles and ombrelin-emoji-scheme.

  const DOODLE_SHEET_ID = "ombrelin-no-wallpaper-doodles";
  const EMOJI_SHEET_ID = "ombrelin-emoji-scheme";
  let doodlesEnabled = false;
  let doodleObserver = null;
  let doodleApplyPending = false;

  function doodleSheet() {
    const off = "html[data-ombrelin-doodles='disabled'] ";
    const wallpaper = "background-image: var(--ombrelin-chat-wallpaper, none) !important;";
    const noMask = "mask-image: none !important; -webkit-mask-image: none !important;";
    const notSurface =
      ":not([style*='/emoji/']):not([class*='emoji']):not([data-testid*='emoji']):not([data-testid*='compose'])";
    const notMedia =
      ":not([style*='url(blob:']):not([style*='url(\"blob:']):not([style*='url(data:']):not([style*='url(\"data:'])";
    const list = function (selectors) {
      return selectors
        .map(function (s) {
          return off + s;
        })
        .join(",\n");
    };
    return [
      list([
        "[data-testid='conversation-panel-wrapper']",
        "[data-testid='conversation-panel-body']",
        "[data-testid='conversation-panel-messages']",
        "[data-asset-chat-background]",
        "[data-asset-chat-background-dark]",
        "[data-asset-chat-background-light]",
        "#main",
        "#main > div[style*='background']",
        "[data-testid='conversation-panel-wrapper'] > div[style*='background']",
        "[data-testid='conversation-panel-body'] > div[style*='background-image']",
        "[data-testid*='quoted']",
        "[data-testid*='reply']",
        "[data-testid*='quote']",
        "[data-testid='conversation-compose-box-container']",
        "[data-testid='compose-box']",
        "[data-testid='compose-box'] > div[style*='background']",
      ]) + " { " + wallpaper + " }",
      list([
        "#main [data-testid*='conversation-background']",
        "#main [data-testid*='chat-background']",
        "#main [data-testid*='wallpaper']",
        "#main [data-testid*='doodle']",
        "[data-asset-chat-background]",
      ]) +
        " { " + noMask + " background-image: none !important; background-color: transparent !important; }",
      list(["#main [style*='mask-image']" + notSurface]) + " { " + noMask + " }",
      list([
        "#main [style*='background-image']" + notSurface + notMedia,
        "#main [style*='background:']" + notSurface + notMedia,
        "#main [style*='background ']" + notSurface + notMedia,
      ]) + " { " + wallpaper + " }",
      list([
        "#main::before",
        "#main::after",
        "#main > div::before",
        "#main > div::after",
        "[data-testid='conversation-panel-wrapper']::before",
        "[data-testid='conversation-panel-body']::before",
        "[data-testid='conversation-panel-messages']::before",
        "[data-testid*='conversation-background']::before",
        "[data-asset-chat-background]::before",
      ]) + " { background-image: none !important; " + noMask + " }",
    ].join("\n");
  }

  const EMOJI_SHEET =
    "html[data-ombrelin-theme] [data-testid*='emoji'],\n" +
    "html[data-ombrelin-theme] [data-testid='conversation-compose-box-input'] { color-scheme: light dark !important; }";

  function installSheet(id, text) {
    if (document.getElementById(id)) return;
    const parent = document.head || document.documentElement;
    if (!parent) return;
    const style = document.createElement("style");
    style.id = id;
    style.textContent = text;
    parent.appendChild(style);
  }

  function installDoodleSheets() {
    installSheet(EMOJI_SHEET_ID, EMOJI_SHEET);
    installSheet(DOODLE_SHEET_ID, doodleSheet());
  }

  // While the page is still loading, its stored wallpaper preference is set
  // to draw the doodles (the attribute above hides them when needed); after
  // that the live page would overwrite the storage from memory.
  function writeStoredDoodlePreference() {
    if (document.readyState === "complete") return;
    let storage;
    try {
      storage = window.localStorage;
    } catch (_) {
      return;
    }
    if (!storage) return;
    const keys = [];
    for (let i = 0; i < storage.length; i++) keys.push(storage.key(i));
    for (const key of keys) {
      const value = storage.getItem(key);
      if (typeof value !== "string" || value.indexOf('"id":"defaultPreference"') === -1 || value.indexOf('"showDoodle"') === -1)
        continue;
      let list;
      try {
        list = JSON.parse(value);
      } catch (_) {
        return;
      }
      if (!Array.isArray(list)) continue;
      let changed = false;
      for (const entry of list) {
        if (!entry || typeof entry !== "object" || entry.id !== "defaultPreference") continue;
        if (entry.showDoodle !== true) {
          entry.showDoodle = true;
          changed = true;
        }
        const wallpaper = entry.wallpaperValue;
        if (wallpaper && typeof wallpaper === "object" && wallpaper.isDoodleEnabled !== true) {
          wallpaper.isDoodleEnabled = true;
          changed = true;
        }
      }
      if (changed) storage.setItem(key, JSON.stringify(list));
    }
  }

  function applyDoodles() {
    const html = document.documentElement;
    if (!html) {
      if (!doodleApplyPending) {
        doodleApplyPending = true;
        document.addEventListener(
          "DOMContentLoaded",
          function () {
            doodleApplyPending = false;
            section(applyDoodles);
          },
          { once: true },
        );
      }
      return;
    }
    html.setAttribute("data-ombrelin-doodles", doodlesEnabled ? "enabled" : "disabled");
    installDoodleSheets();
    if (!doodleObserver) {
      doodleObserver = new MutationObserver(function () {
        section(installDoodleSheets);
      });
      doodleObserver.observe(html, { childList: true, subtree: true });
    }
  }

  function setDoodlesEnabled(enabled) {
    doodlesEnabled = enabled === true;
    section(writeStoredDoodlePreference);
    section(applyDoodles);
  }

  section(function () {
    window.__ombrelinSetDoodlesEnabled = setDoodlesEnabled;
    applyDoodles();
  });

  section(function () {
    Object.defineProperty(window, "__ombrelinPromoProbe", {
      value: Object.freeze({ matches: isPromotion, hide: sweepPromotions }),
      configurable: true,
    });
    Object.defineProperty(window, "__ombrelinDoodleSyncProbe", {
      value: Object.freeze({ setStored: writeStoredDoodlePreference }),
      configurable: true,
    });
  });

  // ---------------------------------------------------------------------
  // Native notifications: the page's web notifications (window.Notification
  // and the service-worker registration's showNotification) and the unread
  // count's fallback become `notify` reports, once per message, none in the
  // first 12 s of the page (the service replays old ones while it restores
  // its state). One memory serves both paths: a message is known by its id
  // (6 hours) and by its text in its chat, so the service's notification
  // and the chat list's row of one message find each other. Probe:
  // window.__ombrelinNotificationProbe.

  const MESSAGE_HISTORY_MS = 6 * 60 * 60 * 1000;
  const MESSAGE_JOIN_MS = 10000;
  const NOTIFICATION_WARMUP_MS = 12000;
  const FIELD_SEPARATOR = "\u001f";

  const notificationsArmedAt = now() + NOTIFICATION_WARMUP_MS;
  // Each key of a known message: {at, chatId, messageId, path ("page" or
  // "list"), row (its chat's key in unreadChats), unread (the row's count
  // while it shows the message, then null)}.
  const notifiedMessages = new Map();
  let lastPageNotificationAt = -Infinity;

  // The first member of |data| named in |names| that is a non-empty text or
  // number once trimmed, else "".
  function firstOf(data, names) {
    for (const name of names) {
      const value = data[name];
      if (typeof value !== "string" && typeof value !== "number") continue;
      const text = String(value).trim();
      if (text) return text;
    }
    return "";
  }

  function notificationDetails(title, options) {
    const opts = options && typeof options === "object" ? options : {};
    const data = opts.data && typeof opts.data === "object" ? opts.data : {};
    const ownTitle = typeof title === "string" || typeof title === "number" ? String(title).trim() : "";
    const finalTitle =
      ownTitle || firstOf(data, ["title", "chatTitle", "chatName", "groupName", "communityName", "senderName"]) || "WhatsApp";
    const ownBody = typeof opts.body === "string" || typeof opts.body === "number" ? String(opts.body).trim() : "";
    const body = ownBody || firstOf(data, ["body", "message", "messageText", "text", "preview", "content"]);
    return {
      title: finalTitle,
      body: body,
      route: {
        chatTitle: firstOf(data, ["chatTitle", "chatName", "groupName", "communityName"]) || finalTitle,
        chatId: firstOf(data, ["chatId", "chat_id", "jid", "remoteJid", "remote", "conversationId"]),
        messageId: firstOf(data, ["messageId", "message_id", "msgId", "stanzaId", "id"]),
        messageText: body,
      },
    };
  }

  // The keys a message is known by: its id when it has one, and its text in
  // its chat, by the chat's id when known and by its title. A chat-list row
  // rarely carries a message id and a notification not always a chat id:
  // the text joins them.
  function messageKeys(details) {
    const text = collapse(details.body);
    const keys = ["title" + FIELD_SEPARATOR + (details.route.chatTitle || details.title) + FIELD_SEPARATOR + text];
    if (details.route.chatId) keys.push("chat" + FIELD_SEPARATOR + details.route.chatId + FIELD_SEPARATOR + text);
    if (details.route.messageId) keys.push("id:" + details.route.messageId);
    return keys;
  }

  // Whether |seen|, remembered under one of |details|' keys, is the same
  // message: not when their chats or ids differ; by the unread count where
  // both know it (it grows with each message); else only from the other
  // path within 10 s (one path's two reports are two messages).
  function sameMessage(seen, details, at) {
    const route = details.route;
    if (seen.chatId && route.chatId && seen.chatId !== route.chatId) return false;
    if (seen.messageId && route.messageId) return seen.messageId === route.messageId;
    if (seen.unread !== undefined && details.unread !== undefined) return seen.unread === details.unread;
    return seen.path !== details.path && at - seen.at <= MESSAGE_JOIN_MS;
  }

  // Answers true when the message was not known yet; remembers it by its
  // keys that knew another message, and its row's count if none was known.
  function rememberNotification(details, at) {
    for (const [key, seen] of Array.from(notifiedMessages)) {
      if (typeof seen.unread !== "number" && at - seen.at > MESSAGE_HISTORY_MS) notifiedMessages.delete(key);
    }
    const route = details.route;
    const entry = { at: at, chatId: route.chatId, messageId: route.messageId, path: details.path, row: details.row,
      unread: details.unread };
    let known = false;
    for (const key of messageKeys(details)) {
      const seen = notifiedMessages.get(key);
      if (!seen || !sameMessage(seen, details, at)) {
        notifiedMessages.set(key, entry);
        continue;
      }
      known = true;
      if (seen.unread === undefined) Object.assign(seen, { row: details.row, unread: details.unread });
    }
    return !known;
  }

  // A remembered count that is no longer its row's in |counts| becomes null.
  function moveOnRows(counts) {
    for (const seen of notifiedMessages.values()) {
      if (typeof seen.unread === "number" && counts.get(seen.row) !== seen.unread) seen.unread = null;
    }
  }

  function isArmed(at) {
    return at >= notificationsArmedAt;
  }

  // The details of a notification with its chat named as every path names
  // it: what is remembered of a message and what it is looked up by must
  // agree, or a message known at load comes back as new. A notification
  // without a chat id takes the id of the one chat-list row with its title,
  // when no other chat of the account has that title either (a group named
  // like a contact, drawn or not); it keeps none rather than name the wrong
  // chat, also when the chats cannot be counted.
  function routedNotification(title, options) {
    const details = notificationDetails(title, options);
    if (!details.route.chatId) {
      try {
        const title = normalizedRouteText(details.route.chatTitle);
        const rows = chatsTitled(title);
        details.route.chatId = rows.length === 1 && chatsOfTitle(title, rows.length) === 1 ? rowChatIdOf(rows[0]) : "";
      } catch (_) {
        details.route.chatId = "";
      }
    }
    return details;
  }

  // What the program shows of a notification: its title and text, and of
  // the message text a click looks for. A longer text is cut here, one
  // character past what the program shows (so that it still ends it with
  // "…"), and the call stays far within the size a call may carry: a long
  // message is announced like any other.
  const NOTIFY_TITLE_CHARS = 257;
  const NOTIFY_BODY_CHARS = 1025;
  const NOTIFY_ROUTE_TEXT_CHARS = 512;
  const NOTIFY_ERROR_CHARS = 300;

  // The first |most| characters (code points) of |text|.
  function firstChars(text, most) {
    const s = String(text);
    if (s.length <= most) return s;
    let out = "";
    let n = 0;
    for (const ch of s) {
      if (n++ === most) break;
      out += ch;
    }
    return out;
  }

  // Answers true when the notification (routedNotification's details) was
  // forwarded. A call refused on its way, or by the program (but for the
  // lock, which the program logs itself), is written to the log.
  function forwardNotification(details) {
    const at = now();
    if (!rememberNotification(details, at) || !isArmed(at)) return false;
    const route = Object.assign({}, details.route, {
      messageText: firstChars(details.route.messageText, NOTIFY_ROUTE_TEXT_CHARS),
    });
    const args = {
      title: firstChars(details.title, NOTIFY_TITLE_CHARS),
      body: firstChars(details.body, NOTIFY_BODY_CHARS),
      route: route,
    };
    invokeChecked("notify", args).catch(function (e) {
      const why = String((e && e.message) || e);
      if (why !== "locked") dlog("notify: not sent: " + why.slice(0, NOTIFY_ERROR_CHARS));
    });
    return true;
  }

  // A notification the page raised itself (counted while its chat's row
  // shows its text); answers true when forwarded.
  function nativeNotify(title, options) {
    const details = routedNotification(title, options);
    details.path = "page";
    const text = collapse(details.body);
    const route = details.route;
    for (const [key, chat] of unreadChats(unreadBadges())) {
      if (chat.body !== text) continue;
      if (chat.chatId && route.chatId ? chat.chatId === route.chatId : chat.title === route.chatTitle) {
        details.row = key;
        details.unread = chat.count;
      }
    }
    if (!forwardNotification(details)) return false;
    lastPageNotificationAt = now();
    return true;
  }

  notificationProbe.details = notificationDetails;
  notificationProbe.keys = messageKeys;
  notificationProbe.remember = rememberNotification;
  notificationProbe.isArmed = isArmed;

  // ---------------------------------------------------------------------
  // Notification-route delivery and deep links:
  //   window.__ombrelinOpenNotificationTarget(route) → promise of a bool
  //   window.__ombrelinOpenChatByPhone(phone) → "row" | "store" | "no-row" | "failed"
  // Both find the chat's row in the chat list, ask the native side for a
  // trusted click at its centre (the service switches conversations on
  // trusted input only), check in the conversation header that the chat
  // really opened, and try again while the chat list is still filling.

  const ROUTE_MAX_ATTEMPTS = 22;
  const ROUTE_FAST_ATTEMPTS = 14;
  const ROUTE_FAST_RETRY_MS = 125;
  const ROUTE_SLOW_RETRY_MS = 500;
  const ROUTE_SEARCH_AFTER_ATTEMPTS = 2;
  const ROUTE_VERIFY_POLL_MS = 120;
  const ROUTE_VERIFY_MS = 1500;
  const ROUTE_HIGHLIGHT_POLL_MS = 200;
  const ROUTE_HIGHLIGHT_CALLS = 12;
  const ROUTE_HIGHLIGHT_MS = 2200;
  const SEARCH_OPEN_DELAY_MS = 250;
  const PHONE_MAX_ATTEMPTS = 6;
  const PHONE_NO_ROW_RETRY_MS = 500;
  const PHONE_NOT_CLICKED_RETRY_MS = 500;
  const PHONE_VERIFY_POLL_MS = 150;
  const PHONE_VERIFY_MS = 2500;
  const PHONE_UNVERIFIED_RETRY_MS = 400;

  const ROUTE_ID_ATTRIBUTES = ["data-id", "data-jid", "data-chat-id", "href"];
  const CHAT_ID_HOLDER = "[data-id], [data-chat-id], [data-jid]";
  const CHAT_TITLE_ELEMENT = "[data-testid='cell-frame-title'], [data-testid='conversation-info-header-chat-title']";

  // A route names its chat by id, by title or both, and opens that chat or
  // none: an id matches a row whose chat id is that id whole (a number that
  // ends another's, or the start of an id, names another chat); a title
  // matches a row titled exactly so (white space normalised, letter case
  // kept), and only while no other chat of the account has that title and
  // the row carries no other chat's id. The list draws only the rows on
  // screen, so the chats are counted in the page's store (through the store
  // bridge); while the store does not answer, a title alone opens nothing.

  function normalizedRouteText(value) {
    return collapse(value);
  }

  function firstMatching(selectors, root) {
    const base = root || document;
    for (const selector of selectors) {
      const found = base.querySelector(selector);
      if (found) return found;
    }
    return null;
  }

  // The chat id on |row| or, failing that, on its nearest ancestor that has one.
  function rowChatIdOf(row) {
    const holder = row && row.closest(CHAT_ID_HOLDER);
    if (!holder) return "";
    return holder.getAttribute("data-id") || holder.getAttribute("data-chat-id") || holder.getAttribute("data-jid") || "";
  }

  // The chat ids |element| carries (its row's and those inside it), in lower case.
  function carriedChatIds(element) {
    const ids = [];
    const add = function (holder) {
      const id = normalizedRouteText(rowChatIdOf(holder)).toLowerCase();
      if (id && ids.indexOf(id) < 0) ids.push(id);
    };
    add(element);
    for (const d of element.querySelectorAll(CHAT_ID_HOLDER)) add(d);
    return ids;
  }

  // The title a chat row or the conversation header shows: that of its
  // chat-title element, else of its first titled element.
  function shownChatTitle(element) {
    const block = element.querySelector(CHAT_TITLE_ELEMENT);
    const titled = block
      ? block.hasAttribute("title")
        ? block
        : block.querySelector("[title]")
      : element.querySelector("[title]");
    if (titled) return normalizedRouteText(titled.getAttribute("title"));
    return block ? normalizedRouteText(block.textContent) : "";
  }

  // Of |elements|, those that hold none of the others: one per chat (a row
  // and the cell inside it are one chat; a wrapper around rows is none).
  function innermost(elements) {
    return elements.filter(function (el) {
      return !elements.some(function (other) {
        return other !== el && el.contains(other);
      });
    });
  }

  // One element per chat in the list titled |title| (normalised).
  function chatsTitled(title) {
    if (!title) return [];
    return innermost(
      notificationChatRows(notificationChatList()).filter(function (row) {
        return shownChatTitle(row) === title;
      }),
    );
  }

  // How many chats of the account have |title|, drawn or not: the store's
  // count (never below the |drawn| rows that show it); null while the
  // store bridge does not answer.
  function chatsOfTitle(title, drawn) {
    const bridge = window.__ombrelinStorePhone;
    let answer = null;
    try {
      if (bridge && typeof bridge.countChatsTitled === "function") answer = bridge.countChatsTitled(title);
    } catch (_) {
      answer = null;
    }
    if (!answer || answer.ok !== true || !Number.isSafeInteger(answer.count) || answer.count < 0) return null;
    return Math.max(answer.count, drawn);
  }

  // The chat of the list with |route|'s title, when it may be the route's:
  // {chat: the one chat so titled, null when there are several, it carries
  // another chat's id or the chats could not be counted; sharing: how many
  // chats have the title; counted: whether the store counted them (else
  // sharing counts the drawn rows alone); drawn: how many rows show it}.
  function chatOfRouteTitle(route) {
    const id = normalizedRouteText(route.chatId).toLowerCase();
    const title = normalizedRouteText(route.chatTitle);
    const titled = chatsTitled(title);
    const known = title ? chatsOfTitle(title, titled.length) : 0;
    const fits = known === 1 && titled.length === 1 && !(id && carriedChatIds(titled[0]).length);
    return {
      chat: fits ? titled[0] : null,
      sharing: known === null ? titled.length : known,
      counted: known !== null,
      drawn: titled.length,
    };
  }

  // The list's elements that stand for |route|'s chat (the caller clicks
  // the smallest shown one), how many chats share the route's title and
  // whether the store counted them.
  function routeRows(route) {
    const id = normalizedRouteText(route.chatId).toLowerCase();
    const rows = notificationChatRows(notificationChatList());
    if (id) {
      const byId = rows.filter(function (row) {
        return carriedChatIds(row).indexOf(id) >= 0;
      });
      if (byId.length) return { rows: byId, sharing: 1, counted: true };
    }
    const byTitle = chatOfRouteTitle(route);
    if (!byTitle.chat) return { rows: [], sharing: byTitle.sharing, counted: byTitle.counted };
    return {
      rows: rows.filter(function (row) {
        return row.contains(byTitle.chat);
      }),
      sharing: 1,
      counted: true,
    };
  }

  // Whether the conversation header is about |route|'s chat: it carries the
  // chat's id (whole), or it carries no id and shows a title that no other
  // chat of the account has.
  function headerShowsRoute(header, route) {
    const id = normalizedRouteText(route.chatId).toLowerCase();
    const ids = carriedChatIds(header);
    if (id && ids.length) return ids.indexOf(id) >= 0;
    const title = normalizedRouteText(route.chatTitle);
    if (!title || shownChatTitle(header) !== title) return false;
    // The one chat of that title, drawn or not (uncounted, a drawn row is
    // never the one chat).
    const byTitle = chatOfRouteTitle(route);
    if (byTitle.sharing !== 1) return false;
    return byTitle.chat !== null || byTitle.drawn === 0;
  }

  function conversationHeader() {
    return firstMatching([
      "[data-testid='conversation-header']",
      "[data-testid='conversation-info-header']",
      "header[data-tab]",
    ]);
  }

  function currentConversationMatches(route) {
    const header = conversationHeader();
    return !!header && headerShowsRoute(header, route);
  }

  // Whether the conversation shown is the chat of |row|, just clicked: the
  // header shows the row's title, and either no other chat has that title
  // or the list now marks the chat's row (found again by |refind|, as the
  // list may have drawn it anew) as the selected one.
  function clickedRowShown(title, refind) {
    if (!title) return false;
    if (currentConversationMatches({ chatId: "", chatTitle: title })) return true;
    const header = conversationHeader();
    if (!header || shownChatTitle(header) !== title) return false;
    const row = refind();
    return !!row && !!(row.closest("[aria-selected='true']") || row.querySelector("[aria-selected='true']"));
  }

  function notificationChatList() {
    return firstMatching(["#pane-side", "[data-testid='chat-list']", "[aria-label='Chat list']", "#side"]);
  }

  function notificationChatRows(list) {
    if (!list) return [];
    return Array.from(
      list.querySelectorAll(
        "[data-testid='cell-frame-container'], [role='row'], [role='listitem'], [data-id], div[tabindex='-1']",
      ),
    );
  }

  // The smallest shown element of |rows|: the list's own wrappers may stand
  // for a chat too (they hold its row) but are larger.
  function smallestShown(rows) {
    let best = null;
    let bestArea = Infinity;
    for (const row of rows) {
      const box = row.getBoundingClientRect();
      if (!(box && box.width > 0 && box.height > 0)) continue;
      const area = box.width * box.height;
      if (area < bestArea) {
        best = row;
        bestArea = area;
      }
    }
    return best;
  }

  function findNotificationChatRow(route) {
    return smallestShown(routeRows(route).rows);
  }

  function tryFallbackClick(element) {
    if (!element || typeof element.click !== "function") return false;
    try {
      element.click();
      return true;
    } catch (_) {
      return false;
    }
  }

  // Asks the native side for a trusted click at the centre of |element|.
  // Only when it refuses (the point is outside the view, the view is not
  // shown, the app is locked) does the page click |fallback| itself: an
  // untrusted click that the service may ignore. The header check that
  // follows decides either way.
  function requestTrustedClick(element, fallback) {
    if (!element) return Promise.resolve(false);
    const viaFallback = function () {
      return fallback ? tryFallbackClick(fallback) : false;
    };
    let box = null;
    try {
      element.scrollIntoView({ block: "nearest", inline: "nearest" });
    } catch (_) {
      // An element that cannot scroll is measured where it is.
    }
    try {
      box = element.getBoundingClientRect();
    } catch (_) {
      box = null;
    }
    if (!box) return Promise.resolve(viaFallback());
    const x = Math.round(box.left + box.width / 2);
    const y = Math.round(box.top + box.height / 2);
    if (
      !Number.isFinite(x) ||
      !Number.isFinite(y) ||
      box.width < 1 ||
      box.height < 1 ||
      x < 0 ||
      y < 0 ||
      x > window.innerWidth ||
      y > window.innerHeight
    ) {
      return Promise.resolve(viaFallback());
    }
    return invokeChecked("notification_click", { x: x, y: y }).then(
      function (answer) {
        return answer === true ? true : viaFallback();
      },
      function () {
        return viaFallback();
      },
    );
  }

  function clickNotificationChatRow(row) {
    const target = row.closest("[data-testid='cell-frame-container'], [role='row'], [role='listitem']") || row;
    return requestTrustedClick(target, target);
  }

  function notificationSearchInput() {
    return document.querySelector(
      "#side input[placeholder*='Search' i], #side [contenteditable='true'][role='textbox'], " +
        "#side [data-testid*='search'] input, #side [data-testid*='search'] [contenteditable='true']",
    );
  }

  function setNotificationSearchValue(input, value) {
    if (!input) return false;
    try {
      input.focus();
    } catch (_) {
      // focus is a courtesy
    }
    if ("value" in input) {
      const descriptor = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, "value");
      if (descriptor && typeof descriptor.set === "function" && input instanceof window.HTMLInputElement) {
        descriptor.set.call(input, value);
      } else {
        input.value = value;
      }
    } else {
      input.textContent = value;
    }
    let event;
    try {
      event = new window.InputEvent("input", {
        bubbles: true,
        inputType: value ? "insertText" : "deleteContentBackward",
        data: value ? value : null,
      });
    } catch (_) {
      event = new window.Event("input", { bubbles: true });
    }
    input.dispatchEvent(event);
    return true;
  }

  function beginNotificationSearch(title) {
    const input = notificationSearchInput();
    if (input) return Promise.resolve(setNotificationSearchValue(input, title));
    const side = document.getElementById("side");
    const control =
      side &&
      side.querySelector(
        "button[aria-label*='Search' i], [role='button'][aria-label*='Search' i], [data-testid*='search'], " +
          "[data-icon='search']",
      );
    if (!control) return Promise.resolve(false);
    const target = control.closest("button, [role='button'], [tabindex='0']") || control;
    return requestTrustedClick(target, target).then(function () {
      return new Promise(function (resolve) {
        setTimeout(function () {
          resolve(setNotificationSearchValue(notificationSearchInput(), title));
        }, SEARCH_OPEN_DELAY_MS);
      });
    });
  }

  function clearNotificationSearch() {
    const input = notificationSearchInput();
    if (!setNotificationSearchValue(input, "")) return;
    try {
      input.blur();
    } catch (_) {
      // nothing to blur
    }
  }

  function highlightNotificationMessage(route) {
    const messageId = normalizedRouteText(route.messageId).toLowerCase();
    const messageText = normalizedRouteText(route.messageText);
    const scope =
      firstMatching([
        "[data-testid='conversation-panel-messages']",
        "[data-testid='conversation-panel-body']",
        "main",
      ]) || document;
    const items = scope.querySelectorAll("[data-id], [data-message-id], [role='row'], div.message-in, div.message-out");
    let target = null;
    for (let i = items.length - 1; i >= 0; i -= 1) {
      const item = items[i];
      const id = item.getAttribute("data-id") !== null ? item.getAttribute("data-id") : item.getAttribute("data-message-id");
      if (messageId && id !== null && normalizedRouteText(id).toLowerCase().includes(messageId)) {
        target = item;
        break;
      }
      if (!target && messageText && normalizedRouteText(item.textContent).includes(messageText)) target = item;
    }
    if (!target) return false;
    target.classList.add("ombrelin-toast-target");
    setTimeout(function () {
      target.classList.remove("ombrelin-toast-target");
    }, ROUTE_HIGHLIGHT_MS);
    return true;
  }

  function routeText(route, key) {
    const value = route[key];
    return value === undefined || value === null ? "" : String(value);
  }

  function openNotificationTarget(route) {
    const given = route && typeof route === "object" ? route : {};
    const target = {
      chatTitle: routeText(given, "chatTitle"),
      chatId: routeText(given, "chatId"),
      messageId: routeText(given, "messageId"),
      messageText: routeText(given, "messageText"),
    };
    return new Promise(function (resolve) {
      let attempts = 0;
      let searching = false;
      let completed = false;
      let drawerHandled = false;

      function highlightSoon() {
        let calls = 0;
        const tick = function () {
          calls += 1;
          if (highlightNotificationMessage(target) || calls >= ROUTE_HIGHLIGHT_CALLS) return;
          setTimeout(tick, ROUTE_HIGHLIGHT_POLL_MS);
        };
        setTimeout(tick, ROUTE_HIGHLIGHT_POLL_MS);
      }

      function finish(opened, method) {
        if (completed) return;
        completed = true;
        // Why nothing opened, told before the search is cleared: a title
        // that several chats share opens none of them, nor one that the
        // store could not count.
        const rows = opened ? null : routeRows(target);
        if (searching) clearNotificationSearch();
        let outcome = "target not found";
        if (opened) outcome = "opened target via " + method;
        else if (rows.sharing > 1) outcome = "target not opened: " + rows.sharing + " chats share its title";
        else if (!rows.counted && normalizedRouteText(target.chatTitle)) {
          outcome = "target not opened: no chat store to tell whether chats not drawn share its title";
        }
        dlog("toast-route: " + outcome);
        if (opened) highlightSoon();
        resolve(opened);
      }

      function closeDrawer() {
        if (drawerHandled) return;
        const drawer = document.querySelector("[data-testid='drawer-right']");
        if (!drawer) return;
        drawerHandled = true;
        const control =
          firstMatching(
            ["[data-testid*='close']", "[data-testid*='back']", "[aria-label*='Close' i]", "[aria-label*='Back' i]"],
            drawer,
          ) || drawer.querySelector("button");
        if (control) requestTrustedClick(control, control);
      }

      function carryOn() {
        if (completed) return;
        if (attempts >= ROUTE_MAX_ATTEMPTS) {
          finish(false);
          return;
        }
        setTimeout(openChat, attempts < ROUTE_FAST_ATTEMPTS ? ROUTE_FAST_RETRY_MS : ROUTE_SLOW_RETRY_MS);
      }

      function scheduleRetry() {
        if (completed) return;
        if (!searching && attempts >= ROUTE_SEARCH_AFTER_ATTEMPTS && target.chatTitle) {
          searching = true;
          beginNotificationSearch(target.chatTitle).then(carryOn, carryOn);
          return;
        }
        carryOn();
      }

      // The header shows the chat's title, not always its id: the clicked
      // row's title counts as well.
      function verify(row) {
        const title = shownChatTitle(row);
        const refind = function () {
          return findNotificationChatRow(target);
        };
        let waited = 0;
        const poll = function () {
          if (completed) return;
          if (currentConversationMatches(target) || clickedRowShown(title, refind)) {
            finish(true, searching ? "chat search" : "chat list");
            return;
          }
          if (waited >= ROUTE_VERIFY_MS) {
            if (attempts < ROUTE_MAX_ATTEMPTS) openChat();
            else finish(false);
            return;
          }
          waited += ROUTE_VERIFY_POLL_MS;
          setTimeout(poll, ROUTE_VERIFY_POLL_MS);
        };
        poll();
      }

      function openChat() {
        if (completed) return;
        attempts += 1;
        if (currentConversationMatches(target)) {
          finish(true, "current conversation");
          return;
        }
        closeDrawer();
        const row = findNotificationChatRow(target);
        if (!row) {
          scheduleRetry();
          return;
        }
        clickNotificationChatRow(row).then(function (clicked) {
          if (clicked) verify(row);
          else scheduleRetry();
        });
      }

      if (!target.chatId && !target.chatTitle) {
        finish(false);
        return;
      }
      openChat();
    });
  }

  // A phone number as links write it: 5 to 15 digits (the longest number
  // the numbering plan allows) once blanks, dashes, dots, brackets and one
  // leading "+" are gone. Anything else is no number: null.
  function phoneText(phone) {
    return phone === undefined || phone === null ? "" : String(phone);
  }

  function phoneDigits(phone) {
    const bare = phoneText(phone)
      .replace(/[ \t\n\r\f\v\-.()]+/g, "")
      .replace(/^\+/, "");
    return /^[0-9]{5,15}$/.test(bare) ? bare : null;
  }

  // Whether |element| (a chat row or the conversation header) is about the
  // number |digits| as a whole: the number of a person's chat id on it, its
  // ancestors or descendants, or a title that is a phone number. A number
  // that merely contains or ends with |digits| is another person's.
  function phoneMatches(element, digits) {
    if (!element || typeof element.querySelectorAll !== "function") return false;
    const numberIn = function (el) {
      for (const name of ROUTE_ID_ATTRIBUTES) {
        const value = el.getAttribute(name);
        if (value === null) continue;
        const ids = String(value).match(/[0-9]+@(?:c\.us|s\.whatsapp\.net)/gi) || [];
        for (const id of ids) if (id.slice(0, id.indexOf("@")) === digits) return true;
      }
      return false;
    };
    for (let n = element; n && n.nodeType === 1; n = n.parentElement) if (numberIn(n)) return true;
    for (const d of element.querySelectorAll("[data-id], [data-jid], [data-chat-id], a[href]")) if (numberIn(d)) return true;
    for (const d of element.querySelectorAll("[title]")) {
      const title = d.getAttribute("title");
      if (/^\+?[0-9][0-9\s\-.()]*$/.test(title.trim()) && title.replace(/[^0-9]+/g, "") === digits) return true;
    }
    return false;
  }

  function findPhoneChatRow(digits) {
    return smallestShown(
      notificationChatRows(notificationChatList()).filter(function (row) {
        return phoneMatches(row, digits);
      }),
    );
  }

  function openChatByPhoneNumber(phone) {
    const digits = phoneDigits(phone);
    if (!digits) {
      dlog("deep link phone rejected: " + JSON.stringify(phoneText(phone).slice(0, 64)));
      return Promise.resolve("failed");
    }
    return new Promise(function (resolve) {
      let attempts = 0;
      let finished = false;

      function done(result) {
        if (finished) return;
        finished = true;
        dlog("deep link: open by phone " + result);
        resolve(result);
      }

      function again(delay) {
        if (attempts < PHONE_MAX_ATTEMPTS) setTimeout(tryRow, delay);
        else done("failed");
      }

      function viaStore() {
        const open = window.__ombrelinOpenChatByQuery;
        if (typeof open !== "function") {
          done("no-row");
          return;
        }
        let answer;
        try {
          answer = Promise.resolve(open(digits));
        } catch (_) {
          done("no-row");
          return;
        }
        answer.then(
          function (r) {
            done(r && r.ok === true ? "store" : "no-row");
          },
          function () {
            done("no-row");
          },
        );
      }

      function tryRow() {
        attempts += 1;
        const row = findPhoneChatRow(digits);
        if (!row) {
          if (attempts < PHONE_MAX_ATTEMPTS) setTimeout(tryRow, PHONE_NO_ROW_RETRY_MS);
          else viaStore();
          return;
        }
        // The header shows the chat's title, not always its number.
        const title = shownChatTitle(row);
        const refind = function () {
          return findPhoneChatRow(digits);
        };
        clickNotificationChatRow(row).then(function (clicked) {
          if (!clicked) {
            again(PHONE_NOT_CLICKED_RETRY_MS);
            return;
          }
          let waited = 0;
          const poll = function () {
            if (finished) return;
            if (clickedRowShown(title, refind) || phoneMatches(conversationHeader(), digits)) {
              done("row");
              return;
            }
            if (waited >= PHONE_VERIFY_MS) {
              again(PHONE_UNVERIFIED_RETRY_MS);
              return;
            }
            waited += PHONE_VERIFY_POLL_MS;
            setTimeout(poll, PHONE_VERIFY_POLL_MS);
          };
          poll();
        });
      }

      tryRow();
    });
  }

  section(function () {
    if (document.getElementById("ombrelin-toast-target-style")) return;
    const style = document.createElement("style");
    style.id = "ombrelin-toast-target-style";
    style.textContent =
      ".ombrelin-toast-target{outline:2px solid #21c063!important;outline-offset:3px!important;" +
      "border-radius:8px!important;animation:ombrelin-toast-pulse .7s ease-in-out 2}" +
      "@keyframes ombrelin-toast-pulse{50%{filter:brightness(1.2)}}";
    (document.head || document.documentElement).appendChild(style);
  });

  section(function () {
    window.__ombrelinOpenNotificationTarget = openNotificationTarget;
    window.__ombrelinOpenChatByPhone = openChatByPhoneNumber;
  });


  // ---------------------------------------------------------------------
  // Page-error tap: the page's uncaught errors reach the application log as
  // "pageerr: …" (at most 40 per page load). The page's console is not
  // forwarded: the service writes message content there.

  const PAGE_ERROR_CAP = 40;
  const PAGE_ERROR_CHARS = 300;
  let pageErrorsSent = 0;

  function reportPageError(text) {
    if (pageErrorsSent >= PAGE_ERROR_CAP) return;
    pageErrorsSent += 1;
    dlog("pageerr: " + String(text).slice(0, PAGE_ERROR_CHARS));
  }

  section(function () {
    window.addEventListener(
      "error",
      function (event) {
        if (!event || !event.message) return;
        reportPageError("onerror: " + event.message + " @" + (event.filename || "") + ":" + (event.lineno || 0));
      },
      true,
    );
    window.addEventListener("unhandledrejection", function (event) {
      const reason = event ? event.reason : undefined;
      let text = reason;
      if (reason && typeof reason === "object") text = reason.stack || reason.message || reason;
      reportPageError("unhandledrejection: " + String(text));
    });
  });

  section(function () {
    const RealWorker = window.Worker;
    if (typeof RealWorker !== "function") return;
    const Worker = function Worker(url, options) {
      const worker = options === undefined ? new RealWorker(url) : new RealWorker(url, options);
      try {
        worker.addEventListener("error", function (event) {
          const e = event || {};
          reportPageError("worker onerror: " + (e.message || "?") + " @" + (e.filename || "") + ":" + (e.lineno || 0));
        });
      } catch (_) {
        // The worker runs without the tap.
      }
      return worker;
    };
    Worker.prototype = RealWorker.prototype;
    window.Worker = Worker;
  });

  // ---------------------------------------------------------------------
  // Browser fallbacks: navigator.userAgentData and window.chrome, only when
  // the fingerprint script left them missing.

  section(function () {
    if (navigator.userAgentData) return;
    const ua = String(navigator.userAgent || "");
    const platform = /Macintosh|Mac OS X/.test(ua) ? "macOS" : /Windows/.test(ua) ? "Windows" : "Linux";
    const platformVersion = platform === "macOS" ? "13.0.0" : platform === "Windows" ? "10.0.0" : "6.0.0";
    const brands = [
      { brand: "Chromium", version: "143" },
      { brand: "Google Chrome", version: "143" },
      { brand: "Not_A Brand", version: "24" },
    ];
    const data = {
      brands: brands,
      mobile: false,
      platform: platform,
      platformVersion: platformVersion,
      getHighEntropyValues: function () {
        return Promise.resolve({
          architecture: "x86",
          bitness: "64",
          brands: brands,
          fullVersionList: [
            { brand: "Chromium", version: "143.0.0.0" },
            { brand: "Google Chrome", version: "143.0.0.0" },
            { brand: "Not_A Brand", version: "24.0.0.0" },
          ],
          mobile: false,
          model: "",
          platform: platform,
          platformVersion: platformVersion,
          uaFullVersion: "143.0.0.0",
          wow64: false,
        });
      },
    };
    Object.defineProperty(navigator, "userAgentData", { value: data, configurable: true });
  });

  section(function () {
    if (window.chrome !== undefined) return;
    Object.defineProperty(window, "chrome", {
      value: { app: { isInstalled: false }, runtime: {} },
      configurable: true,
      enumerable: true,
      writable: true,
    });
  });

  // ---------------------------------------------------------------------
  // Notification and service-worker replacements (share nativeNotify's
  // de-duplication, so a message raised on both paths is forwarded once).

  class ShimNotification {
    constructor(title, options) {
      const opts = options && typeof options === "object" ? options : {};
      this.title = title === undefined || title === null ? "" : String(title);
      this.body = typeof opts.body === "string" ? opts.body : "";
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;
      this.onshow = null;
      try {
        nativeNotify(title, opts);
      } catch (_) {
        // The page's notification stays a silent object.
      }
    }
    close() {
      if (typeof this.onclose === "function") {
        try {
          this.onclose();
        } catch (_) {
          // The page's own handler.
        }
      }
    }
    addEventListener() {}
    removeEventListener() {}
    static get permission() {
      return "granted";
    }
    static requestPermission(callback) {
      if (typeof callback === "function") {
        try {
          callback("granted");
        } catch (_) {
          // The page's own callback.
        }
      }
      return Promise.resolve("granted");
    }
  }

  section(function () {
    Object.defineProperty(window, "Notification", { value: ShimNotification, configurable: true, writable: true });
  });

  section(function () {
    const Registration = window.ServiceWorkerRegistration;
    const proto = Registration && Registration.prototype;
    if (!proto || typeof proto.showNotification !== "function") return;
    proto.showNotification = function (title, options) {
      try {
        nativeNotify(title, options || {});
      } catch (_) {
        // Nothing shown.
      }
      return Promise.resolve(undefined);
    };
    if (typeof proto.getNotifications === "function") {
      proto.getNotifications = function () {
        return Promise.resolve([]);
      };
    }
  });

  // ---------------------------------------------------------------------
  // Unread count and profile name. The count (title and chat-list badges) is
  // sent with set_unread_count when it changes. A rise with no web
  // notification of the page shown within 650 ms before or after it forwards
  // the rows whose badge grew since the last look, 650 ms after it; the rows
  // unread in the first 12 s are remembered as announced. The user's own
  // profile name comes from the open "You" panel, the stored contact
  // record (IndexedDB "model-storage") or a read-only look at the panel.
  // Probes: window.__ombrelinUnreadProbe, window.__ombrelinProfileProbe.

  const MAX_UNREAD = 9999;
  const PROBE_DELAY_MS = 220;
  const PROBE_INTERVAL_MS = 2000;
  const UNREAD_FALLBACK_MS = 650;
  const PROFILE_NAME_LIMIT = 60;
  const STORAGE_LOOKUP_SPACING_MS = 4000;
  const PANEL_FIRST_READ_MS = 500;
  const PANEL_SECOND_READ_MS = 1100;
  const DISCOVERY_START_MS = 1200;
  const DISCOVERY_ATTEMPTS = 3;
  const UNREAD_SELECTORS = [
    '[aria-label*="unread message" i]',
    '[data-testid="icon-unread-count"]',
    '[data-icon="unread-count"]',
    '[data-testid*="unread-count"]',
  ];
  const UNREAD_OWNER = '[aria-label*="unread message" i], [data-testid*="unread-count"]';
  const UNREAD_ROW = '[data-testid="cell-frame-container"], [role="row"]';
  const PLACEHOLDER_NAMES = ["name", "your name", "profile", "you", "whatsapp"];
  const SELF_ID_KEYS = ["last-wid-md", "last-wid", "WALid"];
  const USER_DOMAIN = "s.whatsapp.net";
  const LEGACY_USER_SUFFIX = "c.us";

  let lastUnread = -1;
  // Each unread chat's count at the last look (null before the first).
  let unreadChatsSeen = null;
  // When the pending probe was first asked for: the page's change is no
  // later.
  let probeAskedAt = null;
  let lastProfileName = "";
  let pendingProfileName = "";
  let profileStorageRunning = false;
  let profileStorageLastAttempt = 0;
  let profileNoSelfIdSaid = false;
  let profileDiscoveryStarted = false;
  let profileDiscoveryAttempts = 0;
  let probeTimer = null;

  function parseUnreadNumber(text) {
    const s = String(text === undefined || text === null ? "" : text);
    let n = 0;
    const words = /(?:^|\s)(\d{1,4})\+?\s+unread\b/i.exec(s);
    if (words) n = parseInt(words[1], 10);
    if (/whatsapp/i.test(s)) {
      const paren = /\(\s*(\d{1,4})\+?\s*\)/.exec(s);
      if (paren) n = parseInt(paren[1], 10);
    }
    return Math.min(n, MAX_UNREAD);
  }

  function readBadgeNumber(el) {
    if (!el || !el.getAttribute) return 0;
    for (const value of [el.getAttribute("aria-label"), el.getAttribute("title"), el.textContent]) {
      if (value === null || value === undefined) continue;
      const n = parseUnreadNumber(value);
      if (n > 0) return n;
      const bare = /^(\d{1,4})\+?$/.exec(String(value).trim());
      if (bare) return Math.min(parseInt(bare[1], 10), MAX_UNREAD);
    }
    return 0;
  }

  // The page's unread badges, each counted once: [{badge, count}].
  function unreadBadges() {
    const counted = new Set();
    const found = [];
    for (const selector of UNREAD_SELECTORS) {
      for (const node of Array.from(document.querySelectorAll(selector))) {
        const owner = node.closest(UNREAD_OWNER) || node.parentElement || node;
        if (counted.has(owner)) continue;
        let count = readBadgeNumber(owner) || readBadgeNumber(node);
        if (!count && owner.parentElement) count = readBadgeNumber(owner.parentElement);
        if (count > 0) {
          counted.add(owner);
          found.push({ badge: owner, count: count });
        }
      }
    }
    return found;
  }

  function badgeTotal(badges) {
    let total = 0;
    for (const b of badges) total = Math.min(total + b.count, MAX_UNREAD);
    return total;
  }

  function collectUnreadCount() {
    return badgeTotal(unreadBadges());
  }

  // The chats of |badges|' rows, by chat id (else title): {title, body,
  // chatId, messageId, count}. A row is named by its chat's own title
  // element, never by the remark our UI script puts above it, and its last
  // text previews its newest message.
  function unreadChats(badges) {
    const chats = new Map();
    for (const b of badges) {
      const row = b.badge.closest(UNREAD_ROW) || b.badge.parentElement;
      const title = row ? shownChatTitle(row) : "";
      if (!title) continue;
      let body = "";
      for (const el of Array.from(row.querySelectorAll('[dir="auto"], span'))) {
        const text = collapse(el.textContent);
        if (!text || text === title || /^\d{1,2}:\d{2}$/.test(text) || /^\d+\+?$/.test(text)) continue;
        body = text;
      }
      const chatId = rowChatIdOf(row);
      let messageId = "";
      for (const el of Array.from(row.querySelectorAll("[data-message-id], [data-id]"))) {
        const did = el.getAttribute("data-id") || "";
        messageId = el.getAttribute("data-message-id") || (/(?:true|false)_/.test(did) ? did : "");
        if (messageId) break;
      }
      const key = chatId ? "id:" + chatId : "title:" + title;
      const count = b.count + (chats.has(key) ? chats.get(key).count : 0);
      chats.set(key, { title: title, body: body, chatId: chatId, messageId: messageId, count: count });
    }
    return chats;
  }

  // The details of the row of a chat (|key| in unreadChats), as a
  // notification of its newest message.
  function rowNotification(key, chat) {
    const details = routedNotification(chat.title, {
      body: chat.body,
      data: { chatTitle: chat.title, chatId: chat.chatId, messageId: chat.messageId, messageText: chat.body },
    });
    details.unread = chat.count;
    details.path = "list";
    details.row = key;
    return details;
  }

  function reportUnread() {
    const seenAt = now();
    const askedAt = probeAskedAt === null ? seenAt : Math.min(probeAskedAt, seenAt);
    probeAskedAt = null;
    const badges = unreadBadges();
    const chats = unreadChats(badges);
    const before = unreadChatsSeen;
    unreadChatsSeen = new Map();
    for (const [key, chat] of chats) unreadChatsSeen.set(key, chat.count);
    moveOnRows(unreadChatsSeen);
    // Unread at the first look or in the warm-up: never a new message.
    const history = !before || !isArmed(seenAt);
    if (history) for (const [key, chat] of chats) rememberNotification(rowNotification(key, chat), seenAt);
    const count = Math.max(parseUnreadNumber(document.title), badgeTotal(badges));
    if (count === lastUnread) return;
    const previous = lastUnread;
    lastUnread = count;
    invoke("set_unread_count", { count: count });
    if (history || count <= previous) return;
    const grown = Array.from(chats.entries()).filter(function (entry) {
      return entry[1].count > (before.get(entry[0]) || 0);
    });
    if (!grown.length) return;
    setTimeout(function () {
      // The page raises its own notification in the task that changes its
      // title and badges, or soon after: a rise it announced is not ours.
      if (lastPageNotificationAt >= askedAt - UNREAD_FALLBACK_MS) return;
      for (const entry of grown) section(function () {
        forwardNotification(rowNotification(entry[0], entry[1]));
      });
    }, UNREAD_FALLBACK_MS);
  }

  function hasControlCharacter(text) {
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c <= 0x1f || c === 0x7f) return true;
    }
    return false;
  }

  function normalizeProfileName(value) {
    if (typeof value !== "string") return "";
    const name = collapse(value);
    if (!name || Array.from(name).length > PROFILE_NAME_LIMIT || hasControlCharacter(name)) return "";
    if (PLACEHOLDER_NAMES.indexOf(name.toLowerCase()) !== -1) return "";
    return name;
  }

  function profileNameFromRecord(record) {
    if (!record || typeof record !== "object") return "";
    for (const key of ["pushname", "pushName", "name", "shortName", "notifyName"]) {
      const name = normalizeProfileName(record[key]);
      if (name) return name;
    }
    return "";
  }

  function reportProfileName(value) {
    const name = normalizeProfileName(value);
    if (!name || name === lastProfileName || name === pendingProfileName) return false;
    pendingProfileName = name;
    invokeChecked("set_profile_name", { name: name })
      .then(
        function () {
          lastProfileName = name;
          dlog("profile-title: self name applied");
        },
        function () {
          dlog("profile-title: native update rejected");
        },
      )
      .then(function () {
        if (pendingProfileName === name) pendingProfileName = "";
      });
    return true;
  }

  // The name field, its "Name" label and the label's block are short: a
  // longer text (a message of the open chat, which the probe passes after
  // every change of the page) is neither, and is not read.
  const NAME_TEXT_LIMIT = 4 * PROFILE_NAME_LIMIT;

  function fieldValue(el) {
    return typeof el.value === "string" ? el.value : textWithin(el, NAME_TEXT_LIMIT) || "";
  }

  // The elements (label, span, div) whose whole text is "Name", in document
  // order: found from the text nodes, so that no element's text is read
  // unless it holds such a node.
  function nameLabels() {
    const labels = [];
    const root = document.body || document.documentElement;
    if (!root) return labels;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.length > NAME_TEXT_LIMIT || node.data.trim() !== "Name") continue;
      const found = [];
      for (let el = node.parentElement; el && el !== root; el = el.parentElement) {
        const t = textWithin(el, NAME_TEXT_LIMIT);
        if (t === null || t.trim() !== "Name") break;
        if (el.matches("label, span, div")) found.unshift(el);
      }
      for (const el of found) if (labels.indexOf(el) === -1) labels.push(el);
    }
    return labels;
  }

  function visibleProfileName() {
    const fields = document.querySelectorAll('input, [contenteditable="true"][role="textbox"], [contenteditable="true"]');
    for (const field of Array.from(fields)) {
      const descriptor =
        field.getAttribute("aria-label") || field.getAttribute("title") || field.getAttribute("data-testid") || field.getAttribute("name") || "";
      if (!/(?:your|profile|push)?\s*name/i.test(descriptor)) {
        const parentText = field.parentElement ? textWithin(field.parentElement, NAME_TEXT_LIMIT) : "";
        if (!/^\s*name\b/i.test(parentText || "")) continue;
      }
      const name = normalizeProfileName(fieldValue(field));
      if (name) return name;
    }
    for (const label of nameLabels()) {
      let scope = label.parentElement;
      for (let level = 0; scope && level < 3; level++, scope = scope.parentElement) {
        for (const el of Array.from(scope.querySelectorAll('input, [contenteditable="true"], [dir="auto"]'))) {
          if (el.contains(label)) continue;
          const raw = fieldValue(el);
          const name = normalizeProfileName(raw);
          if (!name || /[.!?]\s/.test(name) || /username|visible to|contacts|pin/i.test(name)) continue;
          return name;
        }
      }
    }
    return "";
  }

  // The user's own ids from local storage, legacy suffix rewritten.
  function selfIds() {
    const ids = [];
    let storage;
    try {
      storage = window.localStorage;
    } catch (_) {
      return ids;
    }
    if (!storage) return ids;
    const pattern = /(\d{5,})(?::\d+)?@(s\.whatsapp\.net|c\.us|lid)\b/g;
    for (const key of SELF_ID_KEYS) {
      const value = storage.getItem(key);
      if (typeof value !== "string") continue;
      let m;
      pattern.lastIndex = 0;
      while ((m = pattern.exec(value)) !== null) {
        const suffix = m[2] === LEGACY_USER_SUFFIX ? USER_DOMAIN : m[2];
        const id = m[1] + "@" + suffix;
        if (ids.indexOf(id) === -1) ids.push(id);
      }
    }
    return ids;
  }

  function resolveProfileNameFromStorage() {
    if (lastProfileName || profileStorageRunning) return;
    const at = now();
    if (profileStorageLastAttempt && at - profileStorageLastAttempt < STORAGE_LOOKUP_SPACING_MS) return;
    const idb = window.indexedDB;
    if (!idb || typeof idb.databases !== "function") return;
    profileStorageLastAttempt = at;
    const ids = selfIds();
    // Said once while it lasts (a page not signed in stays so for hours),
    // not at every look.
    if (!ids.length) {
      if (!profileNoSelfIdSaid) dlog("profile-title: no self id in local storage");
      profileNoSelfIdSaid = true;
      return;
    }
    profileNoSelfIdSaid = false;
    profileStorageRunning = true;
    let db = null;
    function finish() {
      try {
        if (db) db.close();
      } catch (_) {
        // Closed already.
      }
      db = null;
      profileStorageRunning = false;
    }
    function lookup(i) {
      if (i >= ids.length) {
        finish();
        return;
      }
      try {
        const request = db.transaction("contact", "readonly").objectStore("contact").get(ids[i]);
        request.onsuccess = function () {
          const name = profileNameFromRecord(request.result);
          if (name) {
            reportProfileName(name);
            finish();
          } else {
            lookup(i + 1);
          }
        };
        request.onerror = function () {
          lookup(i + 1);
        };
      } catch (_) {
        lookup(i + 1);
      }
    }
    Promise.resolve()
      .then(function () {
        return idb.databases();
      })
      .then(function (list) {
        const found = (list || []).some(function (d) {
          return d && d.name === "model-storage";
        });
        if (!found) {
          dlog("profile-title: model-storage unavailable");
          finish();
          return;
        }
        const open = idb.open("model-storage");
        open.onsuccess = function () {
          db = open.result;
          if (!db.objectStoreNames.contains("contact")) {
            finish();
            return;
          }
          lookup(0);
        };
        open.onerror = finish;
        open.onblocked = finish;
      })
      .catch(finish);
  }

  function discoveryControl() {
    for (const el of Array.from(document.querySelectorAll('button, [role="button"], [aria-label], [title]'))) {
      const label = collapse(el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent).toLowerCase();
      if (label === "you") return el;
    }
    return null;
  }

  function requestProfileDiscovery() {
    if (lastProfileName || profileDiscoveryStarted || profileDiscoveryAttempts >= DISCOVERY_ATTEMPTS) return;
    if (typeof document.querySelectorAll !== "function") return;
    const control = discoveryControl();
    if (!control) return;
    const visible = visibleProfileName();
    if (visible) {
      reportProfileName(visible);
      return;
    }
    profileDiscoveryStarted = true;
    profileDiscoveryAttempts += 1;
    dlog("profile-title: opening You panel read-only");
    control.click();
    setTimeout(function () {
      section(function () {
        const name = visibleProfileName();
        dlog("profile-title: first panel read=" + (name ? "true" : "false"));
        reportProfileName(name);
      });
    }, PANEL_FIRST_READ_MS);
    setTimeout(function () {
      section(function () {
        const name = visibleProfileName();
        dlog("profile-title: second panel read=" + (name ? "true" : "false"));
        reportProfileName(name);
        if (control.isConnected) control.click();
      });
      profileDiscoveryStarted = false;
    }, PANEL_SECOND_READ_MS);
  }

  function runProbe() {
    section(reportUnread);
    // The profile panel is read while someone can see it: a hidden page's
    // probe, woken by its chat list or title, reads no more than those.
    if (document.visibilityState !== "hidden") {
      section(function () {
        reportProfileName(visibleProfileName());
      });
    }
    section(resolveProfileNameFromStorage);
    section(requestProfileDiscovery);
  }

  function scheduleProbe() {
    if (probeTimer !== null) return;
    probeAskedAt = now();
    probeTimer = setTimeout(function () {
      probeTimer = null;
      runProbe();
    }, PROBE_DELAY_MS);
  }

  // While the page is shown, any change of the body and a pass every 2 s
  // wake the probe; while hidden, only the title and the chat list (where
  // the unread badges are) do, so a background account stays quiet. Until
  // the chat list exists, a hidden page watches the body for it.
  function startProbes() {
    const watched = { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-label", "data-testid", "data-icon"] };
    let watchedRoot = null;
    const observer = new MutationObserver(function () {
      if (watchedRoot === document.body && document.visibilityState === "hidden") follow();
      scheduleProbe();
    });
    function follow() {
      const root = (document.visibilityState === "hidden" && notificationChatList()) || document.body;
      if (root === watchedRoot) return;
      observer.disconnect();
      watchedRoot = root;
      if (root) observer.observe(root, watched);
    }
    const title = document.querySelector("title");
    if (title) {
      new MutationObserver(function () {
        follow();
        scheduleProbe();
      }).observe(title, { childList: true, characterData: true, subtree: true });
    }
    document.addEventListener("visibilitychange", function () {
      section(follow);
    }, true);
    follow();
    everyShown(scheduleProbe, PROBE_INTERVAL_MS);
    section(reportUnread);
    section(function () {
      reportProfileName(visibleProfileName());
    });
    section(resolveProfileNameFromStorage);
    setTimeout(function () {
      section(requestProfileDiscovery);
    }, DISCOVERY_START_MS);
  }

  section(function () {
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", function () {
        section(startProbes);
      }, { once: true });
    } else {
      startProbes();
    }
  });

  unreadProbe.parse = parseUnreadNumber;
  unreadProbe.collect = collectUnreadCount;
  profileProbe.normalize = normalizeProfileName;
  profileProbe.fromRecord = profileNameFromRecord;
  profileProbe.selfIds = selfIds;

  // ---------------------------------------------------------------------
  // Translation of incoming messages and the page translation helpers.
  //   window.__ombrelinApplyTranslateConfig(config)  applies a configuration
  //   window.__ombrelinTranslateCfg                  the configuration in force
  //   window.__ombrelinTranslateHelpers              translation and composer
  //                                                  access for other scripts
  //   window.userSourceLang, userSourceLangSetting, defaultTargetLang
  //   "ombrelin-translate-config"                    window event after each
  //                                                  applied configuration
  // Finds the incoming messages of the open chat as they come into view,
  // translates those not in the user's own language through translate_text
  // (at most four at a time) and shows each translation under its bubble,
  // with a retranslate button that rotates through the engines. Translations
  // are cached per text, target language and engine, in a bounded memory
  // cache and in the page's IndexedDB (wa_translate_db / msg_cache), so that
  // bubbles the page re-renders get theirs back at once. Everything taken from
  // a message or an engine is inserted as text, never as markup.
  // Reads when present: __ombrelinTranslateBoot, __ombrelinPageI18n,
  // __ombrelinEngineList, __ombrelinAiHelpers (chat context) and the send
  // hook's composer members of __ombrelinTranslateHelpers.
  // Probe: window.__ombrelinTranslateProbe.

  (function () {
    "use strict";

    if (window.__ombrelinTranslateInstalled) return;
    try {
      Object.defineProperty(window, "__ombrelinTranslateInstalled", { value: true });
    } catch (_) {
      return;
    }

    const TRANSLATION_ENGINES = [
      "google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup", "deepl",
      "deepseek", "volc_deepseek", "qwen", "hunyuan", "glm", "chatgpt", "openai_custom", "deepseek_custom",
    ];
    const CHAT_HISTORY_TRANSLATION_ENGINES = [
      "google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup", "deepl",
      "chatgpt", "openai_custom", "deepseek_custom",
    ];
    const RETRANSLATE_ENGINE_ORDER = [
      "volc_deepseek", "chatgpt", "openai_custom", "deepseek_custom", "deeplx", "deepseek", "volc", "deepl",
      "qwen", "hunyuan", "glm", "google_web", "google", "google_chrome", "bing", "yandex", "backup",
    ];
    const CONTEXT_ENGINES = ["chatgpt", "openai_custom", "deepseek_custom"];
    const CHAIN_ENGINES = ["google_web", "google", "google_chrome", "bing"];
    const KEY_FIELDS = [
      "deeplApiKey", "chatgptApiKey", "openaiCustomApiKey", "openaiCustomApiUrl", "openaiCustomModel",
      "deepseekCustomApiKey",
    ];
    const SHOW_FIELDS = ["showPhrases", "showRemark", "showDevice", "showBadge", "showCountry", "showFx", "showFollowup"];

    const MAX_ACTIVE = 4;
    const STYLE_ID = "ombrelin-translate-style-v2";
    const TEXT_SELECTOR = 'span[data-testid~="selectable-text"]';
    const PANEL_SELECTORS = [
      'div[data-scrolltracepolicy="wa.web.conversation.messages"]',
      '[data-testid="conversation-panel-body"]',
      '[data-testid="conversation-panel-messages"]',
    ];
    const OWN_NODES = ".translated-text, .wa-retranslate-btn, .wa-translating-status, .wa-chat-switch-engine-btn";
    const ROW_SELECTORS = '[data-testid^="conv-msg-"], [data-testid="msg-container"], [data-id][role="row"], [role="row"]';
    const LOG_CUT = 280;

    // The memory cache keeps the most recently used translations; the
    // database keeps its own limits.
    const MEM_CACHE_MAX = 2000;
    const DB_NAME = "wa_translate_db";
    const DB_VERSION = 2;
    const DB_STORE = "msg_cache";
    const DB_MAX_AGE_MS = 90 * 24 * 60 * 60 * 1000;
    const DB_PRUNE_EVERY = 20;
    const DB_PRUNE_ABOVE = 2000;
    const DB_PRUNE_TO = 1600;

    // Whether any configuration has been applied yet (see start-up).
    let configApplied = false;
    const cfg = {
      enabled: false,
      incoming: true,
      compose: false,
      targetLang: "zh-CN",
      engine: "google_web",
      historyEngine: "google_web",
      sourceLang: "auto",
      defaultCustomerLang: "auto",
      autoSend: true,
      inlineBtn: false,
      textColor: "#333333",
      fontSize: 14,
      deeplApiKey: "",
      chatgptApiKey: "",
      openaiCustomApiKey: "",
      openaiCustomApiUrl: "",
      openaiCustomModel: "",
      deepseekCustomApiKey: "",
      uiLang: "zh",
      showPhrases: true,
      showRemark: true,
      showDevice: true,
      showBadge: true,
      showCountry: true,
      showFx: true,
      showFollowup: true,
    };

    function cut(text) {
      const s = String(text);
      return s.length > LOG_CUT ? s.slice(0, LOG_CUT) : s;
    }

    function errorText(e) {
      if (e === undefined || e === null) return "";
      if (typeof e === "string") return e;
      return String(e.message !== undefined ? e.message : e);
    }

    function has(list, value) {
      return list.indexOf(value) >= 0;
    }

    // ----- configuration ------------------------------------------------

    // The language list (loaded after this script, before any
    // configuration arrives) holds the one reading of a language value.
    function langList() {
      return window.__ombrelinLangList;
    }

    // The user's language when it is left on "Auto detect": the interface
    // language, as a translation language.
    function uiUserLang() {
      return langList().userLang("auto", cfg.uiLang);
    }

    function normalizeTextColor(value) {
      const v = String(value || "").trim();
      if (/^#[0-9a-fA-F]{6}$/.test(v)) return v;
      const m = /^#([0-9a-fA-F])([0-9a-fA-F])([0-9a-fA-F])$/.exec(v);
      if (m) return "#" + m[1] + m[1] + m[2] + m[2] + m[3] + m[3];
      return "#333333";
    }

    function normalizeFontSize(value) {
      const n = Math.trunc(Number(value));
      if (!Number.isFinite(n)) return 14;
      return Math.min(28, Math.max(10, n));
    }

    function historyEngine() {
      const e = String(cfg.historyEngine || "").trim();
      return e && has(CHAT_HISTORY_TRANSLATION_ENGINES, e) ? e : "google_web";
    }

    function engineIndex(engine) {
      const i = TRANSLATION_ENGINES.indexOf(engine);
      return i >= 0 ? i : 0;
    }

    function isEngineUsable(engine) {
      const filled = function (field) {
        return String(cfg[field] === undefined || cfg[field] === null ? "" : cfg[field]).trim() !== "";
      };
      if (engine === "deepl") return filled("deeplApiKey");
      if (engine === "chatgpt") return filled("chatgptApiKey");
      if (engine === "openai_custom") {
        return filled("openaiCustomApiKey") && filled("openaiCustomApiUrl") && filled("openaiCustomModel");
      }
      if (engine === "deepseek_custom") return filled("deepseekCustomApiKey");
      return true;
    }

    function historyFallbackEngines(engine) {
      if (engine === "bing") return ["google_web", "google", "google_chrome"];
      if (engine === "google_web") return ["google", "google_chrome"];
      if (engine === "google") return ["google_web", "google_chrome"];
      if (engine === "google_chrome") return ["google_web", "google"];
      return [];
    }

    // ----- page language and texts ----------------------------------------

    function pageLang() {
      const pack = window.__ombrelinPageI18n;
      try {
        if (pack && typeof pack.getUiLang === "function") return pack.getUiLang() === "en" ? "en" : "zh";
      } catch (_) {
        // the configuration decides
      }
      return cfg.uiLang === "en" ? "en" : "zh";
    }

    const ZH = {
      retranslate: "重新翻译",
      retranslating: "重新翻译中...",
      translatingWithEngine: "{engine}翻译中.........",
      translateFailRetry: "翻译失败，请重试",
      translateFailEngineDetail: "{engine}翻译失败: {detail}",
      chatHistoryEngineAbnormal: "聊天记录翻译接口异常",
      composerSwitchEngine: "切换翻译接口",
      chatHistoryEngineSwitched: "已切换到 {engine}，正在重新翻译…",
      translationCut: "（仅翻译了前 {n} 个字符，共 {total} 个）",
      messageTooLong: "消息过长，翻译接口无法翻译",
    };
    const EN = {
      retranslate: "Retranslate",
      retranslating: "Retranslating…",
      translatingWithEngine: "{engine} translating…",
      translateFailRetry: "Translation failed. Please retry.",
      translateFailEngineDetail: "{engine} failed: {detail}",
      chatHistoryEngineAbnormal: "Chat history translation engine error",
      composerSwitchEngine: "Switch engine",
      chatHistoryEngineSwitched: "Switched to {engine}, retrying…",
      translationCut: "(translated the first {n} of {total} characters)",
      messageTooLong: "This message is too long for the translation engines",
    };

    function text(key, vars) {
      const lang = pageLang();
      let s = lang === "en" ? EN[key] : ZH[key];
      const pack = window.__ombrelinPageI18n;
      if (lang === "en" && pack && pack.EN && typeof pack.EN[key] === "string") s = pack.EN[key];
      for (const name of Object.keys(vars || {})) s = s.split("{" + name + "}").join(String(vars[name]));
      return s;
    }

    function engineName(engine) {
      const list = window.__ombrelinEngineList;
      try {
        if (list) {
          const lang = pageLang();
          const map = typeof list.nameMap === "function" ? list.nameMap(lang) : null;
          if (map && typeof map[engine] === "string") return map[engine];
          const other = lang === "en" ? list.NAME_EN : list.NAME_ZH;
          if (other && typeof other[engine] === "string") return other[engine];
        }
      } catch (_) {
        // the id stands in
      }
      return engine;
    }

    // ----- languages --------------------------------------------------------

    function normalizeLangFamily(code) {
      const v = String(code === undefined || code === null ? "" : code)
        .trim()
        .toLowerCase();
      if (langList().isAutoLang(v)) return "";
      if (v === "zh" || v.startsWith("zh-") || v === "zh_cn" || v === "zh_tw" || v === "zh_hk") return "zh";
      for (const two of ["en", "pt", "es", "fr", "de", "ja", "ko", "ar", "ru", "th", "vi"]) {
        if (v.startsWith(two)) return two;
      }
      if (v.startsWith("id") || v === "ms") return v.slice(0, 2);
      return v.split(/[-_]/)[0];
    }

    // The program's language identifier (detect_language) answers
    // {language, confident}; a message counts as the user's own only when it
    // is identified as that language with confidence. Too little text, an
    // unsure answer or a failed call count as foreign: a request is cheaper
    // than a message left untranslated. Answers are kept per text.
    const LANG_ID_MAX = 500;
    const langIds = new Map(); // text -> Promise of {language, confident}

    // The identifier reads at most 4,096 bytes of a text: a long message's
    // head is sent, so that its call stays within what the program takes.
    const LANG_ID_CHARS = 1000;

    function identifyLanguage(input) {
      const whole = String(input === undefined || input === null ? "" : input);
      const t = whole.length > LANG_ID_CHARS ? Array.from(whole.slice(0, 2 * LANG_ID_CHARS)).slice(0, LANG_ID_CHARS).join("") : whole;
      const known = langIds.get(t);
      if (known) return known;
      const answer = invokeChecked("detect_language", { text: t }).then(
        function (r) {
          const language = r && typeof r.language === "string" ? r.language : "";
          return { language: language, confident: !!(r && r.confident === true && language) };
        },
        function (e) {
          langIds.delete(t);
          dlog(cut("language id fail: " + errorText(e)));
          return { language: "", confident: false };
        },
      );
      langIds.set(t, answer);
      while (langIds.size > LANG_ID_MAX) langIds.delete(langIds.keys().next().value);
      return answer;
    }

    // Resolves true when the text is in userLang's family (else the target
    // language's, else Chinese's).
    function isSameAsUserLang(input, userLang) {
      const family = normalizeLangFamily(userLang || cfg.targetLang || uiUserLang());
      if (!family) return Promise.resolve(false);
      return identifyLanguage(input).then(function (id) {
        return id.confident && normalizeLangFamily(id.language) === family;
      });
    }

    // ----- translation calls ----------------------------------------------

    function given(value) {
      return value !== undefined && value !== null && String(value) !== "";
    }

    // Resolves with the translation; rejects with the command's error text.
    function invokeTranslate(input, targetLang, engine, sourceLang) {
      const args = {
        text: given(input) ? String(input) : "",
        targetLang: given(targetLang) ? String(targetLang) : cfg.targetLang || uiUserLang(),
        engine: given(engine) ? String(engine) : cfg.engine || "google_web",
        sourceLang: given(sourceLang) ? String(sourceLang) : cfg.sourceLang || "auto",
      };
      return invokeChecked("translate_text", args).then(function (result) {
        return result === undefined || result === null ? "" : String(result);
      });
    }

    // A long message goes to the engine in pieces: an engine takes at most
    // 5,000 characters and the program 64 KiB of a call's arguments. Each
    // piece ends at a sentence's end, else between words, else where the
    // characters run out; the pieces' translations are joined in order. What
    // a contact sends costs at most MAX_PIECES calls: the rest of a longer
    // message is left untranslated, and its translation line says so.
    const MAX_PIECE_CHARS = 4500;
    const MAX_PIECES = 4;
    const MAX_ARGS_BYTES = 60000;
    const SENTENCE_END = /[.!?;。！？；…\n]/;
    const PIECE_MIN_CHARS = MAX_PIECE_CHARS / 2;
    const plans = new Map(); // text -> plan, for the few long texts in view
    const PLANS_MAX = 32;

    // {pieces: [{text, sep}], done, total}: done < total when the message
    // was cut. Lengths are in characters (code points), as an engine counts.
    function piecePlan(input) {
      const known = plans.get(input);
      if (known) return known;
      const chars = Array.from(input);
      const pieces = [];
      let at = 0;
      while (at < chars.length && pieces.length < MAX_PIECES) {
        let end = Math.min(at + MAX_PIECE_CHARS, chars.length);
        if (end < chars.length) {
          let best = -1;
          for (let i = end; i > at + PIECE_MIN_CHARS && best < 0; i--) {
            const c = chars[i - 1];
            if (SENTENCE_END.test(c) && (c.charCodeAt(0) > 0x2000 || c === "\n" || /\s/.test(chars[i]))) best = i;
          }
          for (let i = end; i > at + PIECE_MIN_CHARS && best < 0; i--) if (/\s/.test(chars[i - 1])) best = i;
          if (best > 0) end = best;
        }
        const piece = chars.slice(at, end).join("");
        if (piece.trim()) pieces.push({ text: piece.trim(), sep: /\n\s*$/.test(piece) ? "\n" : " " });
        at = end;
      }
      while (at < chars.length && !chars[at].trim()) at++;
      const plan = { pieces: pieces, done: at, total: chars.length };
      plans.set(input, plan);
      while (plans.size > PLANS_MAX) plans.delete(plans.keys().next().value);
      return plan;
    }

    function isLong(input) {
      return input.length > MAX_PIECE_CHARS;
    }

    // The oldest messages of the context go first while the call would be
    // larger than the program takes.
    function boundedContext(args, context) {
      const list = context.slice();
      while (list.length) {
        args.contextMessages = list;
        if (utf8Length(JSON.stringify(args)) <= MAX_ARGS_BYTES) return;
        list.shift();
      }
      delete args.contextMessages;
    }

    function utf8Length(s) {
      let n = 0;
      for (let i = 0; i < s.length; i++) {
        const c = s.charCodeAt(i);
        n += c < 0x80 ? 1 : c < 0x800 || (c >= 0xdc00 && c <= 0xdfff) ? 2 : 3;
      }
      return n;
    }

    function callTranslateOnce(input, target, engine, context) {
      const args = { text: input, targetLang: target, engine: engine, sourceLang: "auto" };
      if (context && context.length && has(CONTEXT_ENGINES, engine)) boundedContext(args, context);
      return invokeChecked("translate_text", args).then(function (result) {
        return result === undefined || result === null ? "" : String(result);
      });
    }

    // One piece after the other, so that a long message holds one engine
    // call at a time; a piece that fails fails the whole.
    function callTranslate(input, target, engine, context) {
      const source = String(input);
      if (!isLong(source) || Array.from(source).length <= MAX_PIECE_CHARS) return callTranslateOnce(source, target, engine, context);
      const pieces = piecePlan(source).pieces;
      let out = "";
      let chain = Promise.resolve();
      pieces.forEach(function (piece, i) {
        chain = chain.then(function () {
          return callTranslateOnce(piece.text, target, engine, context).then(function (result) {
            const v = result.trim();
            if (!v) throw new Error("");
            out += (i ? pieces[i - 1].sep : "") + v;
          });
        });
      });
      return chain.then(function () {
        return out;
      });
    }

    // The note under the translation of a message that was cut, else null.
    function cutNote(source) {
      if (!isLong(source)) return null;
      const plan = piecePlan(source);
      if (plan.done >= plan.total) return null;
      const note = document.createElement("div");
      note.className = "wa-translate-cut-note";
      showText(note, "translationCut", { n: plan.done, total: plan.total });
      return note;
    }

    // Whether a failure is the size bound of an engine or of the program.
    function isSizeRefusal(e) {
      return /exceed its \d+ bytes|text exceeds \d+ characters/.test(errorText(e));
    }

    function translateHistoryWithChain(input, engine, target, context) {
      const chain = [engine].concat(historyFallbackEngines(engine));
      const chained = has(CHAIN_ENGINES, engine);
      function attempt(i) {
        return callTranslate(input, target, chain[i], context).catch(function (e) {
          if (!chained || i + 1 >= chain.length) throw e;
          dlog(cut("translate chain fail eng=" + chain[i] + ": " + errorText(e)));
          return attempt(i + 1);
        });
      }
      return attempt(0);
    }

    function chatContext(row, input) {
      const ai = window.__ombrelinAiHelpers;
      if (!ai) return [];
      try {
        if (typeof ai.collectChatHistoryTranslateContext === "function") {
          const list = ai.collectChatHistoryTranslateContext(row, input);
          return Array.isArray(list) ? list : [];
        }
        if (typeof ai.collectWaAiExplainContext === "function") {
          const list = ai.collectWaAiExplainContext(row, input);
          if (!Array.isArray(list)) return [];
          return list
            .map(function (m) {
              return { role: m && m.role === "me" ? "me" : "them", text: String((m && m.text) || "").trim() };
            })
            .filter(function (m) {
              return m.text !== "";
            });
        }
      } catch (_) {
        // no context then
      }
      return [];
    }

    // ----- composer access ----------------------------------------------

    const COMPOSER_REFUSED_IDS = ["note-input-field", "text-input", "contact-first-name-input", "contact-last-name-input"];
    const COMPOSER_REFUSED_AREAS =
      '[data-testid="notes-section"], [data-testid="chat-info-drawer"], [data-testid="contact-info-drawer"], ' +
      '[data-testid="save-contact-drawer"], [data-testid="contact-info-header"]';
    const CAPTION_PANEL = '[data-testid="media-caption-input-container"]';

    function isEditable(el) {
      return !!el && el.getAttribute("contenteditable") === "true";
    }

    function isAllowedChatComposerEl(el) {
      try {
        if (!el || el.nodeType !== 1) return false;
        const id = el.getAttribute("data-testid") || "";
        if (has(COMPOSER_REFUSED_IDS, id) || el.closest(COMPOSER_REFUSED_AREAS)) return false;
        if (id === "conversation-compose-box-input" || id === "media-caption-input-container" || id === "edit-message-composer") {
          return true;
        }
        if (el.closest(CAPTION_PANEL)) return isEditable(el);
        if (isEditable(el) && el.closest("footer")) return true;
        if (
          isEditable(el) &&
          (el.getAttribute("data-lexical-editor") === "true" || el.getAttribute("role") === "textbox") &&
          el.closest('[data-testid="media-editor"], [data-testid="draw-overlay"]')
        ) {
          return true;
        }
        return false;
      } catch (_) {
        return false;
      }
    }

    function findComposeRoot() {
      try {
        return (
          document.querySelector("[data-testid='conversation-compose-box-container']") ||
          document.querySelector("[data-testid='compose-box']") ||
          document.querySelector("#main footer")
        );
      } catch (_) {
        return null;
      }
    }

    // The send hook's members call back into these helpers; a call that
    // comes back while one runs goes its own way.
    let inSendHookCall = false;

    function sendHookMember(name) {
      const shared = window.__ombrelinTranslateHelpers;
      const fn = shared && shared[name];
      return typeof fn === "function" && !inSendHookCall ? fn.bind(shared) : null;
    }

    function sendHookCall(name, args) {
      const fn = sendHookMember(name);
      if (!fn) return undefined;
      inSendHookCall = true;
      try {
        return fn.apply(null, args);
      } finally {
        inSendHookCall = false;
      }
    }

    function captionEditor() {
      const panel = document.querySelector(CAPTION_PANEL);
      if (!panel) return null;
      const el = isEditable(panel)
        ? panel
        : panel.querySelector('[contenteditable="true"][data-lexical-editor="true"]') ||
          panel.querySelector('[contenteditable="true"][role="textbox"]') ||
          panel.querySelector('[contenteditable="true"]');
      return el && isAllowedChatComposerEl(el) ? el : null;
    }

    function findComposeInput(root) {
      try {
        try {
          const hooked = sendHookCall("getNativeComposerElement", [root]);
          if (hooked && hooked.nodeType === 1) return hooked;
        } catch (_) {
          // our own lookup then
        }
        const caption = captionEditor();
        if (caption) return caption;
        const scope = root && typeof root.querySelectorAll === "function" ? root : document;
        for (const sel of [
          "[data-testid='conversation-compose-box-input'][contenteditable='true']",
          ".lexical-rich-text-input [contenteditable='true']",
          "footer [contenteditable='true'][data-lexical-editor='true']",
          "footer [contenteditable='true'][role='textbox']",
        ]) {
          for (const el of Array.from(scope.querySelectorAll(sel))) {
            if (isAllowedChatComposerEl(el)) return el;
          }
        }
      } catch (_) {
        // nothing found
      }
      return null;
    }

    function lexicalStateOf(value) {
      const children = [];
      String(value)
        .split(/\r\n|\n|\r/)
        .forEach(function (line, i) {
          if (i > 0) children.push({ type: "linebreak", version: 1 });
          if (line) {
            children.push({ detail: 0, format: 0, mode: "normal", style: "", text: line, type: "text", version: 1 });
          }
        });
      return {
        root: {
          children: [{ children: children, direction: null, format: "", indent: 0, type: "paragraph", version: 1 }],
          direction: null,
          format: "",
          indent: 0,
          type: "root",
          version: 1,
        },
      };
    }

    function fireInput(el) {
      el.dispatchEvent(new Event("input", { bubbles: true, cancelable: true }));
    }

    function setEditableText(el, value) {
      if (!el || el.nodeType !== 1) return;
      const content = value === undefined || value === null ? "" : String(value);
      try {
        el.focus();
      } catch (_) {
        // an element that cannot take focus is still written
      }
      try {
        const editor = el.__lexicalEditor;
        if (editor && typeof editor.parseEditorState === "function" && typeof editor.setEditorState === "function") {
          editor.setEditorState(editor.parseEditorState(JSON.stringify(lexicalStateOf(content))));
          fireInput(el);
          return;
        }
      } catch (_) {
        // the next way
      }
      try {
        if (sendHookCall("setComposerTextViaLexical", [el, content]) === true) {
          fireInput(el);
          return;
        }
      } catch (_) {
        // the next way
      }
      try {
        if (sendHookMember("pasteReplaceText")) {
          const pending = sendHookCall("pasteReplaceText", [el, content]);
          if (pending && typeof pending.catch === "function") pending.catch(function () {});
          return;
        }
      } catch (_) {
        // the next way
      }
      try {
        document.execCommand("selectAll", false, null);
        // An engine that has no editing commands answers false: that is a
        // failure too.
        if (!document.execCommand("insertText", false, content)) throw new Error("insertText refused");
      } catch (_) {
        try {
          el.textContent = content;
          el.dispatchEvent(new Event("input", { bubbles: true }));
        } catch (_) {
          // nothing more to try
        }
      }
    }

    // ----- scanning (filled in below) -------------------------------------

    let scanTimer = null;

    function scheduleScan(ms) {
      const delay = typeof ms === "number" && Number.isFinite(ms) ? ms : 200;
      if (scanTimer !== null) clearTimeout(scanTimer);
      scanTimer = setTimeout(function () {
        scanTimer = null;
        section(translateVisibleMessages);
      }, delay);
    }

    // ----- message text ---------------------------------------------------

    function lineText(node) {
      let out = "";
      for (const child of Array.from(node.childNodes)) {
        if (child.nodeType === 3) out += child.data;
        else if (child.nodeType === 1) {
          if (child.tagName === "BR") out += "\n";
          else if (child.tagName === "IMG") out += child.getAttribute("data-plain-text") || child.getAttribute("alt") || "";
          else out += lineText(child);
        }
      }
      return out;
    }

    function extractWaBubblePlainText(el) {
      const lines = Array.from(el.children).filter(function (c) {
        return c.tagName !== "BR";
      });
      let out;
      if (lines.length >= 2) {
        out = lines
          .map(function (line) {
            return lineText(line).replace(/^\n+|\n+$/g, "");
          })
          .join("\n");
      } else if (lines.length === 1) {
        out = lineText(lines[0]).replace(/^\n+|\n+$/g, "");
      } else {
        out = String(el.textContent || "").replace(/\n+$/, "");
      }
      return out.replace(/\r\n?/g, "\n");
    }

    function softenBubbleTranslationNewlines(value) {
      return String(value)
        .replace(/\r\n?/g, "\n")
        .replace(/\n{3,}/g, "\n\n");
    }

    function isInViewport(el) {
      try {
        const r = el.getBoundingClientRect();
        const w = window.innerWidth || document.documentElement.clientWidth;
        const h = window.innerHeight || document.documentElement.clientHeight;
        return r.bottom > 0 && r.right > 0 && r.top < h && r.left < w;
      } catch (_) {
        return true;
      }
    }

    // ----- finding the messages -------------------------------------------

    function waIoPanelRoot() {
      let best = null;
      let bestCount = -1;
      for (const sel of PANEL_SELECTORS) {
        const el = document.querySelector(sel);
        if (!el) continue;
        const count = el.querySelectorAll(TEXT_SELECTOR).length;
        if (count > bestCount) {
          best = el;
          bestCount = count;
        }
      }
      return best;
    }

    function sizeOf(el) {
      const r = el.getBoundingClientRect();
      return { w: r.width, h: r.height };
    }

    function findBubbleFromSpan(span) {
      if (!span || typeof span.closest !== "function") return null;
      const direct = span.closest(ROW_SELECTORS);
      if (direct) return direct;
      const copyable = span.closest(".copyable-text");
      if (copyable && copyable.parentElement && copyable.parentElement.parentElement) {
        return copyable.parentElement.parentElement;
      }
      let node = span.parentElement;
      for (let i = 0; node && i < 8; i++, node = node.parentElement) {
        if (node.tagName !== "DIV") continue;
        const s = sizeOf(node);
        if (s.h > 0 && s.h < 800 && s.w > 50 && s.w < 1000 &&
          (node.querySelector(TEXT_SELECTOR) || node.hasAttribute("data-id") || node.querySelector('[role="row"]'))) {
          return node;
        }
      }
      const incoming = span.closest('div.message-in, div._amk6._amlo, div[class*="message-in"]');
      if (incoming) return incoming;
      for (node = span.parentElement; node && node !== document.body; node = node.parentElement) {
        if (node.tagName !== "DIV" || !node.className) continue;
        const s = sizeOf(node);
        if (s.h > 20 && s.h < 500 && s.w > 100) {
          const timeLike = node.querySelector('[class*="time"], [class*="Time"]') ||
            /\b\d{1,2}:\d{2}\b/.test(node.textContent || "") || node.querySelector(TEXT_SELECTOR);
          if (timeLike) return node;
        }
      }
      return null;
    }

    function messageIdOf(row) {
      for (let node = row; node && node.nodeType === 1; node = node.parentElement) {
        const id = node.getAttribute("data-id") || node.getAttribute("data-message-id");
        if (id) return id;
      }
      return "";
    }

    // The user's own messages are never translated: the outgoing mark of the
    // page, or an id of the user's side.
    function isOwnRow(row) {
      if (row.closest(".message-out") || row.querySelector(".message-out")) return true;
      return /^true_/.test(messageIdOf(row));
    }

    function segmentOf(span, row) {
      return span.parentElement || row;
    }

    // ----- caches -------------------------------------------------------------
    // A translation is found only for the same text, target language and
    // engine: after the user changes either, messages are translated anew.
    // The context engines key the message id too, since the chat around a
    // message shapes their answer.

    const memCache = new Map(); // key -> translation, least recently used first

    function memGet(key) {
      if (!key || !memCache.has(key)) return undefined;
      const v = memCache.get(key);
      memCache.delete(key);
      memCache.set(key, v);
      return v;
    }

    function memSet(key, v) {
      if (!key) return;
      memCache.delete(key);
      memCache.set(key, v);
      while (memCache.size > MEM_CACHE_MAX) memCache.delete(memCache.keys().next().value);
    }

    function textKeyBase(input) {
      try {
        // encodeURIComponent refuses lone surrogates: those texts take the
        // hashed key.
        return "wa_translate_cache_" + btoa(unescape(encodeURIComponent(input)));
      } catch (_) {
        let h = 0;
        for (let i = 0; i < input.length; i++) h = (Math.imul(h, 31) + input.charCodeAt(i)) >>> 0;
        return "wa_translate_cache_fb_" + input.length + "_" + h.toString(36);
      }
    }

    function cacheKeys(row, input, target, engine) {
      const suffix = "__" + target + "__" + engine + (has(CONTEXT_ENGINES, engine) ? "__ctx" : "");
      const id = row ? messageIdOf(row) : "";
      return { idKey: id ? "wa_translate_id_" + id + suffix : "", textKey: textKeyBase(input) + suffix };
    }

    function memLookup(keys) {
      const byId = memGet(keys.idKey);
      return byId !== undefined ? byId : memGet(keys.textKey);
    }

    let dbPromise = null;
    let dbWrites = 0;

    function openDb() {
      if (dbPromise) return dbPromise;
      dbPromise = new Promise(function (resolve) {
        let req;
        try {
          if (!window.indexedDB) {
            resolve(null);
            return;
          }
          req = window.indexedDB.open(DB_NAME, DB_VERSION);
        } catch (_) {
          resolve(null);
          return;
        }
        req.onupgradeneeded = function () {
          try {
            const db = req.result;
            if (!db.objectStoreNames.contains(DB_STORE)) db.createObjectStore(DB_STORE);
          } catch (_) {
            // the open fails and the cache stays in memory
          }
        };
        req.onsuccess = function () {
          const db = req.result;
          db.onversionchange = function () {
            db.close();
            dbPromise = null;
          };
          resolve(db);
        };
        req.onerror = function () {
          resolve(null);
        };
      });
      return dbPromise;
    }

    // {v, ts} of a stored value; a bare string is an older entry without a
    // time; anything else is no entry.
    function readStored(value) {
      if (typeof value === "string") return { v: value, ts: null };
      if (value && typeof value === "object" && typeof value.v === "string") {
        const ts = Number(value.ts);
        return { v: value.v, ts: Number.isFinite(ts) ? ts : null };
      }
      return null;
    }

    function isExpired(entry) {
      return entry.ts !== null && now() - entry.ts > DB_MAX_AGE_MS;
    }

    function withStore(mode, work) {
      return openDb().then(function (db) {
        if (!db) return undefined;
        return new Promise(function (resolve) {
          try {
            const tx = db.transaction(DB_STORE, mode);
            const store = tx.objectStore(DB_STORE);
            let result;
            work(store, function (value) {
              result = value;
            });
            tx.oncomplete = function () {
              resolve(result);
            };
            tx.onerror = tx.onabort = function () {
              resolve(undefined);
            };
          } catch (_) {
            resolve(undefined);
          }
        });
      }).catch(function () {
        return undefined;
      });
    }

    function dbGet(key) {
      if (!key) return Promise.resolve(undefined);
      return withStore("readwrite", function (store, answer) {
        const req = store.get(key);
        req.onsuccess = function () {
          const entry = readStored(req.result);
          if (!entry) return;
          if (isExpired(entry)) {
            store.delete(key);
            return;
          }
          answer(entry.v);
        };
      });
    }

    // Both lists of a store, in key order: its keys and its values.
    function readAll(store, done) {
      const keysReq = store.getAllKeys();
      const valuesReq = store.getAll();
      valuesReq.onsuccess = function () {
        done(keysReq.result || [], valuesReq.result || []);
      };
    }

    function pruneDb() {
      return withStore("readwrite", function (store) {
        const countReq = store.count();
        countReq.onsuccess = function () {
          if (countReq.result <= DB_PRUNE_ABOVE) return;
          readAll(store, function (keys, values) {
            const entries = keys.map(function (key, i) {
              const entry = readStored(values[i]);
              return { key: key, ts: entry && entry.ts !== null ? entry.ts : -Infinity };
            });
            entries.sort(function (a, b) {
              return a.ts - b.ts;
            });
            for (const e of entries.slice(0, entries.length - DB_PRUNE_TO)) store.delete(e.key);
          });
        };
      });
    }

    function dbPut(key, v) {
      if (!key) return;
      withStore("readwrite", function (store) {
        store.put({ v: v, ts: now() }, key);
      }).then(function () {
        dbWrites += 1;
        if (dbWrites % DB_PRUNE_EVERY === 0) return pruneDb();
        return undefined;
      });
    }

    function warmMemCacheFromDb() {
      return withStore("readwrite", function (store, answer) {
        readAll(store, function (keys, values) {
          const found = [];
          keys.forEach(function (key, i) {
            const entry = readStored(values[i]);
            if (entry && isExpired(entry)) store.delete(key);
            else if (entry && typeof key === "string") found.push({ key: key, v: entry.v, ts: entry.ts === null ? -Infinity : entry.ts });
          });
          answer(found);
        });
      }).then(function (found) {
        if (!found) return;
        // Oldest first, so that the newest stay when the memory cache is full;
        // entries used meanwhile keep their place.
        found.sort(function (a, b) {
          return a.ts - b.ts;
        });
        const used = Array.from(memCache);
        memCache.clear();
        for (const e of found) memCache.set(e.key, e.v);
        for (const [key, v] of used) memSet(key, v);
        while (memCache.size > MEM_CACHE_MAX) memCache.delete(memCache.keys().next().value);
        section(restoreCachedTranslationsSync);
      });
    }

    // The translation the user chose for a message with the retranslate
    // button: kept per message (its id, else its text) and target language,
    // in both caches as {engine, v} text, and shown instead of the history
    // engine's until the user chooses again.
    function choiceKey(row, input, target) {
      const id = row ? messageIdOf(row) : "";
      const base = id ? "wa_translate_choice_id_" + id : textKeyBase(input).replace("wa_translate_cache_", "wa_translate_choice_");
      return base + "__" + target;
    }

    function readChoice(value) {
      if (typeof value !== "string") return null;
      try {
        const c = JSON.parse(value);
        if (c && typeof c.v === "string" && c.v && typeof c.engine === "string" && has(TRANSLATION_ENGINES, c.engine)) return c;
      } catch (_) {
        // not a choice
      }
      return null;
    }

    function rememberChoice(row, input, translation, target, engine) {
      const v = softenBubbleTranslationNewlines(translation);
      if (!v) return;
      const key = choiceKey(row, input, target);
      const value = JSON.stringify({ engine: engine, v: v });
      memSet(key, value);
      dbPut(key, value);
    }

    function renderChoice(row, span, choice, source) {
      renderTranslation(row, span, choice.v, source, engineIndex(choice.engine));
      row.setAttribute("data-retranslated", "1");
    }

    function rememberTranslation(row, input, translation, target, engine) {
      const v = softenBubbleTranslationNewlines(translation);
      if (!v) return;
      const keys = cacheKeys(row, input, target, engine);
      for (const key of [keys.textKey, keys.idKey]) {
        if (!key) continue;
        memSet(key, v);
        dbPut(key, v);
      }
    }

    // ----- appearance -------------------------------------------------------

    const STYLE_TEXT = [
      ".translated-text{display:block;margin-top:4px;line-height:1.5}",
      ".translated-text>.selectable-text{border-top:1px dashed #bbb;padding-top:4px;white-space:pre-wrap;" +
        "color:var(--ombrelin-tr-color,#333333);font-size:var(--ombrelin-tr-font-size,14px);min-width:100px}",
      "body.dark .translated-text>.selectable-text,[data-theme=dark] .translated-text>.selectable-text{border-top-color:#555}",
      ".wa-translating-status{opacity:.7}",
      ".wa-retranslate-btn{border:0;background:transparent;padding:0 2px;margin:0 2px;display:inline-flex;" +
        "align-items:center;vertical-align:middle;cursor:pointer;color:#555;opacity:.8}",
      ".wa-retranslate-btn:hover{opacity:1}",
      ".wa-retranslate-btn:disabled{opacity:.6;cursor:default}",
      "body.dark .wa-retranslate-btn,[data-theme=dark] .wa-retranslate-btn{color:#8696a0}",
      ".wa-chat-translate-fail{color:#667781}",
      "body.dark .wa-chat-translate-fail,[data-theme=dark] .wa-chat-translate-fail{color:#8696a0}",
      ".wa-chat-switch-engine-btn{margin-left:6px;padding:1px 8px;border:1px solid #00a884;border-radius:10px;" +
        "background:transparent;color:#00a884;font-size:12px;cursor:pointer}",
    ].join("\n");

    function ensureStyle() {
      if (document.getElementById(STYLE_ID)) return;
      const parent = document.head || document.documentElement;
      if (!parent) return;
      const style = document.createElement("style");
      style.id = STYLE_ID;
      style.textContent = STYLE_TEXT;
      parent.appendChild(style);
    }

    function styleBody(body) {
      body.style.color = cfg.textColor;
      body.style.fontSize = cfg.fontSize + "px";
      body.style.lineHeight = "1.5";
    }

    function refreshAppearance() {
      const root = document.documentElement;
      if (root) {
        root.style.setProperty("--ombrelin-tr-color", cfg.textColor);
        root.style.setProperty("--ombrelin-tr-font-size", cfg.fontSize + "px");
      }
      for (const body of Array.from(document.querySelectorAll(".translated-text > .selectable-text"))) styleBody(body);
    }

    function isTranscription(span) {
      const id = span.id || "";
      return id === "AudioToTextTranscription" || id.startsWith("AudioToTextTranscription-");
    }

    function newBody(span, extraClass) {
      const body = document.createElement("div");
      body.className = "selectable-text copyable-text _aupe" + (extraClass ? " " + extraClass : "");
      styleBody(body);
      body.style.padding = isTranscription(span) ? "4px 6px 0" : "4px 0 0 0";
      if (isTranscription(span)) {
        const ui = span.closest(".wa-audio-to-text-ui");
        if (ui) ui.classList.add("wa-audio-to-text-ui--has-text");
      }
      return body;
    }

    function removeTranslationOf(host) {
      for (const el of Array.from(host.children)) if (el.classList.contains("translated-text")) el.remove();
    }

    function placeAfter(host, span, wrap) {
      if (span.parentNode === host) host.insertBefore(wrap, span.nextSibling);
      else host.appendChild(wrap);
    }

    function bodyOf(host) {
      const wrap = Array.from(host.children).find(function (el) {
        return el.classList.contains("translated-text");
      });
      return wrap ? wrap.querySelector(".selectable-text") : null;
    }

    // Texts shown in a bubble that a new interface language draws again
    // while they are still shown: element -> {key, vars, shown}; a member
    // engineId of vars names an engine by its id.
    const shownTexts = new WeakMap();

    function shownTextOf(entry) {
      const vars = Object.assign({}, entry.vars);
      if ("engineId" in vars) vars.engine = engineName(vars.engineId);
      return text(entry.key, vars);
    }

    // The element's own text node (a button may sit beside it).
    function ownTextNode(el) {
      return Array.from(el.childNodes).find(function (n) {
        return n.nodeType === 3;
      });
    }

    function showText(el, key, vars) {
      const entry = { key: key, vars: vars || {}, shown: "" };
      entry.shown = shownTextOf(entry);
      el.textContent = entry.shown;
      shownTexts.set(el, entry);
      el.setAttribute("data-wa-shown-text", "");
    }

    function redrawShownTexts() {
      for (const el of Array.from(document.querySelectorAll("[data-wa-shown-text]"))) {
        const entry = shownTexts.get(el);
        const node = ownTextNode(el);
        // A text written over since is left alone.
        if (!entry || !node || node.data !== entry.shown) continue;
        entry.shown = shownTextOf(entry);
        node.data = entry.shown;
      }
    }

    function showStatus(body, key, vars) {
      if (!body) return;
      showText(body, key, vars);
      body.classList.add("wa-translating-status");
    }

    function retranslateIcon() {
      const ns = "http://www.w3.org/2000/svg";
      const svg = document.createElementNS(ns, "svg");
      for (const [k, v] of [["viewBox", "0 0 24 24"], ["width", "14"], ["height", "14"], ["fill", "none"],
        ["stroke", "currentColor"], ["stroke-width", "2"], ["stroke-linecap", "round"], ["stroke-linejoin", "round"]]) {
        svg.setAttribute(k, v);
      }
      for (const d of ["M21 12a9 9 0 0 1-15.5 6.2L3 16", "M3 12a9 9 0 0 1 15.5-6.2L21 8", "M21 3v5h-5", "M3 21v-5h5"]) {
        const path = document.createElementNS(ns, "path");
        path.setAttribute("d", d);
        svg.appendChild(path);
      }
      return svg;
    }

    function mountRetranslateButton(row, span, body, source) {
      for (const old of Array.from(row.querySelectorAll(".wa-retranslate-btn"))) old.remove();
      const btn = document.createElement("button");
      btn.type = "button";
      btn.className = "wa-retranslate-btn";
      btn.title = text("retranslate");
      btn.setAttribute("aria-label", text("retranslate"));
      btn.appendChild(retranslateIcon());
      btn.addEventListener("click", function (event) {
        event.preventDefault();
        event.stopPropagation();
        section(function () {
          handleRetranslate(row, span, btn, source);
        });
      });
      const container = row.closest('[data-testid="msg-container"]');
      const meta = row.querySelector('[data-testid="msg-meta"]') ||
        (container ? container.querySelector('[data-testid="msg-meta"]') : null);
      if (meta) {
        const after = meta.querySelector(".wa-ai-suggest-reply-btn") || meta.querySelector(".wa-ai-explain-btn");
        if (after && after.parentNode) after.parentNode.insertBefore(btn, after.nextSibling);
        else meta.insertBefore(btn, meta.firstChild);
      } else if (body) {
        body.appendChild(btn);
      }
      return btn;
    }

    function renderTranslation(row, span, translation, source, index) {
      const host = segmentOf(span, row);
      removeTranslationOf(host);
      row.setAttribute("data-engine-index", String(typeof index === "number" ? index : engineIndex(historyEngine())));
      const wrap = document.createElement("div");
      wrap.className = "translated-text";
      wrap.setAttribute("data-original-text", source);
      const body = newBody(span);
      body.textContent = softenBubbleTranslationNewlines(translation);
      wrap.appendChild(body);
      const note = cutNote(source);
      if (note) wrap.appendChild(note);
      placeAfter(host, span, wrap);
      mountRetranslateButton(row, span, body, source);
    }

    function createTranslationFailPlaceholder(row, span, source, error) {
      const host = segmentOf(span, row);
      removeTranslationOf(host);
      const wrap = document.createElement("div");
      wrap.className = "translated-text wa-chat-translate-fail-wrap";
      wrap.setAttribute("data-original-text", source);
      wrap.setAttribute("data-engine-index", row.getAttribute("data-engine-index") || String(engineIndex(historyEngine())));
      const body = newBody(span, "wa-chat-translate-fail");
      const label = document.createElement("span");
      label.className = "wa-chat-translate-fail-label";
      if (error !== undefined && isSizeRefusal(error)) showText(label, "messageTooLong");
      else label.textContent = text("chatHistoryEngineAbnormal");
      const btn = document.createElement("button");
      btn.type = "button";
      btn.className = "wa-chat-switch-engine-btn";
      btn.textContent = text("composerSwitchEngine");
      btn.title = text("composerSwitchEngine");
      btn.addEventListener("click", function (event) {
        event.preventDefault();
        event.stopPropagation();
        section(function () {
          switchGlobalChatHistoryEngineAndRetry(btn, row, span, source);
        });
      });
      body.appendChild(label);
      body.appendChild(btn);
      wrap.appendChild(body);
      placeAfter(host, span, wrap);
      mountRetranslateButton(row, span, body, source);
    }

    function isLive(row, span) {
      return row.isConnected && span.isConnected;
    }

    // ----- retranslation and engine switching -------------------------------

    function setButtonEnabled(btn, on) {
      if (!btn) return;
      btn.disabled = !on;
      btn.style.opacity = on ? "0.8" : "0.6";
    }

    function handleRetranslate(row, span, btn, sourceText) {
      const host = segmentOf(span, row);
      const wrap = Array.from(host.children).find(function (el) {
        return el.classList.contains("translated-text");
      });
      const source = sourceText || (wrap && wrap.getAttribute("data-original-text")) || row.getAttribute("data-original-text") ||
        extractWaBubblePlainText(span);
      if (!source) return;
      const stored = parseInt(row.getAttribute("data-engine-index"), 10);
      const currentIndex = stored >= 0 && stored < TRANSLATION_ENGINES.length ? stored : engineIndex(historyEngine());
      const current = TRANSLATION_ENGINES[currentIndex];
      const body = bodyOf(host);
      showStatus(body, "retranslating");
      setButtonEnabled(btn, false);

      const order = RETRANSLATE_ENGINE_ORDER;
      const start = row.getAttribute("data-retranslated") === "1" && has(order, current) ? order.indexOf(current) + 1 : 0;
      let next = "";
      for (let i = 0; i < order.length; i++) {
        const candidate = order[(start + i) % order.length];
        if (isEngineUsable(candidate)) {
          next = candidate;
          break;
        }
      }
      if (!next) next = "google_web";
      showStatus(body, "translatingWithEngine", { engineId: next });
      row.setAttribute("data-engine-index", String(engineIndex(next)));
      row.setAttribute("data-retranslated", "1");

      const target = cfg.targetLang || uiUserLang();
      const generationAtStart = generation;
      function failed(key, vars) {
        setButtonEnabled(btn, true);
        const shown = bodyOf(host);
        if (shown && isLive(row, span)) {
          shown.classList.remove("wa-translating-status");
          showText(shown, key, vars);
          mountRetranslateButton(row, span, shown, source);
        }
      }
      callTranslate(source, target, next, null).then(
        function (result) {
          const v = softenBubbleTranslationNewlines(String(result).trim());
          if (!v) {
            failed("translateFailRetry");
            return;
          }
          rememberTranslation(row, source, v, target, next);
          rememberChoice(row, source, v, target, next);
          if (isLive(row, span) && generationAtStart === generation) renderTranslation(row, span, v, source, engineIndex(next));
        },
        function (e) {
          const detail = errorText(e).trim();
          if (detail) failed("translateFailEngineDetail", { engineId: next, detail: detail });
          else failed("translateFailRetry");
        },
      );
    }

    function failTargets(row, span, source) {
      const panel = waIoPanelRoot();
      const targets = [];
      const seen = new Set();
      if (panel) {
        for (const wrap of Array.from(panel.querySelectorAll(".wa-chat-translate-fail-wrap"))) {
          const host = wrap.parentElement;
          if (!host) continue;
          const textEl = Array.from(host.querySelectorAll(TEXT_SELECTOR)).find(function (el) {
            return !el.closest(".translated-text");
          });
          const r = textEl ? findBubbleFromSpan(textEl) : null;
          if (!textEl || !r || seen.has(textEl)) continue;
          seen.add(textEl);
          targets.push({ row: r, span: textEl, source: wrap.getAttribute("data-original-text") || extractWaBubblePlainText(textEl) });
        }
      }
      if (!targets.length) targets.push({ row: row, span: span, source: source });
      return targets;
    }

    function retryChatMessageWithGlobalEngine(t, engine) {
      const host = segmentOf(t.span, t.row);
      if (busy.has(host)) return;
      busy.add(host);
      t.row.setAttribute("data-engine-index", String(engineIndex(engine)));
      showStatus(bodyOf(host), "translatingWithEngine", { engineId: engine });
      const btn = t.row.querySelector(".wa-retranslate-btn");
      setButtonEnabled(btn, false);
      const target = cfg.targetLang;
      const context = has(CONTEXT_ENGINES, engine) ? chatContext(t.row, t.source) : [];
      translateHistoryWithChain(t.source, engine, target, context)
        .then(
          function (result) {
            const v = softenBubbleTranslationNewlines(String(result).trim());
            if (v) rememberTranslation(t.row, t.source, v, target, engine);
            if (!isLive(t.row, t.span)) return;
            if (v) renderTranslation(t.row, t.span, v, t.source, engineIndex(engine));
            else createTranslationFailPlaceholder(t.row, t.span, t.source);
          },
          function (e) {
            dlog(cut("translate fail: " + errorText(e)));
            if (isLive(t.row, t.span)) createTranslationFailPlaceholder(t.row, t.span, t.source, e);
          },
        )
        .then(function () {
          busy.delete(host);
          setButtonEnabled(btn, true);
        });
    }

    function switchGlobalChatHistoryEngineAndRetry(btn, row, span, source) {
      btn.disabled = true;
      const targets = failTargets(row, span, source);
      const list = CHAT_HISTORY_TRANSLATION_ENGINES;
      const current = historyEngine();
      const from = list.indexOf(current);
      let next = current;
      for (let i = 1; i <= list.length; i++) {
        const candidate = list[(from + i) % list.length];
        if (candidate !== current && isEngineUsable(candidate)) {
          next = candidate;
          break;
        }
      }
      cfg.historyEngine = next;
      const published = window.__ombrelinTranslateCfg;
      if (published && typeof published === "object") published.historyEngine = next;
      const boot = window.__ombrelinTranslateBoot;
      if (boot && typeof boot === "object") boot.historyEngine = next;
      invokeChecked("set_chat_history_engine", { engine: next }).catch(function (e) {
        dlog(cut("set_chat_history_engine fail: " + errorText(e)));
      });
      btn.disabled = false;
      for (const t of targets) {
        const label = segmentOf(t.span, t.row).querySelector(".wa-chat-translate-fail-label");
        if (label) showText(label, "chatHistoryEngineSwitched", { engineId: next });
      }
      for (const t of targets) retryChatMessageWithGlobalEngine(t, next);
    }

    // ----- the scan -----------------------------------------------------------

    const queue = [];
    const busy = new Set();
    let active = 0;
    let lastScanLog = 0;
    let lastScanLine = "";
    // Counts the changes of target language or engine: a job started before
    // one renders nothing.
    let generation = 0;

    function collectTextElementsForVisibleScan(panel) {
      const rows = Array.from(rowsInView).filter(function (row) {
        return row.isConnected && panel.contains(row);
      });
      if (!rows.length) return Array.from(panel.querySelectorAll(TEXT_SELECTOR));
      const out = [];
      const seen = new Set();
      for (const row of rows) {
        for (const el of Array.from(row.querySelectorAll(TEXT_SELECTOR))) {
          if (seen.has(el)) continue;
          seen.add(el);
          out.push(el);
        }
      }
      return out;
    }

    // The message of a text element when the scan may handle it: {row, host,
    // text}; null for an element to skip.
    function candidateOf(span, panel, handled, family) {
      if (!panel.contains(span) || span.closest(".translated-text")) return null;
      const row = findBubbleFromSpan(span);
      if (!row) return null;
      const outer = span.parentElement ? span.parentElement.closest(TEXT_SELECTOR) : null;
      if (outer && row.contains(outer)) return null;
      if (isOwnRow(row)) return null;
      const host = segmentOf(span, row);
      if (handled.has(host) || host.querySelector(".translated-text")) return null;
      handled.add(host);
      const mark = host.getAttribute("data-wa-same-lang-skip");
      if (mark !== null) {
        if (normalizeLangFamily(mark) === family) return null;
        host.removeAttribute("data-wa-same-lang-skip");
      }
      if (!panel.contains(row)) return null;
      const source = extractWaBubblePlainText(span);
      if (!source.trim()) return null;
      row.setAttribute("data-original-text", source);
      return { row: row, host: host, text: source };
    }

    function userLangNow() {
      return cfg.targetLang || window.userSourceLang || uiUserLang();
    }

    function showFromMemory(row, span, source) {
      const choice = readChoice(memGet(choiceKey(row, source, cfg.targetLang)));
      if (choice) {
        renderChoice(row, span, choice, source);
        return true;
      }
      const hit = memLookup(cacheKeys(row, source, cfg.targetLang, historyEngine()));
      if (hit === undefined) return false;
      renderTranslation(row, span, hit, source, engineIndex(historyEngine()));
      return true;
    }

    function translateVisibleMessages() {
      if (!cfg.enabled || !cfg.incoming || !document.getElementById(STYLE_ID)) return;
      const panel = waIoPanelRoot();
      if (!panel) return;
      const userLang = userLangNow();
      const family = normalizeLangFamily(userLang);
      const spans = collectTextElementsForVisibleScan(panel);
      const handled = new Set();
      let added = 0;
      for (const span of spans) {
        try {
          const found = candidateOf(span, panel, handled, family);
          if (!found) continue;
          if (showFromMemory(found.row, span, found.text)) continue;
          if (!isInViewport(found.row)) continue;
          if (busy.has(found.host)) continue;
          busy.add(found.host);
          queue.push({ row: found.row, span: span, host: found.host, text: found.text });
          added += 1;
        } catch (_) {
          // one odd message does not stop the scan
        }
      }
      pumpQueue();
      // A scan that found what the last logged one did is not logged again:
      // at rest the page scans without end.
      const scanLine = "translate scan spans=" + spans.length + " add=" + added + " q=" + queue.length + " act=" + active;
      if (added > 0 || (scanLine !== lastScanLine && now() - lastScanLog > 5000)) {
        lastScanLog = now();
        lastScanLine = scanLine;
        dlog(scanLine);
      }
    }

    // Translations under way, by text key: a second message with the same
    // text waits for the first one's request instead of sending its own. The
    // context engines answer per message and share nothing.
    const inflight = new Map();

    function sharedTranslation(job, eng, target, keys) {
      if (has(CONTEXT_ENGINES, eng)) return translateHistoryWithChain(job.text, eng, target, chatContext(job.row, job.text));
      const running = inflight.get(keys.textKey);
      if (running) return running;
      const started = translateHistoryWithChain(job.text, eng, target, []);
      inflight.set(keys.textKey, started);
      const forget = function () {
        inflight.delete(keys.textKey);
      };
      started.then(forget, forget);
      return started;
    }

    function runJob(job) {
      const eng = historyEngine();
      const target = cfg.targetLang;
      const userLang = userLangNow();
      const generationAtStart = generation;
      const current = function () {
        return generationAtStart === generation && isLive(job.row, job.span);
      };
      job.row.setAttribute("data-engine-index", String(engineIndex(eng)));
      const keys = cacheKeys(job.row, job.text, target, eng);
      const mem = memLookup(keys);
      if (mem !== undefined) {
        if (current()) renderTranslation(job.row, job.span, mem, job.text, engineIndex(eng));
        return Promise.resolve();
      }
      // Stored, or from the engine.
      const fetchTranslation = function () {
        return dbGet(keys.idKey)
          .then(function (hit) {
            return hit !== undefined ? hit : dbGet(keys.textKey);
          })
          .then(function (hit) {
            // Another message of the same text may have finished meanwhile.
            return hit !== undefined ? hit : memLookup(keys);
          })
          .then(function (hit) {
            if (hit !== undefined) {
              memSet(keys.textKey, hit);
              if (keys.idKey) memSet(keys.idKey, hit);
              if (current()) renderTranslation(job.row, job.span, hit, job.text, engineIndex(eng));
              return undefined;
            }
            return sharedTranslation(job, eng, target, keys).then(
              function (result) {
                const v = softenBubbleTranslationNewlines(String(result).trim());
                if (v) rememberTranslation(job.row, job.text, v, target, eng);
                if (!current()) return;
                if (v) renderTranslation(job.row, job.span, v, job.text, engineIndex(eng));
                else createTranslationFailPlaceholder(job.row, job.span, job.text);
              },
              function (e) {
                dlog(cut("translate fail: " + errorText(e)));
                if (current()) createTranslationFailPlaceholder(job.row, job.span, job.text, e);
              },
            );
          });
      };
      return dbGet(choiceKey(job.row, job.text, target))
        .then(function (stored) {
          const choice = readChoice(stored);
          if (!choice) return isSameAsUserLang(job.text, userLang);
          if (current()) renderChoice(job.row, job.span, choice, job.text);
          return null;
        })
        .then(function (same) {
          if (same === false) return fetchTranslation();
          if (same && current()) job.host.setAttribute("data-wa-same-lang-skip", userLang);
          return undefined;
        });
    }

    function pumpQueue() {
      while (active < MAX_ACTIVE && queue.length) {
        const job = queue.shift();
        active += 1;
        const stale = generation;
        const done = function () {
          busy.delete(job.host);
          active -= 1;
          // A job of an earlier language or engine leaves its message for
          // the next scan.
          if (stale !== generation) scheduleScan(50);
          pumpQueue();
        };
        let running;
        try {
          running = runJob(job);
        } catch (_) {
          running = Promise.resolve();
        }
        running.then(done, done);
      }
    }

    function restoreCachedTranslationsSync() {
      if (!cfg.enabled || !cfg.incoming || memCache.size === 0) return;
      const panel = waIoPanelRoot();
      if (!panel) return;
      const family = normalizeLangFamily(userLangNow());
      const handled = new Set();
      for (const span of Array.from(panel.querySelectorAll(TEXT_SELECTOR))) {
        try {
          const found = candidateOf(span, panel, handled, family);
          if (found) showFromMemory(found.row, span, found.text);
        } catch (_) {
          // next message
        }
      }
    }

    // Shown translations were made for another language or engine: they go,
    // and the next scan translates anew. Messages still waiting stay queued:
    // a job takes the language and engine in force when it starts.
    function clearShownTranslations() {
      generation += 1;
      const waiting = queue.splice(0);
      for (const job of waiting) {
        if (isLive(job.row, job.span)) queue.push(job);
        else busy.delete(job.host);
      }
      for (const el of Array.from(document.querySelectorAll(".translated-text, .wa-retranslate-btn"))) el.remove();
      for (const row of Array.from(document.querySelectorAll("[data-retranslated]"))) row.removeAttribute("data-retranslated");
    }

    // ----- observers ----------------------------------------------------------

    let observedPanel = null;
    let panelObserver = null;
    let rowObserver = null;
    let observedRows = new WeakSet();
    let rowsInView = new Set();

    function isOwnNode(node) {
      return node.nodeType === 1 && (node.matches(OWN_NODES) || !!node.closest(OWN_NODES));
    }

    function onlyOwnChanges(records) {
      return records.every(function (r) {
        if (r.target && r.target.nodeType === 1 && r.target.closest(OWN_NODES)) return true;
        const nodes = Array.from(r.addedNodes).concat(Array.from(r.removedNodes));
        return nodes.length > 0 && nodes.every(isOwnNode);
      });
    }

    function observeRows(panel) {
      if (typeof IntersectionObserver !== "function") return;
      if (!rowObserver) {
        rowObserver = new IntersectionObserver(
          function (entries) {
            let entered = false;
            for (const e of entries) {
              if (e.isIntersecting) {
                rowsInView.add(e.target);
                entered = true;
              } else {
                rowsInView.delete(e.target);
              }
            }
            if (entered) {
              section(restoreCachedTranslationsSync);
              scheduleScan(80);
            }
          },
          { root: null, rootMargin: "120px 0px 120px 0px", threshold: 0 },
        );
      }
      for (const row of Array.from(panel.querySelectorAll('[data-id][role="row"], [role="row"]'))) {
        if (observedRows.has(row)) continue;
        observedRows.add(row);
        rowObserver.observe(row);
      }
    }

    function ensurePanelObservers() {
      const panel = waIoPanelRoot();
      if (!panel) {
        scheduleScan(400);
        return;
      }
      if (panel !== observedPanel) {
        rowsInView = new Set();
        observedRows = new WeakSet();
        if (panelObserver) panelObserver.disconnect();
        if (rowObserver) rowObserver.disconnect();
        rowObserver = null;
        observedPanel = panel;
        panelObserver = new MutationObserver(function (records) {
          if (onlyOwnChanges(records)) return;
          section(restoreCachedTranslationsSync);
          section(function () {
            observeRows(panel);
          });
          scheduleScan(50);
        });
        panelObserver.observe(panel, { childList: true, subtree: true });
        section(restoreCachedTranslationsSync);
        scheduleScan(100);
      }
      observeRows(panel);
    }

    // ----- configuration ------------------------------------------------------

    // The texts of the buttons and placeholders already shown, in the
    // interface language now in force.
    function refreshShownTexts() {
      for (const btn of Array.from(document.querySelectorAll(".wa-retranslate-btn:not(:disabled)"))) {
        btn.title = text("retranslate");
        btn.setAttribute("aria-label", text("retranslate"));
      }
      // A label telling of an engine switch under way keeps its text.
      const abnormal = [ZH.chatHistoryEngineAbnormal, EN.chatHistoryEngineAbnormal];
      const pack = window.__ombrelinPageI18n;
      if (pack && pack.EN) abnormal.push(pack.EN.chatHistoryEngineAbnormal);
      for (const label of Array.from(document.querySelectorAll(".wa-chat-translate-fail-label"))) {
        if (has(abnormal, label.textContent)) label.textContent = text("chatHistoryEngineAbnormal");
      }
      for (const btn of Array.from(document.querySelectorAll(".wa-chat-switch-engine-btn:not(:disabled)"))) {
        btn.textContent = text("composerSwitchEngine");
        btn.title = text("composerSwitchEngine");
      }
      redrawShownTexts();
    }

    const PHRASE_MEMBERS = ["quickPhrasesJson", "quickPhrasesSyncMetaJson"];

    function applyConfig(c) {
      if (!c || typeof c !== "object") return;
      const appliedBefore = configApplied;
      configApplied = true;
      const before = cfg.targetLang + "\n" + historyEngine();
      const uiLangBefore = cfg.uiLang;
      // The program hands over what changed only: a member left out keeps
      // its value.
      if ("enabled" in c) cfg.enabled = !!c.enabled;
      if ("incoming" in c) cfg.incoming = c.incoming !== false;
      for (const k of ["compose", "autoSend", "inlineBtn"].concat(SHOW_FIELDS)) {
        if (typeof c[k] === "boolean") cfg[k] = c[k];
      }
      for (const k of ["engine", "historyEngine"]) {
        if (typeof c[k] === "string" && c[k].trim()) cfg[k] = c[k].trim();
      }
      for (const k of ["sourceLang", "defaultCustomerLang"]) {
        if (typeof c[k] === "string") cfg[k] = langList().isAutoLang(c[k]) ? "auto" : c[k].trim();
      }
      if (typeof c.textColor === "string" && c.textColor.trim()) cfg.textColor = normalizeTextColor(c.textColor);
      if (typeof c.fontSize === "number" && c.fontSize > 0) cfg.fontSize = normalizeFontSize(c.fontSize);
      for (const k of KEY_FIELDS.concat(["quickPhrasesJson", "quickPhrasesSyncMetaJson"])) {
        if (typeof c[k] === "string") cfg[k] = c[k];
      }
      if (typeof c.uiLang === "string" && c.uiLang.trim()) {
        const v = c.uiLang.trim().toLowerCase();
        cfg.uiLang = v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
      }
      cfg.targetLang = langList().userLang(cfg.sourceLang, cfg.uiLang);

      window.userSourceLang = cfg.targetLang;
      window.userSourceLangSetting = cfg.sourceLang;
      window.defaultTargetLang = cfg.defaultCustomerLang;
      window.__ombrelinTranslateCfg = cfg;

      // A later change of the quick phrases alone (another page's save,
      // handed to every page once a second while it saves) changes nothing
      // the translation shows: the phrases bar follows the event, and the
      // chat is not scanned again.
      const keys = Object.keys(c);
      if (appliedBefore && keys.length > 0 && keys.every((k) => PHRASE_MEMBERS.includes(k))) {
        announceConfig();
        return;
      }

      dlog("translate cfg on=" + cfg.enabled + " in=" + cfg.incoming + " lang=" + cfg.targetLang + " composeEng=" +
        cfg.engine + " historyEng=" + cfg.historyEngine + " color=" + cfg.textColor + " size=" + cfg.fontSize);

      if (before !== cfg.targetLang + "\n" + historyEngine()) section(clearShownTranslations);
      if (uiLangBefore !== cfg.uiLang) section(refreshShownTexts);
      section(ensureStyle);
      section(refreshAppearance);
      scheduleScan(80);
      announceConfig();
    }

    function announceConfig() {
      try {
        window.dispatchEvent(new CustomEvent("ombrelin-translate-config", { detail: cfg }));
      } catch (_) {
        // listeners fail on their own
      }
    }

    // ----- helpers object ---------------------------------------------------

    const helpers = {
      getCfg: function () {
        return cfg;
      },
      invokeTranslate: invokeTranslate,
      normalizeLangFamily: normalizeLangFamily,
      identifyLanguage: identifyLanguage,
      isSameAsUserLang: isSameAsUserLang,
      scheduleScan: scheduleScan,
      findComposeRoot: findComposeRoot,
      findComposeInput: findComposeInput,
      setEditableText: setEditableText,
    };
    // The DOM mutation bus was published on the earlier object.
    if (window.__ombrelinDomMutationBus) helpers.domMutationBus = window.__ombrelinDomMutationBus;
    window.__ombrelinTranslateHelpers = helpers;

    // ----- start-up -------------------------------------------------------------

    let started = false;
    let keptConfig = null;

    window.__ombrelinApplyTranslateConfig = function (c) {
      if (!started) {
        // Changes that come before the start add up.
        if (c && typeof c === "object") keptConfig = Object.assign({}, keptConfig, c);
        return;
      }
      section(function () {
        applyConfig(c);
      });
    };

    function tick() {
      section(ensurePanelObservers);
      section(restoreCachedTranslationsSync);
      scheduleScan(0);
    }

    function start() {
      if (started) return;
      if (!document.documentElement) {
        setTimeout(start, 200);
        return;
      }
      try {
        const bus = window.__ombrelinDomMutationBus;
        const onChange = function () {
          section(ensurePanelObservers);
          scheduleScan(250);
        };
        if (bus && typeof bus.register === "function") {
          bus.register(onChange, { id: "native-translate" });
        } else {
          new MutationObserver(onChange).observe(document.body || document.documentElement, { childList: true, subtree: true });
        }
        started = true;
        // Runs again as soon as the page is shown.
        everyShown(tick, 2500);
        window.addEventListener("focus", tick);
        section(ensurePanelObservers);
        warmMemCacheFromDb();
        const boot = window.__ombrelinTranslateBoot;
        const first = keptConfig || (boot && typeof boot === "object" ? boot : null);
        keptConfig = null;
        if (first) {
          section(function () {
            applyConfig(first);
          });
        } else {
          // The host's configuration follows this script in the same
          // injection: the stand-in applies only if none came by then, so
          // that nothing runs (or is logged) in a language the user never
          // chose.
          setTimeout(function () {
            if (configApplied) return;
            section(function () {
              applyConfig({ enabled: true, incoming: true, compose: true });
            });
          }, 0);
        }
        dlog("translate: bridge ready (Vellumbrook $)");
      } catch (e) {
        started = false;
        dlog(cut("translate start err: " + errorText(e)));
      }
    }

    section(start);
    setTimeout(start, 500);
    setTimeout(start, 1500);
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);

    section(function () {
      Object.defineProperty(window, "__ombrelinTranslateProbe", {
        value: Object.freeze({
          MEM_CACHE_MAX: MEM_CACHE_MAX,
          memCacheSize: function () {
            return memCache.size;
          },
          memCacheHas: function (key) {
            return memCache.has(key);
          },
          cacheKeys: cacheKeys,
          extract: extractWaBubblePlainText,
          soften: softenBubbleTranslationNewlines,
          normalizeTextColor: normalizeTextColor,
          normalizeFontSize: normalizeFontSize,
          findBubbleFromSpan: findBubbleFromSpan,
        }),
        configurable: true,
      });
    });
  })();


  // ---------------------------------------------------------------------
  // Legacy clean-up and business badge: removes left-overs of older page
  // versions, and marks business chats in the chat list (data-ob-badge)
  // while the translate config's showBusinessBadge / showBadge is on.

  const LEGACY_PERIOD_MS = 2500;
  const LEGACY_IDS = ["ombrelin-phrases-bar", "ombrelin-tr-btn", "ombrelin-country-tip"];
  const LEGACY_CLASSES = ["ombrelin-customer-lang-btn", "ombrelin-customer-lang-popup", "ombrelin-followup-btn"];
  const BADGE_STYLE = "margin-left:4px;font-size:10px;padding:0 4px;border-radius:4px;background:#25d366;color:#fff;";

  function bizBadgeText() {
    const i18n = window.__ombrelinPageI18n;
    if (i18n && typeof i18n.t === "function" && typeof i18n.getUiLang === "function") {
      return String(i18n.t(i18n.getUiLang(), "bizBadge", "商"));
    }
    return "商";
  }

  function legacyPass() {
    for (const id of LEGACY_IDS) {
      const el = document.getElementById(id);
      if (el) el.remove();
    }
    for (const cls of LEGACY_CLASSES) {
      for (const el of Array.from(document.getElementsByClassName(cls))) el.remove();
    }
    const badgeText = bizBadgeText();
    for (const badge of Array.from(document.querySelectorAll(".ob-biz-badge"))) {
      if (badge.textContent !== badgeText) badge.textContent = badgeText;
    }
    const cfg = window.__ombrelinTranslateCfg;
    if (!cfg || (cfg.showBusinessBadge !== true && cfg.showBadge !== true)) return;
    for (const cell of Array.from(document.querySelectorAll('[data-testid="cell-frame-container"]:not([data-ob-badge])'))) {
      const business = cell.querySelector('[data-testid="business-name"], [data-testid="business"]');
      if (!business) continue;
      cell.setAttribute("data-ob-badge", "1");
      const badge = document.createElement("span");
      badge.className = "ob-biz-badge";
      badge.textContent = bizBadgeText();
      badge.setAttribute("style", BADGE_STYLE);
      business.appendChild(badge);
    }
  }

  section(function () {
    section(legacyPass);
    everyShown(function () {
      section(legacyPass);
    }, LEGACY_PERIOD_MS);
    window.addEventListener("ombrelin-translate-config", function () {
      section(legacyPass);
    });
  });

  // ---------------------------------------------------------------------
  // Account-tab keys: F2 and F3 move to the previous and next account tab.

  function onTabKey(event) {
    if (event.key !== "F2" && event.key !== "F3") return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    invoke("cycle_account_tab", { delta: event.key === "F2" ? -1 : 1 });
  }

  section(function () {
    try {
      window.addEventListener("keydown", onTabKey, true);
    } catch (_) {
      document.addEventListener("keydown", onTabKey, true);
    }
  });

  // ---------------------------------------------------------------------
  // Visible-contacts export (a diagnostic): the names of the chat-list rows
  // now in the page, downloaded as JSON.

  function exportVisibleContacts() {
    const names = [];
    for (const row of Array.from(document.querySelectorAll('[data-testid="cell-frame-container"]'))) {
      const el = row.querySelector('[data-testid="cell-frame-title"]') || row.querySelector("span[dir='auto']");
      const name = el ? String(el.textContent || "").trim() : "";
      if (name) names.push({ name: name });
    }
    try {
      const blob = new Blob([JSON.stringify(names, null, 2)], { type: "application/json" });
      const url = URL.createObjectURL(blob);
      const a = document.createElement("a");
      a.href = url;
      a.download = "ombrelin-contacts-" + now() + ".json";
      a.style.display = "none";
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(function () {
        URL.revokeObjectURL(url);
      }, 0);
    } catch (e) {
      dlog("contacts export fail: " + String((e && e.message) || e));
    }
    return names.length;
  }

  section(function () {
    window.__ombrelinExportVisibleContacts = exportVisibleContacts;
  });

  // ---------------------------------------------------------------------
  // Diagnostic objects (last, once every section has added to them)

  section(function () {
    const probes = {
      __ombrelinProfileProbe: profileProbe,
      __ombrelinNotificationProbe: notificationProbe,
      __ombrelinUnreadProbe: unreadProbe,
    };
    for (const name of Object.keys(probes)) {
      Object.defineProperty(window, name, { value: Object.freeze(probes[name]), configurable: true });
    }
  });

  dlog("translate: helper modules ready");
})();
