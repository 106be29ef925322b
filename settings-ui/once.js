"use strict";
// One run at a time for the settings window's actions that create or remove
// something (an account, a phrase, a password, an import...): a second click,
// an Enter together with a click, or a key that lands on the button the
// click just focused, must not send the request again while the first is
// still on its way.
//
//   const run = window.OmbrelinOnce.guard(task, { controls, settled });
//
// run(...args) calls task(...args) and answers its promise. While that
// promise is pending, run() is refused: task is not called and the call
// answers a promise of undefined. The controls (an element, a list of them,
// or a function answering either, read when a run starts) are disabled for
// the run; those that were enabled are enabled again when it settles, and
// then settled() runs, for the page to apply rules of its own (a button that
// must stay off, rows rebuilt meanwhile). Then the element that had the
// keyboard when the run started gets it back, unless something else took it
// meanwhile: a dialog the task asked through could not give it back itself,
// its opener being one of the controls still off when it closed.
// run.pending() tells whether a run is under way, for markup built during
// the run.
(function () {
  // The keyboard back on |opener| when nothing has it now (a dialog that
  // had it closed, the control was off while a task ran).
  function giveFocusBack(opener) {
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    if (opener && opener !== document.body && opener.isConnected && !opener.disabled &&
        typeof opener.focus === "function") {
      opener.focus({ preventScroll: true });
    }
  }

  function elementsOf(controls) {
    const got = typeof controls === "function" ? controls() : controls;
    const list = Array.isArray(got) ? got : got ? [got] : [];
    return list.filter(function (el) {
      return el && typeof el === "object" && "disabled" in el;
    });
  }

  function guard(task, options) {
    const o = options || {};
    let running = false;

    function settle(disabled, opener) {
      running = false;
      for (const el of disabled) el.disabled = false;
      if (typeof o.settled === "function") {
        try {
          o.settled();
        } catch (e) {
          console.error("settled hook failed:", e);
        }
      }
      giveFocusBack(opener);
    }

    const run = function () {
      if (running) return Promise.resolve(undefined);
      running = true;
      const opener = document.activeElement;
      const disabled = elementsOf(o.controls).filter(function (el) {
        return !el.disabled;
      });
      for (const el of disabled) el.disabled = true;
      let result;
      try {
        result = Promise.resolve(task.apply(this, arguments));
      } catch (e) {
        result = Promise.reject(e);
      }
      return result.then(
        function (value) {
          settle(disabled, opener);
          return value;
        },
        function (e) {
          settle(disabled, opener);
          throw e;
        },
      );
    };
    run.pending = function () {
      return running;
    };
    return run;
  }

  window.OmbrelinOnce = Object.freeze({ guard: guard, giveFocusBack: giveFocusBack });
})();
