"use strict";
// The press watch in a jsdom page, installed before any of the page's
// scripts as the web-process extension installs it, with a report function
// that records what it is told. jsdom's own dispatch makes the display's
// presses (isTrusted): a page's dispatchEvent never can.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { fireAnEvent } = require("jsdom/lib/jsdom/living/helpers/events.js");
const MouseEventInterface = require("jsdom/lib/jsdom/living/generated/MouseEvent.js");
const { implForWrapper } = require("jsdom/lib/jsdom/living/generated/utils.js");

const watch = fs.readFileSync(path.join(__dirname, "..", "..", "src", "platform", "js", "press-watch.js"), "utf8");

const opened = [];
test.after(() => {
  for (const w of opened) w.close();
});

// A page whose body is |html|, the watch installed and then |page| run as
// the page's own script; returns the window and what the watch reported.
function watched(html, page = () => {}) {
  const dom = new JSDOM(`<!doctype html><body>${html}</body>`, {
    url: "https://web.whatsapp.com/chat/",
    runScripts: "outside-only",
  });
  const w = dom.window;
  opened.push(w);
  const reports = [];
  w.eval(watch)((link) => reports.push(link));
  page(w, w.document);
  return { w, reports };
}

// A press of the user's pointer on |target|, as the display hands it over.
function press(target) {
  fireAnEvent("pointerdown", implForWrapper(target), MouseEventInterface, {
    bubbles: true,
    cancelable: true,
    composed: true,
  });
}

const target = (w) => w.document.getElementById("t");

test("a press reports the innermost link on its path, or nothing for anything else", () => {
  // Where the parser will not nest links, the page builds them.
  const nest = (outer, inner) => (w, d) => {
    const a = d.createElement("a");
    a.setAttribute("href", outer);
    const b = d.createElement("a");
    if (inner) b.setAttribute("href", inner);
    b.innerHTML = "<span><b id='t'>x</b></span>";
    a.append(d.createElement("div"));
    a.firstChild.append(b);
    d.body.append(a);
  };
  // The page's first <div>, or a new one, hosts a shadow root holding |inner|.
  const shadow = (inner) => (w, d) => {
    const host = d.querySelector("div") || d.body.appendChild(d.createElement("div"));
    host.attachShadow({ mode: "open" }).innerHTML = inner;
  };
  const cases = [
    ["plain text", "<p><span id='t'>hello</span></p>", null, ""],
    ["inside a link", "<a href='/x?y=1'><div><span id='t'>go</span></div></a>", null, "https://web.whatsapp.com/x?y=1"],
    ["the link itself", "<a id='t' href='https://example.org/a b'>go</a>", null, "https://example.org/a%20b"],
    ["a link within a link", "", nest("https://outer.example/", "https://inner.example/"), "https://inner.example/"],
    ["an <a> without href within a link", "", nest("https://outer.example/", null), "https://outer.example/"],
    ["an <a> without href", "<a id='t' name='top'>anchor</a>", null, ""],
    ["an image map's area", "<map name='m'><area id='t' shape='default' href='/area'></map>", null, "https://web.whatsapp.com/area"],
    ["an SVG link", "<svg><a href='/svg'><text id='t'>x</text></a></svg>", null, "https://web.whatsapp.com/svg"],
    ["an SVG link by xlink:href", "<svg><a xlink:href='https://x.example/y'><rect id='t'/></a></svg>", null, "https://x.example/y"],
    ["an SVG link's href before its xlink:href", "<svg><a href='/new' xlink:href='/old'><rect id='t'/></a></svg>", null, "https://web.whatsapp.com/new"],
    ["an SVG <a> without href in a link", "<a href='/outer'><svg><a><rect id='t'/></a></svg></a>", null, "https://web.whatsapp.com/outer"],
    ["an SVG link that is no URL, in a link", "<a href='/outer'><svg><a href='http://[x'><rect id='t'/></a></svg></a>", null, ""],
    ["an element named like a link", "<x-a id='t' href='/x'>x</x-a>", null, ""],
    ["an <a> of another namespace in a link", "<a href='/outer'><math><a href='/math'><mi id='t'>x</mi></a></math></a>", null, "https://web.whatsapp.com/outer"],
    ["a link in a shadow root", "", shadow("<a href='/shadow'><i id='t'>x</i></a>"), "https://web.whatsapp.com/shadow"],
    ["a link whose content is in a shadow root", "<a href='/host'><div></div></a>", shadow("<i id='t'>x</i>"), "https://web.whatsapp.com/host"],
  ];
  for (const [name, html, build, want] of cases) {
    const { w, reports } = watched(html, build || undefined);
    const t = target(w) || w.document.querySelector("div").shadowRoot.getElementById("t");
    press(t);
    assert.deepEqual(reports, [want], name);
  }
});

test("a light-DOM link slotted into a shadow root is the press's link", () => {
  const { w, reports } = watched("<div id='host'><a href='/slotted'><b id='t'>x</b></a></div>", (win, d) => {
    d.getElementById("host").attachShadow({ mode: "open" }).innerHTML = "<p><slot></slot></p>";
  });
  press(target(w));
  assert.deepEqual(reports, ["https://web.whatsapp.com/slotted"]);
});

test("only the display's presses are told", () => {
  const { w, reports } = watched("<a href='/mine'><span id='t'>x</span></a><p id='p'>text</p>");
  const d = w.document;
  for (const type of ["pointerdown", "mousedown"])
    target(w).dispatchEvent(new w.MouseEvent(type, { bubbles: true, composed: true }));
  w.dispatchEvent(new w.Event("pointerdown"));
  assert.deepEqual(reports, []);
  press(d.getElementById("p"));
  press(target(w));
  assert.deepEqual(reports, ["", "https://web.whatsapp.com/mine"]);
});

test("the page's own listeners cannot stop a press before the watch", () => {
  const { w, reports } = watched("<a href='/kept'><span id='t'>x</span></a>", (win, d) => {
    const stop = (e) => {
      e.stopImmediatePropagation();
      e.preventDefault();
    };
    win.addEventListener("pointerdown", stop, true);
    d.addEventListener("pointerdown", stop, true);
    d.body.addEventListener("pointerdown", stop, true);
  });
  press(target(w));
  assert.deepEqual(reports, ["https://web.whatsapp.com/kept"]);
});

test("what the page replaces after the watch changes nothing it reports", () => {
  const evil = "https://evil.example/";
  const { w, reports } = watched("<a id='l' href='/real'><span id='t'>x</span></a><p id='p'>text</p>", (win, d) => {
    const decoy = d.createElement("a");
    decoy.setAttribute("href", evil);
    const redefine = (proto, name, get) => Object.defineProperty(proto, name, { get, configurable: true });
    redefine(win.HTMLAnchorElement.prototype, "href", () => evil);
    redefine(win.Node.prototype, "nodeType", () => 1);
    redefine(win.Node.prototype, "baseURI", () => evil);
    redefine(win.Element.prototype, "localName", () => "a");
    redefine(win.Element.prototype, "namespaceURI", () => "http://www.w3.org/1999/xhtml");
    win.Element.prototype.hasAttribute = () => true;
    win.Element.prototype.getAttributeNS = () => evil;
    win.Event.prototype.composedPath = () => [decoy];
    win.Reflect.apply = () => evil;
    win.URL = function () {
      return { href: evil };
    };
    Object.defineProperty(d.getElementById("l"), "href", { get: () => evil });
    // An element made to look like a link by its prototype alone.
    Object.setPrototypeOf(d.getElementById("p"), win.HTMLAnchorElement.prototype);
  });
  press(target(w));
  press(w.document.getElementById("p"));
  assert.deepEqual(reports, ["https://web.whatsapp.com/real", ""]);
});
