#pragma once
// Biometrics driven by the test: whether they are available, and what each
// prompt answers (true, false, time-out, …). Register it with
//   app.states().manage<applock::Biometrics>(fake);

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "applock/biometric.h"

namespace vb::testing {

class FakeBiometrics final : public applock::Biometrics {
 public:
  // The answer of a prompt nobody answered in time.
  static Result<bool> timed_out() { return fail(Errc::timeout, applock::kBiometricTimedOut); }

  void set_available(bool on);
  // Queues the answer of the next prompt (default when none is queued: false).
  void answer_next(Result<bool> answer);
  // The reasons of the prompts shown so far.
  std::vector<std::string> reasons() const;

  bool available() override;
  Result<bool> prompt(const std::string& reason) override;

 private:
  mutable std::mutex mu_;
  bool available_ = true;
  std::deque<Result<bool>> answers_;
  std::vector<std::string> reasons_;
};

}  // namespace vb::testing
