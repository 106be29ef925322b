#include "platform/press_record.h"

#include <algorithm>

#include "core/url.h"

namespace vb::platform {
namespace {

// Both sides as the engine writes a URL; a text that is no URL matches
// nothing.
bool same_link(std::string_view pressed, std::string_view asked) {
  if (pressed.empty()) return false;
  const auto a = parse_url(pressed);
  const auto b = parse_url(asked);
  return a && b && a->text == b->text;
}

// A release that went elsewhere leaves its key behind: a handful of keys
// held at once is all a hand can do.
constexpr std::size_t kMostKeysHeld = 16;

}  // namespace

void PressRecord::pressed(Micros now, bool by_pointer) {
  pressed_at_ = now;
  by_pointer_ = by_pointer;
  link_.clear();
}

void PressRecord::pointer_pressed(Micros now) {
  pressed(now, true);
  report_due_since_ = now;
}

void PressRecord::key_down(std::uint16_t code, Micros now) {
  if (std::find(held_keys_.begin(), held_keys_.end(), code) != held_keys_.end()) return;
  if (held_keys_.size() >= kMostKeysHeld) held_keys_.erase(held_keys_.begin());
  held_keys_.push_back(code);
  pressed(now, false);
}

void PressRecord::key_up(std::uint16_t code) { std::erase(held_keys_, code); }

void PressRecord::reported(std::string_view link) {
  if (program_reports_due_ > 0) {
    --program_reports_due_;
    return;
  }
  if (!report_due_since_) return;
  report_due_since_.reset();
  link_ = link;
}

bool PressRecord::may_click(Micros now) {
  if (!report_due_since_) return true;
  if (recent(*report_due_since_, now)) return false;
  report_due_since_.reset();  // a press the page's process never told
  return true;
}

bool PressRecord::take(Micros now) {
  if (!pressed_at_) return false;
  const bool fresh = recent(*pressed_at_, now);
  pressed_at_.reset();
  return fresh;
}

bool PressRecord::take_for_link(Micros now, std::string_view url) {
  if (!pressed_at_) return false;
  if (!recent(*pressed_at_, now)) {
    pressed_at_.reset();
    return false;
  }
  // A press that landed elsewhere stays for another request.
  if (!by_pointer_ || !same_link(link_, url)) return false;
  pressed_at_.reset();
  return true;
}

}  // namespace vb::platform
