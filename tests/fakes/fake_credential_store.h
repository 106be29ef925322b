#pragma once
// An in-memory credential store for unit tests, with a switch that makes
// every call fail as an unreachable keyring does. Any thread.

#include <map>
#include <mutex>
#include <optional>

#include "secrets/credential_store.h"

namespace vb::testing {

class FakeCredentialStore final : public secrets::CredentialStore {
 public:
  Result<std::optional<std::string>> get(const secrets::SecretKey& key) override;
  Status set(const secrets::SecretKey& key, std::string_view value) override;
  Status remove(const secrets::SecretKey& key) override;
  Status remove_all() override;

  // When true every call fails with Errc::unavailable.
  void set_unavailable(bool on);
  // The entries as they are now.
  std::map<secrets::SecretKey, std::string> entries() const;
  // Calls of get() so far, failed ones included.
  int reads() const;
  // Direct access for arranging a test.
  void put(const secrets::SecretKey& key, std::string value);

 private:
  mutable std::mutex mu_;
  bool unavailable_ = false;
  int reads_ = 0;
  std::map<secrets::SecretKey, std::string> entries_;
};

}  // namespace vb::testing
