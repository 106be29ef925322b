"use strict";
// The press benchmark's part of the fake messaging page (bench/press.cpp
// puts its three figures first): a chat open with PRESS_MESSAGES outgoing
// messages whose text sits PRESS_DEPTH elements deeper than the page puts
// it, as the real service's nested blocks do. On the user's first pointer
// move it reports two places of plain message text to press, far enough
// apart that presses taking turns between them are no double clicks; once
// PRESS_COUNT of the user's presses came, it reports how many landed on
// that text and how long a press's path was.
(function () {
  const wa = window.__fakeWa;
  const id = "15550009999@c.us";
  const messages = [];
  for (let i = 0; i < PRESS_MESSAGES; i++)
    messages.push({
      id: "3EBD" + String(i).padStart(4, "0"),
      dir: "out",
      text: "Plain text of message " + i + ", long enough to run over a line or two of the conversation panel.",
      time: "10:00",
    });
  wa.addChat({ id: id, name: "Long chat", messages: messages });
  wa.openChat(id);
  const panel = document.querySelector('[data-testid="conversation-panel-messages"]');
  for (const text of panel.querySelectorAll(".selectable-text")) {
    let inner = text.firstChild;
    for (let d = 0; d < PRESS_DEPTH; d++) {
      const wrap = document.createElement(d % 2 ? "div" : "span");
      wrap.appendChild(inner);
      inner = wrap;
    }
    inner.setAttribute("data-press-text", "");
    text.appendChild(inner);
  }

  // A point of |box| whose element is message text, scanning up from its
  // middle; null when none.
  function textPoint(box, fromY) {
    for (let y = fromY; y > box.top + 8; y -= 6)
      for (let x = box.right - 24; x > box.left + 24; x -= 12) {
        const at = document.elementFromPoint(x, y);
        if (at && at.closest("[data-press-text]")) return [Math.round(x), Math.round(y)];
      }
    return null;
  }

  window.addEventListener("pointermove", function onMove(event) {
    if (!event.isTrusted) return;
    window.removeEventListener("pointermove", onMove);
    const box = panel.parentElement.getBoundingClientRect();
    const first = textPoint(box, (box.top + box.bottom) / 2);
    const second = first && textPoint(box, first[1] - 80);
    const q = first && second ? first.concat(second) : [];
    fetch("/press-target?at=" + q.join(",") + "&view=" + innerWidth + "," + innerHeight);
  });

  let presses = 0;
  let hits = 0;
  let depth = 0;
  document.addEventListener("pointerdown", function (event) {
    if (!event.isTrusted) return;
    presses += 1;
    if (event.target.closest && event.target.closest("[data-press-text]")) hits += 1;
    depth = Math.max(depth, event.composedPath().length);
    if (presses === PRESS_COUNT) fetch("/pressed?presses=" + presses + "&hits=" + hits + "&depth=" + depth);
  });
})();
