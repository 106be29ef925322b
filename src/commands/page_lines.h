#pragma once
// The pages' log line counts apart from the App, for a run that comes later
// (a delayed count) and writes as a page, as lines_of does for a call.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace vb {
class App;
}
namespace vb::windows {
class WindowClock;
}

namespace vb::commands {

// The source whose lines a line of web view |label| spends: for a window an
// account page opened (PopupOwners: the content popup, a call window) that
// account page, while the window is its account's; else |label| itself. So
// an account writes its 50 lines a second with all its windows together,
// and a window whose account closed it spends no other account's. Any
// thread; |label| is the program's own fact about the caller.
[[nodiscard]] std::string lines_source(App& app, std::string_view label);

// Holds the App's clock weakly. Made on any thread that may use the App;
// of() on any thread, at any later time.
class PageLines {
 public:
  explicit PageLines(App& app);
  // The scope that counts the lines of |source| (lines_of: a source as
  // lines_source names it), or none once the App's clock has gone.
  [[nodiscard]] std::optional<log::LinesOf> of(std::string source) const;

 private:
  std::shared_ptr<log::RateLimitedLines> lines_;
  std::weak_ptr<windows::WindowClock> clock_;
};

}  // namespace vb::commands
