/*
 * Turns a list of dropped paths into an ordered series of script messages that rebuild the files
 * inside an account page. On the main thread a drop takes an id, sends "reserve" and starts a
 * detached worker. The worker filters the paths by their metadata, sends "begin", "chunk" and
 * "end" per file, or "abort" for one that fails midway, and closes with one "commit", whose answer
 * returns on the main thread. It reaches the program only through a DropPage, which here posts
 * each message to the main thread and waits for it. The id in every message keeps concurrent drops
 * apart.
 */
#include "windows/file_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>

#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"
#include "windows/page_features.h"
#include "windows/window_set.h"

namespace vb::windows {
namespace {

namespace texts = settings::ui_texts;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A file descriptor closed on every path out.
class Fd {
 public:
  // Takes ownership of |fd|. The negative result of a failed open is accepted too, and the
  // destructor then closes nothing.
  explicit Fd(int fd) : fd_(fd) {}
  // A copy would close the same number twice, and the second close could hit a descriptor another
  // thread had just opened.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Wraps the fields of one message: in the pattern, "{{" and "}}" print single braces and the "{}"
// between them takes |body|, so op:"end",drop:7,file:0 becomes a call with
// ({op:"end",drop:7,file:0}). The "&&" makes the script do nothing, rather than throw, in a page
// without the receiver; that case comes to light only at the commit. |body| is an argument and not
// a pattern, so braces in a file's name pass through unchanged.
std::string feed_call(std::string_view body) {
  return fmt::format("window.__ombrelinDropFeed&&window.__ombrelinDropFeed({{{}}});", body);
}

// The JSON string of |text| with every character outside ASCII escaped, so
// the literal reads the same wherever the script text goes.
std::string js_string(const std::string& text) {
  try {
    return nlohmann::json(text).dump(-1, ' ', true);
  } catch (const nlohmann::json::exception&) {
    // dump throws on ill-formed UTF-8. The names from drop_file_name have been repaired already,
    // so this is a fallback, with the same word that function uses for a path without a name.
    return "\"file\"";
  }
}

// How the streaming of one file ended, which decides what drop_worker does next: streamed counts
// the file as sent, unreadable (a system call failed) and changed (no longer the file that was
// checked) give up this file only, and abandoned (a message could not be evaluated) ends the whole
// drop.
enum class FileEnd { streamed, unreadable, changed, abandoned };

struct FileResult {
  FileEnd end = FileEnd::streamed;
  std::string error;  // unreadable: why; abandoned: the evaluation error
  // Set once the page has evaluated "begin". From then on the page knows of the file, so giving up
  // on it takes an "abort" message.
  bool begun = false;
};

// Reads up to |want| bytes; answers the count, 0 at the end of the file, or
// -1 with errno set.
ssize_t read_some(int fd, char* into, std::size_t want) {
  // A signal that interrupts the read is no failure, so the read is repeated. The count may be
  // below |want| before the end of the file; callers must go by the count and not by what they
  // asked for.
  for (;;) {
    const ssize_t n = ::read(fd, into, want);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Sends one file as "begin", its chunks and "end", holding little more than one chunk in memory.
// The file must still have exactly the size found by check_dropped_paths, since that size was
// charged to the batch budget and is announced in "begin". Each early return says through begun
// whether the page has to be told to drop the file.
FileResult stream_file(DropPage& page, std::uint64_t drop_id, const DropEntry& entry) {
  FileResult r;
  // Non-blocking: a path swapped for a pipe since the check must not hang
  // the worker (it is then no regular file, below).
  Fd fd(::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return {FileEnd::unreadable, errno_text(errno), false};
  struct stat st {};
  // Asks the open descriptor and not the path, so the answer is about the very file that is read
  // below. The error text is built before |fd| is closed on return, so close cannot change errno
  // first.
  if (::fstat(fd.get(), &st) != 0) return {FileEnd::unreadable, errno_text(errno), false};
  const auto now_size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || now_size > kDropMaxFileBytes || now_size != entry.size)
    return {FileEnd::changed, {}, false};

  // For example op:"begin",drop:7,file:0,name:"a.png",type:"image/png",size:5. The name is the
  // only part that comes from the path and goes through js_string; the type is one of the literals
  // of drop_mime_type and needs no escaping.
  const std::string begin = feed_call(fmt::format(R"(op:"begin",drop:{},file:{},name:{},type:"{}",size:{})", drop_id,
                                                  entry.index, js_string(entry.name), entry.mime, entry.size));
  if (auto sent = page.eval(begin); !sent) return {FileEnd::abandoned, sent.error().message, false};
  r.begun = true;

  // Stops right after the opening quote of the Base64 text; send_drop_chunk adds the text and the
  // closing. The Base64 alphabet has no quote or backslash, so the text needs no escaping.
  const std::string prefix =
      fmt::format(R"(window.__ombrelinDropFeed&&window.__ombrelinDropFeed({{op:"chunk",drop:{},file:{},b64:")",
                  drop_id, entry.index);
  std::string buffer;
  // The buffer is below one chunk before each append and grows by at most one read block, so it
  // never outgrows this reservation.
  buffer.reserve(kDropChunkBytes + kDropReadBlock);
  std::uint64_t left = entry.size;
  char block[kDropReadBlock];
  while (left > 0) {
    // Never asks for more than the announced size, so a file that grows while it is read cannot
    // add bytes to the message stream.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDropReadBlock));
    const ssize_t n = read_some(fd.get(), block, want);
    if (n < 0) return {FileEnd::unreadable, errno_text(errno), true};
    if (n == 0) return {FileEnd::changed, {}, true};  // shrank
    buffer.append(block, static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
    // Full reads fill a chunk exactly, as 85 × 49,152 = 4,177,920. Short reads can leave a
    // surplus, which stays in the buffer for the next chunk. The surplus is smaller than a read
    // block, so one test per read is enough.
    if (buffer.size() >= kDropChunkBytes) {
      const std::string b64 = base64_encode_chunk(std::string_view(buffer).substr(0, kDropChunkBytes));
      buffer.erase(0, kDropChunkBytes);
      if (auto sent = send_drop_chunk(page, prefix, b64); !sent)
        return {FileEnd::abandoned, sent.error().message, true};
    }
  }
  // All announced bytes are read; one more byte shows that the file has grown. This is tested
  // before the last partial chunk and "end" go out, so the page never gets an "end" for such a
  // file.
  char extra = 0;
  const ssize_t more = read_some(fd.get(), &extra, 1);
  if (more < 0) return {FileEnd::unreadable, errno_text(errno), true};
  if (more > 0) return {FileEnd::changed, {}, true};  // grew
  // Sends what is left over: a file of 10,000,000 bytes goes out as two full chunks and a last one
  // of 1,644,160. A size that is an exact multiple of the chunk leaves nothing to send here, while
  // an empty file still gets one chunk, with empty text.
  if (!buffer.empty() || entry.size == 0) {
    if (auto sent = send_drop_chunk(page, prefix, base64_encode_chunk(buffer)); !sent)
      return {FileEnd::abandoned, sent.error().message, true};
  }
  const std::string end = feed_call(fmt::format(R"(op:"end",drop:{},file:{})", drop_id, entry.index));
  if (auto sent = page.eval(end); !sent) return {FileEnd::abandoned, sent.error().message, true};
  return r;
}

// The pattern is picked at run time, so the compiler cannot check it: both texts must be valid
// patterns that take no argument but the count, or the formatting throws.
std::string counted(std::size_t n, const settings::UiText& one, const settings::UiText& many,
                    std::string_view ui_lang) {
  return fmt::format(fmt::runtime((n == 1 ? one : many).in(ui_lang)), n);
}

// The account page seen from the worker thread: every message is handed to
// the main thread, in order, and the worker waits until it was evaluated (so
// at most one chunk is in flight and a failure is known before the next).
class HostDropPage final : public DropPage {
 public:
  HostDropPage(std::shared_ptr<AppHandle> handle, std::string label)
      : handle_(std::move(handle)), label_(std::move(label)) {}

  // Must not be called on the main thread, which would then wait for a task only it can run. The
  // label and the script are carried by value into that task.
  Status eval(std::string script) override {
    return on_main([label = label_, script = std::move(script)](App& app) { return app.host().eval(label, script); });
  }

  // The script must be an expression, as it is placed between "return " and ";" to yield its
  // value. The status says only whether the evaluation was handed over. The value comes later, so
  // the callback keeps the handle instead of a reference to the App, which may be gone by then.
  Status commit(std::string script, std::uint64_t drop_id) override {
    return on_main([label = label_, script = std::move(script), drop_id](App& app) {
      auto handle = app_handle(app);
      return app.host().eval_with_result(label, "return " + script + ";",
                                         [handle, drop_id](Result<nlohmann::json> answer) {
                                           handle->with([&](App& a) { report_drop_result(a, drop_id, answer); });
                                         });
    });
  }

  // Does not wait, unlike the other two. The posted task holds its own copy of the handle and the
  // texts, because the worker may end and destroy this object before the notice is shown.
  void notify(std::string title, std::string body) override {
    handle_->with([&](App& app) {
      app.host().post_main([handle = handle_, title = std::move(title), body = std::move(body)] {
        handle->with(
            [&](App& a) { static_cast<void>(a.host().show_notification(title, body, main_window_on_click(a))); });
      });
    });
  }

 private:
  // Answers the action's status once it ran on the main thread, or an error
  // when it never will (the program is closing).
  Status on_main(std::function<Status(App&)> action) {
    // Answers the promise even when the posted task is destroyed without having run: the
    // destructor then supplies the error, and the worker blocked on the future wakes up instead of
    // waiting for good.
    struct Outcome {
      std::promise<Status> done;
      bool set = false;
      ~Outcome() {
        if (!set) done.set_value(fail(Errc::unavailable, "the program is closing"));
      }
    };
    auto outcome = std::make_shared<Outcome>();
    auto result = outcome->done.get_future();
    const bool posted = handle_->with([&](App& app) {
      // |outcome| is moved, not copied, so that the task is its only owner. A copy left in this
      // frame would keep the Outcome alive while the worker waits, and its destructor could never
      // answer for a discarded task.
      app.host().post_main([handle = handle_, action = std::move(action), outcome = std::move(outcome)]() mutable {
        // Stays the answer when the handle no longer gives access to the App and the action is not
        // run.
        Status status = fail(Errc::unavailable, "the program is closing");
        handle->with([&](App& a) { status = action(a); });
        outcome->done.set_value(std::move(status));
        // Keeps the destructor from answering a second time; a promise that is set twice throws,
        // and a throw from a destructor ends the process.
        outcome->set = true;
        outcome.reset();
      });
    });
    // Must come before the wait: when nothing was posted, |outcome| is still held by this frame,
    // so the future would never be answered.
    if (!posted) return fail(Errc::unavailable, "the program is closing");
    return result.get();
  }

  std::shared_ptr<AppHandle> handle_;
  std::string label_;
};

}  // namespace

std::uint64_t next_drop_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}

// Trailing slashes are dropped first, so "/home/u/pics//" gives "pics"; "/" and an empty path
// leave nothing and give "file".
std::string drop_file_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() ? std::string("file") : text::utf8_lossy(last);
}

std::string drop_mime_type(std::string_view name) {
  static const std::unordered_map<std::string_view, std::string_view> kTypes = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jfif", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"hif", "image/heif"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"qt", "video/quicktime"},
      {"webm", "video/webm"},
      {"mkv", "video/x-matroska"},
      {"3gp", "video/3gpp"},
      {"3gpp", "video/3gpp"},
      {"3g2", "video/3gpp2"},
      {"3gp2", "video/3gpp2"},
      {"3gpp2", "video/3gpp2"},
      {"avi", "video/x-msvideo"},
      {"mpg", "video/mpeg"},
      {"mpeg", "video/mpeg"},
      {"mts", "video/mp2t"},
      {"m2ts", "video/mp2t"},
      {"ogv", "video/ogg"},
      {"flv", "video/x-flv"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"opus", "audio/opus"},
      {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},
      {"flac", "audio/flac"},
      {"aac", "audio/aac"},
      {"weba", "audio/webm"},
      {"amr", "audio/amr"},
      {"mid", "audio/midi"},
      {"midi", "audio/midi"},
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rtf", "application/rtf"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"epub", "application/epub+zip"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"md", "text/markdown"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"zip", "application/zip"},
      {"7z", "application/x-7z-compressed"},
      {"rar", "application/vnd.rar"},
      {"tar", "application/x-tar"},
      {"gz", "application/gzip"},
      {"apk", "application/vnd.android.package-archive"},
  };
  const auto dot = name.rfind('.');
  // Only the last extension counts: "backup.tar.gz" is looked up as "gz". A name without a dot is
  // looked up whole, so a file called "PDF" gets application/pdf, while "notes." has an empty
  // extension and gets the default.
  const std::string ext = text::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  const auto it = kTypes.find(ext);
  return std::string(it == kTypes.end() ? std::string_view("application/octet-stream") : it->second);
}

std::string base64_encode_chunk(std::string_view raw) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes
  // after the text. One byte needs 4 × 1 + 1 = 5; the call answers 4, without the NUL, and the
  // resize below cuts it off.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Each path either becomes an entry or adds to exactly one count, that of the first test it fails.
// The order of |paths| matters, since earlier files use up the limit and the budget; rejected
// files use up neither.
std::vector<DropEntry> check_dropped_paths(const std::vector<std::string>& paths, DropTally& tally) {
  std::vector<DropEntry> entries;
  std::uint64_t budget = kDropMaxTotalBytes;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The limit is on accepted files, not on paths. The loop goes on once it is reached so that
    // each further path is counted: 35 good files within the budget give 30 entries and over_limit
    // 5.
    if (entries.size() >= kDropMaxFiles) {
      ++tally.over_limit;
      continue;
    }
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) != 0) {
      log::write_log_line(fmt::format("dragdrop: file {}: stat failed: {}", i, errno_text(errno)));
      ++tally.unreadable;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      log::write_log_line(fmt::format("dragdrop: file {}: skip, not a regular file", i));
      ++tally.not_regular;
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kDropMaxFileBytes) {
      log::write_log_line(fmt::format("dragdrop: file {}: skip, {} bytes over the {} cap", i, size, kDropMaxFileBytes));
      ++tally.over_cap;
      continue;
    }
    // Tested before the subtraction below, which would otherwise wrap around. Three files of 100
    // MiB use up the budget; a fourth of one byte is refused, but an empty one still passes. A
    // file that is refused here does not stop a smaller one after it.
    if (size > budget) {
      log::write_log_line(fmt::format("dragdrop: file {}: skip, {} bytes over the remaining batch budget", i, size));
      ++tally.over_budget;
      continue;
    }
    const std::string name = drop_file_name(paths[i]);
    // The index is the position among the accepted files, while the log lines above give the
    // position in |paths|: if path 0 is a folder, the file at path 1 gets index 0.
    entries.push_back(DropEntry{entries.size(), paths[i], name, drop_mime_type(name), size});
    budget -= size;
  }
  return entries;
}

// Joins one phrase per non-zero count, in the fixed order below: over_cap 1 and changed 2 give the
// singular text of the first, then the plural text of the second. The sent count is left out, so a
// drop without losses gives an empty string and no notice.
std::string drop_summary(const DropTally& t, std::string_view ui_lang) {
  std::vector<std::string> reasons;
  const auto add = [&](std::size_t n, const settings::UiText& one, const settings::UiText& many) {
    if (n) reasons.push_back(counted(n, one, many, ui_lang));
  };
  add(t.over_cap, texts::kDropOverCapOne, texts::kDropOverCapMany);
  add(t.over_budget, texts::kDropOverBudgetOne, texts::kDropOverBudgetMany);
  add(t.over_limit, texts::kDropOverLimitOne, texts::kDropOverLimitMany);
  add(t.not_regular, texts::kDropNotRegularOne, texts::kDropNotRegularMany);
  add(t.unreadable, texts::kDropUnreadableOne, texts::kDropUnreadableMany);
  add(t.changed, texts::kDropChangedOne, texts::kDropChangedMany);
  if (reasons.empty()) return {};
  // Chinese lists with the full-width comma.
  const std::string_view comma = settings::ui_lang_code(ui_lang) == "en" ? ", " : "\uFF0C";
  return fmt::format(fmt::runtime(texts::kDropSummary.in(ui_lang)), fmt::join(reasons, comma));
}

Status send_drop_chunk(DropPage& page, std::string_view prefix, std::string_view b64) {
  std::string script;
  // The 4 is the length of the closing "}); with its quote. Reserving the whole length avoids
  // copying several megabytes again while appending.
  script.reserve(prefix.size() + b64.size() + 4);
  script.append(prefix).append(b64).append("\"});");
  return page.eval(std::move(script));
}

// Works through the accepted files one after the other, so the messages of two files never mix. A
// file that fails is skipped and the rest go on; a message that fails ends the drop at once.
DropOutcome drop_worker(DropPage& page, std::uint64_t drop_id, const std::vector<std::string>& paths,
                        const std::string& ui_lang) {
  DropOutcome out;
  const auto entries = check_dropped_paths(paths, out.tally);
  for (const auto& entry : entries) {
    const FileResult r = stream_file(page, drop_id, entry);
    switch (r.end) {
      case FileEnd::streamed:
        log::write_log_line(
            fmt::format("dragdrop: drop #{} file {}: streamed {} bytes ({})", drop_id, entry.index, entry.size, entry.mime));
        ++out.tally.sent;
        continue;
      case FileEnd::abandoned:
        log::write_log_line(fmt::format("dragdrop: drop #{}: eval failed, abandoning drop: {}", drop_id, r.error));
        page.notify(std::string(texts::kDropNotAttached.in(ui_lang)),
                    std::string(texts::kDropHandOverFailed.in(ui_lang)));
        // Returns without a commit and without the summary, so files already streamed are not
        // committed either, and the notice above is the only one for this drop.
        out.abandoned = true;
        return out;
      case FileEnd::unreadable:
      case FileEnd::changed:
        break;
    }
    // A file that failed before its "begin" is unknown to the page and needs no message. The
    // status is not used, and the loop goes on to the next file either way.
    if (r.begun)
      static_cast<void>(page.eval(feed_call(fmt::format(R"(op:"abort",drop:{},file:{})", drop_id, entry.index))));
    if (r.end == FileEnd::unreadable) {
      log::write_log_line(fmt::format("dragdrop: drop #{} file {}: read failed: {}", drop_id, entry.index, r.error));
      ++out.tally.unreadable;
    } else {
      log::write_log_line(fmt::format("dragdrop: drop #{} file {}: skip, changed while reading", drop_id, entry.index));
      ++out.tally.changed;
    }
  }

  // The commit carries the number of files streamed in full, not of those accepted. With three
  // entries of which file 1 changed, it says files:2 and the page holds files 0 and 2, so the
  // indexes may have gaps.
  if (out.tally.sent > 0) {
    const std::string commit = fmt::format(
        R"(window.__ombrelinDropFeed?window.__ombrelinDropFeed({{op:"commit",drop:{},files:{}}}):"NOHANDLER")", drop_id,
        out.tally.sent);
    if (auto handed = page.commit(commit, drop_id))
      log::write_log_line(fmt::format("dragdrop: drop #{}: committed {} file(s), awaiting ack", drop_id, out.tally.sent));
    else
      log::write_log_line(fmt::format("dragdrop: drop #{}: commit eval failed: {}", drop_id, handed.error().message));
  }
  if (const std::string summary = drop_summary(out.tally, ui_lang); !summary.empty())
    page.notify(std::string(texts::kDropSomeNotAttached.in(ui_lang)), summary);
  return out;
}

// Runs when the page answers, which may be after the worker has ended, so it takes nothing from
// the worker but the id and reads the interface language anew.
void report_drop_result(App& app, std::uint64_t drop_id, const Result<nlohmann::json>& answer) {
  const std::string lang = settings::load_settings(app).ui_lang;
  const auto not_ready = [&] {
    static_cast<void>(app.host().show_notification(std::string(texts::kDropNotAttached.in(lang)),
                                                   std::string(texts::kDropNotReady.in(lang)),
                                                   main_window_on_click(app)));
  };
  if (!answer) {
    // The page threw or went away: the files were not attached.
    log::write_log_line(fmt::format("dragdrop: drop #{} commit failed: {}", drop_id, answer.error().message));
    not_ready();
    return;
  }
  // An answer that is no string is searched as its JSON text, so null becomes "null", matches
  // neither word below and shows no notice.
  const std::string raw = answer->is_string() ? answer->get<std::string>() : answer->dump();
  const std::string text(text::trim(raw));
  log::write_log_line(
      fmt::format("dragdrop: drop #{} commit ack: {}", drop_id, log::page_text(text::utf8_lossy(text))));
  // "NOHANDLER" is what the commit script itself yields in a page without the receiver. Both words
  // are looked for anywhere in the answer, not compared with the whole of it.
  if (text.find("NOHANDLER") != std::string::npos || text.find("EMPTY") != std::string::npos) not_ready();
}

void feed_dropped_files(App& app, const std::string& label, const std::vector<std::string>& paths,
                        platform::LogicalPosition position) {
  const std::uint64_t id = next_drop_id();
  log::write_log_line(
      fmt::format("dragdrop: drop #{}: {} path(s) at ({:.0f},{:.0f}) → {}", id, paths.size(), position.x, position.y, label));
  auto& host = app.host();
  if (!host.has_webview(label)) return;
  // The page's receiver joins with the first drop; later ones find it there.
  const auto receiver = page_feature_script("drop");
  // Sent from here, before the worker exists, so that "reserve" reaches the host ahead of the
  // drop's first "begin". The newline keeps the call apart from the receiver's last line. Without
  // a receiver script the call is still sent and does nothing if the page has none.
  static_cast<void>(
      host.eval(label, receiver.value_or("") + "\n" + feed_call(fmt::format(R"(op:"reserve",drop:{})", id))));
  const std::string lang = settings::load_settings(app).ui_lang;
  if (paths.empty()) {
    static_cast<void>(host.show_notification(std::string(texts::kDropNothing.in(lang)),
                                             std::string(texts::kDropNothingBody.in(lang)), main_window_on_click(app)));
    return;
  }
  try {
    // The thread is detached and outlives this call, so it owns copies of the paths and the
    // language, and holds the App only through the handle.
    std::thread([page = std::make_unique<HostDropPage>(app_handle(app), label), id, paths, lang] {
      // An exception that left the thread's function would end the whole process, so it is caught
      // and logged here. The outer catch is for a thread that could not be started.
      try {
        drop_worker(*page, id, paths, lang);
      } catch (const std::exception& e) {
        log::write_log_line(fmt::format("dragdrop: drop #{}: worker failed: {}", id, e.what()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    log::write_log_line(fmt::format("dragdrop: drop #{}: worker could not start: {}", id, e.what()));
    static_cast<void>(host.show_notification(std::string(texts::kDropNotAttached.in(lang)),
                                             std::string(texts::kDropHandOverFailed.in(lang)),
                                             main_window_on_click(app)));
  }
}

}  // namespace vb::windows
