#include "session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "fakes/temp_env.h"

namespace vb::e2e {

std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                                method};
  // After "--" an argument such as -1 is not read as an option.
  if (!args.empty()) argv.push_back("--");
  argv.insert(argv.end(), args.begin(), args.end());
  return run_capture(argv);
}

std::vector<std::string> bus_names_of(pid_t pid) {
  std::vector<std::string> out;
  const auto names = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
  if (!names) return out;
  const std::regex unique("'(:[0-9.]+)'");
  for (auto it = std::sregex_iterator(names->begin(), names->end(), unique); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const auto answer = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.GetConnectionUnixProcessID", {name});
    if (answer && *answer == "(uint32 " + std::to_string(pid) + ",)\n") out.push_back(name);
  }
  return out;
}

BusMonitor::BusMonitor(const std::filesystem::path& out_file, const std::string& match_rule) : file_(out_file) {
  pid_ = ::fork();
  if (pid_ == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(127);
    ::dup2(fd, 1);
    ::execlp("dbus-monitor", "dbus-monitor", "--session", match_rule.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // dbus-monitor prints its own name-acquired signal once it listens.
  (void)wait_for("NameAcquired", std::chrono::seconds(10));
}

BusMonitor::~BusMonitor() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string BusMonitor::text() const {
  return std::filesystem::exists(file_) ? testing::read_file(file_) : std::string();
}

bool BusMonitor::wait_for(const std::string& needle, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (text().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return text().find(needle) != std::string::npos;
}

}  // namespace vb::e2e
