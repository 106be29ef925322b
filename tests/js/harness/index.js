"use strict";
// The JavaScript test harness of the page scripts and local pages: a jsdom
// page with a stub of the page API (window.__VELLUM__) that records calls and
// answers from a table, fake timers, fake IndexedDB, stand-ins for the
// observers, media queries, the clipboard and layout, and loaders for the
// repository's scripts and for the fake messaging page.
//
//   const { createPage, messagingPage } = require("./harness");
//   const page = createPage({ invoke: { get_settings: { ui_lang: "en" } } });
//   page.load("settings-ui/i18n.js");
//   await page.api.settle();
//   page.close();
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM, VirtualConsole } = require("jsdom");
const FakeTimers = require("@sinonjs/fake-timers");
const { IDBFactory, IDBKeyRange } = require("fake-indexeddb");

const { createPageApi, reject } = require("./page-api");
const { installObservers } = require("./observers");
const { installLayout } = require("./layout");

const ROOT = path.join(__dirname, "..", "..", "..");
// The program's own origin (local pages) and the messaging service's origin.
const APP_URL = "vellum://localhost/index.html";
const MESSAGING_URL = "https://web.whatsapp.com/";
const MESSAGING_PAGE_DIR = path.join(ROOT, "tests", "fixtures", "messaging-page");

function readRepoFile(rel) {
  return fs.readFileSync(path.join(ROOT, rel), "utf8");
}

// matchMedia with a switchable dark-mode preference.
function installMedia(window) {
  let dark = false;
  const queries = new Set();
  function evaluate(text) {
    const m = /prefers-color-scheme:\s*(dark|light)/i.exec(text);
    if (!m) return false;
    return (m[1].toLowerCase() === "dark") === dark;
  }
  window.matchMedia = function (text) {
    const listeners = new Set();
    const mql = {
      media: String(text),
      get matches() {
        return evaluate(this.media);
      },
      onchange: null,
      addEventListener(type, fn) {
        if (type === "change") listeners.add(fn);
      },
      removeEventListener(type, fn) {
        listeners.delete(fn);
      },
      addListener(fn) {
        listeners.add(fn);
      },
      removeListener(fn) {
        listeners.delete(fn);
      },
      _fire() {
        const event = { matches: this.matches, media: this.media };
        if (typeof this.onchange === "function") this.onchange(event);
        for (const fn of Array.from(listeners)) fn(event);
      },
    };
    queries.add(mql);
    return mql;
  };
  return {
    get dark() {
      return dark;
    },
    // Switches the system preference and tells every query made so far.
    setDark(value) {
      const before = dark;
      dark = !!value;
      if (before === dark) return;
      for (const q of queries) if (/prefers-color-scheme/i.test(q.media)) q._fire();
    },
  };
}

// navigator.clipboard that keeps what was written.
function installClipboard(window) {
  const clipboard = {
    text: "",
    writes: [],
    failNext: false,
    writeText(text) {
      if (clipboard.failNext) {
        clipboard.failNext = false;
        return window.Promise.reject(new window.Error("clipboard denied"));
      }
      clipboard.text = String(text);
      clipboard.writes.push(clipboard.text);
      return window.Promise.resolve();
    },
    readText() {
      return window.Promise.resolve(clipboard.text);
    },
  };
  Object.defineProperty(window.navigator, "clipboard", { value: clipboard, configurable: true });
  return clipboard;
}

// The service-worker registration of a page (jsdom has none): its
// showNotification records what it was asked to show.
function installServiceWorker(window) {
  const shown = [];
  class ServiceWorkerRegistration {
    showNotification(title, options) {
      shown.push({ title: String(title), options: options || {} });
      return window.Promise.resolve(undefined);
    }
    getNotifications() {
      return window.Promise.resolve(shown.slice());
    }
  }
  Object.defineProperty(window, "ServiceWorkerRegistration", {
    value: ServiceWorkerRegistration,
    configurable: true,
    writable: true,
  });
  return shown;
}

// Fake timers on the page's own global object (setTimeout and friends,
// Date, animation frames); microtasks stay real.
function installClock(window, now) {
  const wanted = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date",
    "requestAnimationFrame", "cancelAnimationFrame", "requestIdleCallback", "cancelIdleCallback"];
  const toFake = wanted.filter((name) => typeof window[name] === "function");
  return FakeTimers.withGlobal(window).install({ now: now === undefined ? Date.UTC(2026, 0, 1) : now, toFake });
}

// Options:
//   html       the document (default: an empty page)
//   url        the page's address (default: the program's own origin)
//   invoke     the answer table of the page API (see page-api.js); null for a
//              page without the API
//   clock      false for real timers, else the fake clock's start time (ms)
//   layout     false to keep jsdom's zero-size layout
//   scripts    repository paths of scripts to run after the set-up
//   before     a function(window) run before the scripts
//   scriptFiles for a page that adds script elements itself: the repository
//              path run for each src it may add (in the order added, each a
//              task later, then "load"); any other src gets "error", as a
//              missing file would
function createPage(options) {
  const opts = options || {};
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (e) => errors.push(e));
  virtualConsole.on("error", (...args) => errors.push(args.map(String).join(" ")));
  const dom = new JSDOM(opts.html || "<!doctype html><html><head></head><body></body></html>", {
    url: opts.url || APP_URL,
    runScripts: "outside-only",
    pretendToBeVisual: true,
    virtualConsole,
  });
  const window = dom.window;
  const page = { dom, window, document: window.document, errors };

  window.indexedDB = new IDBFactory();
  window.IDBKeyRange = IDBKeyRange;
  page.media = installMedia(window);
  page.clipboard = installClipboard(window);
  page.workerNotifications = installServiceWorker(window);
  page.observers = installObservers(window);
  if (opts.layout !== false) page.layout = installLayout(window);
  if (opts.invoke !== null) page.api = createPageApi(window, opts.invoke || {});
  if (opts.clock !== false) page.clock = installClock(window, typeof opts.clock === "number" ? opts.clock : undefined);

  // Runs a repository script (path relative to the repository root) or, with
  // {text}, a script text, in the page's global scope.
  page.load = function (rel) {
    const text = typeof rel === "object" && rel !== null ? rel.text : readRepoFile(rel);
    return window.eval(text);
  };
  page.eval = (text) => window.eval(text);
  // Lets promise chains of the page run (and, with a fake clock, |ms| of
  // timers); answers after the page's microtasks have settled.
  page.flush = async function (ms) {
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    if (page.clock && ms) {
      await page.clock.tickAsync(ms);
      for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    }
  };
  // Waits for |promise| of the page; with a fake clock, runs it a frame
  // (16 ms) at a time meanwhile, for page work that waits for a frame.
  page.until = async function (promise) {
    let done = false;
    const mark = () => {
      done = true;
    };
    Promise.resolve(promise).then(mark, mark);
    await page.flush();
    for (let i = 0; !done && page.clock && i < 100; i++) await page.flush(16);
    return promise;
  };
  // Event helpers of the page's realm.
  page.key = function (target, key, init) {
    const i = Object.assign({ key, bubbles: true, cancelable: true }, init || {});
    if (i.code === undefined) i.code = codeOfKey(key);
    const event = new window.KeyboardEvent(i.type || "keydown", i);
    (target || window.document).dispatchEvent(event);
    return event;
  };
  page.click = function (target, init) {
    const event = new window.MouseEvent("click", Object.assign({ bubbles: true, cancelable: true }, init || {}));
    target.dispatchEvent(event);
    return event;
  };
  page.pointerDown = function (target) {
    const Ctor = window.PointerEvent || window.MouseEvent;
    const event = new Ctor("pointerdown", { bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    const down = new window.MouseEvent("mousedown", { bubbles: true, cancelable: true });
    target.dispatchEvent(down);
    return event;
  };
  page.type = function (input, text) {
    input.value = text;
    input.dispatchEvent(new window.Event("input", { bubbles: true }));
  };
  page.close = function () {
    if (page.clock) page.clock.uninstall();
    window.close();
  };
  if (opts.scriptFiles) answerAddedScripts(window, page, opts.scriptFiles);
  if (typeof opts.before === "function") opts.before(window, page);
  for (const s of opts.scripts || []) page.load(s);
  return page;
}

function answerAddedScripts(window, page, files) {
  let queue = Promise.resolve();
  const answer = (node) => {
    const src = node.getAttribute("src");
    const file = Object.prototype.hasOwnProperty.call(files, src) ? files[src] : null;
    if (file) {
      try {
        page.load(file);
      } catch (e) {
        page.errors.push(e);
      }
    }
    node.dispatchEvent(new window.Event(file ? "load" : "error"));
  };
  new window.MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeName !== "SCRIPT" || !node.getAttribute("src")) continue;
        queue = queue.then(() => new Promise((resolve) => setImmediate(resolve))).then(() => answer(node));
      }
    }
  }).observe(window.document, { childList: true, subtree: true });
}

function codeOfKey(key) {
  if (/^[a-z]$/i.test(key)) return "Key" + key.toUpperCase();
  if (/^[0-9]$/.test(key)) return "Digit" + key;
  if (key === " ") return "Space";
  return key;
}

// The fake messaging page at the messaging origin, its scripts run; then
// |scripts| (page scripts under test). |fake|, a function(wa), changes the
// fake page (window.__fakeWa) first, as the page was when they loaded.
function messagingPage(options) {
  const opts = Object.assign({}, options || {});
  const html = fs.readFileSync(path.join(MESSAGING_PAGE_DIR, "index.html"), "utf8");
  const page = createPage(Object.assign({}, opts, { html, url: opts.url || MESSAGING_URL, scripts: [] }));
  for (const f of ["fake-lexical.js", "fake-wa.js"]) {
    page.window.eval(fs.readFileSync(path.join(MESSAGING_PAGE_DIR, f), "utf8"));
  }
  page.wa = page.window.__fakeWa;
  if (typeof opts.fake === "function") opts.fake(page.wa);
  for (const s of opts.scripts || []) page.load(s);
  return page;
}

// Both packs of the settings page's catalogue (settings-ui/i18n.js), as
// plain objects: {en: {key: text}, zh: {key: text}}.
function catalogue() {
  const page = createPage({ invoke: null, clock: false });
  page.load("settings-ui/i18n.js");
  const packs = JSON.parse(JSON.stringify(page.window.OmbrelinI18n.STRINGS));
  page.close();
  return packs;
}

module.exports = {
  ROOT,
  catalogue,
  APP_URL,
  MESSAGING_URL,
  MESSAGING_PAGE_DIR,
  createPage,
  messagingPage,
  readRepoFile,
  reject,
};
