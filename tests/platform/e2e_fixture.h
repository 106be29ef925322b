#pragma once
// The fixture of the end-to-end tests: a real GtkHost with a test delegate
// that stands in for the program's command handling, and helpers that load
// pages and run page JavaScript (which calls native through the page API).

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "fakes/hang_guard.h"
#include "fakes/temp_env.h"
#include "page_server.h"
#include "subprocess.h"
#include "platform/gtk/gtk_host.h"

namespace vb::e2e {

using namespace std::chrono_literals;

// Answers page calls the way a command policy and dispatcher would:
// "echo" answers its arguments (so does "ai_proxy", a command that takes
// large arguments, unless they have "hold"), "refuse" is not allowed, "later" answers
// from another thread, "hold" (and "ai_proxy" with "hold") waits until release_held(), "fail" answers an
// error; anything else is unknown. Event and window commands succeed with
// null.
class TestDelegate : public platform::HostDelegate {
 public:
  // Admits every call, and keeps what it was asked (arguments empty, their
  // size in "bytes").
  std::optional<std::string> admit_invoke(std::string_view command, const platform::Caller& caller,
                                          std::size_t args_bytes) override {
    judged.push_back({std::string(command), {{"bytes", args_bytes}}, caller});
    return std::nullopt;
  }
  void on_invoke(platform::InvokeRequest request, platform::Responder responder) override;
  Status on_ready() override { return {}; }
  void on_global_shortcut(const std::string& accelerator) override { shortcuts.push_back(accelerator); }
  void on_reopen(bool) override {}
  void on_webview_reset(const std::string& label) override { resets.push_back(label); }
  void on_window_event(const std::string& label, const platform::WindowEvent& event) override {
    window_events.emplace_back(label, event);
  }
  void on_tray_host_changed(bool present) override { tray_hosts.push_back(present); }

  // Calls judged and calls seen, in order (read on the main thread).
  std::vector<platform::InvokeRequest> judged;
  std::vector<platform::InvokeRequest> calls;
  std::vector<std::string> shortcuts;
  std::vector<std::string> resets;
  std::vector<std::pair<std::string, platform::WindowEvent>> window_events;
  std::vector<bool> tray_hosts;

  [[nodiscard]] std::vector<platform::InvokeRequest> calls_of(const std::string& command) const;
  // Answers the held calls received so far with their arguments.
  void release_held();
  // How many calls are held and not answered.
  [[nodiscard]] std::size_t held() const { return held_.size(); }

 private:
  std::vector<std::thread> workers_;
  std::vector<std::pair<platform::Responder, nlohmann::json>> held_;

 public:
  ~TestDelegate() override;
};

class E2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Extra host options before the host is made (override in a subclass).
  virtual void adjust_options(platform::HostOptions&) {}

  // A window of its own holding one web view with |desc| (label and page
  // set by the caller); counts its finished page loads.
  Status open(platform::WebViewSpec desc, platform::LogicalSize size = {640, 480});
  platform::WebViewSpec view_spec(const std::string& label, platform::PageSource page);
  // Waits until |label| finished |count| page loads in all.
  bool wait_loaded(const std::string& label, int count = 1,
                   std::chrono::milliseconds timeout = testing::kHangGuard);
  // Runs |body| as an async function in the page and answers its result.
  Result<nlohmann::json> js(const std::string& label, const std::string& body,
                            std::chrono::milliseconds timeout = testing::kHangGuard);
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = testing::kHangGuard);
  // The user's click (XTest) in the middle of the window of web view
  // |label|, on whatever the page shows there, with |on_click| run by the
  // page's own click handler for it (a window.open, say, as pages do on a
  // click); true once the page has had it.
  bool user_click(const std::string& label, const std::string& on_click = {});
  // A Waiter that runs the host's main loop while it waits: for children
  // that call back into this process (gdbus on the test's own objects).
  Waiter pumping();

  testing::TempDir tmp_;
  std::optional<testing::CertificateFiles> cert_;  // covers 127.0.0.1, 127.0.0.2, localhost
  std::map<std::string, std::string> assets_;  // "/index.html" -> body
  TestDelegate delegate_;
  std::unique_ptr<platform::GtkHost> host_;
  std::map<std::string, int> loads_;
  // What the host logged, in order (main thread).
  std::shared_ptr<std::vector<std::string>> host_log_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace vb::e2e
