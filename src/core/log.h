#pragma once
// The application log: one plain-text file, emptied at every start, one line
// per message ("[<unix seconds>] <message>"). Logging never fails loudly: a
// line that cannot be written is dropped. Any thread.
//
// Never pass a secret (password, token, API key) in a message.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vb::log {

// <XDG_DATA_HOME or $HOME/.local/share>/Vellumbrook/logs/ombrelin.log,
// computed anew on every call; missing folders are created private (0700),
// the file is private (0600). An empty or relative XDG_DATA_HOME counts as
// unset. None when neither variable gives an absolute folder or the folders
// cannot be made.
std::optional<std::filesystem::path> log_file_path();

// Appends "[<seconds>] <message>\n" under the process-wide log lock. Control
// characters in the message are escaped (a line feed becomes the two
// characters "\n"), so no message can start a line of its own. The file is
// kept open between lines and opened again (folders made as above) when the
// location moves or the file there is no longer the one kept open.
void write_log_line(std::string_view message);

// Empties the log file (creating it). Used once, at start-up.
void empty_log();

}  // namespace vb::log
