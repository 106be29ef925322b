"use strict";
// The check of a proxy's host and port fields where the user types them
// (the account proxy dialog, the preferences' custom proxy). The rule is the
// program's own (src/accounts/proxy_endpoint.cpp, proxy_host_problem), which
// checks again when the value is saved and is the one that counts; a field
// refused here gets the very refusal the program would answer, which
// refusals.js words in the page's language. Installs:
//
//   window.VellumProxyFields.hostProblem(text)  -> refusal text or null
//   window.VellumProxyFields.portProblem(text)  -> refusal text or null
//   window.VellumProxyFields.problem(host, port) -> {field, refusal} or null
(function () {
  const HOST_EMPTY = "Proxy host: enter a host name, an IPv4 address or an IPv6 address in brackets.";
  const HOST_SPACE = "Proxy host: a host cannot contain spaces.";
  const HOST_CONTROL = "Proxy host: a host cannot contain control characters.";
  const HOST_TOO_LONG = "Proxy host: a host has at most 253 characters.";
  const HOST_CHARACTER =
    "Proxy host: a host name has only the letters a to z, digits, dots, hyphens and underscores.";
  const HOST_NAME =
    "Proxy host: each part between dots has 1 to 63 characters and neither starts nor ends with a hyphen.";
  const HOST_WITH_PORT = "Proxy host: enter the port in the Port field, not after the host.";
  const HOST_IPV4 = "Proxy host: this is not an IPv4 address (four numbers from 0 to 255).";
  const HOST_IPV6_BRACKETS = "Proxy host: write an IPv6 address in brackets, as in [2001:db8::1].";
  const HOST_IPV6 = "Proxy host: the text in brackets is not an IPv6 address.";
  const PORT_RANGE = "Proxy port: enter a whole number from 1 to 65535.";

  const OCTET = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
  const IPV4 = new RegExp("^" + OCTET + "(\\." + OCTET + "){3}$");

  // The length of |text| in UTF-8 bytes, as the program counts it.
  function utf8Length(text) {
    let n = 0;
    for (const ch of text) {
      const cp = ch.codePointAt(0);
      n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return n;
  }

  // An IPv6 address without brackets, as the address parser of the web reads
  // one (the forms inet_pton reads: hex groups, "::", a dotted tail).
  function isIpv6(text) {
    if (!/^[0-9A-Fa-f:.]+$/.test(text)) return false;
    try {
      return new URL("http://[" + text + "]/").hostname.length > 2;
    } catch (e) {
      return false;
    }
  }

  function hostProblem(raw) {
    const h = String(raw === undefined || raw === null ? "" : raw).trim();
    if (!h) return HOST_EMPTY;
    for (const ch of h) {
      const c = ch.charCodeAt(0);
      if (c < 0x20 || c === 0x7f) return HOST_CONTROL;
    }
    if (/[ \u00a0\u3000]/.test(h)) return HOST_SPACE;
    if (utf8Length(h) > 253) return HOST_TOO_LONG;
    if (h[0] === "[") {
      const close = h.indexOf("]");
      if (close >= 0 && close + 1 < h.length) return HOST_WITH_PORT;
      if (close < 0 || !isIpv6(h.slice(1, close))) return HOST_IPV6;
      return null;
    }
    const colon = h.indexOf(":");
    if (colon >= 0) {
      if (isIpv6(h)) return HOST_IPV6_BRACKETS;
      if (/^[^:]*:[0-9]+$/.test(h)) return HOST_WITH_PORT;
      return HOST_CHARACTER;
    }
    if (!/^[A-Za-z0-9._-]+$/.test(h)) return HOST_CHARACTER;
    const labels = h.split(".");
    if (/^[0-9]+$/.test(labels[labels.length - 1])) return IPV4.test(h) ? null : HOST_IPV4;
    for (const label of labels) {
      if (!label || label.length > 63 || label[0] === "-" || label[label.length - 1] === "-") return HOST_NAME;
    }
    return null;
  }

  function portProblem(raw) {
    const p = String(raw === undefined || raw === null ? "" : raw).trim();
    if (!/^[0-9]{1,5}$/.test(p)) return PORT_RANGE;
    const n = Number(p);
    return n >= 1 && n <= 65535 ? null : PORT_RANGE;
  }

  function problem(host, port) {
    const h = hostProblem(host);
    if (h) return { field: "host", refusal: h };
    const p = portProblem(port);
    return p ? { field: "port", refusal: p } : null;
  }

  window.VellumProxyFields = { hostProblem: hostProblem, portProblem: portProblem, problem: problem };
})();
