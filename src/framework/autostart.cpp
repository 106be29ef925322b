/*
 * Manages a per-user desktop entry that starts the program at login. Enabling, disabling and
 * querying all get the file's path from the same function, so they agree on which file they touch.
 * Enabling writes the whole entry anew, and the file itself is the only state kept between calls.
 */
#include "framework/autostart.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.h"
#include "framework/app_id.h"

namespace vb::framework {
namespace {

// An empty argument needs quotes, or it would vanish between two spaces.
bool needs_quotes(const std::string& arg) {
  if (arg.empty()) return true;
  for (const char c : arg)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos) return true;
  return false;
}

// A line break in the name would otherwise start a new line in the entry, to be read as a key of
// its own.
std::string single_line(std::string s) {
  for (auto& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

// Works in two layers, since a reader undoes the entry's string escapes before the Exec quoting.
// The argument a$b is first quoted as "a\$b", and then its backslash is doubled, giving "a\\$b". A
// single backslash in an argument therefore ends up as four.
std::string desktop_exec_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const auto& arg = argv[i];
    if (i > 0) line += ' ';
    std::string quoted;
    // The program path always, as the menu entry quotes it.
    if (i == 0 || needs_quotes(arg)) {
      quoted += '"';
      for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
      }
      quoted += '"';
    } else {
      quoted = arg;
    }
    // Field codes and the string escapes of the desktop entry format.
    for (const char c : quoted) {
      // A bare percent sign would start a field code, so 50% is written as "50%%", in quotes
      // because % is among the characters that need them.
      if (c == '%') {
        line += "%%";
      } else if (c == '\\') {
        line += "\\\\";
      } else if (c == '\n') {
        line += "\\n";
      } else {
        line += c;
      }
    }
  }
  return line;
}

Result<std::filesystem::path> autostart_file(const AutostartEntry& entry) {
  // The id becomes part of a file name; the check rules out slashes, so the path stays inside the
  // autostart folder.
  if (!valid_app_id(entry.app_id)) return fail(Errc::invalid, fmt::format("invalid app id {}", entry.app_id));
  std::filesystem::path config = entry.config_home;
  if (config.empty()) {
    auto dir = fs::xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!dir) return fail(Errc::unavailable, "neither XDG_CONFIG_HOME nor HOME is set");
    config = std::move(*dir);
  }
  return config / "autostart" / (entry.app_id + ".desktop");
}

Status enable_autostart(const AutostartEntry& entry) {
  auto file = autostart_file(entry);
  if (!file) return fail(file.error());
  if (!entry.executable.is_absolute())
    return fail(Errc::invalid, fmt::format("the program path {} is not absolute", entry.executable.string()));
  std::vector<std::string> argv{entry.executable.string()};
  argv.insert(argv.end(), entry.args.begin(), entry.args.end());
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << single_line(entry.name) << "\n"
      << "Exec=" << desktop_exec_line(argv) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  // On a fresh account the autostart folder may not exist yet; one that already exists is no
  // error.
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return fail(Errc::io, fmt::format("cannot create {}: {}", file->parent_path().string(), ec.message()));
  return fs::write_file_atomic(*file, out.str(), 0644);
}

Status disable_autostart(const AutostartEntry& entry) {
  auto file = autostart_file(entry);
  if (!file) return fail(file.error());
  std::error_code ec;
  // std::filesystem::remove sets no error for a file that does not exist, so disabling twice
  // succeeds.
  std::filesystem::remove(*file, ec);
  if (ec) return fail(Errc::io, fmt::format("cannot remove {}: {}", file->string(), ec.message()));
  return {};
}

Result<bool> is_autostart_enabled(const AutostartEntry& entry) {
  auto file = autostart_file(entry);
  if (!file) return fail(file.error());
  auto text = fs::read_file(*file, 64 * 1024);
  if (!text) {
    // Only a missing file means "off"; other read failures go to the caller as errors, not as an
    // answer.
    if (text.error().code == Errc::not_found) return false;
    return fail(text.error());
  }
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // Either line anywhere in the file turns the entry off, and a file with neither counts as
    // enabled.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // On Linux this link points at the running binary, however the program was invoked and whatever
  // its working directory.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Errc::io, fmt::format("cannot find the program's path: {}", ec.message()));
  return path;
}

}  // namespace vb::framework
