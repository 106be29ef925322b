#pragma once
// The local pages built into the program (the settings-ui/ folder), served at
// the program's own origin. Any thread; keys are trusted program paths or
// request paths from pages (untrusted, only ever compared).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::context {

// Decompressed bytes of the entry whose key is exactly |key| ("/tabs.html"),
// or none. Decompresses anew on every call.
[[nodiscard]] std::optional<std::string> get_asset(std::string_view key);

// Every key of the table, in byte order.
[[nodiscard]] std::vector<std::string> asset_keys();

// MIME type by the path's extension (HTML, JavaScript, CSS, JSON, PNG, SVG…);
// "application/octet-stream" for anything else.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string body;
  std::string content_type;
};

// Answers a request for |path| at the program's origin: the query and
// fragment take no part, a missing leading "/" is supplied. None: not found.
[[nodiscard]] std::optional<ServedAsset> serve_asset(std::string_view path);

}  // namespace vb::context
