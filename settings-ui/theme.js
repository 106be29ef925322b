"use strict";
// The theme model of the local pages: the eleven theme names in their fixed
// order, unknown names mapped to "light", "system" shown as the dark look,
// and the stamp on the document (the chosen and the resolved theme on the
// root element, the page's theme-color).
(function () {
  const THEMES = Object.freeze([
    "system", "light", "dark", "midnight", "forest", "graphite", "ocean", "blush", "lavender", "candy", "aurora",
  ]);

  const THEME_COLORS = Object.freeze({
    light: "#f2f7f5",
    dark: "#0d1512",
    midnight: "#08121f",
    forest: "#071a13",
    graphite: "#101317",
    ocean: "#071a21",
    blush: "#fff2f4",
    lavender: "#f5f1fc",
    candy: "#fff3f9",
    aurora: "#f7f3fb",
  });

  function normalize(theme) {
    return typeof theme === "string" && THEMES.indexOf(theme) >= 0 ? theme : "light";
  }

  // "system" always resolves to the dark look; the preference is accepted
  // for callers that pass it and has no effect.
  function effective(theme, prefersDark) {
    const choice = normalize(theme);
    return choice === "system" ? "dark" : choice;
  }

  function apply(doc, theme, prefersDark) {
    const choice = normalize(theme);
    const resolved = effective(choice, prefersDark);
    const rootEl = doc.documentElement;
    rootEl.dataset.theme = resolved;
    rootEl.dataset.themeChoice = choice;
    const meta = doc.getElementById("theme_color");
    if (meta) meta.setAttribute("content", THEME_COLORS[resolved]);
    return choice;
  }

  window.OmbrelinTheme = Object.freeze({
    THEMES: THEMES,
    THEME_COLORS: THEME_COLORS,
    normalize: normalize,
    effective: effective,
    apply: apply,
  });
})();
