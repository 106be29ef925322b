"use strict";
// The in-page dialogs of the local pages.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage } = require("./harness");

function page() {
  const p = createPage({ invoke: null, clock: false });
  p.load("settings-ui/confirm.js");
  p.part = (id) => p.document.getElementById(id);
  p.shown = () => !p.part("app-confirm-modal").hidden;
  return p;
}

// Records how a promise settled, without awaiting it.
function watch(promise) {
  const box = { settled: false };
  promise.then((v) => Object.assign(box, { settled: true, value: v }));
  return box;
}

test("a confirm builds the modal once and answers true on OK", async () => {
  const p = page();
  const answer = watch(p.window.appConfirm("Remove?", { okLabel: "确定", cancelLabel: "取消" }));
  assert.ok(p.shown());
  assert.equal(p.part("app-confirm-msg").textContent, "Remove?");
  assert.equal(p.part("app-confirm-ok").textContent, "确定");
  assert.equal(p.part("app-confirm-cancel").textContent, "取消");
  assert.ok(!p.part("app-confirm-cancel").hidden);
  assert.ok(p.part("app-confirm-input").hidden);
  const dialog = p.document.querySelector('#app-confirm-modal [role="alertdialog"]');
  assert.equal(dialog.getAttribute("aria-modal"), "true");
  assert.equal(dialog.getAttribute("aria-labelledby"), "app-confirm-msg");
  const buttons = dialog.querySelectorAll("button");
  assert.deepEqual(Array.from(buttons, (b) => b.id), ["app-confirm-cancel", "app-confirm-ok"], "Cancel comes first");
  await p.flush();
  assert.equal(p.document.activeElement, p.part("app-confirm-ok"));
  p.click(p.part("app-confirm-ok"));
  await p.flush();
  assert.deepEqual(answer, { settled: true, value: true });
  assert.ok(!p.shown());
  p.window.appConfirm("again");
  assert.equal(p.document.querySelectorAll("#app-confirm-modal").length, 1);
});

test("a new dialog settles the pending one as cancelled", async () => {
  const p = page();
  const opener = p.document.createElement("button");
  p.document.body.appendChild(opener);
  opener.focus();
  const first = watch(p.window.appConfirm("first"));
  const second = watch(p.window.appConfirm("second"));
  await p.flush();
  assert.deepEqual(first, { settled: true, value: false });
  assert.equal(second.settled, false);
  assert.equal(p.part("app-confirm-msg").textContent, "second");
  const prompt = watch(p.window.appPrompt("name?", "x"));
  await p.flush();
  assert.deepEqual(second, { settled: true, value: false });
  const alert = watch(p.window.appAlert("note"));
  await p.flush();
  assert.deepEqual(prompt, { settled: true, value: null }, "a replaced prompt settles with null");
  p.window.appConfirm("last");
  await p.flush();
  assert.deepEqual(alert, { settled: true, value: undefined }, "a replaced alert just settles");
  // The keyboard goes back to what had it before the first of them.
  p.key(p.document.activeElement, "Escape");
  await p.flush();
  assert.ok(!p.shown());
  assert.equal(p.document.activeElement, opener);
});

test("keys: Enter accepts, Escape cancels a confirm and closes an alert; defaults prevented", async () => {
  const p = page();
  const cases = [
    ["appConfirm", "Enter", true],
    ["appConfirm", "Escape", false],
    ["appAlert", "Escape", undefined],
    ["appAlert", "Enter", undefined],
  ];
  for (const [fn, key, want] of cases) {
    const answer = watch(p.window[fn]("msg"));
    const event = p.key(p.document.body, key);
    assert.ok(event.defaultPrevented, fn + " " + key);
    await p.flush();
    assert.deepEqual(answer, { settled: true, value: want }, fn + " " + key);
    assert.ok(!p.shown());
  }
  // Closed: keys are the page's again.
  assert.equal(p.key(p.document.body, "Enter").defaultPrevented, false);
});

test("the backdrop cancels, except in an alert; a click inside the dialog does nothing", async () => {
  const p = page();
  const c = watch(p.window.appConfirm("sure?"));
  p.click(p.part("app-confirm-msg"));
  await p.flush();
  assert.equal(c.settled, false);
  p.click(p.part("app-confirm-modal"));
  await p.flush();
  assert.deepEqual(c, { settled: true, value: false });

  const a = watch(p.window.appAlert("done", { okLabel: "Got it" }));
  assert.ok(p.part("app-confirm-cancel").hidden, "an alert has no Cancel");
  assert.equal(p.part("app-confirm-ok").textContent, "Got it");
  p.click(p.part("app-confirm-modal"));
  await p.flush();
  assert.deepEqual(a, { settled: true, value: undefined });
});

test("prompts: password field, empty OK, backdrop null, plain field afterwards", async () => {
  const p = page();
  const pw = watch(p.window.appPrompt("Current password:", "", { password: true }));
  const input = p.part("app-confirm-input");
  assert.ok(!input.hidden);
  assert.equal(input.type, "password");
  assert.equal(input.value, "");
  await p.flush();
  assert.equal(p.document.activeElement, input);
  p.click(p.part("app-confirm-ok"));
  await p.flush();
  assert.deepEqual(pw, { settled: true, value: "" }, "OK with an empty field is the empty text, not null");
  assert.ok(input.hidden);

  const named = watch(p.window.appPrompt("Rename account", "Work", { placeholder: "name" }));
  assert.equal(input.type, "text", "the next prompt without password is a plain field");
  assert.equal(input.value, "Work");
  assert.equal(input.placeholder, "name");
  input.value = "Home";
  p.key(input, "Enter");
  await p.flush();
  assert.deepEqual(named, { settled: true, value: "Home" });

  const dropped = watch(p.window.appPrompt("x", 42));
  assert.equal(input.value, "42");
  input.value = "typed";
  p.click(p.part("app-confirm-modal"));
  await p.flush();
  assert.deepEqual(dropped, { settled: true, value: null });
  assert.equal(input.value, "", "the field is emptied");

  const cancelled = watch(p.window.appPrompt("y", "v"));
  p.click(p.part("app-confirm-cancel"));
  await p.flush();
  assert.deepEqual(cancelled, { settled: true, value: null });
  p.window.appConfirm(undefined);
  assert.equal(p.part("app-confirm-msg").textContent, "");
  assert.equal(p.part("app-confirm-ok").textContent, "OK");
  assert.equal(p.part("app-confirm-cancel").textContent, "Cancel");
});

// A question about long texts lists them shortened and shows each whole on
// demand: as text, never as markup; gone with the dialog.
test("a confirm's details show whole texts on demand, as text, and go with the dialog", async () => {
  const p = page();
  const long = "<img src=x onerror=alert(1)>\n" + "x".repeat(2000);
  const answer = watch(p.window.appConfirm("Import?", { details: [{ summary: "Prompt (ChatGPT)", text: long }] }));
  const box = p.part("app-confirm-details");
  assert.ok(!box.hidden);
  const detail = box.querySelector("details");
  assert.equal(detail.open, false);
  assert.equal(detail.querySelector("summary").textContent, "Prompt (ChatGPT)");
  assert.equal(detail.querySelector("pre").textContent, long);
  assert.equal(p.document.querySelectorAll("img").length, 0);
  // Enter on the summary opens it; it does not answer the question.
  const enter = p.key(detail.querySelector("summary"), "Enter");
  assert.equal(enter.defaultPrevented, false);
  await p.flush();
  assert.equal(answer.settled, false);
  p.click(p.part("app-confirm-cancel"));
  await p.flush();
  assert.deepEqual(answer, { settled: true, value: false });
  assert.ok(box.hidden);
  assert.equal(box.children.length, 0);
  // Other dialogs carry none.
  p.window.appAlert("done", { details: [{ summary: "s", text: "t" }] });
  assert.ok(box.hidden);
});

test("OK has the danger look only for a confirm or prompt that asks for it, and loses it for the next", async () => {
  const p = page();
  const cases = [
    ["appConfirm", { danger: true }, true],
    ["appConfirm", {}, false],
    ["appPrompt", { danger: true }, true],
    ["appPrompt", { danger: "yes" }, false],
    ["appAlert", { danger: true }, false],
    ["appConfirm", undefined, false],
  ];
  for (const [fn, opts, danger] of cases) {
    const args = fn === "appPrompt" ? ["msg", "", opts] : ["msg", opts];
    p.window[fn](...args);
    await p.flush();
    assert.equal(p.part("app-confirm-ok").classList.contains("is-danger"), danger, fn + " " + JSON.stringify(opts));
    p.click(p.part("app-confirm-ok"));
  }
});
