#pragma once
// The contacts-backup channel between the settings window and an account
// page: the answer of one request, and the requests still waiting for
// theirs (a managed state, one per process).

#include <future>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/state.h"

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
// remove an entry.
struct PendingBackupRequests {
  std::map<std::string, PendingBackupRequest> waiting;
};
using PendingBackupState = Guarded<PendingBackupRequests>;

}  // namespace vb::contacts
