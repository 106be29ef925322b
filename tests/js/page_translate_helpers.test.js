"use strict";
// The page translation helpers of the account page's main script
// (window.__ombrelinTranslateHelpers) against the fake messaging page:
// translate calls with the configuration's defaults, the language test,
// finding the composer (caption editor first, contact fields never) and
// writing into it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage, readRepoFile } = require("./harness");

function helperPage(options) {
  const opts = options || {};
  const invoke = Object.assign(
    { dlog: null, notify: null, set_unread_count: null, set_profile_name: null, translate_text: (a) => "T:" + a.text },
    opts.invoke || {},
  );
  const page = messagingPage({ invoke: opts.noBridge ? null : invoke, before: opts.before, scripts: ["page-scripts/page-main.js", "page-scripts/vellum-lang-list.js"] });
  page.helpers = page.window.__ombrelinTranslateHelpers;
  page.wa.openChat("15551230001@c.us");
  return page;
}

test("invokeTranslate fills what is not given from the configuration and passes failures on", async () => {
  const page = helperPage({
    invoke: {
      translate_text: (a) => {
        if (a.text === "boom") throw new Error("engine down");
        return "T:" + a.text;
      },
    },
  });
  const h = page.helpers;
  await page.flush();
  assert.equal(await h.invokeTranslate("Hallo"), "T:Hallo");
  assert.deepEqual(page.api.callsOf("translate_text").pop().args, {
    text: "Hallo",
    targetLang: "zh-CN",
    engine: "google_web",
    sourceLang: "auto",
  });

  page.window.__ombrelinApplyTranslateConfig({ enabled: true, engine: "deepl", sourceLang: "de" });
  assert.equal(h.getCfg(), page.window.__ombrelinTranslateCfg);
  for (const [args, expected] of [
    [["Hi"], { targetLang: "de", engine: "deepl", sourceLang: "de" }],
    [["Hi", "", null, undefined], { targetLang: "de", engine: "deepl", sourceLang: "de" }],
    [["Hi", "ja", "bing", "en"], { targetLang: "ja", engine: "bing", sourceLang: "en" }],
  ]) {
    await h.invokeTranslate(...args);
    assert.deepEqual(page.api.callsOf("translate_text").pop().args, Object.assign({ text: "Hi" }, expected), JSON.stringify(args));
  }
  await assert.rejects(h.invokeTranslate("boom"), /engine down/);
  page.close();

  const bare = helperPage({ noBridge: true });
  await assert.rejects(bare.helpers.invokeTranslate("Hallo"), /Vellumbrook IPC unavailable/);
  bare.close();
});

test("language families, and the same-language test on the program's identifier", async () => {
  const ids = {
    "Good morning to you": { language: "en", confident: true },
    "Hello there mate": { language: "en", confident: false },
    "Bom dia pra você": { language: "pt", confident: true },
    "Broken answer": { language: 7, confident: true },
  };
  const page = helperPage({ invoke: { detect_language: (a) => ids[a.text] || { language: "", confident: false } } });
  const h = page.helpers;
  const families = [
    ["zh-TW", "zh"], ["zh_hk", "zh"], ["ZH", "zh"], ["en-GB", "en"], ["pt-BR", "pt"], ["id", "id"], ["ms", "ms"],
    ["auto", ""], ["unknown", ""], ["", ""], [null, ""], ["nl-BE", "nl"], ["sr_Latn", "sr"], ["zh-Hant", "zh"],
  ];
  for (const [code, family] of families) assert.equal(h.normalizeLangFamily(code), family, String(code));
  const cases = [
    ["Good morning to you", "en-US", true],
    ["Good morning to you", "de", false],
    ["Hello there mate", "en", false],
    ["Bom dia pra você", "pt-BR", true],
    ["Bom dia pra você", "es", false],
    ["Broken answer", "en", false],
    ["👍", "en", false],
    ["Good morning to you", "auto", false],
  ];
  for (const [input, user, same] of cases) assert.equal(await h.isSameAsUserLang(input, user), same, input + " / " + user);
  // One identification per text.
  assert.equal(page.api.callsOf("detect_language").filter((c) => c.args.text === "Good morning to you").length, 1);
  page.close();
});

test("the caption editor wins over the chat composer; contact fields are never the composer", () => {
  const page = helperPage();
  const { helpers: h, wa, document: doc } = page;
  const root = h.findComposeRoot();
  assert.equal(root, doc.querySelector("[data-testid='conversation-compose-box-container']"));
  assert.equal(h.findComposeInput(root), wa.composer());

  wa.openMediaCaption("cat.jpg");
  assert.equal(h.findComposeInput(root), wa.caption());
  wa.closeMediaCaption();
  assert.equal(h.findComposeInput(root), wa.composer());

  // A contact's note field in an editable footer of the contact drawer, with
  // the chat's composer (and the edit dialog's) gone.
  doc.querySelector("footer.composer-footer").remove();
  doc.getElementById("edit-layer").remove();
  const drawer = doc.createElement("div");
  drawer.setAttribute("data-testid", "contact-info-drawer");
  drawer.innerHTML =
    '<footer><div contenteditable="true" data-lexical-editor="true" role="textbox" data-testid="note-input-field"></div>' +
    '<div class="lexical-rich-text-input"><div contenteditable="true" data-testid="contact-first-name-input"></div></div></footer>';
  doc.body.appendChild(drawer);
  assert.equal(h.findComposeRoot(), null);
  assert.equal(h.findComposeInput(null), null);
  assert.equal(h.findComposeInput(drawer), null);
  page.close();
});

test("the send hook's composer lookup goes first; a lookup that finds nothing leaves ours", () => {
  const page = helperPage();
  const { wa, window: w } = page;
  const other = page.document.createElement("div");
  let answer = other;
  // Merged in later by the send hook; it may call back into the helpers.
  Object.assign(w.__ombrelinTranslateHelpers, {
    getNativeComposerElement() {
      assert.equal(w.__ombrelinTranslateHelpers.findComposeInput(null), wa.composer(), "a call back takes our own lookup");
      return answer;
    },
  });
  assert.equal(w.__ombrelinTranslateHelpers.findComposeInput(null), other);
  answer = null;
  assert.equal(w.__ombrelinTranslateHelpers.findComposeInput(null), wa.composer());
  page.close();
});

test("setEditableText writes the editor state line by line with one input event", () => {
  const page = helperPage();
  const { helpers: h, wa } = page;
  const composer = wa.composer();
  let inputs = 0;
  composer.addEventListener("input", () => inputs++);
  h.setEditableText(composer, "First line\n\nThird line");
  assert.equal(inputs, 1);
  assert.equal(wa.composerText(), "First line\n\nThird line");
  const nodes = wa.composerEditor().getEditorState().toJSON().root.children[0].children;
  assert.deepEqual(
    Array.from(nodes, (n) => n.type + (n.text ? ":" + n.text : "")),
    ["text:First line", "linebreak", "linebreak", "text:Third line"],
  );
  assert.deepEqual(JSON.parse(JSON.stringify(nodes[0])), { detail: 0, format: 0, mode: "normal", style: "", text: "First line", type: "text", version: 1 });
  assert.equal(page.document.activeElement, composer);

  h.setEditableText(composer, null);
  assert.equal(wa.composerText(), "");
  assert.equal(inputs, 2);
  page.close();
});

test("setEditableText without an editor object: the send hook's writers, else plain text", () => {
  const page = helperPage();
  const { helpers: h, document: doc } = page;
  const field = doc.createElement("div");
  field.setAttribute("contenteditable", "true");
  doc.querySelector("footer").appendChild(field);
  let inputs = 0;
  field.addEventListener("input", () => inputs++);

  // No writer of the send hook: the text lands as text, never as markup.
  h.setEditableText(field, "<b>bold</b>\nnext");
  assert.equal(field.textContent, "<b>bold</b>\nnext");
  assert.equal(field.querySelector("b"), null);
  assert.equal(inputs, 1);

  const written = [];
  h.setComposerTextViaLexical = (el, t) => {
    written.push(["lexical", t]);
    return true;
  };
  h.setEditableText(field, "via lexical");
  assert.equal(inputs, 2);
  h.setComposerTextViaLexical = () => false;
  h.pasteReplaceText = (el, t) => {
    written.push(["paste", t]);
    return Promise.resolve();
  };
  h.setEditableText(field, "via paste");
  assert.deepEqual(written, [["lexical", "via lexical"], ["paste", "via paste"]]);
  assert.equal(inputs, 2, "the paste writer fires its own events");
  page.close();
});

test("the helpers object keeps the mutation bus and offers a scan on demand", async () => {
  const page = helperPage();
  const h = page.helpers;
  assert.equal(h.domMutationBus, page.window.__ombrelinDomMutationBus);
  for (const name of ["getCfg", "invokeTranslate", "normalizeLangFamily", "identifyLanguage", "isSameAsUserLang", "scheduleScan",
    "findComposeRoot", "findComposeInput", "setEditableText"]) {
    assert.equal(typeof h[name], "function", name);
  }
  page.window.__ombrelinApplyTranslateConfig({ enabled: true, incoming: true, sourceLang: "en" });
  await page.flush(1000);
  // The page's own first scan has finished its calls.
  await page.api.settle();
  await page.flush();
  const before = page.api.callsOf("translate_text").length;
  page.wa.addMessage(null, { text: "Где магазин?" });
  await page.flush();
  // Sooner than the scan the page's change asked for.
  h.scheduleScan(10);
  await page.flush(20);
  assert.equal(page.api.callsOf("translate_text").length, before + 1);
  page.close();
});

// After a page's save the program hands the account pages only the members
// that changed (tests/settings/golden/translate_config_change.js is its
// script for a new history engine, the phrase switch and the list): the
// rest of the configuration stays as it was, and a page that has not
// started its translation yet gets the change with its boot object.
test("a change handed over alone keeps the rest of the configuration", async () => {
  const change = readRepoFile("tests/settings/golden/translate_config_change.js");
  const page = helperPage();
  await page.flush();
  page.window.__ombrelinApplyTranslateConfig({ enabled: true, incoming: false, engine: "deepl", historyEngine: "yandex" });
  page.window.eval(change);
  const cfg = page.window.__ombrelinTranslateCfg;
  assert.deepEqual(
    [cfg.enabled, cfg.incoming, cfg.engine, cfg.historyEngine, cfg.showPhrases, JSON.parse(cfg.quickPhrasesJson)[0].text],
    [true, false, "deepl", "bing", false, "hi"],
  );
  page.close();

  const before = helperPage({
    before(w) {
      w.__ombrelinTranslateBoot = { enabled: true, incoming: false, engine: "deepl", historyEngine: "yandex" };
      w.eval(change);
    },
  });
  await before.flush();
  const boot = before.helpers.getCfg();
  assert.deepEqual([boot.enabled, boot.incoming, boot.engine, boot.historyEngine, boot.showPhrases],
    [true, false, "deepl", "bing", false]);
  before.close();
});
