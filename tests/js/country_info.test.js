"use strict";
// Contact country and local time: countries from dialling codes (with the
// North American islands and Canada), the chat-list labels, the header row
// with its local time and FX button, store lookups for names, and the
// display switches.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

// 2026-01-01 00:00:00 UTC.
const START = Date.UTC(2026, 0, 1);

function setup(options) {
  const opts = options || {};
  const page = messagingPage({ invoke: { dlog: null }, clock: START, before: opts.before });
  page.load("tests/fixtures/messaging-page/fake-contacts.js");
  page.window.__fakeContacts.install();
  if (opts.cfg) page.window.__ombrelinTranslateCfg = opts.cfg;
  if (opts.bridge) page.window.__ombrelinStorePhone = opts.bridge;
  page.fxCalls = [];
  page.window.__ombrelinShowFxPopup = (o) => page.fxCalls.push({ localCurrency: o.localCurrency, currencyDetected: o.currencyDetected });
  if (opts.wide) page.layout.set(page.document.querySelector('[data-testid="conversation-header"]'), { x: 0, y: 0, width: 1000, height: 60 });
  page.load("page-scripts/country-info.js");
  return page;
}
function label(page, title) {
  const span = Array.from(page.document.querySelectorAll('[data-testid="cell-frame-title"] span[title]')).find((s) => s.title === title);
  const n = span.nextElementSibling;
  return n && n.classList.contains("wa-country-info") ? n : null;
}
const rowText = (page) => {
  const t = page.document.querySelector(".wa-country-info-row .country-info");
  return t ? t.textContent : null;
};

test("chat-list names get the country of their dialling code; +1 islands come before the United States", async () => {
  const page = setup();
  page.wa.addChat({ id: "74951234567@c.us", name: "+7 495 123 4567" });
  page.wa.addChat({ id: "85251234567@c.us", name: "+852 5123 4567" });
  page.wa.addChat({ id: "99912345678@c.us", name: "+999 1234 5678" });
  page.wa.addChat({ id: "1234@c.us", name: "+12 34" });
  await page.flush(100);
  const cases = [
    ["+1 416 555 0100", "CA", "en", "加拿大"],
    ["+1 212 555 0100", "US", "en", "美国"],
    ["+1 876 555 0199", "JM", "en", "牙买加"],
    ["+44 20 7946-0958", "GB", "en", "英国"],
    ["+86 138 0013 8000", "CN", "zh-CN", "中国"],
    ["+7 495 123 4567", "RU", "ru", "俄罗斯"],
    ["+852 5123 4567", "HK", "zh-TW", null],
    ["+999 1234 5678", "", "unknown", "未知国家"],
  ];
  for (const [title, region, id, name] of cases) {
    const l = label(page, title);
    assert.ok(l, title);
    assert.equal(l.getAttribute("data-wa-region"), region, title);
    assert.equal(l.getAttribute("data-wa-lang-id"), id, title);
    if (name) assert.equal(l.textContent, name, title);
  }
  assert.equal(label(page, "+12 34"), null, "fewer than 7 digits is no number");
  assert.equal(label(page, "Lena Berger"), null, "a name waits for the store");
  page.close();
});

test("the header row shows country, currency and the contact's ticking local time; FX opens with the currency", async () => {
  const page = setup({ wide: true });
  page.wa.openChat("18765550199@c.us");
  await page.flush(100);
  assert.equal(rowText(page), "牙买加 · JMD · 19:00:00");
  assert.deepEqual({ ...page.window.__ombrelinGetCountryInfo() }, { region: "JM", id: "en", timeZone: "America/Jamaica", currency: "JMD" });
  const row = page.document.querySelector(".wa-country-info-row");
  const info = page.document.querySelector('[data-testid="conversation-info-header"]');
  assert.equal(row.parentNode, info);
  assert.equal(row.nextElementSibling.getAttribute("data-testid"), "chat-subtitle");
  await page.flush(1000);
  assert.equal(rowText(page), "牙买加 · JMD · 19:00:01");
  page.click(row.querySelector(".wa-currency-fx-btn"));
  assert.deepEqual(page.fxCalls, [{ localCurrency: "JMD", currencyDetected: true }]);

  page.wa.openChat("14165550100@c.us");
  await page.flush(100);
  assert.equal(page.document.querySelectorAll(".wa-country-info-row").length, 1);
  assert.equal(rowText(page), "加拿大 · CAD · 19:00:01", "the previous contact's country is gone");

  // A hidden page's clock does not tick (nobody sees it); shown again, it
  // is right at once and ticks on.
  const show = (state) => {
    Object.defineProperty(page.document, "visibilityState", { value: state, configurable: true });
    page.document.dispatchEvent(new page.window.Event("visibilitychange"));
  };
  const timers = page.clock.countTimers();
  show("hidden");
  assert.equal(page.clock.countTimers(), timers - 1, "the ticker stops");
  await page.flush(60000);
  assert.equal(rowText(page), "加拿大 · CAD · 19:00:01");
  show("visible");
  assert.equal(rowText(page), "加拿大 · CAD · 19:01:01");
  await page.flush(1000);
  assert.equal(rowText(page), "加拿大 · CAD · 19:01:02");
  page.close();
});

test("a name is resolved through the store bridge and remembered across reloads", async () => {
  const bridge = {
    isReady: () => true,
    discoverStore: () => {},
    getActiveContactPhone: () => Promise.resolve({ phone: "4915112345678", countryIso: "DE", isGroup: false, found: true }),
    buildPhoneLookup: (req) => {
      bridge.requests.push(req);
      return Promise.resolve({ byKey: { "Lena Berger": "+4915112345678" }, byKeyIso: { "Lena Berger": "DE" }, count: 1 });
    },
    requests: [],
  };
  const page = setup({ bridge });
  await page.flush(300);
  assert.ok(bridge.requests.length >= 1);
  assert.ok(bridge.requests[0].lookupKeys.includes("Lena Berger"));
  assert.equal(bridge.requests[0].concurrency, 8);
  await page.flush(1600);
  assert.equal(label(page, "Lena Berger").textContent, "德国");
  page.wa.openChat("4915112345678@c.us");
  await page.flush(200);
  assert.match(rowText(page), /^德国 · EUR · 01:00:0\d$/);
  const stored = page.window.localStorage.getItem("ombrelinPhoneByTitle");
  page.close();

  const again = setup({ before: (w) => w.localStorage.setItem("ombrelinPhoneByTitle", stored) });
  await again.flush(100);
  assert.equal(label(again, "Lena Berger").textContent, "德国");
  again.close();
});

test("a store that never becomes ready is not polled on and on; its readiness later is still seen", async () => {
  let ready = false;
  const bridge = {
    checks: 0,
    isReady: () => (bridge.checks++, ready),
    discoverStore: () => {},
    getActiveContactPhone: () => Promise.resolve({ phone: "4915112345678", countryIso: "DE", isGroup: false, found: true }),
    buildPhoneLookup: () => Promise.resolve({ byKey: { "Lena Berger": "+4915112345678" }, byKeyIso: {}, count: 1 }),
  };
  const page = setup({ bridge });
  // Past the first wait, a busy chat list keeps asking for names: each check
  // is a search through the page's modules.
  for (let i = 0; i < 30; i++) await page.flush(1000);
  const settled = bridge.checks;
  for (let i = 0; i < 120; i++) {
    if (i % 3 === 0) page.wa.addChat({ id: "4400" + i + "@c.us", name: "Name " + i });
    await page.flush(1000);
  }
  assert.ok(bridge.checks - settled <= 40, bridge.checks - settled + " checks in two minutes");
  assert.equal(label(page, "Lena Berger"), null);

  ready = true;
  page.wa.addChat({ id: "440099@c.us", name: "Name 99" });
  for (let i = 0; i < 10; i++) await page.flush(1000);
  assert.equal(label(page, "Lena Berger").textContent, "德国");
  page.close();
});

test("a region the table lacks gives its name, no currency and UTC; the FX button then detects nothing", async () => {
  const bridge = {
    isReady: () => true,
    discoverStore: () => {},
    getActiveContactPhone: () => Promise.resolve({ phone: "", countryIso: "kz", isGroup: false, found: true }),
    buildPhoneLookup: () => Promise.resolve({ byKey: {}, byKeyIso: {}, count: 0 }),
  };
  const page = setup({ bridge });
  page.wa.openChat("4915112345678@c.us");
  await page.flush(300);
  assert.equal(rowText(page), "哈萨克斯坦 ·  · 00:00:00");
  page.click(page.document.querySelector(".wa-currency-fx-btn"));
  assert.deepEqual(page.fxCalls, [{ localCurrency: "", currencyDetected: false }]);
  page.close();
});

test("groups read 默认英语; the switches hide the FX button or the whole row; a narrow header gets its own bar", async () => {
  const page = setup({ cfg: { showFx: false } });
  page.wa.openChat("120363000000000001@g.us");
  await page.flush(100);
  assert.equal(rowText(page), "默认英语");
  const row = page.document.querySelector(".wa-country-info-row");
  assert.ok(row.classList.contains("wa-country-info-row--compact"));
  assert.equal(row.previousElementSibling.getAttribute("data-testid"), "conversation-header");
  assert.equal(row.querySelector(".wa-currency-fx-btn").hidden, true);
  page.window.__ombrelinTranslateCfg = { showFx: false, showCountry: false };
  page.window.dispatchEvent(new page.window.Event("ombrelin-translate-config"));
  await page.flush(100);
  assert.equal(page.document.querySelector(".wa-country-info-row"), null);
  assert.equal(page.document.querySelector(".wa-country-info"), null);
  page.close();
});

test("country names and the row's texts follow the interface language without a reload", async () => {
  const page = setup({ cfg: { uiLang: "zh", showCountry: true, showFx: true } });
  page.load("page-scripts/page-i18n.js");
  page.wa.addChat({ id: "99912345678@c.us", name: "+999 1234 5678" });
  page.wa.openChat("18765550199@c.us");
  await page.flush(100);
  const fx = () => page.document.querySelector(".wa-currency-fx-btn").title;
  assert.equal(label(page, "+44 20 7946-0958").textContent, "英国");
  assert.equal(label(page, "+999 1234 5678").textContent, "未知国家");
  assert.match(rowText(page), /^牙买加 · JMD/);
  assert.equal(fx(), "汇率转换");

  page.window.__ombrelinTranslateCfg = { uiLang: "en", showCountry: true, showFx: true };
  page.window.dispatchEvent(new page.window.CustomEvent("ombrelin-translate-config"));
  await page.flush(1100);
  assert.equal(label(page, "+44 20 7946-0958").textContent, "United Kingdom");
  assert.equal(label(page, "+999 1234 5678").textContent, "Unknown country");
  assert.match(rowText(page), /^Jamaica · JMD/);
  assert.equal(fx(), "Convert currency");
  page.close();
});
