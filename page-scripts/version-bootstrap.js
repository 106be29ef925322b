// Version bootstrap of the program's local pages, run before their own
// scripts. The native side calls this function expression at once with the
// program's version text.
(function (version) {
  "use strict";
  window.__ombrelinAppVersion = version;
  function apply() {
    document.querySelectorAll("[data-version-ref]").forEach((el) => {
      el.textContent = el.textContent.replace(/Vellumbrook v?[0-9.]+/, "Vellumbrook " + version);
    });
    const i18n = window.OmbrelinI18n;
    if (i18n && typeof i18n.apply === "function") i18n.apply(document);
  }
  apply();
  document.addEventListener("readystatechange", apply, { once: true });
})
