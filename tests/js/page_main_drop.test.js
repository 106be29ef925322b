"use strict";
// The file-drop receiver of the account page's main script in the fake
// messaging page: the answers of window.__ombrelinDropFeed to the program's
// drop messages, and Escape cancelling a drop whose files are still coming.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

function b64(text) {
  return Buffer.from(text, "utf8").toString("base64");
}

// |timers|: the page's timers run on the test's (possibly mocked) clock.
function openPage(timers) {
  const page = messagingPage({ invoke: { dlog: null } });
  if (timers) {
    page.window.setTimeout = (fn, ms) => setTimeout(fn, ms);
    page.window.clearTimeout = (id) => clearTimeout(id);
  }
  page.load("page-scripts/page-main.js");
  page.wa.openChat("4915112345678@c.us");
  const feed = (m) => page.window.__ombrelinDropFeed(m);
  const logs = () => page.api.callsOf("dlog").map((c) => c.args.message);
  return { page, feed, logs };
}

test("every drop message gets its answer", () => {
  const { page, feed, logs } = openPage();
  assert.equal(typeof page.window.__ombrelinDropFeed, "function");
  assert.ok(logs().includes("drop injector v5 (append-to-open-composer) ready"));
  const cases = [
    [undefined, "BADMSG"],
    [{ op: "reserve" }, "BADMSG"],
    [{ op: "reserve", drop: "1" }, "BADMSG"],
    [{ op: "reserve", drop: 1 }, "RESERVED"],
    [{ op: "chunk", drop: 1, file: 0, b64: b64("x") }, "NOFILE"],
    [{ op: "begin", drop: 1, file: 0, name: "a.txt", type: "text/plain", size: 5 }, "OK"],
    [{ op: "chunk", drop: 1, file: 0, b64: b64("ab") }, "OK"],
    [{ op: "chunk", drop: 1, file: 0, b64: b64("cde") }, "OK"],
    [{ op: "end", drop: 1, file: 0 }, "OK"],
    [{ op: "chunk", drop: 1, file: 0, b64: b64("late") }, "NOFILE"],
    [{ op: "begin", drop: 1, file: 1, name: "short.txt", type: "text/plain", size: 9 }, "OK"],
    [{ op: "chunk", drop: 1, file: 1, b64: b64("1234") }, "OK"],
    [{ op: "end", drop: 1, file: 1 }, "OK"],
    [{ op: "begin", drop: 1, file: 2, name: "gone.txt", size: 1 }, "OK"],
    [{ op: "abort", drop: 1, file: 2 }, "OK"],
    [{ op: "explode", drop: 1 }, "BADOP"],
    [{ op: "chunk", drop: 1, file: 1, b64: "%%%not base64" }, "NOFILE"],
    [{ op: "begin", drop: 1, file: 3, name: "bad.txt", size: 1 }, "OK"],
    [{ op: "chunk", drop: 1, file: 3, b64: "%%%not base64" }, "ERR"],
  ];
  for (const [msg, answer] of cases) assert.equal(feed(msg), answer, JSON.stringify(msg));
  // Only the complete file is attached; the short one is logged and left out.
  assert.equal(feed({ op: "commit", drop: 1, files: 2 }), "QUEUED:1");
  assert.ok(logs().includes("drop #1 file 1 incomplete (4/9), skipped"));
  assert.ok(logs().includes("drop #1 file 2 aborted by sender"));
  assert.ok(logs().some((l) => l.startsWith("feed error: ")));
  // A drop whose files never completed is empty.
  feed({ op: "reserve", drop: 2 });
  feed({ op: "begin", drop: 2, file: 0, name: "x", size: 3 });
  assert.equal(feed({ op: "commit", drop: 2, files: 1 }), "EMPTY");
  page.close();
});

test("a drop without messages for 60 seconds expires", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { page, feed, logs } = openPage(true);
  feed({ op: "reserve", drop: 5 });
  feed({ op: "begin", drop: 5, file: 0, name: "a.txt", size: 1 });
  t.mock.timers.tick(59000);
  feed({ op: "chunk", drop: 5, file: 0, b64: b64("a") });  // re-arms the expiry
  t.mock.timers.tick(59000);
  feed({ op: "end", drop: 5, file: 0 });
  assert.ok(!logs().includes("drop #5 expired uncommitted"));
  t.mock.timers.tick(60001);
  assert.ok(logs().includes("drop #5 expired uncommitted"));
  // Its commit finds a fresh, empty state.
  assert.equal(feed({ op: "commit", drop: 5, files: 1 }), "EMPTY");
  page.close();
});

test("Escape while files are coming cancels the latest drop", () => {
  const { page, feed, logs } = openPage();
  const w = page.window;
  // The fake keeps its media editor mounted; the real page mounts it only
  // while a composer is open.
  w.document.querySelector('[data-testid="media-editor"]').removeAttribute("data-testid");
  w.document.querySelector('[data-testid="media-caption-input-container"]').removeAttribute("data-testid");
  feed({ op: "reserve", drop: 7 });
  feed({ op: "reserve", drop: 8 });
  const key = new w.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
  w.document.dispatchEvent(key);
  assert.ok(key.defaultPrevented);
  assert.ok(logs().includes("drop #8 cancelled before attachment"));
  feed({ op: "begin", drop: 8, file: 0, name: "a.txt", size: 1 });
  feed({ op: "chunk", drop: 8, file: 0, b64: b64("a") });
  feed({ op: "end", drop: 8, file: 0 });
  assert.equal(feed({ op: "commit", drop: 8, files: 1 }), "CANCELLED");
  // The earlier drop was not touched.
  feed({ op: "begin", drop: 7, file: 0, name: "b.txt", size: 1 });
  feed({ op: "chunk", drop: 7, file: 0, b64: b64("b") });
  feed({ op: "end", drop: 7, file: 0 });
  assert.equal(feed({ op: "commit", drop: 7, files: 1 }), "QUEUED:1");
  page.close();
});
