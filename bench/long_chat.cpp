// What a chat of long messages costs the account page while the user looks
// at it and types: the CPU time (user and system, from /proc) of the real
// program's processes over a window in which nothing happens, and how late
// the user's keys reach the composer, with the page scripts and without.
//
//   bench_long_chat [runs] [chars=N] [messages=M] [lang=zh|en] [settle=S] [window=S]
//                   [keys=K] [rate=R] [program=PATH] [compare=PATH]...
//                                           (inside scripts/with-session.sh)
//
// The page is the fake messaging page of the tests with a chat open that
// holds M incoming messages (default 6) of N characters each (default
// 60,000; the service takes up to 65,536), in Chinese or English
// (bench/long_chat_page.js), served over HTTPS at the messaging origin the
// profile names, with the tests' certificate, so that the access policy
// admits the account page's calls as it does a user's (messaging_page.h).
// The program runs signed in with one account, as bench_program_startup
// starts it. Each run prints the contact's clock as the page showed it and
// whether the page's call was answered: the figures are the program's only
// when both are there. Once the page has loaded and had S
// seconds (default 30) to settle, the processes' CPU time is read over a
// window (default 60 s) in which nothing happens; then the composer is
// clicked and K keys (default 40, "hello there " over and over) are typed
// at R a second (default 8) through XTest on the session's display, as a
// user's keys come. The page notes when each key reached the composer's own
// keydown handler (the wall clock), and reports those times and what the
// composer then holds: a key's latency is that time less the moment the
// benchmark sent it.
//
// Setups, taking turns run by run (default 5 runs): the program; the same
// program without its page scripts (VB_BENCH_PAGE_SCRIPTS=none, a bench
// build's switch); the same without its scripts, the page ticking a clock of
// its own in the same box under the title (what any text changed once a
// second costs in this engine); each program named with "compare" (another
// build of it, such as the program before a change), as it is. "program"
// puts another build of the program in place of the first three.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "messaging_page.h"
#include "process_memory.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int runs = 5;
  int chars = 60000;
  int messages = 6;
  std::string lang = "zh";
  std::chrono::seconds settle{30};
  std::chrono::seconds window{60};
  int keys = 40;
  double rate = 8;
  std::string program = VB_PROGRAM;
  std::vector<std::string> compared;
};

// What the page reports: where its composer is, and the keys that reached it.
class ChatReports {
 public:
  struct Composer {
    int x = 0, y = 0;
    int view_height = 0;
    std::string clock;  // the contact's clock as the page showed it, "" for none
    std::string call;   // "answered", or why the page's call was not
  };
  struct Typed {
    std::vector<std::string> keys;
    std::vector<double> times;  // ms of the wall clock
    std::string text;
  };
  void reset() {
    composer.reset();
    typed.reset();
  }
  void routes(httplib::Server& server) {
    server.Get("/own-clock", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(own_clock ? "on" : "off", "text/plain");
    });
    server.Get("/composer", [this](const httplib::Request& req, httplib::Response& res) {
      const auto numbers = [&](const char* key) {
        std::vector<int> out;
        std::istringstream list(req.get_param_value(key));
        for (std::string n; std::getline(list, n, ',');) out.push_back(std::atoi(n.c_str()));
        return out;
      };
      const auto at = numbers("at");
      const auto view = numbers("view");
      if (at.size() == 2 && view.size() == 2)
        composer.set(Composer{at[0], at[1], view[1], req.get_param_value("clock"), req.get_param_value("call")});
      res.set_content("ok", "text/plain");
    });
    server.Post("/typed", [this](const httplib::Request& req, httplib::Response& res) {
      const auto j = nlohmann::json::parse(req.body, nullptr, false);
      Typed t;
      if (j.is_object() && j.value("keys", nlohmann::json()).is_array() && j.value("times", nlohmann::json()).is_array()) {
        for (const auto& k : j["keys"]) t.keys.push_back(k.is_string() ? k.get<std::string>() : std::string());
        for (const auto& v : j["times"]) t.times.push_back(v.is_string() ? std::atof(v.get<std::string>().c_str()) : 0.0);
        t.text = j.value("text", std::string());
      }
      typed.set(std::move(t));
      res.set_content("ok", "text/plain");
    });
  }
  vb::bench::Reported<Composer> composer;
  vb::bench::Reported<Typed> typed;
  std::atomic<bool> own_clock{false};  // the page ticks a clock of its own
};

struct Sample {
  double rest_total = 0;  // CPU seconds over the window, all processes
  double rest_page = 0;   // the busiest web process (the page's)
  double rest_seconds = 0;
  std::vector<double> latencies_ms;  // of the keys that arrived
  int sent = 0;
  int lost = 0;
  bool text_kept = false;
  std::string text;  // what the composer held
  std::string clock;  // the contact's clock after the window at rest
  std::string call;   // the page's call answered, or why not
};

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<Sample> run_once(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               vb::bench::PageServer& server, ChatReports& reports, const Options& o, std::string& why) {
  server.reports.reset();
  reports.reset();
  return vb::bench::with_program<Sample>(argv, env, why, [&](pid_t pid) -> std::optional<Sample> {
    const auto miss = [&](std::string text) {
      why = std::move(text);
      return std::optional<Sample>();
    };
    if (!server.reports.wait_loads(1, 120s)) return miss("the page did not load");
    std::this_thread::sleep_for(o.settle);
    vb::e2e::XWindows x;
    const auto window = x.shown(pid, [](const std::string& title) { return !title.empty(); });
    const auto [width, height] = x.size(window);
    if (!window || width < 400 || height < 300) return miss("no window");

    Sample sample;
    // At rest: nothing happens in the window.
    const auto t0 = Clock::now();
    auto before = vb::bench::tree_cpu(pid);
    std::this_thread::sleep_for(o.window);
    auto after = vb::bench::tree_cpu(pid);
    sample.rest_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::map<std::string, double> by_kind;
    std::vector<double> web;
    sample.rest_total = vb::bench::cpu_between(before, after, &by_kind, &web);
    if (!web.empty()) sample.rest_page = *std::max_element(web.begin(), web.end());

    // The user clicks into the composer and types.
    x.point_at(window, width / 2, height - 40);
    const auto composer = reports.composer.wait_for(60s);
    if (!composer || composer->view_height <= 0) return miss("the page did not show its composer");
    sample.clock = composer->clock;
    sample.call = composer->call;
    const int top = height - composer->view_height;
    if (!x.click(window, composer->x, top + composer->y)) return miss("the click failed");
    std::this_thread::sleep_for(1s);
    const std::string line = "hello there ";
    std::vector<std::string> sent;
    std::vector<double> sent_at;
    std::string typed;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
    const auto start = Clock::now();
    for (int i = 0; i < o.keys; ++i) {
      std::this_thread::sleep_until(start + period * i);
      const char c = line[static_cast<std::size_t>(i) % line.size()];
      const std::string keysym = c == ' ' ? "space" : std::string(1, c);
      sent.push_back(keysym);
      typed += c;
      sent_at.push_back(wall_ms());
      x.key(keysym.c_str());
    }
    std::this_thread::sleep_for(2s);
    x.point_at(window, width / 2, height / 2);
    const auto got = reports.typed.wait_for(90s);
    if (!got) return miss("the page did not report its keys");
    // Each key that came is matched with the next one sent of its name.
    std::size_t next = 0;
    for (std::size_t i = 0; i < got->keys.size() && i < got->times.size(); ++i) {
      std::size_t j = next;
      while (j < sent.size() && sent[j] != got->keys[i]) ++j;
      if (j == sent.size()) continue;
      sample.latencies_ms.push_back(got->times[i] - sent_at[j]);
      next = j + 1;
    }
    sample.sent = static_cast<int>(sent.size());
    sample.lost = sample.sent - static_cast<int>(sample.latencies_ms.size());
    sample.text = got->text;
    sample.text_kept = got->text == typed || got->text == typed.substr(0, typed.find_last_not_of(' ') + 1);
    return sample;
  });
}

struct Setup {
  std::string name;
  std::vector<std::pair<std::string, std::string>> switches;
  std::string program;
  bool own_clock = false;
  std::vector<Sample> samples;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    try {
      if (i == 1 && !arg.empty() && std::all_of(arg.begin(), arg.end(), ::isdigit)) o.runs = std::max(1, std::stoi(arg));
      else if (key == "chars" && !value.empty()) o.chars = std::clamp(std::stoi(value), 1, 1000000);
      else if (key == "messages" && !value.empty()) o.messages = std::clamp(std::stoi(value), 1, 100);
      else if (key == "lang" && (value == "zh" || value == "en")) o.lang = value;
      else if (key == "settle" && !value.empty()) o.settle = std::chrono::seconds(std::max(0, std::stoi(value)));
      else if (key == "window" && !value.empty()) o.window = std::chrono::seconds(std::max(1, std::stoi(value)));
      else if (key == "keys" && !value.empty()) o.keys = std::clamp(std::stoi(value), 1, 1000);
      else if (key == "rate" && !value.empty()) o.rate = std::clamp(std::stod(value), 0.5, 30.0);
      else if (key == "program" && !value.empty()) o.program = value;
      else if (key == "compare" && !value.empty()) o.compared.push_back(value);
      else throw std::invalid_argument(arg);
    } catch (const std::exception&) {
      fmt::print(stderr, "usage: bench_long_chat [runs] [chars=N] [messages=M] [lang=zh|en] [settle=S] [window=S] "
                          "[keys=K] [rate=R] [program=PATH] [compare=PATH]...\n");
      return 2;
    }
  }
  ChatReports reports;
  const std::string driver =
      fmt::format("<script>const LONG_CHARS = {}, LONG_MESSAGES = {}, LONG_LANG = \"{}\";\n{}</script>", o.chars,
                  o.messages, o.lang, vb::bench::read_text(fs::path(VB_BENCH_DIR) / "long_chat_page.js"));
  vb::bench::PageServer server(VB_MESSAGING_PAGE_DIR, VB_PAGE_SCRIPTS_DIR, driver,
                               [&](httplib::Server& s) { reports.routes(s); });
  if (server.port <= 0) return 1;
  vb::bench::SignedIn signed_in;
  if (!signed_in.error().empty()) {
    fmt::print(stderr, "the session token cannot be stored: {}\n", signed_in.error());
    return 1;
  }
  std::vector<Setup> setups = {
      {"Vellumbrook, page scripts on", {}, {}, false, {}},
      {"Vellumbrook, page scripts off", {{"VB_BENCH_PAGE_SCRIPTS", "none"}}, {}, false, {}},
      {"Vellumbrook, scripts off, the page's own clock", {{"VB_BENCH_PAGE_SCRIPTS", "none"}}, {}, true, {}}};
  for (const auto& other : o.compared) setups.push_back({other, {}, other, false, {}});

  fmt::print("{} incoming messages of {} characters ({}) open; settle {} s; at rest {} s; {} keys at {}/s; "
             "median of {} runs; the program: {}\n",
             o.messages, o.chars, o.lang, o.settle.count(), o.window.count(), o.keys, o.rate, o.runs, o.program);
  for (int r = 0; r < o.runs; ++r)
    for (auto& setup : setups) {
      char tmpl[] = "/tmp/vb-bench-XXXXXX";
      if (!::mkdtemp(tmpl)) return 1;
      const fs::path root = tmpl;
      const std::vector<std::string> cmd = {setup.program.empty() ? o.program : setup.program};
      const auto env = vb::bench::prepare_profile(root, 1, server, signed_in.store(), setup.switches);
      reports.own_clock = setup.own_clock;
      std::string why;
      const auto sample = run_once(cmd, env, server, reports, o, why);
      if (sample) {
        setup.samples.push_back(*sample);
        fmt::print("  run {}, {}: at rest {:.1f}% of a core (the page's web process {:.1f}%); keys: median {:.0f} ms, "
                   "max {:.0f} ms, {} of {} lost, composer text {}; the contact's clock: {}; the page's call: {}\n",
                   r + 1, setup.name, 100 * sample->rest_total / sample->rest_seconds,
                   100 * sample->rest_page / sample->rest_seconds, percentile(sample->latencies_ms, 0.5),
                   percentile(sample->latencies_ms, 1.0), sample->lost, sample->sent,
                   sample->text_kept ? "as typed" : "NOT as typed: \"" + sample->text + "\"",
                   sample->clock.empty() ? "none" : "\"" + sample->clock + "\"", sample->call);
        // With the scripts on, the figures are the program's only when the
        // page showed what a user sees and its calls were answered.
        if (setup.switches.empty() && (sample->clock.empty() || sample->call != "answered"))
          fmt::print("  run {}, {}: NOT as the program runs for a user (no clock, or the page's call refused)\n", r + 1,
                     setup.name);
      } else {
        fmt::print("  run {}, {}: left out ({})\n", r + 1, setup.name, why);
      }
      std::error_code ec;
      fs::remove_all(root, ec);
    }

  fmt::print("runs that finished:");
  for (const auto& s : setups) fmt::print(" {} {};", s.name, s.samples.size());
  fmt::print("\n");
  const auto med = [](const Setup& s, const std::function<double(const Sample&)>& f) {
    std::vector<double> v;
    for (const auto& x : s.samples) v.push_back(f(x));
    return vb::bench::median(v);
  };
  const auto& off = setups[1];
  const auto& own = setups[2];
  const std::vector<std::pair<std::string, std::function<double(const Sample&)>>> shares = {
      {"at rest, all processes, % of a core", [](const Sample& s) { return 100 * s.rest_total / s.rest_seconds; }},
      {"at rest, the page's web process, % of a core", [](const Sample& s) { return 100 * s.rest_page / s.rest_seconds; }},
  };
  for (const auto& [label, f] : shares) {
    fmt::print("{} (median of the runs; difference to scripts off; to the page's own clock)\n", label);
    for (const auto& s : setups) {
      if (s.samples.empty()) continue;
      std::string text = fmt::format("{:.1f}%", med(s, f));
      if (&s != &off && !off.samples.empty()) text += fmt::format(" ({:+.1f})", med(s, f) - med(off, f));
      if (&s != &off && &s != &own && !own.samples.empty()) text += fmt::format(" ({:+.1f})", med(s, f) - med(own, f));
      fmt::print("  {:<50} {:>24}\n", s.name, text);
    }
  }
  fmt::print("a key's latency to the composer's handler, over every key of every run: median / 90th percentile / "
             "max; keys lost; runs whose composer held the text as typed\n");
  for (const auto& s : setups) {
    if (s.samples.empty()) continue;
    std::vector<double> all;
    int lost = 0, sent = 0, kept = 0;
    for (const auto& x : s.samples) {
      all.insert(all.end(), x.latencies_ms.begin(), x.latencies_ms.end());
      lost += x.lost;
      sent += x.sent;
      kept += x.text_kept ? 1 : 0;
    }
    fmt::print("  {:<50} {:>7.1f} / {:>7.1f} / {:>7.1f} ms; {} of {} lost; {} of {}\n", s.name, percentile(all, 0.5),
               percentile(all, 0.9), percentile(all, 1.0), lost, sent, kept, s.samples.size());
  }
  server.print_missing();
  return 0;
}
