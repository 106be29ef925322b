// What a press of the user's pointer costs the account page: the CPU time
// (user and system, from /proc) that the real program's processes spend on
// the user's clicks on plain message text, next to Debian's MiniBrowser
// showing the same page as a plain WebKitGTK tab.
//
//   bench_press [runs] [presses=N] [rate=R] [depth=D] [messages=M] [settle=S] [bare]
//               [plain] [moves] [program=PATH] [compare=PATH]...
//                                           (inside scripts/with-session.sh)
//
// The page is the fake messaging page of the tests with a chat open whose
// messages hold their text D elements deeper than the page puts it (default
// 40; bench/press_page.js). The program runs signed in with one account, as
// bench_program_startup starts it. Once the page has loaded and had S
// seconds (default 15) to settle, the pointer is moved into the window and
// the page reports two places of message text; then the processes' CPU time
// is read over a window in which nothing happens (the idle share), and over
// one of the same length in which N presses (default 200) come at R a
// second (default 10), taking turns between the two places, each pressed
// and released through XTest on the session's display, as a user's click
// comes. The page counts the presses that came and those that landed on the
// text: a run whose presses did not all land is left out. With "moves" the
// pointer only moves between the two places at that rate, nothing pressed.
//
// Setups, taking turns run by run (default 5 runs): the program; unless
// "plain", without its press watch, without the press listeners that its
// page scripts put on the window and the document, and without both; with
// "bare", without any page
// scripts; each program named with "compare" (another build of it, such as
// the program before a change), as it is; and MiniBrowser. The program's
// variants come from the switches of a bench build (VB_BENCH_SWITCHES:
// VB_BENCH_PRESS_WATCH=off, VB_BENCH_PAGE_SCRIPTS=no-press-listeners or
// none); "program" puts another build of the program in their place.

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

#include "messaging_page.h"
#include "process_memory.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int runs = 5;
  int presses = 200;
  double rate = 10;
  int depth = 40;
  int messages = 60;
  std::chrono::seconds settle{15};
  bool bare = false;
  // Without "plain": the program without its watch, its press listeners
  // and both take their turns too.
  bool variants = true;
  // "moves": the pointer only moves between the two places, nothing
  // pressed (what the hover change costs apart from the press).
  bool moves = false;
  // The program of the setups above, and other builds of it that take
  // their turns as they are (the program before a change).
  std::string program = VB_PROGRAM;
  std::vector<std::string> compared;
};

// What the page reports: the places to press, and the presses that came.
class PressReports {
 public:
  struct Target {
    std::vector<int> at;  // x1, y1, x2, y2 in the page's viewport
    int view_width = 0;
    int view_height = 0;
  };
  struct Pressed {
    int presses = 0;
    int hits = 0;
    int depth = 0;
  };
  void reset() {
    target.reset();
    pressed.reset();
  }
  void routes(httplib::Server& server) {
    server.Get("/press-target", [this](const httplib::Request& req, httplib::Response& res) {
      Target t;
      for (const auto& [key, into] : {std::pair{"at", 0}, std::pair{"view", 1}}) {
        std::istringstream list(req.get_param_value(key));
        std::vector<int> numbers;
        for (std::string n; std::getline(list, n, ',');) numbers.push_back(n.empty() ? 0 : std::atoi(n.c_str()));
        if (into == 0) t.at = numbers;
        else if (numbers.size() == 2) t.view_width = numbers[0], t.view_height = numbers[1];
      }
      target.set(t);
      res.set_content("ok", "text/plain");
    });
    server.Get("/pressed", [this](const httplib::Request& req, httplib::Response& res) {
      const auto num = [&](const char* key) { return std::atoi(req.get_param_value(key).c_str()); };
      pressed.set(Pressed{num("presses"), num("hits"), num("depth")});
      res.set_content("ok", "text/plain");
    });
  }
  vb::bench::Reported<Target> target;
  vb::bench::Reported<Pressed> pressed;
};

// CPU seconds spent between two readings: in all, by process kind, and the
// busiest web process (the page's).
struct Cpu {
  double total = 0;
  std::map<std::string, double> by_kind;
  double page = 0;
};
Cpu cpu_over(const std::map<int, double>& before, const std::map<int, double>& after) {
  Cpu out;
  std::vector<double> web;
  out.total = vb::bench::cpu_between(before, after, &out.by_kind, &web);
  if (!web.empty()) out.page = *std::max_element(web.begin(), web.end());
  return out;
}

struct Sample {
  Cpu idle;
  Cpu pressing;
  PressReports::Pressed pressed;
};

// One run of |argv|: started, settled, an idle window, the presses; none
// when the page did not load, report its text or take every press.
std::optional<Sample> run_once(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               vb::bench::PageServer& server, PressReports& reports, const Options& o,
                               std::string& why) {
  server.reports.reset();
  reports.reset();
  return vb::bench::with_program<Sample>(argv, env, why, [&](pid_t pid) -> std::optional<Sample> {
    const auto miss = [&](std::string text) {
      why = std::move(text);
      return std::optional<Sample>();
    };
    if (!server.reports.wait_loads(1, 90s)) return miss("the page did not load");
    std::this_thread::sleep_for(o.settle);
    vb::e2e::XWindows x;
    const auto window = x.shown(pid, [](const std::string& title) { return !title.empty(); });
    const auto [width, height] = x.size(window);
    if (!window || width < 400 || height < 300) return miss("no window");
    // The pointer comes into the page: it reports where its text is now.
    x.point_at(window, width / 2, height - 40);
    const auto target = reports.target.wait_for(20s);
    if (!target || target->at.size() != 4 || target->view_height <= 0)
      return miss("the page showed no text to press");
    // The page's view fills the window's width below the program's tab bar
    // or MiniBrowser's toolbar.
    const int top = height - target->view_height;
    const std::pair<int, int> places[] = {{target->at[0], top + target->at[1]}, {target->at[2], top + target->at[3]}};
    std::this_thread::sleep_for(1s);

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
    // The presses' time and a second after the last, for the work a press
    // leaves for later.
    const auto span = period * o.presses + 1s;
    Sample sample;
    auto before = vb::bench::tree_cpu(pid);
    std::this_thread::sleep_for(span);
    auto after = vb::bench::tree_cpu(pid);
    sample.idle = cpu_over(before, after);

    before = vb::bench::tree_cpu(pid);
    const auto start = Clock::now();
    for (int i = 0; i < o.presses; ++i) {
      std::this_thread::sleep_until(start + period * i);
      const auto [px, py] = places[i % 2];
      if (!(o.moves ? x.point_at(window, px, py) : x.click(window, px, py))) return miss("a click failed");
    }
    const auto pressed = o.moves ? std::nullopt : reports.pressed.wait_until(start + span);
    std::this_thread::sleep_until(start + span);
    after = vb::bench::tree_cpu(pid);
    sample.pressing = cpu_over(before, after);
    if (o.moves) return sample;
    if (!pressed) return miss("the page did not get every press in time");
    sample.pressed = *pressed;
    if (pressed->hits != o.presses)
      return miss(fmt::format("{} of {} presses landed on the text", pressed->hits, o.presses));
    return sample;
  });
}

struct Setup {
  Setup(std::string n, bool o, std::vector<std::pair<std::string, std::string>> s, std::string p = {})
      : name(std::move(n)), ours(o), switches(std::move(s)), program(std::move(p)) {}
  std::string name;
  bool ours = true;
  std::vector<std::pair<std::string, std::string>> switches;
  std::string program;  // "": the one of the options
  std::vector<Sample> samples;
};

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
      else if (key == "presses" && !value.empty()) o.presses = std::max(2, std::stoi(value));
      else if (key == "rate" && !value.empty()) o.rate = std::clamp(std::stod(value), 0.5, 50.0);
      else if (key == "depth" && !value.empty()) o.depth = std::clamp(std::stoi(value), 0, 500);
      else if (key == "messages" && !value.empty()) o.messages = std::clamp(std::stoi(value), 10, 2000);
      else if (key == "settle" && !value.empty()) o.settle = std::chrono::seconds(std::max(0, std::stoi(value)));
      else if (arg == "bare") o.bare = true;
      else if (arg == "plain") o.variants = false;
      else if (arg == "moves") o.moves = true;
      else if (key == "program" && !value.empty()) o.program = value;
      else if (key == "compare" && !value.empty()) o.compared.push_back(value);
      else throw std::invalid_argument(arg);
    } catch (const std::exception&) {
      fmt::print(stderr, "usage: bench_press [runs] [presses=N] [rate=R] [depth=D] [messages=M] [settle=S] [bare] [plain] [moves] "
                          "[program=PATH] [compare=PATH]...\n");
      return 2;
    }
  }
  PressReports reports;
  const std::string driver = fmt::format("<script>const PRESS_DEPTH = {}, PRESS_MESSAGES = {}, PRESS_COUNT = {};\n{}</script>",
                                         o.depth, o.messages, o.presses,
                                         vb::bench::read_text(fs::path(VB_BENCH_DIR) / "press_page.js"));
  vb::bench::PageServer server(VB_MESSAGING_PAGE_DIR, VB_PAGE_SCRIPTS_DIR, driver,
                               [&](httplib::Server& s) { reports.routes(s); });
  if (server.port <= 0) return 1;
  vb::bench::SignedIn signed_in;
  if (!signed_in.error().empty()) {
    fmt::print(stderr, "the session token cannot be stored: {}\n", signed_in.error());
    return 1;
  }

  std::vector<Setup> setups = {
      {"Vellumbrook", true, {}},
      {"Vellumbrook, no press watch", true, {{"VB_BENCH_PRESS_WATCH", "off"}}},
      {"Vellumbrook, no scripts' press listeners", true, {{"VB_BENCH_PAGE_SCRIPTS", "no-press-listeners"}}},
      {"Vellumbrook, neither", true, {{"VB_BENCH_PRESS_WATCH", "off"}, {"VB_BENCH_PAGE_SCRIPTS", "no-press-listeners"}}},
  };
  if (!o.variants) setups.erase(setups.begin() + 1, setups.end());
  if (o.bare)
    setups.emplace_back("Vellumbrook, no page scripts, no watch", true,
                        std::vector<std::pair<std::string, std::string>>{{"VB_BENCH_PRESS_WATCH", "off"},
                                                                         {"VB_BENCH_PAGE_SCRIPTS", "none"}});
  for (const auto& other : o.compared) setups.emplace_back(other, true, std::vector<std::pair<std::string, std::string>>{}, other);
  if (fs::exists(vb::bench::kMiniBrowser)) setups.emplace_back("MiniBrowser, tab", false, std::vector<std::pair<std::string, std::string>>{});
  else fmt::print("MiniBrowser not found at {}\n", vb::bench::kMiniBrowser);

  fmt::print("{} presses at {}/s on message text {} elements deeper, {} messages; settle {} s; median of {} runs; "
             "the program: {}\n",
             o.presses, o.rate, o.depth, o.messages, o.settle.count(), o.runs, o.program);
  for (int r = 0; r < o.runs; ++r)
    for (auto& setup : setups) {
      char tmpl[] = "/tmp/vb-bench-XXXXXX";
      if (!::mkdtemp(tmpl)) return 1;
      const fs::path root = tmpl;
      std::vector<std::string> cmd, env;
      if (setup.ours) {
        cmd = {setup.program.empty() ? o.program : setup.program};
        env = vb::bench::prepare_profile(root, 1, server, signed_in.store(), setup.switches);
      } else {
        cmd = {vb::bench::kMiniBrowser, vb::bench::kMiniBrowserTakesCertificate, server.origin() + "/"};
        env = vb::bench::minibrowser_environment(root);
      }
      std::string why;
      const auto sample = run_once(cmd, env, server, reports, o, why);
      if (sample) {
        setup.samples.push_back(*sample);
        fmt::print("  run {}, {}: {:.3f} s pressing, {:.3f} s idle, path of {} nodes\n", r + 1, setup.name,
                   sample->pressing.total, sample->idle.total, sample->pressed.depth);
      } else {
        fmt::print("  run {}, {}: left out ({})\n", r + 1, setup.name, why);
      }
      std::error_code ec;
      fs::remove_all(root, ec);
    }

  struct Row {
    std::string label;
    std::function<double(const Sample&)> field;
    bool per_press;
  };
  const auto kind = [](const Cpu& c, const char* k) {
    const auto it = c.by_kind.find(k);
    return it == c.by_kind.end() ? 0.0 : it->second;
  };
  const double n = o.presses;
  const std::vector<Row> rows = {
      {"CPU over the presses, all processes", [](const Sample& s) { return s.pressing.total; }, false},
      {"CPU over as long idle, all processes", [](const Sample& s) { return s.idle.total; }, false},
      {"per press, all processes (pressing - idle)",
       [n](const Sample& s) { return (s.pressing.total - s.idle.total) / n; }, true},
      {"per press, web processes",
       [&, n](const Sample& s) { return (kind(s.pressing, "web") - kind(s.idle, "web")) / n; }, true},
      {"per press, the page's web process",
       [n](const Sample& s) { return (s.pressing.page - s.idle.page) / n; }, true},
      {"per press, UI process", [&, n](const Sample& s) { return (kind(s.pressing, "ui") - kind(s.idle, "ui")) / n; },
       true},
      {"per press, network processes",
       [&, n](const Sample& s) { return (kind(s.pressing, "network") - kind(s.idle, "network")) / n; }, true},
      {"per press, web processes, idle not taken off", [&, n](const Sample& s) { return kind(s.pressing, "web") / n; },
       true},
  };
  const auto med = [](const Setup& s, const std::function<double(const Sample&)>& f) {
    std::vector<double> v;
    for (const auto& x : s.samples) v.push_back(f(x));
    return vb::bench::median(v);
  };
  fmt::print("runs that finished:");
  for (const auto& s : setups) fmt::print(" {} {};", s.name, s.samples.size());
  fmt::print("\n");
  for (const auto& row : rows) {
    fmt::print("{}\n", row.label);
    for (const auto& s : setups) {
      if (s.samples.empty()) continue;
      const double v = med(s, row.field);
      std::string text = row.per_press ? fmt::format("{:.2f} ms", v * 1000) : fmt::format("{:.3f} s", v);
      const double ref = med(setups.back(), row.field);
      if (&s != &setups.back() && ref > 0) text += fmt::format(" ({:.2f}x)", v / ref);
      fmt::print("  {:<50} {:>18}\n", s.name, text);
    }
  }
  server.print_missing();
  return 0;
}
