// What an account page's changing saves cost the others. In one program
// stack (the platform layer, the router with the access policy and the
// command table, the application over a signed-in profile with six
// accounts), account page wa-default makes set_unread_count calls and the
// settings window get_settings calls, each one after the other, their round
// trips measured as bench_roundtrip measures them; in turns, run by run,
// account page wa-acct-1 keeps four saves in flight (each answered save
// followed at once by the next) that change the record every time:
// - nothing (alone);
// - save_quick_phrases with two lists of the largest size the record keeps
//   (the most phrases, the merged list just under its byte bound), in turn;
// - set_chat_history_engine with two engines in turn.
// Printed: for each case and each of the two measured pages the median over
// the runs and the 99th percentile over all its calls, the ratio to alone,
// and the saves answered and the writes made (settings.json replaced) a run.
//
//   bench_page_saves [calls] [runs]   (default 1000 calls a run, 5 runs;
//                                      inside scripts/with-session.sh)

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "program_stack.h"
#include "settings/quick_phrases.h"

namespace {

struct Case {
  std::string name;
  std::string make_args;  // JS: a function of the save's number that gives its arguments, or empty
  std::string command;
  vb::bench::TurnFigures figures;           // the other account page
  vb::bench::TurnFigures settings_figures;  // the settings window
  std::vector<double> saves, writes;        // a run
};

// The two lists in turn: the most phrases the record keeps, each text as
// long as keeps the list under its byte bound, the same ids in both and
// those of the profile's own phrases among them (a
// page's save merges into the stored list by id, the newer wins: each
// save is newer than the one before) and the texts differing, so that
// every save changes the record.
std::string phrase_args() {
  return fmt::format(R"JS((() => {{
      const make = (len, n) => Array.from({{length: {}}}, (_, i) => ({{
        id: 'phrase-' + i, text: (n % 2 ? 'b' : 'a').repeat(len), order: i, updatedAt: 1700000000000 + n}}));
      let len = 0;
      return (n) => {{
        if (!len) {{
          len = 1;
          while (JSON.stringify(make(len * 2, 0)).length < {}) len *= 2;
          for (let step = len / 2; step >= 1; step /= 2)
            if (JSON.stringify(make(len + step, 0)).length < {}) len += step;
        }}
        return {{phrasesJson: JSON.stringify(make(len, n))}};
      }};
    }})())JS",
                     vb::settings::kMaxPhrases, vb::settings::kMaxPhrasesJsonBytes - 2000,
                     vb::settings::kMaxPhrasesJsonBytes - 2000);
}

// The times a file of a folder was replaced by a rename (as every write of
// the settings is), counted by an inotify watch on the folder.
class WriteCounter {
 public:
  WriteCounter(const std::filesystem::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) static_cast<void>(::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO));
    thread_ = std::thread([this] {
      alignas(inotify_event) char buf[4096];
      while (!stop_.load()) {
        const ssize_t n = fd_ >= 0 ? ::read(fd_, buf, sizeof buf) : -1;
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->len > 0 && name_ == e->name) ++writes_;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    });
  }
  ~WriteCounter() {
    stop_.store(true);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  WriteCounter(const WriteCounter&) = delete;
  WriteCounter& operator=(const WriteCounter&) = delete;
  [[nodiscard]] long long writes() const { return writes_.load(); }

 private:
  std::string name_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long long> writes_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::stoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  char tmpl[] = "/tmp/vb-bench-ps-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  int status = 0;
  {
    auto stack = vb::bench::signed_in_stack(tmpl, vb::config::ServiceConfig{});
    if (!stack) return 1;
    auto& s = *stack;
    for (const auto& [label, page] :
         {std::pair{"settings", vb::platform::PageSource::asset("index.html")},
          std::pair{"wa-default", vb::platform::PageSource::url(s.messaging_url())},
          std::pair{"wa-acct-1", vb::platform::PageSource::url(s.messaging_url())}}) {
      if (auto opened = s.open(label, page); !opened) {
        fmt::print(stderr, "{}\n", opened.error().message);
        return 1;
      }
    }
    std::vector<Case> cases = {
        {"alone", "", "", {}, {}, {}, {}},
        {"save_quick_phrases, two lists of the largest size in turn", phrase_args(), "save_quick_phrases", {}, {}, {}, {}},
        {"set_chat_history_engine, two engines in turn", "(n) => ({engine: n % 2 ? 'bing' : 'yandex'})",
         "set_chat_history_engine", {}, {}, {}, {}},
    };
    // The settings window's round trips of |n| get_settings calls, sorted.
    auto settings_round_trips = [&](int n) -> vb::Result<std::vector<double>> {
      s.delegate().arrivals.clear();
      auto page = s.run("settings", fmt::format(R"JS(
        const invoke = window.__VELLUM__.core.invoke;
        for (let i = 0; i < {}; i++) await invoke('get_settings', {{}});
        return 0;
      )JS", n));
      if (!page) return vb::fail(page.error());
      return vb::bench::intervals_us(s.delegate().arrivals["get_settings"]);
    };
    // A run of one case: the flood from before the first measured call
    // until the last one is answered, first beside the account page's
    // calls, then beside the settings window's.
    auto run_case = [&](Case& c, int n) -> vb::Result<std::vector<double>> {
      std::optional<vb::Result<nlohmann::json>> flood;
      std::optional<WriteCounter> counter;
      if (!c.make_args.empty()) {
        counter.emplace(s.app().data_dir(), "settings.json");
        auto started = s.host().eval_with_result("wa-acct-1", fmt::format(R"JS(
          const invoke = window.__VELLUM__.core.invoke;
          const make = {};
          window.__stopFlood = false;
          let n = 0;
          let answered = 0;
          const failures = {{}};
          const loop = async () => {{
            while (!window.__stopFlood) {{
              const i = n++;
              await invoke('{}', make(i)).then(() => answered++, (e) => {{ failures[e.message] = (failures[e.message] || 0) + 1; }});
            }}
          }};
          await Promise.all([loop(), loop(), loop(), loop()]);
          return {{answered, failures}};
        )JS", c.make_args, c.command), [&](vb::Result<nlohmann::json> r) { flood = std::move(r); });
        if (!started) return vb::fail(started.error());
        s.host().pump_until([] { return false; }, std::chrono::milliseconds(500));
      }
      auto v = vb::bench::unread_round_trips(s, "wa-default", n);
      auto w = settings_round_trips(n);
      if (!c.make_args.empty()) {
        static_cast<void>(s.host().eval("wa-acct-1", "window.__stopFlood = true;"));
        if (!s.host().pump_until([&] { return flood.has_value(); }, std::chrono::seconds(600)))
          return vb::fail(vb::Errc::timeout, "the flood did not stop");
        if (!*flood) return vb::fail(flood->error());
        if (!flood->value()["failures"].empty())
          fmt::print(stderr, "{}: refused saves: {}\n", c.name, flood->value()["failures"].dump());
        c.saves.push_back(flood->value()["answered"].get<double>());
        c.writes.push_back(static_cast<double>(counter->writes()));
      }
      if (!w) return vb::fail(w.error());
      if (w->size() + 1 != static_cast<std::size_t>(n))
        return vb::fail(vb::Errc::internal, fmt::format("{} of {} get_settings calls arrived", w->size() + 1, n));
      c.settings_figures.medians.push_back(vb::bench::median(*w));
      c.settings_figures.all_us.insert(c.settings_figures.all_us.end(), w->begin(), w->end());
      return v;
    };

    if (auto warm = vb::bench::unread_round_trips(s, "wa-default", 200); !warm) {
      fmt::print(stderr, "{}\n", warm.error().message);
      return 1;
    }
    if (!vb::bench::run_in_turns(cases, runs, calls, run_case)) status = 1;
    if (status == 0) {
      fmt::print("round trips beside wa-acct-1's changing saves, four in flight, {} runs of {} calls a case, the cases "
                 "taking turns\n",
                 runs, calls);
      const double alone = vb::bench::median(cases.front().figures.medians);
      const double settings_alone = vb::bench::median(cases.front().settings_figures.medians);
      for (auto& c : cases) {
        fmt::print("  {}\n", c.name);
        fmt::print("    account page set_unread_count: {} ({:.2f}x)\n", c.figures.summary(6),
                   vb::bench::median(c.figures.medians) / alone);
        fmt::print("    settings window get_settings:     {} ({:.2f}x)\n", c.settings_figures.summary(6),
                   vb::bench::median(c.settings_figures.medians) / settings_alone);
        if (!c.saves.empty())
          fmt::print("    saves answered a run: {:.0f}, settings.json written a run: {:.0f} (medians)\n",
                     vb::bench::median(c.saves), vb::bench::median(c.writes));
      }
    }
  }
  std::filesystem::remove_all(tmpl);
  return status;
}
