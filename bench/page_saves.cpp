// What an account page's changing saves cost the others, in the real
// program as a user runs it: build/vellumbrook signed in with a profile of
// six accounts, the fake messaging page served over HTTPS at the configured
// messaging origin (so that the access policy admits the account pages'
// calls), and the settings window opened as a user opens it (a second
// launch with --settings). The pages are driven through the engine's remote
// inspector (tests/platform/page_eval.js), and every round trip is timed by
// the calling page itself with performance.now() around its call, as the
// page sees it. In turns, run by run, account page wa-acct-1 keeps four saves
// in flight (each answered save followed at once by the next) that change
// the record every time:
// - nothing (alone);
// - save_quick_phrases with two lists of the largest size the record keeps
//   (the most phrases, the merged list just under its byte bound), in turn;
// - set_chat_history_engine with two engines in turn.
// Meanwhile account page wa-default makes |calls| set_unread_count calls one
// after the other, then the settings window |calls| get_settings calls (the
// read it makes as it opens and before each of its writes, which leaves the
// phrase list to the phrases panel's own read).
// Printed: for each case and each of the two measured pages the median (of
// the runs' medians, and each run's), the 99th percentile and the slowest
// call over all its calls, the ratio to alone; the saves answered and the
// writes made (settings.json replaced) a run; and the load average. Each
// call over 100 ms is named as it comes, with its place in its run.
//
//   bench_page_saves [calls] [runs] [program=PATH]
//                                     (default 1000 calls a run, 5 runs, this
//                                      tree's program; inside scripts/with-session.sh)

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "config/services.h"
#include "core/fs.h"
#include "fakes/net_servers.h"
#include "page_server.h"
#include "profile_files.h"
#include "program_stack.h"
#include "secrets/credential_store.h"
#include "settings/quick_phrases.h"
#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

struct Case {
  std::string name;
  std::string make_args;  // JS: a function of the save's number that gives its arguments, or empty
  std::string command;
  vb::bench::TurnFigures figures;           // the other account page
  vb::bench::TurnFigures settings_figures;  // the settings window
  std::vector<double> saves, writes;        // a run
};

// The two lists in turn: the most phrases the record keeps, each text as
// long as keeps the list under its byte bound, the same ids in both (a
// page's save merges into the stored list by id, the newer wins: each
// save is newer than the one before) and the texts differing, so that
// every save changes the record.
std::string phrase_args() {
  return fmt::format(R"JS((() => {{
      const make = (len, n) => Array.from({{length: {}}}, (_, i) => ({{
        id: 'phrase-' + i, text: (n % 2 ? 'b' : 'a').repeat(len), order: i, updatedAt: 1700000000000 + n}}));
      let len = 0;
      return (n) => {{
        if (!len) {{
          len = 1;
          while (JSON.stringify(make(len * 2, 0)).length < {}) len *= 2;
          for (let step = len / 2; step >= 1; step /= 2)
            if (JSON.stringify(make(len + step, 0)).length < {}) len += step;
        }}
        return {{phrasesJson: JSON.stringify(make(len, n))}};
      }};
    }})())JS",
                     vb::settings::kMaxPhrases, vb::settings::kMaxPhrasesJsonBytes - 2000,
                     vb::settings::kMaxPhrasesJsonBytes - 2000);
}

// The times a file of a folder was replaced by a rename (as every write of
// the settings is), counted by an inotify watch on the folder.
class WriteCounter {
 public:
  WriteCounter(const fs::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) static_cast<void>(::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO));
    thread_ = std::thread([this] {
      alignas(inotify_event) char buf[4096];
      while (!stop_.load()) {
        const ssize_t n = fd_ >= 0 ? ::read(fd_, buf, sizeof buf) : -1;
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->len > 0 && name_ == e->name) ++writes_;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    });
  }
  ~WriteCounter() {
    stop_.store(true);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  WriteCounter(const WriteCounter&) = delete;
  WriteCounter& operator=(const WriteCounter&) = delete;
  [[nodiscard]] long long writes() const { return writes_.load(); }

 private:
  std::string name_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long long> writes_{0};
  std::thread thread_;
};

std::string read_text(const fs::path& file) { return vb::fs::read_file(file).value_or(std::string()); }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The running program and the driver of its pages.
class Program {
 public:
  // |launcher|: the program to run (another build's, to take its figures in
  // turns with this one's), or empty for this tree's.
  Program(const fs::path& root, std::string launcher)
      : root_(root), launcher_(launcher.empty() ? std::string(VB_PROGRAM) : std::move(launcher)) {}
  ~Program() {
    driver_.reset();
    if (pid_ > 0) static_cast<void>(vb::e2e::stop_child(pid_, SIGTERM, 30s));
    if (inspector_fd_ >= 0) ::close(inspector_fd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] fs::path data_dir() const { return root_ / "data" / "app.ombrelin.desktop"; }
  [[nodiscard]] fs::path log_file() const { return root_ / "data" / "Vellumbrook" / "logs" / "ombrelin.log"; }

  // Writes the profile and the services file, starts the program and waits
  // for the two measured account pages; then opens the settings window.
  vb::Status start(const vb::testing::CertificateFiles& cert, const std::string& messaging_origin,
                   vb::secrets::CredentialStore& store) {
    for (const char* d : {"home", "data", "config", "cache", "run"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    if (auto st = vb::bench::write_realistic_profile(data_dir(), store); !st) return st;
    if (auto st = vb::fs::write_file_atomic(data_dir() / "membership_auth.json",
                                            R"({"api_base": "", "email": "bench@example.test"})");
        !st)
      return st;
    if (auto st = store.set({"vellumbrook.membership", "token"}, "bench-token"); !st) return st;
    // Every outside service at a loopback port that refuses connections.
    json services = {{"messaging_origin", messaging_origin},
                     {"messaging_tls_certificate", cert.cert.string()},
                     {"developer_extras", true}};
    std::apply(
        [&](const auto&... f) {
          (
              [&](std::string_view name) {
                if ((name.ends_with("_origin") && name != "messaging_origin") || name == "cloud_api_base" ||
                    name == "fx_cdn_root")
                  services[std::string(name)] = "https://127.0.0.1:9";
              }(f.name),
              ...);
        },
        vb::config::ServiceConfig::json_fields);
    if (auto st = vb::fs::write_file_atomic(root_ / "services.json", services.dump()); !st) return st;
    const auto [fd, port] = vb::e2e::held_port();
    inspector_fd_ = fd;
    inspector_ = fmt::format("127.0.0.1:{}", port);
    auto pid = vb::e2e::spawn_process({launcher_}, env(), (root_ / "program.out").string());
    if (!pid) return vb::fail(pid.error());
    pid_ = *pid;
    // The shown account first; the others start once it has loaded.
    const std::string line = "account webview wa-default ready";
    if (!vb::e2e::sleep_wait([&] { return read_text(log_file()).find(line) != std::string::npos; }, 180s))
      return vb::fail(vb::Errc::timeout, fmt::format("no \"{}\" in the log:\n{}", line, read_text(log_file())));
    for (const char* id : {"default", "acct-1"})
      if (auto r = wait_value(fmt::format("account:{}", id),
                              "document.readyState === 'complete' && typeof window.__VELLUM__ === 'object'", true);
          !r)
        return r;
    vb::e2e::RunOptions options;
    options.timeout = 60s;
    options.env = env();
    auto second = vb::e2e::run_process({launcher_, "--settings"}, options);
    if (!second) return vb::fail(second.error());
    return wait_value("index.html", "typeof window.__VELLUM__", "object");
  }

  // |expression| (a promise's value is awaited) in the page whose URL holds
  // |page|, or "account:<id>".
  vb::Result<json> eval(const std::string& page, const std::string& expression) {
    if (!driver_)
      driver_ = std::make_unique<vb::e2e::LineChild>(
          std::vector<std::string>{"node", "--no-warnings", "--experimental-websocket",
                                   std::string(VB_SOURCE_DIR) + "/tests/platform/page_eval.js", inspector_},
          (root_ / "page_eval.err").string());
    auto answer = driver_->ask(json{{"page", page}, {"expression", expression}}.dump(), 900s);
    if (!answer) return vb::fail(answer.error());
    auto parsed = json::parse(*answer, nullptr, false);
    if (!parsed.is_object() || parsed.contains("error"))
      return vb::fail(vb::Errc::internal, fmt::format("{}: {}", page, *answer));
    return parsed["ok"];
  }

 private:
  vb::e2e::EnvChanges env() const {
    vb::e2e::EnvChanges e = {{"HOME", (root_ / "home").string()},
                             {"XDG_DATA_HOME", (root_ / "data").string()},
                             {"XDG_CONFIG_HOME", (root_ / "config").string()},
                             {"XDG_CACHE_HOME", (root_ / "cache").string()},
                             {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                             {"VELLUMBROOK_SERVICES", (root_ / "services.json").string()},
                             {"WEBKIT_INSPECTOR_HTTP_SERVER", inspector_}};
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
      e.emplace_back(name, std::nullopt);
    // As in a user's session: the program decides how its pages draw.
    e.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);
    return e;
  }

  vb::Status wait_value(const std::string& page, const std::string& expression, const json& want) {
    json last;
    const bool got = vb::e2e::sleep_wait(
        [&] {
          auto r = eval(page, expression);
          if (r) last = *r;
          return r && *r == want;
        },
        180s);
    if (!got) return vb::fail(vb::Errc::timeout, fmt::format("{}: {} stayed {}", page, expression, last.dump()));
    return {};
  }

  fs::path root_;
  std::string launcher_;
  pid_t pid_ = -1;
  int inspector_fd_ = -1;
  std::string inspector_;
  std::unique_ptr<vb::e2e::LineChild> driver_;
};

// |n| calls of |command| with |args| one after the other in |page|, each
// timed by the page: the round trips in microseconds, sorted.
vb::Result<std::vector<double>> round_trips(Program& p, const std::string& page, const std::string& command,
                                            const std::string& args, int n) {
  auto times = p.eval(page, fmt::format(R"JS((async () => {{
      const invoke = window.__VELLUM__.core.invoke;
      const out = [], began_at = [];
      for (let i = 0; i < {}; i++) {{
        const began = performance.now();
        await invoke('{}', {});
        out.push((performance.now() - began) * 1000);
        began_at.push(performance.timeOrigin + began);
      }}
      return [out, began_at];
    }})())JS",
                                            n, command, args));
  if (!times) return vb::fail(times.error());
  if (!times->is_array() || times->size() != 2 || !(*times)[0].is_array() ||
      (*times)[0].size() != static_cast<std::size_t>(n) || !(*times)[1].is_array() ||
      (*times)[1].size() != static_cast<std::size_t>(n))
    return vb::fail(vb::Errc::internal,
                    fmt::format("{}: not {} round trips: {}", page, n, times->dump().substr(0, 200)));
  std::vector<double> us = (*times)[0].get<std::vector<double>>();
  const std::vector<double> began_ms = (*times)[1].get<std::vector<double>>();
  // Where in the run a call over the target came (at the flood's start, or
  // anywhere), and when by the wall clock, to be found in a trace.
  for (std::size_t i = 0; i < us.size(); ++i)
    if (us[i] > 100000)
      fmt::print("  {}: call {} of {} took {:.0f} us, from {:.3f} s of the wall clock\n", page, i + 1, us.size(), us[i],
                 began_ms[i] / 1000);
  std::sort(us.begin(), us.end());
  return us;
}

std::string figures_line(const vb::bench::TurnFigures& f, double alone) {
  std::vector<double> sorted = f.all_us;
  std::sort(sorted.begin(), sorted.end());
  return fmt::format("{}, max {:.0f} us ({:.2f}x)", f.summary(6), sorted.empty() ? 0.0 : sorted.back(),
                     vb::bench::median(f.medians) / alone);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::stoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  // program=PATH: another build's launcher (with its lib/ beside it), or its
  // lib/vellumbrook/vellumbrook, which then starts without the launcher's
  // allocator switch; given as an argument: scripts/with-session.sh starts
  // the benchmark with an environment of its own.
  std::string launcher;
  if (argc > 3 && std::string_view(argv[3]).starts_with("program=")) launcher = std::string(argv[3] + 8);
  char tmpl[] = "/tmp/vb-bench-ps-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  int status = 0;
  {
    auto cert = vb::testing::write_certificate_files(vb::testing::make_test_certificate(), root);
    if (!cert) {
      fmt::print(stderr, "{}\n", cert.error().message);
      return 1;
    }
    vb::e2e::PageServer server("127.0.0.1", &*cert);
    server.add_directory("/", vb::e2e::messaging_page_dir());
    auto store = vb::secrets::make_secret_service_store();
    Program program(root / "program", launcher);
    fmt::print("program: {}\n", launcher.empty() ? std::string(VB_PROGRAM) : launcher);
    if (auto st = program.start(*cert, server.origin(), *store); !st) {
      fmt::print(stderr, "the program did not start: {}\n", st.error().message);
      return 1;
    }
    std::this_thread::sleep_for(3s);  // let the start-up work settle

    std::vector<Case> cases = {
        {"alone", "", "", {}, {}, {}, {}},
        {"save_quick_phrases, two lists of the largest size in turn", phrase_args(), "save_quick_phrases", {}, {}, {}, {}},
        {"set_chat_history_engine, two engines in turn", "(n) => ({engine: n % 2 ? 'bing' : 'yandex'})",
         "set_chat_history_engine", {}, {}, {}, {}},
    };
    std::vector<std::string> loads;
    // A run of one case: the flood from before the first measured call
    // until the last one is answered, first beside the account page's
    // calls, then beside the settings window's.
    auto run_case = [&](Case& c, int n) -> vb::Result<std::vector<double>> {
      std::optional<WriteCounter> counter;
      if (!c.make_args.empty()) {
        counter.emplace(program.data_dir(), "settings.json");
        auto started = program.eval("account:acct-1", fmt::format(R"JS((() => {{
          const invoke = window.__VELLUM__.core.invoke;
          const make = {};
          const flood = {{stop: false, answered: 0, failures: {{}}}};
          window.__benchFlood = flood;
          let n = 0;
          const loop = async () => {{
            while (!flood.stop) {{
              const i = n++;
              await invoke('{}', make(i)).then(() => flood.answered++,
                (e) => {{ flood.failures[e.message] = (flood.failures[e.message] || 0) + 1; }});
            }}
          }};
          flood.done = Promise.all([loop(), loop(), loop(), loop()]);
          return 0;
        }})())JS",
                                                                  c.make_args, c.command));
        if (!started) return vb::fail(started.error());
        std::this_thread::sleep_for(500ms);
      }
      auto v = round_trips(program, "account:default", "set_unread_count", "{count: 3}", n);
      // The read the window makes as it opens and before each of its writes.
      auto w = round_trips(program, "index.html", "get_settings", "{without_phrases: true}", n);
      if (!c.make_args.empty()) {
        auto flood = program.eval("account:acct-1", R"JS((async () => {
            const flood = window.__benchFlood;
            flood.stop = true;
            await flood.done;
            return {answered: flood.answered, failures: flood.failures};
          })())JS");
        if (!flood) return vb::fail(flood.error());
        if (!(*flood)["failures"].empty())
          fmt::print(stderr, "{}: refused saves: {}\n", c.name, (*flood)["failures"].dump());
        c.saves.push_back((*flood)["answered"].get<double>());
        c.writes.push_back(static_cast<double>(counter->writes()));
      }
      if (!w) return vb::fail(w.error());
      c.settings_figures.medians.push_back(vb::bench::median(*w));
      c.settings_figures.all_us.insert(c.settings_figures.all_us.end(), w->begin(), w->end());
      loads.push_back(load_average());
      return v;
    };

    if (auto warm = round_trips(program, "account:default", "set_unread_count", "{count: 3}", 200); !warm) {
      fmt::print(stderr, "{}\n", warm.error().message);
      return 1;
    }
    if (!vb::bench::run_in_turns(cases, runs, calls - 1, run_case)) status = 1;
    if (status == 0) {
      fmt::print("round trips as the calling page times them, beside wa-acct-1's changing saves, four in flight, "
                 "{} runs of {} calls a case, the cases taking turns\n",
                 runs, calls);
      const double alone = vb::bench::median(cases.front().figures.medians);
      const double settings_alone = vb::bench::median(cases.front().settings_figures.medians);
      for (auto& c : cases) {
        fmt::print("  {}\n", c.name);
        fmt::print("    account page set_unread_count: {}\n", figures_line(c.figures, alone));
        fmt::print("    settings window get_settings:  {}\n", figures_line(c.settings_figures, settings_alone));
        if (!c.saves.empty())
          fmt::print("    saves answered a run: {:.0f}, settings.json written a run: {:.0f} (medians)\n",
                     vb::bench::median(c.saves), vb::bench::median(c.writes));
      }
      fmt::print("load average after each case's run (1, 5, 15 min): {}\n", fmt::join(loads, "; "));
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
