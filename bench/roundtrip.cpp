// Round trip of a command: page -> native -> page, calls made one after
// another from page JavaScript through window.__VELLUM__.core.invoke. The
// native side timestamps each call's arrival; the time between two arrivals
// is one full round trip (answer to the page, promise resolved, next call
// sent).
//
// In one program stack (the platform layer, the router with the access
// policy and the command table, the application over a profile with a
// settings file and six accounts), four paths take turns batch by batch:
// - the floor from a local page: "ping", answered at once before the router
//   (what the web-view layer itself costs);
// - get_theme from the lock window's local page (router, policy, caller
//   rule, argument reader, a command that reads the settings);
// - the floor from an account page of the loopback messaging origin;
// - set_unread_count from that account page, judged by the access policy as
//   the real messaging page is (the call the hidden pages make most).
// Each batch gives a median; printed are the median over the runs of each
// path, the 99th percentile over all its calls, and the ratio of each
// command to the floor of its page, run by run.
//
//   bench_roundtrip [calls] [runs]   (default 2000 calls a batch, 5 runs;
//                                     inside scripts/with-session.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "process_memory.h"
#include "profile_files.h"
#include "program_stack.h"

namespace {

struct Path {
  std::string name;
  std::string label;    // the calling web view
  std::string command;
  std::string args;     // a JavaScript object
  std::vector<double> medians;
  std::vector<double> all_us;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::stoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  char tmpl[] = "/tmp/vb-bench-rt-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  int status = 0;
  {
    auto stack = vb::bench::signed_in_stack(tmpl, vb::config::ServiceConfig{});
    if (!stack) return 1;
    auto& s = *stack;
    for (const auto& [label, page] : {std::pair{"lock", vb::platform::PageSource::asset("lock.html")},
                                      std::pair{"wa-default", vb::platform::PageSource::url(s.messaging_url())}}) {
      if (auto opened = s.open(label, page); !opened) {
        fmt::print(stderr, "{}\n", opened.error().message);
        return 1;
      }
    }
    std::vector<Path> paths = {
        {"floor, local page (ping)", "lock", "ping", "{}", {}, {}},
        {"get_theme from the lock window", "lock", "get_theme", "{}", {}, {}},
        {"floor, account page (ping)", "wa-default", "ping", "{}", {}, {}},
        {"set_unread_count from an account page", "wa-default", "set_unread_count", "{count: 3}", {}, {}},
    };
    auto batch = [&](const Path& p, int n) -> vb::Result<std::vector<double>> {
      s.delegate().arrivals.clear();
      auto page = s.run(p.label, fmt::format(R"JS(
        const invoke = window.__VELLUM__.core.invoke;
        for (let i = 0; i < {}; i++) await invoke('{}', {});
        return 0;
      )JS", n, p.command, p.args));
      if (!page) return vb::fail(page.error());
      auto v = vb::bench::intervals_us(s.delegate().arrivals[p.command]);
      if (v.size() + 1 != static_cast<std::size_t>(n))
        return vb::fail(vb::Errc::internal, fmt::format("{}: {} of {} calls arrived", p.name, v.size() + 1, n));
      return v;
    };
    for (const auto& p : paths) {
      if (auto warm = batch(p, 200); !warm) {
        fmt::print(stderr, "{}\n", warm.error().message);
        return 1;
      }
    }
    for (int r = 0; r < runs && status == 0; ++r) {
      for (auto& p : paths) {
        auto v = batch(p, calls + 1);
        if (!v) {
          fmt::print(stderr, "{}\n", v.error().message);
          status = 1;
          break;
        }
        p.medians.push_back(vb::bench::median(*v));
        p.all_us.insert(p.all_us.end(), v->begin(), v->end());
      }
    }
    if (status == 0) {
      fmt::print("round trip page -> native -> page, {} runs of {} calls a path, the paths taking turns\n", runs, calls);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        auto& p = paths[i];
        std::sort(p.all_us.begin(), p.all_us.end());
        std::string line = fmt::format("  {:<40} median {:>5.0f} us (runs: {:.0f}", p.name, vb::bench::median(p.medians),
                                       p.medians.front());
        for (std::size_t r = 1; r < p.medians.size(); ++r) line += fmt::format(", {:.0f}", p.medians[r]);
        line += fmt::format("), p99 {:.0f} us", vb::bench::percentile(p.all_us, 0.99));
        if (i % 2 == 1) {
          std::vector<double> ratios;
          for (std::size_t r = 0; r < p.medians.size(); ++r) ratios.push_back(p.medians[r] / paths[i - 1].medians[r]);
          line += fmt::format(", {:.2f}x its page's floor (median of the runs' ratios)", vb::bench::median(ratios));
        }
        fmt::print("{}\n", line);
      }
    }
  }
  std::filesystem::remove_all(tmpl);
  return status;
}
