#include <map>
#include <mutex>

#include "secrets/credential_store.h"

namespace vb::secrets {
namespace {

// Remembers what the inner store answered, so that a command that reads the
// settings several times asks the keyring once per entry. Only this program
// writes its entries, and every write goes through here and updates the copy.
// A failed call leaves nothing remembered for its entry: the next read asks
// the store again. One lock around every call: a read that races a write
// never puts back the value the write replaced.
class CachedStore final : public CredentialStore {
 public:
  explicit CachedStore(std::unique_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}

  Result<std::optional<std::string>> get(const SecretKey& key) override {
    std::lock_guard lock(mu_);
    if (const auto it = known_.find(key); it != known_.end()) return it->second;
    auto value = inner_->get(key);
    if (value) known_[key] = *value;
    return value;
  }

  Status set(const SecretKey& key, std::string_view value) override {
    std::lock_guard lock(mu_);
    auto done = inner_->set(key, value);
    if (done)
      known_[key] = std::string(value);
    else
      known_.erase(key);
    return done;
  }

  Status remove(const SecretKey& key) override {
    std::lock_guard lock(mu_);
    auto done = inner_->remove(key);
    if (done)
      known_[key] = std::nullopt;
    else
      known_.erase(key);
    return done;
  }

  // Every entry of ours is gone afterwards (or, on failure, unknown): the
  // copy is dropped either way.
  Status remove_all() override {
    std::lock_guard lock(mu_);
    known_.clear();
    return inner_->remove_all();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<CredentialStore> inner_;
  std::map<SecretKey, std::optional<std::string>> known_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_cached_store(std::unique_ptr<CredentialStore> inner) {
  return std::make_unique<CachedStore>(std::move(inner));
}

}  // namespace vb::secrets
