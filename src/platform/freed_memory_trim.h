#pragma once
// When the memory that reading large call arguments took goes back to the
// system. Trimming walks every allocator arena and gives back each free
// page, which the next allocations then fault in again: worth it once the
// large calls are over, a waste of a core (and of the other threads'
// page-table locks) while a page keeps sending them. So a trim comes only
// after a quiet spell: the last held large call answered, then a spell in
// which none began; and one at a time, another spell awaited when calls
// ended while a trim ran.
//
// The caller keeps the clock: on a ticket from ended() or trimmed() it
// waits the spell, then asks due(ticket). Any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vb::platform {

class FreedMemoryTrim {
 public:
  // A large call is held from its arrival.
  void began();
  // It was answered. A ticket when it was the last held: ask due() with it
  // after the spell.
  [[nodiscard]] std::optional<std::uint64_t> ended();
  // The spell after |ticket| passed: true when a trim starts now (none
  // held, none began since the ticket, none under way, none for it yet);
  // the caller then trims and calls trimmed().
  [[nodiscard]] bool due(std::uint64_t ticket);
  // The trim is done. A ticket when calls ended while it ran.
  [[nodiscard]] std::optional<std::uint64_t> trimmed();

 private:
  std::mutex mu_;
  std::size_t held_ = 0;
  // Large calls begun since the start: a ticket is this count.
  std::uint64_t begun_ = 0;
  // The ticket of the last trim: nothing was freed since.
  std::optional<std::uint64_t> trimmed_at_;
  bool trimming_ = false;
  bool again_ = false;
};

}  // namespace vb::platform
