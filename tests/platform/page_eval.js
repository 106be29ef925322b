"use strict";
// Runs expressions in the web views of a running program through WebKit's
// remote inspector (the program started with developer extras and
// WEBKIT_INSPECTOR_HTTP_SERVER). One process serves a whole test: every line
// of its standard input is a request {"page": <url-text>, "expression": <text>,
// "after": <statements>?}, answered in order by one line {"ok": value} or
// {"error": text}. The optional statements run in the page once its answer
// is on its way: a click that closes or reloads the page goes there.
//   node --experimental-websocket page_eval.js <host:port>
// The first inspectable page whose URL contains <url-text> is used, or with
// "account:<id>" the account page whose window.__ombrelinAccountId is <id>;
// the expression may return a promise, whose value is answered.
const readline = require("node:readline");

const [address] = process.argv.slice(2);

async function targets() {
  const html = await (await fetch("http://" + address + "/")).text();
  const re = /<div class="targeturl">([^<]*)<\/div><\/td><td class="input"><input[^>]*\/socket\/(\d+)\/(\d+)\/WebPage/g;
  const out = [];
  let m;
  while ((m = re.exec(html))) out.push({ url: m[1], path: "/socket/" + m[2] + "/" + m[3] + "/WebPage" });
  return out;
}

// Evaluates |text| (a promise's value is awaited) in the page behind |path|.
// |attach| ms for the page to offer itself; the answer is waited for until
// |deadline| (Date.now() time), the end of the request: a busy page on a
// loaded machine answers late, and a question given up on sooner would be
// taken as not asked, and asked again after it acted.
function evaluateOnce(path, text, after, attach, deadline) {
  return new Promise((resolve) => {
    const ws = new WebSocket("ws://" + address + path);
    let nextId = 1;
    const send = (method, params) => ws.send(JSON.stringify({ id: nextId++, method, params }));
    // The driver lives for the whole test: an attempt that ended leaves no
    // timer behind.
    const timers = [];
    let finished = false;
    // The page's outcome once read: what the question answers, however the
    // page's |after| then ends it (a click that closes the page may close
    // it before the inspector's last reply, and its listing may show it
    // gone first).
    let answer = null;
    const done = (out) => {
      if (finished) return;
      finished = true;
      timers.forEach(clearTimeout);
      try {
        ws.close();
      } catch (_) {
        // already closed
      }
      resolve(answer || out);
    };
    // A page still attached to the previous session does not offer itself
    // at once: that attempt is given up before anything ran in the page.
    ws.onerror = () => done({ retry: true });
    ws.onclose = () =>
      done(targetId === null ? { retry: true } : { error: "the connection to " + path + " closed before it answered" });
    timers.push(
      setTimeout(() => {
        if (targetId === null) done({ retry: true });
      }, attach),
      setTimeout(() => done({ error: "no answer from " + path }), Math.max(0, deadline - Date.now())),
    );
    // A page closed meanwhile (its window closed, its web process gone)
    // never answers, nor offers itself again: once the inspector no longer
    // lists it, the question ends rather than at the request's deadline.
    const listed = () =>
      targets().then(
        (all) => {
          if (finished) return;
          if (!all.some((t) => t.path === path)) done({ error: "the page behind " + path + " is gone" });
          else timers.push(setTimeout(listed, 1000));
        },
        () => {
          if (!finished) timers.push(setTimeout(listed, 1000));
        },
      );
    timers.push(setTimeout(listed, 1000));
    const key = "__e2eEval" + Date.now() + Math.random().toString(36).slice(2);
    let targetId = null;
    const evaluate = (id, source) =>
      send("Target.sendMessageToTarget", {
        targetId,
        message: JSON.stringify({ id, method: "Runtime.evaluate", params: { expression: source, returnByValue: true } }),
      });
    // The value may be a promise: the page keeps its outcome under |key|,
    // which is read until it is there.
    const k = JSON.stringify(key);
    const start =
      "(function(){window[" + k + "]=null;Promise.resolve().then(function(){return (" + text + ");})" +
      ".then(function(v){window[" + k + "]={ok:v===undefined?null:v};" +
      (after ? "window[" + k + "+'_after']=function(){" + after + "\n};" : "") +
      "},function(e){window[" + k + "]={error:String((e&&e.message)||e)};});})()";
    // A page that lost the key was left or reloaded before it answered.
    const read =
      "(function(){var v=window[" + k + "];" +
      "if(v===undefined)return JSON.stringify({error:'the page was left before it answered'});" +
      "return JSON.stringify(v);})()";
    const poll = () => evaluate(2, read);
    // A promise's outcome mostly comes within a few milliseconds: read soon,
    // then every 50 ms.
    let pollDelay = 5;
    // Once the outcome is here, the page is handed its |after|, run once
    // this evaluation's reply has left: whatever it does to the page, the
    // answer is already in hand.
    const runAfter =
      "(function(){var f=window[" + k + "+'_after'];" +
      "if(f){delete window[" + k + "+'_after'];setTimeout(f,0);}return 'null';})()";
    ws.onmessage = (event) => {
      const msg = JSON.parse(event.data);
      if (msg.method === "Target.targetCreated" && targetId === null) {
        targetId = msg.params.targetInfo.targetId;
        evaluate(1, start);
      } else if (msg.method === "Target.dispatchMessageFromTarget") {
        const reply = JSON.parse(msg.params.message);
        if (reply.error) return done({ error: reply.error.message });
        const r = reply.result;
        if (r.wasThrown) return done({ error: String(r.result.description || r.result.value) });
        if (reply.id === 1) return poll();
        if (reply.id === 3) return done(answer);
        const value = r.result.value;
        if (typeof value === "string" && value !== "null") {
          const out = JSON.parse(value);
          if (!after || !("ok" in out)) return done(out);
          answer = out;
          return evaluate(3, runAfter);
        }
        timers.push(setTimeout(poll, pollDelay));
        pollDelay = Math.min(pollDelay * 2, 50);
      }
    };
  });
}

// Attempts that end before anything ran in the page are made again, each
// giving the page longer to offer itself, until |deadline|.
async function evaluateIn(path, text, after, deadline) {
  for (let attach = 3000; Date.now() < deadline; attach *= 2) {
    const out = await evaluateOnce(path, text, after, attach, deadline);
    if (!out.retry) return out;
    await new Promise((r) => setTimeout(r, 300));
  }
  return { error: "inspector connection failed" };
}

async function run(urlText, expression, after, deadline) {
  const all = await targets();
  if (urlText.startsWith("account:")) {
    const id = urlText.slice("account:".length);
    // One connection per page: the expression runs only in the page of
    // that account, the others answer a marker.
    const skip = "__e2e_not_this_account__";
    const mine = "window.__ombrelinAccountId === " + JSON.stringify(id);
    const guarded = "(" + mine + " ? (" + expression + ") : " + JSON.stringify(skip) + ")";
    const guardedAfter = after ? "if (" + mine + ") { " + after + "\n}" : "";
    for (const t of all) {
      if (!/^https?:/.test(t.url)) continue;
      const out = await evaluateIn(t.path, guarded, guardedAfter, deadline);
      if (!(out && out.ok === skip)) return out;
    }
    return { error: "no account page " + id };
  }
  const target = all.find((t) => t.url.includes(urlText));
  if (!target) return { error: "no inspectable page with " + urlText };
  return evaluateIn(target.path, expression, after, deadline);
}

// The longest a request may take: a guard for a page that hangs, far
// beyond what any load makes of an answer (the test fixtures' hang guard).
const HANG_GUARD_MS = 120000;

// One request to its answer, or to the hang guard; what it started ends by
// then.
async function answer(line) {
  const deadline = Date.now() + HANG_GUARD_MS;
  let timer = null;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ error: "timed out" }), HANG_GUARD_MS);
  });
  try {
    const request = JSON.parse(line);
    const asked = run(String(request.page), String(request.expression), String(request.after || ""), deadline);
    return await Promise.race([asked, late]);
  } catch (e) {
    return { error: String((e && e.message) || e) };
  } finally {
    clearTimeout(timer);
  }
}

async function main() {
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) process.stdout.write(JSON.stringify(await answer(line)) + "\n");
  process.exit(0);
}

main();
