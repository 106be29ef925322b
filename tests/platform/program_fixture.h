#pragma once
// The fixture of the end-to-end suites that run the real program as a user
// starts it: a private HOME and XDG folders, the fake messaging page on a
// loopback HTTPS server, the program's files written the way it writes them,
// and starting, driving (through the engine's remote inspector), reading the
// log of and stopping the program.
//
// Every outside service the program could reach is a loopback address:
// whatever origin a test leaves out of its services file points at a port
// that refuses connections, so no test reaches beyond the machine.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "core/result.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/fake_tray_watcher.h"
#include "fakes/net_servers.h"
#include "fakes/temp_env.h"
#include "page_server.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"
#include "subprocess.h"

namespace vb::e2e {

// A loopback TCP port bound by nobody who listens, for as long as the object
// lives: connections to it are refused at once.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  [[nodiscard]] int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  [[nodiscard]] std::string origin() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The fake messaging page with |driver| run after its own scripts (a script
// of the test, loaded as /e2e-driver.js), and |extra| pages besides it.
std::unique_ptr<PageServer> driven_messaging_page(
    const testing::CertificateFiles& cert, const std::string& driver,
    const std::vector<std::pair<std::string, PageServer::Page>>& extra = {});

// An account |id| named "Account <id>" at place |order| of the tab bar.
inline accounts::Account account(std::string id, std::uint32_t order) {
  accounts::Account a;
  a.name = "Account " + id;
  a.id = std::move(id);
  a.order = order;
  return a;
}

class ProgramFixture : public ::testing::Test {
 protected:
  // Skips the test outside the private session of scripts/with-session.sh.
  void SetUp() override;
  // Stops the program if it still runs.
  void TearDown() override;

  // Polls |done| until it holds or |timeout| passes.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // The services file: messaging_origin (origin_), its certificate and a
  // refusing cloud, then |values| over them.
  void write_services(const nlohmann::json& values = nlohmann::json::object());
  // A signed-in session of a cloud that is not there (the token is stored).
  void sign_in();
  // A signed-in session of |api| (its user already added), as a previous
  // sign-in leaves it.
  void sign_in_to(testing::FakeCloudApi& api, const std::string& email);
  // Settings without autostart and global hotkey.
  void write_settings(bool close_to_tray);
  void write_settings(const settings::Settings& settings);
  void write_accounts(const accounts::AccountsFile& file);
  // A desktop with a tray, for the rest of the test: a status-notifier
  // watcher with a host registered on the session bus (the shell hides to
  // the tray only where a tray host shows the icon).
  void start_tray_host();
  // An accounts file of one account, |id| named |name|.
  void write_one_account(const std::string& id, const std::string& name);
  // An app-lock record of |password| that does not lock at launch and locks
  // by itself after |idle_secs| without input (0: only when the test locks).
  void write_lock_password(const std::string& password, std::uint32_t idle_secs = 0);
  accounts::AccountsFile read_accounts();

  // Starts the program with |args|. Origins the services file leaves out
  // are pointed at the refusing port first. The log of an earlier run is
  // removed: what the test reads of it is this run's.
  void launch(const std::vector<std::string>& args = {});
  // Starts it with the web inspector on, so that eval() can act in its pages,
  // with |services| (through write_services) and developer extras on.
  void start_inspectable(const nlohmann::json& services, const std::vector<std::string>& args = {});
  // Starts it with the web inspector on, as the services file stands (it
  // must turn developer_extras on).
  void launch_inspectable(const std::vector<std::string>& args = {});
  // The environment launch() starts the program with.
  EnvChanges program_env();
  bool running();
  // Launches the program again with |args|, as a user or another program
  // would, and waits for that launch to hand them over to the running one
  // and end (its output in second.out); its exit code, or -1.
  int launch_again(const std::vector<std::string>& args);
  // The launch argument of a notification route: the route's JSON text
  // ({"a": account id, "t": chat title, …}) percent-encoded after its prefix.
  static std::string route_argument(const std::string& json_text);
  // Sends |signum| and waits for the program to end; its wait status, or -1
  // when it had to be killed.
  int stop_with(int signum);
  // Waits for the program to end by itself; its wait status, or -1 when it
  // was still running after |limit| (it is killed then).
  int wait_exit(std::chrono::milliseconds limit);

  // Runs |expression| in the page whose URL contains |page| (or, with
  // "account:<id>", in that account's page) of a program started
  // inspectable; its value, or the error. |after| runs in the page once the
  // answer has left it: a click that closes or reloads the page goes there.
  Result<nlohmann::json> eval(const std::string& page, const std::string& expression, const std::string& after = {});

  // The chat the fake messaging page of |account| has open ("" for none).
  std::string open_chat(const std::string& account = "default");

  // Waits until the account view of |account_id| is shown: revealed when
  // its first page load finished or, on a slow machine, by the fallback
  // timer that runs out first (the log names one of the two, never both).
  // In a program started inspectable, also until its page has loaded and
  // answers eval(): the fallback timer shows a page that may still load.
  // |timeout| bounds the wait for the log's line; the page's load after it
  // is bounded only by the hang guard.
  bool wait_account_shown(const std::string& account_id, std::chrono::milliseconds timeout);

  std::filesystem::path log_file() const;
  std::string log_text();
  bool log_has(const std::string& text) { return log_text().find(text) != std::string::npos; }
  // What the program printed (standard output and error).
  std::string program_output();
  // The log and the program's output, for the message of a failing check.
  std::string report() { return log_text() + program_output(); }

  // Runs |statements| (then |after|, as eval() does) in the page whose URL
  // contains |page|; "" when they ran, else the error.
  std::string act_in(const std::string& page, const std::string& statements, const std::string& after = {});
  // Saves the quick phrase |text| from |page| (as eval() names it) and
  // returns once the program has taken the save: a call answered on the
  // main thread at once follows it. "" when done, else the error.
  std::string save_quick_phrase(const std::string& page, const std::string& text);
  // Types |password| on the lock page and presses Unlock once the answer
  // has left the page (the unlock closes it); "" when done, else the error.
  std::string unlock_with(const std::string& password) {
    return act_in("lock.html", "",
                  "document.getElementById('password').value = " + nlohmann::json(password).dump() +
                      ";document.getElementById('unlock').click();");
  }
  // Whether the page's value of |expression| becomes |want| within |timeout|.
  bool page_shows(const std::string& page, const std::string& expression, const nlohmann::json& want,
                  std::chrono::milliseconds timeout);
  // settings.json as the program last wrote it (null when unreadable).
  nlohmann::json stored_settings();

  // What keeps the user from the controls of the page whose URL contains
  // |page|: each of |selectors| (CSS selectors; the first match counts) that
  // is not shown, not wholly inside the viewport, or not what a click at its
  // centre reaches. Empty when every one is in reach.
  nlohmann::json out_of_reach(const std::string& page, const std::vector<std::string>& selectors);
  // The same check in a page's own script: a function of a list of elements
  // and selectors that answers the list of problems.
  static const char* const kReachScript;
  // What keeps the user from the whole text of the compact notice of
  // set-aside files in |page|: its Details open a sheet over the whole
  // window whose buttons are in reach, that holds each of |texts|, and whose
  // last line can be scrolled into view; Back closes it and gives the
  // keyboard back to Details. Empty when all holds; the sheet is closed.
  nlohmann::json notice_details_problems(const std::string& page, const std::vector<std::string>& texts);
  // The three notices the program can have to tell at once (the settings,
  // the accounts and the app-lock record set aside), their paths as long as
  // a path can be (PATH_MAX - 1 bytes in names of at most NAME_MAX bytes):
  // the copies' paths of the first two, and the third with its failure.
  static nlohmann::json longest_file_notices();
  // Statements that make the page at hand (the sign-in or lock window) see
  // |notices| as the native side's list and show it as when it changed.
  static std::string show_file_notices(const nlohmann::json& notices);

  testing::TempDir tmp_;
  testing::CertificateFiles cert_;
  RefusingPort refusing_;
  // Serves the fake messaging page at origin_.
  std::unique_ptr<PageServer> server_;
  std::string origin_;
  std::filesystem::path data_dir_;
  std::unique_ptr<secrets::CredentialStore> store_;
  // Set in (or, as none, taken from) the program's environment besides the
  // session's.
  EnvChanges extra_env_;
  // The inspector's address of a program started inspectable, and the
  // socket that holds its port for it (see held_port()).
  std::string inspector_;
  int inspector_hold_ = -1;
  // The driver eval() asks, and the inspector it was started for.
  std::unique_ptr<LineChild> evaluator_;
  std::string evaluator_address_;
  pid_t pid_ = -1;
  std::unique_ptr<testing::FakeTrayWatcher> tray_host_;
};

}  // namespace vb::e2e
