#include "fakes/test_app.h"

#include "context/app_context.h"
#include "lib/log.h"

namespace vb::testing {

TestApp::TestApp(config::ServiceConfig services)
    : xdg_("XDG_DATA_HOME", dir_.path().string()), store_(std::make_shared<FakeCredentialStore>()) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  log::empty_log();
  app_ = std::make_unique<App>(host_, context::build_app_context(services),
                               AppOptions{dir_.path() / "app.ombrelin.desktop", {}, services, store_});
}

std::string TestApp::log_text() const {
  auto path = log::log_file_path();
  return path ? read_file(*path) : std::string();
}

}  // namespace vb::testing
