// Chat themes of an account page: the personality colour themes of the
// conversation area (midnight, forest, graphite, ocean, blush, lavender,
// candy, aurora). system, light and dark keep the service's own look; they
// only mark the page. The side navigation and the chat list are never
// restyled, and the colour scheme is set on the conversation only, so the
// service's emoji picker and composer keep their own.
//
// Installs window.__ombrelinApplyTheme(theme) (answers the normalised name)
// and window.OmbrelinChatTheme = {THEMES, normalize, buildCss, apply}. The
// host's appearance script calls __ombrelinApplyTheme at page start and
// after every settings change. Marks: data-ombrelin-theme on html, body and
// #app; style element #ombrelin-chat-theme.
(function () {
  "use strict";

  if (window.OmbrelinChatTheme) return;

  const THEMES = Object.freeze([
    "system", "light", "dark", "midnight", "forest", "graphite", "ocean", "blush", "lavender", "candy", "aurora",
  ]);
  const LIGHT_PALETTES = ["light", "blush", "lavender", "candy", "aurora"];
  const OWN_LOOK = ["system", "light", "dark"];
  const STYLE_ID = "ombrelin-chat-theme";
  const ATTR = "data-ombrelin-theme";

  function palette(page, panel, panelSoft, header, hover, active, incoming, outgoing, primary, secondary, icon, accent, wallpaper) {
    return Object.freeze({
      page, panel, panelSoft, header, hover, active, incoming, outgoing, primary, secondary, icon, accent,
      wallpaper: wallpaper || null,
    });
  }

  const PALETTES = Object.freeze({
    light: palette("#efeae2", "#ffffff", "#f7f5f3", "#f0f2f5", "#f5f6f6", "#e9edef", "#ffffff", "#d9fdd3", "#111b21", "#667781", "#54656f", "#00a884"),
    dark: palette("#0b141a", "#111b21", "#1f2c33", "#202c33", "#2a3942", "#2a3942", "#202c33", "#005c4b", "#e9edef", "#8696a0", "#aebac1", "#00a884"),
    midnight: palette("#060d18", "#0a1422", "#101d2d", "#101d2d", "#16263a", "#203651", "#0f1c2c", "#173354", "#edf6ff", "#a9bfd3", "#b7cce0", "#3dd6c6"),
    forest: palette("#06130e", "#0b1b14", "#10251b", "#10271d", "#153325", "#1c4131", "#0f2219", "#1b4a33", "#eef8f2", "#a6c4b4", "#b4d2c2", "#4cc38a"),
    graphite: palette("#0d0f12", "#15191e", "#1b2026", "#1d232a", "#242b33", "#2d3640", "#1a1f25", "#2b3540", "#f1f4f6", "#aeb7c0", "#bcc5ce", "#7aa2c8"),
    ocean: palette("#06151b", "#0a2029", "#0d2a35", "#0d2b37", "#113645", "#164457", "#0c2530", "#0f4255", "#eefbff", "#a3c6d3", "#b2d4e0", "#35c2e0"),
    blush: palette("#fff5f6", "#fffafb", "#fcecef", "#fcecef", "#f9dfe5", "#f4ccd6", "#ffffff", "#fde1e7", "#322126", "#725a62", "#785b65", "#b84669"),
    lavender: palette("#f8f5ff", "#fdfbff", "#f1ecfb", "#eee8fa", "#e6defa", "#d9ccf5", "#ffffff", "#e8defc", "#2c2438", "#685c78", "#6d6080", "#7c5cc4"),
    candy: palette("#fff7fb", "#fffdfd", "#fbeef5", "#f9eaf3", "#f6dcea", "#f0c8de", "#ffffff", "#fbdbe9", "#332530", "#745f6d", "#7a6373", "#d0458f"),
    aurora: palette("#f7f3fb", "#fffafd", "#f6f0fa", "#f4eef9", "#ece3f5", "#e0d2ef", "#ffffff", "#e5f4ec", "#30293a", "#6a6174", "#6e6479", "#5b8def",
      "linear-gradient(135deg, #fff1f5 0%, #f7f1ff 34%, #eef8ff 67%, #effbf4 100%)"),
  });

  let activeTheme = "light";
  let repairObserver = null;
  let pendingLoad = false;

  function normalize(theme) {
    const name = String(theme === undefined || theme === null ? "" : theme).trim().toLowerCase();
    return THEMES.indexOf(name) === -1 ? "light" : name;
  }

  function buildCss(theme) {
    const name = normalize(theme);
    if (OWN_LOOK.indexOf(name) !== -1) return "";
    const p = PALETTES[name];
    const image = p.wallpaper || "none";
    const scheme = LIGHT_PALETTES.indexOf(name) !== -1 ? "light" : "dark";
    const imp = " !important";
    const panels = [
      "#main",
      "[data-testid='conversation-panel-wrapper']",
      "[data-testid='conversation-panel-body']",
      "[data-testid='conversation-panel-messages']",
      "[data-asset-chat-background]",
      "[data-asset-chat-background-dark]",
      "[data-asset-chat-background-light]",
    ];
    const notMedia =
      ":not([style*='url(blob:']):not([style*='url(\"blob:']):not([style*='url(data:']):not([style*='url(\"data:'])";
    const inlineChildren = [
      "#main > div[style*='background']" + notMedia,
      "[data-testid='conversation-panel-wrapper'] > div[style*='background']" + notMedia,
      "[data-testid='conversation-panel-body'] > div[style*='background']" + notMedia,
    ];
    const pseudo = [];
    for (const s of ["#main", "#main > div", "[data-testid='conversation-panel-wrapper']",
      "[data-testid='conversation-panel-body']", "[data-testid='conversation-panel-messages']",
      "[data-asset-chat-background]"]) {
      pseudo.push(s + "::before", s + "::after");
    }
    const composer = ["[data-testid='conversation-compose-box-container']", "[data-testid='compose-box']"];
    const schemed = panels.slice(1, 4).concat(composer);
    return [
      "html[" + ATTR + "] {" +
        " --ombrelin-page: " + p.page + imp + ";" +
        " --ombrelin-panel: " + p.panel + imp + ";" +
        " --ombrelin-panel-soft: " + p.panelSoft + imp + ";" +
        " --ombrelin-header: " + p.header + imp + ";" +
        " --ombrelin-hover: " + p.hover + imp + ";" +
        " --ombrelin-active: " + p.active + imp + ";" +
        " --ombrelin-primary: " + p.primary + imp + ";" +
        " --ombrelin-secondary: " + p.secondary + imp + ";" +
        " --ombrelin-icon: " + p.icon + imp + ";" +
        " --ombrelin-accent: " + p.accent + imp + ";" +
        " --ombrelin-chat-wallpaper: " + image + imp + "; }",
      panels.join(",\n") + " {" +
        " --conversation-panel-background: " + p.page + imp + ";" +
        " --wallpaper-background: " + p.page + imp + ";" +
        " --chat-background: " + p.page + imp + ";" +
        " --WDS-systems-chat-background-wallpaper: " + p.page + imp + ";" +
        " background-color: " + p.page + imp + ";" +
        " background-image: " + image + imp + "; }",
      inlineChildren.join(",\n") + " { background-image: " + image + imp + "; }",
      pseudo.join(",\n") + " { background-image: none" + imp + "; }",
      "#main > header { background: " + p.header + imp + "; }",
      "#main > header [title] { color: " + p.primary + imp + "; }",
      composer.join(",\n") + " { background: " + p.panel + imp + "; }",
      schemed.join(",\n") + " { color-scheme: " + scheme + imp + "; }",
    ].join("\n");
  }

  function markTargets() {
    return [document.documentElement, document.body, document.getElementById("app")].filter(Boolean);
  }

  function setMarks(theme) {
    for (const el of markTargets()) {
      if (theme === "system") {
        el.removeAttribute(ATTR);
        if (el.style) el.style.removeProperty("color-scheme");
      } else {
        el.setAttribute(ATTR, theme);
      }
    }
  }

  function ensureStyle() {
    let style = document.getElementById(STYLE_ID);
    if (!style) {
      style = document.createElement("style");
      style.id = STYLE_ID;
      (document.head || document.documentElement).appendChild(style);
    }
    const css = buildCss(activeTheme);
    if (style.textContent !== css) style.textContent = css;
  }

  function repair() {
    try {
      if (activeTheme === "system") return;
      ensureStyle();
      for (const el of markTargets()) {
        if (el.getAttribute(ATTR) !== activeTheme) el.setAttribute(ATTR, activeTheme);
      }
    } catch (_) {
      // The next change tries again.
    }
  }

  function applyNow() {
    if (activeTheme === "system") {
      const style = document.getElementById(STYLE_ID);
      if (style) style.remove();
      setMarks("system");
      if (repairObserver) {
        repairObserver.disconnect();
        repairObserver = null;
      }
      return;
    }
    ensureStyle();
    setMarks(activeTheme);
    if (!repairObserver) {
      // The service may replace its head or body at any time.
      repairObserver = new MutationObserver(repair);
      repairObserver.observe(document.documentElement, { childList: true, subtree: true });
    }
  }

  function apply(theme) {
    activeTheme = normalize(theme);
    try {
      if (typeof document === "undefined" || !document) return activeTheme;
      if (!document.documentElement) {
        if (!pendingLoad) {
          pendingLoad = true;
          document.addEventListener(
            "DOMContentLoaded",
            function () {
              pendingLoad = false;
              try {
                applyNow();
              } catch (_) {
                // Applied again by the host's next call.
              }
            },
            { once: true },
          );
        }
        return activeTheme;
      }
      applyNow();
    } catch (_) {
      // Applied again by the host's next call.
    }
    return activeTheme;
  }

  window.OmbrelinChatTheme = Object.freeze({
    THEMES: Object.freeze(THEMES.slice()),
    normalize: normalize,
    buildCss: buildCss,
    apply: apply,
  });
  window.__ombrelinApplyTheme = apply;
})();
