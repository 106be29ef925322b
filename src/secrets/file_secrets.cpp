/*
 * Syncs a data file's secrets with the credential store; the take calls leave their outcome in
 * flags, so finish must come after the last of them to decide whether to rewrite the file.
 */
#include "secrets/file_secrets.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"

namespace vb::secrets {

Status keep_secret(CredentialStore& store, const SecretKey& key, std::string_view value) {
  auto current = store.get(key);
  // A missing entry compares as empty, so clearing a secret that was never stored ends here
  // without a delete.
  if (current && current->value_or("") == value) return {};
  Status st = current ? store_or_remove(store, key, value) : Status(std::unexpected(current.error()));
  if (!st && value.empty()) return {};
  return st;
}

void SecretMigration::take(const SecretKey& key, std::string& value) {
  if (!value.empty()) {
    found_ = true;
    // One failed write settles it for the whole file: no later success sets the flag back, and
    // finish then leaves the file as it is.
    if (!store_.set(key, value)) moved_ = false;
  } else if (auto stored = store_.get(key); !stored) {
    answered_ = false;
  } else if (*stored) {
    value = **stored;
  }
}

void SecretMigration::finish(const std::filesystem::path& file, std::string_view component,
                             const std::function<std::string()>& text) const {
  if (!found_) return;
  const auto name = file.filename().string();
  if (!moved_) {
    log::write_log_line(fmt::format("{}: secrets found in {} could not be moved to the system keyring; the file "
                                    "keeps them for now",
                                    component, name));
  } else if (auto st = fs::write_file_atomic(file, text()); !st) {
    log::write_log_line(fmt::format("{}: {} could not be rewritten without its secrets: {}", component, name,
                                    st.error().message));
  }
}

}  // namespace vb::secrets
