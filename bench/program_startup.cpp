// Start-up benchmark of the real program: time from process start to the
// first account page loaded, and the memory (PSS) of the program with all
// its WebKit processes, for 1, 3 and 6 accounts, next to Debian's
// MiniBrowser loading the same pages as tabs in the same run.
//
//   bench_program_startup [runs] [idle] [settle=S] [window=S] [counts=1,3,6] [scripts] [direct]
//                                           (inside scripts/with-session.sh)
//
// The program and MiniBrowser take turns run by run (default 5 runs). Printed per setup, with
// the ratio to MiniBrowser: the first and the last page loaded, PSS and its
// anonymous share for all processes, and the anonymous share and number of
// the UI, web and network processes. With "idle", also the CPU time of all
// the processes over a window of 60 seconds that starts 40 seconds after the
// memory reading, once the pages have finished their start-up work (every
// account but the shown one is hidden; its page timers should cost next to
// nothing); the CPU time of the settling time is printed apart.
//
// The pages are the fake messaging page of the tests (tests/fixtures/
// messaging-page) from a loopback HTTP server, with one line added that
// reports the page's load event to the server. The program runs signed in
// (the session token goes into the session's keyring), with a temporary
// HOME and XDG folders per run; every account has its own data store.
// With "scripts", MiniBrowser also loads the page with the account-page
// scripts joined at the start of its head (no native side, so their calls to
// it fail): what the scripts cost by being there. With "direct", the program
// also takes a turn started without its launcher, as nobody starts it: with
// the engine's own allocator in its process instead of the system's, which
// the launcher switches it to (launcher/launcher.h).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "messaging_page.h"
#include "process_memory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vb::bench::kMiniBrowser;
using vb::bench::PageServer;
using vb::bench::write_text;

vb::bench::Sample measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::size_t pages, PageServer& server, vb::bench::IdleWindow idle) {
  server.reports.reset();
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return vb::bench::spawn_and_measure(argv, envp.data(), [&] { return server.reports.wait_loads(pages, 90s); },
                                      idle, [&] { return server.reports.requests(pages); });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  vb::bench::IdleWindow idle;
  std::vector<int> counts = {1, 3, 6};
  bool with_scripts = false;
  bool direct = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    try {
      if (i == 1 && std::all_of(arg.begin(), arg.end(), ::isdigit)) {
        runs = std::max(1, std::stoi(arg));
      } else if (arg == "idle") {
        idle = {40s, 60s};
      } else if (key == "settle" && !value.empty()) {
        idle.settle = std::chrono::seconds(std::stoi(value));
      } else if (key == "window" && !value.empty()) {
        idle.window = std::chrono::seconds(std::stoi(value));
      } else if (arg == "scripts") {
        with_scripts = true;
      } else if (arg == "direct") {
        direct = true;
      } else if (key == "counts" && !value.empty()) {
        counts.clear();
        std::istringstream list(value);
        for (std::string n; std::getline(list, n, ',');) counts.push_back(std::clamp(std::stoi(n), 1, 12));
      } else {
        throw std::invalid_argument(arg);
      }
    } catch (const std::exception&) {
      fmt::print(stderr, "usage: bench_program_startup [runs] [idle] [settle=S] [window=S] [counts=1,3,6] "
                          "[scripts] [direct]\n");
      return 2;
    }
  }
  const bool idle_cpu = idle.window.count() > 0;
  PageServer server(VB_MESSAGING_PAGE_DIR, VB_PAGE_SCRIPTS_DIR);
  if (server.port <= 0) return 1;
  const std::string origin = server.origin();
  vb::bench::SignedIn signed_in;
  if (!signed_in.error().empty()) {
    fmt::print(stderr, "the session token cannot be stored: {}\n", signed_in.error());
    return 1;
  }
  const bool have_minibrowser = fs::exists(kMiniBrowser);

  fmt::print("start-up of the program, median of {} runs, taking turns with MiniBrowser\n", runs);
  if (idle_cpu)
    fmt::print("idle window: {} s from {} s after the memory reading (the pages settle meanwhile), every account "
               "but the shown one hidden\n",
               idle.window.count(), idle.settle.count());
  std::vector<std::pair<std::string, vb::bench::RunFn>> setups;
  enum class Setup { program, direct_program, blank_page, scripted_tabs, tabs };
  for (const Setup setup :
       {Setup::program, Setup::direct_program, Setup::blank_page, Setup::scripted_tabs, Setup::tabs}) {
    if (setup == Setup::scripted_tabs && !with_scripts) continue;
    if (setup == Setup::direct_program && !direct) continue;
    const bool ours = setup == Setup::program || setup == Setup::direct_program;
    if (!ours && !have_minibrowser) {
      fmt::print("MiniBrowser not found at {}\n", kMiniBrowser);
      continue;
    }
    const std::string name = setup == Setup::direct_program ? "Vellumbrook, without its launcher"
                             : ours                          ? "Vellumbrook, signed in"
                             : setup == Setup::blank_page ? "MiniBrowser, blank local page"
                             : setup == Setup::scripted_tabs ? "MiniBrowser, tabs with the page scripts"
                                                             : "MiniBrowser, tabs";
    setups.emplace_back(name, [&, setup, ours](int n, const fs::path& root) {
      std::vector<std::string> cmd, env;
      if (ours) {
        cmd = {setup == Setup::direct_program
                   ? (fs::path(VB_PROGRAM).parent_path() / "lib" / "vellumbrook" / "vellumbrook").string()
                   : std::string(VB_PROGRAM)};
        env = vb::bench::prepare_profile(root, n, server, signed_in.store());
      } else {
        cmd = {kMiniBrowser, vb::bench::kMiniBrowserTakesCertificate};
        // The floor of a local page: an empty document that only reports
        // its load event.
        const auto blank = root / "blank.html";
        if (setup == Setup::blank_page)
          write_text(blank, fmt::format("<!doctype html><title>blank</title><script>addEventListener('load', () => "
                                        "fetch('{}/loaded', {{mode: 'no-cors'}}));</script>",
                                        origin));
        for (int i = 0; i < n; ++i)
          cmd.push_back(setup == Setup::blank_page      ? "file://" + blank.string()
                        : setup == Setup::scripted_tabs ? origin + "/?scripts"
                                                        : origin + "/");
        env = vb::bench::minibrowser_environment(root);
      }
      return measure(cmd, env, static_cast<std::size_t>(n), server, idle);
    });
  }
  vb::bench::print_compared(setups, runs, idle_cpu, counts);
  server.print_missing();
  return 0;
}
