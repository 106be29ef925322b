// Sign-in, registration and sign-out against the loopback cloud API: what is
// sent, what is stored (memory, file, credential store), what the account
// pages are told and which windows follow.
#include "membership/sign_in.h"

#include <gtest/gtest.h>

#include "membership/cloud_fixture.h"
#include "windows/account_views.h"
#include "windows/window_set.h"

namespace vb::membership {
namespace {

using json = nlohmann::json;
using testing::CloudTest;
using testing::make_account;
using vb::testing::FakeCloudApi;

class SignInTest : public CloudTest {
 protected:
  secrets::SecretKey key(const char* name) { return {"vellumbrook.membership", name}; }
  std::string stored(const char* name) {
    auto e = app_.store().entries();
    auto it = e.find(key(name));
    return it == e.end() ? std::string("<none>") : it->second;
  }
};

TEST_F(SignInTest, SignsInWithTheNormalizedEmailAndThePasswordAsTypedThenOpensTheAccounts) {
  // The password includes its blanks, so the fake accepts the sign-in only if they arrive
  // untrimmed.
  api_.add_account("user@example.test", "  pw with blanks ");
  // The last two values for "a" differ only in case, which is why the device name sent below has
  // "Name a" once and not twice.
  write_accounts({make_account("a", "Name a", "NAME A"), make_account("b")});
  // A page that exists before the sign-in learns of it; the popup does not.
  ASSERT_TRUE(windows::create_account_window(app(), make_account("a"), true, false));
  ASSERT_TRUE(host().create_window(windows::new_app_window_builder("wa-content", "about:blank")));
  windows::open_login_window(app());

  // A null apiBase counts as not given, so the default base is used, and the status in the answer
  // shows it.
  auto r = call("membership_login",
                {{"email", "  User@Example.TEST "}, {"password", "  pw with blanks "}, {"apiBase", nullptr}},
                "login");
  ASSERT_TRUE(r) << r.error().message;
  // Compared as text and not as JSON values, so the order of the keys is part of the check.
  EXPECT_EQ(r->dump(), nlohmann::ordered_json({{"kind", "ok"},
                             {"status",
                              {{"logged_in", true},
                               {"email", "user@example.test"},
                               {"hide_online_support_menu", false},
                               {"api_base", api_.base_url()}}}})
                           .dump());

  const auto login = api_.calls_to("/api/auth/login").at(0);
  EXPECT_EQ(login.json(), (json{{"device_name", "Linux Desktop Name a"},
                                {"email", "user@example.test"},
                                {"password", "  pw with blanks "}}));
  // The device type is "windows" even though the device name says Linux Desktop; registration and
  // sign-out send the same type.
  EXPECT_EQ(login.header("X-Device-Type"), "windows");
  // The sign-in goes out under the device id of the first account in the list.
  EXPECT_EQ(login.header("X-Device-Id"), accounts::load_accounts(app()).accounts.front().seat_device_id);
  const auto status = api_.calls_to("/api/user/status").at(0);
  // The "@" has to be percent-encoded in the query, and the request already carries the token that
  // the login answer brought.
  EXPECT_EQ(status.target, "/api/user/status?email=user%40example.test");
  EXPECT_EQ(status.header("Authorization"), "Bearer tok-1");

  // Memory, file and credential store; the token is in no file.
  EXPECT_EQ(session(), (MembershipAuth{api_.base_url(), "user@example.test", "  pw with blanks ", "tok-1", "rt-1",
                                       false}));
  // Loading joins the file and the store again, so equality shows that between them they hold the
  // complete session.
  EXPECT_EQ(load_membership_auth(app()), session());
  EXPECT_EQ(session_file_text().find("tok-1"), std::string::npos);
  EXPECT_EQ(stored("token"), "tok-1");
  EXPECT_NE(app_.log_text().find("membership: logged in as user@example.test"), std::string::npos);

  // The pages hear of it; then every account has its view, the first is
  // active, the sign-in window is gone and the shell shows.
  ASSERT_TRUE(pump_until([&] { return !host().windows.contains("login") && window_visible("shell"); }));
  const auto scripts = membership_scripts("wa-a");
  // This view existed before the sign-in, so it learns of the new state through a script, and
  // exactly once.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("window.__ombrelinCaps={loggedIn:true}"), std::string::npos);
  // The popup's label starts with "wa-" as well, so the broadcast cannot go by that prefix alone.
  EXPECT_TRUE(host().scripts("wa-content").empty());
  EXPECT_TRUE(host().webviews.contains("wa-b"));
  // The view of b is opened after the sign-in and gets the state from its init script, without
  // waiting for a broadcast.
  EXPECT_NE(host().webviews.at("wa-b").desc.init_script.find("window.__ombrelinCaps={loggedIn:true}"),
            std::string::npos);
  EXPECT_EQ(active(), "wa-a");
  EXPECT_TRUE(host().webviews.at("wa-a").visible);
  EXPECT_FALSE(host().webviews.at("wa-b").visible);
}

TEST_F(SignInTest, TheApiBaseIsCheckedAndStoredOnlyWhenTheSignInSucceeds) {
  api_.add_account("user@example.test", "pw");
  // A base and a refresh token that the attempts below could overwrite; both must survive until
  // one succeeds.
  MembershipAuth before;
  before.api_base = "https://kept.example";
  before.refresh_token = "rt-kept";
  set_session(before);

  auto refused = call("membership_login", {{"email", "user@example.test"}, {"password", "pw"},
                                           {"apiBase", "http://cloud.example.net"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kInsecureApiBase);
  // The plain http address is turned down before any request, so the password never leaves the
  // program.
  EXPECT_TRUE(api_.calls().empty());

  api_.script("POST", "/api/auth/login", FakeCloudApi::Reply::json(200, {{"success", false}}));
  auto failed = call("membership_login",
                     {{"email", "user@example.test"}, {"password", "pw"}, {"apiBase", " " + api_.base_url() + "// "}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "login failed");
  // The whole session is compared, so the base given with the failed attempt was not kept either.
  EXPECT_EQ(session(), before);

  // Success stores the base without blanks and trailing "/"; an answer
  // without refresh_token keeps the stored one.
  api_.script("POST", "/api/auth/login", FakeCloudApi::Reply::json(200, {{"success", "false"}, {"token", "t-2"}}));
  // "success" is the text "false" here and not the boolean, so it does not count as a refusal, and
  // the token in the answer completes the sign-in.
  auto ok = call("membership_login",
                 {{"email", "user@example.test"}, {"password", "pw"}, {"apiBase", " " + api_.base_url() + "// "}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(session().api_base, api_.base_url());
  EXPECT_EQ(session().token, "t-2");
  EXPECT_EQ(session().refresh_token, "rt-kept");
  // Lets the window steps of the successful sign-in finish before the fixture goes away.
  settle_window_steps();
}

TEST_F(SignInTest, SignInFailuresChangeNothing) {
  api_.add_account("user@example.test", "pw");
  // Starts from a live session of another user, so a failed attempt that cleared or replaced it
  // would show.
  const auto before = live_session("old@example.test", "old");
  set_session(before);
  struct Case {
    json args;
    // Without a reply the fake's own login answers, as it does for the wrong password "nope".
    std::optional<FakeCloudApi::Reply> reply;
    std::string error;
  };
  // An e-mail of blanks counts as missing. An empty token is treated like none at all, even beside
  // a refresh token, and an error status is put in front of the service's message.
  const Case cases[] = {
      {{{"email", "   "}, {"password", "pw"}}, std::nullopt, "Missing email or password"},
      {{{"email", "user@example.test"}, {"password", ""}}, std::nullopt, "Missing email or password"},
      {{{"email", "user@example.test"}, {"password", "nope"}}, std::nullopt, "invalid email or password"},
      {{{"email", "user@example.test"}, {"password", "pw"}}, FakeCloudApi::Reply::json(200, {{"success", true}}),
       kNoTokenReturned},
      {{{"email", "user@example.test"}, {"password", "pw"}},
       FakeCloudApi::Reply::json(200, {{"token", ""}, {"refresh_token", "x"}}), kNoTokenReturned},
      {{{"email", "user@example.test"}, {"password", "pw"}},
       FakeCloudApi::Reply::json(503, {{"message", "maintenance"}}), "HTTP 503: maintenance"},
  };
  for (const auto& c : cases) {
    if (c.reply) api_.script("POST", "/api/auth/login", *c.reply);
    auto r = call("membership_login", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error().message, c.error) << c.args.dump();
    EXPECT_EQ(session(), before);
  }
  // Account windows may not sign in, even with the right password.
  auto forbidden = call("membership_login", {{"email", "user@example.test"}, {"password", "pw"}}, "wa-a");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().message, "forbidden");
  // The status is asked for only after a login that brought a token, so none of these attempts
  // gets that far.
  EXPECT_EQ(api_.calls_to("/api/user/status").size(), 0u);
}

TEST_F(SignInTest, AnUnwritableSessionFailsTheSignInWithoutBroadcastOrWindowStep) {
  api_.add_account("user@example.test", "pw");
  write_accounts({make_account("a")});
  ASSERT_TRUE(windows::create_account_window(app(), make_account("a"), true, false));
  windows::open_login_window(app());
  // A directory at the file's path makes the write fail whatever rights the test runs with.
  std::filesystem::create_directories(app_.data_dir() / kSessionFile);  // the file cannot be written

  auto r = call("membership_login", {{"email", "user@example.test"}, {"password", "pw"}}, "login");
  ASSERT_FALSE(r);
  // The service accepted the login, but the failed save fails the whole call, and memory stays
  // signed out instead of holding a session that would be gone after a restart.
  EXPECT_EQ(session(), MembershipAuth{});
  // Pending steps have to run before the checks below, or a window change that came late would go
  // unnoticed.
  settle_window_steps();
  EXPECT_TRUE(membership_scripts("wa-a").empty());
  EXPECT_TRUE(host().windows.contains("login"));
  EXPECT_FALSE(window_visible("shell"));
}

TEST_F(SignInTest, RegistrationChecksThePasswordThenSignsIn) {
  struct Case {
    std::string email;
    std::string password;
    std::optional<FakeCloudApi::Reply> reply;
    std::string error;  // empty: signed in
  };
  api_.add_account("taken@example.test", "secret");
  // The refusal for a known address is recognized inside a longer message and in any case, then
  // replaced by one fixed text. Other messages pass through as sent, and an answer without one
  // gets a general text. An error status comes first: the 409 is reported with its code although
  // its message has the same wording.
  const Case cases[] = {
      {"new@example.test", "12345", std::nullopt, "密码长度至少6位"},
      {"taken@example.test", "secret", std::nullopt, "该邮箱已注册"},
      {"x@example.test", "secret",
       FakeCloudApi::Reply::json(200, {{"success", false}, {"message", "Email ALREADY Registered here"}}), "该邮箱已注册"},
      {"x@example.test", "secret", FakeCloudApi::Reply::json(200, {{"success", false}, {"message", "Domain Blocked"}}),
       "Domain Blocked"},
      {"x@example.test", "secret", FakeCloudApi::Reply::json(200, {{"success", false}}), "注册失败"},
      {"x@example.test", "secret", FakeCloudApi::Reply::json(409, {{"message", "email already registered"}}),
       "HTTP 409: email already registered"},
  };
  for (const auto& c : cases) {
    api_.clear_calls();
    if (c.reply) api_.script("POST", "/api/auth/register", *c.reply);
    auto r = call("membership_register", {{"email", c.email}, {"password", c.password}}, "login");
    ASSERT_FALSE(r) << c.email << " " << c.password;
    EXPECT_EQ(r.error().message, c.error);
    // "12345" has five characters and is refused without a request; each of the other cases sends
    // exactly one.
    EXPECT_EQ(api_.calls_to("/api/auth/register").size(), c.password.size() < 6 ? 0u : 1u);
    EXPECT_FALSE(has_cloud_session(app()));
  }
  // The empty base was filled in memory by the first attempt that got so far.
  EXPECT_EQ(session().api_base, api_.base_url());

  // Six characters of several bytes each pass; blanks around the password are
  // kept at registration and at every later sign-in.
  const std::string password = " 密码密码密码 ";
  // One command does both steps: once the address is registered it signs in by itself, so a login
  // with the same password must follow.
  auto r = call("membership_register", {{"email", " New@Example.test"}, {"password", password}}, "login");
  ASSERT_TRUE(r) << r.error().message;
  const auto reg = api_.calls_to("/api/auth/register").back().json();
  EXPECT_EQ(reg["email"], "new@example.test");
  EXPECT_EQ(reg["password"], password);
  EXPECT_EQ(reg["device_type"], "windows");
  EXPECT_EQ(api_.calls_to("/api/auth/login").back().json()["password"], password);
  EXPECT_EQ(session().email, "new@example.test");
  EXPECT_EQ(session().password, password);
  settle_window_steps();
}

TEST_F(SignInTest, SignOutEndsTheSessionEvenWhenTheServiceFails) {
  write_accounts({make_account("a")});
  ASSERT_TRUE(windows::create_account_window(app(), make_account("a"), true, false));
  ASSERT_TRUE(host().show_window("shell"));
  windows::open_settings_window_to(app(), std::nullopt);  // signed out: the sign-in window
  // Removed so that a "login" window seen later can only come from the sign-out.
  ASSERT_TRUE(host().destroy_window("login"));

  // Signed in: the service is told; memory, file and store are emptied.
  auto live = live_session();
  // With an empty base the sign-out has to go to the default one, which the answer and the reset
  // session then show.
  live.api_base = "";
  set_session(live);
  // Written to the file and the store as well, so the sign-out has something to clear in all three
  // places.
  ASSERT_TRUE(save_membership_auth(app(), live));
  ASSERT_TRUE(host().create_window(windows::new_app_window_builder("settings", "index.html")));
  auto r = call("membership_logout");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), nlohmann::ordered_json({{"logged_in", false},
                             {"email", ""},
                             {"hide_online_support_menu", false},
                             {"api_base", api_.base_url()}})
                           .dump());
  const auto logout = api_.calls_to("/api/session/logout").at(0);
  // The request needs the old token, so it must be taken from the session before the session is
  // emptied.
  EXPECT_EQ(logout.header("Authorization"), "Bearer " + live.token);
  EXPECT_EQ(logout.json(), (json{{"device_id", accounts::load_accounts(app()).accounts[0].seat_device_id},
                                 {"device_type", "windows"}}));
  EXPECT_FALSE(api_.token_live(live.token));
  // All but the base is reset, so the next sign-in still knows which service to use.
  EXPECT_EQ(session(), (MembershipAuth{api_.base_url(), "", "", "", "", false}));
  EXPECT_EQ(load_membership_auth(app()), session());
  EXPECT_TRUE(app_.store().entries().empty());

  // The shell hides, the pages hear of it, the settings window gives way to
  // the sign-in window.
  ASSERT_TRUE(pump_until([&] { return host().windows.contains("login"); }));
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_FALSE(host().windows.contains("settings"));
  const auto scripts = membership_scripts("wa-a");
  // One script for the one sign-out; a second broadcast would fail here.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("loggedIn:false"), std::string::npos);

  // Signed out already: no request, the reset session is written again and
  // the sign-in window comes forward.
  api_.clear_calls();
  ASSERT_TRUE(call("membership_logout"));
  EXPECT_TRUE(api_.calls().empty());
  ASSERT_TRUE(pump_until([&] { return host().windows.contains("login"); }));

  // A failing service does not keep the user signed in.
  set_session(live_session("u2@example.test"));
  api_.script("POST", "/api/session/logout", FakeCloudApi::Reply::json(500, {{"message", "down"}}));
  // The service's 500 is not passed on to the caller: the call succeeds and the local session is
  // gone all the same.
  ASSERT_TRUE(call("membership_logout"));
  EXPECT_FALSE(has_cloud_session(app()));
  settle_window_steps();
}

TEST_F(SignInTest, WithoutAnyAccountTheDeviceIsDefaultAndNoViewOpens) {
  api_.add_account("user@example.test", "pw");
  write_accounts({});
  // The second round signs in while a session is already live, which is allowed.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("membership_login", {{"email", "user@example.test"}, {"password", "pw"}}));
  const auto logins = api_.calls_to("/api/auth/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].json()["device_name"], "Linux Desktop default");
  // A fresh device id each time: none is stored without an account.
  EXPECT_NE(logins[0].header("X-Device-Id"), logins[1].header("X-Device-Id"));
  settle_window_steps();
  // The active label falls back to "wa-default" although no view with that label exists, so code
  // that looks up the active view must allow for a miss.
  EXPECT_EQ(active(), "wa-default");
  for (const auto& [label, view] : host().webviews) EXPECT_FALSE(label.starts_with("wa-")) << label;
}

TEST(DeviceNameTest, PlatformWordNameAndProfile) {
  struct Case {
    std::string name;
    std::optional<std::string> profile;
    std::string want;
  };
  // Name and profile are trimmed first. The profile is added unless it is blank or repeats the
  // name: " WORK " matches "Work" and is dropped, "Sales" is added. A blank name becomes
  // "Account". É and é are not ASCII, so they count as different and the profile stays.
  const Case cases[] = {
      {"Work", std::nullopt, "Linux Desktop Work"},
      {"  Work ", " WORK ", "Linux Desktop Work"},
      {"Work", "Sales", "Linux Desktop Work Sales"},
      {"   ", std::nullopt, "Linux Desktop Account"},
      {"Work", "  ", "Linux Desktop Work"},
      {"Équipe", "éQUIPE", "Linux Desktop Équipe éQUIPE"},  // only ASCII letters ignore case
  };
  for (const auto& c : cases) EXPECT_EQ(format_device_name(c.name, c.profile), c.want) << c.name;
}

}  // namespace
}  // namespace vb::membership
