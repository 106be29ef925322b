/*
 * Starts and stops child programs for the tests and looks up running processes in /proc. Each
 * launch goes through spawn(), and its callers differ in where the child's output goes:
 * run_process() captures it through two pipes, spawn_process() appends it to a file, and LineChild
 * talks over a socket pair. A started child must also be reaped: run_process() waits for its own,
 * while BackgroundProcess and LineChild use stop_child(), which allows some time and then kills.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace vb::e2e {

using namespace std::chrono_literals;

namespace {

// The text of a command for messages: its words, shortened.
std::string describe(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) {
    if (!text.empty()) text += ' ';
    // A long word keeps 77 characters plus the dots, 80 in all; the whole text is held to 300 in
    // the same way, 297 plus 3.
    if (a.size() > 80)
      text.append(a, 0, 77).append("...");
    else
      text += a;
  }
  if (text.size() > 300) text.replace(297, std::string::npos, "...");
  return text;
}

// This process's environment with |changes| applied (the last change of a
// name counts).
std::vector<std::string> environment_with(const EnvChanges& changes) {
  // A name mapped to no value is a removal: it hides the inherited entry below and adds nothing in
  // the second loop. With A=1 inherited, the changes A=2 and then A unset leave no A at all.
  std::map<std::string, std::optional<std::string>> last;
  for (const auto& [name, value] : changes) last[name] = value;
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    if (!last.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : last)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

// The pointers lead into |words|, which must outlive the result and stay unchanged while it is
// used. The closing null is what ends an argv or envp array.
std::vector<char*> c_array(std::vector<std::string>& words) {
  std::vector<char*> raw;
  for (auto& w : words) raw.push_back(w.data());
  raw.push_back(nullptr);
  return raw;
}

// Reads what |fd| (non-blocking) has now; false once it reached its end.
bool drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing to read for now counts as still open; end of file and any other error count as the
    // end.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Owns both ends; whoever closes one early must set it to -1, or the destructor closes that number
// a second time.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (const int f : fd)
      if (f >= 0) ::close(f);
  }
  // Close-on-exec keeps other children from inheriting the ends, where a stray write end would
  // hold back the end of file. Only the read end is non-blocking, so the child still writes to an
  // ordinary blocking pipe.
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0 && ::fcntl(fd[0], F_SETFL, O_NONBLOCK) == 0; }
};

// Starts |argv| with |env| applied and standard input from /dev/null;
// |outputs| adds the file actions for its standard output and error.
// Spawned, not forked: nothing of this (threaded) process runs in the child
// before it becomes the other program.
Result<pid_t> spawn(const std::vector<std::string>& argv, const EnvChanges& env,
                    const std::function<void(posix_spawn_file_actions_t*)>& outputs, bool own_group = false) {
  if (argv.empty()) return fail(Errc::invalid, "no command to run");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added, so |outputs| may replace the /dev/null input again, as
  // LineChild does.
  outputs(&actions);
  // The copies supply the writable strings that posix_spawnp takes, and they must live until it
  // returns.
  auto args = argv;
  auto vars = environment_with(env);
  auto raw_args = c_array(args);
  auto raw_env = c_array(vars);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  // Looks the program up in PATH. The error is the return value and not errno, hence
  // strerror(spawned) below.
  const int spawned = ::posix_spawnp(&pid, raw_args[0], &actions, &attr, raw_args.data(), raw_env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(Errc::io, fmt::format("cannot run {}: {}", argv[0], std::strerror(spawned)));
  return pid;
}

}  // namespace

// Tests the condition once more after the deadline, so it is checked at least once even with a
// timeout of 0, and a change during the last sleep still counts.
bool sleep_wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

Result<RunOutput> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  Pipe out, err;
  if (!out.open() || !err.open()) return fail(Errc::io, fmt::format("pipe: {}", std::strerror(errno)));
  auto spawned = spawn(
      argv, options.env,
      [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_adddup2(actions, out.fd[1], 1);
        posix_spawn_file_actions_adddup2(actions, err.fd[1], 2);
      },
      options.own_group);
  if (!spawned) return fail(spawned.error());
  const pid_t pid = *spawned;
  ::close(out.fd[1]);
  // The parent must give up its write ends, or the pipes would never report their end; -1 keeps
  // the Pipe destructor away from them.
  out.fd[1] = -1;
  ::close(err.fd[1]);
  err.fd[1] = -1;

  RunOutput result;
  int status = 0;
  bool out_open = true, err_open = true;
  // Draining on every check keeps a child with much output from blocking on a full pipe and never
  // ending. A waiter must stop calling once this is true: after the child is reaped, another
  // waitpid fails with ECHILD and would replace the real status with -1.
  const auto finished = [&] {
    if (out_open) out_open = drain(out.fd[0], result.out);
    if (err_open) err_open = drain(err.fd[0], result.err);
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD: reaped elsewhere; its exit is then unknown.
    if (r < 0 && errno == ECHILD) status = -1;
    return r == pid || (r < 0 && errno == ECHILD);
  };
  const auto& wait = options.wait ? options.wait : Waiter(sleep_wait);
  if (!wait(finished, options.timeout)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return fail(Errc::timeout, fmt::format("{} did not end within {} ms and was killed; it printed: {}{}",
                                           describe(argv), options.timeout.count(), result.out, result.err));
  }
  // What it wrote just before it ended (a grandchild holding the pipe open
  // is not waited for).
  if (out_open) drain(out.fd[0], result.out);
  if (err_open) drain(err.fd[0], result.err);
  // Must come before the WIFEXITED test, as -1 is a marker set above and not a wait status.
  if (status == -1) return fail(Errc::internal, fmt::format("{} ended, its exit unknown", describe(argv)));
  if (!WIFEXITED(status))
    return fail(Errc::internal,
                fmt::format("{} ended by signal {}; it printed: {}{}", describe(argv),
                            WIFSIGNALED(status) ? WTERMSIG(status) : -1, result.out, result.err));
  result.exit_code = WEXITSTATUS(status);
  return result;
}

// Treats a non-zero exit as an error that carries both streams, standard error first; on success
// standard error is dropped.
Result<std::string> run_output(const std::vector<std::string>& argv, const RunOptions& options) {
  auto run = run_process(argv, options);
  if (!run) return fail(run.error());
  if (run->exit_code != 0)
    return fail(Errc::internal,
                fmt::format("{} exited with {}: {}{}", describe(argv), run->exit_code, run->err, run->out));
  return std::move(run->out);
}

// Returns without waiting, so the caller has to reap the pid, for example with stop_child().
Result<pid_t> spawn_process(const std::vector<std::string>& argv, const EnvChanges& env,
                            const std::string& out_file) {
  return spawn(argv, env, [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addopen(actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Duplicating descriptor 1 makes both streams share one open file, so their output lands there
    // in the order written.
    posix_spawn_file_actions_adddup2(actions, 1, 2);
  });
}

// Returns the raw wait status, not the exit code, if the child ends within |grace|: on Linux an
// exit code of 3 comes back as 768. The result is -1 if it had to be killed or there was no pid.
int stop_child(pid_t pid, int signum, std::chrono::milliseconds grace) {
  // For kill, 0 means the caller's whole process group and -1 every process it may signal, so
  // neither may get through.
  if (pid <= 0) return -1;
  ::kill(pid, signum);
  int status = 0;
  if (sleep_wait([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, grace)) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& out_file) {
  std::error_code ignored;
  // spawn_process() appends, so output left from an earlier run has to go first.
  std::filesystem::remove(out_file, ignored);
  if (auto pid = spawn_process(argv, {}, out_file)) pid_ = *pid;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::running() const {
  // Not reaped here: stop() still ends and reaps it.
  siginfo_t info{};
  // WNOWAIT leaves an ended child to be reaped later. With WNOHANG the call also succeeds while
  // the child still runs, and then si_pid stays 0.
  return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// The exchange makes a repeated call harmless: the second one, such as the destructor's, passes -1
// and stop_child() returns at once.
void BackgroundProcess::stop() { static_cast<void>(stop_child(std::exchange(pid_, -1), SIGTERM, 5s)); }

LineChild::LineChild(const std::vector<std::string>& argv, const std::string& err_file) : command_(describe(argv)) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  auto spawned = spawn(argv, {}, [&](posix_spawn_file_actions_t* actions) {
    // One socket end serves as both input and output of the child. The copies made by dup2 lose
    // close-on-exec, while the originals close when the program starts.
    posix_spawn_file_actions_adddup2(actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(actions, ends[1], 1);
    posix_spawn_file_actions_addopen(actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  });
  ::close(ends[1]);
  if (!spawned) {
    ::close(ends[0]);
    return;
  }
  pid_ = *spawned;
  fd_ = ends[0];
}

LineChild::~LineChild() { end(); }

void LineChild::end() {
  if (fd_ >= 0) {
    // The end of its input asks it to finish; it is killed if it does not.
    ::shutdown(fd_, SHUT_WR);
    // Signal 0 sends nothing, so the child gets five seconds to react to the end of its input
    // before SIGKILL.
    static_cast<void>(stop_child(std::exchange(pid_, -1), 0, 5s));
    ::close(std::exchange(fd_, -1));
  }
  pending_.clear();
}

// Sends one line and waits for one line back. |line| should hold no newline itself, as the child
// would see two requests and a second answer would stay in pending_ for the next call. The
// failures below all go through end(), after which further calls report that the child is not
// running.
Result<std::string> LineChild::ask(const std::string& line, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return fail(Errc::internal, command_ + " is not running");
  const std::string out = line + "\n";
  for (std::size_t sent = 0; sent < out.size();) {
    const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before end(), whose system calls may overwrite errno.
      const std::string why = std::strerror(errno);
      end();
      return fail(Errc::io, fmt::format("{}: cannot send: {}", command_, why));
    }
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searched before polling, because an earlier recv may have brought more than one line; the
    // rest stays for the next call.
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end();
      return fail(Errc::timeout, fmt::format("{} gave no answer within {} ms and was ended", command_, timeout.count()));
    }
    pollfd p{fd_, POLLIN, 0};
    // Waits at most a second at a time, which also keeps the value within int; the loop then works
    // out the time left anew.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      end();
      return fail(Errc::io, fmt::format("{}: poll: {}", command_, std::strerror(errno)));
    }
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      end();
      return fail(Errc::io, fmt::format("{} ended without answering", command_));
    }
  }
}

// Returns a bound socket and its port, or {-1, 0}. The socket does not listen here, and the caller
// must close it; the port stays taken only while it is open.
std::pair<int, int> held_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 0};
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    return {fd, ntohs(addr.sin_port)};
  ::close(fd);
  return {-1, 0};
}

// Gives the environment as it was when the program started, since later setenv calls in that
// process do not normally show in this file. Entries end in a zero byte, not a newline. An
// unreadable file gives an empty list.
std::vector<std::string> start_environment(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
  return out;
}

std::vector<pid_t> web_processes_under(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string dir = e.path().filename().string();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The name may itself hold parentheses, so the last one closes it. In "42 (a) b) S 7" the name
    // is "a) b", and the parent's pid starts four characters after that last parenthesis, past a
    // space, the state letter and another space.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const pid_t pid = std::stoi(dir);
    name[pid] = line.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(line.c_str() + close + 4);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, comm] : name) {
    // Linux cuts process names to 15 characters, which is why the last letter is absent here.
    if (!comm.starts_with("WebKitWebProces")) continue;
    // Climbs from the parent upwards, so |root| itself is not reported. The walk ends at pid 1, or
    // at 0 when an ancestor was not seen in the scan.
    for (pid_t p = parent[pid]; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

}  // namespace vb::e2e
