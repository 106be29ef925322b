#pragma once
// A URL's origin as libcurl reads it. libcurl sends every request of the
// program, so what it reads is where a request goes; a decision about a
// destination (is this a new one, may a key go there) takes its origin from
// here, never from another parser, which can read the same text otherwise
// ("https://a.example\@b.example", "https://0x7f.1/"). Any thread; input
// untrusted.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::http {

struct UrlOrigin {
  std::string scheme;     // lower case
  std::string host;       // lower case, percent-decoded, ASCII (IDNA); IPv4 dotted; IPv6 in brackets
  int port = 0;           // the scheme's default when the URL gives none
  bool userinfo = false;  // a user name or password stands before the host

  // "https://api.example.com:443".
  [[nodiscard]] std::string text() const;
  // Without the scheme's default port: "https://api.example.com",
  // "http://127.0.0.1:8080".
  [[nodiscard]] std::string shown() const;
};

// The origin of url_to_send(|url|) as libcurl reads that text: none when
// url_to_send refuses |url| or libcurl reads no absolute URL with a host in
// it. An international name is read in its ASCII form ("bücher.example" as
// "xn--bcher-kva.example"), the same in every locale, and an address in its
// normal form ("１２７.１", "0x7f.1" as "127.0.0.1").
[[nodiscard]] std::optional<UrlOrigin> url_origin(std::string_view url);

// |url| as the HTTP client hands it to libcurl: an international host name
// written in its ASCII form, the rest as it was. libcurl would convert the
// name itself, but reads it in the locale's character set (in the C locale
// it cannot convert it at all), so that where a request goes would depend
// on the locale. |url| itself when its host is ASCII or libcurl reads no
// host in it (libcurl then refuses it with its own words). An error when it
// holds a NUL, or its host, in its ASCII form, is not what it looks like: a
// name holding what draws nothing (text::draws_nothing), a name with no
// ASCII form, anything but letters, digits, hyphens and dots ("good.example
// ＠evil.example" becomes "good.example@evil.example"), a name ending in a
// number that is no address ("999.0.0.1"), an IPv6 zone.
[[nodiscard]] Result<std::string> url_to_send(std::string_view url);

// Whether |host| names this computer: "localhost", an IPv4 address in
// 127.0.0.0/8 written dotted, or "::1" (with or without its brackets).
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace vb::http
