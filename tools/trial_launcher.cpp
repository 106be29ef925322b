// Runs the program against the tests' loopback fakes, for trying and
// reviewing it without outside services (scripts/try.sh): the fake cloud API
// with a demo account, the fake messaging page over loopback HTTPS, the
// translation services and the exchange-rate sources, on a private session
// bus with a keyring of the trial's own. Prints the demo account and runs the
// program until it ends; then ends the services the bus started on demand
// while the bus is still there, waits for every process the trial started
// (the engine's web processes outlive the program for a moment, still
// writing into their cache) and removes the trial folder.
//
//   vb_trial <program> <trial folder> [program arguments...]
//
// The trial folder belongs to the trial: a new folder (or one of empty
// folders only, none of them a symbolic link), into which the caller points the program's HOME and XDG
// folders; the launcher writes services.json and the test certificate into
// it and removes it at the end, whichever way the trial ends.
//
// SIGINT, SIGTERM and SIGHUP are passed on to the program, which quits the
// way its own quit does. The bus, the keyring and the program run in process
// groups of their own, so that a terminal's Ctrl+C reaches this launcher
// alone: nothing else of the trial is stopped under the program's feet.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "core/result.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/fake_fx_sources.h"
#include "fakes/fake_translators.h"
#include "fakes/net_servers.h"
#include "fakes/temp_env.h"
#include "page_server.h"
#include "trial_rules.h"

extern char** environ;

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDemoEmail = "demo@vellumbrook.test";

// A password for this run only: twelve letters and digits.
std::string demo_password() {
  static constexpr char kChars[] = "abcdefghjkmnpqrstuvwxyz23456789";
  unsigned char raw[12];
  if (RAND_bytes(raw, sizeof raw) != 1) return "demo-password";
  std::string out;
  for (unsigned char c : raw) out += kChars[static_cast<std::size_t>(c) % (sizeof kChars - 1)];
  return out;
}

// The whole services file: every origin the fakes stand in for.
json services_file(const vb::e2e::PageServer& page, const fs::path& cert, const vb::testing::FakeCloudApi& cloud,
                   const vb::testing::FakeTranslators& translators, const vb::testing::FakeFxSources& fx) {
  const auto t = translators.services();
  const auto rates = fx.services();
  return {{"messaging_origin", page.origin()},
          {"messaging_tls_certificate", cert.string()},
          {"cloud_api_base", cloud.base_url()},
          {"http_extra_ca_file", t.http_extra_ca_file},
          {"google_web_origin", t.google_web_origin},
          {"google_web_api_key", t.google_web_api_key},
          {"google_api_origin", t.google_api_origin},
          {"google_chrome_origin", t.google_chrome_origin},
          {"bing_origin", t.bing_origin},
          {"yandex_origin", t.yandex_origin},
          {"volc_origin", t.volc_origin},
          {"deeplx_origin", t.deeplx_origin},
          {"deepl_origin", t.deepl_origin},
          {"deepl_free_origin", t.deepl_free_origin},
          {"baidu_portal_origin", t.baidu_portal_origin},
          {"baidu_translator_origin", t.baidu_translator_origin},
          {"baidu_token_id_prefix", t.baidu_token_id_prefix},
          {"baidu_token_id_suffix", t.baidu_token_id_suffix},
          {"baidu_token_platform", t.baidu_token_platform},
          {"baidu_token_version", t.baidu_token_version},
          {"baidu_token_cipher_constant", t.baidu_token_cipher_constant},
          {"baidu_token_iv", t.baidu_token_iv},
          {"baidu_token_number", t.baidu_token_number},
          {"fx_rates_origin", rates.fx_rates_origin},
          {"fx_cdn_root", rates.fx_cdn_root}};
}

// Rates against the US dollar, published for every base the pages ask for.
void publish_rates(vb::testing::FakeFxSources& fx) {
  const json usd = {{"USD", 1.0}, {"CNY", 7.1}, {"EUR", 0.92}, {"GBP", 0.79}, {"JPY", 151.0},
                    {"HKD", 7.8}, {"INR", 83.2}, {"BRL", 5.0},  {"RUB", 92.0}, {"JMD", 155.0}};
  for (const auto& [base, per_usd] : usd.items()) {
    json rates;
    for (const auto& [code, value] : usd.items()) rates[code] = value.get<double>() / per_usd.get<double>();
    fx.publish_primary(base, rates);
  }
}

// ---------------------------------------------------------------------------
// The processes of the trial

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What is left of the trial once the program has ended gets this long to end
// on its own, then as long again after SIGTERM before it is killed.
constexpr auto kLeftoverGrace = 3s;

std::atomic<pid_t> program_pid{-1};
volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
  if (stop_signal == 0) stop_signal = sig;
  if (const pid_t program = program_pid.load(); program > 0) ::kill(program, sig);
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

void block_stop_signals(bool block) {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

using Env = std::vector<std::string>;

// |env| with |name| set to |value|, or without it for none.
Env with_var(Env env, const std::string& name, const std::optional<std::string>& value) {
  std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
  if (value) env.push_back(name + "=" + *value);
  return env;
}

std::vector<char*> c_array(std::vector<std::string>& words) {
  std::vector<char*> raw;
  for (auto& w : words) raw.push_back(w.data());
  raw.push_back(nullptr);
  return raw;
}

// Starts |argv| (looked up in PATH) in a process group of its own, with the
// stop signals at their defaults and unblocked, reading |input| (/dev/null
// when -1); its output goes to ours, or with |output| to that file (standard
// output and error alike). Spawned, not forked: the fakes' threads run
// beside.
vb::Result<pid_t> spawn(std::vector<std::string> argv, Env env, int input,
                        const std::optional<fs::path>& output = std::nullopt) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults = stop_signals();
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  auto raw_args = c_array(argv);
  auto raw_env = c_array(env);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, raw_args[0], &actions, &attr, raw_args.data(), raw_env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return vb::fail(vb::Errc::unavailable, fmt::format("{}: {}", argv[0], std::strerror(failed)));
  return pid;
}

struct Bus {
  pid_t pid = -1;
  std::string address;
};

// A session bus of the trial's own; its address is read from the daemon.
// What the bus says, and what the services it starts on demand say (they
// inherit its output: the desktop's notification daemon complains when the
// bus goes away), goes to |log|, not to the terminal of the trial.
vb::Result<Bus> start_bus(const Env& env, const fs::path& log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return vb::fail(vb::Errc::io, std::strerror(errno));
  // The daemon alone keeps the write end: the read then ends if it fails.
  ::fcntl(fds[1], F_SETFD, 0);
  auto pid = spawn({"dbus-daemon", "--session", "--nofork", fmt::format("--print-address={}", fds[1])}, env, -1,
                   log);
  ::close(fds[1]);
  Bus bus;
  if (pid) {
    bus.pid = *pid;
    pollfd pfd{fds[0], POLLIN, 0};
    char buf[512];
    while (bus.address.find('\n') == std::string::npos && ::poll(&pfd, 1, 10'000) > 0) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      bus.address.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fds[0]);
  if (!pid) return vb::fail(pid.error());
  const auto newline = bus.address.find('\n');
  if (newline == std::string::npos) {
    ::kill(bus.pid, SIGTERM);
    return vb::fail(vb::Errc::unavailable, "dbus-daemon gave no address");
  }
  bus.address.resize(newline);
  return bus;
}

// A keyring of the trial's own on its bus, unlocked with the trial's
// password; none when gnome-keyring is not installed (the program then says
// that it finds no keyring).
pid_t start_keyring(const Env& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  auto pid = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, fds[0],
                   fs::path("/dev/null"));
  ::close(fds[0]);
  if (pid) static_cast<void>(::write(fds[1], "trial", 5));
  ::close(fds[1]);
  return pid ? *pid : -1;
}

using vb::trial::ProcessState;

// Every process there is now, with its parent, process group and state.
std::vector<ProcessState> processes() {
  std::vector<ProcessState> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything, the rest follows its last ')'.
    const auto close = stat.rfind(')');
    ProcessState p;
    int parent = 0;
    int group = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d %d", &p.state, &parent, &group) != 3)
      continue;
    p.pid = std::atoi(entry.path().filename().c_str());
    p.parent = parent;
    p.group = group;
    if (const auto open = stat.find('('); open != std::string::npos && open < close)
      p.name = stat.substr(open + 1, close - open - 1);
    out.push_back(p);
  }
  return out;
}

// The children of this process now: the ones it started and, as the trial's
// reaper, the orphans of theirs.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  for (const auto& p : processes())
    if (p.parent == ::getpid()) out.push_back(p.pid);
  return out;
}

// The services the bus started on demand that are still running: the bus
// runs in a process group of its own, which what it starts keeps (handed to
// this process as their reaper once the bus's helper is done with them).
std::set<pid_t> bus_services(pid_t bus) {
  std::set<pid_t> out;
  for (const auto& p : processes())
    if (p.group == bus && p.pid != bus && p.state != 'Z') out.insert(p.pid);
  return out;
}

// Ends the services the bus started on demand (the desktop's notification
// daemon, the portals …) while the bus is still there: none of them then
// meets a bus that went away (and says so). Those still there after the
// grace are killed. Ended ones are waited for meanwhile.
void end_bus_services(pid_t bus) {
  auto left = bus_services(bus);
  for (const pid_t pid : left) ::kill(pid, SIGTERM);
  const auto kill_at = std::chrono::steady_clock::now() + kLeftoverGrace;
  while (!left.empty()) {
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    const auto running = bus_services(bus);
    std::erase_if(left, [&](pid_t pid) { return !running.contains(pid); });
    if (left.empty()) return;
    if (std::chrono::steady_clock::now() >= kill_at) {
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Waits until no process of the trial is left: the ones this process
// started and every orphan of theirs, which the kernel hands to this process
// as their reaper (web processes that outlive the program, services the bus
// started). What is still there after the grace is stopped, then killed.
void reap_all() {
  const auto stop_at = std::chrono::steady_clock::now() + kLeftoverGrace;
  const auto kill_at = stop_at + kLeftoverGrace;
  std::set<pid_t> stopped;
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == ECHILD) return;
    if (pid > 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= stop_at) {
      for (const pid_t child : children()) {
        if (now >= kill_at) ::kill(child, SIGKILL);
        else if (stopped.insert(child).second) ::kill(child, SIGTERM);
      }
    }
    std::this_thread::sleep_for(20ms);
  }
}

// The file name of the program that process |pid| runs, "" when unknown.
std::string file_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).filename().string();
}

// The program that |ended|, of the program's process group |group|, started
// anew before it ended; -1 for none.
pid_t restarted_program(pid_t ended, pid_t group) {
  return vb::trial::restarted_program(processes(), ::getpid(), ended, group, file_of);
}

// Waits until the program |pid| has ended, without waiting for it (until
// then no stop signal can reach another process that took its number).
// Meanwhile every other process of the trial that ends is waited for at
// once: the orphans this process adopts as the trial's reaper (the engine's
// web processes of a program that started anew outlive it a moment) would
// stay zombies until the trial's end. |started| are the trial's own that it
// signals by number later (the bus, the keyring): one that ends before is
// set to -1 once waited for.
void wait_for_program(pid_t pid, std::initializer_list<pid_t*> started) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (info.si_pid == pid) return;
    while (::waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    for (pid_t* own : started)
      if (*own == info.si_pid) *own = -1;
  }
}

// Whether |folder| may be taken as the trial's, which is removed at the end:
// a new one, or one that holds nothing but empty folders (HOME and the XDG
// folders its caller made). Never a folder with someone's files in it, and
// no symbolic link, neither the folder nor one in it: removing the trial
// folder removes a link, not what the trial wrote where it points.
bool fresh_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(folder, ec).type();
  if (type == fs::file_type::not_found) return fs::create_directories(folder, ec);
  if (type != fs::file_type::directory) return false;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.symlink_status(ec).type() != fs::file_type::directory || !fs::is_empty(entry.path(), ec)) return false;
  return !ec;
}

std::string signal_name(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", sig);
}

// How the program ended, for the closing line.
std::string program_end(const std::optional<int>& status) {
  if (!status) return "the program did not start";
  if (WIFSIGNALED(*status)) return "the program was killed by " + signal_name(WTERMSIG(*status));
  if (WEXITSTATUS(*status) == 0) return "the program quit";
  return fmt::format("the program ended with status {}", WEXITSTATUS(*status));
}

// Runs the fakes, the bus, the keyring and the program until the program
// ends; its wait status, or none when it did not start. The bus and the
// keyring are asked to end with it.
std::optional<int> run_trial(const char* program, const fs::path& folder, int extra_argc, char** extra_argv) {
  std::error_code ec;
  fs::create_directories(folder / "cert", ec);
  auto cert = vb::testing::write_certificate_files(vb::testing::make_test_certificate(), folder / "cert");
  if (!cert) {
    std::fprintf(stderr, "vb_trial: %s\n", cert.error().message.c_str());
    return std::nullopt;
  }

  vb::e2e::PageServer page("127.0.0.1", &*cert);
  page.add_directory("/", VB_MESSAGING_PAGE_DIR);
  vb::testing::FakeCloudApi cloud;
  vb::testing::FakeTranslators translators;
  vb::testing::FakeFxSources fx;
  publish_rates(fx);
  const std::string password = demo_password();
  cloud.add_account(kDemoEmail, password);
  if (!page.running()) {
    std::fprintf(stderr, "vb_trial: the messaging page server did not start\n");
    return std::nullopt;
  }
  vb::testing::write_file(folder / "services.json",
                          services_file(page, cert->cert, cloud, translators, fx).dump(2));

  std::printf(
      "\nVellumbrook trial: every service is a loopback fake of this run.\n"
      "  Sign in with   %s\n"
      "  password       %s\n"
      "  cloud API      %s\n"
      "  messaging page %s\n\n",
      kDemoEmail, password.c_str(), cloud.base_url().c_str(), page.origin().c_str());
  std::fflush(stdout);

  // From here a stop signal is heard; before the program runs, it keeps the
  // program from starting.
  block_stop_signals(false);
  Env env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env = with_var(std::move(env), "DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const fs::path bus_log = folder / "session-bus.log";
  auto bus = start_bus(env, bus_log);
  if (!bus) {
    std::fprintf(stderr, "vb_trial: the session bus did not start: %s\n", bus.error().message.c_str());
    const std::string said = vb::testing::read_file(bus_log);
    if (!said.empty()) std::fprintf(stderr, "%s", said.c_str());
    return std::nullopt;
  }
  env = with_var(std::move(env), "DBUS_SESSION_BUS_ADDRESS", bus->address);
  pid_t keyring = start_keyring(env);
  // The bus's process group holds what it starts on demand, after the bus.
  const pid_t bus_group = bus->pid;

  std::vector<std::string> args{program};
  for (int i = 0; i < extra_argc; ++i) args.emplace_back(extra_argv[i]);
  block_stop_signals(true);
  if (stop_signal == 0) {
    auto started = spawn(args, with_var(env, "VELLUMBROOK_SERVICES", (folder / "services.json").string()), -1);
    if (started) program_pid = *started;
    else std::fprintf(stderr, "vb_trial: the program could not be started: %s\n", started.error().message.c_str());
  }
  block_stop_signals(false);

  std::optional<int> status;
  // The program's own group: a program it starts anew stays in it.
  const pid_t group = program_pid.load();
  for (pid_t pid = group; pid > 0;) {
    wait_for_program(pid, {&keyring, &bus->pid});
    // The trial goes on as long as the program does, also across the restart
    // that follows the reset of a forgotten lock password: the fakes and the
    // files its services name stay for the new one.
    const pid_t next = restarted_program(pid, group);
    program_pid = next;
    // A stop signal that reached only the program that just ended; once that
    // one is reaped, every stop signal goes to the new one.
    if (const int sig = stop_signal; sig != 0 && next > 0) ::kill(next, sig);
    int ended = 0;
    ::waitpid(pid, &ended, 0);
    status = ended;
    if (next > 0) {
      std::printf("Vellumbrook trial: the program started anew; the trial goes on with it.\n");
      std::fflush(stdout);
    }
    pid = next;
  }
  if (keyring > 0) ::kill(keyring, SIGTERM);
  end_bus_services(bus_group);
  if (bus->pid > 0) ::kill(bus->pid, SIGTERM);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program> <trial folder> [program arguments...]\n", argv[0]);
    return 2;
  }
  // Blocked until the program can hear them, in the fakes' threads for good.
  block_stop_signals(true);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
  // A keyring that ends before it read its password must not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // Every orphan of the trial becomes this process's child, to be waited for.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  const std::string named = argv[2];
  const auto resolved = vb::trial::trial_folder(named);
  if (!resolved || !fresh_folder(*resolved)) {
    std::fprintf(stderr,
                 "vb_trial: %s is not a new folder (it holds files or links, or is a link); the trial removes its "
                 "folder when it ends\n",
                 named.c_str());
    return 2;
  }
  const fs::path folder = *resolved;
  const auto status = run_trial(argv[1], folder, argc - 3, argv + 3);
  reap_all();
  std::error_code ec;
  fs::remove_all(folder, ec);

  std::string how = program_end(status);
  if (stop_signal != 0) how = fmt::format("stopped by {}; {}", signal_name(stop_signal), how);
  if (ec) {
    std::printf("Vellumbrook trial over: %s. Every process it started has ended, but its folder %s could not be "
                "removed: %s\n",
                how.c_str(), folder.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("Vellumbrook trial over: %s. Every process it started has ended and its folder is removed.\n",
              how.c_str());
  if (!status) return 1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 1;
}
