#pragma once
// Other programs run by the end-to-end tests (gdbus, node, a second copy of
// the test program), always to a bound: a child that outlives its time is
// killed and the test gets an error that says so, with what it printed.
//
// A test whose child talks back to the test process itself (gdbus calling an
// object this process serves) must wait with its main loop running: pass a
// Waiter that pumps it, such as E2E::pumping().

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "fakes/hang_guard.h"

namespace vb::e2e {

// Asks |done| again and again until it holds or |timeout| passes; answers
// whether it held.
using Waiter = std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds timeout)>;

// A Waiter that sleeps between the questions (nothing of this process runs).
bool sleep_wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Variables set (value) or removed (nullopt) in a child's environment.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct RunOptions {
  std::chrono::milliseconds timeout = testing::kHangGuard;
  EnvChanges env;
  Waiter wait;  // sleep_wait when empty
  // In a process group of its own, as a shell starts a job: a signal to that
  // group (a terminal's Ctrl+C) reaches it and its children, never this
  // process.
  bool own_group = false;
};

struct RunOutput {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs |argv| (argv[0] looked up in PATH) to its end. An error when it could
// not start, was killed by a signal, or did not end within the timeout (it is
// then killed); a non-zero exit is an answer, with its code.
[[nodiscard]] Result<RunOutput> run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// Standard output of a run that ended with 0; otherwise an error that names
// the command, its exit and its standard error.
[[nodiscard]] Result<std::string> run_output(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts |argv| (argv[0] looked up in PATH) with |env| applied, reading
// nothing, its standard output and error appended to |out_file|. Spawned,
// not forked: nothing of this (threaded) process runs in the child before it
// becomes the other program.
[[nodiscard]] Result<pid_t> spawn_process(const std::vector<std::string>& argv, const EnvChanges& env,
                                          const std::string& out_file);

// Ends child |pid|: sends |signum|, and SIGKILL when it still runs after
// |grace|. Its wait status, or -1 when it had to be killed.
int stop_child(pid_t pid, int signum, std::chrono::milliseconds grace);

// A TCP port of the loopback address held for a program's listener: a
// socket bound to it with SO_REUSEADDR and not listening. Until it is
// closed no other process's bind to any port or outgoing connection is
// given the port, while a listener that also asks for reuse (GLib's, so the
// engine's inspector) may bind it. A port closed again at once could be
// taken by another test's connection before the program binds it. The
// socket and the port; -1 and 0 on failure.
std::pair<int, int> held_port();

// The engine's web processes among the descendants of |root|, read from /proc.
std::vector<pid_t> web_processes_under(pid_t root);

// The NAME=value entries process |pid| was started with (/proc), empty when
// it is gone.
std::vector<std::string> start_environment(pid_t pid);

// A program started in the background with its standard output (and error)
// written to |out_file|; killed when the object goes.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& out_file);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  [[nodiscard]] bool started() const { return pid_ > 0; }
  // Whether it has not ended yet.
  [[nodiscard]] bool running() const;
  // Ends it (SIGTERM, then SIGKILL after a grace period).
  void stop();

 private:
  pid_t pid_ = -1;
};

// A helper program that answers lines, started once and asked many times:
// each line written to its standard input gets one line back on its standard
// output, in order. Its standard error goes to a file. Ended (its input
// closed, then killed after a grace period) when the object goes.
class LineChild {
 public:
  LineChild(const std::vector<std::string>& argv, const std::string& err_file);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;
  [[nodiscard]] bool running() const { return pid_ > 0; }
  // Sends |line| (without its newline) and reads the answer line. An error
  // when the program is gone, or when no answer came within |timeout|: the
  // program is then killed, since a late answer would be taken for the next.
  [[nodiscard]] Result<std::string> ask(const std::string& line, std::chrono::milliseconds timeout);

 private:
  void end();
  std::string command_;
  pid_t pid_ = -1;
  int fd_ = -1;  // our end of the socket that is the child's standard input and output
  std::string pending_;
};

}  // namespace vb::e2e
