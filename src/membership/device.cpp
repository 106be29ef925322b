#include "membership/device.h"

#include "accounts/accounts_file.h"

namespace vb::membership {

std::vector<accounts::Account> accounts_with_device_ids(App& app) {
  auto updated = accounts::update_accounts(
      app, [](accounts::AccountsFile& file) -> Result<bool> { return accounts::ensure_device_ids(file.accounts); });
  if (updated) return std::move(updated->accounts);
  // The file could not be saved: the ids made now serve this call only, and
  // the next call tries to save them again.
  auto file = accounts::load_accounts(app);
  accounts::ensure_device_ids(file.accounts);
  return std::move(file.accounts);
}

std::string device_id_for_account(App& app, std::string_view account_id) {
  for (const auto& account : accounts_with_device_ids(app))
    if (account.id == account_id) return account.seat_device_id;
  return accounts::new_device_id();
}

std::string cloud_device_id(App& app) {
  const auto list = accounts_with_device_ids(app);
  if (list.empty()) return accounts::new_device_id();
  return list.front().seat_device_id;
}

}  // namespace vb::membership
