// Opening the settings window: the time from the request to the first
// panel's controls holding the stored record's values, median of N runs,
// beside Debian's MiniBrowser opening the same page as a plain local file
// (process start to the page's load event).
//
//   bench_settings_open [runs=10]     (inside scripts/with-session.sh)
//
// The program runs signed in with one account whose page (the fake
// messaging page from a loopback server) has loaded, and is left a moment
// to settle; the request is a second launch with "--settings", as the login
// item, a desktop launcher or a script would ask (build/vellumbrook is the
// launcher, which hands it over alone). The page is watched
// through the engine's remote inspector (bench/settings_ready.js), which
// also gives where the time went, each phase from the request: the second
// launch handed over and ended; the window's web view made (the inspector
// lists a new page); the page's navigation started (its web process is up);
// its document received; its scripts run (DOMContentLoaded); the stored record answered to the
// page; the first panel filled; the load event (when the window is shown).

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "certificate_dir.h"
#include "core/fs.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// The first panel (the overview) is filled when it shows the stored theme
// (from the settings record) and the number of accounts (from the accounts
// list); the focus card shows "Ready" from the start.
constexpr const char* kFilled =
    "document.getElementById('overview_theme') && document.getElementById('overview_theme').textContent === 'Midnight'"
    " && document.getElementById('overview_accounts').textContent === '1 account'";

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string read_text(const fs::path& file) { return vb::fs::read_file(file).value_or(std::string()); }

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    if (std::none_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; })) out.push_back(entry);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (FILE* f = std::freopen(output.c_str(), "a", stderr)) (void)f;
    if (FILE* f = std::freopen(output.c_str(), "a", stdout)) (void)f;
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// A free TCP port of the loopback address (closed again at once).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// One loopback server: the fake messaging page at the messaging origin as
// the program's services file names it for a user (HTTPS with the tests'
// certificate, which the access policy admits), and the load reports of
// MiniBrowser's copy of the settings page.
struct Server {
  vb::bench::CertificateDir certificate;
  httplib::SSLServer http{certificate.files.cert.c_str(), certificate.files.key.c_str()};
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::optional<double> loaded_at;

  Server() {
    const fs::path dir = VB_MESSAGING_PAGE_DIR;
    for (const auto& [name, type] : {std::pair{"index.html", "text/html"}, std::pair{"fake-wa.css", "text/css"},
                                     std::pair{"fake-wa.js", "text/javascript"},
                                     std::pair{"fake-lexical.js", "text/javascript"}}) {
      const std::string text = read_text(dir / name);
      http.Get(std::string("/") + (std::string(name) == "index.html" ? "" : name),
               [text, type](const httplib::Request&, httplib::Response& res) { res.set_content(text, type); });
    }
    http.Get("/loaded", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      loaded_at = std::stod(req.get_param_value("t"));
      res.set_content("ok", "text/plain");
    });
    if (!http.is_valid()) return;
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Server() {
    http.stop();
    if (thread.joinable()) thread.join();
  }
};

struct Run {
  double handed_over = -1, listed = -1, navigation = -1, document = -1, scripts = -1, record = -1, accounts = -1,
         overview = -1, load = -1, paint = -1, filled = -1, stall_at = -1, stall = -1;
  bool late = false;
};

// The program, signed in, its account page loaded; then the request.
std::optional<Run> program_run(const fs::path& root, Server& server, vb::secrets::CredentialStore& store) {
  for (const char* d : {"home", "data", "config", "cache", "run"}) fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all);
  const auto data_dir = root / "data" / "app.ombrelin.desktop";
  fs::create_directories(data_dir);
  vb::settings::Settings settings;
  settings.autostart = false;
  settings.hotkey_enabled = false;
  settings.ui_lang = "en";
  settings.theme = vb::settings::Theme::midnight;
  (void)vb::settings::write_settings_file(data_dir, store, settings);
  vb::accounts::AccountsFile file;
  vb::accounts::Account main;
  main.id = "default";
  main.name = "Main";
  file.accounts = {main};
  (void)vb::accounts::write_accounts_file(data_dir, store, file);
  (void)vb::fs::write_file_atomic(data_dir / "membership_auth.json", R"({"api_base": "", "email": "bench@example.test"})");
  (void)vb::fs::write_file_atomic(root / "services.json",
                                  json{{"messaging_origin", fmt::format("https://127.0.0.1:{}", server.port)},
                                       {"messaging_tls_certificate", server.certificate.files.cert.string()},
                                       {"cloud_api_base", "https://127.0.0.1:9"},
                                       {"developer_extras", true}}
                                      .dump());
  const std::string inspector = fmt::format("127.0.0.1:{}", free_port());
  const auto env = environment_with({{"HOME", (root / "home").string()},
                                     {"XDG_DATA_HOME", (root / "data").string()},
                                     {"XDG_CONFIG_HOME", (root / "config").string()},
                                     {"XDG_CACHE_HOME", (root / "cache").string()},
                                     {"XDG_RUNTIME_DIR", (root / "run").string()},
                                     {"VELLUMBROOK_SERVICES", (root / "services.json").string()},
                                     {"WEBKIT_INSPECTOR_HTTP_SERVER", inspector}});
  const pid_t program = spawn({VB_PROGRAM}, env, root / "program.out");
  const auto log = root / "data" / "Vellumbrook" / "logs" / "ombrelin.log";
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (read_text(log).find("account webview wa-default ready") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(2s);  // let the start-up work settle

  // The watcher first, so that it is waiting when the page appears.
  const std::string watch = fmt::format("node --no-warnings --experimental-websocket '{}/bench/settings_ready.js' '{}' \"{}\"",
                                        VB_SOURCE_DIR, inspector, kFilled);
  FILE* watcher = ::popen(watch.c_str(), "r");
  std::this_thread::sleep_for(300ms);
  const double requested = epoch_ms();
  const pid_t second = spawn({VB_PROGRAM, "--settings"}, env, root / "second.out");
  int status = 0;
  ::waitpid(second, &status, 0);
  const double handed_over = epoch_ms();
  std::string text;
  char buf[4096];
  while (watcher && std::fgets(buf, sizeof buf, watcher)) text += buf;
  if (watcher) ::pclose(watcher);
  stop(program);
  const auto out = json::parse(text, nullptr, false);
  if (!out.is_object() || out.contains("error") || !out.value("filled", 0.0)) {
    fmt::print(stderr, "run failed: {}\n{}\n{}", text, read_text(root / "program.out"), read_text(log));
    return std::nullopt;
  }
  Run r;
  const auto since = [&](const char* key) { return out[key].is_number() ? out[key].get<double>() - requested : -1; };
  r.handed_over = handed_over - requested;
  r.listed = since("listed");
  r.record = since("record");
  r.accounts = since("accounts");
  r.stall_at = since("stallAt");
  r.stall = out.value("stall", -1.0);
  r.overview = since("overview");
  r.navigation = out["navigationStart"].get<double>() - requested;
  r.document = since("documentFetched");
  r.scripts = out["domContentLoaded"].is_number() ? out["domContentLoaded"].get<double>() - requested : -1;
  r.load = out["load"].is_number() ? out["load"].get<double>() - requested : -1;
  r.paint = since("paint");
  r.filled = out["filled"].get<double>() - requested;
  r.late = out.value("late", false);
  return r;
}

// The same page as a plain local file in MiniBrowser: process start to the
// load event.
std::optional<double> minibrowser_run(const fs::path& root, Server& server) {
  const fs::path page = root / "page";
  fs::create_directories(page / "vendor");
  for (const auto& entry : fs::directory_iterator(fs::path(VB_SOURCE_DIR) / "settings-ui"))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), page / entry.path().filename());
  fs::copy(fs::path(VB_SOURCE_DIR) / "settings-ui" / "icons", page / "icons", fs::copy_options::recursive);
  for (const char* shared : {"vellum-engine-list.js", "vellum-lang-list.js"})
    fs::copy_file(fs::path(VB_SOURCE_DIR) / "page-scripts" / shared, page / shared);
  fs::copy_file(fs::path(VB_SOURCE_DIR) / "node_modules" / "xlsx" / "dist" / "xlsx.full.min.js",
                page / "vendor" / "xlsx.full.min.js");
  std::string index = read_text(page / "index.html");
  const std::string report = fmt::format(
      "<script>addEventListener('load', () => setTimeout(() => fetch('https://127.0.0.1:{}/loaded?t=' + "
      "(performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd), {{mode: 'no-cors'}})));"
      "</script>",
      server.port);
  index.insert(index.rfind("</body>"), report);
  (void)vb::fs::write_file_atomic(page / "index.html", index);
  {
    std::lock_guard lock(server.mu);
    server.loaded_at.reset();
  }
  const auto env = environment_with(
      {{"HOME", root.string()}, {"XDG_DATA_HOME", (root / "data").string()}, {"XDG_CACHE_HOME", (root / "cache").string()}});
  const double started = epoch_ms();
  const pid_t pid = spawn({kMiniBrowser, "--ignore-tls-errors", "file://" + (page / "index.html").string()}, env,
                          root / "minibrowser.out");
  std::optional<double> at;
  for (int i = 0; i < 600 && !at; ++i) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(server.mu);
    at = server.loaded_at;
  }
  stop(pid);
  if (!at) return std::nullopt;
  return *at - started;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 10;
  Server server;
  if (server.port <= 0) return 1;
  auto store = vb::secrets::make_secret_service_store();
  if (auto s = store->set({"vellumbrook.membership", "token"}, "bench-token"); !s) {
    fmt::print(stderr, "the session token cannot be stored: {}\n", s.error().message);
    return 1;
  }
  std::vector<double> handed_over, listed, navigation, document, scripts, record, accounts, overview, load, paint, filled,
      stall_at, stall, minibrowser;
  int late = 0;
  for (int i = 0; i < runs; ++i) {
    const fs::path root = fs::temp_directory_path() / fmt::format("vb-bench-settings-{}-{}", ::getpid(), i);
    fs::create_directories(root);
    if (auto r = program_run(root / "program", server, *store)) {
      handed_over.push_back(r->handed_over);
      listed.push_back(r->listed);
      navigation.push_back(r->navigation);
      document.push_back(r->document);
      scripts.push_back(r->scripts);
      record.push_back(r->record);
      accounts.push_back(r->accounts);
      stall_at.push_back(r->stall_at);
      stall.push_back(r->stall);
      overview.push_back(r->overview);
      load.push_back(r->load);
      paint.push_back(r->paint);
      filled.push_back(r->filled);
      late += r->late ? 1 : 0;
    }
    if (fs::exists(kMiniBrowser)) {
      if (auto m = minibrowser_run(root / "minibrowser", server)) minibrowser.push_back(*m);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  (void)store->remove({"vellumbrook.membership", "token"});

  fmt::print("settings window, from the request (a second launch with --settings), median of {} runs\n", filled.size());
  const auto line = [](const char* what, const std::vector<double>& v) {
    fmt::print("  {:<52} {:>9.0f} ms   ({:.0f})\n", what, median(v), fmt::join(v, ", "));
  };
  line("second launch handed over and ended", handed_over);
  line("settings web view made (listed by the inspector)", listed);
  line("page navigation started (its web process up)", navigation);
  line("page document received", document);
  line("page scripts run (DOMContentLoaded)", scripts);
  line("stored record answered to the page", record);
  line("accounts list answered to the page", accounts);
  line("overview's cards written (before the engine paints)", overview);
  line("first panel filled with the stored values", filled);
  line("load event (the window is shown)", load);
  line("first contentful paint (the engine's paint timing)", paint);
  line("longest stall of the page's thread, began at", stall_at);
  line("longest stall of the page's thread, lasted", stall);
  if (late) fmt::print("  ({} runs were already filled when the watcher attached: upper bounds)\n", late);
  if (!minibrowser.empty())
    fmt::print("MiniBrowser, the same page as a local file, process start to load event, median of {} runs: {:.0f} ms   ({:.0f})\n",
               minibrowser.size(), median(minibrowser), fmt::join(minibrowser, ", "));
  return filled.empty() ? 1 : 0;
}
