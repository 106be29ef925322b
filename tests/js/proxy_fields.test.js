"use strict";
// The page's check of a proxy's host and port (settings-ui/proxy-fields.js):
// the program's own rule (src/accounts/proxy_endpoint.cpp), refusing with
// the program's own refusal texts, on a table of what people type and what
// the engine could not take.
const test = require("node:test");
const assert = require("node:assert/strict");
const { createPage, readRepoFile } = require("./harness");

function declared() {
  const out = {};
  const re = /inline constexpr const char\* (kProxy\w+) =\s*"((?:[^"\\]|\\.)+)";/g;
  for (const m of readRepoFile("src/accounts/proxy_endpoint.h").matchAll(re)) out[m[1]] = m[2];
  return out;
}

function checker() {
  const p = createPage({ invoke: null, clock: false });
  p.load("settings-ui/proxy-fields.js");
  return { page: p, check: p.window.VellumProxyFields };
}

test("hosts: a host name, an IPv4 address or a bracketed IPv6 address; every refusal is the program's", () => {
  const k = declared();
  assert.equal(Object.keys(k).length, 11, Object.keys(k).join(" "));
  const { page, check } = checker();
  const cases = [
    ["proxy.example", null],
    ["  proxy.example\t", null],
    ["localhost", null],
    ["my_proxy-1", null],
    ["10.0.0.1", null],
    ["[::1]", null],
    [" [2001:db8::8:800:200c:417a] ", null],
    ["", "kProxyHostEmpty"],
    [" \u3000 ", "kProxyHostEmpty"],
    ["my proxy", "kProxyHostSpace"],
    ["bad host!!", "kProxyHostSpace"],
    ["my\u3000proxy", "kProxyHostSpace"],
    ["my\u00a0proxy", "kProxyHostSpace"],
    ["a\u0000b", "kProxyHostControl"],
    ["a\nb", "kProxyHostControl"],
    ["a\u007f", "kProxyHostControl"],
    ["bad!host", "kProxyHostCharacter"],
    ["http://proxy.example", "kProxyHostCharacter"],
    ["user@proxy.example", "kProxyHostCharacter"],
    ["代理.example", "kProxyHostCharacter"],
    ["proxy.example:8080", "kProxyHostWithPort"],
    ["[::1]:8080", "kProxyHostWithPort"],
    ["::1", "kProxyHostIpv6Brackets"],
    ["2001:db8::1", "kProxyHostIpv6Brackets"],
    ["[not:v6]", "kProxyHostIpv6"],
    ["[::1", "kProxyHostIpv6"],
    ["[]", "kProxyHostIpv6"],
    ["256.1.1.1", "kProxyHostIpv4"],
    ["1.2.3", "kProxyHostIpv4"],
    ["-proxy.example", "kProxyHostName"],
    ["proxy..example", "kProxyHostName"],
    ["proxy.example.", "kProxyHostName"],
    ["a".repeat(64) + ".example", "kProxyHostName"],
    [["a", "b", "c"].map((c) => c.repeat(63)).join(".") + "." + "d".repeat(61), null],
    [["a", "b", "c"].map((c) => c.repeat(63)).join(".") + "." + "d".repeat(62), "kProxyHostTooLong"],
    ["a".repeat(100000), "kProxyHostTooLong"],
  ];
  for (const [host, name] of cases) {
    assert.equal(check.hostProblem(host), name ? k[name] : null, JSON.stringify(host.slice(0, 80)));
  }
  for (const port of ["1", "8080", " 65535 "]) assert.equal(check.portProblem(port), null, port);
  for (const port of ["", "0", "65536", "99999", "8080abc", "-1", "1e3", "80.5", "０８０"]) {
    assert.equal(check.portProblem(port), k.kProxyPortRange, port);
  }
  // The host first, then the port, each named.
  assert.deepEqual({ ...check.problem("bad host!!", "99999") }, { field: "host", refusal: k.kProxyHostSpace });
  assert.deepEqual({ ...check.problem("h", "99999") }, { field: "port", refusal: k.kProxyPortRange });
  assert.equal(check.problem("h", "1"), null);
  page.close();
});
