#include "http/url_origin.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "core/text.h"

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

// The ASCII form of the host name |host| (UTF-8, as libcurl stores it),
// with the rules libcurl applies: IDNA2008 non-transitional, else TR46
// transitional. Read as UTF-8 whatever the locale. An ASCII name is itself.
std::optional<std::string> ascii_host(const std::string& host) {
  if (is_ascii(host)) return host;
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

// |url| as libcurl reads it, or none. libcurl reads a C string: a NUL would
// end the URL early, so a text holding one is none.
std::unique_ptr<CURLU, UrlDeleter> parse(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return nullptr;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string owned(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return nullptr;
  return u;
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
  const auto u = parse(url);
  if (!u) return std::nullopt;
  const auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
  const auto written = part(u.get(), CURLUPART_HOST, 0);
  const auto host = written ? ascii_host(*written) : std::nullopt;
  const auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  UrlOrigin out;
  out.scheme = text::ascii_lower(*scheme);
  out.host = text::ascii_lower(*host);
  if (std::from_chars(port->data(), port->data() + port->size(), out.port).ec != std::errc{}) return std::nullopt;
  out.userinfo = part(u.get(), CURLUPART_USER, 0).has_value() || part(u.get(), CURLUPART_PASSWORD, 0).has_value();
  return out;
}

Result<std::string> url_to_send(std::string_view url) {
  // libcurl would send to the text before the NUL.
  if (url.find('\0') != std::string_view::npos) return fail(Errc::invalid, "the URL holds a NUL character");
  const auto u = parse(url);
  const auto written = u ? part(u.get(), CURLUPART_HOST, 0) : std::nullopt;
  if (!written || is_ascii(*written)) return std::string(url);
  const auto ascii = ascii_host(*written);
  if (!ascii) return fail(Errc::invalid, "the URL's host name has no ASCII form");
  auto sent = curl_url_set(u.get(), CURLUPART_HOST, ascii->c_str(), 0) == CURLUE_OK
                  ? part(u.get(), CURLUPART_URL, 0)
                  : std::nullopt;
  if (!sent) return fail(Errc::invalid, "the URL's host name cannot be sent");
  return std::move(*sent);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  const std::string owned(host);
  in_addr v4{};
  return inet_pton(AF_INET, owned.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace vb::http
