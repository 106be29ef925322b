#pragma once
// The update check and the commands of the update dialog: check_for_update
// (settings window), update_snooze, update_close, update_resize and
// update_download_and_install (the window labelled "update").
//
// This build has no update service: every check answers that no update is
// offered, with the error "unsupported_platform", and nothing opens the
// update window. The download command still works when called: it stores
// and verifies the file and never runs it.

#include "updates/update_records.h"

namespace vb {
class App;
namespace commands {
class CommandTable;
}
}  // namespace vb

namespace vb::updates {

inline constexpr const char* kUnsupportedPlatform = "unsupported_platform";
inline constexpr const char* kProgressEvent = "update-progress";

// The update window's size: this width, the asked height clamped.
inline constexpr double kDialogWidth = 420;
inline constexpr double kDialogMinHeight = 320;
inline constexpr double kDialogMaxHeight = 720;

// The fixed answer: no update, up to date, "unsupported_platform". With
// |notify| the log line "[update] already on latest version" is written.
// Any thread; no request is sent, no file read.
[[nodiscard]] UpdateCheckResult run_update_check(App& app, bool notify);

void add_update_commands(commands::CommandTable& table);

}  // namespace vb::updates
