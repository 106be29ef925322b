#include "core/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vb::termination {
namespace {

using namespace std::chrono_literals;

// Each case runs in a process of its own (a death test's child): what it
// holds and catches is its process's.
TEST(TerminationSignalsDeathTest, HeldThenCaughtTheFirstCountsAndAHungEndIsEnded) {
  struct Case {
    const char* name;
    std::function<void()> body;  // ends the process
    int status;
    const char* said;
  };
  const Case cases[] = {
      // A signal held (the launcher's hold, across its exec) waits, and is
      // the catch's first once the program takes them; a later one of
      // another kind is ignored.
      {"held, then caught",
       [] {
         hold();
         ::raise(SIGINT);
         const bool pending = held_pending();
         catch_from_start();
         ::raise(SIGTERM);
         std::exit(pending && !held_pending() && caught() == SIGINT ? 0 : 3);
       },
       0, ""},
      // An end that hangs after the first signal is ended at the limit.
      {"hung end",
       [] {
         catch_from_start(200ms);
         ::raise(SIGHUP);
         for (;;) ::pause();
       },
       1, "the program had not ended 200 ms after it was asked to quit: ending it now"},
      // Once a watch of the program's own took them before any came, the
      // catch takes none (here, with no watch, they go nowhere) and its
      // watchdog is gone: a process that goes on is not ended.
      {"watch took over",
       [] {
         catch_from_start(200ms);
         watch_took_over();
         ::raise(SIGTERM);
         std::this_thread::sleep_for(800ms);
         std::exit(caught() == 0 ? 0 : 3);
       },
       0, ""},
      // A program started anew (the reset's restart) holds them until it
      // takes them, whatever its starter's thread had: here it signals
      // itself with all three at once, and ends as it means to.
      {"started anew",
       [] {
         const sigset_t set = signal_set();
         ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
         ::alarm(60);  // the wait below is bounded
         const auto pid = spawn_held({"/bin/sh", "-c", "kill -TERM $$; kill -INT $$; kill -HUP $$; exit 7"});
         if (!pid) std::exit(4);
         int status = 0;
         if (::waitpid(*pid, &status, 0) != *pid) std::exit(5);
         std::exit(WIFEXITED(status) && WEXITSTATUS(status) == 7 ? 0 : 3);
       },
       0, ""},
  };
  for (const auto& c : cases) EXPECT_EXIT(c.body(), ::testing::ExitedWithCode(c.status), c.said) << c.name;
}

}  // namespace
}  // namespace vb::termination
