/*
 * Checks how the app lock's settings record is read from and written to app-lock.json in the data
 * directory of a test application. The fixture owns that application, and load_text puts raw JSON
 * in the file before the real loader reads it. Loading reports no error: a fault shows only as a
 * record equal to the default one, so the cases compare whole records. Saving does report failure,
 * and is checked by exact text, permission bits and a read back.
 */
#include "applock/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/test_app.h"

namespace vb::applock {
namespace {

using vb::testing::read_file;
using vb::testing::TestApp;
using vb::testing::write_file;

class AppLockConfigTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return app_.data_dir() / "app-lock.json"; }
  AppLockConfig load_text(const std::string& text) {
    std::filesystem::create_directories(app_.data_dir());
    write_file(file(), text);
    return load_app_lock_config(app_.app());
  }
  TestApp app_;
};

TEST_F(AppLockConfigTest, MissingFileGivesTheDefaultRecord) {
  const auto c = load_app_lock_config(app_.app());
  EXPECT_EQ(c, AppLockConfig{});
  EXPECT_FALSE(c.enabled || c.password_phc || c.biometric_enabled || c.lock_on_hide);
  EXPECT_TRUE(c.lock_on_launch);
  EXPECT_EQ(c.idle_secs, 0u);
  EXPECT_FALSE(c.is_on());
}

TEST_F(AppLockConfigTest, ReadsKnownKeysAndSkipsOthers) {
  auto only_enabled = load_text(R"({"enabled": true})");
  EXPECT_TRUE(only_enabled.enabled);
  EXPECT_TRUE(only_enabled.lock_on_launch);
  // Being enabled is not enough to be on: this record has no password hash, while the full one
  // below has both.
  EXPECT_FALSE(only_enabled.is_on());

  auto full = load_text(
      " \n{\"enabled\": true, \"password_phc\": \"$argon2id$x\", \"biometric_enabled\": true, \"lock_on_launch\": "
      "false, \"lock_on_hide\": true, \"idle_secs\": 4294967295, \"other\": [null, {\"a\": 1}]}\n ");
  // Each field differs from its default here, so a key that was ignored would break the equality.
  // The idle time is the largest 32-bit value.
  EXPECT_EQ(full, (AppLockConfig{true, "$argon2id$x", true, false, true, 4294967295u}));
  EXPECT_TRUE(full.is_on());
  EXPECT_EQ(load_text(R"({"password_phc": null, "idle_secs": 0})"), AppLockConfig{});
}

TEST_F(AppLockConfigTest, AnyFaultGivesTheWholeDefaultRecord) {
  // These members differ from the defaults, so a loader that kept what it had read before the
  // fault would be caught. The braces are left to the cases, which add one fault each, such as
  // 4294967296, one past the 32-bit range.
  const std::string good = R"("enabled": true, "password_phc": "$h", "lock_on_hide": true)";
  const std::string cases[] = {
      "{" + good + R"(, "idle_secs": -5})",
      "{" + good + R"(, "idle_secs": 1.5})",
      "{" + good + R"(, "idle_secs": 60.0})",
      "{" + good + R"(, "idle_secs": 4294967296})",
      "{" + good + R"(, "idle_secs": "60"})",
      "{" + good + R"(, "enabled": true})",
      "{" + good + "} x",
      "{" + good + "}{}",
      "{" + good + R"(, "lock_on_launch": null})",
      "{" + good + R"(, "biometric_enabled": 1})",
      R"({"enabled": true, "password_phc": 5})",
      "[true]",
      "\"enabled\"",
      "{\"enabled\": true, \"password_phc\": \"\xff\"}",
      "",
  };
  for (const auto& text : cases) EXPECT_EQ(load_text(text), AppLockConfig{}) << text;
}

TEST_F(AppLockConfigTest, SavesTheExactTextPrivately) {
  ASSERT_TRUE(save_app_lock_config(app_.app(), AppLockConfig{}));
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"password_phc\": null,\n"
            "  \"biometric_enabled\": false,\n"
            "  \"lock_on_launch\": true,\n"
            "  \"lock_on_hide\": false,\n"
            "  \"idle_secs\": 0\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app_.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A record read with an unknown key is saved without it.
  auto read = load_text(R"({"extra": 1, "enabled": true, "password_phc": "$a\"b", "idle_secs": 300})");
  ASSERT_TRUE(save_app_lock_config(app_.app(), read));
  EXPECT_EQ(read_file(file()),
            "{\n  \"enabled\": true,\n  \"password_phc\": \"$a\\\"b\",\n  \"biometric_enabled\": false,\n"
            "  \"lock_on_launch\": true,\n  \"lock_on_hide\": false,\n  \"idle_secs\": 300\n}");
  EXPECT_EQ(load_app_lock_config(app_.app()), read);
}

TEST_F(AppLockConfigTest, SaveFailsWhenTheDataDirectoryCannotBeMade) {
  std::filesystem::create_directories(app_.data_dir().parent_path());
  // A plain file now holds the directory's name, so the directory cannot be created.
  write_file(app_.data_dir(), "a file where the directory belongs");
  EXPECT_FALSE(save_app_lock_config(app_.app(), AppLockConfig{}));
  EXPECT_EQ(load_app_lock_config(app_.app()), AppLockConfig{});
}

}  // namespace
}  // namespace vb::applock
