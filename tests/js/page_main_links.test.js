"use strict";
// The link section of the account page's main script in a jsdom page: where
// clicks on links and window.open calls go.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM, VirtualConsole } = require("jsdom");

const root = path.join(__dirname, "..", "..");
const script = fs.readFileSync(path.join(root, "page-scripts", "page-main.js"), "utf8");

// The web client's page with the script installed; what it hands on is
// recorded: native calls, the page's own window.open, open-by-phone.
// The script's timers keep a page alive: every page is closed at the end.
const opened = [];
const REPORTS = ["dlog", "set_unread_count", "set_profile_name", "notify"];
test.after(() => {
  for (const w of opened) w.close();
});

// jsdom cannot load pages: a full navigation shows as a "navigation" error.
const SERVICE_HOSTS = {
  webOrigin: "https://web.whatsapp.com",
  mainDomain: "whatsapp.com",
  shortLinkHost: "wa.me",
  networkDomain: "whatsapp.net",
  callHost: "call.whatsapp.com",
};

function page({ withWindowOpen = true, hosts = SERVICE_HOSTS, url = "https://web.whatsapp.com/" } = {}) {
  const rec = { invoked: [], opened: [], phones: [], navigations: 0 };
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (e) => {
    if (/navigation/.test(e.message)) rec.navigations += 1;
  });
  const dom = new JSDOM("<!doctype html><body><div id='app'>chats</div></body>", {
    url,
    runScripts: "outside-only",
    virtualConsole,
  });
  const w = dom.window;
  opened.push(w);
  w.__VELLUM__ = {
    core: {
      invoke: (cmd, args) => {
        // The script's other sections report too; only links matter here.
        if (!REPORTS.includes(cmd)) rec.invoked.push([cmd, JSON.parse(JSON.stringify(args))]);
        return Promise.reject(new Error("ignored by the page"));
      },
    },
  };
  w.open = withWindowOpen
    ? function (...args) {
        rec.opened.push(args);
        return "native-result";
      }
    : undefined;
  if (hosts) w.__ombrelinMessagingHosts = Object.freeze(hosts);
  w.eval(script);
  // In place of the script's own opener, which the route tests cover.
  w.__ombrelinOpenChatByPhone = (phone) => rec.phones.push(phone);
  return { w, rec };
}

// Clicks a link to |href|; answers whether the page's default action was
// stopped and whether the link's own listener still ran.
function click(w, href) {
  const a = w.document.createElement("a");
  a.setAttribute("href", href);
  const inner = w.document.createElement("span");
  a.appendChild(inner);
  w.document.body.appendChild(a);
  let ownListener = false;
  a.addEventListener("click", () => {
    ownListener = true;
  });
  const event = new w.MouseEvent("click", { bubbles: true, cancelable: true });
  inner.dispatchEvent(event);
  a.remove();
  return { stopped: event.defaultPrevented, ownListener };
}

test("the host tests and link conversions on the diagnostic object", () => {
  const { w } = page();
  const probe = w.__ombrelinProfileProbe;
  assert.ok(Object.isFrozen(probe));
  const family = [
    ["web.whatsapp.com", true],
    ["WA.ME", true],
    ["call.whatsapp.com", true],
    ["whatsapp.com", true],
    ["v.whatsapp.com", true],
    ["media.fbsb1-1.fna.whatsapp.net", true],
    ["whatsapp.net.", true],
    ["other.whatsapp.com", false],
    ["whatsapp.com.evil.example", false],
    ["evilwhatsapp.net", false],
    ["example.com", false],
  ];
  for (const [host, expected] of family) assert.equal(probe.isWhatsAppFamilyHost(host), expected, host);

  const external = [
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://example.com", "http://example.com/"],
    ["//example.org/x", "https://example.org/x"],
    ["https://chat.whatsapp.com/invite", ""],
    ["/send?phone=123", ""],
    ["mailto:a@example.com", ""],
    ["javascript:alert(1)", ""],
    ["http://[bad", ""],
  ];
  for (const [value, expected] of external) assert.equal(probe.externalWebLink(value), expected, value);

  const short = [
    ["https://wa.me/491701234567", "https://web.whatsapp.com/send?phone=491701234567"],
    ["https://WA.me/12345/?text=hi%20there", "https://web.whatsapp.com/send?phone=12345&text=hi%20there"],
    ["https://wa.me/1234", null],
    ["https://wa.me/123456789012345678901", null],
    ["https://wa.me/12+345", null],
    ["https://example.com/12345", null],
  ];
  for (const [value, expected] of short) assert.equal(probe.shortLinkSendUrl(value), expected, value);
});

test("the service's hosts are the configured ones, and none without a configuration", () => {
  const mirror = page({
    url: "https://127.0.0.1:8443/",
    hosts: {
      webOrigin: "https://127.0.0.1:8443",
      mainDomain: "messaging.test",
      shortLinkHost: "m.test",
      networkDomain: "net.test",
      callHost: "call.messaging.test",
    },
  });
  const probe = mirror.w.__ombrelinProfileProbe;
  for (const [host, expected] of [
    ["127.0.0.1", true],
    ["call.messaging.test", true],
    ["chat.messaging.test", true],
    ["m.test", true],
    ["media.net.test", true],
    ["web.whatsapp.com", false],
    ["wa.me", false],
    ["whatsapp.net", false],
  ])
    assert.equal(probe.isWhatsAppFamilyHost(host), expected, host);
  assert.equal(probe.shortLinkSendUrl("https://m.test/12345"), "https://127.0.0.1:8443/send?phone=12345");
  assert.equal(probe.externalWebLink("https://chat.whatsapp.com/x"), "https://chat.whatsapp.com/x");
  assert.equal(mirror.w.open("https://call.messaging.test/voice/1", "call"), null);
  assert.deepEqual(mirror.rec.opened, [["https://call.messaging.test/voice/1", "_blank"]]);

  const bare = page({ hosts: null }).w.__ombrelinProfileProbe;
  for (const host of ["web.whatsapp.com", "whatsapp.net", "wa.me", ""]) assert.equal(bare.isWhatsAppFamilyHost(host), false);
  assert.equal(bare.shortLinkSendUrl("https://wa.me/12345"), null);
});

test("clicks on links: web links go to the browser, the service's pages to its windows", async () => {
  const { w, rec } = page();
  const cases = [
    // href, stopped, what it leads to
    ["https://example.com/page", true, { invoked: [["open_external_url", { url: "https://example.com/page" }]] }],
    ["https://web.whatsapp.com/send?phone=1", false, {}],
    ["https://mmg.whatsapp.net/file", false, {}],
    ["mailto:someone@example.com", false, {}],
    ["https://chat.whatsapp.com/AbCdE", true, { opened: [["https://chat.whatsapp.com/AbCdE", "_blank"]] }],
    ["https://wa.me/12345", true, { phones: ["12345"] }],
    ["https://wa.me/1234", true, { opened: [["https://wa.me/1234", "_blank"]] }],
  ];
  for (const [href, stopped, leads] of cases) {
    rec.invoked.length = 0;
    rec.opened.length = 0;
    rec.phones.length = 0;
    const outcome = click(w, href);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(outcome, { stopped, ownListener: !stopped }, href);
    assert.deepEqual(
      { invoked: rec.invoked, opened: rec.opened, phones: rec.phones },
      { invoked: [], opened: [], phones: [], ...leads },
      href,
    );
  }
});

test("window.open: web links to the browser, the service's pages without features, the rest unchanged", () => {
  const { w, rec } = page();
  assert.equal(w.open("https://example.com/x", "win", "width=10"), null);
  assert.deepEqual(rec.invoked, [["open_external_url", { url: "https://example.com/x" }]]);
  assert.deepEqual(rec.opened, []);

  assert.equal(w.open("https://call.whatsapp.com/voice/abc", "call", "width=400,height=300"), null);
  assert.equal(w.open("https://wa.me/491701234567"), null);
  assert.deepEqual(rec.opened, [["https://call.whatsapp.com/voice/abc", "_blank"]]);
  assert.deepEqual(rec.phones, ["491701234567"]);

  assert.equal(w.open("about:blank", "x", "popup"), "native-result");
  assert.deepEqual(rec.opened[1], ["about:blank", "x", "popup"]);
});

test("a second copy of the script installs nothing twice", () => {
  const { w, rec } = page();
  w.eval(script);
  click(w, "https://chat.whatsapp.com/AbCdE");
  assert.equal(rec.opened.length, 1);
});

test("without a window.open of its own, a service link the page's router does not take is loaded in full", async () => {
  const { w, rec } = page({ withWindowOpen: false });
  const outcome = click(w, "https://chat.whatsapp.com/AbCdE");
  assert.equal(outcome.stopped, true);
  assert.deepEqual(rec.opened, []);
  // The hidden anchor's own click is the soft attempt; the full load follows
  // once the route did not change.
  await new Promise((r) => setTimeout(r, 100));
  const soft = rec.navigations;
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(rec.navigations, soft + 1);
  w.close();
});
