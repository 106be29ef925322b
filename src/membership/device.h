#pragma once
// The device id the cloud API sees. Every account of accounts.json carries
// one (seat_device_id, made by accounts::new_device_id); the cloud API always
// sees that of the first account. Any thread but the main one is fine; the
// lookups read (and may write) accounts.json.

#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts_file.h"

namespace vb {
class App;
}

namespace vb::membership {

// The accounts of accounts.json, every one with a device id: the ids that
// were missing are made now and saved (a failed save is ignored; they then
// serve this call only).
std::vector<accounts::Account> accounts_with_device_ids(App& app);

// The device id of account |account_id|: accounts.json is loaded, every
// account without an id gets one (saved; a failed save is ignored) and the
// account's id is answered as stored. An id that is not in the file gets a
// fresh device id that is stored nowhere. Never fails.
std::string device_id_for_account(App& app, std::string_view account_id);

// The device id of every cloud request: that of the first account of
// accounts.json, or of the id "default" when the file holds no account.
std::string cloud_device_id(App& app);

}  // namespace vb::membership
