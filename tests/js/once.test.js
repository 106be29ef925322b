"use strict";
// The settings window's one-run-at-a-time guard (settings-ui/once.js).
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage } = require("./harness");

function page() {
  const p = createPage({ invoke: null, clock: false });
  p.document.body.innerHTML = '<button id="a">a</button><button id="b" disabled>b</button>';
  p.load("settings-ui/once.js");
  p.$ = (id) => p.document.getElementById(id);
  return p;
}

// A task whose runs the test ends: each call is recorded with its args and
// its own resolve and reject.
function heldTask() {
  const runs = [];
  const task = (...args) =>
    new Promise((resolve, reject) => {
      runs.push({ args, resolve, reject });
    });
  return { task, runs };
}

test("a call while a run is pending is refused; the run's controls are off until it settles", async () => {
  const p = page();
  const { task, runs } = heldTask();
  const settled = [];
  const run = p.window.OmbrelinOnce.guard(task, {
    controls: () => [p.$("a"), p.$("b"), null],
    settled: () => settled.push(p.$("a").disabled),
  });
  const first = run("x");
  const second = run("y");
  assert.deepEqual(runs.map((r) => r.args), [["x"]]);
  assert.equal(run.pending(), true);
  assert.equal(p.$("a").disabled, true);
  assert.equal(await second, undefined, "the refused call answers at once");
  runs[0].resolve("done");
  assert.equal(await first, "done");
  assert.equal(run.pending(), false);
  assert.equal(p.$("a").disabled, false);
  assert.equal(p.$("b").disabled, true, "a control that was off stays off");
  assert.deepEqual(settled, [false], "settled runs after the controls are back");

  // A failed run releases too, and its error reaches the caller.
  const failing = run("z");
  runs[1].reject(new Error("refused"));
  await assert.rejects(failing, /refused/);
  assert.equal(p.$("a").disabled, false);
  run("again");
  assert.equal(runs.length, 3);
  p.close();
});

test("a task that throws at once, a plain value, and a single element as controls", async () => {
  const p = page();
  let calls = 0;
  const throwing = p.window.OmbrelinOnce.guard(() => {
    calls++;
    throw new Error("boom");
  }, { controls: p.$("a") });
  await assert.rejects(throwing(), /boom/);
  await assert.rejects(throwing(), /boom/);
  assert.equal(calls, 2, "a run that failed at once leaves nothing pending");
  assert.equal(p.$("a").disabled, false);

  const plain = p.window.OmbrelinOnce.guard((v) => v * 2);
  assert.equal(await plain(21), 42);
  p.close();
});

test("the control that had the keyboard gets it back when the run settles, unless something else took it", async () => {
  const p = page();
  p.document.body.insertAdjacentHTML("beforeend", '<input id="field">');
  const { task, runs } = heldTask();
  const run = p.window.OmbrelinOnce.guard(task, { controls: () => p.$("a") });
  // A dialog of the run took the keyboard and closed while the control was off.
  for (const elsewhere of [null, "field"]) {
    p.$("a").focus();
    const done = run();
    const dialog = p.document.createElement("input");
    p.document.body.appendChild(dialog);
    dialog.focus();
    dialog.remove();
    if (elsewhere) p.$(elsewhere).focus();
    runs[runs.length - 1].resolve();
    await done;
    assert.equal(p.document.activeElement, p.$(elsewhere || "a"), String(elsewhere));
  }
  p.close();
});
