#pragma once
// URL parsing (RFC 3986, through GLib's GUri). Any thread; input untrusted.

#include <optional>
#include <string>
#include <string_view>

namespace vb {

struct Url {
  std::string scheme;  // lower case
  std::string userinfo;
  std::string host;    // lower case; IPv6 without brackets
  int port = -1;       // -1 when the URL gives none
  std::string path;    // as given ("" or "/…"), still percent-encoded
  std::string query;   // without "?", empty when none
  std::string fragment;
  std::string text;    // the whole URL written out again from its parts

  // The port, or the scheme's default (http 80, https 443, ws 80, wss 443),
  // or -1.
  [[nodiscard]] int effective_port() const;
};

// None when |text| is not an absolute URL with a scheme.
std::optional<Url> parse_url(std::string_view text);

}  // namespace vb
