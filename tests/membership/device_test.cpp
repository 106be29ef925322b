/*
 * Checks how accounts get their device ids: a missing id is made and saved to the accounts file,
 * one already there is returned as it stands, and a request that matches no account gets an id
 * that is stored nowhere. Each test sets up the accounts file, or leaves it out, asks for ids by
 * account or for the cloud session, and where storage matters reads the file back.
 */
#include "membership/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "accounts/accounts_file.h"
#include "fakes/test_app.h"

namespace vb::membership {
namespace {

using vb::testing::TestApp;

bool looks_like_device_id(const std::string& id) {
  // The fixed 4 and the [89ab] class are the version and variant marks of a random UUID. The whole
  // string must fit, so blanks around an id or uppercase hex digits fail.
  static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, shape);
}

class DeviceIdTest : public ::testing::Test {
 protected:
  void write_accounts(std::vector<std::pair<std::string, std::string>> ids_and_devices) {
    accounts::AccountsFile file;
    file.accounts.clear();
    std::uint32_t order = 0;
    for (auto& [id, device] : ids_and_devices) {
      accounts::Account a;
      a.id = id;
      a.name = id;
      a.order = order++;
      a.seat_device_id = device;
      file.accounts.push_back(a);
    }
    ASSERT_TRUE(accounts::save_accounts(app_.app(), file));
  }
  std::vector<std::string> stored_device_ids() {
    std::vector<std::string> ids;
    for (const auto& a : accounts::load_accounts(app_.app()).accounts) ids.push_back(a.seat_device_id);
    return ids;
  }
  // A save that puts a new file in place of the old one shows as a changed inode; 0 means that
  // stat failed.
  ino_t accounts_inode() const {
    struct stat st {};
    return ::stat((app_.data_dir() / "accounts.json").c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TestApp app_;
};

TEST_F(DeviceIdTest, MissingIdsAreMadeOnceSavedAndThenStable) {
  // Two blanks count as a missing id, so "second" gets a new one, while the blanks around a real
  // id are kept.
  write_accounts({{"first", ""}, {"second", "  "}, {"third", " kept-as-is "}});
  // The answer is the first account's id, yet this one call also fills in the second account's.
  const auto id = cloud_device_id(app_.app());
  EXPECT_TRUE(looks_like_device_id(id)) << id;
  const auto stored = stored_device_ids();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], id);
  EXPECT_TRUE(looks_like_device_id(stored[1])) << stored[1];
  EXPECT_NE(stored[0], stored[1]);
  EXPECT_EQ(stored[2], " kept-as-is ");

  // Every account has an id now: later calls answer the same and write nothing.
  const auto inode = accounts_inode();
  EXPECT_EQ(cloud_device_id(app_.app()), id);
  EXPECT_EQ(device_id_for_account(app_.app(), "second"), stored[1]);
  EXPECT_EQ(device_id_for_account(app_.app(), "third"), " kept-as-is ");
  EXPECT_EQ(accounts_inode(), inode);
}

TEST_F(DeviceIdTest, UnknownAccountsAndAnEmptyListGetFreshUnstoredIds) {
  write_accounts({{"first", "dev-first"}});
  const auto a = device_id_for_account(app_.app(), "nobody");
  const auto b = device_id_for_account(app_.app(), "nobody");
  EXPECT_TRUE(looks_like_device_id(a) && looks_like_device_id(b));
  EXPECT_NE(a, b);
  EXPECT_EQ(device_id_for_account(app_.app(), "first"), "dev-first");
  EXPECT_NE(device_id_for_account(app_.app(), "First"), "dev-first");  // ids match exactly
  EXPECT_EQ(stored_device_ids(), std::vector<std::string>{"dev-first"});

  // With no account to hold it, an id lasts for one call, and the list stays empty instead of
  // gaining a default account.
  write_accounts({});
  const auto x = cloud_device_id(app_.app());
  const auto y = cloud_device_id(app_.app());
  EXPECT_TRUE(looks_like_device_id(x));
  EXPECT_NE(x, y);
  EXPECT_TRUE(stored_device_ids().empty());
}

TEST_F(DeviceIdTest, NoAccountsFileMeansTheDefaultAccount) {
  // A missing file is not the same as an empty list: here an account "default" exists, so its id
  // stays the same between calls.
  const auto id = cloud_device_id(app_.app());
  EXPECT_TRUE(looks_like_device_id(id));
  EXPECT_EQ(device_id_for_account(app_.app(), "default"), id);
}

}  // namespace
}  // namespace vb::membership
