"use strict";
// The theme model and the settings page's palettes.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile } = require("./harness");

function page(html) {
  const p = createPage({ invoke: null, clock: false, html });
  p.load("settings-ui/theme.js");
  p.theme = p.window.OmbrelinTheme;
  return p;
}

test("the theme list, normalisation and resolution", () => {
  const { theme } = page();
  assert.deepEqual(Array.from(theme.THEMES), [
    "system", "light", "dark", "midnight", "forest", "graphite", "ocean", "blush", "lavender", "candy", "aurora",
  ]);
  assert.ok(Object.isFrozen(theme) && Object.isFrozen(theme.THEMES) && Object.isFrozen(theme.THEME_COLORS));
  for (const [v, want] of [["unknown", "light"], ["Dark", "light"], ["dark", "dark"], [undefined, "light"], [null, "light"], ["", "light"], ["system", "system"], [" ocean", "light"]]) {
    assert.equal(theme.normalize(v), want, String(v));
  }
  assert.equal(theme.effective("system", false), "dark");
  assert.equal(theme.effective("system", true), "dark");
  assert.equal(theme.effective("blush", true), "blush");
  assert.equal(theme.effective("nope"), "light");
  assert.ok(!("system" in theme.THEME_COLORS));
  for (const name of theme.THEMES) if (name !== "system") assert.match(theme.THEME_COLORS[name], /^#[0-9a-f]{6}$/);
});

test("apply stamps the root element and the theme colour", () => {
  const p = page('<!doctype html><html><head><meta id="theme_color" name="theme-color" content=""></head><body></body></html>');
  const { theme, document: doc } = p;
  assert.equal(theme.apply(doc, "forest", false), "forest");
  assert.equal(doc.documentElement.dataset.theme, "forest");
  assert.equal(doc.documentElement.dataset.themeChoice, "forest");
  assert.equal(doc.getElementById("theme_color").getAttribute("content"), "#071a13");
  assert.equal(theme.apply(doc, "system", true), "system");
  assert.equal(doc.documentElement.dataset.theme, "dark");
  assert.equal(doc.documentElement.dataset.themeChoice, "system");
  assert.equal(doc.getElementById("theme_color").getAttribute("content"), "#0d1512");
  assert.equal(theme.apply(doc, "Neon"), "light");
  assert.equal(doc.documentElement.getAttribute("data-theme-choice"), "light");
  assert.equal(doc.getElementById("theme_color").getAttribute("content"), "#f2f7f5");
});

test("a page without the theme-colour element is stamped without error", () => {
  const { theme, document: doc } = page();
  assert.equal(theme.apply(doc, "candy"), "candy");
  assert.equal(doc.documentElement.dataset.theme, "candy");
});

// The palettes of style.css: one per resolved theme, each with the colour
// scheme and the sixteen properties.
function palettes() {
  const css = readRepoFile("settings-ui/style.css");
  const out = {};
  const re = /(:root(?:\[data-theme="([a-z]+)"\])?)\s*\{([^}]*)\}/g;
  let m;
  while ((m = re.exec(css))) {
    const name = m[2] || "light";
    const props = {};
    for (const decl of m[3].split(";")) {
      const i = decl.indexOf(":");
      if (i > 0) props[decl.slice(0, i).trim()] = decl.slice(i + 1).trim();
    }
    out[name] = props;
  }
  return out;
}

test("style.css has a full palette for every resolved theme", () => {
  const { theme } = page();
  const all = palettes();
  const props = [
    "--bg", "--rail", "--rail-text", "--rail-muted", "--surface", "--surface-soft", "--surface-raised", "--border",
    "--text", "--muted", "--accent", "--accent-strong", "--accent-soft", "--danger", "--shadow", "--focus-ring",
  ];
  const dark = new Set(["dark", "midnight", "forest", "graphite", "ocean"]);
  for (const name of theme.THEMES.filter((n) => n !== "system")) {
    const p = all[name];
    assert.ok(p, name);
    assert.deepEqual(Object.keys(p).sort(), ["color-scheme", ...props].sort(), name);
    assert.equal(p["color-scheme"], dark.has(name) ? "dark" : "light", name);
  }
  assert.equal(all.light["--accent"], "#087a60");
  assert.equal(all.dark["--accent-strong"], "#77e2bf");
  const leading = {
    midnight: ["#06101d", "#050c16", "#0b1827", "#f0f6ff", "#44d6c7", "#ff91a1"],
    blush: ["#fff2f4", "#512b38", "#fffafb", "#342229", "#ae4666", "#aa263e"],
    aurora: ["#f7f3fb", "#40364f", "#fffafd", "#30293a", "#7864a8", "#aa2c49"],
  };
  for (const [name, colours] of Object.entries(leading)) {
    const p = all[name];
    assert.deepEqual([p["--bg"], p["--rail"], p["--surface"], p["--text"], p["--accent"], p["--danger"]], colours, name);
  }
});
