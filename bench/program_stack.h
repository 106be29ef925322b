#pragma once
// The program's own call path in one process, for the benchmarks: the
// platform layer with real pages, the application, and the router with the
// access policy and the command table in front of the commands, as the
// program wires them. A loopback HTTPS server stands in for the messaging
// origin, so an account view loads a remote page that the policy judges as
// it judges the real one.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "context/app_context.h"
#include "fakes/net_servers.h"
#include "framework/router.h"
#include "notifications/notifications.h"
#include "lib/app.h"
#include "lib/states.h"
#include "framework/state.h"
#include "tray/tray.h"
#include "windows/system_settings.h"
#include "page_server.h"
#include "profile_files.h"
#include "platform/gtk/gtk_host.h"
#include "process_memory.h"

namespace vb::bench {

using Clock = std::chrono::steady_clock;

// Hands every call to the router, as the program's delegate does, and
// notes when each call of a command reached the native side. "ping" is the
// floor: answered at once, before the router.
class RoutingDelegate final : public platform::HostDelegate {
 public:
  Router* router = nullptr;
  std::map<std::string, std::vector<Clock::time_point>> arrivals;

  std::optional<std::string> admit_invoke(std::string_view command, const platform::Caller& caller,
                                          std::size_t args_bytes) override {
    if (command == "ping") return std::nullopt;
    return router->admit(command, caller, args_bytes);
  }
  void on_invoke(platform::InvokeRequest request, platform::Responder responder) override {
    arrivals[request.command].push_back(Clock::now());
    if (request.command == "ping") {
      responder.ok(true);
      return;
    }
    router->on_invoke(std::move(request), std::move(responder));
  }
  Status on_ready() override { return {}; }
  void on_global_shortcut(const std::string&) override {}
  void on_reopen(bool) override {}
  void on_webview_reset(const std::string& label) override { router->on_webview_reset(label); }
  void on_window_event(const std::string& label, const platform::WindowEvent& event) override {
    router->on_window_event(label, event);
  }
  void on_tray_host_changed(bool) override {}
};

class ProgramStack {
 public:
  // |services| gives the outside services (the messaging origin is
  // replaced by the loopback one); |dir| must exist and is the data folder's
  // parent.
  static Result<std::unique_ptr<ProgramStack>> create(const std::filesystem::path& dir,
                                                      config::ServiceConfig services) {
    auto stack = std::unique_ptr<ProgramStack>(new ProgramStack());
    auto cert = testing::write_certificate_files(testing::make_test_certificate(), dir);
    if (!cert) return fail(cert.error());
    stack->cert_ = std::move(*cert);
    stack->messaging_ = std::make_unique<e2e::PageServer>("127.0.0.1", &stack->cert_);
    if (!stack->messaging_->running()) return fail(Errc::io, "the loopback messaging origin did not start");
    stack->messaging_->add("/", "<!doctype html><p>account page</p>");
    services.messaging_origin = stack->messaging_->origin();
    services.messaging_tls_certificate = stack->cert_.cert.string();
    stack->context_ = context::build_app_context(services);

    platform::HostOptions options;
    options.data_dir = dir / "appdata";
    options.page_api_script = stack->context_->page_api_script;
    options.asset_provider = [](std::string_view) -> std::optional<platform::AssetResponse> {
      return platform::AssetResponse{"<!doctype html><p>local page</p>", "text/html"};
    };
    options.trusted_certificates.push_back(platform::TrustedCertificate{stack->cert_.cert, "127.0.0.1"});
    auto host = platform::GtkHost::create(std::move(options));
    if (!host) return fail(host.error());
    stack->host_ = std::move(*host);

    AppOptions app_options;
    app_options.data_dir = dir / "appdata";
    app_options.args = {"vellumbrook"};
    app_options.services = services;
    stack->app_ = std::make_unique<App>(*stack->host_, stack->context_, std::move(app_options));
    App* app = stack->app_.get();
    // What the program's start-up gives the commands: the unread counts,
    // the settings' effect on the windows and the tray's hooks.
    app->states().manage_new<Guarded<UnreadCounts>>();
    app->states().manage_new<Guarded<ActiveAccountLabel>>();
    app->hooks().apply_system_settings = [](App& a, const settings::Settings& st) {
      return windows::apply_system_settings(a, st);
    };
    app->hooks().apply_page_settings = [](App& a, const settings::Settings& before, const settings::Settings& after) {
      static_cast<void>(windows::apply_page_settings(a, before, after));
    };
    tray::install_tray_hooks(*app);
    stack->router_ = std::make_unique<Router>(
        *stack->host_, *stack->context_,
        [app](platform::InvokeRequest& req, platform::Responder& resp) { return commands::invoke_handler(*app, req, resp); },
        notifications::page_notifier(*app));
    stack->delegate_.router = stack->router_.get();
    stack->host_->set_delegate(&stack->delegate_);
    return stack;
  }

  ~ProgramStack() {
    if (!host_) return;
    for (const auto& label : host_->window_labels()) static_cast<void>(host_->destroy_window(label));
    host_->pump_until([] { return false; }, std::chrono::milliseconds(200));
    host_->set_delegate(nullptr);
    router_.reset();
    app_.reset();
    host_.reset();
  }

  platform::GtkHost& host() { return *host_; }
  App& app() { return *app_; }
  RoutingDelegate& delegate() { return delegate_; }
  std::string messaging_url() const { return messaging_->url("/"); }

  // A window of its own whose one web view shows |page|; waits until the
  // page has loaded.
  Status open(const std::string& label, platform::PageSource page) {
    bool loaded = false;
    platform::WindowSpec window;
    window.label = label;
    window.inner_size = {800, 600};
    window.webview.emplace();
    window.webview->label = label;
    window.webview->page = std::move(page);
    window.webview->handlers.on_page_load = [&loaded](platform::PageLoadEvent e, const std::string&) {
      loaded |= e == platform::PageLoadEvent::finished;
    };
    if (auto made = host_->create_window(std::move(window)); !made) return made;
    if (!host_->pump_until([&] { return loaded; }, std::chrono::seconds(30)))
      return fail(Errc::timeout, fmt::format("{} did not load", label));
    return {};
  }

  // Runs |script| (an async function body) in web view |label| and answers
  // its value.
  Result<nlohmann::json> run(const std::string& label, const std::string& script,
                             std::chrono::seconds timeout = std::chrono::seconds(600)) {
    std::optional<Result<nlohmann::json>> result;
    if (auto s = host_->eval_with_result(label, script, [&](Result<nlohmann::json> r) { result = std::move(r); }); !s)
      return fail(s.error());
    if (!host_->pump_until([&] { return result.has_value(); }, timeout))
      return fail(Errc::timeout, "the page did not finish");
    return std::move(*result);
  }

 private:
  ProgramStack() = default;

  testing::CertificateFiles cert_;
  std::unique_ptr<e2e::PageServer> messaging_;
  std::shared_ptr<const context::AppContext> context_;
  std::unique_ptr<platform::GtkHost> host_;
  RoutingDelegate delegate_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Router> router_;
};

// The intervals between consecutive arrivals, in microseconds, sorted.
inline std::vector<double> intervals_us(const std::vector<Clock::time_point>& arrivals) {
  std::vector<double> us;
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
  std::sort(us.begin(), us.end());
  return us;
}

inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// The round trips of |n| set_unread_count calls |label|'s page makes one
// after the other, in microseconds, sorted: the intervals between their
// arrivals.
inline Result<std::vector<double>> unread_round_trips(ProgramStack& s, const std::string& label, int n) {
  s.delegate().arrivals.clear();
  auto page = s.run(label, fmt::format(R"JS(
    const invoke = window.__VELLUM__.core.invoke;
    for (let i = 0; i < {}; i++) await invoke('set_unread_count', {{count: 3}});
    return 0;
  )JS", n));
  if (!page) return fail(page.error());
  auto v = intervals_us(s.delegate().arrivals["set_unread_count"]);
  if (v.size() + 1 != static_cast<std::size_t>(n))
    return fail(Errc::internal, fmt::format("{} of {} calls arrived", v.size() + 1, n));
  return v;
}

// Round trips measured in turns: every case runs |calls| round trips once
// a run, the cases taking turns, so that the machine's load falls on all of
// them alike. Each case keeps the median of each of its runs and every round
// trip it saw. |run_case(c, n)| gives a run's sorted intervals; false, with
// the reason printed, when one failed.
struct TurnFigures {
  std::vector<double> medians;
  std::vector<double> all_us;

  // "median M us (runs: a, b, c), p99 P us", M in |median_width| places.
  std::string summary(int median_width) const {
    std::vector<double> sorted = all_us;
    std::sort(sorted.begin(), sorted.end());
    std::string line = fmt::format("median {:>{}.0f} us (runs:", median(medians), median_width);
    for (std::size_t r = 0; r < medians.size(); ++r) line += fmt::format("{} {:.0f}", r ? "," : "", medians[r]);
    return line + fmt::format("), p99 {:.0f} us", percentile(sorted, 0.99));
  }
};

template <class Case, class RunCase>
bool run_in_turns(std::vector<Case>& cases, int runs, int calls, RunCase&& run_case) {
  for (int r = 0; r < runs; ++r) {
    for (auto& c : cases) {
      auto v = run_case(c, calls + 1);
      if (!v) {
        fmt::print(stderr, "{}: {}\n", c.name, v.error().message);
        return false;
      }
      c.figures.medians.push_back(median(*v));
      c.figures.all_us.insert(c.figures.all_us.end(), v->begin(), v->end());
    }
  }
  return true;
}

// A stack in |dir| with a signed-in user's profile written, or null with
// the reason printed.
inline std::unique_ptr<ProgramStack> signed_in_stack(const std::filesystem::path& dir,
                                                     config::ServiceConfig services) {
  auto stack = ProgramStack::create(dir, std::move(services));
  if (!stack) {
    fmt::print(stderr, "{}\n", stack.error().message);
    return nullptr;
  }
  if (auto written = write_realistic_profile((*stack)->app().data_dir(), (*stack)->app().secrets()); !written) {
    fmt::print(stderr, "the profile could not be written: {}\n", written.error().message);
    return nullptr;
  }
  return std::move(*stack);
}

}  // namespace vb::bench
