#include "lock/lock_actions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "accounts/accounts_file.h"
#include "applock/config.h"
#include "core/log.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "lock/lock_state.h"
#include "windows/downloads.h"
#include "windows/launch_routes.h"
#include "windows/window_set.h"

namespace vb::lock {
namespace {

// Deeper than any folder of ours; a deeper tree is left as it is.
constexpr int kMaxDepth = 64;

// An open file descriptor, closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Removes the entry |name| of the folder |dir_fd| without following links:
// a folder with everything in it (opened with O_NOFOLLOW, so a folder
// swapped for a link meanwhile is not entered), anything else unlinked. A
// missing entry counts as removed. Answers the first failure's text.
std::optional<std::string> remove_entry_at(int dir_fd, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::nullopt : std::optional(fmt::format("{}: {}", name, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
    return fmt::format("{}: {}", name, std::strerror(errno));
  }
  if (depth > kMaxDepth) return fmt::format("{}: nested too deep", name);
  Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fmt::format("{}: {}", name, std::strerror(errno));
  std::optional<std::string> failure;
  {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return fmt::format("{}: {}", name, std::strerror(errno));
    const int inner = fd.release();  // owned by |dir| now
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string entry = e->d_name;
      if (entry != "." && entry != "..") names.push_back(entry);
    }
    for (const auto& entry : names) {
      auto f = remove_entry_at(inner, entry, depth + 1);
      if (f && !failure) failure = name + "/" + *f;
    }
    ::closedir(dir);
  }
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !failure)
    failure = fmt::format("{}: {}", name, std::strerror(errno));
  return failure;
}

// Removes |path| (absolute) as remove_entry_at does; its parent folders are
// taken as they are.
std::optional<std::string> remove_path(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  const auto name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return fmt::format("{}: not a removable path", path.string());
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fmt::format("{}: {}", parent.string(), std::strerror(errno));
  }
  return remove_entry_at(dir.get(), name, 0);
}

void log_failure(const std::optional<std::string>& failure) {
  if (failure) log::write_log_line("reset: could not remove " + *failure);
}

}  // namespace

void release_app_lock(App& app) {
  auto state = app.states().try_get<AppLockState>();
  if (!state) return;
  state->unlocked.set(true);
  state->engaged.set(std::nullopt);
  // The lock window refuses to close while locked: the flag comes first.
  auto& host = app.host();
  const std::string lock_label(kLockLabel);
  if (host.has_window(lock_label)) (void)host.close_window(lock_label);
  // What the user's downloads told while locked.
  windows::show_held_download_notices(app);

  std::vector<std::string> labels;
  (void)state->hidden_labels.with([&](std::vector<std::string>& v) { labels.swap(v); });
  if (labels.empty()) {
    windows::show_main_window(app);
    windows::deliver_held_chats(app);
    return;
  }
  // In the order the lock left them, the window that had the keyboard
  // last (then those built while locked).
  bool main_shown = false;
  for (const auto& label : labels) {
    if (label == kShellLabel || is_account_window_label(label)) {
      if (!std::exchange(main_shown, true)) windows::show_main_window(app);
      continue;
    }
    windows::show_window_by_label(app, label);
  }
  // Routes and links that came while locked open their chats now.
  windows::deliver_held_chats(app);
}

void wipe_app_data(App& app) {
  // The keyring items first: their names come from the files removed below.
  if (auto cleared = app.secrets().remove_all(); !cleared)
    log::write_log_line("reset: could not remove the keyring items: " + cleared.error().message);

  const auto& dir = app.data_dir();
  if (dir.empty() || !dir.is_absolute()) {
    log::write_log_line("reset: the data directory is not known; nothing removed");
    return;
  }
  const auto normal = dir.lexically_normal();
  const auto data = normal.has_filename() ? normal : normal.parent_path();
  if (data == data.root_path()) {
    log::write_log_line("reset: the data directory is the file system root; nothing removed");
    return;
  }
  // The two files by name only inside a real folder: through a data
  // directory that is a link they would be someone else's files.
  struct stat st {};
  if (::lstat(data.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    log_failure(remove_path(data / accounts::kAccountsFileName));
    log_failure(remove_path(data / applock::kAppLockFile));
  }
  log_failure(remove_path(data));
  log::write_log_line("reset: app data removed");
}

void restart_app(App& app) {
  if (app.hooks().restart_app) {
    app.hooks().restart_app(app);
    return;
  }
  app.host().exit(0);
}

}  // namespace vb::lock
