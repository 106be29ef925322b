#include <gtest/gtest.h>

#include "fakes/fake_credential_store.h"
#include "secrets/credential_store.h"

namespace vb::secrets {
namespace {

using testing::FakeCredentialStore;

struct Cached {
  FakeCredentialStore* fake;
  std::unique_ptr<CredentialStore> store;
};
Cached make() {
  auto fake = std::make_unique<FakeCredentialStore>();
  auto* raw = fake.get();
  return {raw, make_cached_store(std::move(fake))};
}

TEST(CachedStore, ReadsEachEntryOnceAndFollowsTheProgramsOwnWrites) {
  auto [fake, store] = make();
  const SecretKey key{"vellumbrook.settings", "deepl_api_key"};
  const SecretKey missing{"vellumbrook.settings", "chatgpt_api_key"};
  fake->put(key, "k-1");

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(store->get(key).value(), "k-1");
    EXPECT_EQ(store->get(missing).value(), std::nullopt);  // "no entry" is remembered too
  }
  EXPECT_EQ(fake->reads(), 2);

  ASSERT_TRUE(store->set(key, "k-2"));
  ASSERT_TRUE(store->set(missing, "c-1"));
  EXPECT_EQ(store->get(key).value(), "k-2");
  EXPECT_EQ(store->get(missing).value(), "c-1");
  ASSERT_TRUE(store->remove(key));
  EXPECT_EQ(store->get(key).value(), std::nullopt);
  EXPECT_EQ(fake->reads(), 2);
  EXPECT_EQ(fake->entries().count(key), 0u);
  EXPECT_EQ(fake->entries().at(missing), "c-1");
}

TEST(CachedStore, AFailedCallIsNotRememberedAndTheNextReadAsksAgain) {
  auto [fake, store] = make();
  const SecretKey key{"vellumbrook.settings", "deepl_api_key"};
  fake->put(key, "k-1");

  fake->set_unavailable(true);
  EXPECT_FALSE(store->get(key));
  fake->set_unavailable(false);
  EXPECT_EQ(store->get(key).value(), "k-1");
  EXPECT_EQ(fake->reads(), 2);

  // A write the store refused leaves the entry unknown rather than guessed.
  fake->set_unavailable(true);
  EXPECT_FALSE(store->set(key, "k-2"));
  fake->set_unavailable(false);
  EXPECT_EQ(store->get(key).value(), "k-1");
  EXPECT_EQ(fake->reads(), 3);
}

}  // namespace
}  // namespace vb::secrets
