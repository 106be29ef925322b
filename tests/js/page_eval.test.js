"use strict";
// The end-to-end tests' page driver (tests/platform/page_eval.js) against a
// stand-in for WebKit's remote inspector on loopback with one page, whose
// after-statements close it before their reply: the answer in hand is the
// question's, however the page's end then shows.
const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const path = require("node:path");
const readline = require("node:readline");
const { spawn } = require("node:child_process");
const { WebSocketServer } = require("ws");

const PAGE = "/socket/1/1/WebPage";

// The inspector's listing of its pages and its sockets to them. |page| says
// whether the page is listed and what handing it its after-statements does
// to it (the socket to it is passed).
function inspector(page) {
  const server = http.createServer((req, res) => {
    const rows = page.listed
      ? '<tr><td><div class="targeturl">https://web.whatsapp.com/</div></td><td class="input">' +
        `<input type="button" value="Inspect" onclick="window.open('${PAGE}')"></td></tr>`
      : "";
    res.end(`<html><body><table>${rows}</table></body></html>`);
  });
  const sockets = new WebSocketServer({ server, path: PAGE });
  sockets.on("connection", (socket) => {
    const fromPage = (message) =>
      socket.send(JSON.stringify({ method: "Target.dispatchMessageFromTarget", params: { message: JSON.stringify(message) } }));
    socket.send(JSON.stringify({ method: "Target.targetCreated", params: { targetInfo: { targetId: "page-1" } } }));
    socket.on("message", (data) => {
      const { id } = JSON.parse(JSON.parse(String(data)).params.message);
      // 1 starts the question, 2 reads its outcome, 3 hands over the after.
      if (id === 1) fromPage({ id, result: { result: { type: "undefined" } } });
      else if (id === 2) fromPage({ id, result: { result: { type: "string", value: JSON.stringify({ ok: "answered" }) } } });
      else page.after(socket);
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, sockets })));
}

test("the answer in hand stays the question's when the page then closes or leaves the listing", { timeout: 120000 }, async () => {
  const page = { listed: true, after: null };
  const { server, sockets } = await inspector(page);
  const driver = spawn(
    process.execPath,
    ["--no-warnings", "--experimental-websocket", path.join(__dirname, "..", "platform", "page_eval.js"), "127.0.0.1:" + server.address().port],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  const replies = readline.createInterface({ input: driver.stdout })[Symbol.asyncIterator]();
  const cases = [
    ["the socket closes", (socket) => {
      page.listed = false;
      socket.close();
    }],
    ["the listing shows the page gone, the socket still open", () => {
      page.listed = false;
    }],
  ];
  try {
    for (const [what, after] of cases) {
      page.listed = true;
      page.after = after;
      driver.stdin.write(JSON.stringify({ page: "whatsapp", expression: "1", after: "window.close()" }) + "\n");
      const { value, done } = await replies.next();
      assert.ok(!done, what + ": the driver ended");
      assert.deepEqual(JSON.parse(value), { ok: "answered" }, what);
    }
  } finally {
    driver.stdin.end();
    driver.kill();
    for (const client of sockets.clients) client.terminate();
    sockets.close();
    server.close();
  }
});
