#pragma once
// settings.json: the Settings record on disk. The record is kept in memory
// as last read or written while the file is unchanged; every change loads,
// changes and saves the whole record under the file's lock
// (update_settings). Any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_file.h"
#include "core/result.h"
#include "secrets/credential_store.h"
#include "settings/settings.h"

namespace vb {
class App;
}

namespace vb::settings {

inline constexpr const char* kSettingsFileName = "settings.json";

// Where each secret of the record lives in the credential store.
secrets::SecretKey secret_key(std::string_view field);

// The application data directory (created, mode 0700, with its parents)
// joined with "settings.json".
[[nodiscard]] Result<std::filesystem::path> settings_file_path(const std::filesystem::path& data_dir);

// Reads the file; never fails. A missing file gives the defaults with
// |new_ui_lang| as the interface language and its translation language
// (translate_lang_for_ui) as translate_target_lang. A file that cannot be
// read or is not a valid record gives the same and is set aside (logged) so
// that no later save can replace it. Secrets: a value found in the
// file is moved into |store| and the file rewritten without it at once; the
// others are taken from |store| (empty when missing or unreachable). Then the
// fixes: hotkey "CmdOrCtrl+Shift+W" becomes "Alt+W", theme dark becomes system,
// ui_lang becomes ui_lang_code of itself. No proxy refresh. |set_aside|, when
// given, receives how the file was set aside (and is left alone otherwise);
// |store_answered|, whether |store| answered every lookup.
// A value that cannot be used (of the wrong type, or one the rules of
// settings/settings_values.h or the language keys refuse) costs only its
// key, which reads as its default: the file as it was is set aside, the
// record without those values written in its place (a secret's entry in
// |store| with it), and |left_out|, when given, receives the keys (and is
// left alone when there are none). The proxy keys are read whole as before.
[[nodiscard]] Settings read_settings_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                                          std::optional<json_file::Rejection>* set_aside = nullptr,
                                          bool* store_answered = nullptr,
                                          std::string_view new_ui_lang = "zh",
                                          std::optional<json_file::LeftOutValues>* left_out = nullptr);

// Writes the whole record (file layout, without secrets) atomically; the
// secrets go to |store| first. A secret that cannot be stored fails the save
// and nothing is written. No proxy refresh.
[[nodiscard]] Status write_settings_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                                         const Settings& settings);

// The file text of a record (pretty layout, without secrets, no final line
// feed).
std::string settings_file_text(const Settings& settings);

// read_settings_file (a new record in the application's new-record
// interface language), then the program-wide proxy refresh. A file set aside
// is remembered (lib/load_problems.h) until the user dismisses its notice.
// The record read is kept until the file changes on disk (or the credential
// store did not answer), so a command called often parses it once per change.
// While another thread writes the record, the record before that write.
[[nodiscard]] Settings load_settings(App& app);

// load_settings without the copy: the kept record itself, shared and never
// changed (a change to the file gives later calls a new one). For a caller
// that only reads the record, often.
[[nodiscard]] std::shared_ptr<const Settings> load_settings_snapshot(App& app);

// How many times load_settings has read the file in |app|: it reads it once
// per change that the program did not write itself.
[[nodiscard]] std::uint64_t settings_file_reads(App& app);

// write_settings_file, then (on success) the program-wide proxy refresh.
// The record written is what the next load_settings answers, without
// reading the file back.
[[nodiscard]] Status save_settings(App& app, const Settings& settings);

// One load-change-save cycle under the file's lock: loads, runs |change|
// (an error stops the cycle and nothing is saved), saves, and answers the
// saved record.
[[nodiscard]] Result<Settings> update_settings(App& app, const std::function<Status(Settings&)>& change);

}  // namespace vb::settings
