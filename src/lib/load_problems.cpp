#include "lib/load_problems.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "commands/command.h"
#include "core/fs.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"

namespace vb {
namespace {

using commands::Call;
using commands::Caller;
using json = nlohmann::json;

struct NoticesFile {
  std::vector<FileNotice> notices;
  static constexpr auto json_fields = std::make_tuple(json_read::field("notices", &NoticesFile::notices));
};

// A file holds at most this many notices: the oldest make room, so that a
// file broken again at every start cannot grow the list without end.
constexpr std::size_t kMaxNotices = 20;

std::filesystem::path notices_path(const App& app) { return app.data_dir() / kFileNoticesFile; }

// The stored notices; none for a missing file, and an unusable one is set
// aside (as every data file is) and counts as none.
std::vector<FileNotice> read_notices(const std::filesystem::path& path) {
  auto file = json_file::load_record_file<NoticesFile>(path, "file-notices");
  return file ? std::move(file->notices) : std::vector<FileNotice>{};
}

Status write_notices(const std::filesystem::path& path, const std::vector<FileNotice>& notices) {
  if (auto dir = fs::ensure_private_dir(path.parent_path()); !dir) return dir;
  if (notices.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return fail(Errc::io, fmt::format("cannot remove {}: {}", path.string(), ec.message()));
    return {};
  }
  json_write::ojson doc = json_write::ojson::object();
  doc["notices"] = json_write::ojson::array();
  for (const auto& n : notices) doc["notices"].push_back(json_write::to_ojson(n));
  return fs::write_file_atomic(path, json_write::pretty(doc));
}

std::string_view file_name(DataFile file) {
  switch (file) {
    case DataFile::settings: return "settings.json";
    case DataFile::accounts: return "accounts.json";
    case DataFile::app_lock: return "app-lock.json";
  }
  return "";
}

// What the notice says of the file: only what the reader found. A text that
// may be JSON but is refused (too large, nested too deep) is told in the
// reader's words.
std::string_view reason_of(const Error& why) {
  switch (why.code) {
    case Errc::parse:
      if (why.message == json_file::kEmptyText) return "empty";
      if (why.message == json_file::kCutShortText) return "cut_short";
      if (why.message == json_file::kNotJsonText || why.message == json_file::kByteOrderMarkText) return "not_json";
      return "unreadable";
    case Errc::invalid: return "bad_value";
    default: return "unreadable";
  }
}

std::string_view kept_of(DataFile file, bool password_recovered) {
  switch (file) {
    case DataFile::settings: return "settings";
    case DataFile::accounts: return "accounts";
    case DataFile::app_lock: return password_recovered ? "password" : "reset";
  }
  return "";
}

// The web views whose pages show the notice.
constexpr std::string_view kNoticeViews[] = {kTabsLabel, kLoginLabel, kLockLabel, kSettingsLabel};

// Main thread: each open page that shows notices asks for them again.
void tell_notice_views(App& app, std::string_view except = {}) {
  auto& host = app.host();
  for (const auto label : kNoticeViews) {
    const std::string view(label);
    if (label == except || !host.has_webview(view)) continue;
    (void)host.eval(view, "try{if(typeof window.__ombrelinRefreshFileNotices==='function')"
                          "window.__ombrelinRefreshFileNotices();}catch(_){}");
  }
}

// Only the program's own windows that show the notice; never an account
// page, the popup or a call window.
bool notice_view(const Caller& caller) {
  return std::find(std::begin(kNoticeViews), std::end(kNoticeViews), caller.webview_label) != std::end(kNoticeViews);
}

struct DismissArgs {
  std::vector<std::string> ids;
  static constexpr auto json_fields = std::make_tuple(json_read::field("ids", &DismissArgs::ids));
};

Result<json> list_notices(Call& call, commands::NoArgs&) {
  json out = json::array();
  for (const auto& n : file_notices(call.app)) out.push_back(json(json_write::to_ojson(n)));
  return out;
}

Result<json> dismiss_notices(Call& call, DismissArgs& args) {
  if (auto st = dismiss_file_notices(call.app, args.ids); !st) return fail(st.error());
  tell_notice_views(call.app, call.caller.webview_label);
  return nullptr;
}

// Adds notice |n| of |file| (its reason, detail and kept filled in) under
// the id of its copy, and tells the windows that show notices.
void remember(App& app, DataFile file, const std::optional<std::filesystem::path>& copy,
              const std::string& copy_error, FileNotice n) {
  // Texts as the notices file keeps them (a path need not be UTF-8), so that
  // the id read back is the id made here.
  n.file = std::string(file_name(file));
  if (copy) {
    n.copy = text::utf8_lossy(copy->string());
    n.id = n.copy;
  } else {
    n.copy_error = text::utf8_lossy(copy_error);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    n.id = fmt::format("{} {}", n.file, ms);
  }
  const auto path = notices_path(app);
  {
    auto lock = fs::lock_file(path);
    auto notices = read_notices(path);
    if (std::none_of(notices.begin(), notices.end(), [&](const FileNotice& o) { return o.id == n.id; }))
      notices.push_back(std::move(n));
    if (notices.size() > kMaxNotices)
      notices.erase(notices.begin(), notices.end() - static_cast<std::ptrdiff_t>(kMaxNotices));
    if (auto st = write_notices(path, notices); !st)
      log::write_log_line("file-notices: the notice could not be kept: " + st.error().message);
  }
  // The pages already open learn of it; those opened later ask themselves.
  app.host().post_main([handle = app_handle(app)] { handle->with([](App& a) { tell_notice_views(a); }); });
}

}  // namespace

void remember_set_aside(App& app, DataFile file, const json_file::Rejection& rejection, bool password_recovered) {
  FileNotice n;
  n.reason = std::string(reason_of(rejection.why));
  n.detail = text::utf8_lossy(rejection.why.message);
  n.kept = std::string(kept_of(file, password_recovered));
  remember(app, file, rejection.copy, rejection.copy_error, std::move(n));
}

void remember_left_out(App& app, DataFile file, const std::vector<std::string>& keys,
                       const json_file::KeptFile& kept) {
  FileNotice n;
  n.reason = "values_left_out";
  for (const auto& key : keys) n.detail += (n.detail.empty() ? "" : ", ") + text::utf8_lossy(key);
  n.kept = "values";
  remember(app, file, kept.copy, kept.copy_error, std::move(n));
}

std::vector<FileNotice> file_notices(App& app) {
  const auto path = notices_path(app);
  auto lock = fs::lock_file(path);
  return read_notices(path);
}

Status dismiss_file_notices(App& app, const std::vector<std::string>& ids) {
  const auto path = notices_path(app);
  auto lock = fs::lock_file(path);
  auto notices = read_notices(path);
  const auto before = notices.size();
  std::erase_if(notices, [&](const FileNotice& n) { return std::find(ids.begin(), ids.end(), n.id) != ids.end(); });
  if (notices.size() == before) return {};
  return write_notices(path, notices);
}

void add_file_notice_commands(commands::CommandTable& table) {
  table.add(commands::sync_command<commands::NoArgs>("file_notices", notice_view, list_notices));
  table.add(commands::sync_command<DismissArgs>("dismiss_file_notices", notice_view, dismiss_notices));
}

}  // namespace vb
