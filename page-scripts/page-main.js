// Core of every account page: the first script the account web view runs in
// its main frame, before the messaging service's own code. One
// self-invoking function in strict mode; each section is wrapped so that an
// exception in one leaves the others running, and nothing throws out of the
// script. Sections reach the native side only through invoke.
(function () {
  "use strict";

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
  // frozen into window.__ombrelinProfileProbe at the end of the script.
  const profileProbe = {};

  // ---------------------------------------------------------------------
  // Invoke wrapper

  function nativeInvoke() {
    const api = window.__VELLUM__;
    const core = api && api.core;
    return core && typeof core.invoke === "function" ? core.invoke : null;
  }

  // For reports whose outcome the page ignores: never rejects.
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
  // Diagnostic objects (last, once every section has added to them)

  section(function () {
    Object.defineProperty(window, "__ombrelinProfileProbe", {
      value: Object.freeze(profileProbe),
      configurable: true,
    });
  });
})();
