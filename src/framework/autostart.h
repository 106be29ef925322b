#pragma once
// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<app-id>.desktop (else ~/.config/autostart)
// starting the program by its absolute path with its arguments ("--minimized").
// GTK-free; any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace vb::framework {

struct AutostartEntry {
  std::string app_id;      // names the file
  std::string name;        // shown by session managers
  std::filesystem::path executable;  // absolute
  std::vector<std::string> args{"--minimized"};
  // The XDG config folder; empty: $XDG_CONFIG_HOME, else $HOME/.config.
  std::filesystem::path config_home;
};

[[nodiscard]] Result<std::filesystem::path> autostart_file(const AutostartEntry& entry);
// Writes the entry (atomically, 0644).
[[nodiscard]] Status enable_autostart(const AutostartEntry& entry);
// Removes it; a missing entry is no error.
[[nodiscard]] Status disable_autostart(const AutostartEntry& entry);
// True when the entry exists and is not hidden or disabled.
[[nodiscard]] Result<bool> is_autostart_enabled(const AutostartEntry& entry);

// The desktop-entry Exec value for |argv|, quoted by the freedesktop
// desktop-entry rules: the program (argv[0]) always, an argument when it
// holds a reserved character.
[[nodiscard]] std::string desktop_exec_line(const std::vector<std::string>& argv);

// The running program's absolute path.
[[nodiscard]] Result<std::filesystem::path> current_executable();

}  // namespace vb::framework
