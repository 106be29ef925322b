"use strict";
// The account page's file-drop receiver (file-drop.js) in the fake messaging
// page: the answers of window.__ombrelinDropFeed to the program's
// drop messages, and Escape cancelling a drop whose files are still coming.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

function b64(text) {
  return Buffer.from(text, "utf8").toString("base64");
}

// jsdom has no DataTransfer and keeps an input's files read-only: a
// stand-in with the parts the page uses (items.add, files).
function dataTransferStandIn(w) {
  w.DataTransfer = class {
    constructor() {
      const files = [];
      this.files = files;
      this.items = { add: (f) => files.push(f) };
    }
  };
  const own = new WeakMap();
  Object.defineProperty(w.HTMLInputElement.prototype, "files", {
    configurable: true,
    get() {
      return own.get(this) || [];
    },
    set(v) {
      own.set(this, v);
    },
  });
}

// The page runs on the harness's fake clock.
function openPage() {
  const page = messagingPage({
    invoke: { dlog: null },
    before: dataTransferStandIn,
    scripts: ["page-scripts/file-drop.js"],
  });
  page.wa.openChat("4915112345678@c.us");
  const feed = (m) => page.window.__ombrelinDropFeed(m);
  const logs = () => page.api.callsOf("dlog").map((c) => c.args.msg);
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

test("a drop without messages for 60 seconds expires", () => {
  const { page, feed, logs } = openPage();
  feed({ op: "reserve", drop: 5 });
  feed({ op: "begin", drop: 5, file: 0, name: "a.txt", size: 1 });
  page.clock.tick(59000);
  feed({ op: "chunk", drop: 5, file: 0, b64: b64("a") });  // re-arms the expiry
  page.clock.tick(59000);
  feed({ op: "end", drop: 5, file: 0 });
  assert.ok(!logs().includes("drop #5 expired uncommitted"));
  page.clock.tick(60001);
  assert.ok(logs().includes("drop #5 expired uncommitted"));
  // Its commit finds a fresh, empty state.
  assert.equal(feed({ op: "commit", drop: 5, files: 1 }), "EMPTY");
  page.close();
});

test("Escape while files are coming cancels the latest drop", () => {
  const { page, feed, logs } = openPage();
  const w = page.window;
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

// Streams |files| ({name, type, text}) as drop |id| and commits it.
function dropFiles(feed, id, files) {
  feed({ op: "reserve", drop: id });
  files.forEach((f, i) => {
    feed({ op: "begin", drop: id, file: i, name: f.name, type: f.type, size: Buffer.byteLength(f.text) });
    feed({ op: "chunk", drop: id, file: i, b64: b64(f.text) });
    feed({ op: "end", drop: id, file: i });
  });
  return feed({ op: "commit", drop: id, files: files.length });
}

async function attachedAfter(page, count) {
  for (let i = 0; i < 200 && page.wa.attached.length < count; i++) await page.flush(100);
  return Array.from(page.wa.attached, (a) => ({
    kind: a.kind,
    files: Array.from(a.files, (f) => [f.name, f.type, f.size]),
  }));
}

test("drops attach through the service's own inputs by type", async () => {
  const cases = [
    {
      files: [
        { name: "a.png", type: "image/png", text: "PNG" },
        { name: "b.mp4", type: "video/mp4", text: "MP4!" },
      ],
      kind: "media",
    },
    {
      files: [
        { name: "a.jpg", type: "image/jpeg", text: "JPG" },
        { name: "doc.pdf", type: "application/pdf", text: "PDF-1" },
      ],
      kind: "document",
      log: "mixed drop: routing all 2 file(s) as documents",
    },
    { files: [{ name: "clip.webm", type: "video/webm", text: "WEBM" }], kind: "document" },
  ];
  for (const c of cases) {
    const { page, feed, logs } = openPage();
    assert.equal(dropFiles(feed, 1, c.files), "QUEUED:" + c.files.length);
    const attached = await attachedAfter(page, 1);
    assert.deepEqual(attached, [
      { kind: c.kind, files: c.files.map((f) => [f.name, f.type, Buffer.byteLength(f.text)]) },
    ]);
    // The bytes arrive as sent.
    const text = await new Promise((resolve) => {
      const reader = new page.window.FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsText(page.wa.attached[0].files[0]);
      page.flush(10);
    });
    assert.equal(text, c.files[0].text);
    if (c.log) assert.ok(logs().includes(c.log));
    assert.ok(page.wa.isMediaCaptionOpen());
    assert.equal(page.document.getElementById("attach-menu"), null, "the menu was closed again");
    page.close();
  }
});

test("a drop while a composer is open is added to it", async () => {
  const { page, feed, logs } = openPage();
  assert.equal(dropFiles(feed, 1, [{ name: "one.png", type: "image/png", text: "1" }]), "QUEUED:1");
  await attachedAfter(page, 1);
  assert.equal(dropFiles(feed, 2, [{ name: "two.txt", type: "text/plain", text: "22" }]), "QUEUED:1");
  const attached = await attachedAfter(page, 2);
  assert.deepEqual(attached[1], { kind: "added", files: [["two.txt", "text/plain", 2]] });
  assert.ok(logs().includes("drop: composer open — appending 1 file(s) (document)"));
  assert.ok(logs().includes("clicked composer add-more via [data-testid=\"add-media\"]"));
  page.close();
});

test("the receiver installs only in the messaging service's page, once", () => {
  const other = messagingPage({
    invoke: { dlog: null },
    before(w) {
      w.__ombrelinMessagingHosts = { webOrigin: "https://elsewhere.example" };
    },
    scripts: ["page-scripts/file-drop.js"],
  });
  assert.equal(other.window.__ombrelinDropFeed, undefined);
  other.close();

  const { page } = openPage();
  const feed = page.window.__ombrelinDropFeed;
  assert.equal(typeof feed, "function");
  page.load("page-scripts/file-drop.js");
  assert.equal(page.window.__ombrelinDropFeed, feed);
  page.close();
});
