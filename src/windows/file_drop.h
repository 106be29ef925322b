#pragma once
// Files dropped onto an account page. The web view never hands them to the
// messaging page: the program checks the dropped paths, reads the files on a
// thread of its own and streams their bytes into the page in Base64 chunks
// through window.__ombrelinDropFeed, which attaches them through the page's
// own attach controls. Every message of one drop carries the drop's id.
//
// A path is data from outside the program: it reaches the page only as the
// file's name inside a JSON string literal, never as script text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::windows {

inline constexpr std::size_t kDropMaxFiles = 30;
inline constexpr std::uint64_t kDropMaxFileBytes = 104'857'600;   // 100 MiB
inline constexpr std::uint64_t kDropMaxTotalBytes = 314'572'800;  // 300 MiB
inline constexpr std::size_t kDropReadBlock = 49'152;
// A multiple of 3: every chunk but a file's last encodes without padding.
inline constexpr std::size_t kDropChunkBytes = 4'177'920;

// One accepted file of a drop.
struct DropEntry {
  std::size_t index = 0;  // among the accepted files, from 0
  std::string path;
  std::string name;  // last path component, valid UTF-8
  std::string mime;
  std::uint64_t size = 0;  // as found when the drop was checked
};

// What happened to the files of one drop.
struct DropTally {
  std::size_t sent = 0;
  std::size_t over_cap = 0;
  std::size_t over_budget = 0;
  std::size_t over_limit = 0;
  std::size_t not_regular = 0;
  std::size_t unreadable = 0;
  std::size_t changed = 0;
  friend bool operator==(const DropTally&, const DropTally&) = default;
};

// The next drop id: 1, 2, 3, … for the whole process. Any thread.
std::uint64_t next_drop_id();

// The name a dropped path shows in the page: its last component with bytes
// that are not UTF-8 replaced, "file" when the path has none.
std::string drop_file_name(std::string_view path);

// The MIME type by the name's extension (the text after its last ".", or the
// whole name), compared in ASCII lower case; application/octet-stream when
// unknown.
std::string drop_mime_type(std::string_view name);

// Standard Base64 (RFC 4648, "=" padding) of |raw|.
std::string base64_encode_chunk(std::string_view raw);

// The checking phase: which paths are attached and which are counted
// against a limit (the tally's sent stays 0). Reads file metadata, following
// symbolic links. Any thread.
std::vector<DropEntry> check_dropped_paths(const std::vector<std::string>& paths, DropTally& tally);

// The summary notice body for the files that were not attached, in the
// interface language |ui_lang|, or empty when every file was.
std::string drop_summary(const DropTally& tally, std::string_view ui_lang);

// Where a drop worker's messages go: the account page, on the main thread.
class DropPage {
 public:
  virtual ~DropPage() = default;
  // Evaluates one drop-feed message; an error when it could not be.
  virtual Status eval(std::string script) = 0;
  // Hands the commit message over; its answer goes to report_drop_result.
  virtual Status commit(std::string script, std::uint64_t drop_id) = 0;
  virtual void notify(std::string title, std::string body) = 0;
};

// Evaluates one chunk message: |prefix| up to the opening quote of the
// Base64 text, then the text and the message's closing.
Status send_drop_chunk(DropPage& page, std::string_view prefix, std::string_view b64);

struct DropOutcome {
  DropTally tally;
  bool abandoned = false;  // a message could not be evaluated
};

// Checks the paths, streams the accepted files, commits and tells the user
// in the interface language |ui_lang| (read on the main thread when the
// drop came). Runs on a thread of its own (or, in tests, wherever |page| is
// served).
DropOutcome drop_worker(DropPage& page, std::uint64_t drop_id, const std::vector<std::string>& paths,
                        const std::string& ui_lang);

// The page's answer to a drop's commit message. Main thread.
void report_drop_result(App& app, std::uint64_t drop_id, const Result<nlohmann::json>& answer);

// Starts a drop of |paths| onto the account web view |label|: reserves the
// drop in the page and starts the worker. Main thread.
void feed_dropped_files(App& app, const std::string& label, const std::vector<std::string>& paths,
                        platform::LogicalPosition position);

}  // namespace vb::windows
