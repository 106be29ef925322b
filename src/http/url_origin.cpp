#include "http/url_origin.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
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
  // libcurl reads a C string: a NUL would end the URL early.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string owned(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
  // An international name in its ASCII form where libidn2 can make it, so
  // that both spellings are one origin; else as written (then the two are
  // told apart, which errs on the side of asking).
  auto host = part(u.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  if (!host) host = part(u.get(), CURLUPART_HOST, 0);
  const auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  UrlOrigin out;
  out.scheme = text::ascii_lower(*scheme);
  out.host = text::ascii_lower(*host);
  if (std::from_chars(port->data(), port->data() + port->size(), out.port).ec != std::errc{}) return std::nullopt;
  out.userinfo = part(u.get(), CURLUPART_USER, 0).has_value() || part(u.get(), CURLUPART_PASSWORD, 0).has_value();
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  const std::string owned(host);
  in_addr v4{};
  return inet_pton(AF_INET, owned.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace vb::http
