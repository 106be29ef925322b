#pragma once
// The application object: what every command and handler reaches the rest of
// the program through — the host (windows, web views, desktop services), the
// managed states, the runtime, the built-in configuration and the outside
// services. Created once by run(); lives until the process ends.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/services.h"
#include "context/app_context.h"
#include "framework/autostart.h"
#include "framework/runtime.h"
#include "framework/state.h"
#include "lib/data_dir.h"
#include "platform/host.h"
#include "secrets/credential_store.h"

namespace vb {

namespace commands {
class CommandTable;
}
namespace settings {
struct Settings;
}
class App;

// Steps that parts of the program built on top of the settings provide: they
// are filled in once at start-up, before the event loop runs, and read from
// any thread afterwards. An empty hook does nothing.
struct AppHooks {
  // Makes the running program follow a settings record (login item, global
  // shortcut, window appearance, open account pages, tray); answers the
  // gathered warning text, or none. Main thread.
  std::function<std::optional<std::string>(App&, const settings::Settings&)> apply_system_settings;
  // Hands the open account pages what changed, from the first record to
  // the second, of the part of the settings they read (their translate
  // configuration, the quick phrases with it), and nothing else. Main
  // thread.
  std::function<void(App&, const settings::Settings&, const settings::Settings&)> apply_page_settings;
  // Builds the tray menu afresh from the accounts, settings and lock state.
  // Main thread.
  std::function<void(App&)> rebuild_tray_menu;
  // Acts on the argument list of a later launch of the program (program
  // name first). Main thread.
  std::function<void(App&, const std::vector<std::string>&)> handle_second_instance;
  // Delivers an event with its payload to every page that listens for it
  // (the framework's application-wide emit). Any thread; delivery happens
  // later on the main thread.
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit_event;
  // Delivers an event only to the pages of one web view. Any thread.
  std::function<void(const std::string& event, const nlohmann::json& payload, const std::string& webview)>
      emit_event_to;
  // Shows the unread total in the tray (tooltip, badge). Main thread.
  std::function<void(App&, std::uint32_t)> set_tray_unread;
  // Asks the cloud API for the session's status, signs in again silently
  // when the token was refused, saves and publishes the session; answers
  // the failure. Blocks on the network: never on the main thread.
  std::function<Status(App&)> refresh_membership_status;
  // The idle-lock watcher: runs for the life of the process on its own
  // thread, started by setup.
  std::function<void(App&)> watch_idle_lock;
  // Ends this process and starts the program anew: the running program
  // gives up its single-instance claim, starts the new process and ends at
  // once. Does not return. Main thread.
  std::function<void(App&)> restart_app;
};

struct AppOptions {
  // The application data directory ($XDG_DATA_HOME/<bundle identifier>).
  std::filesystem::path data_dir;
  // The process's argument list, program path first.
  std::vector<std::string> args;
  config::ServiceConfig services;
  // Where secrets at rest live; none: the desktop's Secret Service, read
  // once per entry and kept in memory.
  std::shared_ptr<secrets::CredentialStore> secrets;
  // The login item: starts the program with "--minimized" when enabled.
  framework::AutostartEntry autostart;
  // The interface language of a settings record that does not exist yet
  // (run() takes it from the desktop's locale).
  std::string new_settings_ui_lang = "zh";
};

class App {
 public:
  App(platform::Host& host, std::shared_ptr<const context::AppContext> context, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Host& host() { return host_; }
  StateRegistry& states() { return states_; }
  // The asynchronous runtime, created on first use. Any thread.
  Runtime& runtime();
  const context::AppContext& context() const { return *context_; }
  const config::ServiceConfig& services() const { return options_.services; }
  const std::filesystem::path& data_dir() const { return options_.data_dir; }
  const std::vector<std::string>& args() const { return options_.args; }
  const std::string& new_settings_ui_lang() const { return options_.new_settings_ui_lang; }
  const commands::CommandTable& command_table() const { return *commands_; }
  // The credential store of the secrets at rest. Any thread.
  secrets::CredentialStore& secrets() { return *options_.secrets; }
  AppHooks& hooks() { return hooks_; }
  // The login item the start-at-login setting switches on and off.
  const framework::AutostartEntry& autostart_entry() const { return options_.autostart; }

 private:
  platform::Host& host_;
  std::shared_ptr<const context::AppContext> context_;
  AppOptions options_;
  StateRegistry states_;
  AppHooks hooks_;
  std::unique_ptr<commands::CommandTable> commands_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vb
