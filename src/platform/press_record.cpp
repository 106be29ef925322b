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
// The engine hands a key round again once its page has declined it: the
// press events of the last moments are enough to know it.
constexpr std::size_t kEventsRemembered = 32;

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

HeldKeys::Verdict HeldKeys::press(std::uint16_t code, std::uint32_t time) {
  if (time != 0) {
    const auto seen =
        std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.code == code && s.time == time; });
    if (seen != seen_.end()) return Verdict{seen->repeat, true};
  }
  const bool repeat = std::find(held_.begin(), held_.end(), code) != held_.end();
  if (!repeat) {
    if (held_.size() >= kMostKeysHeld) held_.erase(held_.begin());
    held_.push_back(code);
  }
  if (seen_.size() >= kEventsRemembered) seen_.erase(seen_.begin());
  seen_.push_back(Seen{code, time, repeat});
  return Verdict{repeat, false};
}

void HeldKeys::release(std::uint16_t code) { std::erase(held_, code); }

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
