// The launcher of scripts/try.sh, with a stand-in for the program: it prints
// the demo account, hands the program a services file that the program
// accepts and that names only loopback servers, passes the arguments on,
// and ends with the program's status once the program ends, also when the
// program started itself anew (the reset of a forgotten lock password).
// Whichever way the trial ends, every process it started has ended before
// the launcher removes the trial folder and says so.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "applock/config.h"
#include "applock/password.h"
#include "config/services.h"
#include "context/app_context.h"
#include "fakes/temp_env.h"
#include "subprocess.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What try.sh gives the launcher: HOME and the XDG folders inside the trial
// folder, and no session bus of the caller's. |mark| names the run in every
// process it starts.
RunOptions trial_options(const fs::path& trial, const std::string& mark) {
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(trial / sub);
  fs::permissions(trial / "runtime", fs::perms::owner_all);
  RunOptions options;
  options.timeout = 60s;
  options.env = {{"HOME", (trial / "home").string()},        {"XDG_DATA_HOME", (trial / "data").string()},
                 {"XDG_CONFIG_HOME", (trial / "config").string()}, {"XDG_CACHE_HOME", (trial / "cache").string()},
                 {"XDG_RUNTIME_DIR", (trial / "runtime").string()}, {"GSETTINGS_BACKEND", "memory"},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},        {"VB_TRIAL_RUN", mark}};
  return options;
}

// The processes whose environment holds VB_TRIAL_RUN=|mark|: "<pid> <program>".
std::vector<std::string> processes_of_run(const std::string& mark) {
  std::vector<std::string> out;
  const std::string needle = "VB_TRIAL_RUN=" + mark;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "environ");
    std::string var;
    while (in && std::getline(in, var, '\0')) {
      if (var != needle) continue;
      std::ifstream cmd(entry.path() / "cmdline");
      std::string first;
      std::getline(cmd, first, '\0');
      out.push_back(entry.path().filename().string() + " " + first);
      break;
    }
  }
  return out;
}

// The children of |parent| that ended and were not waited for: "<pid> <name>".
std::vector<std::string> zombies_of(pid_t parent) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size() || stat[close + 2] != 'Z') continue;
    if (std::atoi(stat.c_str() + close + 4) != parent) continue;
    out.push_back(entry.path().filename().string() + " " + stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
  }
  return out;
}

void write_program(const fs::path& path, const std::string& text) {
  testing::write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

TEST(TrialLauncher, StartsTheProgramAgainstLoopbackFakesOnlyAndEndsWithIt) {
  testing::TempDir dir;
  // The stand-in keeps what it was given; the files the services name live
  // only as long as the fakes, so it copies them too.
  const auto program = dir / "program";
  write_program(program,
                "#!/bin/sh\n"
                "out=$(dirname \"$0\")\n"
                "cp \"$VELLUMBROOK_SERVICES\" \"$out/seen.json\"\n"
                "for f in $(grep -o '\"/[^\"]*\"' \"$VELLUMBROOK_SERVICES\" | tr -d '\"'); do\n"
                "  cp \"$f\" \"$out/copy-$(echo \"$f\" | md5sum | cut -c1-12)\"\n"
                "  echo \"$f $out/copy-$(echo \"$f\" | md5sum | cut -c1-12)\" >>\"$out/copies\"\n"
                "done\n"
                "echo \"$*\" >\"$out/args\"\n"
                "exit 7\n");

  auto ran = run_process({VB_TRIAL, program.string(), (dir / "trial").string(), "--settings", "two words"},
                         trial_options(dir / "trial", dir.path().string()));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 7) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("demo@vellumbrook.test"), std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find("password"), std::string::npos) << ran->out;
  EXPECT_EQ(testing::read_file(dir / "args"), "--settings two words\n");

  auto services = json::parse(testing::read_file(dir / "seen.json"), nullptr, false);
  ASSERT_TRUE(services.is_object());
  for (const auto& [key, value] : services.items()) {
    if (!key.ends_with("_origin") && key != "cloud_api_base" && key != "fx_cdn_root") continue;
    const auto text = value.get<std::string>();
    EXPECT_TRUE(text.starts_with("https://127.0.0.1:") || text.starts_with("http://127.0.0.1:")) << key << " " << text;
  }
  for (const char* key : {"messaging_origin", "cloud_api_base", "google_web_origin", "bing_origin", "fx_rates_origin"})
    EXPECT_TRUE(services.contains(key)) << key;

  // The program accepts the file (with the copies of the files it names).
  std::string copies = testing::read_file(dir / "copies");
  std::string rewritten = services.dump();
  for (std::size_t at = 0; at < copies.size();) {
    const auto end = copies.find('\n', at);
    const std::string line = copies.substr(at, end - at);
    at = end == std::string::npos ? copies.size() : end + 1;
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string from = "\"" + line.substr(0, space) + "\"";
    for (auto p = rewritten.find(from); p != std::string::npos; p = rewritten.find(from))
      rewritten.replace(p, from.size(), "\"" + line.substr(space + 1) + "\"");
  }
  testing::write_file(dir / "accepted.json", rewritten);
  testing::ScopedEnv env(config::kServicesEnv, (dir / "accepted.json").string());
  auto loaded = config::load_service_config_from_env();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->cloud_api_base, services["cloud_api_base"].get<std::string>());
}

// A stand-in that, as the engine's web processes do, leaves a process
// writing into the trial's cache for a moment after it ends, and notes which
// signal ended it and whether the session bus still answered then. Asked to
// "quit", it quits at once and leaves also a process that ignores SIGTERM.
// Asked to "reset", it starts itself anew and ends, as the lock's reset
// does. It is then run by a copy of the shell named as the program, so that
// the new one runs the program's own file (with SIGINT at its default, which
// a job started in the background ignores); the one before it ends once the
// new one runs, and the new one is ready once the launcher has reaped that
// one. The new one leaves no writer behind: a process it forks would run
// the program's file under its name, the program started anew once more.
constexpr const char* kStandIn = R"SH(#!/bin/sh
out=$(dirname "$0")
ended() {
  bus=gone
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetId >/dev/null 2>&1 && bus=up
  echo "$1, bus $bus" >"$out/ended"
  exit 3
}
trap 'ended SIGINT' INT
trap 'ended SIGTERM' TERM
if [ "$1" = reset ]; then
  echo "$PPID" >"$out/launcher"
  env --default-signal=INT "$out/program" "$0" anew "$$" &
  while [ ! -e "$out/anew" ]; do sleep 0.02; done
  exit 0
fi
if [ "$1" = anew ]; then
  : >"$out/anew"
  while kill -0 "$2" 2>/dev/null; do sleep 0.02; done
else
  echo "$PPID" >"$out/launcher"
  mkdir -p "$XDG_CACHE_HOME/mesa_shader_cache"
  (for i in 1 2 3 4 5 6 7 8 9 10; do echo "$i" >>"$XDG_CACHE_HOME/mesa_shader_cache/index"; sleep 0.05; done
   echo done >"$out/writer") &
fi
if [ "$1" = quit ]; then (trap '' TERM; exec sleep 600) & fi
mv "$out/launcher" "$out/ready"
[ "$1" = quit ] && exit 0
for i in $(seq 400); do sleep 0.05; done
)SH";

TEST(TrialLauncher, EveryWayOutWaitsForEveryProcessOfTheTrialThenRemovesItsFolder) {
  struct Way {
    const char* name;
    int signal;       // 0: the program quits by itself
    bool to_group;    // as a terminal's Ctrl+C: to the launcher's process group
    int exit_code;
    const char* ended;  // what the program noted when a signal ended it
    const char* said;   // the launcher's closing line, up to its common end
    bool reset = false;  // the signal goes to the trial once the program started anew
  };
  const Way ways[] = {
      {"quit", 0, false, 0, "", "Vellumbrook trial over: the program quit."},
      {"ctrl-c", SIGINT, true, 3, "SIGINT, bus up\n",
       "Vellumbrook trial over: stopped by SIGINT; the program ended with status 3."},
      {"sigterm", SIGTERM, false, 3, "SIGTERM, bus up\n",
       "Vellumbrook trial over: stopped by SIGTERM; the program ended with status 3."},
      {"ctrl-c after a reset", SIGINT, true, 3, "SIGINT, bus up\n",
       "Vellumbrook trial over: stopped by SIGINT; the program ended with status 3.", true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    testing::TempDir dir;
    const auto program = dir / "program";
    const auto trial = dir / "trial";
    std::vector<std::string> argv{VB_TRIAL, program.string(), trial.string()};
    if (way.reset) {
      fs::copy_file("/bin/sh", program);
      fs::permissions(program, fs::perms::owner_all);
      write_program(dir / "stand-in", kStandIn);
      argv.insert(argv.end(), {(dir / "stand-in").string(), "reset"});
    } else {
      write_program(program, kStandIn);
      argv.push_back(way.name);
    }
    const std::string mark = dir.path().string();
    auto options = trial_options(trial, mark);
    options.own_group = true;
    bool signalled = false;
    options.wait = [&](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
      return sleep_wait(
          [&] {
            if (way.signal != 0 && !signalled && fs::exists(dir / "ready")) {
              const pid_t launcher = std::stoi(testing::read_file(dir / "ready"));
              signalled = ::kill(way.to_group ? -launcher : launcher, way.signal) == 0;
            }
            return done();
          },
          timeout);
    };
    auto ran = run_process(argv, options);
    // What outlived the launcher is ended here, so that a failure leaves nothing behind.
    const auto left = processes_of_run(mark);
    for (const auto& process : left) ::kill(std::stoi(process), SIGKILL);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->exit_code, way.exit_code) << ran->out << ran->err;
    // The program alone heard the signal: the bus was still there for it.
    EXPECT_EQ(testing::read_file(dir / "ended"), way.ended);
    // Nothing of the trial outlived the launcher, and its folder is gone.
    EXPECT_EQ(testing::read_file(dir / "writer"), way.reset ? "" : "done\n");
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(trial));
    EXPECT_TRUE(ran->out.ends_with(std::string(way.said) +
                                   " Every process it started has ended and its folder is removed.\n"))
        << ran->out;
    EXPECT_EQ(ran->out.find("the program started anew") != std::string::npos, way.reset) << ran->out;
  }
}

// A program that sends a notification: the bus starts the desktop's
// notification daemon on demand. Here the daemon is a stand-in that says
// what the desktop's says on a terminal (at its start, and when the bus goes
// away under it), serves through dunst, and notes whether the bus was still
// there when it ended.
constexpr const char* kNotifyingProgram = R"SH(#!/bin/sh
gdbus call --session --timeout 20 --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.freedesktop.Notifications.Notify trial 0 "" Hello body "[]" "{}" 2000 >/dev/null &&
  echo "program: notified"
)SH";
constexpr const char* kNotificationDaemon = R"SH(#!/bin/sh
out=$(dirname "$0")
echo "WARNING: No locale support" >&2
ended() {
  bus=gone
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetId >/dev/null 2>&1 && bus=up
  [ "$bus" = gone ] && echo "CRITICAL: Cannot connect to DBus." >&2
  echo "bus $bus" >>"$out/daemon-ended"
  kill "$daemon" 2>/dev/null
  exit 0
}
trap ended TERM
dunst >/dev/null 2>&1 &
daemon=$!
wait "$daemon"
ended
)SH";

TEST(TrialLauncher, TheTerminalShowsOnlyTheTrialsAndTheProgramsLinesAndTheNotificationDaemonEndsBeforeTheBus) {
  testing::TempDir dir;
  const auto program = dir / "program";
  write_program(program, kNotifyingProgram);
  write_program(dir / "daemon", kNotificationDaemon);
  // The desktop's services the bus may start, first of all the stand-in.
  const auto services = dir / "xdg-data" / "dbus-1" / "services";
  testing::write_file(services / "org.freedesktop.Notifications.service",
                      "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + (dir / "daemon").string() + "\n");
  const auto trial = dir / "trial";
  auto options = trial_options(trial, dir.path().string());
  for (auto& [name, value] : options.env)
    if (name == "XDG_DATA_HOME") value = (dir / "xdg-data").string();

  auto ran = run_process({VB_TRIAL, program.string(), trial.string()}, options);
  for (const auto& process : processes_of_run(dir.path().string())) ::kill(std::stoi(process), SIGKILL);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  EXPECT_EQ(ran->err, "");
  std::vector<std::string> strangers;
  bool notified = false;
  for (std::size_t at = 0; at < ran->out.size();) {
    const auto end = ran->out.find('\n', at);
    const std::string line = ran->out.substr(at, end - at);
    at = end == std::string::npos ? ran->out.size() : end + 1;
    notified = notified || line == "program: notified";
    if (line.empty() || line.starts_with("Vellumbrook trial") || line.starts_with("  ") || line == "program: notified")
      continue;
    strangers.push_back(line);
  }
  EXPECT_TRUE(notified) << ran->out;
  EXPECT_EQ(strangers, std::vector<std::string>{}) << ran->out;
  EXPECT_EQ(testing::read_file(dir / "daemon-ended"), "bus up\n");
  EXPECT_FALSE(fs::exists(trial));
}

// The real program in the trial with a lock that engages at launch (as a
// user who set one leaves it; the stand-in writes the record, then becomes
// the program). The lock window's reset removes the data folder and starts
// the program anew: the new one runs against the trial's fakes, shows the
// sign-in window, and the trial lasts until it ends (here: its sign-in
// window closed, which ends a program nobody is signed in to).
TEST(TrialLauncher, AResetOfTheLockStartsTheProgramAnewInTheTrial) {
  XWindows x;
  if (!x.open()) GTEST_SKIP() << "needs the X display of scripts/with-session.sh";
  testing::TempDir dir;
  const auto trial = dir / "trial";
  applock::AppLockConfig lock;
  lock.enabled = true;
  lock.password_phc = *applock::hash_lock_password("pw12");
  lock.lock_on_launch = true;
  testing::write_file(dir / "app-lock.json", applock::app_lock_config_text(lock));
  const auto data = trial / "data" / context::Identity{}.bundle_identifier;
  const auto program = dir / "program";
  write_program(program, fmt::format("#!/bin/sh\n"
                                     "echo \"$PPID\" >'{0}/launcher'\n"
                                     "mkdir -m 700 '{1}' && cp '{0}/app-lock.json' '{1}/' && exec '{2}' \"$@\"\n",
                                     dir.path().string(), data.string(), VB_PROGRAM));

  const auto titled = [](const char* end) {
    return [end](const std::string& title) { return title.starts_with("Vellumbrook") && title.ends_with(end); };
  };
  std::string failure;
  XWindows::Owned locked, sign_in;
  const std::string mark = dir.path().string();
  auto options = trial_options(trial, mark);
  options.timeout = 170s;
  options.wait = [&](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto scenario = [&]() -> std::string {
      // A new install of the suites' Chinese locale: the lock and sign-in
      // windows' titles are Chinese.
      if (!sleep_wait([&] { return (locked = x.shown_by_anyone(titled("| 已锁定"))).window != 0 || done(); }, 60s) ||
          done())
        return "no lock window";
      // A wrong password puts the focus back in the password field; from
      // there Tab twice reaches the reset link, Return opens it and Return
      // again confirms. The page may still be loading at the first try.
      for (int attempt = 0; attempt < 3 && !sign_in.window && !done(); ++attempt) {
        x.focus(locked.window);
        x.key("Escape");
        static_cast<void>(x.click(locked.window, 210, 292));
        x.key("x");
        x.key("Return");
        std::this_thread::sleep_for(1500ms);
        x.key("Tab");
        x.key("Tab");
        x.key("Return");
        std::this_thread::sleep_for(1s);
        x.key("Return");
        sleep_wait(
            [&] {
              sign_in = x.shown_by_anyone(titled("| 登录"));
              return (sign_in.window && sign_in.pid != locked.pid) || done();
            },
            20s);
      }
      if (done()) return "the trial ended with the program the reset ended";
      if (!sign_in.window || sign_in.pid == locked.pid) return "no sign-in window of a new program";
      if (::kill(locked.pid, 0) == 0) return "the locked program still runs";
      // The ended program's web processes, which the launcher adopted, are
      // waited for as they end, not left as zombies until the trial's end.
      const pid_t launcher = std::stoi(testing::read_file(dir / "launcher"));
      std::vector<std::string> zombies;
      if (!sleep_wait([&] { return (zombies = zombies_of(launcher)).empty() || done(); }, 30s))
        return fmt::format("the launcher leaves zombies: {}", fmt::join(zombies, ", "));
      if (!x.request_close(sign_in.window)) return "the sign-in window could not be asked to close";
      return "";
    };
    failure = scenario();
    if (!failure.empty() && fs::exists(dir / "launcher"))
      ::kill(std::stoi(testing::read_file(dir / "launcher")), SIGTERM);
    return sleep_wait(done, timeout);
  };
  auto ran = run_process({VB_TRIAL, program.string(), trial.string()}, options);
  const auto left = processes_of_run(mark);
  for (const auto& process : left) ::kill(std::stoi(process), SIGKILL);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(failure, "") << ran->out << ran->err;
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("Vellumbrook trial: the program started anew; the trial goes on with it.\n"),
            std::string::npos)
      << ran->out;
  EXPECT_TRUE(ran->out.ends_with("Vellumbrook trial over: the program quit. Every process it started has ended and "
                                 "its folder is removed.\n"))
      << ran->out << ran->err;
  EXPECT_EQ(ran->err.find("does not exist"), std::string::npos) << ran->err;
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(trial));
}

// Every entry under |dir|, links not followed: "<relative path> <f|d|l>".
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const auto type = entry.symlink_status().type();
    const char kind = type == fs::file_type::symlink ? 'l' : type == fs::file_type::directory ? 'd' : 'f';
    out.push_back(fs::relative(entry.path(), dir).string() + " " + kind);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The launcher removes its folder at the end: it takes none that holds
// files, and no symbolic link (the folder or one in it), since removing a
// link leaves what the trial wrote where it points.
TEST(TrialLauncher, TakesNoFolderThatHoldsFilesOrLinks) {
  struct Case {
    const char* name;
    const char* folder;  // what the launcher is given, under the test's folder
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a file in a subfolder", "folder",
       [](const fs::path& d) { testing::write_file(d / "folder" / "home" / "notes.txt", "keep me"); }},
      {"a subfolder that links to an empty folder", "folder",
       [](const fs::path& d) {
         fs::create_directories(d / "folder" / "config");
         fs::create_directory_symlink(d / "elsewhere", d / "folder" / "home");
       }},
      {"a link to a folder of empty folders", "folder",
       [](const fs::path& d) {
         fs::create_directories(d / "elsewhere" / "home");
         fs::create_directory_symlink(d / "elsewhere", d / "folder");
       }},
      {"the same, named with a slash at its end", "folder/",
       [](const fs::path& d) { fs::create_directory_symlink(d / "elsewhere", d / "folder"); }},
      {"the same, named with /. at its end", "folder/.",
       [](const fs::path& d) {
         fs::create_directories(d / "elsewhere" / "home");
         fs::create_directory_symlink(d / "elsewhere", d / "folder");
       }},
      {"the same, named with /./ at its end", "folder/./",
       [](const fs::path& d) { fs::create_directory_symlink(d / "elsewhere", d / "folder"); }},
      {"a link's subfolder and back", "folder/home/..",
       [](const fs::path& d) {
         fs::create_directories(d / "elsewhere" / "home");
         fs::create_directory_symlink(d / "elsewhere", d / "folder");
       }},
      {"the folder above a link's target", "folder/..",
       [](const fs::path& d) {
         fs::create_directories(d / "elsewhere" / "deep");
         fs::create_directory_symlink(d / "elsewhere" / "deep", d / "folder");
       }},
      {"a new folder beside a link's target", "folder/../new",
       [](const fs::path& d) {
         fs::create_directories(d / "elsewhere" / "deep");
         fs::create_directory_symlink(d / "elsewhere" / "deep", d / "folder");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    fs::create_directories(dir / "elsewhere");
    c.make(dir.path());
    const auto before = tree_of(dir.path());
    auto ran = run_process({VB_TRIAL, "/bin/true", (dir / c.folder).string()});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->exit_code, 2) << ran->out << ran->err;
    EXPECT_NE(ran->err.find("is not a new folder"), std::string::npos) << ran->err;
    EXPECT_EQ(tree_of(dir.path()), before);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(testing::read_file(entry.path()), "keep me");
      }
    }
  }
}

}  // namespace
}  // namespace vb::e2e
