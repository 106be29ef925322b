#pragma once
// An application object for headless tests: a fake host, an in-memory
// credential store and a temporary data home (XDG_DATA_HOME points into it,
// so the log lands there too). The data directory is <temp>/app.

#include <memory>

#include "fakes/fake_credential_store.h"
#include "fakes/fake_host.h"
#include "fakes/temp_env.h"
#include "lib/app.h"

namespace vb::testing {

class TestApp {
 public:
  explicit TestApp(config::ServiceConfig services = {});

  App& app() { return *app_; }
  FakeHost& host() { return host_; }
  FakeCredentialStore& secrets() { return *secrets_; }
  const std::filesystem::path& data_dir() const { return app_->data_dir(); }

 private:
  TempDir dir_;
  ScopedEnv xdg_;
  FakeHost host_;
  std::shared_ptr<FakeCredentialStore> secrets_;
  std::unique_ptr<App> app_;
};

}  // namespace vb::testing
