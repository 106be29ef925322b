"use strict";
// The long-chat benchmark's part of the fake messaging page
// (bench/long_chat.cpp puts its figures first): a chat open with
// LONG_MESSAGES incoming messages of LONG_CHARS characters each, in Chinese
// or English (LONG_LANG), as a contact may send them (the service takes up
// to 65,536). On the user's first pointer move it reports where the
// composer is, to be clicked; from then on it notes when each of the user's
// keys reaches the composer's own handler (the wall clock, in ms with its
// fraction); at the next pointer move it reports those times, the keys and
// the composer's text. With the first report go what the page showed and
// whether its calls are answered: the contact's clock under the chat's title
// (the account-page scripts' row, "" without it) and the answer to one
// call of the page's (an account page's log line), "answered" or why not.
(function () {
  const wa = window.__fakeWa;
  const unit = LONG_LANG === "zh" ? "今天的货已经发出，请注意查收，有问题随时联系我们。" : "The shipment left today, please check it and tell us of any problem. ";
  const text = unit.repeat(Math.ceil(LONG_CHARS / unit.length)).slice(0, LONG_CHARS);
  // The fake page's first chat, named by its number as a contact not in the
  // address book is: the header shows the contact's country and ticking
  // local time.
  // Opened once the page has loaded, as the user opens it: the page's
  // change then reaches the scripts as a user's click does (a chat opened
  // while the document is parsed changes nothing they watch, and the
  // features that load on the page's first change, the clock among them,
  // would wait for the user's first act).
  const id = wa.chats()[0].id;
  addEventListener("load", function () {
    setTimeout(function () {
      wa.openChat(id);
      for (let i = 0; i < LONG_MESSAGES; i++) wa.addMessage(id, { dir: "in", text: text, time: "10:0" + (i % 10) });
      composer = wa.composer();
      fetch("/own-clock").then((r) => r.text()).then((on) => {
        if (on === "on") ownClock();
      });
      composer.addEventListener("keydown", function (event) {
        if (!event.isTrusted) return;
        times.push((performance.timeOrigin + performance.now()).toFixed(2));
        keys.push(event.key === " " ? "space" : event.key);
      });
    }, 500);
  });

  // A clock of the page's own, for the setup without the account-page
  // scripts that asks for one (/own-clock): the same text in the same box
  // under the chat's title, written once a second, so that the difference to
  // the scripts' row is the scripts' and not the engine's cost of a text
  // change.
  function ownClock() {
    const style = document.createElement("style");
    style.textContent =
      ".bench-clock-row { display: flex; align-items: center; gap: 8px; font-size: 13px; color: #667781; }" +
      ".bench-clock { display: inline-block; contain: strict; width: 8.5ch; height: 1.3em; line-height: 1.3em;" +
      " vertical-align: bottom; font-variant-numeric: tabular-nums; white-space: nowrap; }";
    document.head.appendChild(style);
    const title = document.querySelector('[data-testid="conversation-info-header-chat-title"]');
    const row = document.createElement("div");
    row.className = "bench-clock-row";
    const label = document.createElement("span");
    label.textContent = "美国 · USD · ";
    const clock = document.createElement("span");
    clock.className = "bench-clock";
    const node = document.createTextNode("");
    clock.appendChild(node);
    label.appendChild(clock);
    row.appendChild(label);
    title.parentNode.insertBefore(row, title.nextSibling);
    const format = new Intl.DateTimeFormat("en-US", {
      timeZone: "America/New_York", hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit",
    });
    const tick = () => {
      const t = format.format(new Date());
      if (node.data !== t) node.data = t;
    };
    tick();
    setInterval(tick, 1000);
  }

  let composer = null;
  const keys = [];
  const times = [];

  let moves = 0;
  window.addEventListener("pointermove", function (event) {
    if (!event.isTrusted || !composer) return;
    moves += 1;
    if (moves === 1) {
      const box = composer.getBoundingClientRect();
      const at = [Math.round(box.left + Math.min(40, box.width / 2)), Math.round(box.top + box.height / 2)];
      const row = document.querySelector(".wa-country-info-row .country-info, .bench-clock-row");
      const clock = row ? row.textContent : "";
      const api = window.__VELLUM__;
      const call = api && api.core ? api.core.invoke("dlog", { msg: "bench: long chat" }) : Promise.reject(new Error("no page API"));
      Promise.resolve(call).then(
        () => "answered",
        (e) => String((e && e.message) || e),
      ).then((answer) => {
        fetch("/composer?at=" + at.join(",") + "&view=" + innerWidth + "," + innerHeight +
          "&clock=" + encodeURIComponent(clock) + "&call=" + encodeURIComponent(answer));
      });
    } else if (keys.length > 0 && times.length === keys.length) {
      const body = JSON.stringify({ keys: keys, times: times, text: wa.composerText().replace(/\u00a0/g, " ") });
      keys.length = 0;
      times.length = 0;
      fetch("/typed", { method: "POST", body: body });
    }
  });
})();
