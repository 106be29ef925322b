// Another account page's round trip while a page sends notifications as
// fast as it can. In one program stack (the platform layer with the
// session's notification server, the router with the access policy and
// the notification door, the application over a profile with a settings
// file and six accounts, notifications on and no window in front), account
// page wa-default makes set_unread_count calls one after the other, and
// its round trip is measured as bench_roundtrip measures it; the cases take
// turns run by run:
// - alone;
// - beside wa-acct-1 sending, one call after the other until the measured
//   calls are done, "plugin:notification|batch" with the most entries a
//   batch may hold and "notify", in turns (each notification passes the
//   program's gates and its account's allowance; the ones within it go to
//   the notification server);
// - beside wa-acct-1 sending batches of 2,000 entries (refused whole).
// Printed: each case's median over the runs and 99th percentile over all
// its calls, and the flood's calls and notifications shown.
//
//   bench_notify_flood [calls] [runs]   (default 2000 calls a run, 5 runs;
//                                        inside scripts/with-session.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "framework/router.h"
#include "process_memory.h"
#include "profile_files.h"
#include "program_stack.h"

namespace {

struct Case {
  std::string name;
  std::string flood;  // the flooding page's loop body, or empty
  vb::bench::TurnFigures figures;
  long long flood_calls = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::stoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  char tmpl[] = "/tmp/vb-bench-nf-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  int status = 0;
  {
    auto stack = vb::bench::signed_in_stack(tmpl, vb::config::ServiceConfig{});
    if (!stack) return 1;
    auto& s = *stack;
    for (const char* label : {"wa-default", "wa-acct-1"}) {
      if (auto opened = s.open(label, vb::platform::PageSource::url(s.messaging_url())); !opened) {
        fmt::print(stderr, "{}\n", opened.error().message);
        return 1;
      }
    }
    const std::string full_batch = [] {
      std::string entries;
      for (std::size_t i = 0; i < vb::kMaxNotificationBatch; ++i)
        entries += fmt::format("{}{{title: 'Flood {}', body: 'x'.repeat(200)}}", i ? ", " : "", i);
      return entries;
    }();
    std::vector<Case> cases = {
        {"alone", "", {}, 0},
        {"beside a page's notifications", fmt::format(R"JS(
          await invoke('plugin:notification|batch', {{notifications: [{}]}});
          await invoke('notify', {{title: 'Flood', body: 'x'.repeat(200)}});
          n += {};)JS", full_batch, vb::kMaxNotificationBatch + 1), {}, 0},
        {"beside a page's over-bound batches", fmt::format(R"JS(
          await invoke('plugin:notification|batch', {{notifications: new Array({}).fill({{title: 'F'}})}})
            .catch(() => null);
          n += 1;)JS", 2000), {}, 0},
    };

    // The measured page's calls; the arrivals give the round trips.
    auto measure = [&](int n) -> vb::Result<std::vector<double>> {
      return vb::bench::unread_round_trips(s, "wa-default", n);
    };
    // One case: the flood (if any) runs from before the first measured call
    // until the last one is answered.
    auto run_case = [&](Case& c, int n) -> vb::Result<std::vector<double>> {
      std::optional<vb::Result<nlohmann::json>> flood;
      if (!c.flood.empty()) {
        auto started = s.host().eval_with_result("wa-acct-1", fmt::format(R"JS(
          const invoke = window.__VELLUM__.core.invoke;
          window.__stopFlood = false;
          let n = 0;
          while (!window.__stopFlood) {{ {} }}
          return n;
        )JS", c.flood), [&](vb::Result<nlohmann::json> r) { flood = std::move(r); });
        if (!started) return vb::fail(started.error());
      }
      auto v = measure(n);
      if (!c.flood.empty()) {
        static_cast<void>(s.host().eval("wa-acct-1", "window.__stopFlood = true;"));
        if (!s.host().pump_until([&] { return flood.has_value(); }, std::chrono::seconds(600)))
          return vb::fail(vb::Errc::timeout, "the flood did not stop");
        if (!*flood) return vb::fail(flood->error());
        c.flood_calls += flood->value().get<long long>();
      }
      return v;
    };

    if (auto warm = measure(200); !warm) {
      fmt::print(stderr, "{}\n", warm.error().message);
      return 1;
    }
    if (!vb::bench::run_in_turns(cases, runs, calls, run_case)) status = 1;
    if (status == 0) {
      fmt::print("another account page's round trip (set_unread_count), {} runs of {} calls a case, the cases taking "
                 "turns\n",
                 runs, calls);
      for (auto& c : cases) {
        std::string line = fmt::format("  {:<36} {}", c.name, c.figures.summary(5));
        if (!c.flood.empty()) line += fmt::format(", flood: {} notifications asked", c.flood_calls);
        fmt::print("{}\n", line);
      }
      // What the program's log says the door let through and held back.
      std::size_t shown = 0, held = 0;
      if (const auto path = vb::log::log_file_path()) {
        std::ifstream in(*path);
        for (std::string l; std::getline(in, l);) {
          shown += l.find("notify::show dispatched") != std::string::npos;
          held += l.find("commands::notify: more than") != std::string::npos;
        }
      }
      fmt::print("  notifications shown: {}; seconds in which the account's allowance was spent: {}\n", shown, held);
    }
  }
  std::filesystem::remove_all(tmpl);
  return status;
}
