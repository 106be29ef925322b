#pragma once
// A stand-in for the desktop's browser launcher: an executable "xdg-open"
// in a temporary folder put first on PATH, which records the arguments of
// each start instead of opening a browser.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fakes/hang_guard.h"
#include "fakes/temp_env.h"

namespace vb::testing {

class RecordingLauncher {
 public:
  // |installed| false leaves PATH without any launcher (only the empty folder).
  explicit RecordingLauncher(bool installed = true);
  // The argument lists of the starts so far, in the order they were recorded:
  // each start runs on its own, so two close together may record in either
  // order.
  std::vector<std::vector<std::string>> starts() const;
  // Waits until |n| starts are recorded (the launcher runs detached).
  std::vector<std::vector<std::string>> wait_for(std::size_t n,
                                                 std::chrono::milliseconds limit = kHangGuard) const;

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnv> path_;
};

}  // namespace vb::testing
