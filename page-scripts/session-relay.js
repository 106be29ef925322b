// Relays each publication of the cloud-session state (the membership script
// calls window.__ombrelinOnMembershipUpdate after setting the globals) to the
// quick-phrase module, which syncs on sign-in and clears on sign-out.
(function () {
  "use strict";
  window.__ombrelinOnMembershipUpdate = function () {
    try {
      if (typeof window.__ombrelinOnPhraseMembershipUpdate === "function") {
        window.__ombrelinOnPhraseMembershipUpdate();
      }
    } catch (_) {
      // A failing module must not stop the next publication.
    }
  };
})();
