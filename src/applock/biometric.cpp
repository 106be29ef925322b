/*
 * Serves the lock commands by looking up the app's managed Biometrics on each call and, when none
 * is registered, falling back to an implementation that reports itself unavailable and answers a
 * prompt with an error rather than false.
 */
#include "applock/biometric.h"

#include "lib/app.h"

namespace vb::applock {
namespace {

class UnavailableBiometrics final : public Biometrics {
 public:
  bool available() override { return false; }
  Result<bool> prompt(const std::string&) override { return fail(Errc::unavailable, kBiometricUnavailable); }
};

}  // namespace

std::shared_ptr<Biometrics> system_biometrics() { return std::make_shared<UnavailableBiometrics>(); }

std::shared_ptr<Biometrics> app_biometrics(App& app) {
  if (auto managed = app.states().try_get<Biometrics>()) return managed;
  return system_biometrics();
}

bool biometrics_available(App& app) { return app_biometrics(app)->available(); }

Result<bool> prompt_biometric(App& app, const std::string& reason) {
  return app_biometrics(app)->prompt(reason);
}

}  // namespace vb::applock
