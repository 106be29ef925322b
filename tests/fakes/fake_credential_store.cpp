/*
 * Keeps secrets in one map guarded by one mutex, so calls from several threads take turns. The
 * four store operations check a shared switch first and, while it is on, fail without touching the
 * map. Counting reads, copying the entries out and putting values in directly ignore that switch.
 */
#include "fakes/fake_credential_store.h"

namespace vb::testing {
namespace {
Error unavailable() { return Error{Errc::unavailable, "the system keyring could not be reached: test"}; }
}  // namespace

Result<std::optional<std::string>> FakeCredentialStore::get(const secrets::SecretKey& key) {
  std::lock_guard lock(mu_);
  // Counted before the switch is looked at, so failed reads count too.
  ++reads_;
  if (unavailable_) return fail(unavailable());
  auto it = entries_.find(key);
  // An absent key is a success holding an empty optional, not an error.
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Status FakeCredentialStore::set(const secrets::SecretKey& key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (unavailable_) return fail(unavailable());
  entries_[key] = std::string(value);
  return {};
}

Status FakeCredentialStore::remove(const secrets::SecretKey& key) {
  std::lock_guard lock(mu_);
  if (unavailable_) return fail(unavailable());
  // Removing an absent key succeeds too.
  entries_.erase(key);
  return {};
}

Status FakeCredentialStore::remove_all() {
  std::lock_guard lock(mu_);
  if (unavailable_) return fail(unavailable());
  entries_.clear();
  return {};
}

int FakeCredentialStore::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

void FakeCredentialStore::set_unavailable(bool on) {
  std::lock_guard lock(mu_);
  unavailable_ = on;
}

std::map<secrets::SecretKey, std::string> FakeCredentialStore::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

void FakeCredentialStore::put(const secrets::SecretKey& key, std::string value) {
  std::lock_guard lock(mu_);
  entries_[key] = std::move(value);
}

}  // namespace vb::testing
