"use strict";
// The test harness itself: the page API stub, fake timers, IndexedDB, the
// observer and layout stand-ins behave as the page scripts' tests rely on.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, reject } = require("./harness");

test("the page API stub records calls and answers from its table", async () => {
  const page = createPage({
    invoke: {
      get_settings: { ui_lang: "en" },
      translate_text: (args) => (args.text === "boom" ? Promise.reject(new Error("bing HTTP 429")) : "[" + args.text + "]"),
      set_settings: reject("locked"),
      echo: (args) => args,
    },
  });
  const w = page.window;
  const results = await w.eval(`Promise.all([
    window.__VELLUM__.core.invoke("get_settings", {}),
    window.__VELLUM__.core.invoke("translate_text", { text: "hi", targetLang: "de" }),
    window.__VELLUM__.core.invoke("translate_text", { text: "boom" }).catch((e) => e instanceof Error && e.message),
    window.__VELLUM__.core.invoke("set_settings", { settings: {} }).catch((e) => e.message),
    window.__VELLUM__.core.invoke("nope").catch((e) => e.message),
    window.__VELLUM__.core.invoke("echo", { f: function () {}, n: 1 }).then((v) => JSON.stringify(v)),
    window.__VELLUM__.core.invoke("get_settings", { bad: 1n }).catch((e) => e.message.slice(0, 22)),
  ])`);
  assert.deepEqual(JSON.parse(JSON.stringify(results)), [
    { ui_lang: "en" }, "[hi]", "bing HTTP 429", "locked", "Command nope not found", '{"n":1}', "arguments are not JSON",
  ]);
  assert.deepEqual(page.api.calls.map((c) => c.cmd), ["get_settings", "translate_text", "translate_text", "set_settings", "nope", "echo"]);
  assert.deepEqual(page.api.callsOf("translate_text")[0].args, { text: "hi", targetLang: "de" });
  assert.equal(page.api.callsOf("translate_text")[1].error, "bing HTTP 429");
  page.api.answer("nope", 7);
  assert.equal(await w.eval('window.__VELLUM__.core.invoke("nope")'), 7);
  page.close();
});

test("events reach the page's listeners; the global-shortcut page API is present", async () => {
  const page = createPage({ invoke: { "plugin:global-shortcut|register": null } });
  const w = page.window;
  w.eval('window.seen = []; window.__VELLUM__.event.listen("update-progress", (e) => window.seen.push(e.payload));');
  await page.flush();
  assert.equal(page.api.listenerCount("update-progress"), 1);
  page.api.emit("update-progress", { percent: 50 });
  assert.deepEqual(JSON.parse(JSON.stringify(w.seen)), [{ percent: 50 }]);
  await w.eval('window.__VELLUM__.globalShortcut.register("Alt+W")');
  assert.deepEqual(page.api.callsOf("plugin:global-shortcut|register")[0].args, { shortcut: "Alt+W" });
  page.close();
});

test("fake timers drive the page's timers and clock", async () => {
  const page = createPage();
  const w = page.window;
  w.eval("window.ticks = []; setTimeout(() => ticks.push('t'), 400); setInterval(() => ticks.push(Date.now()), 1000);");
  const start = w.Date.now();
  await page.flush(399);
  assert.deepEqual(Array.from(w.ticks), []);
  await page.flush(1601);
  assert.deepEqual(Array.from(w.ticks), ["t", start + 1000, start + 2000]);
  page.close();
});

test("IndexedDB, observers, media queries, clipboard and layout stand-ins", async () => {
  const page = createPage({ clock: false, html: '<!doctype html><body><div id="a">x</div><div id="b" hidden><span id="c">y</span></div></body>' });
  const w = page.window;
  const value = await w.eval(`new Promise((resolve, reject) => {
    const open = indexedDB.open("wa_translate_db", 2);
    open.onupgradeneeded = () => open.result.createObjectStore("msg_cache");
    open.onsuccess = () => {
      const tx = open.result.transaction("msg_cache", "readwrite");
      tx.objectStore("msg_cache").put("Hallo", "k");
      tx.oncomplete = () => {
        const get = open.result.transaction("msg_cache").objectStore("msg_cache").get("k");
        get.onsuccess = () => resolve(get.result);
      };
    };
    open.onerror = () => reject(open.error);
  })`);
  assert.equal(value, "Hallo");

  w.eval("window.entries = []; window.io = new IntersectionObserver((es) => es.forEach((e) => entries.push([e.target.id, e.isIntersecting])), { rootMargin: '120px 0px' }); io.observe(document.getElementById('a'));");
  page.observers.intersect(page.document.getElementById("a"), true);
  page.observers.intersect(page.document.getElementById("c"), true);
  assert.deepEqual(JSON.parse(JSON.stringify(w.entries)), [["a", true]]);

  w.eval("window.dark = []; matchMedia('(prefers-color-scheme: dark)').addEventListener('change', (e) => dark.push(e.matches));");
  page.media.setDark(true);
  assert.deepEqual(Array.from(w.dark), [true]);
  assert.equal(w.matchMedia("(prefers-color-scheme: dark)").matches, true);

  await w.navigator.clipboard.writeText("copied");
  assert.deepEqual(page.clipboard.writes, ["copied"]);

  const a = page.document.getElementById("a");
  const c = page.document.getElementById("c");
  assert.ok(a.getClientRects().length === 1 && a.offsetParent !== null && a.getBoundingClientRect().width > 0);
  assert.ok(c.getClientRects().length === 0 && c.offsetParent === null, "inside a hidden element");
  page.layout.set(a, { x: 10, y: 20, width: 300, height: 40 });
  assert.equal(a.getBoundingClientRect().bottom, 60);
  a.innerText = "one\ntwo";
  assert.equal(a.innerHTML, "one<br>two");
  assert.equal(a.innerText, "one\ntwo");
  assert.deepEqual(page.errors, []);
  page.close();
});
