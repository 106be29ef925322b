#pragma once
// What the benchmarks of the real program share: the fake messaging page of
// the tests served as the program's configured messaging origin serves it
// (HTTPS on loopback with the tests' certificate, which the profile names,
// so that the access policy admits the account page's calls), a signed-in
// profile of the program in a temporary folder, and Debian's MiniBrowser,
// which loads the same page as a plain WebKitGTK tab (told to take the
// certificate: --ignore-tls-errors).

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "certificate_dir.h"
#include "core/fs.h"
#include "process_memory.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"

extern char** environ;

namespace vb::bench {

inline constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// MiniBrowser's switch that lets it load the page with the tests' certificate.
inline constexpr const char* kMiniBrowserTakesCertificate = "--ignore-tls-errors";
inline constexpr const char* kLoadReport = "<script>addEventListener('load', () => fetch('/loaded'));</script>";

inline std::string read_text(const fs::path& file) { return vb::fs::read_file(file).value_or(std::string()); }

inline void write_text(const fs::path& file, const std::string& text) { (void)vb::fs::write_file_atomic(file, text); }

// The fake messaging page with its load report, and the report counter,
// served over HTTPS at the origin the profiles name as the messaging
// service's. |page_scripts| (put into the page's document before its load
// report) and |routes| (more paths of the server) let a benchmark drive the
// page.
struct PageServer {
  CertificateDir certificate;
  httplib::SSLServer server{certificate.files.cert.c_str(), certificate.files.key.c_str()};
  std::thread thread;
  int port = 0;
  LoadReports reports;
  std::mutex missing_mu;
  std::set<std::string> missing;

  PageServer(const fs::path& dir, const fs::path& scripts_dir, const std::string& page_scripts = {},
             const std::function<void(httplib::Server&)>& routes = {}) {
    // Every account has its own network process with its own keep-alive
    // connections: enough workers that none waits for another's to expire.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::string index = read_text(dir / "index.html");
    const auto body_end = index.rfind("</body>");
    index.insert(body_end == std::string::npos ? index.size() : body_end, page_scripts + kLoadReport);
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
    if (routes) routes(server);
    if (!server.is_valid()) return;
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~PageServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string origin() const { return fmt::format("https://127.0.0.1:{}", port); }
  // The certificate the program is told to trust for the origin.
  std::string certificate_file() const { return certificate.files.cert.string(); }
  // Prints the paths the pages asked for and did not get.
  void print_missing() {
    std::lock_guard lock(missing_mu);
    for (const auto& path : missing) fmt::print("not served (the figures above are off): {}\n", path);
  }
};

// One report of a page, waited for by the benchmark: set by the server's
// thread, read by the benchmark's.
template <class T>
class Reported {
 public:
  void reset() {
    std::lock_guard lock(mu_);
    value_.reset();
  }
  void set(T value) {
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
    }
    cv_.notify_all();
  }
  std::optional<T> wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, until, [&] { return value_.has_value(); });
    return value_;
  }
  std::optional<T> wait_for(std::chrono::steady_clock::duration timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// The environment of the bench with some variables replaced.
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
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

// A signed-in profile with |n| accounts under |root|, the messaging service
// at |server|'s origin with its certificate, as the program's services file
// names them for a user; its environment, with |extra| variables on top.
inline std::vector<std::string> prepare_profile(const fs::path& root, int n, const PageServer& server,
                                                vb::secrets::CredentialStore& store,
                                                std::vector<std::pair<std::string, std::string>> extra = {}) {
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
             nlohmann::json{{"messaging_origin", server.origin()},
                            {"messaging_tls_certificate", server.certificate_file()},
                            {"cloud_api_base", "https://127.0.0.1:9"}}
                 .dump());
  std::vector<std::pair<std::string, std::string>> set = {{"HOME", (root / "home").string()},
                                                          {"XDG_DATA_HOME", (root / "data").string()},
                                                          {"XDG_CONFIG_HOME", (root / "config").string()},
                                                          {"XDG_CACHE_HOME", (root / "cache").string()},
                                                          {"XDG_RUNTIME_DIR", (root / "run").string()},
                                                          {"VELLUMBROOK_SERVICES", (root / "services.json").string()}};
  for (auto& e : extra) set.push_back(std::move(e));
  auto env = environment_with(set);
  // The session of scripts/with-session.sh turns the engine's compositing
  // off for everything it starts; a user's session does not, and the
  // program decides how its pages draw (platform/rendering.h).
  std::erase_if(env, [](const std::string& e) { return e.starts_with("WEBKIT_DISABLE_COMPOSITING_MODE="); });
  return env;
}

// MiniBrowser's environment: its own HOME and caches under |root|.
inline std::vector<std::string> minibrowser_environment(const fs::path& root) {
  return environment_with({{"HOME", root.string()}, {"XDG_DATA_HOME", (root / "data").string()},
                           {"XDG_CACHE_HOME", (root / "cache").string()}});
}

// The session token the signed-in profiles need, in the session's keyring,
// for as long as the object lives.
class SignedIn {
 public:
  SignedIn() : store_(vb::secrets::make_secret_service_store()) {
    if (auto s = store_->set({"vellumbrook.membership", "token"}, "bench-token"); !s) error_ = s.error().message;
  }
  ~SignedIn() { (void)store_->remove({"vellumbrook.membership", "token"}); }
  SignedIn(const SignedIn&) = delete;
  SignedIn& operator=(const SignedIn&) = delete;
  // Why the token could not be stored; "" when it was.
  const std::string& error() const { return error_; }
  vb::secrets::CredentialStore& store() { return *store_; }

 private:
  std::unique_ptr<vb::secrets::CredentialStore> store_;
  std::string error_;
};

}  // namespace vb::bench
