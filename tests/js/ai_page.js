"use strict";
// Shared set-up of the AI page-script tests: the fake messaging page with a
// chat of a given shape, and a stand-in of the in-page translation's
// rendering (a translation wrapper after the message text, a retranslate
// button in the meta line).
const { messagingPage } = require("./harness");

const CHAT = "15551230001@c.us";

// |messages|: [{dir, text}] in order; answers the page with that chat open.
function aiPage(messages, options) {
  const opts = options || {};
  const page = messagingPage({ invoke: opts.invoke || {}, before: opts.before });
  const { wa, window: w } = page;
  if (opts.cfg) w.__ombrelinTranslateCfg = opts.cfg;
  wa.openChat(CHAT);
  const panel = page.document.querySelector('[data-testid="conversation-panel-messages"]');
  if (messages) {
    panel.textContent = "";
    messages.forEach((m) => wa.addMessage(CHAT, { dir: m.dir, text: m.text, id: m.id }));
  }
  for (const s of opts.scripts || []) page.load(s);
  return page;
}

function rows(page) {
  return Array.from(page.document.querySelectorAll('[data-testid="conversation-panel-messages"] [role="row"][data-id]'));
}

// Shows |translation| under the row's text, as the in-page translation does.
function showTranslation(page, row, translation) {
  const doc = page.document;
  const span = row.querySelector('span[data-testid~="selectable-text"]');
  const original = span.textContent;
  row.setAttribute("data-original-text", original);
  const wrap = doc.createElement("div");
  wrap.className = "translated-text";
  wrap.setAttribute("data-original-text", original);
  const body = doc.createElement("span");
  body.className = "selectable-text copyable-text";
  body.textContent = translation;
  wrap.appendChild(body);
  span.parentNode.insertBefore(wrap, span.nextSibling);
  const meta = row.querySelector('[data-testid="msg-meta"]');
  if (!row.querySelector(".wa-retranslate-btn")) {
    const btn = doc.createElement("button");
    btn.className = "wa-retranslate-btn";
    meta.insertBefore(btn, meta.firstChild);
  }
  return wrap;
}

module.exports = { CHAT, aiPage, rows, showTranslation };
