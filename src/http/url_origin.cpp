#include "http/url_origin.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "core/text.h"
#include "core/unseen.h"

namespace vb::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

struct IdnDeleter {
  void operator()(std::uint8_t* p) const { idn2_free(p); }
};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether UTF-8 text |s| holds a code point that draws nothing (a soft
// hyphen, a combining grapheme joiner, a variation selector). The ASCII form
// drops these, so that a host would be read as another than the one shown.
bool holds_unseen(const std::string& s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return false;
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p))
    if (text::draws_nothing(g_utf8_get_char(p))) return true;
  return false;
}

// The ASCII form of the host name |host| (UTF-8, as libcurl stores it),
// with the rules libcurl applies: IDNA2008 non-transitional, else TR46
// transitional. Read as UTF-8 whatever the locale. An ASCII name is itself.
// None for a name holding what draws nothing.
std::optional<std::string> ascii_host(const std::string& host) {
  if (is_ascii(host)) return host;
  if (holds_unseen(host)) return std::nullopt;
  const auto* in = reinterpret_cast<const std::uint8_t*>(host.c_str());
  std::uint8_t* raw = nullptr;
  int rc = idn2_lookup_u8(in, &raw, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  std::unique_ptr<std::uint8_t, IdnDeleter> out(raw);
  if (rc != IDN2_OK) {
    raw = nullptr;
    rc = idn2_lookup_u8(in, &raw, IDN2_TRANSITIONAL);
    out.reset(raw);
  }
  if (rc != IDN2_OK || !out) return std::nullopt;
  std::string ascii(reinterpret_cast<const char*>(out.get()));
  if (ascii.empty() || !is_ascii(ascii)) return std::nullopt;
  return ascii;
}

bool is_ldh(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_number_label(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return std::all_of(label.begin() + 2, label.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// |address| in the normal form of |family| (AF_INET: dotted decimal,
// AF_INET6: RFC 5952), as libcurl writes the addresses it reads.
bool is_normal_address(int family, const std::string& address) {
  unsigned char bytes[sizeof(in6_addr)] = {};
  char again[INET6_ADDRSTRLEN] = {};
  return inet_pton(family, address.c_str(), bytes) == 1 && inet_ntop(family, bytes, again, sizeof again) &&
         address == again;
}

// A host as libcurl reads it from the text it sends is what it looks like:
// a name of letters, digits, hyphens and dots, or an address in its normal
// form ("127.0.0.1", "[::1]"). libcurl writes every IPv4 shorthand it
// knows as such ("127.1", "0x7f.1", "2130706433"); a name that still ends
// in a number ("999.0.0.1") is read as an address by some and as a name by
// others, and is none.
bool is_plain_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return is_normal_address(AF_INET6, std::string(host.substr(1, host.size() - 2)));
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_ldh)) return false;
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  const auto dot = name.rfind('.');
  const auto last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return !is_number_label(last) || is_normal_address(AF_INET, std::string(host));
}

// |url| as libcurl reads it, or none. libcurl reads a C string: a NUL would
// end the URL early, so a text holding one is none.
std::unique_ptr<CURLU, UrlDeleter> parse(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return nullptr;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string owned(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return nullptr;
  return u;
}

// |url| as the HTTP client hands it to libcurl, and libcurl's reading of
// that very text.
struct Sendable {
  std::string text;
  std::unique_ptr<CURLU, UrlDeleter> parsed;  // none when libcurl reads no host in |text|
};

// |url| with an international host name written in its ASCII form, read
// again by libcurl as it will be read when it is sent (an ASCII form can be
// an address shorthand: "１２７.１" becomes "127.1", which libcurl reads as
// 127.0.0.1). An error when the URL holds a NUL, or its host has no ASCII
// form or is not a plain host name or address; |url| itself, unread, when
// libcurl reads no host in it (libcurl then refuses it with its own words).
Result<Sendable> sendable(std::string_view url) {
  // libcurl would send to the text before the NUL.
  if (url.find('\0') != std::string_view::npos) return fail(Errc::invalid, "the URL holds a NUL character");
  auto u = parse(url);
  const auto written = u ? part(u.get(), CURLUPART_HOST, 0) : std::nullopt;
  if (!written) return Sendable{std::string(url), nullptr};
  std::string text(url);
  if (!is_ascii(*written)) {
    const auto ascii = ascii_host(*written);
    if (!ascii) return fail(Errc::invalid, "the URL's host name has no ASCII form");
    const bool ldh = std::all_of(ascii->begin(), ascii->end(), is_ldh);
    auto sent = ldh && curl_url_set(u.get(), CURLUPART_HOST, ascii->c_str(), 0) == CURLUE_OK
                    ? part(u.get(), CURLUPART_URL, 0)
                    : std::nullopt;
    u = sent ? parse(*sent) : nullptr;
    auto again = u ? part(u.get(), CURLUPART_URL, 0) : std::nullopt;
    if (!again) return fail(Errc::invalid, "the URL's host is not a plain host name or address");
    text = std::move(*again);
  }
  const auto host = part(u.get(), CURLUPART_HOST, 0);
  if (!host || !is_plain_host(*host) || part(u.get(), CURLUPART_ZONEID, 0))
    return fail(Errc::invalid, "the URL's host is not a plain host name or address");
  return Sendable{std::move(text), std::move(u)};
}

int default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

}  // namespace

std::string UrlOrigin::text() const { return fmt::format("{}://{}:{}", scheme, host, port); }

std::string UrlOrigin::shown() const {
  return port == default_port(scheme) ? fmt::format("{}://{}", scheme, host) : text();
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
  const auto sent = sendable(url);
  if (!sent || !sent->parsed) return std::nullopt;
  CURLU* u = sent->parsed.get();
  const auto scheme = part(u, CURLUPART_SCHEME, 0);
  const auto host = part(u, CURLUPART_HOST, 0);
  const auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  UrlOrigin out;
  out.scheme = text::ascii_lower(*scheme);
  out.host = text::ascii_lower(*host);
  if (std::from_chars(port->data(), port->data() + port->size(), out.port).ec != std::errc{}) return std::nullopt;
  out.userinfo = part(u, CURLUPART_USER, 0).has_value() || part(u, CURLUPART_PASSWORD, 0).has_value();
  return out;
}

Result<std::string> url_to_send(std::string_view url) {
  auto sent = sendable(url);
  if (!sent) return fail(sent.error());
  return std::move(sent->text);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  const std::string owned(host);
  in_addr v4{};
  return inet_pton(AF_INET, owned.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace vb::http
