/*
 * Runs the program under test as a child process in a prepared environment, questions its pages
 * and ends it. start_program returns the process id that stop_program later signals and reaps. In
 * between, eval_in_page passes the inspector address to a separate node script and reads its JSON
 * answer from a pipe. The functions share no state, so the caller keeps both values.
 */
#include "program_run.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "windows/launch_routes.h"

namespace vb::e2e {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last check, so a condition met during the final sleep still counts and a zero timeout
  // still asks once.
  return done();
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // Port 0 in the zeroed address makes the kernel choose a free port, which getsockname reads
  // back; on failure the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

pid_t start_program(const ProgramHome& home, const std::vector<std::string>& args,
                    const std::filesystem::path& output) {
  std::vector<std::string> argv{VB_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  // The parent leaves here, as does a failed fork; only the child runs the rest, so the caller's
  // own environment stays unchanged.
  if (pid != 0) return pid;
  ::setenv("HOME", (home.root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home.root / "run").c_str(), 1);
  ::setenv("VELLUMBROOK_SERVICES", home.services_file.c_str(), 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  ::setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:suppressions=" VB_UBSAN_SUPPRESSIONS, 1);
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);
  // Applied last, so an entry here overrides a value set above and can bring back a proxy variable
  // just removed.
  for (const auto& [name, value] : home.env) ::setenv(name.c_str(), value.c_str(), 1);
  if (FILE* out = std::freopen(output.c_str(), "w", stderr)) (void)out;
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::execv(raw[0], raw.data());
  ::_exit(127);
}

std::string route_launch_argument(const std::string& json_text) {
  std::string out(windows::kRouteArgumentPrefix);
  static constexpr std::string_view hex = "0123456789ABCDEF";
  for (const char ch : json_text) {
    const auto c = static_cast<unsigned char>(ch);
    // Any other byte becomes three characters: '{' is 0x7B, so 7 and 11 index the digits and give
    // %7B.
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

void stop_program(pid_t pid) {
  // kill() takes 0 and negative ids as groups of processes, and a failed start_program returns -1.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

Result<nlohmann::json> eval_in_page(const std::string& inspector, const std::string& page,
                                    const std::string& expression) {
  int out[2];
  if (::pipe(out) != 0) return fail(Errc::io, "pipe");
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return fail(Errc::io, "fork");
  }
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string script = std::string(VB_SOURCE_DIR) + "/tests/platform/page_eval.js";
    ::execlp("node", "node", "--no-warnings", "--experimental-websocket", script.c_str(), inspector.c_str(),
             page.c_str(), expression.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Read to the end before waitpid: a long answer could otherwise fill the pipe and block the
  // child for ever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail(Errc::parse, "driver said: " + text);
  if (parsed.contains("error")) return fail(Errc::internal, parsed["error"].dump());
  return parsed["ok"];
}

}  // namespace vb::e2e
