#pragma once
// Why a data file was set aside by a load of this run, per file: remembered
// until the user has been told (the settings window asks at its start), so
// that the start-up rewrite of the defaults does not hide a damaged file.
// Any thread.

#include <optional>
#include <string>

namespace vb {
class App;

enum class DataFile { settings, accounts };

// Remembers |reason| (the set-aside text of the load) for |file|; a later
// set-aside replaces it.
void remember_load_problem(App& app, DataFile file, std::string reason);

// The remembered reason of |file|, forgotten as it is answered: the caller
// shows it. None when nothing was set aside since it was last shown.
[[nodiscard]] std::optional<std::string> take_load_problem(App& app, DataFile file);

}  // namespace vb
