/*
 * Wipes the app's data in temporary directories with a fake keyring, then checks both what has
 * gone and what must remain. The tests fill the data directory, place links or a second folder
 * around it, call the wipe and compare what is left on disk, in the keyring and in the log. The
 * survivors matter as much as the removals: link targets, files under a relative data directory
 * and earlier log lines must stay.
 */
#include "lock/lock_actions.h"

#include <gtest/gtest.h>

#include "accounts/accounts_file.h"
#include "applock/config.h"
#include "context/app_context.h"
#include "core/log.h"
#include "fakes/fake_credential_store.h"
#include "fakes/fake_host.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "settings/settings_file.h"

namespace vb::lock {
namespace {

namespace fs = std::filesystem;
using vb::testing::read_file;
using vb::testing::TempDir;
using vb::testing::TestApp;
using vb::testing::write_file;

// Every entry below |dir|, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
  // A directory that cannot be opened gives an empty list. Directory links are listed but not
  // entered, and sorting is needed because the iteration order is unspecified.
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class WipeTest : public ::testing::Test {
 protected:
  // Mixes top-level files, a dot file and nested folders, so a wipe that handled only one level
  // would leave something behind.
  void fill_data_dir() {
    const auto& d = t_.data_dir();
    t_.write_data_file("accounts.json", R"({"accounts": [], "next_seq": 1})");
    t_.write_data_file("app-lock.json", "{}");
    t_.write_data_file("settings.json", "{}");
    t_.write_data_file("membership_auth.json", "{}");
    t_.write_data_file(".window-state.json", "{}");
    write_file(d / "webkit" / "default" / "data" / "cookies.sqlite", "session");
    write_file(d / "webkit" / "0123456789abcdef0123456789abcdef" / "data" / "localstorage" / "x.sqlite3", "ls");
  }
  void fill_keyring() {
    // The accounts.json written by fill_data_dir lists no account, so the proxy password of acct-1
    // has to go without being found through that list.
    for (const secrets::SecretKey& key :
         {secrets::SecretKey{"vellumbrook.membership", "token"}, secrets::SecretKey{"vellumbrook.membership", "password"},
          settings::secret_key("deepl_api_key"), accounts::proxy_password_key("acct-1")})
      ASSERT_TRUE(t_.store().set(key, "secret"));
  }

  TestApp t_;
  TempDir outside_;
};

TEST_F(WipeTest, RemovesTheDataDirectoryWebsiteDataAndKeyringItemsButNothingOutside) {
  fill_data_dir();
  fill_keyring();
  log::write_log_line("before the reset");
  // A link inside the data directory to a folder of someone else's.
  write_file(outside_ / "theirs" / "keep.txt", "keep");
  // A removal that followed this link would delete keep.txt in the other folder; only the link
  // itself may go.
  fs::create_directory_symlink(outside_ / "theirs", t_.data_dir() / "webkit" / "linked");
  fs::create_symlink(outside_ / "theirs" / "keep.txt", t_.data_dir() / "file-link");

  wipe_app_data(t_.app());
  // symlink_status looks at the entry itself, so a dangling link left at this path would still
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t_.data_dir())));
  EXPECT_TRUE(t_.store().entries().empty());
  EXPECT_EQ(read_file(outside_ / "theirs" / "keep.txt"), "keep");
  EXPECT_EQ(tree(outside_.path()), (std::vector<std::string>{"theirs", "theirs/keep.txt"}));
  // The log lives outside the data directory and stays.
  EXPECT_NE(t_.log_text().find("before the reset"), std::string::npos);
  EXPECT_NE(t_.log_text().find("reset: app data removed"), std::string::npos);

  // Nothing there: nothing to do, no failure.
  wipe_app_data(t_.app());
  // The log covers both wipes, so this also shows that the first one reported no failed removal.
  EXPECT_EQ(t_.log_text().find("could not remove"), std::string::npos) << t_.log_text();
}

TEST_F(WipeTest, ADataDirectoryThatIsALinkLosesOnlyTheLink) {
  write_file(outside_ / "real" / "accounts.json", "theirs");
  write_file(outside_ / "real" / "app-lock.json", "theirs");
  // Only the parent is made, because creating the link fails if the data directory already exists.
  fs::create_directories(t_.data_dir().parent_path());
  fs::create_directory_symlink(outside_ / "real", t_.data_dir());
  wipe_app_data(t_.app());
  EXPECT_FALSE(fs::exists(fs::symlink_status(t_.data_dir())));
  EXPECT_EQ(tree(outside_.path()), (std::vector<std::string>{"real", "real/accounts.json", "real/app-lock.json"}));
}

TEST_F(WipeTest, AnEmptyOrRelativeDataDirectoryRemovesNoFile) {
  TempDir cwd;
  const auto old = fs::current_path();
  // Relative paths now resolve inside the temporary folder, so a wipe that acted on them would hit
  // the files written here. The old directory is restored before the folder is removed.
  fs::current_path(cwd.path());
  write_file(cwd / "accounts.json", "kept");
  write_file(cwd / "app-lock.json", "kept");
  for (const char* dir : {"", ".", "data"}) {
    // Written only for the last row, so the empty and "." rows run before the data folder exists.
    if (std::string(dir) == "data") write_file(cwd / "data" / "accounts.json", "kept");
    vb::testing::FakeHost host;
    auto store = std::make_shared<vb::testing::FakeCredentialStore>();
    App app(host, context::build_app_context({}), AppOptions{dir, {}, {}, store, {}});
    wipe_app_data(app);
  }
  fs::current_path(old);
  EXPECT_EQ(tree(cwd.path()), (std::vector<std::string>{"accounts.json", "app-lock.json", "data", "data/accounts.json"}));
}

TEST_F(WipeTest, WhatIsLeftWhenTheKeyringCannotBeReachedIsLoggedAndTheFilesStillGo) {
  fill_data_dir();
  // No keyring items are stored in this test: being unreachable is enough for the failure to be
  // logged, and it must not keep the files from being removed.
  t_.store().set_unavailable(true);
  wipe_app_data(t_.app());
  EXPECT_FALSE(fs::exists(t_.data_dir()));
  EXPECT_NE(t_.log_text().find("reset: could not remove the keyring items"), std::string::npos);
}

}  // namespace
}  // namespace vb::lock
