#include "fakes/test_app.h"

#include "context/app_context.h"

namespace vb::testing {

TestApp::TestApp(config::ServiceConfig services)
    : xdg_("XDG_DATA_HOME", dir_.path().string()), secrets_(std::make_shared<FakeCredentialStore>()) {
  AppOptions options;
  options.data_dir = dir_ / "app";
  options.services = std::move(services);
  options.secrets = secrets_;
  app_ = std::make_unique<App>(host_, context::build_app_context({}), std::move(options));
}

}  // namespace vb::testing
