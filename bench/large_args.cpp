// Another account page's round trip while a page sends the largest
// arguments it can, as fast as it can. In one program stack (the platform
// layer, the router with the access policy and the command table, the
// application over a signed-in profile with six accounts), account page
// wa-default makes set_unread_count calls one after the other, its round
// trip measured as bench_roundtrip measures it; in turns, run by run,
// account page wa-acct-1 keeps four calls going (each answered call followed
// at once by the next) with:
// - nothing (alone);
// - contacts_backup_reply, a command it may call, with arguments of exactly
//   the most that command takes: one long text, or a list of small objects
//   (the most values for the size);
// - get_settings, a command it may not call, with arguments of the most
//   that would cross to the program (the size of a small command's), and of
//   the most a call may carry at all.
// Printed: each case's median over the runs and 99th percentile over all
// its calls, its ratio to alone, and the flood's calls and how they were
// answered.
//
//   bench_large_args [calls] [runs] [case]   (default 1000 calls a run, 5 runs;
//                                             every case, else those whose name
//                                             holds |case|, beside alone;
//                                             inside scripts/with-session.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/call_sizes.h"
#include "process_memory.h"
#include "program_stack.h"

namespace {

struct Case {
  std::string name;
  std::string make_args;  // JS expression of the flooding page's arguments, or empty
  std::string command;
  vb::bench::TurnFigures figures;
  std::map<std::string, long long> answers;  // answer -> count
};

// The JS of an argument record of exactly |bytes| of JSON text for
// contacts_backup_reply: {reqId, ok, data} with |data| one text or a list of
// {"a":1}; the request id pads it to the size.
std::string reply_args(std::size_t bytes, bool list) {
  return fmt::format(R"JS((() => {{
      const size = (a) => JSON.stringify(a).length;
      const base = size({{reqId: 'r', ok: true, data: {}}});
      const data = {};
      const args = {{reqId: 'r', ok: true, data}};
      args.reqId += 'p'.repeat({} - size(args));
      return args;
    }})())JS",
                     list ? "[]" : "''",
                     list ? fmt::format("new Array(Math.floor(({} - base + 1) / 8)).fill({{a: 1}})", bytes)
                          : fmt::format("'x'.repeat({} - base)", bytes),
                     bytes);
}

std::string pad_args(std::size_t bytes) {
  return fmt::format("(() => {{ const a = {{pad: ''}}; a.pad = 'x'.repeat({} - JSON.stringify(a).length); return a; }})()",
                     bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::stoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  char tmpl[] = "/tmp/vb-bench-la-XXXXXX";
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
    const std::size_t file = vb::framework::max_args_bytes("contacts_backup_reply");
    const std::size_t small = vb::framework::max_args_bytes("get_settings");
    std::vector<Case> cases = {
        {"alone", "", "", {}, {}},
        {fmt::format("contacts_backup_reply, one text of {} B", file), reply_args(file, false),
         "contacts_backup_reply", {}, {}},
        {fmt::format("contacts_backup_reply, a list of {} B", file), reply_args(file, true), "contacts_backup_reply",
         {}, {}},
        {fmt::format("get_settings (refused), {} B", small), pad_args(small), "get_settings", {}, {}},
        {fmt::format("get_settings (refused), {} B", file), pad_args(file), "get_settings", {}, {}},
    };

    if (!only.empty())
      std::erase_if(cases, [&](const Case& c) { return !c.make_args.empty() && c.name.find(only) == std::string::npos; });
    auto measure = [&](int n) -> vb::Result<std::vector<double>> {
      return vb::bench::unread_round_trips(s, "wa-default", n);
    };
    // The flood runs from before the first measured call until the last one
    // is answered: four loops, each sending its next call as the last is
    // answered. Its arguments are made once; the page's JSON text of them
    // is made for every call, as a page's is.
    auto run_case = [&](Case& c, int n) -> vb::Result<std::vector<double>> {
      std::optional<vb::Result<nlohmann::json>> flood;
      if (!c.make_args.empty()) {
        auto started = s.host().eval_with_result("wa-acct-1", fmt::format(R"JS(
          const invoke = window.__VELLUM__.core.invoke;
          const args = {};
          window.__stopFlood = false;
          const answers = {{}};
          const loop = async () => {{
            while (!window.__stopFlood) {{
              const answer = await invoke('{}', args).then((v) => 'answered ' + JSON.stringify(v), (e) => e.message);
              answers[answer] = (answers[answer] || 0) + 1;
              window.__floodAnswers = answers;
              // A call refused in the page's own process is answered at
              // once: the page yields once a call, so that it can be told
              // to stop.
              await new Promise((r) => {{ const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); }});
            }}
          }};
          await Promise.all([loop(), loop(), loop(), loop()]);
          return answers;
        )JS", c.make_args, c.command), [&](vb::Result<nlohmann::json> r) { flood = std::move(r); });
        if (!started) return vb::fail(started.error());
        // The flood is under way before the first measured call.
        s.host().pump_until([] { return false; }, std::chrono::milliseconds(500));
      }
      auto v = measure(n);
      if (!c.make_args.empty()) {
        static_cast<void>(s.host().eval("wa-acct-1", "window.__stopFlood = true;"));
        if (!s.host().pump_until([&] { return flood.has_value(); }, std::chrono::seconds(600))) {
          auto so_far = s.run("wa-acct-1", "return window.__floodAnswers || null;", std::chrono::seconds(10));
          return vb::fail(vb::Errc::timeout, fmt::format("the flood did not stop; its answers: {}",
                                                         so_far ? so_far->dump() : so_far.error().message));
        }
        if (!*flood) return vb::fail(flood->error());
        for (const auto& [answer, count] : flood->value().items()) c.answers[answer] += count.get<long long>();
      }
      return v;
    };

    if (auto warm = measure(200); !warm) {
      fmt::print(stderr, "{}\n", warm.error().message);
      return 1;
    }
    if (!vb::bench::run_in_turns(cases, runs, calls, run_case)) status = 1;
    if (status == 0) {
      fmt::print("another account page's round trip (set_unread_count) beside wa-acct-1's largest calls, {} runs of {} "
                 "calls a case, the cases taking turns\n",
                 runs, calls);
      const double alone = vb::bench::median(cases.front().figures.medians);
      for (auto& c : cases) {
        const std::string line = fmt::format("  {:<52} {} ({:.2f}x)", c.name, c.figures.summary(6),
                                             vb::bench::median(c.figures.medians) / alone);
        fmt::print("{}\n", line);
        for (const auto& [answer, count] : c.answers) fmt::print("      flood: {} x {}\n", count, answer);
      }
    }
  }
  std::filesystem::remove_all(tmpl);
  return status;
}
