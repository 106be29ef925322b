"use strict";
// The fingerprint spoof script in a jsdom page: what the page's browser
// objects report after it ran.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const root = path.join(__dirname, "..", "..");
const spoof = fs.readFileSync(path.join(root, "page-scripts", "fingerprint-spoof.js"), "utf8");
// The profile of the account "default", as the program writes it.
const stored = JSON.parse(fs.readFileSync(path.join(root, "tests", "accounts", "golden", "accounts_two.json"), "utf8"));
const profile = stored.accounts[0].fingerprint;

// Objects of the page's script world compared as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

// A page whose script world has WebGL context classes answering "real:<p>".
function page(published, { before = "" } = {}) {
  const dom = new JSDOM("<!doctype html><body></body>", { runScripts: "outside-only" });
  const w = dom.window;
  w.eval(
    "window.WebGLRenderingContext = class { getParameter(p) { return 'real:' + p; } };" +
      "window.WebGL2RenderingContext = class { getParameter(p) { return 'real2:' + p; } };" +
      before,
  );
  const text = (published === undefined ? "" : "window.__waFingerprint=" + published + ";\n") + spoof;
  w.eval(text);
  return { w, text };
}

test("an empty profile reports a Windows Chrome 143.0.0.0 and changes nothing else", () => {
  const { w } = page("{}");
  const before = new JSDOM("").window;
  const nav = w.navigator;
  assert.equal(nav.platform, "Win32");
  assert.equal(nav.hardwareConcurrency, 8);
  assert.equal(nav.deviceMemory, 8);
  assert.equal(nav.maxTouchPoints, 0);
  assert.deepEqual(plain(nav.languages), ["zh-CN", "zh", "en-US", "en"]);
  assert.equal(nav.language, "zh-CN");
  assert.equal(
    nav.userAgent,
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/143.0.0.0 Safari/537.36",
  );
  assert.equal(nav.appVersion, nav.userAgent.slice("Mozilla/".length));
  assert.equal(nav.userAgentData.platform, "Windows");
  assert.deepEqual(plain(nav.userAgentData.brands), [
    { brand: "Google Chrome", version: "143" },
    { brand: "Chromium", version: "143" },
    { brand: "Not_A Brand", version: "24" },
  ]);
  assert.equal(w.screen.width, before.screen.width);
  assert.equal(new w.WebGLRenderingContext().getParameter(37445), "real:37445");
  assert.equal(w.WebGLRenderingContext.prototype.__waFpPatched, undefined);
});

test("a stored profile is what the navigator, screen, time zone and WebGL report", async () => {
  const { w } = page(JSON.stringify(profile));
  const nav = w.navigator;
  assert.equal(nav.userAgent, profile.userAgent);
  assert.equal(nav.platform, "MacIntel");
  assert.equal(nav.vendor, "Google Inc.");
  assert.equal(nav.vendorSub, "");
  assert.equal(nav.productSub, "20030107");
  assert.equal(nav.webdriver, false);
  assert.equal(nav.hardwareConcurrency, profile.hardwareConcurrency);
  assert.equal(nav.deviceMemory, profile.deviceMemory);
  assert.equal(nav.pdfViewerEnabled, true);
  assert.equal(nav.userAgentData, nav.userAgentData, "one object at every read");
  assert.deepEqual(plain(nav.userAgentData), {
    brands: profile.brands,
    mobile: false,
    platform: "macOS",
  });

  const high = await nav.userAgentData.getHighEntropyValues(["platformVersion", "model", "screenSize"]);
  assert.deepEqual(Object.keys(high).sort(), ["model", "platformVersion"]);
  assert.equal(high.platformVersion, "13.6.0");
  assert.equal(high.model, "");
  const all = await nav.userAgentData.getHighEntropyValues([
    "architecture",
    "bitness",
    "uaFullVersion",
    "fullVersionList",
    "wow64",
    "formFactors",
  ]);
  assert.equal(all.architecture, "arm");
  assert.equal(all.bitness, "64");
  assert.equal(all.uaFullVersion, "143.0.7499.192");
  assert.equal(all.fullVersionList[0].version, "143.0.7499.192");
  assert.equal(all.wow64, false);
  assert.deepEqual(Array.from(all.formFactors), ["Desktop"]);
  assert.deepEqual(plain(await nav.userAgentData.getHighEntropyValues()), {});

  const langs = nav.languages;
  langs.push("fr");
  assert.deepEqual(plain(nav.languages), ["zh-CN", "zh", "en-US", "en"], "a fresh list at every read");

  assert.equal(w.screen, w.screen);
  assert.equal(w.screen.width, 1680);
  assert.equal(w.screen.availWidth, 1680);
  assert.equal(w.screen.availHeight, 1010);
  assert.equal(w.screen.pixelDepth, 24);
  assert.equal(w.screen.orientation.type, "landscape-primary");
  assert.equal(w.outerWidth, 1680);
  assert.equal(w.outerHeight, 1050);

  const formatter = new w.Intl.DateTimeFormat("en-US", { hour: "numeric" });
  assert.equal(formatter.resolvedOptions().timeZone, "Asia/Kuala_Lumpur");
  assert.equal(formatter.resolvedOptions().locale, "en-US");
  assert.equal(typeof formatter.format(new Date(0)), "string");
  assert.deepEqual(plain(w.Intl.DateTimeFormat.supportedLocalesOf(["en-US"])), ["en-US"]);
  assert.ok(formatter instanceof w.Intl.DateTimeFormat);

  const gl2 = new w.WebGL2RenderingContext();
  assert.equal(gl2.getParameter(37445), "Google Inc. (Apple)");
  assert.equal(gl2.getParameter(37446), profile.webgl.renderer);
  assert.equal(gl2.getParameter(7936), "real2:7936");
  assert.equal(new w.WebGLRenderingContext().getParameter(37445), "Google Inc. (Apple)");
});

test("running twice in one document wraps getParameter once", () => {
  const { w, text } = page(JSON.stringify(profile));
  const first = w.WebGLRenderingContext.prototype.getParameter;
  w.eval(text);
  assert.equal(w.WebGLRenderingContext.prototype.getParameter, first);
});

test("plugins and MIME types look like Chrome's PDF viewer, fresh at every read", () => {
  const { w } = page(JSON.stringify(profile));
  const plugins = w.navigator.plugins;
  assert.notEqual(plugins, w.navigator.plugins);
  assert.deepEqual(
    Array.from(plugins).map((p) => p.name),
    ["PDF Viewer", "Chrome PDF Viewer", "Chromium PDF Viewer"],
  );
  assert.equal(plugins.item(1).name, "Chrome PDF Viewer");
  assert.equal(plugins.item(7), null);
  assert.equal(plugins.namedItem("Chromium PDF Viewer"), plugins[2]);
  assert.equal(plugins.namedItem("Flash"), null);
  assert.equal(plugins[0].filename, "internal-pdf-viewer");
  assert.equal(plugins[0].length, 1);
  assert.equal(plugins[0][0].enabledPlugin, plugins[0]);
  assert.equal(plugins[0].namedItem("application/pdf"), plugins[0][0]);
  plugins.refresh();
  const mimes = w.navigator.mimeTypes;
  assert.equal(mimes.length, 1);
  assert.equal(mimes[0].type, "application/pdf");
  assert.equal(mimes[0].suffixes, "pdf");
  assert.equal(mimes[0].enabledPlugin.name, "PDF Viewer");
  assert.equal(mimes.namedItem("application/pdf"), mimes[0]);
  assert.equal(mimes.item(3), null);
});

test("the chrome object gets what a Chrome page has", () => {
  const { w } = page(JSON.stringify(profile), { before: "window.chrome = { runtime: {} };" });
  assert.equal(w.chrome.runtime, undefined);
  assert.deepEqual(plain(w.chrome.app), { isInstalled: false });
  assert.deepEqual(plain(w.chrome.csi()), {});
  const t = w.chrome.loadTimes();
  assert.equal(t.navigationType, "Other");
  assert.equal(t.connectionInfo, "h2");
  assert.ok(Math.abs(t.finishLoadTime - t.requestTime - 0.16) < 1e-6);
  const kept = page(JSON.stringify(profile), { before: "window.chrome = { runtime: { id: 'x' } };" }).w;
  assert.equal(kept.chrome.runtime.id, "x");
});

test("fallbacks fill a partial profile", async () => {
  const partial = Object.assign({}, profile, { fullVersionList: [], chromeMajor: null, uaWow64: "yes", formFactors: [] });
  delete partial.screen;
  delete partial.timezone;
  const { w } = page(JSON.stringify(partial));
  const v = await w.navigator.userAgentData.getHighEntropyValues(["fullVersionList", "wow64", "formFactors"]);
  assert.deepEqual(plain(v.fullVersionList), [
    { brand: "Google Chrome", version: "143.0.7499.192" },
    { brand: "Chromium", version: "143.0.7499.192" },
    { brand: "Not_A Brand", version: "24.0.0.0" },
  ]);
  assert.equal(v.wow64, false);
  assert.deepEqual(Array.from(v.formFactors), [], "an empty list stays empty");
  assert.notEqual(new w.Intl.DateTimeFormat().resolvedOptions().timeZone, undefined);
  assert.equal(w.screen.width, new JSDOM("").window.screen.width);
});

test("without a published profile, or with one that is not an object, nothing changes", () => {
  for (const published of [undefined, "42", "null", "'text'"]) {
    const { w } = page(published);
    assert.notEqual(w.navigator.platform, "Win32", String(published));
    assert.equal(w.navigator.userAgentData, undefined);
  }
});
