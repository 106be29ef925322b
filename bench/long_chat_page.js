"use strict";
// The long-chat benchmark's part of the fake messaging page
// (bench/long_chat.cpp puts its figures first): a chat open with
// LONG_MESSAGES incoming messages of LONG_CHARS characters each, in Chinese
// or English (LONG_LANG), as a contact may send them (the service takes up
// to 65,536). On the user's first pointer move it reports where the
// composer is, to be clicked; from then on it notes when each of the user's
// keys reaches the composer's own handler (the wall clock, in ms with its
// fraction); at the next pointer move it reports those times, the keys and
// the composer's text.
(function () {
  const wa = window.__fakeWa;
  const unit = LONG_LANG === "zh" ? "今天的货已经发出，请注意查收，有问题随时联系我们。" : "The shipment left today, please check it and tell us of any problem. ";
  const text = unit.repeat(Math.ceil(LONG_CHARS / unit.length)).slice(0, LONG_CHARS);
  // The fake page's first chat, named by its number as a contact not in the
  // address book is: the header shows the contact's country and ticking
  // local time.
  const id = wa.chats()[0].id;
  wa.openChat(id);
  for (let i = 0; i < LONG_MESSAGES; i++) wa.addMessage(id, { dir: "in", text: text, time: "10:0" + (i % 10) });

  const composer = wa.composer();
  const keys = [];
  const times = [];
  composer.addEventListener("keydown", function (event) {
    if (!event.isTrusted) return;
    times.push((performance.timeOrigin + performance.now()).toFixed(2));
    keys.push(event.key === " " ? "space" : event.key);
  });

  let moves = 0;
  window.addEventListener("pointermove", function (event) {
    if (!event.isTrusted) return;
    moves += 1;
    if (moves === 1) {
      const box = composer.getBoundingClientRect();
      const at = [Math.round(box.left + Math.min(40, box.width / 2)), Math.round(box.top + box.height / 2)];
      fetch("/composer?at=" + at.join(",") + "&view=" + innerWidth + "," + innerHeight);
    } else if (keys.length > 0 && times.length === keys.length) {
      const body = JSON.stringify({ keys: keys, times: times, text: wa.composerText().replace(/\u00a0/g, " ") });
      keys.length = 0;
      times.length = 0;
      fetch("/typed", { method: "POST", body: body });
    }
  });
})();
