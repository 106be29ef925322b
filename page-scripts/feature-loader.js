// Loads the account page's features that are not joined at document start,
// when they are first needed: the native side evaluates a feature's scripts
// into this page on load_page_feature (the page names a feature, never a
// script). Each feature is asked for once; a failed request may be tried
// again.
//   fx         the currency converter, on its first opening: until then
//              window.__ombrelinShowFxPopup stands in for it
//   followup   the follow-up to-dos, once the page configuration's
//              showFollowup is on (at start, or later), and at start while
//              the page's storage holds to-dos (switched off, they still
//              sync, and go up before a sign-out)
//   followup-langs  the follow-up to-dos' texts in languages other than
//              Chinese and English, when one of them is first asked for
//              (followup-i18n.js)
//   ai         the AI panels of the message rows (reply suggestions,
//              explanation), once the open conversation shows messages
//   voice      voice-to-text, once the open conversation shows messages
//   customer-lang  the customer-language button of the conversation header
//              (and the follow-up to-do button beside it), once a
//              conversation is open
//   country    the contacts' country and local time, once the chat list is
//              there while the country row or the converter's button is on
//              (at start, or later)
// The page's conditions are checked on the shared DOM mutation bus (paused
// while the page is hidden), and no more once every feature they load was
// asked for.
// Publishes window.__ombrelinLoadFeature(name) (a promise that settles once
// the feature's scripts have run) and window.__ombrelinFeatureLoaded(name),
// which the loaded scripts call last. Runs after the page configuration
// (window.__ombrelinTranslateBoot) is set.
(function () {
  "use strict";
  if (typeof window.__ombrelinLoadFeature === "function") return;

  const FEATURES = ["fx", "followup", "followup-langs", "ai", "voice", "country", "customer-lang"];
  const requests = Object.create(null);

  function invoke(cmd, args) {
    const api = window.__VELLUM__;
    const call = api && api.core && typeof api.core.invoke === "function" ? api.core.invoke : null;
    if (!call) return Promise.reject(new Error("native commands unavailable"));
    try {
      return Promise.resolve(call(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function load(name) {
    if (FEATURES.indexOf(name) < 0) return Promise.reject(new Error("unknown page feature"));
    if (requests[name]) return requests[name].promise;
    const request = {};
    request.promise = new Promise(function (resolve, reject) {
      request.resolve = resolve;
      request.reject = reject;
    });
    requests[name] = request;
    invoke("load_page_feature", { name: name }).catch(function (e) {
      if (requests[name] === request) delete requests[name];
      request.reject(e);
    });
    return request.promise;
  }

  window.__ombrelinFeatureLoaded = function (name) {
    const request = requests[name];
    if (request) request.resolve(true);
  };
  window.__ombrelinLoadFeature = load;

  if (typeof window.__ombrelinShowFxPopup !== "function") {
    const standIn = function (opts) {
      return load("fx").then(function () {
        const show = window.__ombrelinShowFxPopup;
        if (typeof show === "function" && show !== standIn) return show(opts);
        return undefined;
      });
    };
    window.__ombrelinShowFxPopup = standIn;
  }

  function config() {
    const cfg = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    return cfg && typeof cfg === "object" ? cfg : {};
  }
  function followupOn(cfg) {
    return !!cfg && typeof cfg === "object" && cfg.showFollowup !== false;
  }
  function followupStored() {
    try {
      return window.localStorage.getItem("wa_chrome_local:followupTodos") !== null;
    } catch (_) {
      return false;
    }
  }
  function followConfig(cfg) {
    if (followupOn(cfg)) load("followup").catch(function () {});
  }

  // What the page must show for a feature to be needed. A rejected load is
  // asked for again at a later check.
  const CONVERSATION_ROW =
    '[data-testid="conversation-panel-messages"] [data-id], ' +
    '[data-scrolltracepolicy="wa.web.conversation.messages"] [data-id], #main [data-id]';
  function conversationOpen() {
    const main = document.getElementById("main");
    if (main && !main.hidden && main.querySelector('header[data-testid="conversation-header"]')) return true;
    return !!document.querySelector(CONVERSATION_ROW);
  }
  const WHEN_SHOWN = [
    { names: ["customer-lang"], needed: conversationOpen },
    {
      names: ["ai", "voice"],
      needed: function () {
        return !!document.querySelector(CONVERSATION_ROW);
      },
    },
    {
      names: ["country"],
      needed: function () {
        const cfg = config();
        return (cfg.showCountry !== false || cfg.showFx !== false) && !!document.getElementById("side");
      },
    },
  ];
  const loaded = Object.create(null);
  let observer = null;
  function checkPage() {
    let waiting = false;
    for (const rule of WHEN_SHOWN) {
      const open = rule.names.filter(function (name) {
        return !loaded[name];
      });
      if (!open.length) continue;
      waiting = true;
      let needed = false;
      try {
        needed = rule.needed();
      } catch (_) {
        needed = false;
      }
      if (!needed) continue;
      open.forEach(function (name) {
        loaded[name] = true;
        load(name).catch(function () {
          loaded[name] = false;
        });
      });
    }
    if (waiting) return;
    const bus = window.__ombrelinDomMutationBus;
    if (bus && typeof bus.register === "function") bus.register(function () {}, { id: "feature-loader" });
    if (observer) observer.disconnect();
    observer = null;
  }
  function watchPage() {
    const bus = window.__ombrelinDomMutationBus;
    if (bus && typeof bus.register === "function") {
      bus.register(checkPage, { id: "feature-loader" });
    } else if (typeof MutationObserver === "function") {
      let pending = null;
      observer = new MutationObserver(function () {
        if (pending === null)
          pending = setTimeout(function () {
            pending = null;
            checkPage();
          }, 400);
      });
      observer.observe(document, { childList: true, subtree: true });
    }
    checkPage();
  }

  followConfig(config());
  if (followupStored()) load("followup").catch(function () {});
  watchPage();
  window.addEventListener("ombrelin-translate-config", function (event) {
    followConfig(event && event.detail);
    checkPage();
  });
})();
