#pragma once
// Owner authentication for the app lock. The lock commands ask whether the
// computer can check the user's biometrics and show the system's prompt;
// they reach it through this interface, so that tests can drive every
// answer (available or not, success, failure, time-out).
//
// Linux desktops offer no counterpart of the system biometric prompt that an
// application can call, so the system implementation answers honestly that
// it is unavailable.

#include <memory>
#include <string>

#include "core/result.h"

namespace vb {
class App;
}

namespace vb::applock {

// The prompt's errors, as the lock commands pass them on to the pages.
inline constexpr const char* kBiometricUnavailable =
    "biometric authentication is not available on this device";
inline constexpr const char* kBiometricTimedOut = "biometric prompt timed out";

class Biometrics {
 public:
  virtual ~Biometrics() = default;
  // True when the computer can check biometrics now. Never fails.
  virtual bool available() = 0;
  // Shows the system prompt with |reason| and blocks until the answer, at
  // most 60 seconds (time asleep not counted): true when the user
  // authenticated, false when authentication did not succeed (cancelled,
  // failed, refused), kBiometricTimedOut when no answer came in time, or
  // kBiometricUnavailable when there is no prompt to show.
  virtual Result<bool> prompt(const std::string& reason) = 0;
};

// The platform's implementation (on Linux: never available).
std::shared_ptr<Biometrics> system_biometrics();

// The implementation the application uses: the managed Biometrics when one
// is registered (tests register fakes), else the platform's.
std::shared_ptr<Biometrics> app_biometrics(App& app);

// The two routines of the lock commands.
bool biometrics_available(App& app);
Result<bool> prompt_biometric(App& app, const std::string& reason);

}  // namespace vb::applock
