#include "core/termination_signals.h"

#include <pthread.h>
#include <semaphore.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/c_strings.h"

extern char** environ;

namespace vb::termination {
namespace {

// The catch of catch_from_start(). Made once and never freed: its handler
// may run on any thread until the process ends.
// Its first signal: none yet, or none before a watch took over.
constexpr int kNone = 0;
constexpr int kTakenOver = -1;

struct Catch {
  std::chrono::milliseconds limit{};
  std::atomic<int> first{kNone};
  // Posted by the first signal (sem_post is async-signal-safe) or by
  // watch_took_over().
  sem_t wake{};
};

std::atomic<Catch*> the_catch{nullptr};

void on_caught(int signum) {
  const int saved = errno;
  if (Catch* c = the_catch.load()) {
    int none = kNone;
    if (c->first.compare_exchange_strong(none, signum)) ::sem_post(&c->wake);
  }
  errno = saved;
}

// Waits for the first signal, then guards its end; returns when the host's
// watch took over before any came.
void guard_end(Catch* c) {
  while (::sem_wait(&c->wake) != 0)
    if (errno != EINTR) return;
  if (c->first.load() == kTakenOver) return;
  std::this_thread::sleep_for(c->limit);
  end_overdue(c->limit);
}

}  // namespace

sigset_t signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signum : kSignals) sigaddset(&set, signum);
  return set;
}

void hold() {
  const sigset_t set = signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool held_pending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (const int signum : kSignals)
    if (sigismember(&pending, signum) == 1) return true;
  return false;
}

Result<pid_t> spawn_held(const std::vector<std::string>& argv,
                         const std::optional<std::vector<std::string>>& environment) {
  if (argv.empty()) return fail(Errc::invalid, "no program to start");
  std::vector<std::string> args = argv;
  const std::vector<char*> args_c = null_terminated(args);
  std::vector<std::string> env = environment.value_or(std::vector<std::string>());
  const std::vector<char*> env_c = null_terminated(env);
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (const int signum : kSignals) sigaddset(&mask, signum);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, args_c.front(), nullptr, &attr, args_c.data(), environment ? env_c.data() : environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(Errc::io, "could not start " + argv.front() + ": " + std::strerror(rc));
  return pid;
}

void catch_from_start(std::chrono::milliseconds limit) {
  static std::once_flag once;
  std::call_once(once, [limit] {
    auto* c = new Catch;
    c->limit = limit;
    ::sem_init(&c->wake, 0, 0);
    // Made while a launcher's hold may still block the signals here: it
    // never runs the handler, whose work is the main thread's to see.
    std::thread(guard_end, c).detach();
    the_catch.store(c);
    struct sigaction action {};
    action.sa_handler = on_caught;
    action.sa_mask = signal_set();
    // Start-up's calls go on through a signal rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signum : kSignals) ::sigaction(signum, &action, nullptr);
    const sigset_t set = signal_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  });
}

int caught() {
  const Catch* c = the_catch.load();
  const int first = c ? c->first.load() : kNone;
  return first > 0 ? first : 0;
}

void watch_took_over() {
  Catch* c = the_catch.load();
  if (!c) return;
  // A signal caught before has posted already, and its end stays guarded.
  int none = kNone;
  if (c->first.compare_exchange_strong(none, kTakenOver)) ::sem_post(&c->wake);
}

void end_overdue(std::chrono::milliseconds limit) {
  const std::string message = "the program had not ended " + std::to_string(limit.count()) +
                              " ms after it was asked to quit: ending it now\n";
  static_cast<void>(::write(STDERR_FILENO, message.data(), message.size()));
  ::_exit(1);
}

}  // namespace vb::termination
