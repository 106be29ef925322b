#pragma once
// Secrets that belong to a data file's records but live in the credential
// store: kept in step on save, and moved out of files written by older
// versions (which held them in the clear) on load. Any thread; the caller
// holds the data file's lock.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "secrets/credential_store.h"

namespace vb::secrets {

// Makes the entry hold |value| (empty: no entry); an entry that already
// holds it is left alone. An unreachable store fails only when there is a
// value to keep: clearing a secret the store cannot be asked about loses
// nothing.
[[nodiscard]] Status keep_secret(CredentialStore& store, const SecretKey& key, std::string_view value);

// The secrets of one data file as it was just read.
class SecretMigration {
 public:
  explicit SecretMigration(CredentialStore& store) : store_(store) {}
  // A value found in the file moves into the store; an empty one is taken
  // from the store (left empty when there is no entry or no store).
  void take(const SecretKey& key, std::string& value);
  // When the file held secrets: rewrites |file| at once with |text|() (the
  // file form, which leaves them out) if the store took every one; else logs
  // that the file keeps them for now (never losing one).
  void finish(const std::filesystem::path& file, std::string_view component,
              const std::function<std::string()>& text) const;
  // Whether the store answered every lookup (a value it could not give was
  // left empty).
  bool store_answered() const { return answered_; }

 private:
  CredentialStore& store_;
  bool found_ = false;
  bool moved_ = true;
  bool answered_ = true;
};

}  // namespace vb::secrets
