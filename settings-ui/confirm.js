"use strict";
// In-page dialogs: the program's web views show none of the page's own
// confirm, alert and prompt boxes, so the local pages ask through one shared
// modal. appConfirm answers true or false, appAlert settles when closed,
// appPrompt answers the entered text or null. A new dialog settles a pending
// one as cancelled. A confirm may carry details (opts.details: [{summary,
// text}]): texts too long for the question itself, each shown whole when
// its summary is opened. The OK button has the page's primary look; a
// question about something that cannot be undone passes opts.danger, which
// gives it the danger look (class is-danger).
(function () {
  let modal = null;
  let mode = null;
  let pending = null;
  // What had the keyboard before the dialog: it gets it back.
  let opener = null;

  function part(id) {
    return document.getElementById(id);
  }

  // Hidden both ways: a page style sheet that sets a display for these
  // elements would otherwise override the hidden attribute.
  function show(el, visible) {
    el.hidden = !visible;
    el.style.display = visible ? "" : "none";
  }

  function isOpen() {
    return modal !== null && !modal.hidden && pending !== null;
  }

  // An element whose id and class are both |name|.
  function element(tag, name) {
    const el = document.createElement(tag);
    el.id = name;
    el.className = name;
    return el;
  }

  function build() {
    if (modal) return;
    modal = document.createElement("div");
    modal.id = "app-confirm-modal";
    modal.className = "app-confirm-modal";
    show(modal, false);

    const dialog = document.createElement("div");
    dialog.className = "app-confirm-dialog";
    dialog.setAttribute("role", "alertdialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.setAttribute("aria-labelledby", "app-confirm-msg");

    const msg = element("p", "app-confirm-msg");
    const details = element("div", "app-confirm-details");
    show(details, false);
    const input = element("input", "app-confirm-input");
    input.type = "text";
    show(input, false);
    input.setAttribute("autocomplete", "off");

    const actions = document.createElement("div");
    actions.className = "app-confirm-actions";
    const cancel = element("button", "app-confirm-cancel");
    cancel.type = "button";
    const ok = element("button", "app-confirm-ok");
    ok.type = "button";
    actions.appendChild(cancel);
    actions.appendChild(ok);

    dialog.appendChild(msg);
    dialog.appendChild(details);
    dialog.appendChild(input);
    dialog.appendChild(actions);
    modal.appendChild(dialog);
    document.body.appendChild(modal);

    // Only a click of its own answers, on a button or the backdrop: the
    // second click of a double click on whatever opened the dialog lands
    // where that was, on the backdrop or, under a tall question, on one of
    // the buttons (the dialog is up by then), and it is no answer.
    const ownClick = (event) => !(event.detail > 1);
    ok.addEventListener("click", function (event) {
      if (isOpen() && ownClick(event)) close(true);
    });
    cancel.addEventListener("click", function (event) {
      if (isOpen() && ownClick(event)) close(false);
    });
    modal.addEventListener("click", function (event) {
      if (isOpen() && event.target === modal && ownClick(event)) close(mode === "alert");
    });
    document.addEventListener("keydown", function (event) {
      if (!isOpen()) return;
      if (event.key === "Escape") {
        event.preventDefault();
        close(mode === "alert");
      } else if (event.key === "Enter") {
        // Enter on a detail's summary opens it; it does not answer.
        const target = event.target;
        if (target && typeof target.closest === "function" && target.closest("summary")) return;
        event.preventDefault();
        close(true);
      }
    });
  }

  function settle(resolver, kind, ok, value) {
    if (kind === "prompt") resolver(ok ? value : null);
    else if (kind === "alert") resolver(true);
    else resolver(ok);
  }

  // The details of a confirm as closed disclosure elements, their texts as
  // plain text.
  function fillDetails(list) {
    const box = part("app-confirm-details");
    box.textContent = "";
    const items = Array.isArray(list) ? list : [];
    for (const item of items) {
      const detail = document.createElement("details");
      detail.className = "app-confirm-detail";
      const summary = document.createElement("summary");
      summary.textContent = String(item && item.summary !== undefined ? item.summary : "");
      const body = document.createElement("pre");
      body.textContent = String(item && item.text !== undefined ? item.text : "");
      detail.appendChild(summary);
      detail.appendChild(body);
      box.appendChild(detail);
    }
    show(box, items.length > 0);
  }

  function close(ok) {
    const input = part("app-confirm-input");
    const value = String(input.value);
    fillDetails(null);
    show(modal, false);
    show(input, false);
    input.value = "";
    input.type = "text";
    const resolver = pending;
    const kind = mode;
    pending = null;
    const back = opener;
    opener = null;
    if (modal.contains(document.activeElement)) document.activeElement.blur();
    if (back && back.isConnected && !back.disabled && typeof back.focus === "function") back.focus();
    if (!resolver) return;
    settle(resolver, kind, ok, value);
  }

  function open(kind, message, defaultValue, opts) {
    build();
    if (pending) {
      const previous = pending;
      pending = null;
      settle(previous, mode, false, null);
    } else {
      opener = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
    }
    mode = kind;
    const o = opts || {};
    part("app-confirm-msg").textContent = message === undefined || message === null ? "" : String(message);
    const ok = part("app-confirm-ok");
    const cancel = part("app-confirm-cancel");
    ok.textContent = o.okLabel || "OK";
    ok.classList.toggle("is-danger", kind !== "alert" && o.danger === true);
    cancel.textContent = o.cancelLabel || "Cancel";
    show(cancel, kind !== "alert");
    fillDetails(kind === "confirm" ? o.details : null);
    const input = part("app-confirm-input");
    show(input, kind === "prompt");
    input.type = kind === "prompt" && o.password ? "password" : "text";
    input.value = kind === "prompt" && defaultValue !== undefined && defaultValue !== null ? String(defaultValue) : "";
    input.placeholder = o.placeholder || "";
    show(modal, true);
    queueMicrotask(function () {
      try {
        if (kind === "prompt") {
          input.focus();
          input.select();
        } else {
          ok.focus();
        }
      } catch (_) {
        // Focus is a convenience only.
      }
    });
    return new Promise(function (resolve) {
      pending = resolve;
    });
  }

  window.appConfirm = function (message, opts) {
    return open("confirm", message, null, opts);
  };
  window.appAlert = function (message, opts) {
    return open("alert", message, null, opts).then(function () {
      return undefined;
    });
  };
  window.appPrompt = function (message, defaultValue, opts) {
    return open("prompt", message, defaultValue, opts);
  };
})();
