"use strict";
// The small account-page scripts against the fake messaging page: page zoom,
// chat themes, in-page notices and message-device marks.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

test("zoom keys step by 1.1 within the limits, with the modifier of the real desktop", async () => {
  const page = messagingPage({
    invoke: { set_page_zoom: null },
    before(w) {
      w.__ombrelinZoom = 4.9;
      w.__ombrelinZoomPlatform = "linux";
    },
    scripts: ["page-scripts/page-zoom.js"],
  });
  const { document: doc, window: w } = page;
  const sent = () => page.api.callsOf("set_page_zoom").map((c) => Math.round(c.args.zoom * 1e6) / 1e6);
  const up = page.key(doc.body, "=", { ctrlKey: true });
  assert.ok(up.defaultPrevented);
  page.key(doc.body, "=", { ctrlKey: true }); // at 5 already: nothing sent
  page.key(doc.body, "-", { ctrlKey: true });
  page.key(doc.body, "+", { ctrlKey: true, shiftKey: true }); // Shift: not a zoom key
  page.key(doc.body, "=", { ctrlKey: true, altKey: true });
  page.key(doc.body, "0", { metaKey: true });
  // The wheel: Ctrl zooms here (no Mac pinch rule), upwards steps up.
  const wheel = new w.WheelEvent("wheel", { deltaY: -3, ctrlKey: true, bubbles: true, cancelable: true });
  doc.body.dispatchEvent(wheel);
  assert.ok(wheel.defaultPrevented);
  doc.body.dispatchEvent(new w.WheelEvent("wheel", { deltaY: 0, ctrlKey: true, bubbles: true, cancelable: true }));
  await page.api.settle();
  assert.deepEqual(sent(), [5, 4.545455, 1, 1.1]);
  assert.equal(w.__ombrelinZoom, 1.1);
  page.close();

  // On a Mac: the trackpad pinch (Ctrl wheel) is swallowed, Cmd zooms.
  const mac = messagingPage({
    invoke: { set_page_zoom: null },
    before(w2) {
      w2.__ombrelinZoomPlatform = "macos";
    },
    scripts: ["page-scripts/page-zoom.js"],
  });
  const pinch = new mac.window.WheelEvent("wheel", { deltaY: -3, ctrlKey: true, bubbles: true, cancelable: true });
  mac.document.body.dispatchEvent(pinch);
  assert.ok(pinch.defaultPrevented);
  mac.document.body.dispatchEvent(new mac.window.WheelEvent("wheel", { deltaY: 3, metaKey: true, bubbles: true, cancelable: true }));
  await mac.api.settle();
  assert.deepEqual(mac.api.callsOf("set_page_zoom").map((c) => Math.round(c.args.zoom * 1e6) / 1e6), [0.909091]);
  mac.close();
});

test("chat themes: personality sheets, own-look themes only marked, media previews kept, repaired after replacement", async () => {
  const page = messagingPage({ invoke: {}, scripts: ["page-scripts/chat-themes.js"] });
  const { window: w, document: doc } = page;
  assert.equal(w.__ombrelinApplyTheme("nonsense"), "light");
  assert.equal(doc.getElementById("ombrelin-chat-theme").textContent, "");
  assert.equal(doc.documentElement.getAttribute("data-ombrelin-theme"), "light");
  assert.equal(doc.getElementById("app").getAttribute("data-ombrelin-theme"), "light");

  assert.equal(w.__ombrelinApplyTheme("aurora"), "aurora");
  const css = doc.getElementById("ombrelin-chat-theme").textContent;
  assert.match(css, /--ombrelin-chat-wallpaper: linear-gradient\(135deg, #fff1f5 0%/);
  assert.match(css, /color-scheme: light !important/);
  assert.match(css, /:not\(\[style\*='url\(blob:'\]\)/);
  assert.doesNotMatch(css, /#side|chat-list/);
  assert.match(w.OmbrelinChatTheme.buildCss("midnight"), /--ombrelin-page: #060d18 !important;[^}]*--ombrelin-accent: #3dd6c6/);
  assert.match(w.OmbrelinChatTheme.buildCss("midnight"), /color-scheme: dark !important/);

  // The page replaces its head: the sheet comes back.
  doc.getElementById("ombrelin-chat-theme").remove();
  await page.flush();
  assert.ok(doc.getElementById("ombrelin-chat-theme"));

  w.__ombrelinApplyTheme("system");
  assert.equal(doc.getElementById("ombrelin-chat-theme"), null);
  assert.equal(doc.documentElement.hasAttribute("data-ombrelin-theme"), false);
  assert.equal(doc.body.hasAttribute("data-ombrelin-theme"), false);
  assert.deepEqual(Array.from(w.OmbrelinChatTheme.THEMES).length, 11);
  page.close();
});

test("notices: one dialog whose promise settles on OK, Escape or a newer alert; toasts time out", async () => {
  const page = messagingPage({
    invoke: {},
    before(w) {
      w.__ombrelinTranslateCfg = { uiLang: "en" };
    },
    scripts: ["page-scripts/page-notice.js"],
  });
  const { window: w, document: doc } = page;
  let first = false;
  w.__ombrelinAlert("one").then(() => (first = true));
  const ok = doc.getElementById("ob-alert-ok");
  assert.equal(ok.textContent, "OK");
  assert.equal(doc.getElementById("ob-alert-msg").textContent, "one");
  let second = false;
  w.__ombrelinAlert("two").then(() => (second = true));
  await page.flush();
  assert.equal(first, true, "the first resolves when the second opens");
  const esc = page.key(doc.body, "Escape");
  assert.ok(esc.defaultPrevented);
  await page.flush();
  assert.equal(second, true);
  assert.equal(doc.getElementById("ombrelin-alert-modal").hidden, true);

  w.__ombrelinTranslateCfg.uiLang = "zh";
  let third = false;
  w.__ombrelinShowNotice("three").then(() => (third = true));
  assert.equal(ok.textContent, "确定");
  // The open dialog follows a new interface language.
  w.__ombrelinTranslateCfg.uiLang = "en";
  w.dispatchEvent(new w.CustomEvent("ombrelin-translate-config"));
  assert.equal(ok.textContent, "OK");
  page.click(ok);
  await page.flush();
  assert.equal(third, true);

  w.__ombrelinToast("saved");
  const toast = doc.getElementById("ombrelin-toast");
  assert.ok(toast.classList.contains("ob-toast-show"));
  await page.flush(2300);
  assert.ok(toast.classList.contains("ob-toast-show"));
  await page.flush(200);
  assert.equal(toast.classList.contains("ob-toast-show"), false);
  page.close();
});

test("message-device marks: Web, iPhone and Android from the id, nothing for short ids, off with showDevice", async () => {
  const page = messagingPage({
    invoke: { dlog: null, set_unread_count: null },
    before(w) {
      w.__ombrelinTranslateCfg = { showDevice: true };
    },
    scripts: ["page-scripts/page-main.js", "page-scripts/vellum-lang-list.js", "page-scripts/msg-device.js"],
  });
  const { window: w, document: doc, wa } = page;
  const api = w.__ombrelinMsgDevice;
  const ids = [
    ["false_x@c.us_3EB0ABCDEF", "web"],
    ["false_x@c.us_3A1234567890", "ios"],
    ["2AFFFF", "ios"],
    ["false_x@c.us_" + "B".repeat(32), "android"],
    ["false_x@c.us_" + "B".repeat(20), null],
  ];
  for (const [id, want] of ids) assert.equal(api.detectDeviceFromMessageId(id), want, id);
  assert.equal(w.__ombrelinTranslateHelpers.detectWaMsgDevice, api.detectDeviceFromMessageId);

  wa.openChat("15551230001@c.us");
  wa.addMessage(null, { id: "3AAAAAAAAAAA", dir: "in", text: "from a phone" });
  wa.addMessage(null, { id: "C".repeat(32), dir: "out", text: "from android" });
  await page.flush(500);
  const badges = Array.from(doc.querySelectorAll(".wa-msg-device-badge"));
  assert.deepEqual(
    badges.map((b) => [b.textContent, b.classList.contains("wa-msg-device-out") ? "out" : "in"]),
    [["Web", "in"], ["Web", "out"], ["Web", "in"], ["iPhone", "in"], ["Android", "out"]],
  );
  assert.equal(badges[0].title, "根据消息 ID 推断的发送端设备");
  // A scan again leaves marked rows alone, but their titles follow the
  // interface language.
  w.__ombrelinTranslateCfg.uiLang = "en";
  api.scan();
  assert.equal(doc.querySelectorAll(".wa-msg-device-badge").length, 5);
  assert.equal(doc.querySelector(".wa-msg-device-badge").title, "Sender's device, inferred from the message ID");

  w.__ombrelinTranslateCfg.showDevice = false;
  await page.flush(2600);
  assert.equal(doc.querySelectorAll(".wa-msg-device-badge, [data-wa-device-marked]").length, 0);
  page.close();
});
