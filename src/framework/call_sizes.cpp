/*
 * Looks up how much argument text a command may carry and words the refusals for calls that go
 * over a limit.
 */
#include "framework/call_sizes.h"

#include <fmt/format.h>

namespace vb::framework {

std::size_t max_args_bytes(std::string_view command) {
  // Names must match exactly, case included; an unknown command gets the small limit, not an
  // error.
  for (const auto& large : kLargeArgsCommands)
    if (large.command == command) return large.max_bytes;
  return kSmallArgsBytes;
}

std::string args_too_large_text(std::string_view command, std::size_t max_bytes) {
  return fmt::format("the arguments of {} exceed its {} bytes", command, max_bytes);
}

std::string calls_waiting_text(std::string_view command) {
  // The figures come from the limit constants themselves, so the message follows when they change.
  return fmt::format(
      "{} refused: this page's earlier calls are still being read (at most {} calls, or {} calls with {} bytes of "
      "arguments over {} bytes, wait at once); call again once they are answered",
      command, kMaxCallsWaiting, kMaxLargeCallsHeld, kMaxLargeBytesHeld, kSmallArgsBytes);
}

std::string args_too_dear_text(std::string_view command) {
  return fmt::format("{} refused: its arguments would take more than {} bytes of memory once read", command,
                     kMaxLargeReadCost);
}

}  // namespace vb::framework
