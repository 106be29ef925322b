#pragma once
// Hands the account pages what the pages' own saves changed of their part
// of the settings, coalesced: a page saving as fast as it can (four writes
// a second, each maybe carrying a 100 kB phrase list) costs the other pages
// one hand-over per kPageHandoverSpacing, not one per write.
//
// The first change after a quiet spell is handed over at once; the changes
// that come within the spacing after a hand-over wait, and when it ends the
// pages get one hand-over from the record they were last handed to the
// latest record (so a value changed and changed back within the spacing
// costs nothing, and the last value always arrives). A hand-over of the
// whole configuration (the settings window's own saves) supersedes what
// waits: the pages then follow that record.
//
// Main thread; the timer it schedules must call back on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "settings/settings.h"

namespace vb {
class App;
}

namespace vb::windows {

inline constexpr std::chrono::milliseconds kPageHandoverSpacing{1000};

class PageHandover {
 public:
  // Hands the pages the change from |before| to |after|.
  using Deliver = std::function<void(const settings::Settings& before, const settings::Settings& after)>;
  // Runs the callback once, on the main thread, after the delay.
  using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  PageHandover(std::chrono::milliseconds spacing, std::function<std::uint64_t()> now_ms, Schedule schedule,
               Deliver deliver);

  // The record went from |before| to |after| by a page's save.
  void change(const settings::Settings& before, const settings::Settings& after);
  // The pages were handed a whole record: nothing that waits goes.
  void supersede();

 private:
  void hand_over();

  std::chrono::milliseconds spacing_;
  std::function<std::uint64_t()> now_ms_;
  Schedule schedule_;
  Deliver deliver_;
  std::optional<std::uint64_t> last_ms_;
  // What the pages follow, and the latest record, while a change waits.
  std::optional<settings::Settings> from_;
  std::optional<settings::Settings> to_;
  bool timer_set_ = false;
};

// The program's hand-over: to every open account page (apply_page_settings),
// timed by the window clock. Managed state, made on first use.
PageHandover& page_handover(App& app);

}  // namespace vb::windows
