#pragma once
// The user's presses in one web view, as leave for its page to act on the
// desktop (UserActivation): what the host records of each press and of the
// page process's report of what it landed on. GTK-free, so that the order
// of presses, reports and the program's own clicks can be tested apart from
// the display.
//
// The page's process reports every press the display hands it, the
// program's own clicks (Host::click_webview) included, in the order the
// engine took them, with the link the press landed on. A report fixes the
// link of the user's press; what the pointer rests on later never changes
// it. A program click waits while the report of the user's last press is on
// its way, so that its own report can never pass for the user's.
//
// Main thread only; times are monotonic microseconds. Link texts come from
// the page's process and |url| from the page: untrusted.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::platform {

// The keys held down in the program (hardware key codes), to tell a key's
// own press from the keyboard's auto-repeat: X11 and Wayland both repeat a
// held key as further presses without releases. One record serves all the
// program's windows: the focus moves between them while a key is held (a
// window a page opens takes it), the repeats follow the focus, and the
// release goes wherever the focus is then. The engine hands a key its page
// did not take round the window once more, the very event (the same
// display time) after the press, maybe after the release too: that is
// neither.
class HeldKeys {
 public:
  struct Verdict {
    bool repeat = false;  // a held key's auto-repeat (for |again|: the first time's verdict)
    bool again = false;   // the event seen before, handed round once more
  };
  // |time|: the display's time of the event (0 when it has none).
  [[nodiscard]] Verdict press(std::uint16_t code, std::uint32_t time);
  void release(std::uint16_t code);
  // A window of the program has the keyboard, which may have been with
  // another program: of the keys held, only those |down| says the display
  // has down now stay held (the others were released out of sight).
  template <typename Down>
  void keep_down(Down&& down) {
    std::erase_if(held_, [&](std::uint16_t code) { return !down(code); });
  }
  // The same where the display cannot say which keys are down: none is held.
  void clear() { held_.clear(); }

 private:
  struct Seen {
    std::uint16_t code;
    std::uint32_t time;
    bool repeat;
  };
  std::vector<std::uint16_t> held_;
  std::vector<Seen> seen_;  // the latest press events, oldest first
};

class PressRecord {
 public:
  using Micros = std::int64_t;

  // |lasts|: how long a press lets the page act (kUserActivation).
  explicit PressRecord(std::chrono::microseconds lasts) : lasts_(lasts.count()) {}

  // A press of a pointer button, from the display.
  void pointer_pressed(Micros now);
  // A key's own press (never its auto-repeat: HeldKeys tells them apart).
  void key_pressed(Micros now) { pressed(now, false); }

  // The page's process reports a press, with the link it landed on ("" for
  // none).
  void reported(std::string_view link);

  // Whether the program may click in the view now; a true answer counts
  // on the click being handed to the engine (program_clicked).
  [[nodiscard]] bool may_click(Micros now);
  void program_clicked() { ++program_reports_due_; }

  // UserActivation::take_user_activation and _for_link on this view.
  [[nodiscard]] bool take(Micros now);
  [[nodiscard]] bool take_for_link(Micros now, std::string_view url);

 private:
  [[nodiscard]] bool recent(Micros at, Micros now) const { return now - at >= 0 && now - at <= lasts_; }
  void pressed(Micros now, bool by_pointer);

  Micros lasts_;
  // The press not yet used by a take.
  std::optional<Micros> pressed_at_;
  bool by_pointer_ = false;
  // What it landed on, once reported: empty for plain content or a key.
  std::string link_;
  // Since when the report of the user's last pointer press is awaited.
  std::optional<Micros> report_due_since_;
  // The program's clicks whose reports have not come: the next are theirs.
  unsigned program_reports_due_ = 0;
};

}  // namespace vb::platform
