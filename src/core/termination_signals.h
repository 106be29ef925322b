#pragma once
// SIGTERM, SIGINT and SIGHUP end the program in order, from the first
// instant of its process: a logout, a Ctrl+C or a service manager's stop that
// comes while the program starts must not kill it half way (a file half
// written, the instance lock left to the kernel), nor the launcher before it
// has become the program.
//
// Three hands hold them in turn:
// - the launcher holds them pending (blocked) from its first instant, and
//   across its exec of the program, whose loader and libraries' initialisers
//   would otherwise meet them with their default action;
// - the program catches them from the first line of its main() until its
//   host's signal watch (platform) takes them over: catch_from_start()
//   notes the first, start-up asks caught() between its stages and ends
//   without starting the loop, with status 0;
// - the host's signal watch, from its build to the end of the process.
// Later ones are ignored throughout, and an end that hangs is ended limit
// after the first signal (end_overdue()).
//
// What a signal handler sees is process-wide by nature: the catch's state
// lives for the whole process. GTK-free; the launcher links it.

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vb::termination {

inline constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// How long an end begun by one of them may take before the process is ended.
inline constexpr std::chrono::milliseconds kEndLimit = std::chrono::seconds(30);

// The three as a set.
[[nodiscard]] sigset_t signal_set();

// Blocks them in the calling thread: one that comes stays pending, also
// across an exec, until a thread unblocks it. For a single-threaded process
// that is about to become the program (the launcher, a restart's child).
void hold();
// Whether one of them is pending for this thread or the process.
[[nodiscard]] bool held_pending();

// Starts |argv| (the program's path, then its arguments) in a new process
// that holds them, as the launcher's exec hands them on: until its main()
// takes them, one that comes waits rather than kills it. For a program
// that starts itself anew (the reset's restart). The new process gets
// |environment| (NAME=value entries), or this process's when none is given.
// Answers the new process.
[[nodiscard]] Result<pid_t> spawn_held(const std::vector<std::string>& argv,
                                       const std::optional<std::vector<std::string>>& environment = std::nullopt);

// The program's first instant: catches the three from now on, noting the
// first (the later ones are ignored), and unblocks what a launcher held, so
// that a signal it held arrives now. An end that hangs is ended |limit|
// after the first signal (end_overdue()), whoever ends it, until
// watch_took_over() with none caught. Once per process; main thread, before
// any other thread is made, so that they all inherit the unblocked mask.
void catch_from_start(std::chrono::milliseconds limit = kEndLimit);

// The first signal caught since catch_from_start(), before
// watch_took_over(); 0 while none has come, and in a process that never
// called it. Any thread.
[[nodiscard]] int caught();

// A signal watch of the program's own holds the three now (its handlers
// replaced the catch's): the catch takes no more, and its watchdog ends
// unless a signal was caught already, whose end it still guards. Main
// thread.
void watch_took_over();

// Ends the process now with status 1, saying on standard error that it had
// not ended |limit| after it was asked to quit.
[[noreturn]] void end_overdue(std::chrono::milliseconds limit);

}  // namespace vb::termination
