#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <libsecret/secret.h>

#include "fakes/temp_env.h"
#include "secrets/credential_store.h"

namespace vb::secrets {
namespace {

// End to end against the desktop's Secret Service: the test session
// (scripts/with-session.sh) runs a private bus with an unlocked keyring.
TEST(SecretService, StoresReadsReplacesAndDeletesAnEntry) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus)
    GTEST_SKIP() << "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset); run inside scripts/with-session.sh";
  auto store = make_secret_service_store();
  const SecretKey key{"vellumbrook.test." + std::to_string(::getpid()), "deepl_api_key"};
  const SecretKey other{key.service, "chatgpt_api_key"};

  auto none = store->get(key);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);

  ASSERT_TRUE(store->set(key, "k-1 with spaces, ünïcode"));
  ASSERT_TRUE(store->set(other, "other"));
  EXPECT_EQ(store->get(key).value(), "k-1 with spaces, ünïcode");
  ASSERT_TRUE(store_or_remove(*store, key, "k-2"));
  EXPECT_EQ(store->get(key).value(), "k-2");
  EXPECT_EQ(store->get(other).value(), "other");

  ASSERT_TRUE(store_or_remove(*store, key, ""));
  EXPECT_EQ(store->get(key).value(), std::nullopt);
  EXPECT_TRUE(store->remove(key));  // deleting again succeeds
  EXPECT_EQ(store->get(other).value(), "other");
  ASSERT_TRUE(store->remove(other));
}

// The reset removes every item of the program and no other program's.
TEST(SecretService, RemoveAllTakesEveryItemOfOursAndNoOneElses) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session bus; run inside scripts/with-session.sh";
  static const SecretSchema foreign = {
      "org.example.Other", SECRET_SCHEMA_NONE, {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}, 0,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "other program", "theirs", nullptr,
                                         nullptr, "account", "x", nullptr));
  auto store = make_secret_service_store();
  const SecretKey keys[] = {{"vellumbrook.membership", "token"},
                            {"app.ombrelin.desktop.settings", "deepl_api_key"},
                            {"app.ombrelin.desktop.proxy", "acct-1"}};
  for (const auto& k : keys) ASSERT_TRUE(store->set(k, "secret"));
  ASSERT_TRUE(store->remove_all());
  for (const auto& k : keys) EXPECT_EQ(store->get(k).value(), std::nullopt) << k.service;
  char* theirs = secret_password_lookup_sync(&foreign, nullptr, nullptr, "account", "x", nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_STREQ(theirs, "theirs");
  secret_password_free(theirs);
  secret_password_clear_sync(&foreign, nullptr, nullptr, "account", "x", nullptr);
  EXPECT_TRUE(store->remove_all()) << "nothing left to remove is no failure";
}

TEST(SecretService, AnUnreachableStoreIsAClearError) {
  vb::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellumbrook-test-bus");
  vb::testing::ScopedEnv display("DISPLAY", std::nullopt);
  auto store = make_secret_service_store();
  auto r = store->get({"vellumbrook.test", "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Errc::unavailable);
  EXPECT_TRUE(r.error().message.starts_with("the system keyring could not be read: ")) << r.error().message;
  auto w = store->set({"vellumbrook.test", "x"}, "v");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, Errc::unavailable);
}

}  // namespace
}  // namespace vb::secrets
