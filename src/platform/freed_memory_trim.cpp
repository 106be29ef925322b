/*
 * Counts large calls under one mutex and uses the running count as a ticket, so a ticket equal to
 * the count shows that none began since.
 */
#include "platform/freed_memory_trim.h"

namespace vb::platform {

void FreedMemoryTrim::began() {
  std::lock_guard lock(mu_);
  ++held_;
  ++begun_;
}

std::optional<std::uint64_t> FreedMemoryTrim::ended() {
  std::lock_guard lock(mu_);
  if (held_ > 0) --held_;
  if (held_ != 0) return std::nullopt;
  if (trimming_) {
    // Leaves the ticket to trimmed(), since two trims must not overlap.
    again_ = true;
    return std::nullopt;
  }
  return begun_;
}

bool FreedMemoryTrim::due(std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  // A call that began since has its own end, which asks again.
  if (held_ != 0 || begun_ != ticket || trimming_ || trimmed_at_ == ticket) return false;
  trimming_ = true;
  trimmed_at_ = ticket;
  return true;
}

std::optional<std::uint64_t> FreedMemoryTrim::trimmed() {
  std::lock_guard lock(mu_);
  trimming_ = false;
  if (!again_) return std::nullopt;
  again_ = false;
  // The last held call's ended() will give the ticket instead.
  if (held_ != 0) return std::nullopt;
  return begun_;
}

}  // namespace vb::platform
