"use strict";
// The framework's page API (src/platform/js) in a DOM without the engine:
// the native bridge is a fake that records calls and answers them.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const apiDir = path.join(__dirname, "..", "..", "src", "platform", "js");
const read = (name) => fs.readFileSync(path.join(apiDir, name), "utf8");
const ORDER = ["core.js", "autostart.js", "global-shortcut.js", "notification.js", "window-state.js"];

// A window with the page API loaded over a fake bridge. |answer| decides the
// reply of each call: [ok, text].
function pageWithApi(answer, scripts = ORDER) {
  const dom = new JSDOM("<!doctype html><p>test</p>", { runScripts: "outside-only" });
  const { window } = dom;
  const calls = [];
  window.__vellumIpc = (cmd, argsJson, done) => {
    calls.push({ cmd, args: JSON.parse(argsJson) });
    const [ok, text] = answer(cmd, JSON.parse(argsJson));
    setTimeout(() => done(ok, text), 0);
  };
  for (const name of scripts) window.eval(read(name));
  return { window, calls };
}

const echo = (cmd, args) => [true, JSON.stringify(args)];

test("invoke resolves with the JSON value and rejects with an Error carrying the text", async () => {
  const { window, calls } = pageWithApi((cmd, args) =>
    cmd === "refuse" ? [false, "Command refuse not allowed by ACL"] : [true, JSON.stringify(args)],
  );
  assert.equal(window.__vellumIpc, undefined, "the bridge is hidden from the page");
  assert.deepEqual({ ...(await window.__VELLUM__.core.invoke("echo", { a: 1 })) }, { a: 1 });
  assert.deepEqual({ ...(await window.__VELLUM_INTERNALS__.invoke("echo")) }, {});
  await assert.rejects(window.__VELLUM__.core.invoke("refuse", {}), (e) => {
    assert.ok(e instanceof window.Error);
    assert.equal(e.message, "Command refuse not allowed by ACL");
    return true;
  });
  // Arguments that have no JSON form never reach native.
  await assert.rejects(window.__VELLUM__.core.invoke("echo", { n: window.BigInt(1) }), /arguments are not JSON/);
  assert.equal(calls.length, 3);
});

test("the API objects cannot be replaced by the page", () => {
  const { window } = pageWithApi(echo);
  const api = window.__VELLUM__;
  window.eval("window.__VELLUM__ = {}; window.__VELLUM_INTERNALS__ = null;");
  assert.equal(window.__VELLUM__, api);
  assert.equal(typeof window.__VELLUM_INTERNALS__.dispatchEvent, "function");
});

test("events reach each local handler of their name until it unlistens", async () => {
  const { window, calls } = pageWithApi(echo);
  const got = [];
  const unlisten = await window.__VELLUM__.event.listen("ping", (e) => got.push(e));
  await window.__VELLUM__.event.listen("ping", () => {
    throw new Error("a faulty handler does not stop the others");
  });
  const later = [];
  await window.__VELLUM__.event.listen("ping", (e) => later.push(e.id));
  window.__VELLUM_INTERNALS__.dispatchEvent("other", 1);
  window.__VELLUM_INTERNALS__.dispatchEvent("ping", { n: 1 });
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [{ event: "ping", id: 1, payload: { n: 1 } }]);
  assert.deepEqual(later, [3]);

  await unlisten();
  window.__VELLUM_INTERNALS__.dispatchEvent("ping", { n: 2 });
  assert.equal(got.length, 1);
  assert.deepEqual(later, [3, 3]);
  assert.deepEqual(
    calls.map((c) => [c.cmd, c.args]),
    [
      ["plugin:event|listen", { event: "ping", handler: 1 }],
      ["plugin:event|listen", { event: "ping", handler: 2 }],
      ["plugin:event|listen", { event: "ping", handler: 3 }],
      ["plugin:event|unlisten", { event: "ping", eventId: 1 }],
    ],
  );
});

test("a refused listen leaves no local handler behind", async () => {
  const { window } = pageWithApi(() => [false, "Command plugin:event|listen not allowed by ACL"]);
  const got = [];
  await assert.rejects(window.__VELLUM__.event.listen("ping", (e) => got.push(e)), /not allowed by ACL/);
  window.__VELLUM_INTERNALS__.dispatchEvent("ping", 1);
  assert.equal(got.length, 0);
});

test("plugin APIs appear only on top of the core API", () => {
  const bare = pageWithApi(echo, ORDER.slice(1));
  assert.equal(bare.window.__VELLUM__, undefined);
  const full = pageWithApi(echo);
  for (const name of ["autostart", "globalShortcut", "notification", "windowState"]) {
    assert.equal(typeof full.window.__VELLUM__[name], "object", name);
  }
});
