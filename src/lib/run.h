#pragma once
// The program's entry after the process start: services, managed states, the
// dispatcher and setup step, the built-in configuration, then the event loop.

#include "platform/host.h"

namespace vb {

// Never returns normally before the event loop ends; the result is the
// process's exit status. |make_host| builds the platform (GTK in the
// program, a fake in tests). A launch that cannot start (its data folder
// unusable, the services file refused, another instance running that does
// not take it) stops with its message on standard error and in
// |show_failure|, exit status 101.
// A termination signal caught before the loop (termination::caught(), in a
// program whose main() called termination::catch_from_start()) ends start-up
// between its stages with status 0, the loop never run; the host that
// |make_host| builds watches the signals from then on.
int run(const platform::HostFactory& make_host, const platform::StartupFailureDialog& show_failure, int argc,
        char** argv);

// Stops the process with |message| on standard error (status 101), as a
// failure that the program cannot carry on from.
[[noreturn]] void stop_process(const std::string& message);

}  // namespace vb
