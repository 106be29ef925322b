#pragma once
// Secrets at rest: engine API keys, proxy passwords and the cloud session's
// credentials live in the system's credential store, never in a data file or
// the log. One entry per value, addressed by a service and an account name.
//
// On Linux the store is the desktop's Secret Service (gnome-keyring, KWallet)
// through libsecret. Unit tests use the in-memory fake of tests/fakes/.
// Any thread; every call blocks until the store has answered.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::secrets {

// The address of one entry. |service| names the kind of secret (for
// example "vellumbrook.settings"), |account| the value within it (for
// example "deepl_api_key" or an account id).
struct SecretKey {
  std::string service;
  std::string account;
  friend bool operator==(const SecretKey&, const SecretKey&) = default;
  friend auto operator<=>(const SecretKey&, const SecretKey&) = default;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored value, or none when there is no entry. Errc::unavailable when
  // the store cannot be reached (no session bus, no keyring service, a
  // locked keyring that cannot be opened).
  [[nodiscard]] virtual Result<std::optional<std::string>> get(const SecretKey& key) = 0;
  // Creates or replaces the entry.
  [[nodiscard]] virtual Status set(const SecretKey& key, std::string_view value) = 0;
  // Deletes the entry; deleting a missing entry succeeds.
  [[nodiscard]] virtual Status remove(const SecretKey& key) = 0;
  // Deletes every entry of the program (the reset of the app), whatever its
  // service and account; entries of other programs stay.
  [[nodiscard]] virtual Status remove_all() = 0;
};

// Writes |value| into the entry, or deletes the entry when |value| is empty.
[[nodiscard]] Status store_or_remove(CredentialStore& store, const SecretKey& key, std::string_view value);

// The Secret Service store (libsecret). Creating it connects to nothing; the
// first call does, and a failure comes back from that call.
std::unique_ptr<CredentialStore> make_secret_service_store();

// |inner| behind a copy in memory: each entry is read from |inner| once, and
// every write made through the returned store updates the copy. Entries
// written to |inner| by anything else are not seen until the program restarts.
std::unique_ptr<CredentialStore> make_cached_store(std::unique_ptr<CredentialStore> inner);

}  // namespace vb::secrets
