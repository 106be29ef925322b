#include "contacts/backup_channel.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "accounts/accounts_file.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "windows/main_call.h"

namespace vb::contacts {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPendingLock = "pending_lock";
constexpr const char* kBadArgs = "bad_args";

bool settings_window(const platform::Caller& caller) { return caller.webview_label == kSettingsLabel; }

// Setup manages the map; a command that runs before it still gets one.
std::shared_ptr<PendingBackupState> pending_state(App& app) {
  return app.states().get_or_manage_new<PendingBackupState>();
}

ContactsBackupReply failed_reply(std::string req_id, std::string error) {
  ContactsBackupReply r;
  r.req_id = std::move(req_id);
  r.ok = false;
  r.error = std::move(error);
  return r;
}

// Removes the entry of |req_id|; a poisoned map is left alone.
void forget(PendingBackupState& state, const std::string& req_id) {
  static_cast<void>(state.with([&](PendingBackupRequests& p) { p.waiting.erase(req_id); }));
}

// Whether |req_id| is a request sent to |label| and still waiting. A message
// that fails this is dropped; the first such message of an id is logged.
// Answers none when the map cannot be read (poisoned).
std::optional<bool> check_sender(PendingBackupState& state, const std::string& req_id, const std::string& label,
                                 std::string_view what) {
  // Every over-long id is logged as one: a page cannot fill the list of
  // logged ids with its own long texts.
  const bool too_long = req_id.size() > kMaxRequestIdBytes;
  const std::string kept = too_long ? std::string("(too long)") : req_id;
  bool log_it = false;
  auto pending = state.with([&](PendingBackupRequests& p) {
    if (!too_long) {
      const auto it = p.waiting.find(req_id);
      if (it != p.waiting.end() && it->second.webview_label == label) return true;
    }
    auto& logged = p.dropped_logged;
    if (std::find(logged.begin(), logged.end(), kept) == logged.end()) {
      log_it = true;
      logged.push_back(kept);
      if (logged.size() > kMaxDroppedLogged) logged.pop_front();
    }
    return false;
  });
  if (!pending) return std::nullopt;
  if (log_it)
    log::write_log_line(fmt::format("contacts_backup: dropped {} req={} from {}: not a request waiting for it", what,
                                    log::page_text(kept, 64), label));
  return *pending;
}

// ---- contacts_backup_reply ---------------------------------------------------

struct ReplyArgs {
  std::string req_id;
  bool ok = false;
  std::optional<json> data;
  std::optional<std::string> error;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("reqId", &ReplyArgs::req_id), json_read::field("ok", &ReplyArgs::ok),
      json_read::field("data", &ReplyArgs::data), json_read::field("error", &ReplyArgs::error));
};

Result<json> backup_reply(commands::Call& call, ReplyArgs& args) {
  auto state = pending_state(call.app);
  // Late, unknown, repeated, or another page's request: dropped.
  const auto pending = check_sender(*state, args.req_id, call.caller.webview_label, "reply");
  if (!pending) return fail(Errc::internal, kPendingLock);
  if (!*pending) return json(nullptr);
  std::optional<std::promise<ContactsBackupReply>> target;
  auto taken = state->with([&](PendingBackupRequests& p) {
    auto it = p.waiting.find(args.req_id);
    // Taken by a reply that came in between.
    if (it == p.waiting.end() || it->second.webview_label != call.caller.webview_label) return;
    target.emplace(std::move(it->second.reply));
    p.waiting.erase(it);
  });
  if (!taken) return fail(Errc::internal, kPendingLock);
  if (target) {
    ContactsBackupReply reply;
    reply.req_id = args.req_id;
    reply.ok = args.ok;
    reply.data = std::move(args.data);
    reply.error = std::move(args.error);
    try {
      target->set_value(std::move(reply));
    } catch (const std::future_error&) {
      // The waiting side is gone: nothing to hand over.
    }
  }
  return json(nullptr);
}

// ---- contacts_backup_progress ------------------------------------------------

struct ProgressArgs {
  std::string req_id;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::optional<std::string> message;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("reqId", &ProgressArgs::req_id), json_read::field("current", &ProgressArgs::current),
      json_read::field("total", &ProgressArgs::total), json_read::field("message", &ProgressArgs::message));
};

Result<json> backup_progress(commands::Call& call, ProgressArgs& args) {
  // Only the page a request went to reports its progress, and only while it
  // waits: no page can drive the progress of another's export. It goes to
  // the settings window alone, which started the request; account pages
  // never learn about each other's exports.
  const auto pending = check_sender(*pending_state(call.app), args.req_id, call.caller.webview_label, "progress");
  if (!pending) return fail(Errc::internal, kPendingLock);
  if (!*pending) return json(nullptr);
  const auto& emit = call.app.hooks().emit_event_to;
  if (!emit) return fail(Errc::unavailable, "no event delivery");
  json payload = {{"reqId", args.req_id},
                  {"current", args.current},
                  {"total", args.total},
                  {"message", args.message.value_or("")}};
  emit(kProgressEvent, payload, std::string(kSettingsLabel));
  return json(nullptr);
}

// ---- contacts_backup_cancel --------------------------------------------------

struct CancelArgs {
  std::string account_id;
  static constexpr auto json_fields = std::make_tuple(json_read::field("accountId", &CancelArgs::account_id));
};

// The user's Cancel in the settings window: the calls waiting for the
// account's page end at once, so that no worker waits out a page that keeps
// the export going. Allowed while locked: it only lets go.
Result<json> backup_cancel(commands::Call& call, CancelArgs& args) {
  const std::string account_id(text::trim(args.account_id));
  if (account_id.empty()) return fail(Errc::invalid, kBadArgs);
  const auto ended = cancel_waiting(call.app, "wa-" + account_id);
  if (!ended) return fail(Errc::internal, kPendingLock);
  if (*ended)
    log::write_log_line(fmt::format("contacts_backup: cancelled {} waiting for wa-{}", *ended,
                                    log::page_text(account_id, 64)));
  return json(*ended);
}

// ---- list_open_account_tabs --------------------------------------------------

// Each row also says whether it is the account the main window shows, so
// that the panel offers that one first.
Result<json> list_open_account_tabs(commands::Call& call, commands::NoArgs&) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error().code, kLocked);
  const auto file = accounts::load_accounts(call.app);
  std::string active;
  if (auto state = call.app.states().try_get<Guarded<ActiveAccountLabel>>()) active = state->get().label;
  std::vector<std::pair<std::string, std::string>> rows;  // (name, id)
  for (const auto& a : file.accounts)
    if (call.app.host().has_webview("wa-" + a.id)) rows.emplace_back(a.name, a.id);
  std::sort(rows.begin(), rows.end());
  json out = json::array();
  for (const auto& [name, id] : rows) out.push_back({{"id", id}, {"name", name}, {"active", "wa-" + id == active}});
  return out;
}

}  // namespace

std::chrono::milliseconds reply_timeout(std::string_view action) {
  // A part of an export is answered from what the page already holds.
  if (action == "PING" || action == "STOP_COLLECT" || action == "PAGE_DATA_GET" || action == "PAGE_DATA_SET" ||
      action == "EXPORT_PART")
    return 15s;
  if (action == "GET_META") return 180s;
  return 600s;
}

std::string next_request_id() {
  static std::atomic<std::uint64_t> counter{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  return fmt::format("cb_{}_{}", ms, counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

Result<std::string> request_script(const std::string& req_id, const std::string& action, const json& payload) {
  std::string id_text, action_text, payload_text;
  try {
    const auto replace = json::error_handler_t::replace;
    id_text = json(req_id).dump(-1, ' ', false, replace);
    action_text = json(action).dump(-1, ' ', false, replace);
    payload_text = payload.dump(-1, ' ', false, replace);
  } catch (const std::exception& e) {
    return fail(Errc::invalid, e.what());
  }
  return fmt::format(
      "(function(){{var reqId={},action={},payload={};"
      "function inv(){{try{{var g=window.__VELLUM__;if(g&&g.core&&typeof g.core.invoke==='function')"
      "return g.core.invoke;var n=window.__VELLUM_INTERNALS__;if(n&&typeof n.invoke==='function')"
      "return n.invoke;}}catch(_){{}}return null;}}"
      "function answer(error){{var f=inv();if(!f)return;"
      "Promise.resolve(f('contacts_backup_reply',{{reqId:reqId,ok:false,data:null,error:error}}))"
      ".catch(function(){{}});}}"
      "try{{var fn=window.__ombrelinContactExportRpc;"
      "if(typeof fn!=='function'){{answer('no_rpc');return;}}"
      "fn(reqId,action,payload);}}catch(e){{try{{"
      "answer(e&&e.message?String(e.message):String(e));}}catch(_){{}}}}}})();",
      id_text, action_text, payload_text);
}

platform::Reply reply_json(const ContactsBackupReply& reply) {
  platform::Reply out = platform::Reply::object();
  out["reqId"] = reply.req_id;
  out["ok"] = reply.ok;
  out["data"] = reply.data ? platform::Reply(*reply.data) : platform::Reply(nullptr);
  out["error"] = reply.error ? platform::Reply(*reply.error) : platform::Reply(nullptr);
  return out;
}

commands::TaskStep begin_backup_call(App& app, const BackupCallArgs& args,
                                     std::optional<std::chrono::milliseconds> timeout) {
  using commands::TaskStep;
  if (auto s = ensure_unlocked(app); !s) return TaskStep::now(fail(s.error().code, kLocked));
  const std::string account_id(text::trim(args.account_id));
  const std::string action(text::trim(args.action));
  if (account_id.empty() || action.empty()) return TaskStep::now(fail(Errc::invalid, kBadArgs));

  const std::string label = "wa-" + account_id;
  const std::string req_id = next_request_id();
  const json payload = args.payload && !args.payload->is_null() ? *args.payload : json::object();
  auto script = request_script(req_id, action, payload);
  if (!script) return TaskStep::now(std::unexpected(script.error()));
  const auto wait = timeout.value_or(reply_timeout(action));

  auto state = pending_state(app);
  std::promise<ContactsBackupReply> promise;
  auto future = std::make_shared<std::future<ContactsBackupReply>>(promise.get_future());
  auto pending = std::make_shared<std::optional<PendingBackupRequest>>(PendingBackupRequest{std::move(promise), label});

  // Web views live on the main thread: the look-up, the entry and the
  // evaluation happen there, in this order.
  using Sent = Result<std::optional<platform::Reply>>;  // a reply: answered at once
  auto sent = windows::run_on_main<Sent>(
      app_handle(app), [state, pending, label, req_id, script = *script](App& a) -> Sent {
        if (!a.host().has_webview(label)) return Sent(std::optional<platform::Reply>(reply_json(failed_reply("", "no_whatsapp_tab"))));
        auto inserted = state->with([&](PendingBackupRequests& p) {
          // Ids never repeat within a process; a replaced entry would end
          // its waiting call with "cancelled".
          p.waiting.insert_or_assign(req_id, std::move(**pending));
        });
        if (!inserted) return fail(Errc::internal, kPendingLock);
        if (auto evaluated = a.host().eval(label, script); !evaluated) {
          forget(*state, req_id);
          return Sent(std::optional<platform::Reply>(
              reply_json(failed_reply(req_id, "eval_failed:" + evaluated.error().message))));
        }
        return Sent(std::optional<platform::Reply>());
      });
  if (!sent) {
    forget(*state, req_id);
    return TaskStep::now(reply_json(failed_reply(req_id, "eval_failed:the program is shutting down")));
  }
  if (!*sent) return TaskStep::now(std::unexpected(sent->error()));
  if (**sent) return TaskStep::now(std::move(***sent));
  log::write_log_line(fmt::format("contacts_backup: sent action={} req={}", log::page_text(action), req_id));

  return TaskStep::run([state, future, req_id, wait]() -> Result<platform::Reply> {
    if (future->wait_for(wait) != std::future_status::ready) {
      forget(*state, req_id);
      return reply_json(failed_reply(req_id, "timeout"));
    }
    try {
      return reply_json(future->get());
    } catch (const std::future_error&) {
      return reply_json(failed_reply(req_id, "cancelled"));
    }
  });
}

std::optional<std::size_t> cancel_waiting(App& app, const std::string& label) {
  std::vector<std::pair<std::string, std::promise<ContactsBackupReply>>> ended;
  auto taken = pending_state(app)->with([&](PendingBackupRequests& p) {
    for (auto it = p.waiting.begin(); it != p.waiting.end();) {
      if (it->second.webview_label != label) {
        ++it;
        continue;
      }
      ended.emplace_back(it->first, std::move(it->second.reply));
      it = p.waiting.erase(it);
    }
  });
  if (!taken) return std::nullopt;
  for (auto& [req_id, reply] : ended) {
    try {
      reply.set_value(failed_reply(req_id, "cancelled"));
    } catch (const std::future_error&) {
      // The waiting side is gone already.
    }
  }
  return ended.size();
}

void add_contacts_backup_commands(commands::CommandTable& table) {
  using commands::sync_command;
  using commands::task_command;
  namespace rules = commands::rules;
  table.add(task_command<BackupCallArgs>("contacts_backup_call", "contacts_backup task failed: ", settings_window,
                                         [](commands::Call& call, BackupCallArgs& args) {
                                           return begin_backup_call(call.app, args);
                                         }));
  // A reply carries an account page's whole export (framework/call_sizes.h):
  // it is read and handed over on a worker, so that the main thread never
  // copies or frees it.
  table.add(task_command<ReplyArgs>("contacts_backup_reply", "contacts_backup_reply join failed: ",
                                    rules::account_window, [](commands::Call& call, ReplyArgs& args) {
                                      auto done = backup_reply(call, args);
                                      if (!done) return commands::TaskStep::now(fail(std::move(done.error())));
                                      return commands::TaskStep::now(platform::Reply(*done));
                                    }));
  table.add(sync_command<ProgressArgs>("contacts_backup_progress", rules::account_window, backup_progress));
  table.add(sync_command<commands::NoArgs>("list_open_account_tabs", settings_window, list_open_account_tabs));
  table.add(sync_command<CancelArgs>("contacts_backup_cancel", settings_window, backup_cancel));
}

}  // namespace vb::contacts
