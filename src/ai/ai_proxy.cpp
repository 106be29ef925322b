/*
 * Decides whether a path may be relayed by testing its prefix, then its characters, then its
 * segments between slashes.
 */
#include "ai/ai_proxy.h"

namespace vb::ai {
namespace {

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '/';
}

}  // namespace

bool is_relay_path_allowed(std::string_view path) {
  constexpr std::string_view kProxyRoot = "api/proxy/";
  if (!path.starts_with(kProxyRoot) || path.size() == kProxyRoot.size()) return false;
  for (char c : path)
    if (!is_path_char(c)) return false;
  // "api/proxy//x" fails here on its empty middle segment and "api/proxy/../x" on "..", though
  // both pass the character test.
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    // A trailing "/" leaves an empty last segment: allowed, as servers read it.
    const bool last = end == path.size();
    if ((segment.empty() && !last) || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace vb::ai
