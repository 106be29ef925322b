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
// Publishes window.__ombrelinLoadFeature(name) (a promise that settles once
// the feature's scripts have run) and window.__ombrelinFeatureLoaded(name),
// which the loaded scripts call last. Runs after the page configuration
// (window.__ombrelinTranslateBoot) is set.
(function () {
  "use strict";
  if (typeof window.__ombrelinLoadFeature === "function") return;

  const FEATURES = ["fx", "followup"];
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
  followConfig(window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot || {});
  if (followupStored()) load("followup").catch(function () {});
  window.addEventListener("ombrelin-translate-config", function (event) {
    followConfig(event && event.detail);
  });
})();
