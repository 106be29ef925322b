#pragma once
// The pages' log line counts apart from the App, for a run that comes later
// (a delayed count) and writes as a page, as lines_of does for a call.

#include <memory>
#include <optional>
#include <string>

#include "core/log.h"

namespace vb {
class App;
}
namespace vb::windows {
class WindowClock;
}

namespace vb::commands {

// Holds the App's clock weakly. Made on any thread that may use the App;
// of() on any thread, at any later time.
class PageLines {
 public:
  explicit PageLines(App& app);
  // The scope that counts the lines of web view |source| (lines_of), or
  // none once the App's clock has gone.
  [[nodiscard]] std::optional<log::LinesOf> of(std::string source) const;

 private:
  std::shared_ptr<log::RateLimitedLines> lines_;
  std::weak_ptr<windows::WindowClock> clock_;
};

}  // namespace vb::commands
