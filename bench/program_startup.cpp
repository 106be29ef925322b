// Start-up benchmark of the real program: time from process start to the
// first account page loaded, and the memory (PSS) of the program with all
// its WebKit processes, for 1, 3 and 6 accounts, next to Debian's
// MiniBrowser loading the same pages as tabs in the same run.
//
//   bench_program_startup [runs] [idle] [settle=S] [window=S] [counts=1,3,6] [scripts]
//                                           (inside scripts/with-session.sh)
//
// The program and MiniBrowser take turns run by run (default 5 runs). Printed per setup, with
// the ratio to MiniBrowser: the first and the last page loaded, PSS and its
// anonymous share for all processes, and the anonymous share and number of
// the UI, web and network processes. With "idle", also the CPU time of all
// the processes over a window of 60 seconds that starts 40 seconds after the
// memory reading, once the pages have finished their start-up work (every
// account but the shown one is hidden; its page timers should cost next to
// nothing); the CPU time of the settling time is printed apart.
//
// The pages are the fake messaging page of the tests (tests/fixtures/
// messaging-page) from a loopback HTTP server, with one line added that
// reports the page's load event to the server. The program runs signed in
// (the session token goes into the session's keyring), with a temporary
// HOME and XDG folders per run; every account has its own data store.
// With "scripts", MiniBrowser also loads the page with the account-page
// scripts joined at the start of its head (no native side, so their calls to
// it fail): what the scripts cost by being there.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "windows/account_views.h"
#include "core/fs.h"
#include "process_memory.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr const char* kLoadReport = "<script>addEventListener('load', () => fetch('/loaded'));</script>";

std::string read_text(const fs::path& file) { return vb::fs::read_file(file).value_or(std::string()); }

void write_text(const fs::path& file, const std::string& text) { (void)vb::fs::write_file_atomic(file, text); }

// The fake messaging page with its load report, and the report counter.
struct PageServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  vb::bench::LoadReports reports;
  std::mutex missing_mu;
  std::set<std::string> missing;

  explicit PageServer(const fs::path& dir, const fs::path& scripts_dir) {
    // Every account has its own network process with its own keep-alive
    // connections: enough workers that none waits for another's to expire.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::string index = read_text(dir / "index.html");
    const auto body_end = index.rfind("</body>");
    index.insert(body_end == std::string::npos ? index.size() : body_end, kLoadReport);
    // "/?scripts": the page with the account-page scripts first in its head.
    std::string scripted = index;
    const auto head = scripted.find("<head>");
    scripted.insert(head == std::string::npos ? 0 : head + 6, "<script src=\"/account-page-scripts.js\"></script>");
    server.Get("/", [this, index, scripted](const httplib::Request& req, httplib::Response& res) {
      reports.record_request();
      res.set_content(req.has_param("scripts") ? scripted : index, "text/html");
    });
    // What the program's initialisation script sets before them: the
    // service's origin and the translation switches of a fresh profile.
    std::string scripts =
        "window.__ombrelinMessagingHosts = {webOrigin: location.origin};\n"
        "window.__ombrelinTranslateBoot = {uiLang: 'en', enabled: true, incoming: true, compose: true, "
        "inlineBtn: true};\n";
    for (const auto name : vb::windows::kAccountPageScripts)
      scripts += read_text(scripts_dir / std::string(name)) + "\n;\n";
    server.Get("/account-page-scripts.js", [scripts](const httplib::Request&, httplib::Response& res) {
      res.set_content(scripts, "text/javascript");
    });
    // Every other file of the page's folder, as the page asks for them.
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename();
      const std::string ext = entry.path().extension();
      if (name == "index.html" || !entry.is_regular_file()) continue;
      const char* type = ext == ".css" ? "text/css" : ext == ".js" ? "text/javascript" : "application/octet-stream";
      const std::string text = read_text(entry.path());
      server.Get("/" + name, [text, type](const httplib::Request&, httplib::Response& res) { res.set_content(text, type); });
    }
    // No icon, without an error (MiniBrowser asks for one).
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // Anything else the pages ask for is counted: the figures hold only when
    // every file they load was served.
    server.set_error_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(missing_mu);
      missing.insert(req.path);
    });
    server.Get("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      reports.record();
      res.set_content("ok", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~PageServer() {
    server.stop();
    thread.join();
  }
};

vb::bench::Sample measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::size_t pages, PageServer& server, vb::bench::IdleWindow idle) {
  server.reports.reset();
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return vb::bench::spawn_and_measure(argv, envp.data(), [&] { return server.reports.wait_loads(pages, 90s); },
                                      idle, [&] { return server.reports.requests(pages); });
}

// The environment of the bench with some variables replaced.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || k == name;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

// A signed-in profile with |n| accounts under |root|; its environment.
std::vector<std::string> prepare_profile(const fs::path& root, int n, const std::string& origin,
                                         vb::secrets::CredentialStore& store) {
  for (const char* d : {"home", "data", "config", "cache", "run"}) fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all);
  const auto data_dir = root / "data" / "app.ombrelin.desktop";
  fs::create_directories(data_dir);
  vb::settings::Settings settings;
  settings.autostart = false;
  settings.hotkey_enabled = false;
  (void)vb::settings::write_settings_file(data_dir, store, settings);
  vb::accounts::AccountsFile file;
  file.accounts.clear();
  for (int i = 0; i < n; ++i) {
    vb::accounts::Account a;
    a.id = i == 0 ? "default" : fmt::format("acct-{}", i);
    a.name = fmt::format("Account {}", i);
    a.order = static_cast<std::uint32_t>(i);
    file.accounts.push_back(a);
  }
  (void)vb::accounts::write_accounts_file(data_dir, store, file);
  write_text(data_dir / "membership_auth.json", R"({"api_base": "", "email": "bench@example.test"})");
  write_text(root / "services.json",
             nlohmann::json{{"messaging_origin", origin}, {"cloud_api_base", "https://127.0.0.1:9"}}.dump());
  return environment_with({{"HOME", (root / "home").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"XDG_CONFIG_HOME", (root / "config").string()},
                           {"XDG_CACHE_HOME", (root / "cache").string()},
                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                           {"VELLUMBROOK_SERVICES", (root / "services.json").string()}});
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  vb::bench::IdleWindow idle;
  std::vector<int> counts = {1, 3, 6};
  bool with_scripts = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    try {
      if (i == 1 && std::all_of(arg.begin(), arg.end(), ::isdigit)) {
        runs = std::max(1, std::stoi(arg));
      } else if (arg == "idle") {
        idle = {40s, 60s};
      } else if (key == "settle" && !value.empty()) {
        idle.settle = std::chrono::seconds(std::stoi(value));
      } else if (key == "window" && !value.empty()) {
        idle.window = std::chrono::seconds(std::stoi(value));
      } else if (arg == "scripts") {
        with_scripts = true;
      } else if (key == "counts" && !value.empty()) {
        counts.clear();
        std::istringstream list(value);
        for (std::string n; std::getline(list, n, ',');) counts.push_back(std::clamp(std::stoi(n), 1, 12));
      } else {
        throw std::invalid_argument(arg);
      }
    } catch (const std::exception&) {
      fmt::print(stderr, "usage: bench_program_startup [runs] [idle] [settle=S] [window=S] [counts=1,3,6] "
                          "[scripts]\n");
      return 2;
    }
  }
  const bool idle_cpu = idle.window.count() > 0;
  PageServer server(VB_MESSAGING_PAGE_DIR, VB_PAGE_SCRIPTS_DIR);
  if (server.port <= 0) return 1;
  const std::string origin = fmt::format("http://127.0.0.1:{}", server.port);
  auto store = vb::secrets::make_secret_service_store();
  if (auto s = store->set({"vellumbrook.membership", "token"}, "bench-token"); !s) {
    fmt::print(stderr, "the session token cannot be stored: {}\n", s.error().message);
    return 1;
  }
  const bool have_minibrowser = fs::exists(kMiniBrowser);

  fmt::print("start-up of the program, median of {} runs, taking turns with MiniBrowser\n", runs);
  if (idle_cpu)
    fmt::print("idle window: {} s from {} s after the memory reading (the pages settle meanwhile), every account "
               "but the shown one hidden\n",
               idle.window.count(), idle.settle.count());
  std::vector<std::pair<std::string, vb::bench::RunFn>> setups;
  enum class Setup { program, blank_page, scripted_tabs, tabs };
  for (const Setup setup : {Setup::program, Setup::blank_page, Setup::scripted_tabs, Setup::tabs}) {
    if (setup == Setup::scripted_tabs && !with_scripts) continue;
    const bool ours = setup == Setup::program;
    if (!ours && !have_minibrowser) {
      fmt::print("MiniBrowser not found at {}\n", kMiniBrowser);
      continue;
    }
    const std::string name = ours                          ? "Vellumbrook, signed in"
                             : setup == Setup::blank_page ? "MiniBrowser, blank local page"
                             : setup == Setup::scripted_tabs ? "MiniBrowser, tabs with the page scripts"
                                                             : "MiniBrowser, tabs";
    setups.emplace_back(name, [&, setup, ours](int n, const fs::path& root) {
      std::vector<std::string> cmd, env;
      if (ours) {
        cmd = {VB_PROGRAM};
        env = prepare_profile(root, n, origin, *store);
      } else {
        cmd = {kMiniBrowser};
        // The floor of a local page: an empty document that only reports
        // its load event.
        const auto blank = root / "blank.html";
        if (setup == Setup::blank_page)
          write_text(blank, fmt::format("<!doctype html><title>blank</title><script>addEventListener('load', () => "
                                        "fetch('{}/loaded', {{mode: 'no-cors'}}));</script>",
                                        origin));
        for (int i = 0; i < n; ++i)
          cmd.push_back(setup == Setup::blank_page      ? "file://" + blank.string()
                        : setup == Setup::scripted_tabs ? origin + "/?scripts"
                                                        : origin + "/");
        env = environment_with({{"HOME", root.string()}, {"XDG_DATA_HOME", (root / "data").string()},
                                {"XDG_CACHE_HOME", (root / "cache").string()}});
      }
      return measure(cmd, env, static_cast<std::size_t>(n), server, idle);
    });
  }
  vb::bench::print_compared(setups, runs, idle_cpu, counts);
  {
    std::lock_guard lock(server.missing_mu);
    for (const auto& path : server.missing) fmt::print("not served (the figures above are off): {}\n", path);
  }
  (void)store->remove({"vellumbrook.membership", "token"});
  return 0;
}
