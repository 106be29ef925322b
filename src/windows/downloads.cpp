#include "windows/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <glib.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unseen.h"
#include "core/url.h"
#include "lib/app.h"
#include "lock/lock_state.h"
#include "notifications/notifications.h"
#include "platform/user_activation.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"
#include "windows/page_actions.h"
#include "windows/window_set.h"

namespace vb::windows {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the common file systems
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr int kMaxSuffix = 9999;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: a quoted path,
// absolute or starting "$HOME".
std::optional<fs::path> configured_download_dir(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view l = text::trim(line);
    if (!l.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    l.remove_prefix(std::strlen("XDG_DOWNLOAD_DIR="));
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    l = l.substr(1, l.size() - 2);
    if (l.starts_with("$HOME")) {
      std::string_view rest = l.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      while (rest.starts_with('/')) rest.remove_prefix(1);
      found = rest.empty() ? home : home / std::string(rest);
    } else if (l.starts_with('/')) {
      found = fs::path(std::string(l));
    }
  }
  return found;
}

// At most |limit| bytes of well-formed UTF-8 |s|, cut at a character border.
std::string_view utf8_bytes_prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// "name.ext" → ("name", ".ext"); a leading dot does not start an extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string candidate_name(const std::string& stem, const std::string& ext, int n) {
  const std::string suffix = n == 0 ? std::string() : fmt::format(" ({})", n);
  const std::size_t room = kMaxNameBytes - suffix.size() - ext.size();
  return std::string(utf8_bytes_prefix(stem, room)) + suffix + ext;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

Result<fs::path> downloads_dir() {
  const auto home = env("HOME");
  if (!home) return fail(Errc::not_found, "the home folder is unknown");
  const fs::path config = vb::fs::xdg_dir("XDG_CONFIG_HOME").value_or(fs::path(*home) / ".config");
  if (auto configured = configured_download_dir(config / "user-dirs.dirs", *home)) return *configured;
  return fs::path(*home) / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
  const std::string valid = text::utf8_lossy(suggested);
  std::string cleaned;  // the last path component, without invisible characters
  for (const char* p = valid.data(); p < valid.data() + valid.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\') {
      cleaned.clear();
    } else if (!text::is_unseen_in_line(c)) {
      cleaned.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  // No hidden file, no "." or "..".
  std::string_view kept = text::trim(cleaned);
  while (kept.starts_with('.')) kept = text::trim(kept.substr(1));
  if (kept.empty()) return "download";
  std::string name(kept);
  if (name.size() > kMaxNameBytes) {
    const auto [stem, ext] = split_extension(name);
    name = candidate_name(stem, ext, 0);
  }
  return name;
}

Result<fs::path> reserve_download_path(const fs::path& dir, std::string_view name, unsigned mode) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Errc::io, fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  const auto [stem, ext] = split_extension(safe_download_name(name));
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const fs::path path = dir / candidate_name(stem, ext, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return fail(Errc::io, fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  }
  return fail(Errc::exists, fmt::format("no free name for {} in {}", name, dir.string()));
}

fs::path private_downloads_dir(App& app) { return app.data_dir() / "downloads"; }

DownloadFate download_fate(bool page_own, platform::DownloadOutcome outcome, bool locked) {
  using Outcome = platform::DownloadOutcome;
  using Notice = DownloadFate::Notice;
  // Cut at the lock (or a page's own that finished as the lock came):
  // nothing stays, and nothing is said on the desktop.
  if ((page_own && locked) || outcome == Outcome::cancelled) return {true, Notice::none};
  // Cut at the bound: whatever the engine left, partial or whole, goes.
  return {outcome == Outcome::too_large, locked ? Notice::after_unlock : Notice::now};
}

std::optional<platform::DownloadPlan> on_account_download(App& app, const platform::DownloadRequest& request) {
  const auto url = parse_url(request.url);
  Result<fs::path> path = fail(Errc::not_found, "no Downloads folder");
  if (auto dir = downloads_dir()) path = reserve_download_path(*dir, request.suggested_filename);
  if (!path) {
    // Never a shared folder such as /tmp: the files hold chats and contacts.
    // The folder is closed to others while the engine writes a file anew in
    // place of the reserved one; the download's end makes that file private.
    const fs::path own = private_downloads_dir(app);
    if (auto made = vb::fs::ensure_private_dir(own); !made) {
      path = fail(made.error());
    } else if (::chmod(own.c_str(), 0700) != 0) {
      path = fail(Errc::io, fmt::format("cannot make {} private: {}", own.string(), std::strerror(errno)));
    } else {
      path = reserve_download_path(own, request.suggested_filename, 0600);
    }
  }
  if (!path) {
    log::write_log_line(fmt::format("download: no destination ({})", path.error().message));
    return std::nullopt;
  }
  log::write_log_line(
      fmt::format("download: requested scheme={} dest_abs=true", log::page_text(url ? url->scheme : "")));
  return platform::DownloadPlan{path->string(), std::nullopt, false};
}

std::optional<platform::DownloadPlan> on_page_download(App& app, const ActingPage& page,
                                                       const platform::DownloadRequest& request) {
  const auto url = parse_url(request.url);
  const std::string scheme = log::page_text(url ? url->scheme : "");
  // Locked, no press of the user can reach the page: whatever it downloads
  // is its own doing, and no notice may say so on the desktop.
  if (!is_app_unlocked(app)) {
    page_refused(app, PageAction::download, page, "download: refused while the program is locked scheme=" + scheme);
    return std::nullopt;
  }
  const bool by_user = platform::take_user_activation(app.host(), page.view);
  if (!page_may(app, PageAction::download, page, by_user, scheme)) return std::nullopt;
  auto plan = on_account_download(app, request);
  if (plan && !by_user) {
    plan->max_bytes = kPageDownloadMaxBytes;
    plan->page_own = true;
  }
  return plan;
}

namespace {

struct DownloadNotice {
  std::string title;
  std::string body;
  std::string generic_text;  // the same without anything the page chose
};

// The notices held while the program is locked, each with its page, for
// the unlock.
struct HeldDownloadNotices {
  std::vector<std::pair<ActingPage, DownloadNotice>> notices;
};

// Removes what a download left at |path| (the engine's file, whole or
// partial, or the empty placeholder), logging a failure.
void remove_download_file(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove(path, ec);
  log::write_log_line(ec ? fmt::format("download: cannot remove the file: {}", ec.message())
                         : std::string("download: the file removed"));
}

// What ends every download: the log lines, a file in the program's own
// folder made private again, the file removed when |remove_file| (else the
// empty placeholder of a failed one); and the notice that tells the user,
// in the interface language.
DownloadNotice download_ended(App& app, const std::string& path, platform::DownloadOutcome outcome,
                              bool remove_file) {
  namespace t = settings::ui_texts;
  using Outcome = platform::DownloadOutcome;
  const bool ok = outcome == Outcome::saved;
  log::write_log_line(fmt::format("download: finished success={} path_known={}", ok, !path.empty()));
  if (outcome == Outcome::too_large)
    log::write_log_line(fmt::format("download: stopped past the {} bytes a page may save without the user's click",
                                    kPageDownloadMaxBytes));
  else if (outcome == Outcome::cancelled)
    log::write_log_line("download: cancelled at the lock");
  if (remove_file) {
    remove_download_file(path);
  } else if (!path.empty() && same_folder(fs::path(path).parent_path(), private_downloads_dir(app)) &&
             ::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) {
    // The engine writes a new file in place of the reserved one, with the
    // mode the process umask gives: a file in the program's own folder is
    // made private again, finished or not.
    log::write_log_line(fmt::format("download: cannot make the file private: {}", std::strerror(errno)));
  }
  const std::string lang = settings::load_settings(app).ui_lang;
  if (outcome == Outcome::too_large) {
    const std::string body =
        fmt::format(fmt::runtime(t::kDownloadTooLargeBody.in(lang)), kPageDownloadMaxBytes / 1'000'000);
    return {std::string(t::kDownloadStopped.in(lang)), body, body};
  }
  if (!ok) {
    // Drop the empty file that held the name for the download.
    std::error_code ec;
    if (!remove_file && !path.empty() && fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0)
      fs::remove(path, ec);
    const std::string body(t::kDownloadFailedBody.in(lang));
    return {std::string(t::kDownloadFailed.in(lang)), body, body};
  }
  std::string body(t::kDownloadSaved.in(lang));
  const fs::path file(path);
  if (!path.empty() && file.has_filename()) {
    const std::string name = text::utf8_lossy(file.filename().string());
    const auto downloads = downloads_dir();
    body = downloads && same_folder(file.parent_path(), *downloads)
               ? fmt::format(fmt::runtime(t::kDownloadSavedToDownloads.in(lang)), name)
               : fmt::format(fmt::runtime(t::kDownloadSavedTo.in(lang)), name,
                             text::utf8_lossy(file.parent_path().string()));
  }
  return {std::string(t::kDownloadComplete.in(lang)), body, std::string(t::kDownloadFinished.in(lang))};
}

void show_page_download_notice(App& app, const ActingPage& page, DownloadNotice notice) {
  static_cast<void>(notifications::show_page_notifications(
      app, page.account,
      {notifications::PageNotification{std::move(notice.title), std::move(notice.body), std::nullopt,
                                       std::move(notice.generic_text)}}));
}

}  // namespace

void on_account_download_finished(App& app, const platform::DownloadPlan& plan, platform::DownloadOutcome outcome) {
  const auto notice = download_ended(app, plan.path, outcome, download_fate(false, outcome, false).remove_file);
  // A focus session holds back the program's own notices as it does the
  // chats'.
  if (settings::productivity_status(settings::load_settings(app).focus_until_epoch_secs, settings::now_epoch_secs())
          .focus_active) {
    log::write_log_line("download: notice held back during the focus session");
    return;
  }
  static_cast<void>(app.host().show_notification(notice.title, notice.body, main_window_on_click(app)));
}

void on_page_download_finished(App& app, const ActingPage& page, const platform::DownloadPlan& plan,
                               platform::DownloadOutcome outcome) {
  const auto fate = download_fate(plan.page_own, outcome, !is_app_unlocked(app));
  auto notice = download_ended(app, plan.path, outcome, fate.remove_file);
  switch (fate.notice) {
    case DownloadFate::Notice::none:
      return;
    case DownloadFate::Notice::after_unlock:
      log::write_log_line("download: notice held for the unlock");
      (void)app.states().get_or_manage_new<Guarded<HeldDownloadNotices>>()->with(
          [&](HeldDownloadNotices& held) { held.notices.emplace_back(page, std::move(notice)); });
      return;
    case DownloadFate::Notice::now:
      show_page_download_notice(app, page, std::move(notice));
      return;
  }
}

void show_held_download_notices(App& app) {
  if (!is_app_unlocked(app)) return;
  auto held = app.states().try_get<Guarded<HeldDownloadNotices>>();
  if (!held) return;
  std::vector<std::pair<ActingPage, DownloadNotice>> taken;
  (void)held->with([&](HeldDownloadNotices& h) { taken.swap(h.notices); });
  for (auto& [page, notice] : taken) show_page_download_notice(app, page, std::move(notice));
}

}  // namespace vb::windows
