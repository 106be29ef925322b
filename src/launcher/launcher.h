#pragma once
// The launcher: the `vellumbrook` that users, desktop entries and the login
// item start. Most later launches (a desktop entry clicked again, a link, a
// script asking for the settings) only hand their arguments to the running
// instance, and the launcher does that without the program's desktop stack:
// it is linked to the hand-over alone, so the loader has little to map
// before it runs. When no instance holds the data folder, or the running one
// does not take the launch, it becomes the program itself (exec, same
// process, arguments and environment, with the engine's allocator switch
// below added), which then starts, or refuses with its message, exactly as
// when started directly. GTK-free.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/single_instance.h"

namespace vb::launcher {

// Where the program lives relative to the launcher: beside it under
// lib/vellumbrook/ in a build tree (build/vellumbrook and
// build/lib/vellumbrook/vellumbrook), or in the prefix's lib/vellumbrook/ when
// installed (bin/vellumbrook and lib/vellumbrook/vellumbrook).
// The program beside |launcher|: the first of the two places that holds an
// executable file; none when neither does.
[[nodiscard]] std::optional<std::filesystem::path> program_beside(const std::filesystem::path& launcher);
// The launcher of the program at |program|, the other way round; |program|
// itself when no launcher is found beside it (a program started on its own
// starts the same way again).
[[nodiscard]] std::filesystem::path launcher_of(const std::filesystem::path& program);

enum class Route {
  handed_over,    // the running instance took the launch: end with status 0
  start_program,  // become the program
};

// Hands |self| to the instance running on |options.data_dir|, if one does.
// Every failure to hand over (none running, no data folder, arguments too
// long, the instance refusing or not answering) starts the program, which
// tries again and reports it with its own message and dialog.
[[nodiscard]] Route route(const framework::SingleInstanceOptions& options, const framework::LaunchRequest& self);

// The engine's allocator in the program's own process. The engine's
// allocator waits for its locks by spinning (yielding the core between
// tries): in the program's process, where several of the engine's threads
// take the pages' large calls at once while the main thread hands the pages
// theirs, a lock holder that lost its core to the spinners held every page's
// call for about a second on a two-core machine. The system allocator's
// locks sleep instead, so the program's process has the engine use it. The
// engine reads its switch (the environment variable kEngineAllocatorVariable)
// before the program's main() runs, so the launcher puts it into the
// program's environment (as the program does when it starts itself anew),
// and the program takes it out again first thing, before the engine starts
// its web and network processes: they inherit the environment and keep the
// engine's own allocator.
inline constexpr const char* kEngineAllocatorVariable = "Malloc";
// Beside it, saying that the launcher set it (a switch the user set stays).
inline constexpr const char* kEngineAllocatorSetByLauncher = "VELLUMBROOK_ENGINE_MALLOC";

// The program's environment: |environment| (a null-terminated list of
// NAME=value entries) with the engine's allocator switch and its marker
// added, unless the switch is set already.
[[nodiscard]] std::vector<std::string> program_environment(const char* const* environment);

// In the program, first thing (before the engine or the program start a
// thread that reads the environment, or a process): takes the switch and its
// marker out of the environment when the launcher set them.
void forget_engine_allocator_switch();

// The launcher's main: hands over or execs the program with |argv| as it came.
// SIGTERM, SIGINT and SIGHUP are held pending from its first step to the
// program's (core/termination_signals.h): a launch asked to end while it
// hands over finishes that (the instance's patience bounds it) and ends with
// status 0, and one asked before it would become the program ends so
// instead. Otherwise returns only when the exec is not possible: status 101,
// with a message on standard error.
int run_launcher(int argc, char** argv);

}  // namespace vb::launcher
