#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

#include "commands/dispatcher.h"
#include "context/assets.h"
#include "core/url.h"
#include "framework/router.h"
#include "framework/single_instance.h"
#include "lib/app.h"
#include "lib/log.h"
#include "lib/setup.h"
#include "lib/states.h"
#include "membership/status_refresh.h"
#include "tray/tray.h"
#include "windows/second_instance.h"
#include "windows/system_settings.h"
#include "windows/window_events.h"
#include "windows/window_set.h"

namespace vb {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Connects the platform's calls into the program.
class AppDelegate final : public platform::HostDelegate {
 public:
  AppDelegate(App& app, Router& router) : app_(app), router_(router) {}

  void on_invoke(platform::InvokeRequest request, platform::Responder responder) override {
    router_.on_invoke(std::move(request), std::move(responder));
  }
  Status on_ready() override {
    if (auto s = setup_app(app_); !s) stop_process("Failed to setup app: " + s.error().message);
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

 private:
  App& app_;
  Router& router_;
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
std::shared_ptr<const context::AppContext> build_context_on_big_stack(const config::ServiceConfig& services) {
  ContextJob job{services, nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_process("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "failed to build the application context: %s\n", job.error.c_str());
    std::exit(101);
  }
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

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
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

int run(const platform::HostFactory& make_host, int argc, char** argv) {
  AppOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);

  const context::Identity identity;
  auto data_dir = default_data_dir(identity);
  if (!data_dir) stop_process("neither XDG_DATA_HOME nor HOME is set");
  options.data_dir = *data_dir;

  // Single instance first: a later launch hands its arguments over and ends
  // before anything else starts.
  auto inbox = std::make_shared<LaunchInbox>();
  framework::LaunchRequest self{{options.args.begin() + (options.args.empty() ? 0 : 1), options.args.end()},
                                current_dir()};
  auto instance = framework::SingleInstance::acquire({identity.bundle_identifier, {}, options.data_dir}, self,
                                                     [inbox](framework::LaunchRequest r) { inbox->push(std::move(r)); });
  if (instance && !*instance) return 0;  // the running instance has our arguments
  if (!instance) log::write_log_line("single-instance: not available (" + instance.error().message + ")");

  // The login item (enabled or not by the start-at-login setting).
  options.autostart.app_id = identity.bundle_identifier;
  options.autostart.name = identity.product_name;
  options.autostart.args = {"--minimized"};
  if (auto exe = framework::current_executable()) options.autostart.executable = *exe;

  auto services = config::load_service_config_from_env();
  if (!services) stop_process(services.error().message);
  options.services = *services;

  // The built-in configuration, on a thread of its own with a large stack.
  auto context = build_context_on_big_stack(options.services);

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
  config.default_window_icon_rgba = context->identity.default_window_icon;
  if (!options.services.messaging_tls_certificate.empty()) {
    // The engine trusts a certificate per host name, without the port.
    const auto origin = parse_url(options.services.messaging_origin);
    config.tls_certificate_host = origin ? origin->host : config::messaging_host(options.services);
    config.tls_certificate_file = options.services.messaging_tls_certificate;
  }

  auto host = make_host(std::move(config));
  if (!host) stop_process("error while building Vellumbrook: " + host.error().message);

  App app(**host, context, std::move(options));
  manage_state<UnreadCounts>(app.states());
  manage_state<ActiveAccountLabel>(app.states());
  manage_state<LoadedWindows>(app.states());
  manage_state<PendingNotificationRoutes>(app.states());
  manage_state<PendingNavigations>(app.states());

  app.hooks().refresh_membership_status = [](App& a) { return membership::refresh_and_publish(a); };
  app.hooks().apply_system_settings = [](App& a, const settings::Settings& s) {
    return windows::apply_system_settings(a, s);
  };
  app.hooks().handle_second_instance = [](App& a, const std::vector<std::string>& args) {
    windows::handle_second_instance(a, args);
  };
  tray::install_tray_hooks(app);

  Router router(**host, app.context(), [&app](platform::InvokeRequest& req, platform::Responder& resp) {
    return commands::invoke_handler(app, req, resp);
  });
  AppDelegate delegate(app, router);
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

  platform::Host& host_ref = **host;
  inbox->attach([&app, &host_ref](framework::LaunchRequest request) {
    host_ref.post_main([&app, request = std::move(request)] {
      std::vector<std::string> args{app.args().empty() ? std::string("vellumbrook") : app.args().front()};
      args.insert(args.end(), request.args.begin(), request.args.end());
      if (app.hooks().handle_second_instance) app.hooks().handle_second_instance(app, args);
    });
  });
  const int status = (*host)->run(delegate);
  // Nothing may reach the application once the loop is over.
  inbox->attach([](framework::LaunchRequest) {});
  {
    std::lock_guard lock(sink->mu);
    sink->router = nullptr;
  }
  return status;
}

}  // namespace vb
