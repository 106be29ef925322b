// Page reports: unread counts and their total, the profile name and the
// page zoom an account page sends about itself.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "accounts/accounts_file.h"
#include "core/fs.h"
#include "fakes/command_call.h"
#include "unread/unread.h"
#include "windows/account_views.h"
#include "windows/window_fixture.h"
#include "windows/window_set.h"

namespace vb::unread {
namespace {

using namespace std::chrono_literals;

using testing::call_command;
using windows::testing::make_account;
using Json = nlohmann::json;

TEST(UnreadFromTitle, ReadsOnlyALeadingParenthesisedCount) {
  const std::vector<std::pair<std::string_view, std::optional<std::uint32_t>>> cases = {
      {"(3) WhatsApp", 3},   {"(12+) WhatsApp", 12}, {"(007)", 7},          {"(99+)", 99},
      {"()", std::nullopt},  {"(3", std::nullopt},   {"(3a)", std::nullopt}, {"( 3)", std::nullopt},
      {"(4294967295)", 4294967295u}, {"(4294967296)", std::nullopt}, {"WhatsApp (7)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(unread_from_title(title), want) << title;

  const std::vector<std::pair<std::string_view, std::uint32_t>> page_titles = {
      {"(3) WhatsApp", 3},   {"(12+) WhatsApp", 12}, {"WhatsApp (7)", 7},    {"Inbox (7)", 0},
      {"WhatsApp", 0},       {"(4294967296) WhatsApp", 0}, {"  (5) WhatsApp  ", 5}, {"WHATSAPP ( x) (9)", 9},
  };
  for (const auto& [title, want] : page_titles) EXPECT_EQ(unread_from_page_title(title), want) << title;
}

class PageReportTest : public windows::testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    set_session(true);
    write_accounts({make_account("default"), make_account("two", 1)});
    app().hooks().set_tray_unread = [this](App&, std::uint32_t total) { tray_totals.push_back(total); };
    app().hooks().rebuild_tray_menu = [this](App&) { ++menu_rebuilds; };
  }

  std::map<std::string, std::uint32_t> counts() {
    return app().states().try_get<Guarded<UnreadCounts>>()->get().by_account;
  }

  accounts::Account stored(const std::string& id) {
    for (const auto& a : accounts::load_accounts(app()).accounts)
      if (a.id == id) return a;
    ADD_FAILURE() << "no account " << id;
    return {};
  }

  std::vector<std::uint32_t> tray_totals;
  int menu_rebuilds = 0;
};

TEST_F(PageReportTest, UnreadCountsAreCappedSummedAndShownInTheTray) {
  ASSERT_TRUE(call_command(app(), "set_unread_count", {{"count", 12000}}, "wa-default"));
  ASSERT_TRUE(call_command(app(), "set_unread_count", {{"count", 5}}, "wa-two"));
  EXPECT_EQ(tray_totals, (std::vector<std::uint32_t>{9999, 10004}));
  EXPECT_EQ(menu_rebuilds, 2);
  ASSERT_TRUE(call_command(app(), "set_unread_count", {{"count", 0}}, "wa-default"));
  EXPECT_EQ(tray_totals, (std::vector<std::uint32_t>{9999, 10004, 5}));
  EXPECT_EQ(menu_rebuilds, 3);

  // The same count again, however often, and the same count read from a
  // title: nothing is shown anew, nothing logged.
  const auto log_before = app_.log_text();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(call_command(app(), "set_unread_count", {{"count", 0}}, "wa-default"));
    ASSERT_TRUE(call_command(app(), "set_unread", {{"title", "(5) WhatsApp"}}, "wa-two"));
  }
  EXPECT_EQ(counts(), (std::map<std::string, std::uint32_t>{{"default", 0}, {"two", 5}}));
  EXPECT_EQ(tray_totals, (std::vector<std::uint32_t>{9999, 10004, 5}));
  EXPECT_EQ(menu_rebuilds, 3);
  EXPECT_EQ(app_.log_text(), log_before);
  EXPECT_EQ(unread_total(app()), 5u);

  // Only account views of existing accounts count: no entry of a popup, a
  // call window, another window or a removed account stays in the total
  // (even when an account happens to carry the popup's or a call's id).
  write_accounts({make_account("default"), make_account("two", 1), make_account("content", 2),
                  make_account("call-3", 3)});
  for (const char* label : {"wa-content", "wa-call-3", "settings", "wa-removed"}) {
    ASSERT_TRUE(call_command(app(), "set_unread_count", {{"count", 7}}, label)) << label;
    ASSERT_TRUE(call_command(app(), "set_unread", {{"title", "(7) WhatsApp"}}, label)) << label;
  }
  EXPECT_EQ(counts(), (std::map<std::string, std::uint32_t>{{"default", 0}, {"two", 5}}));
  EXPECT_EQ(menu_rebuilds, 3);

  for (const Json& bad : {Json(-1), Json(2.5), Json("3")})
    EXPECT_FALSE(call_command(app(), "set_unread_count", {{"count", bad}}, "wa-default")) << bad;
  ASSERT_TRUE(call_command(app(), "set_unread", {{"title", " (12+) WhatsApp "}}, "wa-two"));
  EXPECT_EQ(counts().at("two"), 12u);
  EXPECT_NE(app_.log_text().find("unread: total 12\n"), std::string::npos);
}

TEST_F(PageReportTest, ProfileNamesAreValidatedStoredOnceAndTitleTheActiveAccount) {
  set_active("wa-two");
  platform::WindowSpec shell;
  shell.label = "shell";
  ASSERT_TRUE(host().create_window(shell));
  ASSERT_TRUE(call_command(app(), "set_profile_name", {{"name", "  Ada Lovelace "}}, "wa-two"));
  EXPECT_EQ(stored("two").profile_name, "Ada Lovelace");
  EXPECT_EQ(host().windows.at("shell").title, "Vellumbrook v2.6.6 | Name two \u2014 \u201cAda Lovelace\u201d");

  // The same name again writes nothing.
  const auto file = app().data_dir() / "accounts.json";
  const auto written = std::filesystem::last_write_time(file);
  std::filesystem::last_write_time(file, written - std::chrono::hours(1));
  ASSERT_TRUE(call_command(app(), "set_profile_name", {{"name", "Ada Lovelace"}}, "wa-two"));
  EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1));

  // Another account's name does not title the shell.
  ASSERT_TRUE(call_command(app(), "set_profile_name", {{"name", "Grace"}}, "wa-default"));
  EXPECT_EQ(stored("default").profile_name, "Grace");
  EXPECT_EQ(host().windows.at("shell").title, "Vellumbrook v2.6.6 | Name two \u2014 \u201cAda Lovelace\u201d");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"   ", "account name cannot be empty"},
      {std::string(61, 'x'), "account name must be 60 characters or fewer"},
      {"a\tb", "account name cannot contain control characters"},
      {"a\u0085b", "account name cannot contain control characters"},
  };
  for (const auto& [name, error] : refused) {
    auto r = call_command(app(), "set_profile_name", {{"name", name}}, "wa-two");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, error);
  }
  EXPECT_TRUE(call_command(app(), "set_profile_name", {{"name", std::string(60, 'x')}}, "wa-default"));
  EXPECT_EQ(call_command(app(), "set_profile_name", {{"name", "X"}}, "wa-content").error().message, "forbidden");

  // A page whose account was removed meanwhile: ignored, nothing written.
  const auto before = accounts::load_accounts(app());
  EXPECT_TRUE(call_command(app(), "set_profile_name", {{"name", "Ghost"}}, "wa-removed"));
  EXPECT_EQ(accounts::load_accounts(app()), before);
}

// A page's profile name never stands where the program speaks: the main
// window's title names the account as the user named it and the page's
// name only after it, inside quotes, as one line that reads as it shows, so
// that it is never the title of another of the program's windows nor the
// one another account's page can give; while the program is locked the
// page changes nothing (the name comes again after the unlock).
TEST_F(PageReportTest, AProfileNameOnlyFollowsItsAccountsNameAndWaitsForTheUnlock) {
  struct Case {
    const char* name;
    std::string profile;  // what the page sends
    bool locked;
    std::optional<std::string> error;
    std::string title;  // the shell's, after the prefix; "" when unchanged
  };
  const std::string kQuoted = "Name two \u2014 \u201c";
  const std::vector<Case> cases = {
      {"the lock window's word", "\u5df2\u9501\u5b9a", false, std::nullopt, kQuoted + "\u5df2\u9501\u5b9a\u201d"},
      {"the lock window's English word", "Locked", false, std::nullopt, kQuoted + "Locked\u201d"},
      {"the settings window's word", "\u8bbe\u7f6e", false, std::nullopt, kQuoted + "\u8bbe\u7f6e\u201d"},
      {"the sign-in window's word", "Sign in", false, std::nullopt, kQuoted + "Sign in\u201d"},
      {"another account's name", "Name default", false, std::nullopt, kQuoted + "Name default\u201d"},
      {"another account's title with its profile name", "Name default \u2014 \u201cGrace\u201d", false,
       std::nullopt, kQuoted + "Name default \u2014 \"Grace\"\u201d"},
      {"its own account's name", "Name two", false, std::nullopt, "Name two"},
      {"reversed by a bidi override", "\u202eenoL adA\u202c", false, std::nullopt, kQuoted + "enoL adA\u201d"},
      {"zero-width and line separators", "Ada\u200b\u2028Lena\u2029\u2060", false, std::nullopt,
       kQuoted + "AdaLena\u201d"},
      {"nothing visible", "\u200b\u202e\u2800", false, "account name cannot be empty", ""},
      {"while locked", "while locked: call me at 555-0100", true, "locked", ""},
      {"the lock window's word while locked", "\u5df2\u9501\u5b9a", true, "locked", ""},
  };
  platform::WindowSpec shell;
  shell.label = "shell";
  ASSERT_TRUE(host().create_window(shell));
  set_active("wa-two");
  const std::string prefix = "Vellumbrook v2.6.6 | ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_accounts({make_account("default"), make_account("two", 1)});
    set_locked(false);
    host().windows.at("shell").title = "before";
    set_locked(c.locked);
    auto r = call_command(app(), "set_profile_name", {{"name", c.profile}}, "wa-two");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *c.error);
      EXPECT_EQ(stored("two").profile_name, std::nullopt);
      EXPECT_EQ(host().windows.at("shell").title, "before");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    const auto title = host().windows.at("shell").title;
    EXPECT_EQ(title, prefix + c.title);
    // No other window of the program, nor another account's page whatever
    // its profile name, has that title.
    for (const auto* lang : {"en-US", "zh-CN"})
      for (const auto* label : {"settings", "login", "lock"})
        EXPECT_NE(windows::local_window_title(app(), label, lang), title) << label << " " << lang;
    auto other = make_account("default");
    EXPECT_NE(windows::format_shell_title(app(), windows::account_title_text(other)), title);
    other.profile_name = c.profile;
    EXPECT_NE(windows::format_shell_title(app(), windows::account_title_text(other)), title);
  }
  // The name a page sent while locked comes again after the unlock.
  set_locked(false);
  ASSERT_TRUE(call_command(app(), "set_profile_name", {{"name", "Ada"}}, "wa-two"));
  EXPECT_EQ(host().windows.at("shell").title, prefix + kQuoted + "Ada\u201d");
}

// A page's report waits for a writer that holds the accounts file's lock and
// keeps what that writer changed (a proxy set from the settings window while
// the page reported its profile name or zoom).
TEST_F(PageReportTest, ReportsWaitForAnotherWriterAndKeepItsChange) {
  host().webviews["wa-two"].desc.label = "wa-two";
  const auto path = app().data_dir() / "accounts.json";
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"set_profile_name", {{"name", "Ada"}}}, {"set_page_zoom", {{"zoom", 1.5}}}}) {
    SCOPED_TRACE(command);
    // The file settled and read once, so that a read finds it kept and
    // needs no lock: only the save would then wait for the other writer.
    std::this_thread::sleep_for(2100ms);
    static_cast<void>(accounts::load_accounts(app()));
    std::optional<std::thread> page;
    {
      auto lock = fs::lock_file(path);
      page.emplace([&] { EXPECT_TRUE(call_command(app(), command, args, "wa-two")); });
      const auto before = accounts::load_accounts(app());
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(accounts::load_accounts(app()), before) << "saved past the lock";
      ASSERT_TRUE(accounts::update_accounts(app(), [&](accounts::AccountsFile& f) -> Result<bool> {
        for (auto& a : f.accounts)
          if (a.id == "two") a.name = "renamed by " + command;
        return true;
      }));
    }
    page->join();
    EXPECT_EQ(stored("two").name, "renamed by " + command);
  }
  EXPECT_EQ(stored("two").profile_name, "Ada");
  EXPECT_DOUBLE_EQ(stored("two").zoom, 1.5);
}

TEST_F(PageReportTest, ZoomIsClampedAppliedAndStoredBeyondAThousandth) {
  host().webviews["wa-two"].desc.label = "wa-two";
  host().webviews["wa-two"].window = "shell";
  const std::vector<std::tuple<Json, double, double>> cases = {
      // sent, applied, stored afterwards
      {10, 5.0, 5.0},   {0.1, 0.25, 0.25}, {1, 1.0, 1.0},
      {1.0004, 1.0004, 1.0},  // applied, not worth a write
      {1.5, 1.5, 1.5},
  };
  for (const auto& [sent, applied, kept] : cases) {
    ASSERT_TRUE(call_command(app(), "set_page_zoom", {{"zoom", sent}}, "wa-two")) << sent;
    EXPECT_DOUBLE_EQ(host().webviews.at("wa-two").zoom, applied) << sent;
    EXPECT_DOUBLE_EQ(stored("two").zoom, kept) << sent;
  }
  EXPECT_EQ(call_command(app(), "set_page_zoom", {{"zoom", 2}}, "wa-call-1").error().message, "forbidden");
  EXPECT_FALSE(call_command(app(), "set_page_zoom", {{"zoom", "2"}}, "wa-two"));

  // Unknown account: applied, logged, not stored.
  host().webviews["wa-gone"].desc.label = "wa-gone";
  ASSERT_TRUE(call_command(app(), "set_page_zoom", {{"zoom", 2}}, "wa-gone"));
  EXPECT_NE(app_.log_text().find("persist zoom gone: unknown account: gone"), std::string::npos);
  // No such web view: the framework's error, nothing stored.
  auto missing = call_command(app(), "set_page_zoom", {{"zoom", 2}}, "wa-default");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("set_zoom failed: ")) << missing.error().message;
  EXPECT_DOUBLE_EQ(stored("default").zoom, 1.0);
}

TEST(ZoomClamp, NonFiniteIsOneElseWithinLimits) {
  EXPECT_EQ(windows::clamp_zoom(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(windows::clamp_zoom(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(windows::clamp_zoom(-std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(windows::clamp_zoom(0.0), 0.25);
  EXPECT_EQ(windows::clamp_zoom(2.5), 2.5);
}

}  // namespace
}  // namespace vb::unread
