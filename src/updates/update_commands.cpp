/*
 * Answers the update dialog's commands and the update check. Snoozing, closing and resizing are
 * done within the call, while the check and the download are returned as task steps that take what
 * they need out of the call first. The check result is fixed, and the to_json overloads turn it
 * into the reply for the page. The download hands its work to download_update and reports only a
 * code back.
 */
#include "updates/update_commands.h"

#include <algorithm>
#include <limits>

#include "commands/command.h"
#include "core/log.h"
#include "core/text.h"
#include "http/http_client.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "settings/settings_file.h"
#include "updates/update_download.h"
#include "windows/clock.h"

namespace vb::updates {
namespace {

using commands::Call;
using commands::NoArgs;
using commands::Reply;
using commands::TaskStep;
using json = nlohmann::json;

// One day in milliseconds: 24 × 3600 × 1000.
constexpr std::uint64_t kSnoozeMs = 86'400'000;
// The download's time-outs: to connect, and the longest wait for data.
constexpr std::uint64_t kDownloadConnectSecs = 30;
constexpr std::uint64_t kDownloadReadSecs = 1800;

const std::string kUpdateWindow(kUpdateLabel);

bool update_window(const commands::Caller& c) { return c.webview_label == kUpdateLabel; }
bool settings_or_update_window(const commands::Caller& c) {
  return c.webview_label == kUpdateLabel || c.webview_label == kSettingsLabel;
}

// Both fields may be missing; check_for_update then takes manual as true and quiet as false.
struct CheckArgs {
  std::optional<bool> manual;
  std::optional<bool> quiet;
  static constexpr auto json_fields = std::make_tuple(json_read::field("manual", &CheckArgs::manual),
                                                      json_read::field("quiet", &CheckArgs::quiet));
};

struct SnoozeArgs {
  std::string latest_version;
  static constexpr auto json_fields = std::make_tuple(json_read::field("latestVersion", &SnoozeArgs::latest_version));
};

struct ResizeArgs {
  double height = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("height", &ResizeArgs::height));
};

struct InstallArgs {
  VersionResponse response;
  static constexpr auto json_fields = std::make_tuple(json_read::field("response", &InstallArgs::response));
};

TaskStep check_for_update(Call& call, CheckArgs& args) {
  // With no fields given the check notifies. Quiet set to true wins over manual, and manual set to
  // false is enough to silence it.
  const bool notify = args.manual.value_or(true) && !args.quiet.value_or(false);
  // The task captures this pointer and not the Call, which is only a reference here and may be
  // gone when the task runs. The App must outlive the task.
  App* app = &call.app;
  return TaskStep::run([app, notify]() -> Result<Reply> { return to_json(run_update_check(*app, notify)); });
}

Result<json> update_snooze(Call& call, SnoozeArgs& args) {
  // Trimmed so that the same version with blanks around it shares one entry; snoozing it again
  // replaces the earlier deadline.
  const std::string key(text::trim(args.latest_version));
  const std::uint64_t now = windows::window_clock(call.app).now_unix_ms();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Stops at the maximum instead of wrapping, which would put the deadline in the past. A clock at
  // 1,000 gives 86,401,000.
  const std::uint64_t until = now > max - kSnoozeMs ? max : now + kSnoozeMs;
  auto saved = settings::update_settings(call.app, [&](settings::Settings& s) -> Status {
    s.update_snooze[key] = until;
    return {};
  });
  if (!saved) return fail(saved.error());
  return nullptr;
}

Result<json> update_close(Call& call, NoArgs&) {
  // Emptied even when the window is already gone, so that no old offer stays in the state.
  if (auto state = call.app.states().try_get<UpdateDialogState>()) state->set(UpdateDialog{});
  auto& host = call.app.host();
  if (host.has_window(kUpdateWindow)) (void)host.close_window(kUpdateWindow);
  return nullptr;
}

// Only the height follows the page: 100 becomes 320, 500 stays 500 and 1000 becomes 720. Without
// the window the command does nothing and still succeeds.
Result<json> update_resize(Call& call, ResizeArgs& args) {
  auto& host = call.app.host();
  // NaN compares false both ways: it becomes the smallest height.
  const double height = args.height >= kDialogMinHeight ? std::min(args.height, kDialogMaxHeight) : kDialogMinHeight;
  if (host.has_window(kUpdateWindow)) (void)host.set_window_size(kUpdateWindow, {kDialogWidth, height});
  return nullptr;
}

TaskStep update_download_and_install(Call& call, InstallArgs& args) {
  App* app = &call.app;
  // Read before the task starts, so the task itself does not ask the host. A window that opens
  // later gets no progress from this download.
  const bool window = call.app.host().has_window(kUpdateWindow);
  return TaskStep::run([app, window, response = std::move(args.response)]() -> Result<Reply> {
    DownloadJob job;
    auto dir = update_download_dir();
    // Without a folder the path stays empty; open_private_dir refuses it, and the page gets
    // "download_failed".
    job.dir = dir ? std::move(*dir) : std::filesystem::path();
    job.agent = http::cloud_http_agent(*app, kDownloadConnectSecs, kDownloadReadSecs);
    if (window) {
      // A total of 0 tells the page that the length is not known; the closing report then gives
      // the received size for both numbers.
      job.progress = [emit = app->hooks().emit_event](std::uint64_t received, std::uint64_t total) {
        if (emit) emit(kProgressEvent, json{{"received", received}, {"total", total}});
      };
    }
    const auto outcome = download_update(response, job);
    Reply answer = Reply::object();
    // False for each outcome, even for a file that was verified and stored, since nothing is run.
    // The page tells the outcomes apart by the code alone.
    answer["ok"] = false;
    answer["code"] = std::string(install_error_code(outcome));
    return answer;
  });
}

}  // namespace

UpdateCheckResult run_update_check(App&, bool notify) {
  if (notify) log::write_log_line("[update] already on latest version");
  // The up-to-date flag is true beside an error, so a reader must look at the error to see that no
  // real check was made.
  return UpdateCheckResult{std::nullopt, true, std::string(kUnsupportedPlatform)};
}

nlohmann::ordered_json to_json(const VersionResponse& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = r.success;
  out["latestVersion"] = r.latest_version;
  out["changelog"] = r.changelog;
  out["forceNoticeVersion"] = r.force_notice_version;
  out["downloadUrl"] = r.download_url;
  out["deviceType"] = r.device_type;
  out["sha256"] = r.sha256;
  return out;
}

nlohmann::ordered_json to_json(const UpdateOffer& o) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["currentVersion"] = o.current_version;
  out["latestVersion"] = o.latest_version;
  out["forceUpdate"] = o.force_update;
  out["response"] = to_json(o.response);
  return out;
}

// A missing offer or error is written as null, not left out, so the page finds all three keys in
// each answer.
nlohmann::ordered_json to_json(const UpdateCheckResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["update"] = r.update ? to_json(*r.update) : nlohmann::ordered_json(nullptr);
  out["upToDate"] = r.up_to_date;
  out["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
  return out;
}

void add_update_commands(commands::CommandTable& table) {
  using commands::sync_command;
  using commands::task_command;
  table.add(task_command<CheckArgs>("check_for_update", "update check join failed: ", commands::rules::not_account_window,
                                    check_for_update));
  table.add(sync_command<SnoozeArgs>("update_snooze", settings_or_update_window, update_snooze));
  table.add(sync_command<NoArgs>("update_close", update_window, update_close));
  table.add(sync_command<ResizeArgs>("update_resize", update_window, update_resize));
  table.add(task_command<InstallArgs>("update_download_and_install", "update install join failed: ", update_window,
                                      update_download_and_install));
}

}  // namespace vb::updates
