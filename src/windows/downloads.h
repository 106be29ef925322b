#pragma once
// Where the files an account page downloads go, how far a page's own may
// go, and the notice when one has ended. The web view writes the file; the
// program picks a free name in the Downloads folder, so no download ever
// replaces an existing file. A download a page starts without a press of
// the user is bounded (kPageDownloadMaxBytes) and ends at the lock; one the
// user pressed for is not, and goes on through the lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/host.h"
#include "windows/page_actions.h"

namespace vb {
class App;
}

namespace vb::windows {

// The user's Downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs (under
// XDG_CONFIG_HOME, else ~/.config), else ~/Downloads. Read anew on every
// call. An error when HOME is not set. Any thread.
[[nodiscard]] Result<std::filesystem::path> downloads_dir();

// A file name to create from a page's suggestion (untrusted): its last path
// component ("/" and "\" both separate), without control and invisible
// format characters (zero-width, bidi), line and paragraph separators and
// what draws nothing (text::draws_nothing), without leading dots
// (no hidden file), ill-formed UTF-8 replaced, at most 255 bytes (the
// extension kept); "download" when nothing usable is left ("", ".", "..",
// "a/"). Any thread.
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

// Creates, exclusively, an empty file (|mode|) for |name| in |dir| and
// answers its path: "name.ext", else the first free "name (1).ext",
// "name (2).ext", … The empty file holds the name until the download
// overwrites it. Creates |dir| when missing. Any thread.
[[nodiscard]] Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir,
                                                                   std::string_view name, unsigned mode = 0644);

// The most a page may save of one download it starts without a press of
// the user: a chat's video or document, not a disk's worth. Past it the
// download is cancelled, its file removed and the user told.
inline constexpr std::uint64_t kPageDownloadMaxBytes = 100'000'000;

// What becomes of a download that ended (download_fate).
struct DownloadFate {
  // Whatever the engine left at the plan's path is removed (else only the
  // empty placeholder of a download that failed).
  bool remove_file = false;
  enum class Notice { none, now, after_unlock };
  Notice notice = Notice::now;
  friend bool operator==(const DownloadFate&, const DownloadFate&) = default;
};

// The rule for a download of an account page that ended with |outcome|,
// the page's own (|page_own|) or not, while the program is |locked| or not:
// nothing a page started on its own is kept, nor told of, while locked (the
// lock cancels those under way; one that finished meanwhile is removed
// too); one cut at its bound or at the lock leaves nothing; the notice of a
// download the user asked for waits for the unlock. Any thread.
[[nodiscard]] DownloadFate download_fate(bool page_own, platform::DownloadOutcome outcome, bool locked);

// The program's own folder for downloads that have no Downloads folder to
// go to: "downloads" in the data directory, mode 0700. Any thread.
[[nodiscard]] std::filesystem::path private_downloads_dir(App& app);

// The download handler of an account web view and of the settings window
// (its blob downloads): the reserved destination in the Downloads folder
// (private_downloads_dir, the file 0600, when that is unknown or cannot be
// written), or none to cancel when no file can be created at all; no
// bound. Main thread. |request| comes from page content: untrusted.
std::optional<platform::DownloadPlan> on_account_download(App& app, const platform::DownloadRequest& request);

// The download handler of a page's web view |page| (an account's, or a
// popup it opened): none, to cancel, while the program is locked (no press
// of the user can reach the page then, and no notice may tell of the file);
// else on_account_download when the user pressed in the view for it
// (platform::take_user_activation) or the account is within the few its
// pages may start of their own accord (page_may), then the page's own,
// bounded at kPageDownloadMaxBytes; none otherwise. Main thread. |request|
// comes from page content: untrusted.
std::optional<platform::DownloadPlan> on_page_download(App& app, const ActingPage& page,
                                                       const platform::DownloadRequest& request);

// A download of the settings window (a file the user asked for) ended:
// logs it, makes a file in private_downloads_dir 0600 again (the engine
// writes it under the umask) and, unless a focus session runs, shows the
// notice "Download complete" (naming the file and the folder it went to)
// or "Download failed". Main thread.
void on_account_download_finished(App& app, const platform::DownloadPlan& plan, platform::DownloadOutcome outcome);

// A download of page |page| ended: the same as download_fate rules, and
// its notice is the page's, shown through the door of its notifications
// (notifications::show_page_notifications: the lock, the switches, focus
// mode, the allowance; previews off, a text without the file's name), or
// held for show_held_download_notices. Main thread.
void on_page_download_finished(App& app, const ActingPage& page, const platform::DownloadPlan& plan,
                               platform::DownloadOutcome outcome);

// Shows the notices of the downloads that ended while the program was
// locked, once it is not (the unlock), each through its page's door. Main
// thread.
void show_held_download_notices(App& app);

}  // namespace vb::windows
