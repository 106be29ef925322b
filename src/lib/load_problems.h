#pragma once
// The data files a load could not use (settings.json, accounts.json, the
// app-lock record), told to the user until they dismiss the notice: the
// first window they see shows it (the tab bar, the sign-in or the lock
// window), and so does the settings window.
//
// The notices are kept in file-notices.json in the data directory, so that
// one not yet dismissed is shown again at the next start; a dismissed one is
// gone for good, and a file set aside later is a new notice (its copy has a
// new name). Any thread, unless a function says otherwise.

#include <string>
#include <tuple>
#include <vector>

#include "core/json_file.h"
#include "core/json_read.h"

namespace vb {
class App;
namespace commands {
class CommandTable;
}

inline constexpr const char* kFileNoticesFile = "file-notices.json";

enum class DataFile { settings, accounts, app_lock };

// What the user is told of one file.
struct FileNotice {
  // Names the notice: the copy's full path, or for a file that could not be
  // moved aside, its name and the time.
  std::string id;
  // The file's name: "settings.json", "accounts.json" or "app-lock.json".
  std::string file;
  // The full path of the unchanged copy; empty when the file could not be
  // moved aside (copy_error says why).
  std::string copy;
  std::string copy_error;
  // Why: "empty" (nothing but white space), "cut_short" (the text ends
  // inside its JSON value), "not_json" (any other text that is not one JSON
  // value), "bad_value" (a value the reader refused) or "unreadable" (the
  // file could not be read, or is refused as too large or too deep); detail
  // holds the reader's own words, which never quote the file. For a file
  // read but for some values ("values_left_out"), detail names those
  // values, joined by ", ".
  std::string reason;
  std::string detail;
  // What the program went on with: "settings" or "accounts" (their
  // defaults), "password" (the lock password recovered from the record) or
  // "reset" (nothing recovered: only a reset unlocks); "values" when only
  // the values named are back to their defaults.
  std::string kept;

  friend bool operator==(const FileNotice&, const FileNotice&) = default;

  static constexpr auto json_fields = std::make_tuple(
      json_read::field("id", &FileNotice::id), json_read::field("file", &FileNotice::file),
      json_read::field("copy", &FileNotice::copy), json_read::field("copy_error", &FileNotice::copy_error),
      json_read::field("reason", &FileNotice::reason), json_read::field("detail", &FileNotice::detail),
      json_read::field("kept", &FileNotice::kept));
};

// Remembers that |file| was set aside as |rejection| says; for the app-lock
// record, |password_recovered| tells whether its password hash was found.
// The windows that show notices are told to look again.
void remember_set_aside(App& app, DataFile file, const json_file::Rejection& rejection,
                        bool password_recovered = false);

// Remembers that the values named by |keys| of |file| could not be used
// and read as their defaults; |kept| says where the file as it was lies.
void remember_left_out(App& app, DataFile file, const std::vector<std::string>& keys,
                       const json_file::KeptFile& kept);

// The notices not yet dismissed, oldest first.
[[nodiscard]] std::vector<FileNotice> file_notices(App& app);

// Forgets the notices named by |ids| (ids no longer there are skipped).
[[nodiscard]] Status dismiss_file_notices(App& app, const std::vector<std::string>& ids);

// The page commands file_notices and dismiss_file_notices, for the program's
// own windows that show the notice.
void add_file_notice_commands(commands::CommandTable& table);

}  // namespace vb
