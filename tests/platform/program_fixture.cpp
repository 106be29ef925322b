/*
 * Prepares a private world in a temporary folder, starts the real program as a child process in
 * it, and lets a test drive, read and stop that child. SetUp() builds the certificate, the page
 * server, the folders and the services file in that order, since each needs what came before. A
 * test then writes settings, accounts or a sign-in and launches; launch() completes the services
 * file and spawns with program_env(). Questions to a page go through eval(), which the page
 * helpers build on and which needs an inspectable launch. pid_, inspector_ and the services file
 * are the state these steps share, and TearDown() ends what is left.
 */
#include "program_fixture.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <tuple>

#include "applock/config.h"
#include "applock/password.h"
#include "config/services.h"
#include "windows/launch_routes.h"

namespace vb::e2e {

using namespace std::chrono_literals;

namespace {

// The services keys that name a place outside the machine, besides the
// messaging origin every test sets.
std::vector<std::string> outside_service_keys() {
  std::vector<std::string> keys;
  // json_fields is a tuple of field descriptors; the fold calls the inner lambda once for each
  // field's name. The list so follows ServiceConfig: a new key ending in _origin is picked up by
  // itself, while an outside address under another kind of name has to be added to the condition,
  // as cloud_api_base and fx_cdn_root are.
  std::apply(
      [&](const auto&... f) {
        (
            [&](std::string_view name) {
              if ((name.ends_with("_origin") && name != "messaging_origin") || name == "cloud_api_base" ||
                  name == "fx_cdn_root")
                keys.emplace_back(name);
            }(f.name),
            ...);
      },
      config::ServiceConfig::json_fields);
  return keys;
}

}  // namespace

std::unique_ptr<PageServer> driven_messaging_page(
    const testing::CertificateFiles& cert, const std::string& driver,
    const std::vector<std::pair<std::string, PageServer::Page>>& extra) {
  auto site = std::make_unique<PageServer>("127.0.0.1", &cert);
  auto index = testing::read_file(messaging_page_dir() / "index.html");
  const auto end = index.rfind("</body>");
  // Placed before the last closing body tag, so the parser meets the driver after the scripts the
  // page itself has in its body. index.html must contain that tag: without it rfind gives npos and
  // insert throws.
  index.insert(end, "<script src=\"/e2e-driver.js\"></script>\n");
  // Added before the directory: the first route that matches serves.
  site->add("/", index);
  PageServer::Page script;
  script.body = driver;
  script.content_type = "text/javascript";
  site->add("/e2e-driver.js", script);
  // Also ahead of the directory, so an extra page can stand in for a file of the same path. It
  // cannot replace "/" or the driver, whose routes are already there.
  for (const auto& [path, page] : extra) site->add(path, page);
  site->add_directory("/", messaging_page_dir());
  return site;
}

RefusingPort::RefusingPort() {
  // Close-on-exec keeps the programs the tests spawn from inheriting the socket, which would hold
  // the port beyond this object's life.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, so bind lets the kernel choose a free port and getsockname reads
  // back which. If any of the calls fails, port_ stays 0, which SetUp() checks for.
  socklen_t len = sizeof addr;
  // Bound, never listening: the port stays ours and a connection is refused.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port_ = ntohs(addr.sin_port);
}

// The fixture holds its RefusingPort as a member, destroyed after TearDown() has stopped the
// program: the port is not given up to another process while the program may still connect to it.
RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// The condition is looked at at least once, even with a timeout of zero. The timeout is checked
// between looks and does not interrupt one, so a slow condition can overrun it.
bool ProgramFixture::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Most waits end within a few tens of milliseconds: the first looks come
  // soon, later ones every 100 ms, so that a long wait asks the program no
  // more often than before.
  auto pause = 10ms;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(pause);
    // The pauses run 10, 20, 40, 80 and then 100 ms, the doubled 160 being cut to the limit.
    pause = std::min(pause * 2, std::chrono::milliseconds(100ms));
  }
  // The last pause may end past the deadline; this look still counts what became true during it.
  return done();
}

// A failed ASSERT or the skip returns from here at once, and googletest then leaves out the test's
// body but still calls TearDown(), which therefore has to cope with a half-built fixture.
void ProgramFixture::SetUp() {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs the private session of scripts/with-session.sh";
  ASSERT_GT(refusing_.port(), 0);
  std::filesystem::create_directories(tmp_ / "cert");
  auto cert = testing::write_certificate_files(testing::make_test_certificate(), tmp_ / "cert");
  ASSERT_TRUE(cert) << cert.error().message;
  cert_ = *cert;
  server_ = std::make_unique<PageServer>("127.0.0.1", &cert_);
  ASSERT_TRUE(server_->running());
  server_->add_directory("/", messaging_page_dir());
  origin_ = server_->origin();
  for (const char* d : {"home", "data", "config", "cache", "run"}) std::filesystem::create_directories(tmp_ / d);
  // The XDG rules want the runtime folder open to its owner alone, whatever the umask gave it.
  std::filesystem::permissions(tmp_ / "run", std::filesystem::perms::owner_all);
  // Lies under tmp_/data, which program_env() hands over as XDG_DATA_HOME: files the helpers write
  // here are in the program's own data folder.
  data_dir_ = tmp_ / "data" / "app.ombrelin.desktop";
  std::filesystem::create_directories(data_dir_);
  write_services();
  store_ = secrets::make_secret_service_store();
}

// The driver goes first, while the inspector it talks to is still up, and the held port last, once
// the program that uses it has ended.
void ProgramFixture::TearDown() {
  evaluator_.reset();
  if (pid_ > 0) static_cast<void>(stop_with(SIGTERM));
  if (inspector_hold_ >= 0) ::close(std::exchange(inspector_hold_, -1));
}

void ProgramFixture::start_tray_host() {
  tray_host_ = std::make_unique<testing::FakeTrayWatcher>(true);
  ASSERT_TRUE(tray_host_->start()) << tray_host_->error();
}

void ProgramFixture::write_services(const nlohmann::json& values) {
  nlohmann::json services = {{"messaging_origin", origin_},
                             {"messaging_tls_certificate", cert_.cert.string()},
                             {"cloud_api_base", refusing_.origin()}};
  // A key in values replaces the default of that name, messaging_origin included. The file is
  // written anew each time, so keys from an earlier call are gone unless passed again.
  services.update(values);
  testing::write_file(tmp_ / "services.json", services.dump());
}

void ProgramFixture::sign_in() {
  testing::write_file(data_dir_ / "membership_auth.json",
                      R"({"api_base": "", "email": "user@example.test", "hide_online_support_menu": false})");
  // The token goes to the credential store and not into the JSON file; both halves have to be
  // written before the launch for the program to start signed in.
  ASSERT_TRUE(store_->set({"vellumbrook.membership", "token"}, "e2e-token"));
}

void ProgramFixture::sign_in_to(testing::FakeCloudApi& api, const std::string& email) {
  const nlohmann::json auth = {{"api_base", api.base_url()}, {"email", email}, {"hide_online_support_menu", false}};
  testing::write_file(data_dir_ / "membership_auth.json", auth.dump());
  // The file names this fake cloud's address and the token is one it issued for the same email, so
  // file, token and server belong together.
  ASSERT_TRUE(store_->set({"vellumbrook.membership", "token"}, api.issue_token(email)));
}

void ProgramFixture::write_settings(bool close_to_tray) {
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.close_to_tray = close_to_tray;
  write_settings(s);
}

void ProgramFixture::write_settings(const settings::Settings& settings) {
  ASSERT_TRUE(settings::write_settings_file(data_dir_, *store_, settings));
}

void ProgramFixture::write_accounts(const accounts::AccountsFile& file) {
  ASSERT_TRUE(accounts::write_accounts_file(data_dir_, *store_, file));
}

void ProgramFixture::write_one_account(const std::string& id, const std::string& name) {
  accounts::AccountsFile file;
  accounts::Account account;
  account.id = id;
  account.name = name;
  file.accounts = {account};
  write_accounts(file);
}

void ProgramFixture::write_lock_password(const std::string& password, std::uint32_t idle_secs) {
  applock::AppLockConfig lock;
  lock.enabled = true;
  // The record keeps a hash, from which the password cannot be read back: the test holds on to the
  // clear text to give it to unlock_with().
  lock.password_phc = *applock::hash_lock_password(password);
  lock.lock_on_launch = false;
  lock.idle_secs = idle_secs;
  testing::write_file(data_dir_ / applock::kAppLockFile, applock::app_lock_config_text(lock));
}

accounts::AccountsFile ProgramFixture::read_accounts() { return accounts::read_accounts_file(data_dir_, *store_); }

// A program started earlier must have been stopped first, since pid_ is overwritten and TearDown()
// stops just the one it names. As the checks are ASSERTs, a failure returns from this function and
// not from the test that called it.
void ProgramFixture::launch(const std::vector<std::string>& args) {
  // Whatever outside origin the services file leaves out would be the real
  // service's: point it at the refusing port.
  const auto file = tmp_ / "services.json";
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the next
  // check reports the file's text instead of a throw.
  auto services = nlohmann::json::parse(testing::read_file(file), nullptr, false);
  ASSERT_TRUE(services.is_object()) << testing::read_file(file);
  // Keys already in the file win. The result is written back, so a second launch finds these keys
  // present and leaves them alone.
  for (const auto& key : outside_service_keys())
    if (!services.contains(key)) services[key] = refusing_.origin();
  testing::write_file(file, services.dump());

  // The program empties its log once it runs; until then a look at the
  // log would find the earlier run's lines.
  std::error_code ec;
  // The error_code overload does not throw, and a missing log, as before a first launch, is no
  // error.
  std::filesystem::remove(log_file(), ec);
  std::vector<std::string> argv{VB_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // The program's own output, for the report of a failing test.
  auto pid = spawn_process(argv, program_env(), (tmp_ / "program.out").string());
  ASSERT_TRUE(pid) << pid.error().message;
  pid_ = *pid;
}

// An entry with no value takes the variable out of the child's environment. Order counts:
// extra_env_ comes after the fixture's own entries, and launch_again() appends after both, each
// relying on the later entry for a name to win.
EnvChanges ProgramFixture::program_env() {
  EnvChanges env = {{"HOME", (tmp_ / "home").string()},
                    {"XDG_DATA_HOME", (tmp_ / "data").string()},
                    {"XDG_CONFIG_HOME", (tmp_ / "config").string()},
                    {"XDG_CACHE_HOME", (tmp_ / "cache").string()},
                    {"XDG_RUNTIME_DIR", (tmp_ / "run").string()},
                    {"VELLUMBROOK_SERVICES", (tmp_ / "services.json").string()},
                    {"ASAN_OPTIONS", "detect_leaks=0"},
                    {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:suppressions=" VB_UBSAN_SUPPRESSIONS}};
  // A proxy inherited from the tester's shell could carry requests past the loopback addresses;
  // both spellings are removed because programs differ in which they read.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    env.emplace_back(name, std::nullopt);
  // inspector_ is not cleared once set, so a plain launch() later in the same test gets the
  // inspector too, at the same address.
  if (!inspector_.empty()) env.emplace_back("WEBKIT_INSPECTOR_HTTP_SERVER", inspector_);
  for (const auto& [name, value] : extra_env_) env.emplace_back(name, value);
  return env;
}

// Goes through write_services(), so the file is replaced: what a test wrote to it before has to be
// in services again. developer_extras is set last and overrides the caller's value.
void ProgramFixture::start_inspectable(const nlohmann::json& services, const std::vector<std::string>& args) {
  auto all = services;
  all["developer_extras"] = true;
  write_services(all);
  launch_inspectable(args);
}

// Each call takes a new port and lets go of the previous hold. inspector_ must be set before
// launch(), because program_env() reads it there; its change also tells eval() that the old driver
// is out of date.
void ProgramFixture::launch_inspectable(const std::vector<std::string>& args) {
  if (inspector_hold_ >= 0) ::close(std::exchange(inspector_hold_, -1));
  const auto [fd, port] = held_port();
  inspector_hold_ = fd;
  inspector_ = "127.0.0.1:" + std::to_string(port);
  launch(args);
}

// With WNOHANG, 0 means the child is still alive. The call that first finds it ended also reaps it
// and drops its status, so a test that wants the status uses wait_exit() instead of polling this.
bool ProgramFixture::running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

// The second process is tracked in a local variable and pid_ is left alone, so running() and
// stop_with() still mean the first one.
int ProgramFixture::launch_again(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VB_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = program_env();
  // It hands its arguments over and ends before any page: no inspector.
  env.emplace_back("WEBKIT_INSPECTOR_HTTP_SERVER", std::nullopt);
  auto spawned = spawn_process(argv, env, (tmp_ / "second.out").string());
  if (!spawned) return -1;
  const pid_t child = *spawned;
  int status = 0;
  if (!wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; }, testing::kHangGuard)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  // A child ended by a signal also gives -1, like one that failed to start or hung.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Works byte by byte, escaping everything but letters and digits. '{' is 0x7B: c >> 4 is 7 and c &
// 15 is 11, giving "%7B"; a UTF-8 "é" becomes "%C3%A9".
std::string ProgramFixture::route_argument(const std::string& json_text) {
  std::string out(windows::kRouteArgumentPrefix);
  static constexpr std::string_view hex = "0123456789ABCDEF";
  for (const char ch : json_text) {
    // Plain char may be signed: a byte above 127 would then be negative, which isalnum does not
    // accept and which would index hex before its start.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

int ProgramFixture::stop_with(int signum) {
  const int status = stop_child(pid_, signum, testing::kHangGuard);
  // Forgotten so that TearDown() does not signal a process already reaped, whose number the system
  // may have given to another.
  pid_ = -1;
  return status;
}

// Gives the raw wait status, not the exit code: an exit with 3 reads as 768 on Linux, so take it
// apart with WIFEXITED and WEXITSTATUS.
int ProgramFixture::wait_exit(std::chrono::milliseconds limit) {
  int status = 0;
  // Given up before the wait: whichever way it ends, the child is reaped here and nothing later
  // may use its number.
  const pid_t pid = std::exchange(pid_, -1);
  if (wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// One question is one line of JSON to the driver and its answer one line back, with the value
// under "ok" or a message under "error". dump() escapes line breaks, so an expression of several
// lines still travels as one.
Result<nlohmann::json> ProgramFixture::eval(const std::string& page, const std::string& expression,
                                            const std::string& after) {
  if (inspector_.empty()) return fail(Errc::invalid, "the program was not started inspectable");
  // One driver serves the whole test: starting node for every question cost
  // more than the program's own work.
  if (!evaluator_ || !evaluator_->running() || evaluator_address_ != inspector_) {
    evaluator_ = std::make_unique<LineChild>(
        std::vector<std::string>{"node", "--no-warnings", "--experimental-websocket",
                                 std::string(VB_SOURCE_DIR) + "/tests/platform/page_eval.js", inspector_},
        (tmp_ / "page_eval.err").string());
    evaluator_address_ = inspector_;
  }
  // page_eval.js gives up on a question after the hang guard; the bound
  // here is for a driver that hangs.
  auto answer = evaluator_->ask(
      nlohmann::json{{"page", page}, {"expression", expression}, {"after", after}}.dump(), testing::kHangGuard + 30s);
  if (!answer) return fail(answer.error());
  auto parsed = nlohmann::json::parse(*answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail(Errc::parse, "driver said: " + *answer);
  if (parsed.contains("error")) return fail(Errc::internal, parsed["error"].dump());
  // An answer with neither key comes back as null, since operator[] adds the missing one.
  return parsed["ok"];
}

std::string ProgramFixture::open_chat(const std::string& account) {
  auto r = eval("account:" + account, "window.__fakeWa.openChatId()");
  // A failed question gives the same empty string as no open chat; a test that must tell them
  // apart calls eval() itself.
  return r && r->is_string() ? r->get<std::string>() : std::string();
}

bool ProgramFixture::wait_account_shown(const std::string& account_id, std::chrono::milliseconds timeout) {
  // The log texts continue right after the id, so waiting for account "a" is not satisfied by a
  // line about "ab".
  const std::string view = "account webview wa-" + account_id;
  if (!wait_for(
          [&] { return log_has(view + " ready after initial page load") || log_has(view + " revealed by fallback timer"); },
          timeout))
    return false;
  if (inspector_.empty()) return true;
  // A view the fallback timer revealed may load for as long again, however
  // late the timer ran out: its load is waited for until the hang guard.
  return page_shows("account:" + account_id, "document.readyState", "complete", testing::kHangGuard);
}

// Under the same XDG_DATA_HOME as data_dir_ but in another folder of it.
std::filesystem::path ProgramFixture::log_file() const { return tmp_ / "data" / "Vellumbrook" / "logs" / "ombrelin.log"; }

std::string ProgramFixture::log_text() {
  const auto file = log_file();
  // Empty while there is no file, as just after launch() has removed it, so log_has() can be
  // polled from the start.
  return std::filesystem::exists(file) ? testing::read_file(file) : std::string();
}

std::string ProgramFixture::program_output() {
  const auto file = tmp_ / "program.out";
  return std::filesystem::exists(file) ? testing::read_file(file) : std::string();
}


std::string ProgramFixture::save_quick_phrase(const std::string& page, const std::string& text) {
  const nlohmann::json phrase = {{"id", "cp_saved"}, {"text", text}, {"order", 5}};
  // JSON text is also a valid JavaScript literal, so quotes in the phrase need no escaping of
  // their own. The save is sent first and not awaited, its failure ignored; the answer awaited is
  // that of the second call. The list sent holds this one phrase.
  auto saved = eval(page, "(() => { const core = window.__VELLUM__.core; const phrase = " + phrase.dump() +
                              "; phrase.updatedAt = Date.now();"
                              " core.invoke('save_quick_phrases', {phrasesJson: JSON.stringify([phrase])})"
                              ".catch(() => {});"
                              " return core.invoke('set_unread_count', {count: 0}).then(() => true); })()");
  if (!saved) return saved.error().message;
  return *saved == true ? "" : "the page answered " + saved->dump();
}

// The function around the statements gives them their own scope, so a const declared in one call
// does not clash with the same name in the next. A return inside them ends them early and replaces
// the true.
std::string ProgramFixture::act_in(const std::string& page, const std::string& statements, const std::string& after) {
  auto r = eval(page, "(() => { " + statements + " return true; })()", after);
  return r ? std::string() : r.error().message;
}

bool ProgramFixture::page_shows(const std::string& page, const std::string& expression, const nlohmann::json& want,
                                std::chrono::milliseconds timeout) {
  return wait_for(
      [&] {
        // An error counts as "not yet", so a page still loading may be asked. The comparison heeds
        // JSON types: the string "1" does not equal the number 1. One question can itself last up
        // to eval()'s bound, beyond the timeout.
        auto r = eval(page, expression);
        return r && *r == want;
      },
      timeout);
}

nlohmann::json ProgramFixture::stored_settings() {
  auto j = nlohmann::json::parse(testing::read_file(data_dir_ / "settings.json"), nullptr, false);
  // A discarded value is neither null nor any other JSON type; turning it into null leaves tests
  // one case to check.
  return j.is_discarded() ? nlohmann::json() : j;
}

// Must stay a bare function expression with no semicolon after it, because its callers paste it
// into larger expressions. The centre's topmost element has to be the target or lie within it; an
// overlay or a parent there counts as a problem. In an 800x600 window, "#save" spanning 790 to 830
// across and 10 to 40 down has its centre at 810, off the page, and gives "#save at 790,10,830,40
// in 800x600, a click reaches nothing".
const char* const ProgramFixture::kReachScript = R"((targets) => {
  const out = [];
  const vw = window.innerWidth, vh = window.innerHeight;
  for (const target of targets) {
    const el = typeof target === 'string' ? document.querySelector(target) : target;
    const name = typeof target === 'string' ? target : '#' + el.id + '.' + el.className;
    if (!el || !el.getClientRects().length) {
      out.push(name + ' is not shown');
      continue;
    }
    const b = el.getBoundingClientRect();
    const inside = b.width > 0 && b.height > 0 && b.left >= 0 && b.top >= 0 && b.right <= vw && b.bottom <= vh;
    const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    if (!inside || !(hit === el || el.contains(hit)))
      out.push(name + ' at ' + [b.left, b.top, b.right, b.bottom].map(Math.round).join(',') + ' in ' + vw + 'x' + vh +
               ', a click reaches ' + (hit ? (hit.id ? '#' + hit.id : hit.className || hit.tagName) : 'nothing'));
  }
  return out;
})";

nlohmann::json ProgramFixture::out_of_reach(const std::string& page, const std::vector<std::string>& selectors) {
  auto r = eval(page, "(" + std::string(kReachScript) + ")(" + nlohmann::json(selectors).dump() + ")");
  // A failed question becomes a JSON string, which is not an empty list, so it cannot pass for
  // "all in reach".
  return r ? *r : nlohmann::json(r.error().message);
}

nlohmann::json ProgramFixture::notice_details_problems(const std::string& page, const std::vector<std::string>& texts) {
  // Details is looked up afresh at each use, so a button the page has rebuilt is still found. The
  // text's end is measured with the box scrolled to its bottom, allowing 1 px for rounding.
  // Example: text ending at 470 in a scrolling box ending at 500 with 12 px of padding leaves 30
  // px, more than 13, and is reported as 18 px too far. Scrolling back and pressing Back come
  // last, as they undo what was measured.
  auto r = eval(page, "((reach, want) => {"
                      "  const details = () => document.querySelector('.file-notice-actions .file-notice-more');"
                      "  if (!details()) return ['no way to the details'];"
                      "  details().click();"
                      "  const sheet = document.querySelector('.file-notice-sheet');"
                      "  if (!sheet || sheet.hidden) return ['the details did not open'];"
                      "  const out = [];"
                      "  const s = sheet.getBoundingClientRect();"
                      "  if (s.left > 0 || s.top > 0 || s.right < innerWidth || s.bottom < innerHeight)"
                      "    out.push('the details leave part of the window uncovered');"
                      "  out.push(...reach(Array.from(sheet.querySelectorAll('button'))));"
                      "  const box = sheet.querySelector('.file-notice-sheet-body');"
                      "  for (const text of want)"
                      "    if (!box.textContent.includes(text)) out.push('the details lack ' + text.slice(0, 80));"
                      "  if (box.scrollHeight > box.clientHeight && !/^(auto|scroll)$/.test(getComputedStyle(box).overflowY))"
                      "    out.push('the details are longer than their box, which the user cannot scroll');"
                      "  box.scrollTop = box.scrollHeight;"
                      "  const range = document.createRange();"
                      "  range.selectNodeContents(box);"
                      "  const end = Math.max(...Array.from(range.getClientRects(), (r) => r.bottom));"
                      "  const b = box.getBoundingClientRect();"
                      "  if (!(end <= b.bottom + 1 && b.bottom <= innerHeight))"
                      "    out.push('the last line ends at ' + Math.round(end) + ', out of the box ending at ' +"
                      "             Math.round(b.bottom));"
                      // A box that scrolls shows nothing but its padding after
                      // the last line: lines that just fit get no scroll bar
                      // with only blank to show.
                      "  const pad = parseFloat(getComputedStyle(box).paddingBottom) || 0;"
                      "  if (box.scrollHeight > box.clientHeight && b.bottom - end > pad + 1)"
                      "    out.push('the details scroll on ' + Math.round(b.bottom - end - pad) + ' px past the last line');"
                      "  box.scrollTop = 0;"
                      "  sheet.querySelector('.file-notice-head .file-notice-more').click();"
                      "  const left = document.querySelector('.file-notice-sheet');"
                      "  if (left && !left.hidden) out.push('Back left the details open');"
                      "  if (document.activeElement !== details()) out.push('the keyboard is not back on Details');"
                      "  return out;"
                      "})(" + std::string(kReachScript) + ", " + nlohmann::json(texts).dump() + ")");
  return r ? *r : nlohmann::json(r.error().message);
}

nlohmann::json ProgramFixture::longest_file_notices() {
  constexpr std::size_t kPathMax = 4095, kNameMax = 255;
  const auto longest = [&](const std::string& tail) {
    // "/<255>/<255>/…/<filler>/app.ombrelin.desktop/<tail>", 4095 bytes.
    const std::string end = "/app.ombrelin.desktop/" + tail;
    std::string path;
    // Builds names until the bytes before the fixed end are used up. For settings.json the end
    // takes 65 bytes, leaving 4030: fifteen names of 255 with their slashes use 3840, and a last
    // one of 189 with its slash the other 190, so the whole is 4095.
    for (std::size_t rest = kPathMax - end.size(); rest > 1;) {
      std::size_t name = std::min(kNameMax, rest - 1);
      // One byte left over would have room for a slash but no name. With 257 left, a name of 255
      // would leave 1; cut to 254 it leaves 2, enough for "/d".
      if (rest - 1 - name == 1) --name;  // no empty name after it
      path += "/" + std::string(name, 'd');
      rest -= name + 1;
    }
    return path + end;
  };
  const std::string stamp = ".rejected-20261215T123245Z-999";
  nlohmann::json list = nlohmann::json::array();
  for (const std::string file : {"settings.json", "accounts.json"}) {
    const std::string copy = longest(file + stamp);
    list.push_back({{"id", copy}, {"file", file}, {"copy", copy}, {"copy_error", ""}, {"reason", "not_json"},
                    {"detail", "the text is not one valid JSON value"},
                    {"kept", file == "settings.json" ? "settings" : "accounts"}});
  }
  const std::string lock = longest("app-lock.json");
  // The case where the rename failed: there is no copy, so the id cannot be the copy's path as in
  // the other two, and the long path stands in both copy_error and detail, over 8190 bytes of text
  // in one notice.
  list.push_back({{"id", "app-lock.json 1765800000000"}, {"file", "app-lock.json"}, {"copy", ""},
                  {"copy_error", "cannot rename " + lock + ": Read-only file system"}, {"reason", "unreadable"},
                  {"detail", "cannot read " + lock + ": Input/output error"}, {"kept", "reset"}});
  return list;
}

// Meant for act_in(), whose function keeps the const names local. Just the file_notices command is
// answered from the list, other commands going on to the real invoke. The replacement lasts until
// the page reloads; a second call wraps the first, and its newer list wins.
std::string ProgramFixture::show_file_notices(const nlohmann::json& notices) {
  return "const api = window.__VELLUM__.core, real = api.invoke;"
         "api.invoke = (cmd, args) => cmd === 'file_notices' ? Promise.resolve(" + notices.dump() +
         ") : real(cmd, args);"
         "window.__ombrelinRefreshFileNotices();";
}

}  // namespace vb::e2e
