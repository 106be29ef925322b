#include "accounts/accounts_file.h"

#include "lib/load_problems.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <regex>
#include <set>
#include <thread>

#include "fakes/test_app.h"

namespace vb::accounts {
namespace {

using json = nlohmann::json;
using vb::testing::read_file;
using vb::testing::TestApp;

std::string golden(const std::string& name) { return testing::source_file("tests/accounts/golden/" + name); }

class AccountsFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return t_.data_dir() / "accounts.json"; }
  AccountsFile load_text(const std::string& text) {
    t_.write_data_file("accounts.json", text);
    return load_accounts(t_.app());
  }
  std::vector<std::string> rejected_copies() const { return t_.rejected_copies("accounts.json"); }
  static Account account(std::string id, std::uint32_t order) {
    Account a;
    a.id = std::move(id);
    a.name = "n";
    a.order = order;
    return a;
  }
  TestApp t_;
};

// An account as the page would see it, with one field changed by |text|.
constexpr const char* kMinimal = R"({"id":"acct-1","name":"A","order":1})";

TEST_F(AccountsFileTest, WritesTheExactFileBytesAndKeepsPasswordsInTheStore) {
  AccountsFile f;
  f.accounts[0].seat_device_id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  Account a;
  a.id = "acct-1";
  a.name = "Sales \"EU\"";
  a.profile_name = "Zoë";
  a.order = 1;
  a.store_uuid = StoreUuid{0, 1, 2, 3, 4, 5, 70, 7, 136, 9, 10, 11, 12, 13, 14, 255};
  a.notifications_enabled = false;
  a.proxy = ProxyEndpoint{ProxyScheme::socks5, " 10.0.0.2 ", 1080, "bob", "s3cret"};
  a.zoom = 1.5;
  f.accounts.push_back(a);
  f.next_seq = 2;
  ASSERT_TRUE(save_accounts(t_.app(), f));
  EXPECT_EQ(read_file(file()), golden("accounts_two.json"));
  EXPECT_EQ(t_.store().entries().at(proxy_password_key("acct-1")), "s3cret");
  EXPECT_EQ(load_accounts(t_.app()), f);
}

TEST_F(AccountsFileTest, ReadsValidFilesAsTheyAreAndAnyInvalidOneAsTheDefault) {
  struct Case {
    std::string text;
    bool valid;
    std::function<void(const AccountsFile&)> check;
  };
  auto with = [](const std::string& extra) {
    return std::string(R"({"accounts":[{"id":"acct-1","name":"A","order":1)") + extra + "}]}";
  };
  const Case cases[] = {
      {"{}", true, [](const AccountsFile& f) { EXPECT_EQ(f, default_accounts_file()); }},
      {R"({"next_seq":5})", true,
       [](const AccountsFile& f) {
         ASSERT_EQ(f.accounts.size(), 1u);
         EXPECT_EQ(f.accounts[0].id, "default");
         EXPECT_EQ(f.next_seq, 5u);
       }},
      {R"({"accounts":[]})", true, [](const AccountsFile& f) { EXPECT_TRUE(f.accounts.empty()); }},
      {R"({"accounts":[{"id":"a","name":"A"}]})", 
       true, [](const AccountsFile& f) { ASSERT_EQ(f.accounts.size(), 1u); }},
      {with(R"(,"store_uuid":[1,2,3])"), 
       true, [](const AccountsFile& f) { ASSERT_EQ(f.accounts.size(), 1u); }},
      {with(R"(,"store_uuid":null)"), true, [](const AccountsFile& f) { EXPECT_FALSE(f.accounts[0].store_uuid); }},
      {with(R"(,"store_uuid":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,256])"), 
       true, [](const AccountsFile& f) { ASSERT_EQ(f.accounts.size(), 1u); }},
      {with(R"(,"seat_device_id":null)"), 
       true, [](const AccountsFile& f) { ASSERT_EQ(f.accounts.size(), 1u); }},
      {with(""), true,
       [](const AccountsFile& f) {
         const Account& a = f.accounts[0];
         EXPECT_EQ(a.seat_device_id, "");
         EXPECT_TRUE(a.notifications_enabled);
         EXPECT_FALSE(a.fingerprint || a.proxy || a.profile_name || a.store_uuid);
         EXPECT_EQ(a.zoom, 1.0);
         EXPECT_EQ(f.next_seq, 1u);
       }},
      {with(R"(,"zoom":null)"), 
       true, [](const AccountsFile& f) { ASSERT_EQ(f.accounts.size(), 1u); }},
      {with(R"(,"zoom":1)"), true, [](const AccountsFile& f) { EXPECT_EQ(f.accounts[0].zoom, 1.0); }},
      {with(R"(,"order":-1)"), false, nullptr},
      {with(R"(,"profile_name":null,"fingerprint":null,"proxy":null)"), true, nullptr},
      {with(R"(,"proxy":{"host":"h"})"), true,
       [](const AccountsFile& f) {
         EXPECT_EQ(f.accounts[0].proxy, (ProxyEndpoint{ProxyScheme::http, "h", 0, "", ""}));
       }},
      {with(R"(,"proxy":{"scheme":"HTTP","host":"h"})"), false, nullptr},
      {with(R"(,"proxy":{"host":"h","port":70000})"), false, nullptr},
      {with(R"(,"name":"B")"), false, nullptr},  // a key given twice
      {with(R"(,"extra":{"nested":[1]})"), true, nullptr},
      {R"({"accounts":[["acct-1","A",null,3]],"next_seq":4})", true,
       [](const AccountsFile& f) {
         EXPECT_EQ(f.accounts[0].id, "acct-1");
         EXPECT_EQ(f.accounts[0].order, 3u);
       }},
      {R"({"accounts":[["acct-1","A"]]})", false, nullptr},
      {R"([[],9])", true, [](const AccountsFile& f) { EXPECT_EQ(f.next_seq, 9u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AccountsFile f = load_text(c.text);
    if (c.valid) {
      if (c.check) c.check(f);
      EXPECT_TRUE(std::filesystem::exists(file()));
    } else {
      EXPECT_EQ(f, default_accounts_file());
      EXPECT_FALSE(std::filesystem::exists(file()));
    }
  }
}

// Each value of an account the program cannot use costs only that value:
// the accounts all load, the notice names the account's value, and the
// file as it was is kept aside.
TEST_F(AccountsFileTest, LeavesOutOnlyTheValuesItCannotUse) {
  const struct Case {
    std::string key;
    json value;
    std::function<void(const Account&)> check;
  } cases[] = {
      {"name", "Work\nEvil", [](const Account& a) { EXPECT_EQ(a.name, "WhatsApp"); }},
      {"name", std::string(5000, 'n'), [](const Account& a) { EXPECT_EQ(a.name, "WhatsApp"); }},
      {"name", 12, [](const Account& a) { EXPECT_EQ(a.name, "WhatsApp"); }},
      {"profile_name", "a\x01b", [](const Account& a) { EXPECT_FALSE(a.profile_name); }},
      {"zoom", 40.0, [](const Account& a) { EXPECT_EQ(a.zoom, 1.0); }},
      {"zoom", "big", [](const Account& a) { EXPECT_EQ(a.zoom, 1.0); }},
      {"seat_device_id", 7, [](const Account& a) { EXPECT_EQ(a.seat_device_id, ""); }},
      {"notifications_enabled", "off", [](const Account& a) { EXPECT_TRUE(a.notifications_enabled); }},
      {"order", -3, [](const Account& a) { EXPECT_EQ(a.order, 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value.dump().substr(0, 60));
    json bad = json::parse(kMinimal);
    bad[c.key] = c.value;
    json good = {{"id", "acct-2"}, {"name", "B"}, {"order", 2}, {"zoom", 1.5}};
    const std::string text = json{{"accounts", {bad, good}}, {"next_seq", 3}}.dump();
    const auto f = load_text(text);
    ASSERT_EQ(f.accounts.size(), 2u);
    EXPECT_EQ(f.accounts[0].id, "acct-1");
    c.check(f.accounts[0]);
    EXPECT_EQ(f.accounts[1].name, "B");
    EXPECT_EQ(f.accounts[1].zoom, 1.5);
    EXPECT_EQ(f.next_seq, 3u);
    EXPECT_EQ(std::ranges::count(t_.rejected_copies("accounts.json"), text), 1) << "the file as it was is kept";
    const auto notices = file_notices(t_.app());
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().reason, "values_left_out");
    EXPECT_EQ(notices.back().detail, "accounts[\"acct-1\"]." + c.key);
  }
}

// An incomplete fingerprint is left out (the start pass makes the account's
// own again); the account and the rest of the file stay.
TEST_F(AccountsFileTest, AFingerprintMustBeComplete) {
  json fp = fingerprint_to_json(generate_fingerprint("acct-1"));
  json account = json::parse(kMinimal);
  account["fingerprint"] = fp;
  EXPECT_EQ(load_text(json{{"accounts", {account}}}.dump()).accounts[0].fingerprint, generate_fingerprint("acct-1"));
  for (const char* key : {"timezone", "uaWow64", "webgl"}) {
    json broken = account;
    broken["fingerprint"].erase(key);
    const auto f = load_text(json{{"accounts", {broken}}}.dump());
    ASSERT_EQ(f.accounts.size(), 1u) << key;
    EXPECT_EQ(f.accounts[0].id, "acct-1");
    EXPECT_FALSE(f.accounts[0].fingerprint) << key;
  }
  json wrong = account;
  wrong["fingerprint"]["screen"]["width"] = "1920";
  const auto f = load_text(json{{"accounts", {wrong}}}.dump());
  ASSERT_EQ(f.accounts.size(), 1u);
  EXPECT_FALSE(f.accounts[0].fingerprint);
}

TEST_F(AccountsFileTest, WritesOnlyTheKeysThatArePresentAndZoomWhenItMatters) {
  struct Case {
    double zoom;
    bool written;
  };
  for (const auto& c : {Case{1.0, false}, Case{1.0000000001, false}, Case{1.5, true}, Case{0.999999, true}}) {
    AccountsFile f;
    f.accounts = {account("acct-1", 1)};
    f.accounts[0].zoom = c.zoom;
    const json doc = json::parse(accounts_file_text(f));
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc["accounts"][0].items()) keys.push_back(k);
    std::vector<std::string> expected = {"id", "name", "notifications_enabled", "order", "seat_device_id",
                                         "store_uuid"};
    if (c.written) expected.push_back("zoom");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected) << c.zoom;
  }
  AccountsFile f;
  f.accounts = {account("acct-1", 1)};
  f.accounts[0].zoom = 1.5;
  EXPECT_NE(accounts_file_text(f).find("\"zoom\": 1.5"), std::string::npos);
  f.accounts.clear();
  EXPECT_EQ(accounts_file_text(f), "{\n  \"accounts\": [],\n  \"next_seq\": 1\n}");
}

TEST(StoreUuid, MixesCounterAndClockIntoAVersionFourIdentifier) {
  // Expected bytes computed outside this code base from the published steps.
  EXPECT_EQ(store_uuid_from(0, 1700000000123456789ull),
            (StoreUuid{0x2f, 0x2f, 0x2a, 0x9a, 0x0b, 0x7b, 0x4c, 0x39, 0x8f, 0x84, 0xcf, 0x39, 0x1d, 0x59, 0xcb, 0xa5}));
  EXPECT_EQ(store_uuid_from(5, 0),
            (StoreUuid{0x69, 0x6c, 0x74, 0x7c, 0x9f, 0x60, 0x45, 0x17, 0x80, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(store_uuid_from(9223372036854775809ull, 18446744073709551615ull),
            (StoreUuid{0xea, 0x83, 0xb5, 0x80, 0x46, 0x86, 0x48, 0xe1, 0xad, 0x02, 0xa6, 0x59, 0x48, 0x01, 0x17, 0x29}));
  // The same nanosecond with two counter values gives two identifiers.
  EXPECT_NE(store_uuid_from(1, 42), store_uuid_from(2, 42));

  std::set<StoreUuid> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto u = new_store_uuid();
    EXPECT_EQ(u[6] >> 4, 4);
    EXPECT_EQ(u[8] >> 6, 2);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 2000u);

  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const auto id = new_device_id();
  EXPECT_TRUE(std::regex_match(id, form)) << id;
  EXPECT_NE(new_device_id(), new_device_id());
}

TEST(DeviceIds, FillOnlyBlankIds) {
  std::vector<Account> none;
  EXPECT_FALSE(ensure_device_ids(none));
  std::vector<Account> list(3);
  list[0].seat_device_id = "keep me ";
  list[1].seat_device_id = " \t";
  EXPECT_TRUE(ensure_device_ids(list));
  EXPECT_EQ(list[0].seat_device_id, "keep me ");
  EXPECT_EQ(list[1].seat_device_id.size(), 36u);
  EXPECT_EQ(list[2].seat_device_id.size(), 36u);
  EXPECT_FALSE(ensure_device_ids(list));
  EXPECT_EQ(account_id_or_default(std::nullopt), "default");
  EXPECT_EQ(account_id_or_default("acct-3"), "acct-3");
}

TEST_F(AccountsFileTest, StartUpPassCompletesTheAccountsAndSavesOnlyWhenSomethingChanged) {
  prepare_accounts_on_start(t_.app());
  AccountsFile first = load_accounts(t_.app());
  ASSERT_EQ(first.accounts.size(), 1u);
  EXPECT_FALSE(first.accounts[0].store_uuid) << "the account default uses the shared store";
  EXPECT_EQ(first.accounts[0].seat_device_id.size(), 36u);
  EXPECT_EQ(first.accounts[0].fingerprint, generate_fingerprint("default"));

  // A second pass finds nothing to do and leaves the bytes alone.
  const std::string before = read_file(file());
  prepare_accounts_on_start(t_.app());
  EXPECT_EQ(read_file(file()), before);

  Fingerprint windows = generate_fingerprint("acct-2");
  windows.uaPlatform = "Windows";
  first.accounts.push_back(account("acct-2", 1));
  first.accounts.back().fingerprint = windows;
  first.accounts.push_back(account("acct-3", 2));  // no fingerprint, no store
  ASSERT_TRUE(save_accounts(t_.app(), first));
  prepare_accounts_on_start(t_.app());
  const AccountsFile after = load_accounts(t_.app());
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(after.accounts[i].store_uuid);
    EXPECT_EQ(after.accounts[i].seat_device_id.size(), 36u);
    EXPECT_EQ(after.accounts[i].fingerprint, generate_fingerprint(after.accounts[i].id)) << after.accounts[i].id;
  }
  EXPECT_EQ(after.accounts[0], first.accounts[0]);

  const std::string empty = R"({"accounts":[],"next_seq":4})";
  load_text(empty);
  prepare_accounts_on_start(t_.app());
  EXPECT_EQ(read_file(file()), empty);
}

TEST_F(AccountsFileTest, ABadFileIsSetAsideSoTheOtherAccountsAndTheirStoresSurvive) {
  const std::string bad = R"({"accounts":[)"
                          R"({"id":"acct-1","name":"A","order":1,"store_uuid":[9,9,9,9,9,9,73,9,137,9,9,9,9,9,9,9]},)"
                          R"({"name":"B","order":2}],"next_seq":3})";
  t_.write_data_file("accounts.json", bad);
  prepare_accounts_on_start(t_.app());
  const AccountsFile now = load_accounts(t_.app());
  ASSERT_EQ(now.accounts.size(), 1u);
  EXPECT_EQ(now.accounts[0].id, "default");
  EXPECT_EQ(rejected_copies(), std::vector<std::string>{bad});
  EXPECT_NE(t_.log_text().find("accounts: accounts.json could not be read (missing field `id`); set aside as "
                               "accounts.json.rejected-"),
            std::string::npos)
      << t_.log_text();
}

TEST_F(AccountsFileTest, ProxyPasswordsMoveOutOfOlderFilesAndFollowTheList) {
  const std::string old = R"({"accounts":[{"id":"acct-1","name":"A","order":1,)"
                          R"("proxy":{"scheme":"http","host":"h","port":8080,"username":"u","password":"old-pw"}}]})";
  const AccountsFile f = load_text(old);
  EXPECT_EQ(f.accounts[0].proxy->password, "old-pw");
  EXPECT_EQ(t_.store().entries().at(proxy_password_key("acct-1")), "old-pw");
  EXPECT_EQ(read_file(file()).find("old-pw"), std::string::npos);
  EXPECT_EQ(read_file(file()).find("password"), std::string::npos);
  EXPECT_EQ(load_accounts(t_.app()).accounts[0].proxy->password, "old-pw");

  // Removing the account removes its entry.
  AccountsFile removed = f;
  removed.accounts.clear();
  ASSERT_TRUE(save_accounts(t_.app(), removed));
  EXPECT_TRUE(t_.store().entries().empty());

  // A password that cannot be stored fails the save; the file is unchanged.
  t_.store().set_unavailable(true);
  const std::string on_disk = read_file(file());
  auto st = save_accounts(t_.app(), f);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Errc::unavailable);
  EXPECT_EQ(read_file(file()), on_disk);
}

TEST_F(AccountsFileTest, ConcurrentUpdatesLoseNoChange) {
  constexpr int kThreads = 6, kRounds = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = update_accounts(t_.app(), [&](AccountsFile& f) -> Result<bool> {
          f.accounts.push_back(account("acct-" + std::to_string(f.next_seq), f.next_seq));
          ++f.next_seq;
          (void)t;
          return true;
        });
        EXPECT_TRUE(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  const AccountsFile f = load_accounts(t_.app());
  EXPECT_EQ(f.next_seq, 1u + kThreads * kRounds);
  EXPECT_EQ(f.accounts.size(), 1u + kThreads * kRounds);
}

TEST_F(AccountsFileTest, EnsureAccountFingerprintSavesAnUpgradeIntoTheAccountIfItStillExists) {
  AccountsFile f;
  f.accounts.push_back(account("acct-1", 1));
  Fingerprint v1 = generate_fingerprint("acct-1");
  v1.version = 1;
  f.accounts.back().fingerprint = v1;
  ASSERT_TRUE(save_accounts(t_.app(), f));
  const Account loaded = load_accounts(t_.app()).accounts[1];
  EXPECT_EQ(ensure_account_fingerprint(t_.app(), loaded), generate_fingerprint("acct-1"));
  EXPECT_EQ(load_accounts(t_.app()).accounts[1].fingerprint, generate_fingerprint("acct-1"));

  const std::string before = read_file(file());
  Account gone = account("acct-9", 9);
  EXPECT_EQ(ensure_account_fingerprint(t_.app(), gone), generate_fingerprint("acct-9"));
  EXPECT_EQ(read_file(file()), before);
}

}  // namespace
}  // namespace vb::accounts
