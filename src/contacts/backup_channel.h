#pragma once
// The contacts-backup channel between the settings window and an account
// page: the answer of one request, the requests still waiting for theirs (a
// managed state, one per process), and the four commands that carry them.
//
// The settings window asks (contacts_backup_call); the request is evaluated
// in the account's page, whose export script answers with
// contacts_backup_reply and may report contacts_backup_progress on the way.
// Every wait is bounded by a time-out that depends on the action.

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "core/result.h"
#include "framework/state.h"

namespace vb {
class App;
}

namespace vb::contacts {

// The answer of one contacts-backup request.
struct ContactsBackupReply {
  std::string req_id;
  bool ok = false;
  std::optional<nlohmann::json> data;
  std::optional<std::string> error;
};

// A request sent to an account page and not answered yet.
struct PendingBackupRequest {
  std::promise<ContactsBackupReply> reply;
  std::string webview_label;
};

// Request id → the waiting request. The lock is held only to insert or
// remove an entry. |dropped_logged| holds the ids (the most recent
// kMaxDroppedLogged) whose dropped messages were logged already, so that a
// page repeating one is logged once.
struct PendingBackupRequests {
  std::map<std::string, PendingBackupRequest> waiting;
  std::deque<std::string> dropped_logged;
};
inline constexpr std::size_t kMaxDroppedLogged = 256;
// The longest request id next_request_id makes ("cb_" and two 20-digit
// numbers). A page's message that names a longer one names no request: it
// is dropped unread and its id is never kept.
inline constexpr std::size_t kMaxRequestIdBytes = 44;
using PendingBackupState = Guarded<PendingBackupRequests>;

// The event that carries a page's progress to the settings window.
inline constexpr const char* kProgressEvent = "contacts-backup-progress";

// How long a call waits for the page's answer, by its (trimmed) action.
// Any thread.
[[nodiscard]] std::chrono::milliseconds reply_timeout(std::string_view action);

// A fresh request id "cb_<ms>_<n>": n counts the requests of this process,
// so no two calls share an id. Any thread.
[[nodiscard]] std::string next_request_id();

// The script evaluated in the account page for one request; the three values
// are written as JSON, never as code. Fails when they cannot be written.
[[nodiscard]] Result<std::string> request_script(const std::string& req_id, const std::string& action,
                                                 const nlohmann::json& payload);

// The reply as the page receives it: {"reqId","ok","data","error"} in this
// order, absent values as null.
[[nodiscard]] platform::Reply reply_json(const ContactsBackupReply& reply);

struct BackupCallArgs {
  std::string account_id;
  std::string action;
  std::optional<nlohmann::json> payload;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("accountId", &BackupCallArgs::account_id),
                      json_read::field("action", &BackupCallArgs::action),
                      json_read::field("payload", &BackupCallArgs::payload));
};

// The first step of contacts_backup_call once the caller has been admitted:
// checks the lock and arguments, sends the request and hands over the job
// that waits for the answer, at most |timeout| (reply_timeout of the action
// in the program; tests pass a short one). Main thread or a runtime task.
commands::TaskStep begin_backup_call(App& app, const BackupCallArgs& args,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Ends every call still waiting for |label|'s page with the error
// "cancelled" and forgets them; the page's late answers are then dropped.
// Answers how many were waiting, none when the map cannot be read. Any
// thread.
[[nodiscard]] std::optional<std::size_t> cancel_waiting(App& app, const std::string& label);

void add_contacts_backup_commands(commands::CommandTable& table);

}  // namespace vb::contacts
