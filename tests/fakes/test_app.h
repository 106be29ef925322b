#pragma once
// An App for headless tests: a fake host, an in-memory credential store, a
// temporary data directory (and log folder), and no proxy variables from the
// machine the tests run on.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_credential_store.h"
#include "fakes/fake_host.h"
#include "fakes/temp_env.h"
#include "lib/app.h"

namespace vb::testing {

// A file of the source tree, such as "tests/settings/golden/x.json".
std::string source_file(const std::string& relative);

class TestApp {
 public:
  // |args|: the process's argument list (program path first). The login
  // item lives in a temporary config folder.
  explicit TestApp(config::ServiceConfig services = {}, std::vector<std::string> args = {});
  App& app() { return *app_; }
  FakeHost& host() { return host_; }
  FakeCredentialStore& store() { return *store_; }
  const std::filesystem::path& data_dir() const { return app_->data_dir(); }
  // The application log's text so far.
  std::string log_text() const;
  // Writes a file of the data directory (creating the directory).
  void write_data_file(const std::string& name, const std::string& text) const;
  // The contents of the set-aside copies of data file |name|.
  std::vector<std::string> rejected_copies(const std::string& name) const;

 private:
  TempDir dir_;
  ScopedEnv xdg_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  FakeHost host_;
  std::shared_ptr<FakeCredentialStore> store_;
  std::unique_ptr<App> app_;
};

}  // namespace vb::testing
