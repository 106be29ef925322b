// Round trip of a trivial command: page → native → page, 10,000 calls made
// one after another from page JavaScript through window.__VELLUM__.core.invoke.
// The native side timestamps each call's arrival; the time between two
// arrivals is one full round trip (answer to the page, promise resolved, next
// call sent).
//
// Two paths, one after the other: the floor (a delegate that answers at
// once, what the web-view layer itself costs) and the program's own path (the
// router, the access policy, the command table and a real command,
// get_theme, called from the lock window's local page).
//
//   bench_roundtrip [calls]       (inside scripts/with-session.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/gtk/gtk_host.h"
#include "program_stack.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class PingDelegate : public vb::platform::HostDelegate {
 public:
  void on_invoke(vb::platform::InvokeRequest request, vb::platform::Responder responder) override {
    if (request.command == "ping") arrivals.push_back(Clock::now());
    responder.ok(true);
  }
  vb::Status on_ready() override { return {}; }
  void on_global_shortcut(const std::string&) override {}
  void on_reopen(bool) override {}
  void on_webview_reset(const std::string&) override {}
  void on_window_event(const std::string&, const vb::platform::WindowEvent&) override {}
  std::vector<Clock::time_point> arrivals;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::stoi(argv[1])) : 10000;
  char tmpl[] = "/tmp/vb-bench-rt-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  vb::platform::HostOptions options;
  options.data_dir = tmpl;
  options.asset_provider = [](std::string_view) -> std::optional<vb::platform::AssetResponse> {
    return vb::platform::AssetResponse{"<!doctype html><p>round trip</p>", "text/html"};
  };
  auto host = vb::platform::GtkHost::create(std::move(options));
  if (!host) {
    fmt::print(stderr, "{}\n", host.error().message);
    return 1;
  }
  PingDelegate delegate;
  (*host)->set_delegate(&delegate);
  bool loaded = false;
  vb::platform::WindowSpec window;
  window.label = "bench";
  window.webview.emplace();
  window.webview->page = vb::platform::PageSource::asset("index.html");
  window.webview->handlers.on_page_load = [&](vb::platform::PageLoadEvent e, const std::string&) {
    loaded |= e == vb::platform::PageLoadEvent::finished;
  };
  if (!(*host)->create_window(std::move(window)) || !(*host)->pump_until([&] { return loaded; }, 30s)) return 1;

  const std::string script = fmt::format(R"JS(
    const invoke = window.__VELLUM__.core.invoke;
    for (let i = 0; i < 200; i++) await invoke('warmup', {{}}).catch(() => {{}});
    const t0 = performance.now();
    for (let i = 0; i <= {}; i++) await invoke('ping', {{}});
    return performance.now() - t0;
  )JS", calls);
  std::optional<vb::Result<nlohmann::json>> result;
  if (!(*host)->eval_with_result("bench", script, [&](vb::Result<nlohmann::json> r) { result = std::move(r); }))
    return 1;
  if (!(*host)->pump_until([&] { return result.has_value(); }, 600s) || !*result) {
    fmt::print(stderr, "the page did not finish\n");
    return 1;
  }
  std::vector<double> us;
  for (std::size_t i = 1; i < delegate.arrivals.size(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(delegate.arrivals[i] - delegate.arrivals[i - 1]).count());
  std::sort(us.begin(), us.end());
  const auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us.size())))]; };
  fmt::print("round trip page -> native -> page, {} calls: median {:.0f} us, p99 {:.0f} us, max {:.0f} us "
             "(page clock: {:.0f} us per call)\n",
             us.size(), pct(0.5), pct(0.99), us.back(), (**result).get<double>() * 1000.0 / (calls + 1));
  static_cast<void>((*host)->destroy_window("bench"));
  (*host)->pump_until([] { return false; }, 200ms);
  (*host)->set_delegate(nullptr);
  host->reset();

  // The program's own path.
  const double floor_median = pct(0.5);
  int status = 0;
  {
    auto stack = vb::bench::ProgramStack::create(tmpl, vb::config::ServiceConfig{});
    if (!stack) {
      fmt::print(stderr, "{}\n", stack.error().message);
      return 1;
    }
    auto& s = **stack;
    if (auto opened = s.open("lock", vb::platform::PageSource::asset("lock.html")); !opened) {
      fmt::print(stderr, "{}\n", opened.error().message);
      return 1;
    }
    auto page = s.run("lock", fmt::format(R"JS(
      const invoke = window.__VELLUM__.core.invoke;
      for (let i = 0; i < 200; i++) await invoke('get_theme', {{}});
      const t0 = performance.now();
      for (let i = 0; i < {}; i++) await invoke('get_theme', {{}});
      return performance.now() - t0;
    )JS", calls));
    if (!page) {
      fmt::print(stderr, "get_theme: {}\n", page.error().message);
      status = 1;
    } else {
      auto all = s.delegate().arrivals["get_theme"];
      all.erase(all.begin(), all.begin() + std::min<std::ptrdiff_t>(200, std::ssize(all)));
      const auto v = vb::bench::intervals_us(all);
      fmt::print("round trip through the router, access policy and command table (get_theme from the lock window), "
                 "{} calls: median {:.0f} us, p99 {:.0f} us, max {:.0f} us (page clock: {:.0f} us per call)\n",
                 v.size(), vb::bench::percentile(v, 0.5), vb::bench::percentile(v, 0.99), v.empty() ? 0.0 : v.back(),
                 page->get<double>() * 1000.0 / calls);
      fmt::print("ratio (program path / floor): {:.2f}\n", vb::bench::percentile(v, 0.5) / floor_median);
    }
  }
  std::filesystem::remove_all(tmpl);
  return status;
}
