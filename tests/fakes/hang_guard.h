#pragma once
// How long a test waits for something that is sure to come (a process's
// end, a window, a bus name, a page's answer) before it takes it for a hang:
// a guard far beyond what any load makes of the wait, never the thing waited
// for. A wait ends when its event comes.

#include <chrono>

namespace vb::testing {

inline constexpr std::chrono::seconds kHangGuard{120};

}  // namespace vb::testing
