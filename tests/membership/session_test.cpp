/*
 * Checks how the cloud session is kept between runs: the plain settings live in a JSON file in the
 * data directory, the password and tokens in the credential store, and loading joins the two. The
 * tests cover missing, broken and older files, a store that cannot be reached, and the rule for
 * when a session counts as signed in. They share a fixture whose app has a fixed built-in cloud
 * origin.
 */
#include "membership/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/test_app.h"
#include "membership/session_fixtures.h"

namespace vb::membership {
namespace {

using vb::testing::read_file;
using vb::testing::TestApp;
using vb::testing::write_file;

using testing::cloud_test_services;
using testing::secret_key;

class SessionTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return app_.data_dir() / "membership_auth.json"; }
  // The directory is made first because the file is written directly, not by a save. Loading may
  // rewrite the file if it still holds secrets.
  MembershipAuth load_text(const std::string& text) {
    std::filesystem::create_directories(app_.data_dir());
    write_file(file(), text);
    return load_membership_auth(app_.app());
  }
  TestApp app_{cloud_test_services()};
};

TEST(EffectiveApiBase, TrimsOrFallsBackToTheDefault) {
  // Blanks around the text go first, then every trailing slash.
  EXPECT_EQ(effective_api_base("  https://c.example//  ", "https://d"), "https://c.example");
  EXPECT_EQ(effective_api_base("", "https://d"), "https://d");
  EXPECT_EQ(effective_api_base(" \t ", "https://d"), "https://d");
  // The default is chosen only for blank text, before slashes are cut, so a base of slashes alone
  // ends up empty.
  EXPECT_EQ(effective_api_base("///", "https://d"), "");
  EXPECT_EQ(effective_api_base("https://c.example/api/", "https://d"), "https://c.example/api");
}

TEST_F(SessionTest, NoFileStartsSignedOutWithTheBuiltInOriginAndWritesNothing) {
  const auto auth = load_membership_auth(app_.app());
  EXPECT_EQ(auth, empty_session(app_.app()));
  EXPECT_EQ(auth.api_base, "https://cloud.test");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(status_json(session_status(app_.app(), auth)).dump(),
            R"({"logged_in":false,"email":"","hide_online_support_menu":false,"api_base":"https://cloud.test"})");
}

TEST_F(SessionTest, InvalidFilesGiveTheEmptySession) {
  // A secret lies ready in the store during each of these loads.
  app_.store().put(secret_key("token"), "tok");
  // One bad member rejects the whole file: a repeated key, a null, a wrong type, a list instead of
  // an object or text after the object. Nothing is taken from the members that are well formed.
  const char* cases[] = {
      R"({"api_base": "https://a", "email": "u@x.io", "email": "v@x.io"})",
      R"({"api_base": "https://a", "email": null})",
      R"({"api_base": 5, "email": "u@x.io"})",
      R"({"email": "u@x.io", "token": null})",
      R"({"email": "u@x.io", "hide_online_support_menu": "true"})",
      R"(["https://a", "u@x.io", false])",
      R"({"email": "u@x.io"} {})",
      "not json",
  };
  for (const char* text : cases) EXPECT_EQ(load_text(text), empty_session(app_.app())) << text;
}

TEST_F(SessionTest, ReadsTheFileAndTheSecretsFromTheStore) {
  app_.store().put(secret_key("password"), "pw");
  app_.store().put(secret_key("token"), " ");
  auto auth = load_text(R"({"api_base": "https://c.example/", "email": "u@x.io", "other": 1,
                            "hide_online_support_menu": true})");
  // The values are in the order base, e-mail, password, token, refresh token, menu flag. The
  // session keeps the trailing slash of its base as read; only the status shows it trimmed. The
  // unknown member "other" does no harm.
  EXPECT_EQ(auth, (MembershipAuth{"https://c.example/", "u@x.io", "pw", " ", "", true}));
  // A token of one blank counts as signed in.
  EXPECT_TRUE(is_signed_in(auth));
  EXPECT_EQ(session_status(app_.app(), auth),
            (MembershipStatus{true, "u@x.io", true, "https://c.example"}));

  auto no_base = load_text(R"({"email": "u@x.io"})");
  // A missing base stays empty in the session and is replaced by the built-in origin only when the
  // status is worked out.
  EXPECT_EQ(no_base.api_base, "");
  EXPECT_EQ(session_status(app_.app(), no_base).api_base, "https://cloud.test");
}

TEST_F(SessionTest, SecretsOfAnOlderFileMoveIntoTheStore) {
  auto auth = load_text(R"({"api_base": "https://c.example", "email": "u@x.io", "password": "p w",
                            "token": "tok", "refresh_token": "", "hide_online_support_menu": false})");
  EXPECT_EQ(auth, (MembershipAuth{"https://c.example", "u@x.io", "p w", "tok", "", false}));
  // The empty refresh token gets no entry in the store.
  EXPECT_EQ(app_.store().entries(),
            (std::map<secrets::SecretKey, std::string>{{secret_key("password"), "p w"}, {secret_key("token"), "tok"}}));
  // The file is written again without its secrets, so the load below has to find them in the
  // store.
  EXPECT_EQ(read_file(file()),
            "{\n  \"api_base\": \"https://c.example\",\n  \"email\": \"u@x.io\",\n"
            "  \"hide_online_support_menu\": false\n}");
  EXPECT_EQ(load_membership_auth(app_.app()), auth);
}

TEST_F(SessionTest, OlderFileStaysWhenTheStoreCannotTakeItsSecrets) {
  const std::string old = R"({"email": "u@x.io", "token": "tok"})";
  // While the store is out of reach the secrets in the file are the only copy. The session still
  // uses them, and the file must stay as it is or they would be lost.
  app_.store().set_unavailable(true);
  auto auth = load_text(old);
  EXPECT_EQ(auth.token, "tok");
  EXPECT_EQ(read_file(file()), old);
}

TEST_F(SessionTest, SaveWritesTheFileAndTheStoreAndRemovesEmptySecrets) {
  // An entry from before, which the save has to remove because the new session has no refresh
  // token; left behind, it would come back at the next load.
  app_.store().put(secret_key("refresh_token"), "old");
  MembershipAuth auth{"https://c.example", "u@x.io", "pw", "tok", "", true};
  ASSERT_TRUE(save_membership_auth(app_.app(), auth));
  EXPECT_EQ(read_file(file()),
            "{\n  \"api_base\": \"https://c.example\",\n  \"email\": \"u@x.io\",\n"
            "  \"hide_online_support_menu\": true\n}");
  EXPECT_EQ(app_.store().entries(),
            (std::map<secrets::SecretKey, std::string>{{secret_key("password"), "pw"}, {secret_key("token"), "tok"}}));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits; what remains lets only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_membership_auth(app_.app()), auth);
}

TEST_F(SessionTest, SaveFailsWhenTheStoreFailsAndLeavesTheFile) {
  MembershipAuth first{"https://c.example", "u@x.io", "pw", "tok", "rt", false};
  ASSERT_TRUE(save_membership_auth(app_.app(), first));
  const auto before = read_file(file());
  app_.store().set_unavailable(true);
  auto second = first;
  second.email = "v@x.io";
  second.token = "tok2";
  auto saved = save_membership_auth(app_.app(), second);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "the system keyring could not be reached: test");
  // The file still names the first e-mail. Had it been written before the store failed, the new
  // address would stand beside the old secrets.
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(SessionTest, HasCloudSessionNeedsARegisteredUsableSignedInSession) {
  // No state is registered yet, which counts as no session and is not an error.
  EXPECT_FALSE(has_cloud_session(app_.app()));
  // The empty base is no obstacle, and a token of one blank is enough.
  auto state = std::make_shared<MembershipState>(MembershipAuth{"", "u@x.io", "", " ", "", false});
  app_.app().states().manage<MembershipState>(state);
  EXPECT_TRUE(has_cloud_session(app_.app()));
  state->set(MembershipAuth{"", "", "", "tok", "", false});
  EXPECT_FALSE(has_cloud_session(app_.app()));
  state->set(MembershipAuth{"", "u@x.io", "", "tok", "", false});
  // An exception thrown inside with leaves the state unusable: the token and e-mail set just
  // before are complete, yet the session no longer counts.
  EXPECT_THROW((void)state->with([](MembershipAuth&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(has_cloud_session(app_.app()));
}

}  // namespace
}  // namespace vb::membership
