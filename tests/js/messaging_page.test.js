"use strict";
// The fake messaging page that the page-script tests run against: its
// landmarks, its composer editor and its send paths behave like the real
// page's, so that a page script that works here meets the same structure.
const test = require("node:test");
const assert = require("node:assert/strict");
const { messagingPage } = require("./harness");

test("the page shows the chat list, opens a chat and marks rows in and out", () => {
  const page = messagingPage();
  const { document: doc, wa } = page;
  assert.equal(page.window.location.origin, "https://web.whatsapp.com");
  const rows = doc.querySelectorAll('#pane-side [data-testid="cell-frame-container"]');
  assert.equal(rows.length, 3);
  assert.equal(doc.title, "(2) WhatsApp");
  assert.equal(doc.querySelectorAll('[aria-label*="unread message" i]').length, 2);
  assert.ok(doc.getElementById("main").hidden);

  page.click(rows[0]);
  assert.equal(wa.openChatId(), "15551230001@c.us");
  assert.equal(doc.querySelector('header[data-testid="conversation-header"] [data-testid="conversation-info-header-chat-title"]').textContent, "+1 555 123 0001");
  const msgs = doc.querySelectorAll('[data-testid="conversation-panel-messages"] [data-id][role="row"]');
  assert.deepEqual(
    Array.from(msgs).map((r) => r.getAttribute("data-id")),
    ["false_15551230001@c.us_3EB0A1", "true_15551230001@c.us_3EB0A2", "false_15551230001@c.us_3EB0A3"],
  );
  assert.ok(msgs[0].querySelector(".message-in [data-testid='msg-container'] span[data-testid~='selectable-text']"));
  assert.ok(msgs[1].querySelector(".message-out [data-testid='msg-meta'] [data-testid='msg-check']"));
  assert.equal(msgs[2].querySelector("span[data-testid~='selectable-text']").innerText, "¿Tienes el precio?\nGracias");
  assert.match(msgs[2].querySelector(".copyable-text").getAttribute("data-pre-plain-text"), /^\[10:03, \d+\/\d+\/\d{4}\] \+1 555 123 0001: $/);
  assert.equal(doc.title, "(1) WhatsApp", "opening a chat reads it");
  assert.deepEqual(page.errors, []);
  page.close();
});

test("the composer carries an editor whose state, Enter command and send button work", () => {
  const page = messagingPage();
  const { wa, window: w } = page;
  wa.openChat("4915112345678@c.us");
  const input = page.document.querySelector('footer [data-testid="conversation-compose-box-input"][contenteditable="true"][data-lexical-editor="true"]');
  const editor = input.__lexicalEditor;
  assert.equal(typeof editor.parseEditorState, "function");

  const state = {
    root: {
      children: [
        {
          children: [
            { detail: 0, format: 0, mode: "normal", style: "", text: "Hallo", type: "text", version: 1 },
            { type: "linebreak", version: 1 },
            { type: "linebreak", version: 1 },
            { detail: 0, format: 0, mode: "normal", style: "", text: "Welt", type: "text", version: 1 },
          ],
          direction: null, format: "", indent: 0, type: "paragraph", version: 1,
        },
      ],
      direction: null, format: "", indent: 0, type: "root", version: 1,
    },
  };
  editor.setEditorState(editor.parseEditorState(JSON.stringify(state)));
  assert.equal(wa.composerText(), "Hallo\n\nWelt");
  assert.equal(input.querySelectorAll("p").length, 1);
  assert.throws(() => editor.parseEditorState('{"root":{"type":"paragraph"}}'), /invalid editor state/);

  // A critical-priority hook runs before the page's own send and can stop it.
  const seen = [];
  const KEY_ENTER = Array.from(editor._commands.keys()).find((c) => c.type === "KEY_ENTER_COMMAND");
  const off = editor.registerCommand(KEY_ENTER, (e) => (seen.push(e.key), true), 4);
  page.key(input, "Enter");
  assert.deepEqual(seen, ["Enter"]);
  assert.equal(wa.sent.length, 0);
  off();
  const enter = page.key(input, "Enter");
  assert.ok(enter.defaultPrevented);
  assert.deepEqual(Array.from(wa.sent, (s) => s.text), ["Hallo\n\nWelt"]);
  assert.equal(wa.composerText(), "");

  // A paste over the selected content replaces it; the button sends.
  editor.setText("old");
  const range = page.document.createRange();
  range.selectNodeContents(input);
  w.getSelection().removeAllRanges();
  w.getSelection().addRange(range);
  const paste = new w.Event("paste", { bubbles: true, cancelable: true });
  paste.clipboardData = { getData: (t) => (t === "text/plain" ? "pasted" : "") };
  input.dispatchEvent(paste);
  assert.equal(wa.composerText(), "pasted");
  page.click(page.document.querySelector('button[data-testid="compose-btn-send"]'));
  assert.equal(wa.sent[1].text, "pasted");
  assert.ok(page.document.querySelector('[data-id="' + wa.sent[1].id + '"] .message-out'));
  page.close();
});

test("the media caption editor is visible only while a picture is being sent", () => {
  const page = messagingPage();
  const { wa, document: doc, layout } = page;
  // The composer is mounted only while open: its landmarks exist only then.
  assert.equal(doc.querySelector('[data-testid="media-caption-input-container"]'), null);
  const caption = doc.querySelector('#media-layer [contenteditable="true"][data-lexical-editor="true"]');
  assert.equal(caption.getClientRects().length, 0);
  wa.openChat("120363000000000001@g.us");
  assert.ok(wa.openMediaCaption("invoice.png"));
  assert.equal(doc.querySelector('[data-testid="media-caption-input-container"] [contenteditable="true"][data-lexical-editor="true"]'), caption);
  assert.ok(layout.isRendered(caption));
  caption.__lexicalEditor.setText("see attached");
  page.click(doc.querySelector('[data-testid="media-editor"] [role="button"] [data-icon="wds-ic-send-filled"]'));
  assert.deepEqual({ ...wa.sent[0] }, { chatId: "120363000000000001@g.us", text: "see attached", id: wa.sent[0].id, media: "invoice.png" });
  assert.equal(wa.isMediaCaptionOpen(), false);
  assert.equal(caption.getClientRects().length, 0);
  assert.equal(wa.addMessage(null, { dir: "in", text: "ok", id: "X1", author: "Ana" }), "false_120363000000000001@g.us_X1");
  page.close();
});

test("voice messages carry their voice controls; the user's own message can be edited", () => {
  const page = messagingPage();
  const { wa, document: doc } = page;
  wa.openChat("120363000000000001@g.us");
  const voice = doc.querySelector('[data-id="false_120363000000000001@g.us_3EB0C2"]');
  for (const sel of ["[data-testid='ptt-status']", "[data-icon='ptt-status']", "[data-icon='audio-play']", "[role='slider'] canvas"]) {
    assert.ok(voice.querySelector(sel), sel);
  }
  assert.match(voice.innerText, /(^|\s)0:12(\s|$)/);
  page.click(voice.querySelector("button"));
  assert.ok(voice.querySelector("[data-icon='audio-pause']"));

  wa.openChat("15551230001@c.us");
  assert.equal(wa.openEditMessage("false_15551230001@c.us_3EB0A1"), false, "only the user's own messages");
  assert.ok(wa.openEditMessage("true_15551230001@c.us_3EB0A2"));
  const box = doc.querySelector('[data-testid="edit-message-modal"] [data-testid="edit-message-composer"][contenteditable="true"]');
  assert.equal(box.__lexicalEditor.getText(), "Hello!");
  box.__lexicalEditor.setText("Hello again");
  page.key(box, "Enter");
  assert.deepEqual({ ...wa.edits[0] }, { chatId: "15551230001@c.us", id: "true_15551230001@c.us_3EB0A2", text: "Hello again" });
  assert.ok(doc.getElementById("edit-layer").hidden);
  const row = doc.querySelector('[data-id="true_15551230001@c.us_3EB0A2"]');
  assert.equal(row.querySelector("span[data-testid~='selectable-text']").innerText, "Hello again");
  assert.match(row.querySelector("[data-testid='msg-meta']").textContent, /Edited/);
  assert.equal(wa.sent.length, 0, "an edit sends nothing new");
  page.close();
});
