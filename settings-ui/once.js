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
// must stay off, rows rebuilt meanwhile). run.pending() tells whether a run
// is under way, for markup built during the run.
(function () {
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

    function settle(disabled) {
      running = false;
      for (const el of disabled) el.disabled = false;
      if (typeof o.settled === "function") {
        try {
          o.settled();
        } catch (e) {
          console.error("settled hook failed:", e);
        }
      }
    }

    const run = function () {
      if (running) return Promise.resolve(undefined);
      running = true;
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
          settle(disabled);
          return value;
        },
        function (e) {
          settle(disabled);
          throw e;
        },
      );
    };
    run.pending = function () {
      return running;
    };
    return run;
  }

  window.OmbrelinOnce = Object.freeze({ guard: guard });
})();
