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

class PressRecord {
 public:
  using Micros = std::int64_t;

  // |lasts|: how long a press lets the page act (kUserActivation).
  explicit PressRecord(std::chrono::microseconds lasts) : lasts_(lasts.count()) {}

  // A press of a pointer button, from the display.
  void pointer_pressed(Micros now);
  // A key went down (|code|: its hardware key code). A key already held is
  // the keyboard's auto-repeat and no press.
  void key_down(std::uint16_t code, Micros now);
  void key_up(std::uint16_t code);
  // The view lost the keyboard: the releases of keys held now go elsewhere.
  void keys_lost() { held_keys_.clear(); }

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
  std::vector<std::uint16_t> held_keys_;
};

}  // namespace vb::platform
