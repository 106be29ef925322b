#pragma once
// The user's own presses in a web view, as leave for its page to act on the
// desktop (hand a link to the browser, open a window, save a file). A host
// that can tell them apart from what a page or the program makes implements
// this beside Host; any other host answers that the user pressed nothing,
// so that nothing a page asks for passes as the user's by default.

#include <chrono>
#include <string>

#include "platform/host.h"

namespace vb::platform {

// How long a press of the user in a web view lets its page act: long enough
// for a page that prepares a file after the click, short enough that a
// press long past does not count.
inline constexpr std::chrono::milliseconds kUserActivation{5000};

class UserActivation {
 public:
  virtual ~UserActivation() = default;
  // Takes the user's leave for one thing web view |label|'s page does: true
  // when the user pressed a mouse button or a key in that view, as input
  // from the display (never Host::click_webview), within the last
  // kUserActivation, and no earlier take used that press. False for an
  // unknown view. Main thread.
  [[nodiscard]] virtual bool take_user_activation(const std::string& label) = 0;
  // The same for a link the page hands on: true only when that press was
  // the pointer's and landed on a link to |url| (the innermost link under
  // the press, in whichever frame, as the page's process found it when it
  // handed the press to the page), so that a click opens what was clicked
  // and nothing the page chose, then or after. A press that landed
  // elsewhere (plain text, another link, a key) is left for another request.
  // |url| is untrusted. Main thread.
  [[nodiscard]] virtual bool take_user_activation_for_link(const std::string& label, const std::string& url) = 0;
};

// |host|'s answer, or false from a host that cannot tell. Main thread.
[[nodiscard]] inline bool take_user_activation(Host& host, const std::string& label) {
  auto* presses = dynamic_cast<UserActivation*>(&host);
  return presses != nullptr && presses->take_user_activation(label);
}

[[nodiscard]] inline bool take_user_activation_for_link(Host& host, const std::string& label, const std::string& url) {
  auto* presses = dynamic_cast<UserActivation*>(&host);
  return presses != nullptr && presses->take_user_activation_for_link(label, url);
}

}  // namespace vb::platform
