// Start-up benchmark: time from process start to the first page loaded, and
// the memory (PSS) of the program with all its WebKit processes, for 1, 3 and
// 6 web views with separate data stores, next to Debian's MiniBrowser
// loading the same loopback pages in the same run, the two taking turns run
// by run.
//
//   bench_startup [runs]          (default 5; inside scripts/with-session.sh)
//
// A page counts as loaded when its load event has fired and its report
// request reached the loopback server; the time runs from spawning the
// process. PSS is read from /proc/<pid>/smaps_rollup of the process and every
// descendant once all pages have loaded and a short settling time passed.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/gtk/gtk_host.h"
#include "process_memory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// ---------------------------------------------------------------------------
// The measured program: a shell window with |n| web views on their own stores.

int run_child(int n, const std::string& origin, const std::string& data_dir) {
  vb::platform::HostOptions options;
  options.data_dir = data_dir;
  auto host = vb::platform::GtkHost::create(std::move(options));
  if (!host) {
    fmt::print(stderr, "{}\n", host.error().message);
    return 1;
  }
  vb::platform::WindowSpec shell;
  shell.label = "shell";
  shell.inner_size = {1100, 800};
  if (!(*host)->create_window(std::move(shell))) return 1;
  std::mt19937_64 rng(std::random_device{}());
  for (int i = 0; i < n; ++i) {
    vb::platform::WebViewSpec view;
    view.label = fmt::format("wa-{}", i);
    view.page = vb::platform::PageSource::url(fmt::format("{}/page.html?i={}", origin, i));
    view.data_store_id = fmt::format("{:016x}{:016x}", rng(), rng());
    view.position = {0, 68};
    view.size = {1100, 732};
    if (auto s = (*host)->add_child_webview("shell", std::move(view)); !s) {
      fmt::print(stderr, "{}\n", s.error().message);
      return 1;
    }
  }
  (*host)->pump_until([] { return false; }, std::chrono::hours(1));
  return 0;
}

// ---------------------------------------------------------------------------
// Measuring

struct LoadServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  vb::bench::LoadReports reports;

  LoadServer() {
    server.set_keep_alive_max_count(1);
    server.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><html><head><title>bench</title></head><body><h1>Loopback page</h1>"
          "<p>Lorem ipsum dolor sit amet.</p><script>addEventListener('load', () => "
          "fetch('/loaded' + location.search));</script></body></html>",
          "text/html");
    });
    server.Get("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      reports.record();
      res.set_content("ok", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~LoadServer() {
    server.stop();
    thread.join();
  }
};

vb::bench::Sample measure(const std::vector<std::string>& argv, std::size_t pages, LoadServer& server) {
  server.reports.reset();
  return vb::bench::spawn_and_measure(argv, environ, [&] { return server.reports.wait_loads(pages, 60s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return run_child(std::stoi(argv[2]), argv[3], argv[4]);
  const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 5;
  LoadServer server;
  if (server.port <= 0) return 1;
  const std::string origin = fmt::format("http://127.0.0.1:{}", server.port);
  const std::string self = fs::read_symlink("/proc/self/exe");
  const bool have_minibrowser = fs::exists(kMiniBrowser);

  fmt::print("start-up, median of {} runs, the platform layer and MiniBrowser taking turns run by run\n", runs);
  std::vector<std::pair<std::string, vb::bench::RunFn>> setups;
  for (const bool ours : {true, false}) {
    if (!ours && !have_minibrowser) {
      fmt::print("MiniBrowser not found at {}\n", kMiniBrowser);
      continue;
    }
    const std::string name = ours ? "Vellumbrook host, store per view" : "MiniBrowser, tabs";
    setups.emplace_back(name, [&, ours](int n, const fs::path& data) {
      std::vector<std::string> cmd;
      if (ours) {
        cmd = {self, "--child", std::to_string(n), origin, data.string()};
      } else {
        cmd = {kMiniBrowser};
        for (int i = 0; i < n; ++i) cmd.push_back(fmt::format("{}/page.html?i={}", origin, i));
      }
      return measure(cmd, static_cast<std::size_t>(n), server);
    });
  }
  vb::bench::print_compared(setups, runs, /*idle_cpu=*/false);
  return 0;
}
