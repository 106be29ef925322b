// URLs a page, a backup or a server hands over, as the HTTP client reads
// them: the origin a decision is made on (url_origin) and the text sent
// (url_to_send) agree on every input. An origin read means the URL is sent,
// to that origin, and its host is a plain name or address; a URL refused for
// sending has no origin.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "http/url_origin.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool plain_host_chars(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vb::fuzz::as_text(data, size);
  const auto judged = vb::http::url_origin(text);
  const auto sent = vb::http::url_to_send(text);
  if (!sent) {
    require(!judged);
    return 0;
  }
  if (!judged) return 0;
  require(plain_host_chars(judged->host));
  // The text sent is read as the same origin, and sending it again changes
  // nothing.
  const auto again = vb::http::url_origin(*sent);
  require(again && again->text() == judged->text() && again->userinfo == judged->userinfo);
  const auto resent = vb::http::url_to_send(*sent);
  require(resent && *resent == *sent);
  return 0;
}
