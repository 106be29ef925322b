"use strict";
// Helper of bench_settings_open: waits for the settings page of a running
// program (started with developer extras and WEBKIT_INSPECTOR_HTTP_SERVER)
// to appear in the remote inspector, attaches to it as early as it can, and
// prints when the page's first panel held the stored record's values, with
// the page's own navigation times, as epoch milliseconds:
//   {"listed": ms, "filled": ms, "navigationStart": ms, "documentFetched": ms,
//    "domContentLoaded": ms, "record": ms, "accounts": ms, "overview": ms, "load": ms,
//    "stall": ms, "stallAt": ms, "late": bool}
// "documentFetched": the page's document received (the engine keeps no
// resource timing entries for the program's own scheme, so its scripts'
// arrivals are not known).
// "listed": when the inspector first listed the page (its web view exists);
// "record": the page's "settings-record" mark (the stored record answered);
// "accounts": its "settings-accounts" mark (the accounts list answered);
// "overview": its "settings-overview" mark (the overview's cards written, not
// yet painted);
// "stall", "stallAt": the longest time the page's thread did not come back
// to the check (which asks to run every 2 ms) while it waited, and when that
// began: what held the page up, not the page waiting for an answer;
// "late": the page was already filled when the helper attached (the time is
// then an upper bound).
//   node --experimental-websocket settings_ready.js <host:port> <condition>
const [address, condition] = process.argv.slice(2);
const seen = { urls: [], attached: false, last: null, listed: null };

function finish(out) {
  process.stdout.write(JSON.stringify(out) + "\n");
  process.exit(0);
}

// The pages listed at the first answer are the program's own before the
// request; the first page listed after them is the settings window's web
// view, whatever its address is by then.
async function settingsTarget() {
  let before = null;
  for (;;) {
    try {
      const html = await (await fetch("http://" + address + "/")).text();
      const re = /<div class="targeturl">([^<]*)<\/div><\/td><td class="input"><input[^>]*\/socket\/(\d+)\/(\d+)\/WebPage/g;
      const pages = [];
      let m;
      while ((m = re.exec(html))) {
        if (seen.urls.indexOf(m[1]) < 0) seen.urls.push(m[1]);
        pages.push("/socket/" + m[2] + "/" + m[3] + "/WebPage");
        if (m[1].includes("index.html")) {
          if (seen.listed === null) seen.listed = Date.now();
          return pages[pages.length - 1];
        }
      }
      if (before === null) before = pages;
      else if (seen.listed === null && pages.some((p) => before.indexOf(p) < 0)) seen.listed = Date.now();
    } catch (_) {
      // the inspector server is not up yet
    }
    await new Promise((r) => setTimeout(r, 5));
  }
}

// In the page: resolves once the condition holds, with the times.
function probe() {
  return (
    "new Promise(function (resolve) {" +
    "  var first = true; var last = performance.now(); var stall = 0, stallAt = 0;" +
    "  function times(late) {" +
    "    var nav = performance.getEntriesByType('navigation')[0] || {};" +
    "    var o = performance.timeOrigin;" +
    "    var mark = performance.getEntriesByName('settings-record')[0];" +
    "    var overview = performance.getEntriesByName('settings-overview')[0];" +
    "    var accounts = performance.getEntriesByName('settings-accounts')[0];" +
    "    var docEnd = nav.responseEnd || 0;" +
    "    return JSON.stringify({ filled: o + performance.now(), navigationStart: o," +
    "      documentFetched: docEnd ? o + docEnd : null," +
    "      domContentLoaded: nav.domContentLoadedEventEnd ? o + nav.domContentLoadedEventEnd : null," +
    "      record: mark ? o + mark.startTime : null, overview: overview ? o + overview.startTime : null," +
    "      accounts: accounts ? o + accounts.startTime : null," +
    "      load: nav.loadEventEnd ? o + nav.loadEventEnd : null, late: late," +
    "      stall: stall, stallAt: stall ? performance.timeOrigin + stallAt : null });" +
    "  }" +
    "  (function check() {" +
    "    var now = performance.now(); if (now - last > stall) { stall = now - last; stallAt = last; } last = now;" +
    "    var ok = false; try { ok = !!(" + condition + "); } catch (_) { ok = false; }" +
    "    if (ok) { resolve(times(first)); return; }" +
    "    first = false; setTimeout(check, 2);" +
    "  })();" +
    "})"
  );
}

async function main() {
  setTimeout(() => finish({ error: "timed out", seen: seen }), 120000);
  const path = await settingsTarget();
  watch(path);
}

// A page that is not ready to be inspected yet does not offer itself: the
// connection is made again until it does.
function watch(path) {
  const ws = new WebSocket("ws://" + address + path);
  let targetId = null;
  setTimeout(() => {
    if (targetId !== null) return;
    try {
      ws.close();
    } catch (_) {
      // already closed
    }
    watch(path);
  }, 500);
  const key = "__benchSettingsReady";
  const evaluate = (id, expression) =>
    ws.send(JSON.stringify({
      id,
      method: "Target.sendMessageToTarget",
      params: { targetId, message: JSON.stringify({ id, method: "Runtime.evaluate", params: { expression, returnByValue: true } }) },
    }));
  // The load event may come after the first panel is filled: the probe's
  // answer waits for it too, keeping the times it saw.
  const start =
    "(function(){window['" + key + "']=null;" + probe() + ".then(function(t){" +
    "  var out = JSON.parse(t);" +
    "  (function w(){ var n = performance.getEntriesByType('navigation')[0];" +
    "    var p = performance.getEntriesByType('paint').filter(function (e) { return e.name === 'first-contentful-paint'; })[0];" +
    "    if (n && n.loadEventEnd && p) { out.load = performance.timeOrigin + n.loadEventEnd; out.paint = performance.timeOrigin + p.startTime; window['" + key + "'] = out; }" +
    "    else setTimeout(w, 5); })();" +
    "});})()";
  const poll = () => evaluate(2, "JSON.stringify(window['" + key + "'])");
  ws.onerror = () => {};
  ws.onmessage = (event) => {
    const msg = JSON.parse(event.data);
    if (msg.method === "Target.targetCreated" && targetId === null) {
      targetId = msg.params.targetInfo.targetId;
      seen.attached = true;
      evaluate(1, start);
    } else if (msg.method === "Target.dispatchMessageFromTarget") {
      const reply = JSON.parse(msg.params.message);
      if (reply.error) return finish({ error: reply.error.message });
      if (reply.id === 1) return poll();
      const value = reply.result && reply.result.result ? reply.result.result.value : null;
      seen.last = reply;
      if (typeof value === "string" && value !== "null") return finish(Object.assign(JSON.parse(value), { listed: seen.listed }));
      setTimeout(poll, 20);
    }
  };
}

main().catch((e) => finish({ error: String(e && e.message) }));
