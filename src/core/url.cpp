/*
 * Splits URL text with GLib and copies the parts into owned strings, with scheme and host in lower
 * case so that the default-port lookup can compare schemes exactly.
 */
#include "core/url.h"

#include <glib.h>

#include "core/glib_ptr.h"

#include <memory>

namespace vb {
namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// GLib gives null for a part the URL lacks, and building a std::string from null is undefined.
std::string str(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

int Url::effective_port() const {
  if (port >= 0) return port;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

std::optional<Url> parse_url(std::string_view text) {
  // GLib reads a C string, so an embedded NUL would cut the text short and let its prefix pass as
  // the URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string owned(text);
  GError* error = nullptr;
  // G_URI_FLAGS_ENCODED keeps percent-escapes, so "%2F" in a path stays distinct from "/".
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> hold(uri, &g_uri_unref);
  Url u;
  u.scheme = lower(str(g_uri_get_scheme(uri)));
  u.userinfo = str(g_uri_get_userinfo(uri));
  u.host = lower(str(g_uri_get_host(uri)));
  u.port = g_uri_get_port(uri);
  u.path = str(g_uri_get_path(uri));
  u.query = str(g_uri_get_query(uri));
  u.fragment = str(g_uri_get_fragment(uri));
  if (u.scheme.empty()) return std::nullopt;
  if (glib::GUniquePtr<char> whole(g_uri_to_string(uri)); whole) u.text = whole.get();
  return u;
}

}  // namespace vb
