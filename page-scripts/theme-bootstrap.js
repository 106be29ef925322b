// Theme bootstrap of the program's local pages, run before their own scripts.
// The native side calls this function expression at once with the stored
// theme name; "system" shows as the dark palette.
(function (choice) {
  "use strict";
  function apply() {
    const root = document.documentElement;
    if (!root) return;
    root.dataset.theme = choice === "system" ? "dark" : choice;
    root.dataset.themeChoice = choice;
  }
  apply();
  document.addEventListener("readystatechange", apply, { once: true });
})
