// The program ends when asked however busy a page keeps it: the loop's own
// ways in (termination signals, posted closures) while a page floods the
// main thread, and the real program closed by a termination signal or the
// tray's Quit, or losing the flooding account, in the middle of a flood of
// outside links and downloads. Termination signals while it starts, while a
// later launch hands over, and during an end of its own.

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "accounts/accounts_file.h"
#include "e2e_fixture.h"
#include "fakes/recording_launcher.h"
#include "fakes/temp_env.h"
#include "launcher/launcher.h"
#include "platform/gtk/gtk_loop.h"
#include "program_fixture.h"
#include "session_bus.h"
#include "subprocess.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using platform::PageSource;

// A page that sends its top frame to another outside address as fast as
// its timers run.
constexpr const char* kNavigationFlood = R"(<!doctype html><p>flood</p>
<script>
let n = 0;
setInterval(() => { location.href = 'https://outside.example/' + n++; }, 0);
</script>)";

class LoopEndE2E : public E2E {
 protected:
  // Ends the loop with |code| after |after| unless it has ended by then, so
  // that a test whose page never gets going does not wait for ever.
  void end_loop_after(std::chrono::seconds after, int code) {
    struct Guard {
      platform::GtkHost* host;
      int code;
    };
    guard_ = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
        [](gpointer data) -> gboolean {
          const auto* g = static_cast<Guard*>(data);
          g->host->exit(g->code);
          return G_SOURCE_REMOVE;
        },
        new Guard{host_.get(), code}, [](gpointer data) { delete static_cast<Guard*>(data); });
  }
  void TearDown() override {
    if (guard_) {
      if (GSource* s = g_main_context_find_source_by_id(nullptr, guard_)) g_source_destroy(s);
    }
    E2E::TearDown();
  }
  guint guard_ = 0;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// What handing one link to a launcher used to cost the main thread: a fork
// of this whole process.
void fork_and_reap() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) ::waitpid(child, nullptr, 0);
}

// The engine hands the page's navigations over in long batches, and the
// handler of each costs a fork: a signal waiting its turn on the main loop
// would wait for hundreds of them. Once the signal is in, the page's
// navigations no longer reach the program, and the loop ends.
TEST_F(LoopEndE2E, ATerminationSignalEndsTheLoopWhileAPageKeepsItBusy) {
  assets_["/index.html"] = kNavigationFlood;
  constexpr int kBeforeSignal = 20;
  constexpr int kLimitAfter = 100;  // past it the handler stops costing anything
  struct Seen {
    int before = 0;
    int after = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto desc = view_spec("flood", PageSource::asset("index.html"));
  desc.handlers.on_navigation = [seen](const platform::NavigationRequest& r) {
    if (!r.url.starts_with("https://outside.example/")) return true;
    if (seen->before < kBeforeSignal) {
      if (++seen->before == kBeforeSignal) ::kill(::getpid(), SIGTERM);
    } else if (++seen->after > kLimitAfter) {
      return false;
    }
    fork_and_reap();
    return false;
  };
  ASSERT_TRUE(open(std::move(desc)));
  end_loop_after(std::chrono::seconds(90), 3);
  EXPECT_EQ(host_->run(delegate_), 0) << "the page's navigations never came, or the signal never ended the loop";
  EXPECT_EQ(seen->before, kBeforeSignal);
  // The few handled while the signal was on its way.
  EXPECT_LT(seen->after, kLimitAfter / 2) << "navigations handed to the program after the signal";
}

// Once the host is ending, a page's navigations reach the program no more:
// refused at once, before its handler. A page's call answers after the
// navigations its script started before it, so the call's answer is the
// state to wait for.
TEST_F(LoopEndE2E, AClosingHostRefusesThePagesNavigationsBeforeItsHandler) {
  assets_["/index.html"] = "<!doctype html><a id='out' href='https://outside.example/'>out</a>";
  auto handled = std::make_shared<int>(0);
  auto desc = view_spec("page", PageSource::asset("index.html"));
  desc.handlers.on_navigation = [handled](const platform::NavigationRequest& r) {
    if (!r.url.starts_with("https://outside.example/")) return true;
    ++*handled;
    return false;
  };
  ASSERT_TRUE(open(std::move(desc)));
  ASSERT_TRUE(wait_loaded("page"));
  const std::string clicks =
      "for (let i = 0; i < 50; i++) document.getElementById('out').click();"
      "return await window.__VELLUM__.core.invoke('echo', {}).then(() => 'answered', (e) => e.message);";
  // Before the end the handler sees them (the engine may fold a click's
  // navigation into the next one's); after it, none.
  EXPECT_EQ(js("page", clicks).value_or("?"), "answered");
  EXPECT_GE(*handled, 1);
  *handled = 0;
  host_->exit(0);
  EXPECT_EQ(js("page", clicks).value_or("?"), "the program is shutting down");
  EXPECT_EQ(*handled, 0);
}

// Tells its waiter when it goes, whether it ran or not.
struct Farewell {
  std::promise<void> gone;
  ~Farewell() { gone.set_value(); }
};

// A worker that waits for a closure it posted, as the program's workers
// wait for window work, hears when the loop is over and the closure will
// never run; the program's exit waits for its workers.
TEST_F(LoopEndE2E, WhatIsPostedAndNotRunWhenTheLoopEndsIsDropped) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::thread worker;
  std::future_status heard = std::future_status::deferred;
  host_->post_main([&] {
    host_->exit(0);
    // Posted while this iteration, the loop's last, runs.
    worker = std::thread([this, ran, &heard] {
      auto farewell = std::make_shared<Farewell>();
      auto gone = farewell->gone.get_future();
      host_->post_main([farewell = std::move(farewell), ran] { ++*ran; });
      heard = gone.wait_for(30s);
    });
  });
  EXPECT_EQ(host_->run(delegate_), 0);
  ASSERT_TRUE(worker.joinable());
  worker.join();
  EXPECT_EQ(heard, std::future_status::ready) << "the worker was never told its closure would not run";
  EXPECT_EQ(*ran, 0);

  // Posted after the end: gone at once.
  auto farewell = std::make_shared<Farewell>();
  auto gone = farewell->gone.get_future();
  host_->post_main([farewell = std::move(farewell), ran] { ++*ran; });
  EXPECT_EQ(gone.wait_for(0s), std::future_status::ready);
  host_->pump_until([] { return false; }, 100ms);
  EXPECT_EQ(*ran, 0);
}

// A dialog that runs a main loop of its own (gtk_dialog_run, as the engine's
// print dialog ran for a page, or a menu or chooser left open) holds no
// quit: the termination signals and the program's own quit (the tray's
// Quit and the window's close end through Host::exit) answer it and the
// loop ends, whatever the dialog's user does.
class NestedLoopQuitE2E : public LoopEndE2E, public ::testing::WithParamInterface<int> {};

TEST_P(NestedLoopQuitE2E, AQuitEndsTheLoopWhileADialogRunsItsOwn) {
  struct Run {
    platform::GtkHost* host;
    int signum;
    GtkWidget* dialog = nullptr;
    int response = 0;
    bool guard_fired = false;
    guint guard = 0;
  };
  auto run = std::make_shared<Run>(Run{host_.get(), GetParam()});
  host_->post_main([run] {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Print", nullptr, GTK_DIALOG_MODAL, "_Print", GTK_RESPONSE_OK,
                                                    nullptr);
    run->dialog = dialog;
    // Once it shows, the quit comes, on the dialog's own loop.
    g_signal_connect_swapped(dialog, "map", G_CALLBACK(+[](Run* r) {
                               g_idle_add(
                                   [](gpointer d) -> gboolean {
                                     auto* r2 = static_cast<Run*>(d);
                                     if (r2->signum == 0)
                                       r2->host->exit(0);
                                     else
                                       ::kill(::getpid(), r2->signum);
                                     return G_SOURCE_REMOVE;
                                   },
                                   r);
                             }),
                             run.get());
    // The hang guard: the user closes the dialog long after any quit.
    run->guard = g_timeout_add_seconds(60, [](gpointer d) -> gboolean {
      auto* r = static_cast<Run*>(d);
      r->guard = 0;
      if (!r->dialog) return G_SOURCE_REMOVE;
      r->guard_fired = true;
      gtk_dialog_response(GTK_DIALOG(r->dialog), GTK_RESPONSE_CLOSE);
      r->host->exit(3);
      return G_SOURCE_REMOVE;
    }, run.get());
    run->response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    run->dialog = nullptr;
  });
  EXPECT_EQ(host_->run(delegate_), 0);
  if (run->guard) g_source_remove(run->guard);
  EXPECT_FALSE(run->guard_fired) << "the quit waited for the dialog's user";
  EXPECT_EQ(run->response, GTK_RESPONSE_DELETE_EVENT);
}

// 0: the program's own quit (Host::exit).
INSTANTIATE_TEST_SUITE_P(QuitWays, NestedLoopQuitE2E, ::testing::Values(0, SIGTERM, SIGINT, SIGHUP));

// A host that ends as soon as it began (a short child task) does not wait
// for a signal watch whose thread had not yet started its loop: the watch
// is made and ended at once, many times over, in a thread the test waits
// for within a bound.
TEST(SignalWatchEnd, AWatchEndedAtOnceEnds) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  // Left running on failure, owning what it writes: the process ends with
  // the test's failure.
  std::thread([done] {
    for (int i = 0; i < 300; ++i) platform::gtk::SignalWatch watch([](int) {});
    done->set_value();
  }).detach();
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << "a signal watch never ended";
}

// The same, in one order made sure of: the watch's thread is held before
// its loop until its end has been asked for.
TEST(SignalWatchEnd, AWatchWhoseEndWasAskedBeforeItsLoopBeganEnds) {
  struct Gate {
    std::promise<void> asked;
    std::shared_future<void> open{asked.get_future().share()};
  };
  auto gate = std::make_shared<Gate>();
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([gate, done] {
    platform::gtk::SignalWatchOptions options;
    options.on_thread_start = [gate] { gate->open.wait(); };
    options.on_end_asked = [gate] { gate->asked.set_value(); };
    { platform::gtk::SignalWatch watch([](int) {}, options); }
    done->set_value();
  }).detach();
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << "a watch ended before its loop began never ended";
}

// Once the program quits, on a signal or of its own accord, a storm of
// termination signals ends nothing early, neither while its signal watch
// lives nor after it has gone: one quit, and the orderly end's status.
TEST(SignalWatchEnd, AStormOfSignalsDuringTheEndQuitsOnceAndEndsNothing) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::pair<const char*, const char*> cases[] = {
      {"TERM", "quits=1\n"}, {"INT", "quits=1\n"}, {"HUP", "quits=1\n"}, {"own", "quits=0\n"}};
  for (const auto& [first, quits] : cases) {
    for (int run = 0; run < 3; ++run) {
      auto r = run_process({self, "--child", "signals", first});
      ASSERT_TRUE(r) << first << " run " << run << ": " << r.error().message;
      EXPECT_EQ(r->exit_code, 0) << first << " run " << run << ": " << r->err;
      EXPECT_EQ(r->out, quits) << first << " run " << run << ": " << r->err;
    }
  }
}

// An end that hangs after a termination signal is ended the watch's limit
// after it, with its message and status 1, also when the program had begun
// to quit by its own means; a watch that has ended (its host gone, as a
// test's host goes while its process runs on) ends nothing any more.
TEST(SignalWatchEnd, AnEndThatHangsIsEndedAtTheLimitWhileTheWatchLives) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string overdue = "the program had not ended 300 ms after it was asked to quit: ending it now\n";
  struct Row {
    const char* how;
    int status;
    std::string out, err;
  };
  for (const auto& [how, status, out, err] :
       {Row{"signal", 1, "", overdue}, Row{"own", 1, "", overdue}, Row{"watch-ended", 0, "lived\n", ""}}) {
    RunOptions options;
    options.timeout = 30s;
    auto r = run_process({self, "--child", "hung-end", how}, options);
    if (!r) {
      ADD_FAILURE() << how << ": " << r.error().message;
      continue;
    }
    EXPECT_EQ(r->exit_code, status) << how << ": " << r->err;
    EXPECT_EQ(r->out, out) << how;
    EXPECT_NE(r->err.find(err), std::string::npos) << how << ": " << r->err;
  }
}

// A host that quits of its own accord keeps the termination signals
// ignored to the end of its process, however its loop ended, or if it never
// ran: a storm of them once the host has gone ends nothing.
TEST(SignalWatchEnd, AfterTheHostsOwnQuitTheSignalsEndNothing) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing::TempDir dir;
  for (const char* how : {"in-loop", "before-loop", "setup-failure"}) {
    auto r = run_process({self, "--child", "own-quit", how, dir.path().string()});
    if (!r) {
      ADD_FAILURE() << how << ": " << r.error().message;
      continue;
    }
    EXPECT_EQ(r->exit_code, 0) << how << ": " << r->err;
    EXPECT_EQ(r->out, "lived\n") << how << ": " << r->err;
  }
}

// The dialog of a launch that cannot start shows until it is closed, by its
// button or a termination signal; after a signal caught while the program
// started it never shows, and the launch ends at once.
TEST(StartupFailureDialog, ShowsUnlessASignalCameWhileItStarted) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing::TempDir dir;
  XWindows x;
  ASSERT_TRUE(x.open());
  for (const auto& [signal, shows] : {std::pair{"none", true}, std::pair{"caught", false}}) {
    SCOPED_TRACE(signal);
    const auto out = (dir / signal).string();
    auto pid = spawn_process({self, "--child", "startup-failure", signal}, {}, out);
    ASSERT_TRUE(pid) << pid.error().message;
    // Whichever comes first: its dialog, or its end.
    bool shown = false;
    int status = -1;
    EXPECT_TRUE(sleep_wait(
        [&] {
          shown = x.shown(*pid, [](const std::string& t) { return t == "Vellumbrook"; }) != 0;
          return shown || ::waitpid(*pid, &status, WNOHANG) == *pid;
        },
        60s));
    EXPECT_EQ(shown, shows);
    if (shown) status = stop_child(*pid, SIGTERM, 30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << testing::read_file(out);
    EXPECT_NE(testing::read_file(out).find("returned\n"), std::string::npos) << testing::read_file(out);
  }
}

// The real program as a user quits it: by the tray's Quit, and what a quit
// out of order would leave behind.
class QuittingProgramE2E : public ProgramFixture {
 protected:
  // The program's tray item on the session bus, once a tray host shows it.
  std::optional<std::string> tray_name() {
    std::string name;
    const bool found = wait_for(
        [&] {
          for (const auto& n : bus_names_of(pid_))
            if (gdbus_call(n, kTrayItem, "org.freedesktop.DBus.Properties.Get",
                           {"org.kde.StatusNotifierItem", "Title"})) {
              name = n;
              return true;
            }
          return false;
        },
        30s);
    return found ? std::optional(name) : std::nullopt;
  }

  // Clicks Quit in the menu of tray item |name|, as a tray host does.
  void click_tray_quit(const std::string& name) {
    const std::string menu = std::string(kTrayItem) + "/Menu";
    // A menu made anew (its entries changed, not only their labels) numbers
    // its items anew: a click on an item of a menu read before is refused
    // then, and the menu is read again, as a host would.
    std::optional<std::string> layout;
    ASSERT_TRUE(wait_for(
        [&] {
          std::smatch quit;
          layout = gdbus_call(name, menu, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
          return layout && std::regex_search(*layout, quit, std::regex(R"(\((\d+), \{[^{}]*'label': <'退出'>)")) &&
                 gdbus_call(name, menu, "com.canonical.dbusmenu.Event", {quit[1].str(), "clicked", "<0>", "0"});
        },
        30s))
        << layout.value_or("no menu");
  }

  static constexpr const char* kTrayItem = "/org/ayatana/NotificationItem/main_tray";

  // Starts the program signed in, with one account on the driven messaging
  // page, its cloud at |cloud| (plain HTTP) and the other |services| over
  // the fixture's, and waits until the account is shown.
  void start_with_cloud(const testing::SilentServer& cloud, nlohmann::json services,
                        const std::vector<std::string>& args = {}) {
    sign_in();
    write_settings(true);
    write_one_account("default", "Account default");
    site_ = driven_messaging_page(cert_, "");
    ASSERT_TRUE(site_->running());
    services.update({{"messaging_origin", site_->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", "http://127.0.0.1:" + std::to_string(cloud.port())}});
    start_inspectable(services, args);
    ASSERT_TRUE(wait_account_shown("default", 60s)) << report();
  }

  std::unique_ptr<PageServer> site_;

  // What an end out of order leaves: the temporary file of a write cut
  // short, a JSON file cut short, the instance's socket, the socket's path
  // still in the lock file. Empty when there is none of them.
  std::vector<std::string> left_half_done() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const char* folder : {"data", "config", "home", "run"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_ / folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) found.push_back("a write cut short: " + entry.path().string());
        if (name.ends_with(".sock")) found.push_back("the instance's socket: " + entry.path().string());
        if (entry.is_regular_file() && name.ends_with(".json") &&
            nlohmann::json::parse(testing::read_file(entry.path()), nullptr, false).is_discarded())
          found.push_back("not whole: " + entry.path().string());
      }
    }
    const auto lock = data_dir_ / ".instance.lock";
    if (std::filesystem::exists(lock) && !testing::read_file(lock).empty())
      found.push_back("the lock file names a socket: " + testing::read_file(lock));
    return found;
  }
};

// The real program with two accounts, the first one shown, on a page that
// sets a cookie when it loads and floods when the test asks: outside links
// from a timer that never rests for 4 s, then 300 downloads.
class FloodedProgramE2E : public QuittingProgramE2E {
 protected:
  void SetUp() override {
    QuittingProgramE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    site_ = std::make_unique<PageServer>("127.0.0.1", &cert_);
    ASSERT_TRUE(site_->running());
    PageServer::Page file{"flood\n", "application/octet-stream",
                          {{"Content-Disposition", "attachment; filename=\"flood.bin\""}}};
    site_->add("/file", file);
    site_->add("/report/cookie", "ok");
    site_->add("/", R"(<!doctype html><title>WhatsApp</title><p>account</p>
<script>
addEventListener('load', () => {
  if (!document.cookie.includes('kept=1')) document.cookie = 'kept=1; max-age=86400; secure; path=/';
  fetch('/report/cookie');
});
window.startFlood = () => {
  if (window.flooding) return;
  window.flooding = true;
  let n = 0;
  const started = Date.now();
  const links = setInterval(() => {
    location.href = 'https://outside.example/' + n++;
    if (Date.now() - started < 4000) return;
    // Then the downloads, once the links no longer cancel them.
    clearInterval(links);
    let i = 0;
    const files = setInterval(() => {
      const a = document.createElement('a');
      a.href = '/file?' + i;
      a.download = 'flood.bin';
      document.body.appendChild(a);
      a.click();
      a.remove();
      if (++i === 300) clearInterval(files);
    }, 0);
  }, 0);
};
</script>)");
    sign_in();
    write_settings(true);
    accounts::AccountsFile file_of_accounts;
    file_of_accounts.accounts = {account("flood", 0), account("calm", 1)};
    write_accounts(file_of_accounts);
    start_inspectable({{"messaging_origin", site_->origin()},
                       {"messaging_tls_certificate", cert_.cert.string()},
                       {"cloud_api_base", "https://127.0.0.1:9"}});
    ASSERT_TRUE(wait_account_shown("flood", 60s)) << log_text() << program_output();
    ASSERT_TRUE(wait_for([&] { return !site_->requests_for("/report/cookie").empty(); }, 60s))
        << log_text() << program_output();
  }

  // Starts the flood in the account "flood" and waits until it is under way:
  // the links, or (|downloads|) the downloads that follow them. The window
  // state file is removed, so that only the quit can write it again.
  void start_flood(bool downloads) {
    // Started once the answer has left the page: the driver loses a page
    // that navigates before it answers.
    // The driver may lose a busy page's answer: asked again until it answers.
    Result<nlohmann::json> started = fail(Errc::timeout, "not asked");
    ASSERT_TRUE(wait_for(
        [&] {
          started = eval("account:flood", "typeof window.startFlood === 'function'", "window.startFlood();");
          return started.has_value();
        },
        60s))
        << started.error().message << log_text();
    // The program has refused the page's links for a second: the count of
    // those it did not hand to the browser is logged once that second ends.
    ASSERT_TRUE(wait_for([&] { return log_has("more links not handed to the browser"); }, 60s))
        << log_text() << program_output();
    if (downloads) {
      const auto folder = tmp_ / "home" / "Downloads";
      ASSERT_TRUE(wait_for(
          [&] {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
              if (entry.path().filename().string().starts_with("flood")) return true;
            return false;
          },
          60s))
          << log_text() << program_output();
    }
    std::filesystem::remove(window_state_file());
  }

  // What a clean end leaves: the exit status 0 and the window state written
  // on the way out.
  void expect_clean_end(int status) {
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n"
        << program_output() << log_text().substr(log_text().size() > 20000 ? log_text().size() - 20000 : 0);
    EXPECT_TRUE(std::filesystem::exists(window_state_file())) << "the window state was not saved on the way out";
  }

  std::filesystem::path window_state_file() const { return data_dir_ / ".window-state.json"; }

  testing::RecordingLauncher launcher_;
};

TEST_F(FloodedProgramE2E, ATerminationSignalEndsItCleanlyAndItsCookiesAreKept) {
  start_flood(false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  expect_clean_end(wait_exit(30s));
  EXPECT_NE(program_output().find("signal 15 received: quitting"), std::string::npos) << program_output();

  // The next start's pages carry the cookie the flooding page set.
  const auto seen = site_->requests_for("/").size();
  launch_inspectable();
  ASSERT_TRUE(wait_for([&] { return site_->requests_for("/").size() > seen; }, 60s))
      << log_text() << program_output();
  const auto pages = site_->requests_for("/");
  for (std::size_t i = seen; i < pages.size(); ++i) EXPECT_EQ(pages[i].cookie, "kept=1") << i;
}

// Termination signals of all three kinds, 60 of them 5 ms apart in the
// middle of a flood: the first quits, the rest end nothing early (the exit
// status 0 and the window state written), whichever kind comes first.
class SignalStormE2E : public FloodedProgramE2E, public ::testing::WithParamInterface<int> {};

TEST_P(SignalStormE2E, TheFirstSignalQuitsAndTheRestCutNothingShort) {
  start_flood(false);
  ASSERT_FALSE(HasFatalFailure());
  const int kinds[] = {SIGTERM, SIGINT, SIGHUP};
  const pid_t pid = pid_;
  for (int i = 0; i < 60; ++i) {
    ::kill(pid, kinds[(GetParam() + i) % 3]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  expect_clean_end(wait_exit(30s));
  EXPECT_EQ(count_of(program_output(), "received: quitting"), 1u) << program_output();
}

INSTANTIATE_TEST_SUITE_P(FirstSignal, SignalStormE2E, ::testing::Values(0, 1, 2));

TEST_F(FloodedProgramE2E, TheTraysQuitEndsItCleanly) {
  start_tray_host();
  const auto tray = tray_name();
  ASSERT_TRUE(tray) << log_text();
  start_flood(true);
  ASSERT_FALSE(HasFatalFailure());
  click_tray_quit(*tray);
  ASSERT_FALSE(HasFatalFailure());
  expect_clean_end(wait_exit(30s));
}

// Once the program quits of its own accord, from the tray's Quit or from
// the shell window's close (no tray host to hide it to), the termination
// signals that come during its end are ignored: none is taken for a quit,
// none ends it early, and the end is its own clean one.
class OwnQuitThenSignalsE2E : public FloodedProgramE2E, public ::testing::WithParamInterface<std::string> {};

TEST_P(OwnQuitThenSignalsE2E, TheSignalsDuringItsEndAreIgnored) {
  std::optional<std::string> tray;
  if (GetParam() == "tray") {
    start_tray_host();
    tray = tray_name();
    ASSERT_TRUE(tray) << log_text();
  }
  // A page that keeps the program busy makes an end long enough to meet.
  start_flood(false);
  ASSERT_FALSE(HasFatalFailure());
  if (tray) {
    click_tray_quit(*tray);
    ASSERT_FALSE(HasFatalFailure());
  } else {
    XWindows x;
    ASSERT_TRUE(x.open());
    XWindowId shell = 0;
    ASSERT_TRUE(wait_for(
        [&] {
          shell = x.shown(pid_, [](const std::string& title) { return title.starts_with("Vellumbrook v"); });
          return shell != 0;
        },
        30s))
        << report();
    ASSERT_TRUE(x.request_close(shell));
  }
  // The host says so once the end has begun (and the quit is not the
  // signals' to take any more); the storm follows at once.
  const auto began_by = std::chrono::steady_clock::now() + 30s;
  while (!log_has("platform: quitting (status 0)")) {
    ASSERT_LT(std::chrono::steady_clock::now(), began_by) << report();
    std::this_thread::sleep_for(1ms);
  }
  const pid_t pid = std::exchange(pid_, -1);
  const int kinds[] = {SIGTERM, SIGINT, SIGHUP};
  int status = -1;
  int sent = 0;
  const auto end_by = std::chrono::steady_clock::now() + 30s;
  bool ended = false;
  while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end_by) {
    ::kill(pid, kinds[sent++ % 3]);
    std::this_thread::sleep_for(5ms);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  expect_clean_end(ended ? status : -1);
  EXPECT_GT(sent, 0);
  EXPECT_EQ(count_of(program_output(), "received: quitting"), 0u) << program_output();
}

INSTANTIATE_TEST_SUITE_P(Way, OwnQuitThenSignalsE2E, ::testing::Values("tray", "window"));

TEST_F(FloodedProgramE2E, RemovingTheFloodingAccountLeavesTheRestWorkingAndTheEndClean) {
  start_flood(false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eval("tabs.html", "(document.getElementById('settings').click(), true)"));
  ASSERT_TRUE(wait_for([&] { return eval("index.html", "!!window.__VELLUM__").value_or(false) == true; }, 30s))
      << log_text();
  const auto removed = eval("index.html", R"(window.__VELLUM__.core.invoke("remove_account", {id: "flood"}))");
  ASSERT_TRUE(removed) << removed.error().message << log_text();
  EXPECT_EQ(read_accounts().accounts.size(), 1u);
  // The other account takes its place, and its page loads and answers.
  EXPECT_TRUE(wait_for(
      [&] { return eval("account:calm", "document.querySelector('p').textContent").value_or("?") == "account"; }, 60s))
      << log_text();
  EXPECT_TRUE(running());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  expect_clean_end(wait_exit(30s));
}

// ---------------------------------------------------------------------------
// Termination signals while the program starts

// Whether process |pid| holds or catches SIGTERM, SIGINT and SIGHUP (its
// /proc status says), that is whether its own first step has run: before
// it only the kernel and the loader do, and nothing in a process can meet a
// signal there.
bool takes_termination_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  unsigned long long blocked = 0, caught = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigCgt:")) caught = std::stoull(line.substr(7), nullptr, 16);
  }
  unsigned long long wanted = 0;
  for (const int signum : {SIGTERM, SIGINT, SIGHUP}) wanted |= 1ULL << (signum - 1);
  return ((blocked | caught) & wanted) == wanted;
}

// A child the test started, killed when the test leaves it running.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) static_cast<void>(stop_child(pid, SIGKILL, 10s));
  }
  // Its wait status once it ended by itself, or -1 when it still ran after
  // |limit| (it is killed then).
  int wait_end(std::chrono::milliseconds limit) {
    int status = 0;
    const pid_t p = std::exchange(pid, -1);
    if (sleep_wait([&] { return ::waitpid(p, &status, WNOHANG) == p; }, limit)) return status;
    static_cast<void>(stop_child(p, SIGKILL, 10s));
    return -1;
  }
};

bool exited_with(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

using StartupSignalE2E = QuittingProgramE2E;

// SIGTERM, SIGINT and SIGHUP at the launcher's first step ("0 ms") and
// 50 ms to 1 s after it: as the machine's load has it they meet the
// launcher, the single-instance check, the context's or the host's build,
// the windows being made or the loop's start. Each time the program ends in
// order: status 0, nothing half written, the instance released; and a
// following launch starts. Before that first step only the kernel and the
// loader run, and a loaded machine may take longer than 50 ms to get
// there: every time counts from it.
TEST_F(StartupSignalE2E, ASignalWhileItStartsEndsItInOrder) {
  sign_in();
  write_settings(true);
  write_one_account("default", "Account default");
  for (const auto after : {0ms, 50ms, 200ms, 500ms, 1000ms}) {
    for (const int signum : {SIGTERM, SIGINT, SIGHUP}) {
      const std::string row = "signal " + std::to_string(signum) + " at " + std::to_string(after.count()) + " ms";
      launch();
      ASSERT_FALSE(HasFatalFailure()) << row;
      // Looked at often, without taking the cores the launch needs.
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (!takes_termination_signals(pid_) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200us);
      ASSERT_TRUE(takes_termination_signals(pid_)) << row << ": the launcher never took them";
      if (after > 0ms) std::this_thread::sleep_for(after);
      ASSERT_EQ(::kill(pid_, signum), 0) << row;
      const int status = wait_exit(60s);
      ASSERT_TRUE(exited_with(status, 0)) << row << ": wait status " << status << "\n" << program_output();
      EXPECT_EQ(left_half_done(), std::vector<std::string>{}) << row;
    }
  }
  // The data folder is free: a later launch starts, and ends on a signal
  // as ever.
  launch();
  ASSERT_TRUE(wait_for([&] { return log_has("=== session start ==="); }, 60s)) << report();
  const int status = stop_with(SIGTERM);
  EXPECT_TRUE(exited_with(status, 0)) << status << "\n" << report();
}

// The running instance, played by the test: it holds the data folder's
// lock and listens where the lock file says, and answers a launch only
// when the test says so.
class PlayedInstance {
 public:
  PlayedInstance(const std::filesystem::path& data_dir, const std::filesystem::path& socket) : socket_(socket) {
    lock_ = ::open((data_dir / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (lock_ < 0 || listen_ < 0 || path.size() >= sizeof addr.sun_path || ::flock(lock_, LOCK_EX | LOCK_NB) != 0)
      return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    ready_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listen_, 8) == 0 &&
             ::ftruncate(lock_, 0) == 0 &&
             ::pwrite(lock_, path.data(), path.size(), 0) == static_cast<ssize_t>(path.size());
  }
  ~PlayedInstance() {
    stop_listening();
    if (lock_ >= 0) ::close(lock_);
  }
  PlayedInstance(const PlayedInstance&) = delete;
  PlayedInstance& operator=(const PlayedInstance&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

  // Takes the next launch's whole message (it ends its side once sent);
  // its connection, or -1 when none came within |timeout|.
  int take_launch(std::string& message, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
      return static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
    };
    pollfd listening{listen_, POLLIN, 0};
    if (::poll(&listening, 1, left()) != 1) return -1;
    const int peer = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return -1;
    char buf[4096];
    for (;;) {
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, left()) != 1) break;
      const ssize_t n = ::read(peer, buf, sizeof buf);
      if (n == 0) return peer;
      if (n < 0) break;
      message.append(buf, static_cast<std::size_t>(n));
    }
    ::close(peer);
    return -1;
  }

  // Answers the launch on |peer| and closes it.
  static void answer(int peer, std::string_view reply) {
    static_cast<void>(::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL));
    ::close(peer);
  }

  void stop_listening() {
    if (listen_ < 0) return;
    ::close(std::exchange(listen_, -1));
    ::unlink(socket_.c_str());
  }

 private:
  std::filesystem::path socket_;
  int lock_ = -1;
  int listen_ = -1;
  bool ready_ = false;
};

// A later launch that hands its arguments to the running instance when a
// termination signal comes (the instance has its message and has not
// answered yet) finishes the hand-over and ends with status 0: the launcher,
// or the program started directly. One whose hand-over then fails does not
// go on to become the program.
TEST_F(StartupSignalE2E, ALaunchHandingOverWhenASignalComesEndsInOrder) {
  const auto program = launcher::program_beside(VB_PROGRAM);
  ASSERT_TRUE(program) << "no program beside " << VB_PROGRAM;
  struct Row {
    std::string path;
    bool answered;
  };
  for (const auto& [path, answered] : {Row{VB_PROGRAM, true}, Row{program->string(), true}, Row{VB_PROGRAM, false}}) {
    const std::string row = path + (answered ? ", answered" : ", never answered");
    PlayedInstance instance(data_dir_, tmp_ / "run" / "played.sock");
    ASSERT_TRUE(instance.ready()) << row << ": " << std::strerror(errno);
    const auto out = tmp_ / "handing.out";
    std::filesystem::remove(out);
    std::filesystem::remove(log_file());
    auto spawned = spawn_process({path, "--settings"}, program_env(), out.string());
    ASSERT_TRUE(spawned) << row << ": " << spawned.error().message;
    Child child{*spawned};
    std::string message;
    const int peer = instance.take_launch(message, 60s);
    ASSERT_GE(peer, 0) << row << ": no launch came\n" << testing::read_file(out);
    EXPECT_NE(message.find("--settings"), std::string::npos) << row << ": " << message;
    // It waits for the answer now.
    ::kill(child.pid, SIGTERM);
    ::kill(child.pid, SIGINT);
    if (answered) {
      PlayedInstance::answer(peer, "ok");
    } else {
      ::close(peer);
      instance.stop_listening();
    }
    const int status = child.wait_end(60s);
    const auto said = testing::read_file(out);
    EXPECT_TRUE(exited_with(status, 0)) << row << ": wait status " << status << "\n" << said;
    if (!answered) {
      EXPECT_EQ(said.find("already running"), std::string::npos) << row << ": the program started\n" << said;
      EXPECT_FALSE(std::filesystem::exists(log_file())) << row << ": the program started\n" << said;
    }
  }
}


// ---------------------------------------------------------------------------
// A quit while the network hangs

// The cloud service and a translation engine take connections and never
// answer: the program's own calls at its start (the membership status, the
// page's phrase and to-do sync) and a page's calls (an AI reply suggestion,
// which tries a second path after the first, and translations) wait on
// them. A quit by any way cancels them instead of waiting them out, writes
// what it took on first (a page's save), and ends in order with status 0,
// long before the watchdog would end it.
class HangingNetworkQuitE2E : public QuittingProgramE2E, public ::testing::WithParamInterface<std::string> {};

TEST_P(HangingNetworkQuitE2E, TheQuitCancelsTheCallsAndKeepsThePendingSave) {
  testing::SilentServer cloud;
  testing::SilentServer engine;
  ASSERT_TRUE(cloud.running() && engine.running());
  const auto asked = [&] {
    std::string all;
    for (const auto& line : cloud.request_lines()) all += line + "\n";
    return all + std::to_string(engine.accepted()) + " connection(s) to the engine\n" + report();
  };
  const auto expect_clean_end = [&] {
    // The hang guard, short of the watchdog's 30 s: a quit that waited for
    // the calls fails here rather than at the watchdog.
    const int status = wait_exit(20s);
    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status << "\n" << asked();
    EXPECT_EQ(program_output().find("had not ended"), std::string::npos) << program_output();
    EXPECT_EQ(left_half_done(), std::vector<std::string>{});
  };
  if (GetParam() == "SIGTERM_while_it_starts") {
    // The signal comes as soon as the start-up's first call (the session's
    // status) reaches the cloud: the windows and pages are still being made.
    sign_in();
    write_settings(true);
    write_one_account("default", "Account default");
    write_services({{"cloud_api_base", "http://127.0.0.1:" + std::to_string(cloud.port())}});
    launch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for([&] { return cloud.asked("/api/user/status"); }, 60s)) << asked();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    expect_clean_end();
    return;
  }
  const bool by_tray = GetParam() == "tray";
  if (by_tray) start_tray_host();
  start_with_cloud(cloud, {{"bing_origin", "http://127.0.0.1:" + std::to_string(engine.port())}});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_for([&] { return cloud.asked("/api/user/status") && cloud.asked("/api/user/common_phrases"); },
                       60s))
      << asked();
  std::optional<std::string> tray;
  if (by_tray) {
    tray = tray_name();
    ASSERT_TRUE(tray) << report();
  }
  auto busy = eval("account:default", R"((() => {
    const core = window.__VELLUM__.core;
    core.invoke("ai_suggest_reply", {engine: "deepseek", messages: [{role: "them", text: "hello?"}]}).catch(() => {});
    for (let i = 0; i < 2; i++)
      core.invoke("translate_text", {text: "hang " + i, targetLang: "en", engine: "bing"}).catch(() => {});
    return true;
  })())");
  ASSERT_TRUE(busy) << busy.error().message;
  ASSERT_TRUE(wait_for([&] { return cloud.asked("/api/proxy/") && engine.accepted() >= 1; }, 60s)) << asked();
  ASSERT_EQ(save_quick_phrase("account:default", "Kept at the end"), "");

  if (by_tray) {
    click_tray_quit(*tray);
    ASSERT_FALSE(HasFatalFailure());
  } else {
    const int signum = GetParam() == "SIGTERM" ? SIGTERM : GetParam() == "SIGINT" ? SIGINT : SIGHUP;
    ASSERT_EQ(::kill(pid_, signum), 0);
  }
  expect_clean_end();
  const auto stored = stored_settings();
  EXPECT_TRUE(stored.is_object() &&
              stored.value("quick_phrases_json", "").find("Kept at the end") != std::string::npos)
      << stored.dump();
}

INSTANTIATE_TEST_SUITE_P(Way, HangingNetworkQuitE2E,
                         ::testing::Values("SIGTERM", "SIGINT", "SIGHUP", "tray", "SIGTERM_while_it_starts"),
                         [](const auto& way) { return way.param; });

// A sign-out waiting for the cloud's answer when the program quits is cut
// short as the other calls are, and is on disk all the same: the session
// file says signed out.
TEST_F(QuittingProgramE2E, ASignOutWaitingOnTheCloudEndsWithTheQuitAndIsWritten) {
  testing::SilentServer cloud;
  ASSERT_TRUE(cloud.running());
  start_with_cloud(cloud, nlohmann::json::object(), {"--settings"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_for([&] { return eval("index.html", "!!window.__VELLUM__").value_or(false) == true; }, 60s))
      << report();
  ASSERT_EQ(act_in("index.html", "window.__VELLUM__.core.invoke('membership_logout', {}).catch(() => {});"), "");
  // After the pages' sync (which the cloud holds too), the sign-out's own
  // request.
  ASSERT_TRUE(wait_for([&] { return cloud.asked("/api/session/logout"); }, 60s)) << report();
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  const int status = wait_exit(20s);
  EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status << "\n" << report();
  EXPECT_EQ(program_output().find("had not ended"), std::string::npos) << program_output();
  const auto session = nlohmann::json::parse(testing::read_file(data_dir_ / "membership_auth.json"), nullptr, false);
  EXPECT_TRUE(session.is_object() && session.value("email", "?").empty()) << session.dump();
  EXPECT_EQ(left_half_done(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vb::e2e
