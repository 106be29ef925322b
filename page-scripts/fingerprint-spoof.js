// Makes the page's browser objects report the account's profile, published
// just before this script as window.__waFingerprint. Runs in the page's own
// script world before any script of the page; reports nothing back.
(function () {
  "use strict";
  const fp = window.__waFingerprint;
  if (!fp || typeof fp !== "object") return;

  const isBlank = (v) =>
    v === undefined || v === null || v === "" || (Array.isArray(v) && v.length === 0);
  const orElse = (v, fallback) => (isBlank(v) ? fallback : v);
  const orDefault = (v, fallback) => (v === undefined || v === null ? fallback : v);

  const version = String(orElse(fp.chromeVersion, "143.0.0.0"));
  const major = String(orElse(fp.chromeMajor, version.split(".")[0]));
  const brands =
    Array.isArray(fp.brands) && fp.brands.length > 0
      ? fp.brands
      : [
          { brand: "Google Chrome", version: major },
          { brand: "Chromium", version: major },
          { brand: "Not_A Brand", version: "24" },
        ];
  const userAgent = String(
    orElse(
      fp.userAgent,
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
        version +
        " Safari/537.36",
    ),
  );
  const languages =
    Array.isArray(fp.languages) && fp.languages.length > 0 ? fp.languages.slice() : ["zh-CN", "zh", "en-US", "en"];
  const language = orElse(fp.language, orElse(languages[0], "zh-CN"));
  const uaPlatform = orElse(fp.uaPlatform, "Windows");
  const platformVersion = orElse(fp.uaPlatformVersion, "15.0.0");
  const architecture = orElse(fp.uaArchitecture, "x86");
  const bitness = orElse(fp.uaBitness, "64");
  const fullVersionList =
    Array.isArray(fp.fullVersionList) && fp.fullVersionList.length > 0
      ? fp.fullVersionList
      : brands.map((b) => ({ brand: b.brand, version: b.brand === "Not_A Brand" ? "24.0.0.0" : version }));
  const formFactors = Array.isArray(fp.formFactors) ? fp.formFactors : ["Desktop"];
  const platform = orElse(fp.platform, "Win32");
  const hardwareConcurrency = orDefault(fp.hardwareConcurrency, 8);
  const deviceMemory = orDefault(fp.deviceMemory, 8);
  const maxTouchPoints = orDefault(fp.maxTouchPoints, 0);
  const model = orDefault(fp.uaModel, "");
  const wow64 = fp.uaWow64 === true;

  const getter = (target, name, get) => Object.defineProperty(target, name, { get: get, configurable: true });

  function appVersion() {
    if (userAgent.indexOf("Mozilla/") === 0) return userAgent.slice("Mozilla/".length);
    const system = uaPlatform === "macOS" ? "(Macintosh; Intel Mac OS X 10_15_7)" : "(Windows NT 10.0; Win64; x64)";
    return "5.0 " + system + " AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + version + " Safari/537.36";
  }

  const pdf = { type: "application/pdf", suffixes: "pdf", description: "Portable Document Format" };

  function pluginList() {
    const plugins = ["PDF Viewer", "Chrome PDF Viewer", "Chromium PDF Viewer"].map((name) => {
      const plugin = { name: name, filename: "internal-pdf-viewer", description: pdf.description, length: 1 };
      plugin[0] = Object.assign({}, pdf, { enabledPlugin: plugin });
      plugin.item = (i) => (i === 0 ? plugin[0] : null);
      plugin.namedItem = (n) => (n === pdf.type ? plugin[0] : null);
      return plugin;
    });
    plugins.item = (i) => plugins[i] || null;
    plugins.namedItem = (n) => plugins.find((p) => p.name === n) || null;
    plugins.refresh = () => {};
    return plugins;
  }

  function mimeTypeList() {
    const first = navigator.plugins && navigator.plugins[0];
    const mime = Object.assign({}, pdf, { enabledPlugin: first || null });
    const list = [mime];
    list.item = (i) => list[i] || null;
    list.namedItem = (n) => (n === pdf.type ? mime : null);
    return list;
  }

  const uaData = {
    brands: brands,
    mobile: false,
    platform: uaPlatform,
    toJSON: () => ({ brands: brands, mobile: false, platform: uaPlatform }),
    getHighEntropyValues: (hints) => {
      const values = {
        brands: brands,
        mobile: false,
        platform: uaPlatform,
        platformVersion: platformVersion,
        architecture: architecture,
        bitness: bitness,
        model: model,
        uaFullVersion: version,
        fullVersionList: fullVersionList,
        wow64: wow64,
        formFactors: formFactors,
      };
      const out = {};
      (Array.isArray(hints) ? hints : []).forEach((hint) => {
        if (Object.prototype.hasOwnProperty.call(values, hint)) out[hint] = values[hint];
      });
      return Promise.resolve(out);
    },
  };

  function installNavigator() {
    const nav = navigator;
    getter(nav, "userAgent", () => userAgent);
    getter(nav, "appVersion", appVersion);
    getter(nav, "platform", () => platform);
    getter(nav, "vendor", () => "Google Inc.");
    getter(nav, "vendorSub", () => "");
    getter(nav, "productSub", () => "20030107");
    getter(nav, "webdriver", () => false);
    getter(nav, "languages", () => languages.slice());
    getter(nav, "language", () => language);
    getter(nav, "hardwareConcurrency", () => hardwareConcurrency);
    getter(nav, "deviceMemory", () => deviceMemory);
    getter(nav, "maxTouchPoints", () => maxTouchPoints);
    try {
      getter(nav, "pdfViewerEnabled", () => true);
    } catch (_) {
      // Some engines refuse it; the rest of the profile still applies.
    }
    getter(nav, "userAgentData", () => uaData);
    getter(nav, "plugins", pluginList);
    getter(nav, "mimeTypes", mimeTypeList);

    if (!window.chrome) window.chrome = {};
    const chrome = window.chrome;
    if (chrome.runtime && !chrome.runtime.id) {
      try {
        delete chrome.runtime;
      } catch (_) {
        // A read-only runtime stays.
      }
    }
    if (!chrome.app) chrome.app = { isInstalled: false };
    if (!chrome.csi) chrome.csi = () => ({});
    if (!chrome.loadTimes) {
      chrome.loadTimes = () => {
        const now = Date.now() / 1000;
        return {
          commitLoadTime: now,
          finishDocumentLoadTime: now,
          finishLoadTime: now,
          firstPaintTime: now,
          firstPaintAfterLoadTime: 0,
          navigationType: "Other",
          npnNegotiatedProtocol: "h2",
          requestTime: now - 0.16,
          startLoadTime: now - 0.16,
          connectionInfo: "h2",
        };
      };
    }
  }

  function installScreen() {
    const s = fp.screen;
    if (!s) return;
    const fixed = {
      width: s.width,
      height: s.height,
      availWidth: s.width,
      availHeight: s.availHeight,
      colorDepth: s.colorDepth,
      pixelDepth: s.colorDepth,
      orientation: { type: "landscape-primary", angle: 0 },
    };
    getter(window, "screen", () => fixed);
    getter(window, "outerWidth", () => s.width);
    getter(window, "outerHeight", () => s.height);
  }

  function installTimeZone() {
    const zone = fp.timezone;
    if (isBlank(zone)) return;
    const Native = Intl.DateTimeFormat;
    const DateTimeFormat = function DateTimeFormat(locales, options) {
      const formatter = new Native(locales, options);
      const resolved = formatter.resolvedOptions;
      formatter.resolvedOptions = function resolvedOptions() {
        const out = resolved.call(formatter);
        out.timeZone = zone;
        return out;
      };
      return formatter;
    };
    DateTimeFormat.prototype = Native.prototype;
    DateTimeFormat.supportedLocalesOf = Native.supportedLocalesOf.bind(Native);
    Intl.DateTimeFormat = DateTimeFormat;
  }

  function installWebgl() {
    const gl = fp.webgl;
    if (!gl || isBlank(gl.vendor) || isBlank(gl.renderer)) return;
    [window.WebGLRenderingContext, window.WebGL2RenderingContext].forEach((cls) => {
      const proto = cls && cls.prototype;
      if (!proto || proto.__waFpPatched) return;
      proto.__waFpPatched = true;
      const original = proto.getParameter;
      proto.getParameter = function getParameter(parameter, ...rest) {
        if (parameter === 37445) return gl.vendor;
        if (parameter === 37446) return gl.renderer;
        return original.call(this, parameter, ...rest);
      };
    });
  }

  try {
    installNavigator();
    installScreen();
    installTimeZone();
    installWebgl();
  } catch (_) {
    // A step that fails leaves the page as the engine made it.
  }
})();
