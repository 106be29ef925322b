#pragma once
// How a page command is declared: its name, whether it runs in the
// dispatcher or as a task, its argument record and its caller rule — once,
// in one table entry. Every value a command body sees has been read and
// checked here.
//
//   struct SetUnreadCountArgs {
//     std::uint32_t count;
//     static constexpr auto json_fields =
//         std::make_tuple(json_read::field("count", &SetUnreadCountArgs::count));
//   };
//   table.add(sync_command<SetUnreadCountArgs>("set_unread_count", rules::account_window,
//       [](Call& call, SetUnreadCountArgs& a) -> Result<json> { ... }));
//
// Argument keys are the camelCase names; std::optional members may be absent
// or null. The first missing or ill-typed argument answers the call with
//   "command <name> missing required key <key>"   or
//   "invalid args `<key>` for command `<name>`: <what was wrong>"
// before the caller rule and the body run.

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/page_lines.h"
#include "core/json_read.h"
#include "core/log.h"
#include "framework/runtime.h"
#include "core/result.h"
#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::commands {

using json = nlohmann::json;
using platform::Caller;
using platform::Reply;
using platform::InvokeRequest;
using platform::Responder;

// What a command body gets besides its arguments.
struct Call {
  App& app;
  Caller caller;
  std::string command;
};

// Answered when a caller rule refuses.
inline constexpr const char* kForbidden = "forbidden";

// A caller rule tests the calling web view's label.
using CallerRule = bool (*)(const Caller&);

namespace rules {
bool any(const Caller&);
// The caller is an account web view ("wa-<id>", not the popup, not a call window).
bool account_window(const Caller&);
// Anything but an account web view.
bool not_account_window(const Caller&);
}  // namespace rules

// ---- argument reading -------------------------------------------------------

template <typename Args>
std::expected<Args, std::string> read_args(std::string_view command, const json& args) {
  Args out{};
  std::string err;
  auto read_one = [&](const auto& f) -> bool {
    const json* value = nullptr;
    if (args.is_object()) {
      if (auto it = args.find(f.name); it != args.end()) value = &*it;
    }
    auto failure = json_read::read_field(value, out, f);
    if (!failure) return true;
    err = failure->missing ? fmt::format("command {} missing required key {}", command, f.name)
                           : fmt::format("invalid args `{}` for command `{}`: {}", f.name, command, failure->detail);
    return false;
  };
  std::apply([&](const auto&... f) { (void)(read_one(f) && ...); }, Args::json_fields);
  if (!err.empty()) return std::unexpected(std::move(err));
  return out;
}

// The same, taking the arguments' JSON values (a command's json members)
// out of |args| instead of copying them, so that a large call's tree is held
// once, not twice. Args from a page never hold the data files' duplicate-key
// markers; a value that does is copied without them as ever.
template <typename F>
struct field_member;
template <typename Owner, typename M>
struct field_member<json_read::Field<Owner, M>> {
  using type = M;
  static constexpr bool is_json = std::is_same_v<M, json> || std::is_same_v<M, std::optional<json>>;
};

template <typename Args>
std::expected<Args, std::string> read_args(std::string_view command, json&& args) {
  // Taken before the read and left as null, which reads at no cost; put in
  // place after it.
  std::vector<std::optional<json>> taken;
  auto take = [&](const auto& f) {
    std::optional<json> value;
    if constexpr (field_member<std::remove_cvref_t<decltype(f)>>::is_json) {
      if (args.is_object())
        if (const auto it = args.find(f.name); it != args.end() && !it->is_null() && !json_read::has_markers(*it)) {
          value = std::move(*it);
          *it = nullptr;
        }
    }
    taken.push_back(std::move(value));
  };
  std::apply([&](const auto&... f) { (take(f), ...); }, Args::json_fields);
  auto out = read_args<Args>(command, std::as_const(args));
  if (!out) return out;
  std::size_t i = 0;
  auto put = [&](const auto& f) {
    if constexpr (field_member<std::remove_cvref_t<decltype(f)>>::is_json)
      if (taken[i]) (*out).*(f.member) = std::move(*taken[i]);
    ++i;
  };
  std::apply([&](const auto&... f) { (put(f), ...); }, Args::json_fields);
  return out;
}

// A command without arguments.
struct NoArgs {
  static constexpr auto json_fields = std::make_tuple();
};

// ---- the table ----------------------------------------------------------------

enum class Kind { dispatcher, task };

struct CommandEntry {
  std::string name;
  Kind kind = Kind::dispatcher;
  // Runs the command for one request; answers through the responder (at once
  // for dispatcher commands, when its task ends for task commands).
  std::function<void(App&, InvokeRequest&&, Responder&&)> run;
  // Task commands: how the answer of a job that did not complete begins
  // ("translate join failed: ").
  std::string join_failure_prefix;
};

class CommandTable {
 public:
  // Adds an entry; a second entry of one name is a programming error.
  void add(CommandEntry entry);
  // Exact lookup: byte for byte, whole name, with letter case.
  [[nodiscard]] const CommandEntry* find(std::string_view name) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandEntry, Hash, std::equal_to<>> entries_;
};

// Lines each caller may log in a second, by whichever command: enough for
// any page's diagnostics, few enough that a page calling in a loop cannot
// bury the log or keep the disk busy. The rest are counted in one line once
// the second is over. An account page shares its lines with every window it
// opened (lines_source in page_lines.h).
inline constexpr std::size_t kCallerLinesPerSecond = 50;

// Makes every line logged on this thread, while the answer lives, a line of
// |caller|'s source (lines_source, page_lines.h; log::LinesOf): at most
// kCallerLinesPerSecond a second, counted with the window clock, the count
// of the dropped ones written when the second is over. Every command runs
// inside one, so a page's call cannot log more for it than dlog lets it,
// whichever module writes the lines and whichever of its account's windows
// calls.
[[nodiscard]] log::LinesOf lines_of(App& app, const Caller& caller);

// The same for a source lines_source named earlier: a task's lines are
// those of the account its caller belonged to when the call came.
[[nodiscard]] log::LinesOf lines_of_source(App& app, std::string source);

// Exceptions never cross the dispatcher: a body that throws is answered with
// this text prefix and the exception's message.
std::string internal_failure(std::string_view command, std::exception_ptr e);

// A command that runs in the dispatcher, on the main thread, and has answered
// when the dispatcher returns; it logs as the caller's lines (lines_of).
// Body: Result<json>(Call&, Args&), or Result<Reply> for a record whose keys
// keep their declared order.
template <typename Args, typename Body>
CommandEntry sync_command(std::string name, CallerRule rule, Body body) {
  CommandEntry e;
  e.name = name;
  e.kind = Kind::dispatcher;
  e.run = [name, rule, body = std::move(body)](App& app, InvokeRequest&& req, Responder&& resp) {
    const auto lines = lines_of(app, req.caller);
    auto args = read_args<Args>(name, std::move(req.args));
    if (!args) return resp.error(std::move(args.error()));
    if (!rule(req.caller)) return resp.error(kForbidden);
    Call call{app, std::move(req.caller), name};
    try {
      resp.reply(body(call, *args));
    } catch (...) {
      resp.error(internal_failure(name, std::current_exception()));
    }
  };
  return e;
}

// The slow part of a task command: runs on a blocking worker, right after
// the step that prepared it.
using Job = std::function<Result<Reply>()>;

// What a task's first step decides: answer now, or run a job and answer
// with its outcome.
struct TaskStep {
  std::optional<Result<Reply>> answer;
  Job job;
  static TaskStep now(Result<Reply> r) { return TaskStep{std::move(r), {}}; }
  static TaskStep run(Job j) { return TaskStep{std::nullopt, std::move(j)}; }
};

// Moves |task| onto a blocking worker of the application's runtime (created
// on first use), as work of |caller| (its web view's label): the workers are
// shared fairly between callers, so that one page's backlog never holds up
// another page's call. A task dropped because the runtime is stopping is
// destroyed without running.
void spawn_task(App& app, std::string_view caller, std::function<void()> task);

// Where a task command's task runs: among its caller's tasks, or (for a
// command whose job writes a data file and waits on no network) on a worker
// of the program's own, where nothing of any page holds it up and the end
// of the program runs it rather than dropping it (Runtime::spawn_own_task).
enum class Lane { caller, own };
// spawn_task, or the program's own worker for Lane::own.
void spawn_in(App& app, Lane lane, std::string_view caller, std::function<void()> task);

// A command that runs as a task on a blocking worker of the asynchronous
// runtime. The dispatcher only moves the request into the task. The task
// reads the arguments, applies the caller rule and calls |prepare|
// (TaskStep(Call&, Args&)), which gathers what it needs and answers at once
// or hands back one job; the job then runs on the same worker, so that a
// request is handed from thread to thread once, not twice. The step and the
// job log as the caller's lines (lines_of), of the source the caller had
// when the call came (a popup may change hands while the task waits). A
// step or job that throws is answered as join_failure_prefix + description
// (e.g. "translate join failed: job panicked: ...").
template <typename Args, typename Prepare>
CommandEntry task_command(std::string name, std::string join_failure_prefix, CallerRule rule,
                          Prepare prepare, Lane lane = Lane::caller) {
  CommandEntry e;
  e.name = name;
  e.kind = Kind::task;
  e.join_failure_prefix = join_failure_prefix;
  e.run = [name, join_failure_prefix, rule, prepare = std::move(prepare), lane](
              App& app, InvokeRequest&& req, Responder&& resp) {
    auto request = std::make_shared<InvokeRequest>(std::move(req));
    auto responder = std::make_shared<Responder>(std::move(resp));
    const std::string caller = request->caller.webview_label;
    const std::string source = lines_source(app, caller);
    spawn_in(app, lane, caller, [&app, name, join_failure_prefix, rule, prepare, request, responder, source] {
      const auto lines = lines_of_source(app, source);
      auto args = read_args<Args>(name, std::move(request->args));
      if (!args) return responder->error(std::move(args.error()));
      if (!rule(request->caller)) return responder->error(kForbidden);
      Call call{app, std::move(request->caller), name};
      try {
        TaskStep step = prepare(call, *args);
        if (step.answer) return responder->reply(std::move(*step.answer));
        responder->reply(step.job());
      } catch (...) {
        responder->error(join_failure_prefix + describe_exception(std::current_exception()));
      }
    });
  };
  return e;
}

}  // namespace vb::commands
