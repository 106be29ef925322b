#pragma once
// Strict reading and exact writing of the program's JSON data files
// (settings.json, accounts.json, app-lock.json, membership_auth.json …).
//
// Reading: the text is one JSON value (UTF-8, no byte-order mark) followed
// only by white space; duplicate keys are remembered for the record readers
// of core/json_read.h, which refuse a record whose own field was given twice;
// then the value is read into a record with exact types and ranges. There is
// no partial result: one bad value rejects the whole file.
//
// Writing: the pretty layout of core/json_write.h, written atomically.
// Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"

namespace vb::json_file {

using json = nlohmann::json;

// Deeper nesting than this is refused (no data file comes near it). The
// parser stops at the first level too deep, so a hostile file costs no more
// memory than its text.
inline constexpr int kMaxDepth = 256;

// A data file larger than this is refused before it is read. Far above what
// any data file holds (thousands of accounts fit in a few hundred kilobytes),
// low enough that reading one costs little memory.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The reasons parse_strict gives that a reader may tell apart, word for
// word: a text that is blank, one that ends inside its value (a file cut
// short by a crash or a full disk), any other text that is not JSON, and
// one that starts with a byte-order mark.
inline constexpr std::string_view kEmptyText = "the text is empty";
inline constexpr std::string_view kCutShortText = "the text ends before its JSON value is complete";
inline constexpr std::string_view kNotJsonText = "the text is not one valid JSON value";
inline constexpr std::string_view kByteOrderMarkText = "the text starts with a byte-order mark";

// Parses |text| strictly (see above), within kMaxFileBytes and kMaxDepth.
// Errc::parse with a short reason that never quotes the text: one of the
// four above, or why a text that may be JSON is refused (too large, nested
// too deep).
[[nodiscard]] Result<json> parse_strict(std::string_view text);

// Parses |text| and reads it as a T. Errc::parse for a text that is not
// JSON, Errc::invalid with the reader's message for a value that is not a T.
template <typename T>
[[nodiscard]] Result<T> read_record(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return fail(std::move(doc.error()));
  auto record = json_read::read<T>(*doc);
  if (!record) return fail(Errc::invalid, std::move(record.error()));
  return std::move(*record);
}

// A reader's error without the values it may quote (a misplaced secret must
// not reach the log): type and range errors are reduced to their kind.
std::string loggable_reason(const Error& e);

// A failed read of |file| as the log names it: its own reason (too large,
// not a regular file, an OS error) with the path said as "the file".
Error read_failure(const std::filesystem::path& file, const Error& e);

// A data file that could not be used, as reject_file left it.
struct Rejection {
  // Why, in loggable words (loggable_reason): Errc::parse for a text that is
  // not JSON, Errc::invalid for a value the reader refused, else what kept
  // the file from being read.
  Error why;
  // Where the file lies now; none when it could not be moved, and then why.
  std::optional<std::filesystem::path> copy;
  std::string copy_error;
};

// Sets a rejected data file aside and logs it:
// "<component>: <name> could not be read (<reason>); set aside as <new name>".
Rejection reject_file(const std::filesystem::path& file, std::string_view component, const Error& why);

// Values of a data file that were read but cannot be used, as
// keep_file_as_it_was left the file: where its text as it was lies now
// (none when it could not be kept, and then why).
struct KeptFile {
  std::optional<std::filesystem::path> copy;
  std::string copy_error;
};

// The values a read left out of effect: their names as the notice shows
// them, and where the file as it was lies.
struct LeftOutValues {
  std::vector<std::string> keys;
  KeptFile kept;
};

// Sets |file| aside as it is (fs::set_aside), logs "<component>: <name>:
// <line>" for each of |lines| and writes |text| in its place: the record as
// the program goes on with it (a file that could not be set aside is left
// as it is). Under the file's lock.
KeptFile keep_file_as_it_was(const std::filesystem::path& file, std::string_view component,
                             const std::vector<std::string>& lines, std::string_view text);

// Loads |file| as a T under the file's lock. A missing file answers none
// silently. A file that cannot be read, is not a regular file, is larger than
// kMaxFileBytes or is not a valid T is set aside (reject_file) so that the
// defaults written later cannot replace it, and answers none; |rejected|,
// when given, then receives what reject_file did (and is left alone
// otherwise). |read| reads the parsed value (json_read::read<T>, or a
// reader that leaves single values out: json_read::read_lenient).
template <typename T, typename Read = decltype(&json_read::read<T>)>
std::optional<T> load_record_file(const std::filesystem::path& file, std::string_view component,
                                  std::optional<Rejection>* rejected = nullptr, Read read = &json_read::read<T>) {
  auto lock = fs::lock_file(file);
  auto text = fs::read_file(file, kMaxFileBytes);
  if (!text) {
    if (text.error().code != Errc::not_found) {
      auto why = reject_file(file, component, read_failure(file, text.error()));
      if (rejected) *rejected = std::move(why);
    }
    return std::nullopt;
  }
  auto doc = parse_strict(*text);
  std::optional<Error> why;
  std::optional<T> record;
  if (!doc) {
    why = std::move(doc.error());
  } else if (auto r = read(*doc)) {
    record = std::move(*r);
  } else {
    why = Error{Errc::invalid, std::move(r.error())};
  }
  if (why) {
    auto set_aside = reject_file(file, component, *why);
    if (rejected) *rejected = std::move(set_aside);
  }
  return record;
}

// Writes |value| to |file| in the pretty layout, atomically (mode 0600),
// under the file's lock.
template <typename J>
[[nodiscard]] Status save_pretty(const std::filesystem::path& file, const J& value) {
  auto lock = fs::lock_file(file);
  return fs::write_file_atomic(file, json_write::pretty(value));
}

}  // namespace vb::json_file
