#include "windows/downloads.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "accounts/accounts_file.h"
#include "fakes/test_app.h"
#include "lock/lock_actions.h"
#include "lock/lock_state.h"
#include "platform/download_control.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "windows/navigation.h"
#include "windows/window_fixture.h"

namespace vb::windows {
namespace {

namespace fs = std::filesystem;
using vb::testing::read_file;
using vb::testing::ScopedEnv;
using vb::testing::TempDir;
using vb::testing::TestApp;
using vb::testing::write_file;
using platform::DownloadOutcome;
using platform::DownloadPlan;

// A plan of the user's own download to |path| (no bound).
DownloadPlan plan_at(const std::string& path) { return DownloadPlan{path, std::nullopt, false}; }

DownloadOutcome outcome_of(bool ok) { return ok ? DownloadOutcome::saved : DownloadOutcome::failed; }

std::string path_of(const std::optional<DownloadPlan>& plan) { return plan ? plan->path : std::string(); }

TEST(DownloadNames, PageSuggestionsBecomeOneSafeName) {
  const std::string long_stem(300, 'a');
  const std::string long_utf8 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "ü";  // 2 bytes each
    return s;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"../x", "x"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir/", "download"},
      {"..\\..\\Desktop\\report.pdf", "report.pdf"},
      {"...hidden", "hidden"},
      {" . .config", "config"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"next\u0085line.txt", "nextline.txt"},
      // Bidi controls and zero-width characters that make a name read
      // other than it is ("invoice<RLO>fdp.exe" shows as "invoiceexe.pdf").
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u2066a\u2069\u200E\u200F\u061C\u202A\u202B\u202C\u202D.txt", "a.txt"},
      {"\u200Bpay\u200C\u200Dslip\u2060.pdf\uFEFF", "payslip.pdf"},
      {"\u200B.\u202E.profile", "profile"},
      {"\u202E", "download"},
      // Line and paragraph separators, and letters that draw nothing (a
      // name padded so that its end falls out of view).
      {"pay\u2028slip\u2029.pdf", "payslip.pdf"},
      {"report.pdf\u2800\u2800\u3164\u3164.exe", "report.pdf.exe"},
      {"\u115F\u1160a\uFFA0.txt", "a.txt"},
      {"\u3164.\u2800.profile", "profile"},
      {"\u2800\u3164", "download"},
      {"report.pdf\U00016FE4\U0001D159\U0001D159.exe", "report.pdf.exe"},
      // The other default-ignorable code points: a combining grapheme
      // joiner, variation selectors (a supplementary one too), Mongolian and
      // Khmer ones, musical formatting, unassigned tags.
      {"invoice\u034F.pdf\uFE0F\U000E0100.exe", "invoice.pdf.exe"},
      {"\u17B4\u180F\u2065a\U0001D173\U0001BCA0\uFFF0\U000E0FFF.txt", "a.txt"},
      {"\uFE0F.\u034F.profile", "profile"},
      {"\u034F\uFE00", "download"},
      {"\u2764\uFE0F.txt", "\u2764.txt"},
      {"\uD55C\uAE00 \u2801.txt", "\uD55C\uAE00 \u2801.txt"},  // Hangul syllables and Braille that show
      {std::string("bad\xff\xfe.txt"), "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {long_stem + ".tar.gz", std::string(252, 'a') + ".gz"},
      {long_utf8 + long_utf8 + ".jpg", [&] {
         std::string s;
         for (int i = 0; i < 125; ++i) s += "ü";
         return s + ".jpg";
       }()},
  };
  for (const auto& [suggested, expected] : cases) {
    const auto name = safe_download_name(suggested);
    EXPECT_EQ(name, expected) << suggested;
    EXPECT_LE(name.size(), 255u);
  }
}

TEST(DownloadNames, ExistingFilesAreNeverReplaced) {
  TempDir dir;
  const fs::path folder = dir / "Downloads";  // made on first use
  write_file(folder / "photo.jpg", "old");
  write_file(folder / "photo (1).jpg", "older");
  EXPECT_EQ(reserve_download_path(folder, "photo.jpg").value_or(""), folder / "photo (2).jpg");
  EXPECT_EQ(reserve_download_path(folder, "photo.jpg").value_or(""), folder / "photo (3).jpg");
  EXPECT_EQ(reserve_download_path(folder, "notes").value_or(""), folder / "notes");
  EXPECT_EQ(reserve_download_path(folder, "notes").value_or(""), folder / "notes (1)");
  EXPECT_EQ(reserve_download_path(folder, ".profile").value_or(""), folder / "profile");
  EXPECT_EQ(reserve_download_path(folder, ".profile").value_or(""), folder / "profile (1)");
  EXPECT_EQ(read_file(folder / "photo.jpg"), "old");
  EXPECT_EQ(read_file(folder / "photo (1).jpg"), "older");

  // A name at the length limit still gets its number within the limit.
  const std::string longest = std::string(251, 'b') + ".txt";
  const auto first = reserve_download_path(folder, longest);
  const auto second = reserve_download_path(folder, longest);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), longest);
  EXPECT_EQ(second->filename(), std::string(247, 'b') + " (1).txt");

  EXPECT_FALSE(reserve_download_path("/proc/no-such-folder", "x.txt"));
}

class DownloadsTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  TestApp t_;

  // The accounts "default" and "acct-2", whose page's notices show.
  void write_two_accounts() {
    accounts::AccountsFile file;
    accounts::Account second;
    second.id = "acct-2";
    second.name = "Second";
    second.order = 1;
    file.accounts.push_back(second);
    ASSERT_TRUE(accounts::save_accounts(t_.app(), file));
  }
};

TEST_F(DownloadsTest, TheDownloadsFolderFollowsTheUsersDirectories) {
  EXPECT_EQ(downloads_dir().value_or(""), home_ / "Downloads");
  write_file(home_ / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Incoming/Files\"\n");
  EXPECT_EQ(downloads_dir().value_or(""), home_ / "Incoming/Files");
  const TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n");
  EXPECT_EQ(downloads_dir().value_or(""), fs::path("/srv/downloads"));
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(downloads_dir());
}

TEST_F(DownloadsTest, DownloadsLandInTheDownloadsFolderUnderAFreeName) {
  write_file(home_ / "Downloads" / "chat.pdf", "mine");
  const auto first = on_account_download(t_.app(), {"https://media.example/x", "chat.pdf"});
  const auto second = on_account_download(t_.app(), {"blob:https://web.whatsapp.com/1", "../../chat.pdf"});
  const auto nameless = on_account_download(t_.app(), {"data:text/plain,hi", ""});
  EXPECT_EQ(path_of(first), (home_ / "Downloads" / "chat (1).pdf").string());
  EXPECT_EQ(path_of(second), (home_ / "Downloads" / "chat (2).pdf").string());
  EXPECT_EQ(path_of(nameless), (home_ / "Downloads" / "download").string());
  EXPECT_EQ(read_file(home_ / "Downloads" / "chat.pdf"), "mine");
  const auto log = t_.log_text();
  EXPECT_NE(log.find("download: requested scheme=https dest_abs=true"), std::string::npos);
  EXPECT_NE(log.find("download: requested scheme=blob dest_abs=true"), std::string::npos);

}

// Without a Downloads folder (no home folder, or one that cannot be made)
// the files go to the program's own folder, closed to other users, never
// to the shared temporary folder; the notice names that folder.
TEST_F(DownloadsTest, WithoutDownloadsFilesGoToAPrivateFolder) {
  const fs::path own = t_.app().data_dir() / "downloads";
  auto check = [&](const std::optional<DownloadPlan>& plan, const std::string& name) {
    ASSERT_TRUE(plan) << name;
    const std::string* got = &plan->path;
    EXPECT_EQ(fs::path(*got), own / name);
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(got->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  };
  {
    ScopedEnv no_home("HOME", std::nullopt);
    check(on_account_download(t_.app(), {"blob:vellum://localhost/1", "contacts.csv"}), "contacts.csv");
  }
  // A file where the Downloads folder should be.
  write_file(home_ / "Downloads", "not a folder");
  fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  check(on_account_download(t_.app(), {"blob:vellum://localhost/2", "contacts.csv"}), "contacts (1).csv");

  // The engine writes the file anew, with the mode of the umask; the end of
  // the download makes it private again.
  fs::remove(own / "contacts.csv");
  write_file(own / "contacts.csv", "name,phone\n");
  fs::permissions(own / "contacts.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
  on_account_download_finished(t_.app(), plan_at((own / "contacts.csv").string()), outcome_of(true));
  struct stat st {};
  ASSERT_EQ(::stat((own / "contacts.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(t_.host().notifications.size(), 1u);
  EXPECT_EQ(t_.host().notifications[0].body, "contacts.csv — 已保存到 " + own.string() + "。");
  EXPECT_TRUE(windows::testing::click_brings_sign_in_forward(t_.host(), t_.host().notifications[0]));
}

// In the interface language: Chinese for a new install, then English.
TEST_F(DownloadsTest, TheNoticeNamesTheFileAndTheFolderItWentTo) {
  struct Case {
    const char* ui_lang;
    const char* complete;
    const char* to_downloads;
    const char* elsewhere;
    const char* no_name;
    const char* failed;
    const char* failed_body;
  };
  const Case cases[] = {
      {nullptr, "下载完成", "chat (1).pdf — 已保存到“下载”文件夹。", "report.csv — 已保存到 /tmp/elsewhere。",
       "文件已保存。", "下载失败", "文件未能下载，请重试。"},
      {"en", "Download complete", "chat (1).pdf — saved to your Downloads folder.",
       "report.csv — saved to /tmp/elsewhere.", "The file was saved.", "Download failed",
       "The file could not be downloaded. Please try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui_lang ? c.ui_lang : "a new install");
    if (c.ui_lang) {
      settings::Settings s;
      s.ui_lang = c.ui_lang;
      ASSERT_TRUE(settings::save_settings(t_.app(), s));
    }
    t_.host().notifications.clear();
    const std::string in_downloads = (home_ / "Downloads" / "chat (1).pdf").string();
    on_account_download_finished(t_.app(), plan_at(in_downloads), outcome_of(true));
    on_account_download_finished(t_.app(), plan_at("/tmp/elsewhere/report.csv"), outcome_of(true));
    on_account_download_finished(t_.app(), plan_at(""), outcome_of(true));
    write_file(home_ / "Downloads" / "broken.zip", "");
    on_account_download_finished(t_.app(), plan_at((home_ / "Downloads" / "broken.zip").string()), outcome_of(false));
    const auto& n = t_.host().notifications;
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0].title, c.complete);
    EXPECT_EQ(n[0].body, c.to_downloads);
    EXPECT_EQ(n[1].body, c.elsewhere);
    EXPECT_EQ(n[2].body, c.no_name);
    EXPECT_EQ(n[3].title, c.failed);
    EXPECT_EQ(n[3].body, c.failed_body);
    EXPECT_FALSE(fs::exists(home_ / "Downloads" / "broken.zip"));  // the empty placeholder goes
  }
  const auto log = t_.log_text();
  EXPECT_NE(log.find("download: finished success=true path_known=true"), std::string::npos);
  EXPECT_NE(log.find("download: finished success=true path_known=false"), std::string::npos);
  EXPECT_NE(log.find("download: finished success=false path_known=true"), std::string::npos);
}

// A focus session pauses the program's own notices as it does the chats':
// the download still ends as it should (its empty placeholder goes), without
// a word on the desktop; once the session is over the notices come again.
TEST_F(DownloadsTest, AFocusSessionSilencesTheDownloadNotices) {
  const auto now = settings::now_epoch_secs();
  struct Case {
    const char* what;
    std::uint64_t focus_until;
    std::size_t shown;
    bool from_a_page;  // through an account page's download handler
  };
  const Case cases[] = {{"focus running", now + 600, 0, false},
                        {"focus running, a page's download", now + 600, 0, true},
                        {"focus ending within the minute", now + 60, 0, true},
                        {"focus over", now - 1, 2, false},
                        {"focus over, a page's download", now - 1, 2, true},
                        {"never started", 0, 2, false}};
  write_two_accounts();
  platform::WebViewHandlers page;
  attach_navigation_handlers(t_.app(), "acct-2", page);
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::update_settings(t_.app(), [&](settings::Settings& s) -> Status {
      s.focus_until_epoch_secs = c.focus_until;
      return {};
    }));
    t_.host().notifications.clear();
    write_file(home_ / "Downloads" / "broken.zip", "");
    const auto finished = [&](const std::string& path, bool ok) {
      if (c.from_a_page)
        page.on_download_finished(plan_at(path), outcome_of(ok));
      else
        on_account_download_finished(t_.app(), plan_at(path), outcome_of(ok));
    };
    finished((home_ / "Downloads" / "chat.pdf").string(), true);
    finished((home_ / "Downloads" / "broken.zip").string(), false);
    EXPECT_EQ(t_.host().notifications.size(), c.shown) << c.what;
    EXPECT_FALSE(fs::exists(home_ / "Downloads" / "broken.zip")) << c.what;
  }
}

TEST_F(DownloadsTest, AccountWebViewsGetAllFourHandlers) {
  write_two_accounts();
  platform::WebViewHandlers handlers;
  attach_navigation_handlers(t_.app(), "acct-2", handlers);
  ASSERT_TRUE(handlers.on_navigation && handlers.on_new_window && handlers.on_download &&
              handlers.on_download_finished);
  EXPECT_FALSE(handlers.on_navigation({"file:///etc/passwd", true, false}));
  EXPECT_EQ(path_of(handlers.on_download({"https://x/", "a.txt"})), (home_ / "Downloads" / "a.txt").string());
  handlers.on_download_finished(plan_at((home_ / "Downloads" / "a.txt").string()), DownloadOutcome::saved);
  EXPECT_EQ(t_.host().notifications.size(), 1u);
}

// Locked, no press of the user reaches a page: what it downloads is its own
// doing, and is not saved (no notice could tell of it).
TEST_F(DownloadsTest, WhileLockedAPagesDownloadIsNotSaved) {
  write_two_accounts();
  t_.app().states().manage_new<AppLockState>();
  platform::WebViewHandlers page;
  attach_navigation_handlers(t_.app(), "acct-2", page);
  t_.app().states().try_get<AppLockState>()->unlocked.set(false);
  EXPECT_FALSE(page.on_download({"https://x/", "posed.txt"}));
  EXPECT_NE(t_.log_text().find("download: refused while the program is locked scheme=https"), std::string::npos)
      << t_.log_text();
  t_.app().states().try_get<AppLockState>()->unlocked.set(true);
  EXPECT_EQ(path_of(page.on_download({"https://x/", "posed.txt"})), (home_ / "Downloads" / "posed.txt").string());
  EXPECT_EQ(fs::directory_iterator(home_ / "Downloads")->path().filename(), "posed.txt");
}

// What becomes of a download at its end: nothing a page started on its own
// is kept or told of while locked, whatever the engine made of the lock's
// cancel (it may have finished meanwhile); a download cut at its bound
// leaves nothing; the user's download keeps its file and its notice waits
// for the unlock.
TEST(DownloadFates, NothingAPageStartedOnItsOwnStaysWhileLocked) {
  using O = DownloadOutcome;
  using N = DownloadFate::Notice;
  struct Case {
    bool page_own;
    O outcome;
    bool locked;
    DownloadFate want;
  };
  const Case cases[] = {
      {false, O::saved, false, {false, N::now}},
      {false, O::failed, false, {false, N::now}},
      {false, O::saved, true, {false, N::after_unlock}},
      {false, O::failed, true, {false, N::after_unlock}},
      {true, O::saved, false, {false, N::now}},
      {true, O::failed, false, {false, N::now}},
      {true, O::too_large, false, {true, N::now}},
      {true, O::cancelled, true, {true, N::none}},
      {true, O::too_large, true, {true, N::none}},
      {true, O::failed, true, {true, N::none}},
      // Finished between the lock and its cancel.
      {true, O::saved, true, {true, N::none}},
      // Cancelled at a lock the user ended before the engine said so.
      {true, O::cancelled, false, {true, N::none}},
  };
  for (const auto& c : cases) {
    const auto got = download_fate(c.page_own, c.outcome, c.locked);
    EXPECT_EQ(got, c.want) << "page_own=" << c.page_own << " outcome=" << static_cast<int>(c.outcome)
                           << " locked=" << c.locked;
  }
}

// A download the page starts of its own accord is bounded and ends at the
// lock; one the user pressed for is neither. The host cuts a download past
// its bound by what it wrote or by the length the server announced.
TEST_F(DownloadsTest, APagesOwnDownloadIsBoundedAndTheUsersIsNot) {
  write_two_accounts();
  platform::WebViewHandlers page;
  attach_navigation_handlers(t_.app(), "acct-2", page);
  t_.host().user_presses["wa-acct-2"] = 1;
  const auto asked = page.on_download({"https://x/", "asked.bin"});
  const auto own = page.on_download({"https://x/", "own.bin"});
  ASSERT_TRUE(asked && own);
  EXPECT_FALSE(asked->max_bytes);
  EXPECT_FALSE(asked->page_own);
  EXPECT_EQ(own->max_bytes, kPageDownloadMaxBytes);
  EXPECT_TRUE(own->page_own);

  const DownloadPlan bounded{"/x", 100, true};
  const std::tuple<std::uint64_t, std::uint64_t, bool> sizes[] = {
      {0, 0, false}, {100, 0, false}, {101, 0, true}, {0, 100, false}, {0, 101, true}, {50, 1'000'000, true}};
  for (const auto& [received, announced, past] : sizes) {
    EXPECT_EQ(platform::past_bound(bounded, received, announced), past) << received << " " << announced;
    EXPECT_FALSE(platform::past_bound(plan_at("/x"), received, announced));
  }
}

// At its end: a page's own download cut at the bound leaves no file and one
// notice in the interface language; locked, one cut at the lock or finished
// as the lock came leaves no file and says nothing, while the download the
// user pressed for keeps its file and its notice comes with the unlock.
TEST_F(DownloadsTest, TheEndOfAPagesDownloadFollowsItsBoundAndTheLock) {
  write_two_accounts();
  t_.app().states().manage_new<AppLockState>();
  platform::WebViewHandlers page;
  attach_navigation_handlers(t_.app(), "acct-2", page);
  const auto file = [&](const char* name) {
    write_file(home_ / "Downloads" / name, "what the engine wrote");
    return (home_ / "Downloads" / name).string();
  };
  struct Lang {
    const char* ui_lang;
    const char* title;
    const char* body;
  };
  const Lang langs[] = {
      {nullptr, "Vellumbrook — Second: 下载已停止", "网页未经您点击开始的下载超过 100 MB，已停止，未保留任何内容。"},
      {"en", "Vellumbrook — Second: Download stopped",
       "The page started a download of more than 100 MB without your click; it was stopped and nothing was kept."},
  };
  for (const auto& lang : langs) {
    SCOPED_TRACE(lang.ui_lang ? lang.ui_lang : "a new install");
    if (lang.ui_lang) {
      settings::Settings s;
      s.ui_lang = lang.ui_lang;
      ASSERT_TRUE(settings::save_settings(t_.app(), s));
    }
    t_.host().notifications.clear();
    page.on_download_finished(DownloadPlan{file("big.bin"), kPageDownloadMaxBytes, true}, DownloadOutcome::too_large);
    EXPECT_FALSE(fs::exists(home_ / "Downloads" / "big.bin"));
    ASSERT_EQ(t_.host().notifications.size(), 1u);
    EXPECT_EQ(t_.host().notifications[0].title, lang.title);
    EXPECT_EQ(t_.host().notifications[0].body, lang.body);
  }

  t_.host().notifications.clear();
  t_.app().states().try_get<AppLockState>()->unlocked.set(false);
  page.on_download_finished(DownloadPlan{file("own.bin"), kPageDownloadMaxBytes, true}, DownloadOutcome::cancelled);
  page.on_download_finished(DownloadPlan{file("raced.bin"), kPageDownloadMaxBytes, true}, DownloadOutcome::saved);
  page.on_download_finished(plan_at(file("asked.pdf")), DownloadOutcome::saved);
  EXPECT_FALSE(fs::exists(home_ / "Downloads" / "own.bin"));
  EXPECT_FALSE(fs::exists(home_ / "Downloads" / "raced.bin"));
  EXPECT_EQ(read_file(home_ / "Downloads" / "asked.pdf"), "what the engine wrote");
  EXPECT_TRUE(t_.host().notifications.empty());
  EXPECT_NE(t_.log_text().find("download: cancelled at the lock"), std::string::npos) << t_.log_text();

  lock::release_app_lock(t_.app());
  ASSERT_EQ(t_.host().notifications.size(), 1u);
  EXPECT_EQ(t_.host().notifications[0].title, "Vellumbrook — Second: Download complete");
  EXPECT_EQ(t_.host().notifications[0].body, "asked.pdf — saved to your Downloads folder.");
  // Told once.
  show_held_download_notices(t_.app());
  EXPECT_EQ(t_.host().notifications.size(), 1u);
}

}  // namespace
}  // namespace vb::windows
