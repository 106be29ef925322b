/*
 * Converts window geometry to JSON text and back, and keeps it in a file. Loading reads the file
 * under a size cap and passes the text to the parser, which returns either the complete map or the
 * first error it meets. Saving serializes the map and replaces the file in one atomic write. The
 * set-aside variant wraps loading for callers that want to carry on with an empty map and a
 * message instead of an error.
 */
#include "framework/window_state.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/json_file.h"

namespace vb::framework {
namespace {

constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// Both limits fit in an int, so the narrowing cast in read_int loses nothing for a number within
// them.
constexpr std::int64_t kMaxCoordinate = 1'000'000;
constexpr std::int64_t kMaxSize = 100'000;

// The key must be present, since at() throws for a missing one; the parser checks that first. A
// number written as 800.0 counts as floating point and is refused.
Result<int> read_int(const nlohmann::json& obj, const char* key, std::int64_t lo, std::int64_t hi) {
  const auto& v = obj.at(key);
  if (!v.is_number_integer()) return fail(Errc::parse, fmt::format("{} is not an integer", key));
  const auto n = v.get<std::int64_t>();
  if (n < lo || n > hi) return fail(Errc::parse, fmt::format("{} is out of range", key));
  return static_cast<int>(n);
}

}  // namespace

Result<WindowStates> parse_window_states(std::string_view text) {
  if (text.size() > kMaxFileBytes) return fail(Errc::parse, "window state file is too large");
  const auto parsed = json_file::parse_strict(text);
  if (!parsed || !parsed->is_object()) return fail(Errc::parse, "window state is not a JSON object");
  const auto& root = *parsed;
  static constexpr std::array<const char*, 6> kKeys = {"x", "y", "width", "height", "maximized", "fullscreen"};
  WindowStates states;
  for (const auto& [label, entry] : root.items()) {
    if (label.empty()) return fail(Errc::parse, "empty window label");
    // A parsed object holds each key once, so a repeated label can only be noticed here through
    // its marker key.
    if (json_read::is_marker_key(label)) return fail(Errc::parse, "a window label is given twice");
    // Exactly six members, together with the six names looked up next, leaves no room for an
    // unknown key: an extra one makes seven, and a misspelt one leaves a name missing.
    if (!entry.is_object() || entry.size() != kKeys.size())
      return fail(Errc::parse, fmt::format("window {}: malformed entry", label));
    for (const char* key : kKeys)
      if (!entry.contains(key)) return fail(Errc::parse, fmt::format("window {}: {} missing", label, key));
    WindowGeometry g;
    // All four are read before any is checked; the loop below then reports the first bad one in
    // this order.
    auto x = read_int(entry, "x", -kMaxCoordinate, kMaxCoordinate);
    auto y = read_int(entry, "y", -kMaxCoordinate, kMaxCoordinate);
    auto w = read_int(entry, "width", 1, kMaxSize);
    auto h = read_int(entry, "height", 1, kMaxSize);
    for (const auto* r : {&x, &y, &w, &h})
      if (!*r) return fail(Errc::parse, fmt::format("window {}: {}", label, r->error().message));
    if (!entry.at("maximized").is_boolean() || !entry.at("fullscreen").is_boolean())
      return fail(Errc::parse, fmt::format("window {}: flags must be booleans", label));
    g.x = *x;
    g.y = *y;
    g.width = *w;
    g.height = *h;
    g.maximized = entry.at("maximized").get<bool>();
    g.fullscreen = entry.at("fullscreen").get<bool>();
    states.emplace(label, g);
  }
  return states;
}

std::string serialize_window_states(const WindowStates& states) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, g] : states) {
    root[label] = {{"x", g.x},           {"y", g.y},
                   {"width", g.width},   {"height", g.height},
                   {"maximized", g.maximized}, {"fullscreen", g.fullscreen}};
  }
  // With the default handler dump() throws on text that is not UTF-8. Replacing the bad bytes
  // keeps the save going, though such a label is then stored in altered form.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<WindowStates> load_window_states(const std::filesystem::path& file) {
  auto text = fs::read_file(file, kMaxFileBytes);
  if (!text) {
    // Only a missing file counts as "nothing saved yet"; other read errors go to the caller.
    if (text.error().code == Errc::not_found) return WindowStates{};
    return fail(text.error());
  }
  return parse_window_states(*text);
}

LoadedWindowStates load_window_states_or_set_aside(const std::filesystem::path& file) {
  auto loaded = load_window_states(file);
  if (loaded) return {std::move(*loaded), {}};
  const auto name = file.filename().string();
  // Reached for read errors as well as bad JSON. If the move fails, the states are still returned
  // empty and the message carries both errors.
  auto moved = fs::set_aside(file);
  return {{},
          moved ? fmt::format("window-state: {} could not be read ({}); set aside as {}", name, loaded.error().message,
                              moved->filename().string())
                : fmt::format("window-state: {} could not be read ({}); setting it aside failed: {}", name,
                              loaded.error().message, moved.error().message)};
}

Status save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  if (auto dir = fs::ensure_private_dir(file.parent_path()); !dir) return dir;
  return fs::write_file_atomic(file, serialize_window_states(states));
}

}  // namespace vb::framework
