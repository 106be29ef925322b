"use strict";
// The send hook on the fake messaging page: Enter and the send button
// translate the composed text and send only the verified translation;
// every failure sends nothing and leaves the user's text in the composer.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage, reject } = require("./harness");

const PHONE_CHAT = "15551230001@c.us"; // header "+1 555 123 0001"
const NAME_CHAT = "4915112345678@c.us"; // header "Lena Berger"

// A page with the hook installed, on the program's default settings (no
// translation switch shown). The page translation helpers are stood in for
// by a small invokeTranslate over translate_text, as the page main script
// offers it. |withSwitch| adds the UI script with the inline switch, as the
// account page loads it; |storage| is the page's storage at load.
function hookPage(opts) {
  const o = opts || {};
  const cfg = Object.assign(
    { enabled: true, compose: false, autoSend: true, sourceLang: "zh-CN", defaultCustomerLang: "auto",
      engine: "google_web", uiLang: "en", inlineBtn: false },
    o.cfg || {},
  );
  // In the account page's order: the language list comes before the hook.
  const scripts = ["page-scripts/page-i18n.js", "page-scripts/vellum-lang-list.js"];
  if (o.withSwitch) scripts.push("page-scripts/vellum-engine-list.js", "page-scripts/ui-parity.js");
  scripts.push("page-scripts/send-hook.js");
  const page = messagingPage({
    invoke: Object.assign(
      { dlog: null, translate_text: (args) => "EN(" + args.text + ")",
        fetch_inline_button_config: { ok: false, error: "inline_button_fetch_failed" } },
      o.invoke || {},
    ),
    before(w) {
      w.__ombrelinTranslateBoot = Object.assign({}, cfg);
      w.__ombrelinTranslateCfg = Object.assign({}, cfg);
      w.__ombrelinTranslateHelpers = {
        getCfg: () => w.__ombrelinTranslateCfg,
        invokeTranslate: (text, targetLang, engine, sourceLang) =>
          w.__VELLUM__.core.invoke("translate_text", { text, targetLang, engine, sourceLang }),
      };
      for (const [k, v] of Object.entries(o.storage || {})) w.localStorage.setItem(k, v);
      if (o.before) o.before(w);
    },
    scripts,
  });
  page.wa.openChat(o.chat || PHONE_CHAT);
  page.h = page.window.__ombrelinTranslateHelpers;
  return page;
}

function type(page, text) {
  const input = page.wa.composer();
  page.wa.composerEditor().setText(text);
  input.focus();
  return input;
}

async function enter(page, text, init) {
  const input = type(page, text);
  const ev = page.key(input, "Enter", init);
  await page.flush(600);
  return ev;
}

// Values of the page's realm, as plain values of this one.
function plain(v) {
  return JSON.parse(JSON.stringify(v));
}

function sentTexts(page) {
  return plain(page.wa.sent.map((s) => s.text));
}

function errorBar(page) {
  const bar = page.document.getElementById("wa-composer-translating-toast");
  return bar && bar.getAttribute("data-mode") === "error" ? bar.querySelector(".wa-toast-label").textContent : null;
}

test("Enter and the send button send the verified translation, once", async () => {
  const page = hookPage();
  const ev = await enter(page, "你好");
  assert.ok(ev.defaultPrevented);
  assert.deepEqual(page.api.callsOf("translate_text").map((c) => c.args), [
    { text: "你好", targetLang: "en", engine: "google_web", sourceLang: "zh-CN" },
  ]);
  assert.deepEqual(sentTexts(page), ["EN(你好)"]);
  const rows = page.document.querySelectorAll('[data-testid="conversation-panel-messages"] [role="row"]');
  assert.match(rows[rows.length - 1].textContent, /EN\(你好\)/);
  assert.equal(page.wa.composerText(), "");
  assert.equal(page.document.getElementById("wa-composer-translating-toast"), null);

  // A second Enter inside the gesture window sends nothing more.
  type(page, "再见");
  page.key(page.wa.composer(), "Enter");
  await page.flush(100);
  assert.equal(page.wa.sent.length, 1);
  await page.flush(1500);

  // The send button, with a multi-line text.
  type(page, "第一行\n\n第三行");
  page.click(page.document.querySelector('[data-testid="compose-btn-send"]'));
  await page.flush(600);
  assert.deepEqual(sentTexts(page), ["EN(你好)", "EN(第一行\n\n第三行)"]);
  assert.equal(page.api.callsOf("translate_text")[1].args.text, "第一行\n\n第三行");

  // The editor's own Enter command is hooked ahead of the page's send.
  await page.flush(1500);
  page.wa.composerEditor().setText("谢谢");
  page.wa.composerEditor().dispatchCommand(page.window.__fakeLexical.KEY_ENTER_COMMAND, new page.window.KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
  await page.flush(600);
  assert.deepEqual(sentTexts(page).slice(-1), ["EN(谢谢)"]);
  assert.deepEqual(page.errors, []);
  page.close();
});

test("nothing is sent when the translation cannot be had or verified", async () => {
  const cases = [
    { name: "engine error", invoke: { translate_text: reject("need_deepl_key") },
      bar: /DeepL API Key/ },
    { name: "blank translation", invoke: { translate_text: "  " }, bar: /original restored/ },
    { name: "not a text", invoke: { translate_text: { text: "x" } }, bar: /original restored/ },
    { name: "composer shows something else", bar: /Untranslated original text was blocked/,
      after(w) {
        // The editor takes writes but shows a mangled text: differing from
        // the original is not enough to send it.
        const origSet = w.__fakeLexical.Editor.prototype.setEditorState;
        w.__fakeLexical.Editor.prototype.setEditorState = function (state) {
          const text = w.__fakeLexical.textOfState(state.toJSON());
          if (text.startsWith("EN(")) return this.setText("EN(garbled");
          return origSet.call(this, state);
        };
      } },
    { name: "target language unreadable", bar: /Untranslated original text was blocked/, noCall: true,
      after(w) {
        Object.defineProperty(w, "defaultTargetLang", { configurable: true, get() { throw new Error("gone"); } });
      } },
  ];
  for (const c of cases) {
    const page = hookPage({ invoke: c.invoke });
    if (c.after) c.after(page.window);
    await enter(page, "你好\n明天见");
    assert.deepEqual(plain(page.wa.sent), [], c.name);
    assert.equal(page.wa.composerText(), "你好\n明天见", c.name);
    assert.match(errorBar(page) || "", c.bar, c.name);
    assert.equal(page.api.callsOf("translate_text").length, c.noCall ? 0 : 1, c.name);
    // The send button is blocked the same way.
    await page.flush(1500);
    page.click(page.document.querySelector('[data-testid="compose-btn-send"]'));
    await page.flush(600);
    assert.deepEqual(plain(page.wa.sent), [], c.name + " (button)");
    page.close();
  }
});

// Whether Enter and the send button translate: translation as a whole
// (enabled) off sends what was typed; otherwise only the inline switch, while
// shown and turned off, does. Without compose or inlineBtn no switch shows
// and a switch turned off earlier (stored) counts for nothing. Auto-send off
// leaves the translation in the composer on Enter, and the send button to
// the user. The composer hint says which of these holds.
test("Enter and the send button by translation, switch, stored off position and auto-send", async () => {
  const TYPED = "See you tomorrow";
  const SENT = "sends the translation";
  const ORIGINAL = "sends the typed text";
  const WAITS = "leaves the translation in the composer";
  const HINT_ON = "Reply\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0Google Web > German";
  const HINT_SWITCH_OFF = "Send original text — turn the switch on to translate →";
  const HINT_ALL_OFF = "Send original text — translation is off in settings";
  // [enabled, switch shown by, stored off, autoSend, Enter, send button, hint]
  const rows = [
    [true, "none", false, true, SENT, SENT, HINT_ON],
    [true, "none", false, false, WAITS, ORIGINAL, HINT_ON],
    [true, "none", true, true, SENT, SENT, HINT_ON],
    [true, "none", true, false, WAITS, ORIGINAL, HINT_ON],
    [true, "compose", false, true, SENT, SENT, HINT_ON],
    [true, "compose", false, false, WAITS, ORIGINAL, HINT_ON],
    [true, "compose", true, true, ORIGINAL, ORIGINAL, HINT_SWITCH_OFF],
    [true, "compose", true, false, ORIGINAL, ORIGINAL, HINT_SWITCH_OFF],
    [true, "inlineBtn", false, true, SENT, SENT, HINT_ON],
    [true, "inlineBtn", false, false, WAITS, ORIGINAL, HINT_ON],
    [true, "inlineBtn", true, true, ORIGINAL, ORIGINAL, HINT_SWITCH_OFF],
    [true, "inlineBtn", true, false, ORIGINAL, ORIGINAL, HINT_SWITCH_OFF],
    [false, "none", false, true, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "none", false, false, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "none", true, true, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "none", true, false, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "compose", false, true, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "compose", false, false, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "compose", true, true, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "compose", true, false, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "inlineBtn", false, true, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "inlineBtn", false, false, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "inlineBtn", true, true, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
    [false, "inlineBtn", true, false, ORIGINAL, ORIGINAL, HINT_ALL_OFF],
  ];
  for (const [enabled, shownBy, storedOff, autoSend, onEnter, onButton, hint] of rows) {
    const row = JSON.stringify({ enabled, shownBy, storedOff, autoSend });
    const page = hookPage({
      withSwitch: true,
      cfg: { enabled, autoSend, compose: shownBy === "compose", inlineBtn: shownBy === "inlineBtn",
        sourceLang: "en", defaultCustomerLang: "de" },
      storage: storedOff ? { inlineTranslateDisabled: "1" } : {},
      invoke: { translate_text: (a) => a.targetLang + ":" + a.text },
    });
    await page.flush(500);
    assert.equal(page.document.querySelectorAll(".wa-inline-translate-btn").length, shownBy === "none" ? 0 : 1, row);
    assert.equal(page.wa.composer().getAttribute("aria-placeholder"), hint, row);
    for (const [path, want] of [["Enter", onEnter], ["send button", onButton]]) {
      const name = row + " " + path;
      const sentBefore = page.wa.sent.length;
      const callsBefore = page.api.callsOf("translate_text").length;
      const input = type(page, TYPED);
      if (path === "Enter") page.key(input, "Enter");
      else page.click(page.document.querySelector('[data-testid="compose-btn-send"]'));
      await page.flush(600);
      const calls = plain(page.api.callsOf("translate_text").slice(callsBefore).map((c) => c.args));
      const sent = sentTexts(page).slice(sentBefore);
      const translated = "de:" + TYPED;
      if (want === SENT) {
        assert.deepEqual(calls, [{ text: TYPED, targetLang: "de", engine: "google_web", sourceLang: "en" }], name);
        assert.deepEqual([sent, page.wa.composerText()], [[translated], ""], name);
      } else if (want === WAITS) {
        assert.equal(calls.length, 1, name);
        assert.deepEqual([sent, page.wa.composerText()], [[], translated], name);
      } else {
        assert.deepEqual(calls, [], name);
        assert.deepEqual(sent, [TYPED], name);
      }
      await page.flush(1500); // past the gesture window
    }
    assert.deepEqual(page.errors, [], row);
    page.close();
  }
});

test("translation off, inline switch off, IME composition and Ctrl+Enter leave the typed text alone", async () => {
  const off = hookPage({ cfg: { enabled: false } });
  await enter(off, "原文");
  assert.deepEqual(sentTexts(off), ["原文"]);
  assert.equal(off.api.callsOf("translate_text").length, 0);
  off.close();

  const page = hookPage();
  page.window.__inlineTranslateDisabled = true;
  await enter(page, "原文");
  page.click(page.document.querySelector('[data-testid="compose-btn-send"]'));
  assert.deepEqual(sentTexts(page), ["原文"]);
  page.window.__inlineTranslateDisabled = false;

  for (const init of [{ isComposing: true }, { keyCode: 229 }, { shiftKey: true }]) {
    await enter(page, "打字中", init);
    assert.equal(page.api.callsOf("translate_text").length, 0, JSON.stringify(init));
  }
  assert.ok(!sentTexts(page).some((t) => t.startsWith("EN(")));
  const before = page.wa.sent.length;

  // Ctrl+Enter sends the untranslated text once, though it reaches the hook
  // through the document and the editor command.
  await enter(page, "原文二", { ctrlKey: true });
  assert.deepEqual(sentTexts(page).slice(before), ["原文二"]);
  assert.equal(page.api.callsOf("translate_text").length, 0);
  page.close();
});

test("a same-language chat sends the original, with auto-send on or off; auto-send off waits for the user", async () => {
  for (const autoSend of [true, false]) {
    const page = hookPage({ cfg: { autoSend } });
    page.h.saveCustomerTargetLanguageValue("zh-TW", "");
    await enter(page, "你好");
    assert.deepEqual(sentTexts(page), ["你好"], "autoSend " + autoSend);
    assert.equal(page.api.callsOf("translate_text").length, 0);
    page.close();
  }

  const page = hookPage({ cfg: { autoSend: false } });
  await enter(page, "你好");
  assert.deepEqual(plain(page.wa.sent), []);
  assert.equal(page.wa.composerText(), "EN(你好)");
  // The send button is the user's: it sends what the composer holds.
  await page.flush(1500);
  page.click(page.document.querySelector('[data-testid="compose-btn-send"]'));
  assert.deepEqual(sentTexts(page), ["EN(你好)"]);
  page.close();
});

test("each chat keeps its own language and engine, never the previous chat's", async () => {
  const page = hookPage();
  const { h, wa, window: w } = page;
  assert.equal(h.getCurrentCustomerIdentifier(), "+15551230001");
  h.saveCustomerTargetLanguageValue("ja", "bing");
  assert.equal(h.getTargetLangForSend(), "ja");

  wa.openChat(NAME_CHAT);
  assert.equal(h.getCurrentCustomerIdentifier(), "Lena Berger");
  assert.equal(h.getTargetLangForSend(), "en");
  assert.equal(h.resolveCurrentOutboundEngine(), "google_web");

  // The header is being rebuilt: no customer can be named yet. Nothing of
  // the previous chat applies, and a choice made now lands on no customer.
  const title = page.document.querySelector('[data-testid="conversation-info-header-chat-title"]');
  title.textContent = "online";
  title.setAttribute("title", "online");
  assert.equal(h.getCurrentCustomerIdentifier(), "");
  assert.equal(h.getTargetLangForSend(), "en");
  h.saveCustomerTargetLanguageValue("fr", "");
  const map = JSON.parse(w.localStorage.getItem("customerLanguageSettings"));
  assert.deepEqual(Object.keys(map), ["+15551230001"]);
  assert.equal(map["+15551230001"].targetLang, "ja");
  assert.equal(w.defaultTargetLang, "fr", "the page default takes it");

  // A choice made for one chat is refused once another is open.
  wa.openChat(PHONE_CHAT);
  assert.equal(h.saveCustomerTargetLanguageValue("de", "", "Lena Berger"), false);
  assert.equal(h.getTargetLangForSend(), "ja");
  await enter(page, "你好");
  assert.deepEqual(page.api.callsOf("translate_text").pop().args, { text: "你好", targetLang: "ja", engine: "bing", sourceLang: "zh-CN" });

  // "auto" removes the language and keeps the engine; legacy "lang" reads.
  h.saveCustomerTargetLanguageValue("auto", "bing");
  assert.deepEqual(Object.keys(JSON.parse(w.localStorage.getItem("customerLanguageSettings"))["+15551230001"]).sort(), ["engine", "timestamp"]);
  w.localStorage.setItem("customerLanguageSettings", JSON.stringify({ "Lena Berger": { lang: "ko" } }));
  wa.openChat(NAME_CHAT);
  assert.equal(h.getTargetLangForSend(), "ko");
  w.localStorage.setItem("customerLanguageSettings", "[1,2]");
  assert.deepEqual(plain(h.readCustomerLanguageSettingsMap()), {});
  page.close();
});

test("the error bar's engine switch rotates the chat's engine; the composer hint follows", async () => {
  const page = hookPage({ invoke: { translate_text: reject("HTTP 502: upstream") } });
  await enter(page, "你好");
  assert.match(errorBar(page), /^HTTP 502: upstream, Please retry or switch translation engines$/);
  page.click(page.document.querySelector("#wa-composer-translating-toast .wa-toast-switch"));
  assert.equal(page.h.resolveCurrentOutboundEngine(), "google");
  assert.match(page.document.querySelector("#wa-composer-translating-toast .wa-toast-label").textContent, /Please send again/);
  assert.equal(page.h.switchToNextOutboundEngine().engine, "google_chrome");
  page.h.saveOutboundEngineSelection("deepseek_custom");
  assert.equal(page.h.switchToNextOutboundEngine().engine, "google_web");
  await page.flush(4000);
  assert.equal(page.document.getElementById("wa-composer-translating-toast"), null);

  const input = page.wa.composer();
  page.h.refreshComposerTargetLangHint();
  assert.equal(input.getAttribute("aria-placeholder"), "Reply\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0google_web > English");
  page.window.__inlineTranslateDisabled = true;
  page.h.refreshComposerTargetLangHint();
  assert.equal(input.getAttribute("aria-placeholder"), "Send original text — turn the switch on to translate →");
  page.window.__inlineTranslateDisabled = false;
  page.h.saveCustomerTargetLanguageValue("zh-TW", "");
  assert.equal(input.getAttribute("aria-placeholder"), "Same language — no translation needed");
  page.close();
});

test("the storage getter answers the three send settings", async () => {
  const page = hookPage({ cfg: { sourceLang: "de", defaultCustomerLang: "fr", autoSend: false } });
  const local = page.window.chrome.storage.local;
  assert.deepEqual(plain(await local.get(null)), { sourceLang: "de", autoSendInputTranslation: false, defaultTargetLang: "fr" });
  assert.deepEqual(plain(await local.get(["sourceLang", "other"])), { sourceLang: "de" });
  assert.deepEqual(plain(await local.get({ defaultTargetLang: "x", other: 1 })), { defaultTargetLang: "fr", other: 1 });
  let got = null;
  local.get("autoSendInputTranslation", (v) => { got = v; });
  await page.flush(1);
  assert.deepEqual(plain(got), { autoSendInputTranslation: false });
  page.close();
});

test("with a caption panel open the translation goes into the caption and its own send button is pressed", async () => {
  const page = hookPage();
  const { wa, h } = page;
  wa.openMediaCaption("photo.jpg");
  const caption = wa.caption();
  assert.equal(h.getNativeComposerElement(), caption);
  assert.ok(h.findSendButton(caption).classList.contains("media-send"));
  wa.composerEditor().setText("聊天草稿");
  wa.captionEditor().setText("看这张照片");
  caption.focus();
  page.key(caption, "Enter");
  await page.flush(600);
  assert.deepEqual(plain(wa.sent), [{ chatId: "15551230001@c.us", text: "EN(看这张照片)", id: wa.sent[0].id, media: "photo.jpg" }]);
  assert.equal(wa.composerText(), "聊天草稿", "the chat composer behind is untouched");

  // A contact's note field with the focus is never taken for the composer.
  const drawer = page.document.createElement("div");
  drawer.setAttribute("data-testid", "contact-info-drawer");
  drawer.innerHTML = '<footer><div contenteditable="true" role="textbox" data-testid="note-input-field">note</div></footer>';
  page.document.body.appendChild(drawer);
  const note = drawer.querySelector('[data-testid="note-input-field"]');
  assert.equal(h.isAllowedChatComposerEl(note), false);
  note.focus();
  assert.equal(h.getNativeComposerElement(note), wa.composer());
  page.close();
});

test("a new translate config moves the user's language, the default customer language and auto-send", async () => {
  const page = hookPage();
  const { window: w, document: doc } = page;
  const skipped = doc.createElement("div");
  skipped.setAttribute("data-wa-same-lang-skip", "1");
  doc.body.appendChild(skipped);
  w.dispatchEvent(new w.CustomEvent("ombrelin-translate-config",
    { detail: { sourceLang: " auto ", defaultCustomerLang: "", autoSend: false } }));
  assert.deepEqual([w.userSourceLangSetting, w.userSourceLang, w.defaultTargetLang], ["auto", "en", "auto"]);
  assert.equal(skipped.hasAttribute("data-wa-same-lang-skip"), false);
  assert.equal((await w.chrome.storage.local.get("autoSendInputTranslation")).autoSendInputTranslation, false);
  w.dispatchEvent(new w.CustomEvent("ombrelin-translate-config", { detail: { sourceLang: "ja", defaultCustomerLang: "de" } }));
  assert.deepEqual([w.userSourceLangSetting, w.userSourceLang, w.defaultTargetLang], ["ja", "ja", "de"]);
  assert.equal(page.h.getTargetLangForSend(), "de");
  assert.match(page.wa.composer().getAttribute("aria-placeholder"), /> German$/);
  page.close();
});

test("Auto detect as the user's language is the interface language's, also as the source of a sent translation", async () => {
  const cases = [
    // [uiLang, sourceLang, the user's language]
    ["en", "auto", "en"], ["en", " ", "en"], ["zh", "auto", "zh-CN"], ["en", "ja", "ja"],
  ];
  for (const [uiLang, sourceLang, user] of cases) {
    const page = hookPage({ chat: NAME_CHAT, cfg: { uiLang, sourceLang, defaultCustomerLang: "de" } });
    const w = page.window;
    assert.equal(w.userSourceLang, user, uiLang + " '" + sourceLang + "'");
    assert.equal(page.h.getCurrentUserSourceLang(), user);
    await enter(page, "Hello");
    assert.deepEqual(plain(page.api.callsOf("translate_text").pop().args),
      { text: "Hello", targetLang: "de", engine: "google_web", sourceLang: user }, uiLang + " '" + sourceLang + "'");
    page.close();
  }
});

test("the error bar and the composer hint take a new interface language without a reload", async () => {
  const page = hookPage({ cfg: { uiLang: "zh" }, invoke: { translate_text: reject("HTTP 502: upstream") } });
  const w = page.window;
  const setLang = (uiLang) => {
    w.__ombrelinTranslateCfg = Object.assign({}, w.__ombrelinTranslateCfg, { uiLang });
    w.dispatchEvent(new w.CustomEvent("ombrelin-translate-config", { detail: w.__ombrelinTranslateCfg }));
  };
  const sel = (s) => page.document.querySelector("#wa-composer-translating-toast " + s);
  const shown = () => [sel(".wa-toast-label").textContent, sel(".wa-toast-label").title.split("\n")[0],
    sel(".wa-toast-switch").textContent, page.wa.composer().getAttribute("aria-placeholder")];
  await enter(page, "你好");
  assert.deepEqual(shown(), ["HTTP 502: upstream，请重试或更换其它翻译接口", "点击复制错误信息", "切换翻译接口",
    "回复\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0google_web > 英语"]);
  setLang("en");
  assert.deepEqual(shown(), ["HTTP 502: upstream, Please retry or switch translation engines", "Click to copy error",
    "Switch engine", "Reply\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0google_web > English"]);
  page.click(sel(".wa-toast-switch"));
  assert.match(sel(".wa-toast-label").textContent, /^Switched to .+\. Please send again\.$/);
  setLang("zh");
  assert.match(sel(".wa-toast-label").textContent, /^已切换到 .+，请重新发送$/);
  page.close();
});

// The user's language is read by the list module's one rule: every value it
// reads as auto ("", "auto", "unknown", any case, program white space) is
// the interface language's, so that a chat in that language sends the
// original; a code of the list is the user's language as it is.
test("the user's language setting is read as the program reads it: auto, or a code", async () => {
  const cases = [
    // [sourceLang, uiLang, the user's language, the setting as the hook keeps it]
    ["auto", "en", "en", "auto"], ["", "en", "en", "auto"], ["unknown", "en", "en", "auto"],
    [" UNKNOWN\u00a0", "en", "en", "auto"], ["AUTO", "zh", "zh-CN", "auto"], ["unknown", "zh", "zh-CN", "auto"],
    [undefined, "en", "en", "auto"], ["en", "zh", "en", "en"], ["ja", "en", "ja", "ja"], ["zh-TW", "en", "zh-TW", "zh-TW"],
  ];
  for (const [sourceLang, uiLang, user, setting] of cases) {
    const label = JSON.stringify([sourceLang, uiLang]);
    // A chat in the user's own language: the original goes out, untranslated.
    const same = hookPage({ chat: NAME_CHAT, cfg: { uiLang, sourceLang, defaultCustomerLang: user } });
    assert.deepEqual([same.window.userSourceLangSetting, same.window.userSourceLang], [setting, user], label);
    assert.equal(same.h.getTargetLangForSend(), "SAME_LANGUAGE", label);
    await enter(same, "Hello");
    assert.equal(same.api.callsOf("translate_text").length, 0, label);
    assert.deepEqual(sentTexts(same), ["Hello"], label);
    same.close();
    // Another chat's language: translated from the user's language.
    const other = hookPage({ chat: NAME_CHAT, cfg: { uiLang, sourceLang, defaultCustomerLang: "de" } });
    await enter(other, "Hello");
    assert.deepEqual(plain(other.api.callsOf("translate_text").map((c) => c.args)),
      [{ text: "Hello", targetLang: "de", engine: "google_web", sourceLang: user }], label);
    // The same values arriving with a new configuration.
    other.window.dispatchEvent(new other.window.CustomEvent("ombrelin-translate-config", { detail: { sourceLang: sourceLang } }));
    assert.deepEqual([other.window.userSourceLangSetting, other.window.userSourceLang], [setting, user], label);
    other.close();
  }
});
