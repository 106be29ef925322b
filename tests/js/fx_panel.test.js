"use strict";
// The currency converter panel: amounts and expressions (decimal comma and
// thousands), conversion with cached and fresh rates, the copied text,
// formatting, pickers and pins, the target currency and closing.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

const RATES = { CNY: 1, USD: 0.14, EUR: 0.125, JPY: 20, THB: 5, GBP: 0.11 };

function setup(options) {
  const opts = options || {};
  const page = messagingPage({
    invoke: {
      fetch_fx_rates:
        opts.fx !== undefined
          ? opts.fx
          : () => ({ ok: true, base: "CNY", rates: RATES, updatedAt: page.window.Date.now(), cached: false, source: "fake" }),
    },
    before: opts.before,
  });
  if (opts.cfg) page.window.__ombrelinTranslateCfg = opts.cfg;
  page.load("page-scripts/page-i18n.js");
  page.load("page-scripts/fx-panel.js");
  return page;
}
async function open(page, opts) {
  page.window.__ombrelinShowFxPopup(opts || { localCurrency: "", currencyDetected: false });
  await page.api.settle();
  await page.flush(60);
}
const q = (page, sel) => page.document.querySelector(sel);
function setAmount(page, value) {
  page.type(q(page, ".wa-fx-amount"), value);
  return q(page, ".wa-fx-result").textContent;
}

test("amounts read their own separators; expressions and invalid input", async () => {
  const page = setup();
  await open(page, { localCurrency: "CNY", currencyDetected: true });
  const cases = [
    ["1,5", "1.5"],
    ["1,25", "1.25"],
    ["1,000", "1,000"],
    ["1,234,567", "1,234,567"],
    ["1.234,56", "1,234.56"],
    ["1,234.56", "1,234.56"],
    ["1.234.567", "1,234,567"],
    ["1,5*2", "3"],
    ["100*0.2", "20"],
    ["（100+50）×2", "300"],
    ["10÷4", "2.5"],
    ["-5", "-5"],
    [".5", "0.5"],
    ["10/0", "—"],
    ["5.", "—"],
    ["2(3)", "—"],
    ["abc", "—"],
    ["$100", "—"],
    ["100 USD", "—"],
    ["€1.234,56", "—"],
    ["", "—"],
    ["(1+2", "—"],
  ];
  for (const [input, want] of cases) assert.equal(setAmount(page, input), want, input);
  setAmount(page, "10/0");
  assert.equal(q(page, ".wa-fx-hint").textContent, "请输入有效金额或算式（如 100*0.2）");
  setAmount(page, "100*0.2");
  assert.equal(q(page, ".wa-fx-hint").textContent, "100*0.2 = 20 CNY · 1 CNY ≈ 1 CNY");
  setAmount(page, "-5");
  assert.equal(q(page, ".wa-fx-hint").textContent, "1 CNY ≈ 1 CNY", "a negative number is no formula");
  page.close();
});

test("rates are fetched CNY-based, kept for an hour, and a stale copy serves when the command fails", async () => {
  const page = setup();
  await open(page, { localCurrency: "USD", currencyDetected: true });
  assert.deepEqual(page.api.callsOf("fetch_fx_rates").map((c) => c.args), [{ base: "CNY" }]);
  assert.equal(setAmount(page, "100"), "14");
  assert.equal(q(page, ".wa-fx-hint").textContent, "1 CNY ≈ 0.14 USD");
  const stored = JSON.parse(page.window.localStorage.getItem("fx_rates_cache_CNY"));
  assert.equal(stored.source, "fake");
  const rows = Array.from(page.document.querySelectorAll(".wa-fx-list-row"));
  assert.equal(rows[0].textContent, "USD美元1 USD = 1 USD目标");
  assert.match(rows[1].textContent, /^EUR欧元1 EUR = 1\.12 USD$/);

  await open(page); // toggles closed
  assert.equal(q(page, ".wa-fx-overlay"), null);
  await open(page, { localCurrency: "USD", currencyDetected: true });
  assert.equal(page.api.callsOf("fetch_fx_rates").length, 1, "served from the page cache");
  await open(page);

  await page.clock.tickAsync(61 * 60 * 1000);
  page.api.answer("fetch_fx_rates", { ok: false, error: "rate_fetch_failed" });
  await open(page, { localCurrency: "USD", currencyDetected: true });
  assert.equal(page.api.callsOf("fetch_fx_rates").length, 2);
  assert.equal(setAmount(page, "100"), "14", "the stale copy is used silently");
  page.close();

  const bare = setup({ fx: { ok: false, error: "rate_fetch_failed" } });
  await open(bare);
  assert.equal(q(bare, ".wa-fx-hint").textContent, "汇率加载失败，请稍后重试");
  assert.equal(q(bare, ".wa-fx-footer").textContent, "rate_fetch_failed");
  assert.equal(q(bare, ".wa-fx-result").textContent, "—");
  bare.close();
});

test("the copied amount is the number itself, whatever the locale's separators", async () => {
  const page = setup({
    before: (w) => {
      const Real = w.Intl.NumberFormat;
      w.Intl.NumberFormat = function (locale, o) {
        return new Real("de-DE", o);
      };
    },
  });
  await open(page, { localCurrency: "EUR", currencyDetected: true });
  assert.equal(setAmount(page, "9876,48"), "1.234,56");
  page.click(q(page, ".wa-fx-result"));
  await page.flush();
  assert.deepEqual(page.clipboard.writes, ["1234.56 EUR"]);
  assert.equal(q(page, ".wa-fx-result-label").textContent, "已复制到剪贴板");
  await page.flush(1300);
  assert.equal(q(page, ".wa-fx-result-label").textContent, "目标货币 · 点击金额复制");
  page.close();
});

test("fraction digits follow the size of the value and the currency", async () => {
  const page = setup();
  await open(page, { localCurrency: "JPY", currencyDetected: true });
  assert.equal(setAmount(page, "61.725"), "1,235");
  await open(page);
  await open(page, { localCurrency: "CNY", currencyDetected: true });
  assert.equal(setAmount(page, "0.0051234"), "0.005123");
  assert.equal(setAmount(page, "0.51234"), "0.5123");
  assert.equal(setAmount(page, "1234.567"), "1,234.57");
  page.close();
});

test("target currency: detected, saved manual choice, subtitle; pins survive a reload", async () => {
  const page = setup({ before: (w) => w.localStorage.setItem("fx_manual_target_currency", JSON.stringify("EUR")) });
  await open(page);
  assert.equal(q(page, ".wa-fx-target-badge").textContent, "EUR");
  assert.equal(q(page, ".wa-fx-subtitle").textContent, "未识别对方货币，请手动选择 · EUR · 欧元");
  await open(page);
  await open(page, { localCurrency: "thb", currencyDetected: true });
  assert.equal(q(page, ".wa-fx-target-badge").textContent, "THB");
  assert.equal(q(page, ".wa-fx-subtitle").textContent, "当地货币 · THB · 泰铢");
  const targetBtn = q(page, ".wa-fx-picker--target .wa-fx-picker-btn");
  page.click(targetBtn);
  const search = q(page, ".wa-fx-picker--target .wa-fx-search");
  page.type(search, "yen");
  page.key(search, "Enter");
  assert.equal(q(page, ".wa-fx-target-badge").textContent, "JPY");
  assert.equal(q(page, ".wa-fx-subtitle").textContent, "目标货币 · JPY · 日元（已手动调整）");
  assert.equal(page.window.localStorage.getItem("fx_manual_target_currency"), '"JPY"');

  page.click(q(page, ".wa-fx-picker--source .wa-fx-picker-btn"));
  const pin = q(page, '.wa-fx-picker--source .wa-fx-option[data-code="GBP"] .wa-fx-pin');
  page.click(pin);
  assert.equal(page.window.localStorage.getItem("fx_pinned_currencies"), '["GBP"]');
  const titles = Array.from(page.document.querySelectorAll(".wa-fx-picker--source .wa-fx-group-title")).map((t) => t.textContent);
  assert.deepEqual(titles, ["置顶", "全部货币"]);
  assert.equal(q(page, ".wa-fx-picker--source .wa-fx-option").getAttribute("data-code"), "GBP");
  page.type(q(page, ".wa-fx-picker--source .wa-fx-search"), "zzz");
  assert.equal(q(page, ".wa-fx-picker--source .wa-fx-no-match").textContent, "无匹配货币");
  page.close();
});

test("Escape closes a drop-down first, then the panel, but not while typing in the chat", async () => {
  const page = setup();
  await open(page);
  page.click(q(page, ".wa-fx-picker--source .wa-fx-picker-btn"));
  page.key(page.document, "Escape");
  assert.ok(q(page, ".wa-fx-picker--source .wa-fx-dropdown").hidden);
  assert.ok(q(page, ".wa-fx-overlay"));
  page.wa.openChat("15551230001@c.us");
  page.wa.composer().focus();
  page.key(page.wa.composer(), "Escape");
  assert.ok(q(page, ".wa-fx-overlay"), "kept while the composer has the focus");
  q(page, ".wa-fx-amount").focus();
  page.key(q(page, ".wa-fx-amount"), "Escape");
  assert.equal(q(page, ".wa-fx-overlay"), null);
  page.close();
});

test("English texts come from the page string pack; the catalogue has 152 currencies", async () => {
  const page = setup({ cfg: { uiLang: "en" } });
  await open(page, { localCurrency: "USD", currencyDetected: true });
  assert.equal(q(page, ".wa-fx-title").textContent, "Currency converter");
  assert.equal(q(page, ".wa-fx-subtitle").textContent, "Local currency · USD · US Dollar");
  page.click(q(page, ".wa-fx-picker--target .wa-fx-picker-btn"));
  const codes = Array.from(page.document.querySelectorAll(".wa-fx-picker--target .wa-fx-option")).map((o) => o.getAttribute("data-code"));
  assert.equal(codes.length, 152);
  assert.deepEqual(codes.slice(0, 4), ["CNY", "USD", "EUR", "GBP"]);
  page.close();
});

test("an open panel takes a new interface language without a reload", async () => {
  const setLang = (page, uiLang) => {
    page.window.__ombrelinTranslateCfg = { uiLang };
    page.window.dispatchEvent(new page.window.CustomEvent("ombrelin-translate-config"));
  };
  const page = setup({ cfg: { uiLang: "zh" } });
  await open(page, { localCurrency: "USD", currencyDetected: true });
  page.click(q(page, ".wa-fx-picker--target .wa-fx-picker-btn"));
  page.type(q(page, ".wa-fx-picker--target .wa-fx-search"), "zzz");
  const texts = () => [".wa-fx-title", ".wa-fx-subtitle", ".wa-fx-amount-card .wa-fx-card-label", ".wa-fx-result-label",
    ".wa-fx-list-title", ".wa-fx-list-row--target .wa-fx-badge", ".wa-fx-list-row--target .wa-fx-list-name",
    ".wa-fx-picker--target .wa-fx-no-match"].map((s) => q(page, s).textContent)
    .concat([q(page, ".wa-fx-close").title, q(page, ".wa-fx-search").placeholder]);
  assert.deepEqual(texts(), ["汇率转换", "当地货币 · USD · 美元", "金额（支持 + - * /）", "目标货币 · 点击金额复制",
    "参考汇率（兑目标货币）", "目标", "美元", "无匹配货币", "关闭", "搜索代码或名称"]);
  setLang(page, "en");
  assert.deepEqual(texts(), ["Currency converter", "Local currency · USD · US Dollar", "Amount (supports + - * /)",
    "Target currency · click amount to copy", "Reference rates (vs target)", "Target", "US Dollar", "No matching currency",
    "Close", "Search code or name"]);
  assert.equal(q(page, ".wa-fx-picker--target .wa-fx-search").value, "zzz", "the open picker keeps its search");
  page.close();

  const failing = setup({ cfg: { uiLang: "zh" }, fx: () => ({ ok: false, error: "offline" }) });
  await open(failing);
  assert.equal(q(failing, ".wa-fx-hint").textContent, "汇率加载失败，请稍后重试");
  setLang(failing, "en");
  assert.equal(q(failing, ".wa-fx-hint").textContent, "Failed to load rates. Try again later.");
  failing.close();
});
