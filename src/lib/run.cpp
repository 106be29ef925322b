#include "lib/run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "context/assets.h"
#include "core/fs.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/termination_signals.h"
#include "core/url.h"
#include "framework/autostart.h"
#include "framework/router.h"
#include "framework/single_instance.h"
#include "http/http_client.h"
#include "launcher/launcher.h"
#include "lib/app.h"
#include "lib/data_dir.h"
#include "lib/setup.h"
#include "lib/states.h"
#include "lock/idle_watch.h"
#include "membership/status_refresh.h"
#include "notifications/notifications.h"
#include "settings/settings.h"
#include "settings/ui_texts.h"
#include "tray/tray.h"
#include "windows/second_instance.h"
#include "windows/page_handover.h"
#include "windows/system_settings.h"
#include "windows/window_events.h"
#include "windows/window_set.h"

namespace vb {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

constexpr std::string_view kProductName = "Vellumbrook";

// Ends a launch that cannot start: the message goes to standard error, and to
// the user in a dialog when there is a display (a desktop program that ends
// silently looks as if it never started).
// The interface language for the dialog of a launch that cannot start: the
// one settings.json holds when it can be read as far as that, else the
// desktop's.
std::string startup_ui_lang() {
  if (auto dir = default_data_dir(context::Identity{})) {
    if (auto text = fs::read_file(*dir / "settings.json", json_file::kMaxFileBytes)) {
      if (auto doc = json_file::parse_strict(*text); doc && doc->is_object()) {
        const auto it = doc->find("ui_lang");
        if (it != doc->end() && it->is_string()) return settings::ui_lang_code(it->get<std::string>());
      }
    }
  }
  return settings::ui_lang_from_locale([](const char* name) { return std::getenv(name); });
}

[[noreturn]] void refuse_start(const platform::StartupFailureDialog& show_failure, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (show_failure) {
    try {
      const auto lang = startup_ui_lang();
      const auto headline = fmt::format(fmt::runtime(settings::ui_texts::kCouldNotStart.in(lang)), kProductName);
      const auto reason = fmt::format(fmt::runtime(settings::ui_texts::kCouldNotStartReason.in(lang)), message);
      show_failure({kProductName, headline, reason, settings::ui_texts::kClose.in(lang)});
    } catch (...) {
      // The message is on standard error already.
    }
  }
  std::exit(101);
}

// Connects the platform's calls into the program.
class AppDelegate final : public platform::HostDelegate {
 public:
  AppDelegate(App& app, Router& router, const platform::StartupFailureDialog& show_failure)
      : app_(app), router_(router), show_failure_(show_failure) {}

  std::optional<std::string> admit_invoke(std::string_view command, const platform::Caller& caller,
                                          std::size_t args_bytes) override {
    return router_.admit(command, caller, args_bytes);
  }
  void on_invoke(platform::InvokeRequest request, platform::Responder responder) override {
    router_.on_invoke(std::move(request), std::move(responder));
  }
  Status on_ready() override {
    if (auto s = setup_app(app_); !s) refuse_start(show_failure_, "Failed to setup app: " + s.error().message);
    return {};
  }
  // Only one shortcut is ever registered, and the host reports presses only.
  void on_global_shortcut(const std::string&) override { windows::on_global_shortcut(app_, true); }
  void on_reopen(bool any_window_visible) override {
    if (!any_window_visible) windows::show_main_window(app_);
  }
  void on_webview_reset(const std::string& label) override { router_.on_webview_reset(label); }
  void on_window_event(const std::string& label, const platform::WindowEvent& event) override {
    router_.on_window_event(label, event);
  }
  void on_tray_host_changed(bool present) override { windows::on_tray_host_changed(app_, present); }

 private:
  App& app_;
  Router& router_;
  const platform::StartupFailureDialog& show_failure_;
};

struct ContextJob {
  config::ServiceConfig services;
  std::shared_ptr<const context::AppContext> result;
  std::string error;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context::build_app_context(job->services);
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits.
std::shared_ptr<const context::AppContext> build_context_on_big_stack(const config::ServiceConfig& services,
                                                                     const platform::StartupFailureDialog& show_failure) {
  ContextJob job{services, nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_process("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) refuse_start(show_failure, "failed to build the application context: " + job.error);
  return job.result;
}

// Later launches reach the running instance on the single-instance listener
// thread, possibly before the application exists; they wait here until it
// does and are then handed to the main thread in arrival order.
class LaunchInbox {
 public:
  void push(framework::LaunchRequest request) {
    std::function<void(framework::LaunchRequest)> sink;
    {
      std::lock_guard lock(mu_);
      if (!sink_) {
        pending_.push_back(std::move(request));
        return;
      }
      sink = sink_;
    }
    sink(std::move(request));
  }
  void attach(std::function<void(framework::LaunchRequest)> sink) {
    std::vector<framework::LaunchRequest> pending;
    {
      std::lock_guard lock(mu_);
      sink_ = sink;
      pending.swap(pending_);
    }
    for (auto& r : pending) sink(std::move(r));
  }

 private:
  std::mutex mu_;
  std::vector<framework::LaunchRequest> pending_;
  std::function<void(framework::LaunchRequest)> sink_;
};

// Starts the program anew (after the reset) and ends this process at once,
// without winding down its windows: the data they would write back on the
// way out has just been removed, and the engine's helper processes end
// when their connection to this process goes. Main thread.
[[noreturn]] void restart_process() {
  if (auto exe = framework::current_executable(); !exe) {
    log::write_log_line("restart: the program's path is not known (" + exe.error().message + ")");
  } else {
    // No arguments: a restart shows the first window whatever the first
    // launch asked for (such as starting hidden). It starts as the launcher
    // starts it: the termination signals held, the engine's allocator
    // switch set (this process took it out of its own environment).
    if (auto started = termination::spawn_held({exe->string()}, launcher::program_environment(environ)); !started)
      log::write_log_line("restart: " + started.error().message);
  }
  std::fflush(nullptr);
  ::_exit(0);
}

// A termination signal came while the program was starting (main() catches
// them from its first line): it ends here, before its loop and its windows,
// with the status of a quit. What start-up made so far goes in order with
// the caller's locals (the instance lock released, its socket removed).
int end_start(int signum) {
  std::fprintf(stderr, "start-up: signal %d received: quitting\n", signum);
  std::fflush(stderr);
  return 0;
}

template <typename T>
void manage_state(StateRegistry& states) {
  if (!states.manage_new<Guarded<T>>()) stop_process("state registered twice");
}

}  // namespace

void stop_process(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

int run(const platform::HostFactory& make_host, const platform::StartupFailureDialog& show_failure, int argc,
        char** argv) {
  AppOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);

  const context::Identity identity;
  auto data_dir = default_data_dir(identity);
  if (!data_dir) refuse_start(show_failure, "Vellumbrook cannot start: neither XDG_DATA_HOME nor HOME names a folder");
  options.data_dir = *data_dir;

  // Single instance first: a later launch hands its arguments over and ends
  // before anything else starts. The lock is the authority: a launch that can
  // neither take it nor hand over never starts beside the running instance.
  auto inbox = std::make_shared<LaunchInbox>();
  const framework::LaunchRequest self = framework::this_launch(argc, argv);
  framework::SingleInstanceOptions instance_options;
  instance_options.app_id = identity.bundle_identifier;
  instance_options.data_dir = options.data_dir;
  auto instance = framework::SingleInstance::acquire(
      instance_options, self, [inbox](framework::LaunchRequest r) { inbox->push(std::move(r)); });
  if (instance && !*instance) return 0;  // the running instance has our arguments
  if (!instance) {
    const auto& e = instance.error();
    refuse_start(show_failure, e.code == Errc::io ? "Vellumbrook cannot use its data folder: " + e.message : e.message);
  }
  if (const int signum = termination::caught()) return end_start(signum);
  // A data folder left open to others by an older version becomes private.
  (void)::chmod(options.data_dir.c_str(), 0700);

  // The login item (enabled or not by the start-at-login setting).
  options.autostart.app_id = identity.bundle_identifier;
  options.autostart.name = identity.product_name;
  options.autostart.args = {"--minimized"};
  // It starts the launcher, as the desktop entry does.
  if (auto exe = framework::current_executable()) options.autostart.executable = launcher::launcher_of(*exe);

  options.new_settings_ui_lang = settings::ui_lang_from_locale([](const char* name) { return std::getenv(name); });

  auto services = config::load_service_config_from_env();
  if (!services) refuse_start(show_failure, services.error().message);
  options.services = *services;

  // The built-in configuration, on a thread of its own with a large stack.
  auto context = build_context_on_big_stack(options.services, show_failure);
  if (const int signum = termination::caught()) return end_start(signum);

  platform::HostConfig config;
  config.app_id = context->identity.bundle_identifier;
  config.display_name = context->identity.product_name;
  config.data_dir = options.data_dir;
  config.window_state_file = options.data_dir / ".window-state.json";
  config.assets = [](std::string_view path) -> std::optional<platform::AssetResponse> {
    auto served = context::serve_asset(path);
    if (!served) return std::nullopt;
    return platform::AssetResponse{std::move(served->body), std::move(served->content_type)};
  };
  config.page_api_script = context->page_api_script;
  config.developer_extras = options.services.developer_extras;
  config.default_window_icon_rgba = context->identity.default_window_icon;
  if (!options.services.messaging_tls_certificate.empty()) {
    // The engine trusts a certificate per host name, without the port.
    const auto origin = parse_url(options.services.messaging_origin);
    config.tls_certificate_host = origin ? origin->host : config::messaging_host(options.services);
    config.tls_certificate_file = options.services.messaging_tls_certificate;
  }

  auto host = make_host(std::move(config));
  if (!host) refuse_start(show_failure, "error while building Vellumbrook: " + host.error().message);
  // The host's signal watch has the termination signals from here on; one
  // caught while it was built ends the start as an earlier one does, and the
  // host is told first, so that its watch keeps the later ones ignored.
  termination::watch_took_over();
  if (const int signum = termination::caught()) {
    (*host)->exit(0);
    return end_start(signum);
  }

  // The network calls of this run are the ones its end cancels: the run
  // starts with a set of its own, and leaves a new one to whatever runs
  // after it in the process (tests run the program more than once).
  struct TransfersOfTheRun {
    TransfersOfTheRun() { http::renew_program_transfers(); }
    ~TransfersOfTheRun() { http::renew_program_transfers(); }
    TransfersOfTheRun(const TransfersOfTheRun&) = delete;
    TransfersOfTheRun& operator=(const TransfersOfTheRun&) = delete;
  } transfers_of_the_run;
  App app(**host, context, std::move(options));
  manage_state<UnreadCounts>(app.states());
  manage_state<ActiveAccountLabel>(app.states());
  manage_state<LoadedWindows>(app.states());
  manage_state<PopupOwners>(app.states());
  manage_state<PendingNotificationRoutes>(app.states());
  manage_state<PendingNavigations>(app.states());

  app.hooks().refresh_membership_status = [](App& a) { return membership::refresh_and_publish(a); };
  app.hooks().apply_system_settings = [](App& a, const settings::Settings& s) {
    windows::page_handover(a).supersede();
    return windows::apply_system_settings(a, s);
  };
  app.hooks().apply_page_settings = [](App& a, const settings::Settings& before, const settings::Settings& after) {
    windows::page_handover(a).change(before, after);
  };
  app.hooks().handle_second_instance = [](App& a, const std::vector<std::string>& args) {
    windows::handle_second_instance(a, args);
  };
  tray::install_tray_hooks(app);

  Router router(
      **host, app.context(),
      [&app](platform::InvokeRequest& req, platform::Responder& resp) {
        return commands::invoke_handler(app, req, resp);
      },
      notifications::page_notifier(app));
  AppDelegate delegate(app, router, show_failure);
  // Jobs may still emit while the loop winds down; the sink forgets the
  // router before it goes away.
  struct EventSink {
    std::mutex mu;
    Router* router = nullptr;
  };
  auto sink = std::make_shared<EventSink>();
  sink->router = &router;
  app.hooks().emit_event = [sink](const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(sink->mu);
    if (sink->router) sink->router->emit(event, payload);
  };
  app.hooks().emit_event_to = [sink](const std::string& event, const nlohmann::json& payload,
                                     const std::string& webview) {
    std::lock_guard lock(sink->mu);
    if (sink->router) sink->router->emit(event, payload, webview);
  };

  // The reset's restart: this process gives up its single-instance claim
  // first, so that no launch is taken by a listener that is about to go; a
  // launch arriving meanwhile waits in its hand-over for the new process (or
  // becomes the running instance itself, and the new process hands its
  // launch over to it).
  app.hooks().restart_app = [&instance](App&) {
    if (instance) instance->reset();
    restart_process();
  };
  auto idle_stop = std::make_shared<lock::IdleWatchStop>();
  app.hooks().watch_idle_lock = lock::make_idle_watch_hook(idle_stop);

  platform::Host& host_ref = **host;
  inbox->attach([&app, &host_ref](framework::LaunchRequest request) {
    host_ref.post_main([&app, request = std::move(request)] {
      log::write_log_line("single-instance: a later launch handed over " + std::to_string(request.args.size()) +
                          " argument(s)");
      std::vector<std::string> args{app.args().empty() ? std::string("vellumbrook") : app.args().front()};
      args.insert(args.end(), request.args.begin(), request.args.end());
      if (app.hooks().handle_second_instance) app.hooks().handle_second_instance(app, args);
    });
  });
  const int status = (*host)->run(delegate);
  // The end cuts what waits on the network rather than waiting for it:
  // every request in flight ends now, its caller told it was cancelled, and
  // none is sent from now on, so that the workers the end waits for are
  // free within moments whatever a server does. What the program has taken
  // to write (the pages' saves waiting for their write, the accounts the
  // settings window changed) then goes to disk before anything else winds
  // down.
  http::program_transfers()->cancel_all();
  app.runtime().finish_own_tasks();
  idle_stop->stop();
  // Nothing may reach the application once the loop is over.
  inbox->attach([](framework::LaunchRequest) {});
  {
    std::lock_guard lock(sink->mu);
    sink->router = nullptr;
  }
  return status;
}

}  // namespace vb
