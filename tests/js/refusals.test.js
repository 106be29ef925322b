"use strict";
// The commands' refusals in the settings window's language (settings-ui/refusals.js):
// every refusal the native headers declare for the commands the settings
// window calls has an English sentence and a Chinese text; one with a detail
// (a file and the system's reason, an account id) shows the translated lead
// and the detail after it; and the commands' sources write no refusal
// outside those headers.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile } = require("./harness");

const HAN = /[\u4e00-\u9fff]/;

// Where the refusals of the settings window's commands are declared.
const HEADERS = [
  "src/core/fs.h",
  "src/settings/refusals.h",
  "src/windows/account_commands.h",
  "src/accounts/account_name.h",
  "src/accounts/proxy_endpoint.h",
  "src/applock/commands.h",
  "src/applock/biometric.h",
  "src/lock/lock_state.h",
  "src/commands/command.h",
  "src/translate/engine_refusals.h",
  "src/membership/refusals.h",
  "src/windows/navigation.h",
  "src/framework/router.h",
  "src/notifications/notifications.h",
  "src/windows/settings_warnings.h",
];

// The sources of those commands: a refusal written inline there would reach
// the page without a catalogue text.
const SOURCES = [
  "src/core/fs.cpp",
  "src/settings/settings_commands.cpp",
  "src/settings/page_saves.cpp",
  "src/windows/account_commands.cpp",
  "src/windows/account_tabs.cpp",
  "src/accounts/account_name.cpp",
  "src/applock/commands.cpp",
  "src/membership/sign_in.cpp",
  "src/membership/commands.cpp",
  "src/membership/status_refresh.cpp",
  "src/membership/session_change.cpp",
  "src/windows/navigation.cpp",
  "src/notifications/notifications.cpp",
];

// Where the engines' refusals before a request are answered.
const ENGINE_SOURCES = ["src/translate/llm_engines.cpp", "src/translate/web_engines.cpp"];

function declaredRefusals() {
  const out = [];
  for (const file of HEADERS) {
    const declared = /inline constexpr const char\* k\w+ =\s*"((?:[^"\\]|\\.)+)";/g;
    for (const m of readRepoFile(file).matchAll(declared)) out.push({ file, text: m[1].replace(/\\(.)/g, "$1") });
  }
  // The contacts backup's short code for a call it cannot read.
  const badArgs = /constexpr const char\* kBadArgs = "([^"]+)";/.exec(readRepoFile("src/contacts/backup_channel.cpp"));
  out.push({ file: "src/contacts/backup_channel.cpp", text: badArgs[1] });
  return out;
}

function refusalPage() {
  const p = createPage({ invoke: null, clock: false });
  p.load("settings-ui/i18n.js");
  p.load("settings-ui/refusals.js");
  const i18n = p.window.OmbrelinI18n;
  p.told = (lang, error) => {
    i18n.setLang(lang);
    return p.window.VellumRefusals.text(error, i18n.t);
  };
  return p;
}

test("every refusal the headers declare is told in English and in Chinese; a detail follows its lead", () => {
  const refusals = declaredRefusals();
  assert.ok(refusals.length >= 58, "the headers' refusals were read: " + refusals.map((r) => r.text).join(" | "));
  for (const sure of ["Focus mode can be enabled for at most 24 hours.", "Enter the proxy's host and port.",
    "cannot write ", "unknown account: ", "forbidden", "locked", "bad_args", "passwords do not match"]) {
    assert.ok(refusals.some((r) => r.text === sure), "declared: " + sure);
  }
  const p = refusalPage();
  const detail = "/home/u/.local/share/vb/settings.json: No space left on device";
  for (const { file, text } of refusals) {
    // A text ending in a space (or ": ") is a lead: the detail comes after it.
    const lead = /\s$/.test(text);
    const error = new Error(lead ? text + detail : text);
    assert.ok(p.window.VellumRefusals.match(error.message), "a catalogue key for " + file + ": " + JSON.stringify(text));
    for (const lang of ["en", "zh"]) {
      const told = p.told(lang, error);
      const where = lang + ": " + file + ": " + JSON.stringify(text);
      if (lang === "zh") assert.match(told, HAN, where);
      else assert.match(told, /^[A-Z]/, where);
      if (lead) assert.ok(told.endsWith(detail) && !told.startsWith(text), where + " -> " + told);
      else assert.doesNotMatch(told, /\{detail\}/, where);
    }
  }
  p.close();
});

test("errors that are no refusal come as they are; a lead without its detail is no lead", () => {
  const p = refusalPage();
  for (const [error, en, zh] of [
    [new Error("HTTP 502 from the engine"), "HTTP 502 from the engine", "HTTP 502 from the engine"],
    ["cannot remove the last account", "The last account cannot be removed.", "无法移除最后一个账号。"],
    ["cannot remove /tmp/x: Permission denied", "Could not remove a file or folder: /tmp/x: Permission denied",
      "无法删除文件或文件夹：/tmp/x: Permission denied"],
    [new Error("unknown account: acct-7"), "Unknown account: acct-7", "未知账号：acct-7"],
    [new Error("unknown account: "), "unknown account: ", "unknown account: "],
    [new Error("Locked"), "Locked", "Locked"],
    [new Error("locked "), "locked ", "locked "],
    ["toString", "toString", "toString"],
    [undefined, "", ""],
  ]) {
    assert.equal(p.told("en", error), en, String(error));
    assert.equal(p.told("zh", error), zh, String(error));
  }
  // A panel that words other errors itself keeps doing so.
  assert.equal(p.window.VellumRefusals.text(new Error("disk"), p.window.OmbrelinI18n.t, String), "Error: disk");
  p.close();
});

test("the settings window's commands write no refusal outside the headers", () => {
  for (const file of SOURCES) {
    const source = readRepoFile(file);
    const inline = [...source.matchAll(/fail\(\s*Errc::\w+,\s*(?:fmt::format\(\s*)?"([^"]*)"/g)].map((m) => m[1])
      .filter((text) => !/^\{\}/.test(text));
    const answered = [...source.matchAll(/\.error\(\s*"([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual([...inline, ...answered], [], file);
  }
  for (const file of ENGINE_SOURCES) {
    const codes = [...readRepoFile(file).matchAll(/unexpected\(\s*"(need_\w*)"/g)].map((m) => m[1]);
    assert.deepEqual(codes, [], file);
  }
});
