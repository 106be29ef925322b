/*
 * Reads, writes and deletes secrets through libsecret's blocking calls, finding an item by one
 * shared schema plus the service and account of its key. The store object holds no state of its
 * own. Each call collects its GError in a local holder, and a failure comes back as
 * Errc::unavailable with that error's message.
 */
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "core/glib_ptr.h"
#include "secrets/credential_store.h"

namespace vb::secrets {
namespace {

// One schema for every entry of the program: two string attributes.
const SecretSchema* schema() {
  // The schema name is matched along with the attributes, so items stored under one name are not
  // found under another. The null name ends the attribute list.
  static const SecretSchema s = {
      "app.ombrelin.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// |what| completes the sentence: "be read" gives "the system keyring could not be read: " and then
// the error's message.
Error unavailable(std::string_view what, const glib::GErrorOut& err) {
  return Error{Errc::unavailable,
               fmt::format("the system keyring could not {}: {}", what, err.message())};
}

// Frees a secret with libsecret's own function, which wipes it first.
struct SecretPasswordDeleter {
  void operator()(char* p) const { secret_password_free(p); }
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(const SecretKey& key) override {
    glib::GErrorOut err;
    std::unique_ptr<char, SecretPasswordDeleter> value(secret_password_lookup_sync(
        schema(), nullptr, err.out(), "service", key.service.c_str(), "account", key.account.c_str(), nullptr));
    // A null result means either a failure or no entry, so the error has to be checked first.
    if (err) return fail(unavailable("be read", err));
    if (!value) return std::optional<std::string>{};
    return std::optional<std::string>(value.get());
  }

  Status set(const SecretKey& key, std::string_view value) override {
    // libsecret takes a C string, and a string_view need not end in a null byte.
    const std::string owned(value);
    const std::string label = fmt::format("Vellumbrook {} {}", key.service, key.account);
    glib::GErrorOut err;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   owned.c_str(), nullptr, err.out(), "service",
                                                   key.service.c_str(), "account", key.account.c_str(), nullptr);
    if (err || !ok) return fail(unavailable("store a secret", err));
    return {};
  }

  Status remove(const SecretKey& key) override {
    glib::GErrorOut err;
    secret_password_clear_sync(schema(), nullptr, err.out(), "service", key.service.c_str(), "account",
                               key.account.c_str(), nullptr);
    // The clear call also returns false when nothing matched, so only the error marks a failure;
    // this is what lets deleting a missing entry succeed.
    if (err) return fail(unavailable("delete a secret", err));
    return {};
  }

  Status remove_all() override {
    // No attributes: every item of the program's schema.
    glib::GErrorOut err;
    secret_password_clear_sync(schema(), nullptr, err.out(), nullptr);
    if (err) return fail(unavailable("delete the secrets", err));
    return {};
  }
};

}  // namespace

Status store_or_remove(CredentialStore& store, const SecretKey& key, std::string_view value) {
  return value.empty() ? store.remove(key) : store.set(key, value);
}

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace vb::secrets
