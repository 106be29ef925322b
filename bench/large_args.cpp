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
//   the most a call may carry at all;
// - contacts_backup_call, a command of the settings window's, with the most
//   arguments it takes: the engine carries each call's 8 MiB to the
//   program's main thread, which refuses it by its caller, unread. No call
//   of that size can cost the program less: the floor of the large cases.
// Alone is taken in turns with every case, just before it, run by run.
// Printed: each case's median over the runs, its mean and 99th percentile
// over all its calls, its ratios to alone, and the flood's calls and how
// they were answered.
//
//   bench_large_args [calls] [runs] [case]   (default 1000 calls a run, 5 runs;
//                                             every case, else those whose name
//                                             holds |case|, beside alone;
//                                             inside scripts/with-session.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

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
  // The process's resident memory before the flood and once it has settled
  // after it, in kB, run by run; and the flood's calls a run.
  std::vector<double> rss_before_kb, rss_after_kb, flood_calls;
  // The pages that flood: wa-acct-1, or wa-acct-2 as well.
  std::vector<std::string> flooders = {"wa-acct-1"};
  // The most resident memory while it floods, in kB, run by run.
  std::vector<double> rss_peak_kb;
};

Case make_case(std::string name, std::string make_args, std::string command,
               std::vector<std::string> flooders = {"wa-acct-1"}) {
  Case c;
  c.name = std::move(name);
  c.make_args = std::move(make_args);
  c.command = std::move(command);
  c.flooders = std::move(flooders);
  return c;
}

// This process's resident set size in kB: the whole program's stack runs
// in it.
double resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  return -1;
}

// Every command an account page may call, with arguments as its page sends
// them: the flood of the "commands" set.
std::vector<std::pair<std::string, std::string>> account_page_commands() {
  return {
      {"activate_notification_window", "{accountId: 'acct-1'}"},
      {"ai_explain_meaning", "{messages: [{text: 'hello', fromMe: false}], outputLang: 'en'}"},
      {"ai_proxy", "{body: {model: 'm', messages: []}}"},
      {"ai_suggest_reply", "{messages: [{text: 'hello', fromMe: false}], replyLang: 'en', engine: 'chatgpt'}"},
      {"common_phrases_pull", "{since: 0}"},
      {"common_phrases_push", "{payload: {items: []}}"},
      {"contacts_backup_progress", "{reqId: 'r', current: 1, total: 2}"},
      {"contacts_backup_reply", "{reqId: 'r', ok: true, data: null}"},
      {"cycle_account_tab", "{delta: 1}"},
      {"detect_language", "{text: 'hello, how are you today?'}"},
      {"dlog", "{msg: 'a line of the page'}"},
      {"fetch_fx_rates", "{base: 'USD'}"},
      {"fetch_inline_button_config", "{}"},
      {"followup_open_chat", "{accountId: 'acct-1', query: 'Ada'}"},
      {"followup_todos_pull", "{since: 0}"},
      {"followup_todos_push", "{payload: {items: []}}"},
      {"load_page_feature", "{name: 'converter'}"},
      {"notification_click", "{chatId: 'c1', messageText: 'hello'}"},
      {"notify", "{title: 'Ada', body: 'hello'}"},
      {"open_external_url", "{url: 'https://example.com/'}"},
      {"open_settings", "{panel: 'general'}"},
      {"save_quick_phrases", "{phrasesJson: '[]'}"},
      {"set_chat_history_engine", "{engine: 'bing'}"},
      {"set_page_zoom", "{zoom: 1}"},
      {"set_profile_name", "{name: 'Ada'}"},
      {"set_unread_count", "{count: 4}"},
      {"sign_out_flushed", "{round: 1}"},
      {"translate_text", "{text: 'hello', sourceLang: 'auto', targetLang: 'de', engine: 'google'}"},
      {"plugin:notification|is_permission_granted", "{}"},
      {"plugin:notification|notify", "{options: {title: 'Ada', body: 'hello'}}"},
  };
}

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
  // With a time: the other page calls for that many seconds a case (as
  // many calls as that takes) instead of |calls| calls.
  const int seconds = argc > 4 ? std::max(1, std::stoi(argv[4])) : 0;
  // After each flood, how long the program is left to settle before its
  // memory is read.
  constexpr auto kSettle = std::chrono::seconds(3);
  char tmpl[] = "/tmp/vb-bench-la-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  int status = 0;
  {
    auto stack = vb::bench::signed_in_stack(tmpl, vb::config::ServiceConfig{});
    if (!stack) return 1;
    auto& s = *stack;
    for (const char* label : {"wa-default", "wa-acct-1", "wa-acct-2"}) {
      if (auto opened = s.open(label, vb::platform::PageSource::url(s.messaging_url())); !opened) {
        fmt::print(stderr, "{}\n", opened.error().message);
        return 1;
      }
    }
    const std::size_t file = vb::framework::max_args_bytes("contacts_backup_reply");
    const std::size_t small = vb::framework::max_args_bytes("get_settings");
    std::vector<Case> cases = {
        make_case("alone", "", ""),
        make_case(fmt::format("contacts_backup_reply, one text of {} B", file), reply_args(file, false),
                  "contacts_backup_reply"),
        make_case(fmt::format("contacts_backup_reply, a list of {} B", file), reply_args(file, true),
                  "contacts_backup_reply"),
        make_case(fmt::format("get_settings (refused), {} B", small), pad_args(small), "get_settings"),
        make_case(fmt::format("get_settings (refused), {} B", file), pad_args(file), "get_settings"),
        make_case(fmt::format("contacts_backup_call (refused, the floor), {} B", file), pad_args(file),
                  "contacts_backup_call"),
        make_case(fmt::format("contacts_backup_reply, a list of {} B, two pages", file), reply_args(file, true),
                  "contacts_backup_reply", {"wa-acct-1", "wa-acct-2"}),
    };
    // "commands": every command an account page may call instead.
    if (only == "commands") {
      cases.resize(1);
      for (const auto& [command, args] : account_page_commands())
        cases.push_back(make_case(command, args, command));
    } else if (!only.empty()) {
      std::erase_if(cases, [&](const Case& c) { return !c.make_args.empty() && c.name.find(only) == std::string::npos; });
    }
    auto measure = [&](int n) -> vb::Result<std::vector<double>> {
      if (seconds == 0) return vb::bench::unread_round_trips(s, "wa-default", n);
      s.delegate().arrivals.clear();
      auto page = s.run("wa-default", fmt::format(R"JS(
        const invoke = window.__VELLUM__.core.invoke;
        const end = performance.now() + {};
        let i = 0;
        while (performance.now() < end) await invoke('set_unread_count', {{count: 3 + (i++ % 2)}});
        return 0;
      )JS", seconds * 1000));
      if (!page) return vb::fail(page.error());
      return vb::bench::intervals_us(s.delegate().arrivals["set_unread_count"]);
    };
    // The flood runs from before the first measured call until the last one
    // is answered: four loops, each sending its next call as the last is
    // answered. Its arguments are made once; the page's JSON text of them
    // is made for every call, as a page's is.
    auto run_case = [&](Case& c, int n) -> vb::Result<std::vector<double>> {
      std::map<std::string, std::optional<vb::Result<nlohmann::json>>> floods;
      c.rss_before_kb.push_back(resident_kb());
      // Sampled every 50 ms while the case runs.
      double peak_kb = c.rss_before_kb.back();
      const guint sampler = g_timeout_add(
          50,
          [](gpointer d) -> gboolean {
            auto* peak = static_cast<double*>(d);
            *peak = std::max(*peak, resident_kb());
            return G_SOURCE_CONTINUE;
          },
          &peak_kb);
      struct StopSampler {
        guint id;
        ~StopSampler() { g_source_remove(id); }
      } stop_sampler{sampler};
      for (const auto& flooder : c.make_args.empty() ? std::vector<std::string>{} : c.flooders) {
        auto& flood = floods[flooder];
        auto started = s.host().eval_with_result(flooder, fmt::format(R"JS(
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
        )JS", c.make_args, c.command), [&flood](vb::Result<nlohmann::json> r) { flood = std::move(r); });
        if (!started) return vb::fail(started.error());
      }
      // The flood is under way before the first measured call.
      if (!floods.empty()) s.host().pump_until([] { return false; }, std::chrono::milliseconds(500));
      auto v = measure(n);
      long long made = 0;
      for (auto& [flooder, flood] : floods) {
        static_cast<void>(s.host().eval(flooder, "window.__stopFlood = true;"));
        if (!s.host().pump_until([&] { return flood.has_value(); }, std::chrono::seconds(600))) {
          auto so_far = s.run(flooder, "return window.__floodAnswers || null;", std::chrono::seconds(10));
          return vb::fail(vb::Errc::timeout, fmt::format("the flood did not stop; its answers: {}",
                                                         so_far ? so_far->dump() : so_far.error().message));
        }
        if (!*flood) return vb::fail(flood->error());
        for (const auto& [answer, count] : flood->value().items()) {
          c.answers[answer] += count.get<long long>();
          made += count.get<long long>();
        }
      }
      if (!floods.empty()) c.flood_calls.push_back(static_cast<double>(made));
      c.rss_peak_kb.push_back(peak_kb);
      s.host().pump_until([] { return false; }, kSettle);
      c.rss_after_kb.push_back(resident_kb());
      return v;
    };

    if (auto warm = vb::bench::unread_round_trips(s, "wa-default", 200); !warm) {
      fmt::print(stderr, "{}\n", warm.error().message);
      return 1;
    }
    // Alone just before every other case, run by run, so that each case has
    // an alone beside it under the same load.
    std::vector<Case> turns;
    for (std::size_t i = 1; i < cases.size(); ++i) {
      turns.push_back(std::move(cases.front()));
      turns.push_back(std::move(cases[i]));
      if (vb::bench::run_in_turns(turns, runs, calls, run_case)) {
        cases.front() = std::move(turns[0]);
        cases[i] = std::move(turns[1]);
        turns.clear();
        continue;
      }
      status = 1;
      break;
    }
    if (status == 0) {
      fmt::print("another account page's round trip (set_unread_count) beside wa-acct-1's calls, four in flight, {} "
                 "runs of {} a case, the cases taking turns\n",
                 runs, seconds ? fmt::format("{} s", seconds) : fmt::format("{} calls", calls));
      const double alone = vb::bench::median(cases.front().figures.medians);
      const auto mean_p99 = [](const std::vector<double>& all) {
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (const double v : sorted) sum += v;
        return std::pair{sorted.empty() ? 0.0 : sum / static_cast<double>(sorted.size()),
                         vb::bench::percentile(sorted, 0.99)};
      };
      const auto [alone_mean, alone_p99] = mean_p99(cases.front().figures.all_us);
      for (auto& c : cases) {
        const auto [mean, p99] = mean_p99(c.figures.all_us);
        std::vector<double> grew;
        std::vector<double> peak;
        for (std::size_t r = 0; r < c.rss_after_kb.size(); ++r) {
          grew.push_back(c.rss_after_kb[r] - c.rss_before_kb[r]);
          peak.push_back(c.rss_peak_kb[r] - c.rss_before_kb[r]);
        }
        const std::string line =
            fmt::format("  {:<52} {} ({:.2f}x); mean {:.0f} us ({:.2f}x), p99 {:.1f} ms ({:.2f}x); resident {:.0f} MB "
                        "before, {:+.1f} MB at the most while it ran, {:+.1f} MB {} s after (medians), {:.0f} flood "
                        "calls a run",
                        c.name, c.figures.summary(6), vb::bench::median(c.figures.medians) / alone, mean,
                        mean / alone_mean, p99 / 1000, p99 / alone_p99,
                        vb::bench::median(c.rss_before_kb) / 1024, vb::bench::median(peak) / 1024,
                        vb::bench::median(grew) / 1024,
                        kSettle.count(), c.flood_calls.empty() ? 0.0 : vb::bench::median(c.flood_calls));
        fmt::print("{}\n", line);
        for (const auto& [answer, count] : c.answers)
          fmt::print("      flood: {} x {}\n", count, answer.size() > 200 ? answer.substr(0, 200) + "..." : answer);
      }
    }
  }
  std::filesystem::remove_all(tmpl);
  return status;
}
