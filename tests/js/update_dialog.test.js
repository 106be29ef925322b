"use strict";
// The update dialog page: rendering an offer, later/close, install with its
// progress and failure texts, and the window fitting.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile, reject } = require("./harness");

const BODY = /<body>([\s\S]*)<\/body>/.exec(readRepoFile("settings-ui/update-dialog.html"))[1].replace(
  /<script[\s\S]*?<\/script>/g,
  "",
);

function offer(extra) {
  return Object.assign(
    {
      currentVersion: "2.6.6",
      latestVersion: " 2.7.0 ",
      forceUpdate: false,
      response: {
        success: true,
        latestVersion: "2.7.0",
        changelog: "  Faster start\nFixes  ",
        forceNoticeVersion: "",
        downloadUrl: "https://dl.test/setup.exe",
        deviceType: "linux",
        sha256: "",
      },
    },
    extra || {},
  );
}

// The page with its markup and script; |boot| and |lang| as the host would
// set them before the script runs.
function page({ boot, lang, invoke } = {}) {
  const p = createPage({
    html: "<!doctype html><html><head></head><body>" + BODY + "</body></html>",
    invoke: Object.assign(
      {
        update_resize: null,
        update_snooze: null,
        update_close: null,
        update_download_and_install: { ok: false, code: "unsupported_platform" },
      },
      invoke || {},
    ),
    before(window) {
      if (boot !== undefined) window.__UPDATE_BOOT = boot;
      if (lang !== undefined) window.__UPDATE_UI_LANG = lang;
    },
  });
  p.load("settings-ui/update-dialog.js");
  p.$ = (id) => p.document.getElementById(id);
  p.text = (id) => p.$(id).textContent;
  p.visible = (id) => !p.$(id).hidden;
  p.resizes = () => p.api.callsOf("update_resize").map((c) => c.args.height);
  return p;
}

test("the markup starts in Chinese with its blocks hidden", () => {
  const html = readRepoFile("settings-ui/update-dialog.html");
  assert.match(html, /<html lang="zh">/);
  assert.match(html, /<title>Update<\/title>/);
  assert.match(html, /content="default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'"/);
  const p = page();
  assert.equal(p.text("update-title"), "发现新版本");
  assert.equal(p.text("btn-close"), "×");
  assert.equal(p.text("update-btn-later"), "稍后提醒");
  assert.equal(p.text("update-btn-install"), "立即更新");
  for (const id of ["update-changelog-wrap", "update-status", "update-progress-wrap", "update-error"]) {
    assert.ok(!p.visible(id), id);
  }
  assert.equal(typeof p.window.__renderUpdate, "function");
});

test("an offer renders in the page language, with snake_case keys too", async () => {
  const p = page({ boot: offer(), lang: "EN-us" });
  assert.equal(p.text("update-title"), "Update available");
  assert.equal(p.text("update-current"), "Current version: 2.6.6");
  assert.equal(p.text("update-latest"), "Latest version: 2.7.0");
  assert.equal(p.text("update-changelog"), "Faster start\nFixes");
  assert.ok(p.visible("update-changelog-wrap"));
  assert.equal(p.$("btn-close").title, "Close");
  assert.equal(p.$("btn-close").getAttribute("aria-label"), "Close");
  assert.equal(p.text("update-btn-later"), "Remind me later");

  p.window.__UPDATE_UI_LANG = "english";
  p.window.__renderUpdate({ current_version: "1.0", latest_version: " 3.0 ", force_update: false, response: {} });
  assert.equal(p.text("update-title"), "发现新版本");
  assert.equal(p.text("update-current"), "当前版本：1.0");
  assert.equal(p.text("update-latest"), "最新版本：3.0");
  assert.ok(!p.visible("update-changelog-wrap"));
  p.click(p.$("update-btn-later"));
  await p.api.settle();
  assert.deepEqual(
    p.api.calls.filter((c) => c.cmd === "update_snooze" || c.cmd === "update_close").map((c) => [c.cmd, c.args]),
    [["update_snooze", { latestVersion: "3.0" }], ["update_close", {}]],
  );
  p.close();
});

test("a forced offer can only be installed", async () => {
  const p = page({ boot: offer({ forceUpdate: true }), lang: "en" });
  assert.equal(p.text("update-title"), "Update required");
  assert.ok(!p.visible("update-btn-later"));
  assert.ok(!p.visible("btn-close"));
  assert.ok(p.$("update-btn-later").disabled);
  p.click(p.$("btn-close"));
  p.click(p.$("update-btn-later"));
  await p.api.settle();
  assert.equal(p.api.callsOf("update_snooze").length, 0);
  assert.equal(p.api.callsOf("update_close").length, 0);
  p.click(p.$("update-btn-install"));
  await p.api.settle();
  assert.equal(p.text("update-error"), "Automatic updates are not supported on this system.");
  assert.equal(p.text("update-btn-install"), "Retry");
  assert.ok(!p.$("update-btn-install").disabled);
  p.close();
});

test("later and close do nothing before an offer is rendered", async () => {
  const p = page();
  p.click(p.$("btn-close"));
  p.click(p.$("update-btn-later"));
  p.click(p.$("update-btn-install"));
  await p.api.settle();
  assert.deepEqual(
    p.api.calls.map((c) => c.cmd).filter((c) => c !== "update_resize"),
    [],
  );
  p.close();
});

test("install failures show the code's text and offer a retry", async () => {
  const cases = [
    [{ ok: false, code: "download_timeout" }, "Download timed out. Please try again later."],
    [{ ok: false, code: "checksum_mismatch" }, "Package verification failed. Please try again later."],
    [{ ok: false, code: "invalid_url" }, "Retry: invalid_url"],
    [{ ok: false }, "Retry: update_failed"],
    [reject("forbidden"), "Retry: forbidden"],
  ];
  for (const [answer, text] of cases) {
    const p = page({ boot: offer(), lang: "en", invoke: { update_download_and_install: answer } });
    p.click(p.$("update-btn-install"));
    await p.api.settle();
    assert.equal(p.text("update-error"), text);
    assert.ok(p.visible("update-error"));
    assert.ok(!p.visible("update-status"));
    assert.equal(p.text("update-btn-install"), "Retry");
    assert.ok(!p.$("update-btn-install").disabled);
    assert.deepEqual(p.api.callsOf("update_download_and_install")[0].args, { response: offer().response });
    p.close();
  }
});

test("progress shows percentages, sizes without a total, and caps the bar", async () => {
  let finish;
  const p = page({
    boot: offer(),
    lang: "en",
    invoke: { update_download_and_install: () => new Promise((resolve) => (finish = resolve)) },
  });
  p.click(p.$("update-btn-install"));
  await p.flush();
  assert.ok(p.$("update-btn-install").disabled);
  assert.ok(p.$("update-btn-later").disabled);
  assert.equal(p.text("update-btn-install"), "Installing…");
  assert.equal(p.text("update-status"), "Download complete, installing…");
  assert.equal(p.api.listenerCount("update-progress"), 1);

  // Without a total: the size in brackets, the bar untouched (still hidden).
  p.api.emit("update-progress", { received: 1572864, total: 0 });
  assert.equal(p.text("update-status"), "Downloading update… (1.5 MB)");
  assert.ok(!p.visible("update-progress-wrap"));
  p.api.emit("update-progress", { received: 500, total: 0 });
  assert.equal(p.text("update-status"), "Downloading update… (500 B)");
  p.api.emit("update-progress", { received: "x", total: null });
  assert.equal(p.text("update-status"), "Downloading update… (0 B)");

  p.api.emit("update-progress", { received: 50, total: 200 });
  assert.equal(p.text("update-status"), "Downloading update… 25%");
  assert.ok(p.visible("update-progress-wrap"));
  assert.equal(p.$("update-progress-bar").style.width, "25%");
  p.api.emit("update-progress", { received: 300, total: 200 });
  assert.equal(p.text("update-status"), "Downloading update… 150%");
  assert.equal(p.$("update-progress-bar").style.width, "100%");

  // A second press while working does nothing.
  p.click(p.$("update-btn-install"));
  await p.flush();
  assert.equal(p.api.callsOf("update_download_and_install").length, 1);

  // A failure keeps the bar; the next install replaces the listener.
  finish({ ok: false, code: "download_failed" });
  await p.api.settle();
  assert.equal(p.text("update-error"), "Download failed. Check your network and try again.");
  assert.equal(p.$("update-progress-bar").style.width, "100%");
  p.click(p.$("update-btn-install"));
  await p.flush();
  assert.equal(p.api.listenerCount("update-progress"), 1);
  assert.equal(p.text("update-error"), "");
  p.close();
});

test("an answer that is not a failure leaves the dialog working", async () => {
  const p = page({ boot: offer(), invoke: { update_download_and_install: { ok: true } } });
  p.click(p.$("update-btn-install"));
  await p.api.settle();
  assert.ok(p.$("update-btn-install").disabled);
  assert.equal(p.text("update-btn-install"), "正在安装…");
  assert.equal(p.text("update-status"), "下载完成，正在安装…");
  // Rendering again returns to the shown state.
  p.window.__renderUpdate(offer());
  assert.ok(!p.$("update-btn-install").disabled);
  assert.equal(p.text("update-btn-install"), "立即更新");
  p.close();
});

test("the window is fitted once per change, and a failed resize is tried again", async () => {
  const p = page({ boot: offer() });
  await p.flush(300);
  // At load, after 50 and 200 ms: one height sent, the others unchanged.
  const withChangelog = p.resizes();
  assert.equal(withChangelog.length, 1);
  // 16 + title 24 + actions 24 + 16 + two lines 48 + (12 + 24 + 6 + 72) + 20
  assert.equal(withChangelog[0], 16 + 24 + 24 + 16 + 48 + 12 + 24 + 6 + 72 + 20);

  // A blank changelog has no changelog part.
  p.window.__renderUpdate(offer({ response: { changelog: "   " } }));
  p.window.__renderUpdate(offer({ response: { changelog: "  \n " } }));
  await p.flush(20);
  assert.deepEqual(p.resizes(), [withChangelog[0], 16 + 24 + 24 + 16 + 48 + 20]);

  let fails = 2;
  p.api.answer("update_resize", () => {
    if (fails-- > 0) throw new Error("no window");
    return null;
  });
  p.window.__renderUpdate(offer());
  await p.flush(20);
  await p.flush(130);
  assert.equal(p.resizes().length, 4, "tried again once after 120 ms");
  // Both failed: the height is forgotten, so the next fit sends it again.
  p.window.__renderUpdate(offer());
  await p.flush(20);
  assert.equal(p.resizes().length, 5);
  p.close();
});

test("without the runtime every command fails with the runtime text", async () => {
  const p = createPage({ html: "<!doctype html><html><body>" + BODY + "</body></html>", invoke: null });
  p.window.__UPDATE_BOOT = offer();
  p.window.__UPDATE_UI_LANG = "en";
  p.load("settings-ui/update-dialog.js");
  p.click(p.window.document.getElementById("update-btn-install"));
  await p.flush();
  assert.equal(
    p.window.document.getElementById("update-error").textContent,
    "Retry: Vellumbrook update dialog requires the desktop runtime.",
  );
  p.close();
});
