#pragma once
// The window-geometry file ".window-state.json" in the application data
// directory: per window label its size, position, maximized and fullscreen
// flags (never visibility or decorations). GTK-free; any thread. The file is
// read strictly: a broken file is refused whole, and callers then start
// without saved geometry.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::framework {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;   // logical pixels, the window's inner size
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// {"<label>": {"x":…, "y":…, "width":…, "height":…, "maximized":…,
// "fullscreen":…}, …}: every key present, integers in range, sizes positive,
// nothing else. Errc::parse otherwise.
[[nodiscard]] Result<WindowStates> parse_window_states(std::string_view text);
[[nodiscard]] std::string serialize_window_states(const WindowStates& states);

// Missing file: an empty map. A broken file: Errc::parse; one that is not a
// regular file or too large: Errc::invalid; unreadable: Errc::io.
[[nodiscard]] Result<WindowStates> load_window_states(const std::filesystem::path& file);

// load_window_states, and a file that fails it is set aside beside itself
// (its bytes kept) so that the next save does not silently replace it;
// |problem| then says so in the log's words ("window-state: <name> could not
// be read (<why>); set aside as <new name>"), else it is empty.
struct LoadedWindowStates {
  WindowStates states;
  std::string problem;
};
[[nodiscard]] LoadedWindowStates load_window_states_or_set_aside(const std::filesystem::path& file);
// Written atomically, mode 0600.
[[nodiscard]] Status save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace vb::framework
