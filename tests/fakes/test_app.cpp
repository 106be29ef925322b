/*
 * Builds an App around a temporary folder and a fake credential store, then lets a test plant data
 * files and read back what was left on disk. The environment is changed before the App is built,
 * so the App sees it from its start.
 */
#include "fakes/test_app.h"

#include "context/app_context.h"
#include "core/log.h"

namespace vb::testing {

// dir_ must be declared before xdg_, whose initializer uses its path.
TestApp::TestApp(config::ServiceConfig services, std::vector<std::string> args)
    : xdg_("XDG_DATA_HOME", dir_.path().string()), store_(std::make_shared<FakeCredentialStore>()) {
  // Both spellings are unset, so a developer's proxy settings cannot affect the test.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  log::empty_log();
  framework::AutostartEntry autostart{"app.ombrelin.desktop", "Vellumbrook", "/usr/bin/vellumbrook",
                                      {"--minimized"}, dir_.path() / "config"};
  app_ = std::make_unique<App>(host_, context::build_app_context(services),
                               AppOptions{dir_.path() / "app.ombrelin.desktop", std::move(args), services, store_,
                                          std::move(autostart)});
}

std::string source_file(const std::string& relative) {
  return read_file(std::filesystem::path(VB_SOURCE_DIR) / relative);
}

void TestApp::write_data_file(const std::string& name, const std::string& text) const {
  write_file(data_dir() / name, text);
}

std::vector<std::string> TestApp::rejected_copies(const std::string& name) const {
  std::vector<std::string> out;
  // For "a.json" this matches "a.json.rejected-1" but not "a.json"; the order of the results is
  // unspecified.
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    if (e.path().filename().string().starts_with(name + ".rejected-")) out.push_back(read_file(e.path()));
  return out;
}

std::string TestApp::log_text() const {
  auto path = log::log_file_path();
  return path ? read_file(*path) : std::string();
}

}  // namespace vb::testing
