#pragma once
// What the start-up benchmarks share: the process tree of a program and its
// proportional set size, and the median of a few runs.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vb::bench {

namespace fs = std::filesystem;

// |root| and every process below it.
inline std::vector<int> descendants(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const int c : children[out[i]]) out.push_back(c);
  return out;
}

// The PSS of one process in kB: in all, and its anonymous share (heap,
// stacks: what the process itself costs; the file-backed rest swings with
// whatever else maps the same libraries). Zeros when it is gone.
struct Pss {
  long total_kb = 0;
  long anon_kb = 0;
};
inline Pss pss_of(int pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  Pss out;
  while (in >> key) {
    if (key == "Pss:") in >> out.total_kb;
    else if (key == "Pss_Anon:") in >> out.anon_kb;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return out;
}
inline long pss_kb(int pid) { return pss_of(pid).total_kb; }

// "web", "network" or "ui" (the program itself and anything else) for a
// process of the tree, by its command name.
inline std::string process_kind(int pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string comm;
  std::getline(in, comm);
  if (comm.starts_with("WebKitWebProc")) return "web";
  if (comm.starts_with("WebKitNetwork")) return "network";
  return "ui";
}

// User and system CPU time of one process so far, in seconds (0 when gone).
inline double cpu_seconds(int pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  rest >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The median; of an even count, the mean of the two middle values. -1 when
// there are none.
inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
}

struct Sample {
  double first_load_ms = -1;
  double last_load_ms = -1;
  double pss_mb = -1;
  double anon_mb = -1;
  // Anonymous PSS summed by process kind (ui, web, network), and how many
  // processes of each kind.
  std::map<std::string, double> anon_mb_by_kind;
  std::map<std::string, int> processes_by_kind;
  // The anonymous PSS of each web process, largest first.
  std::vector<double> web_anon_mb;
  // CPU seconds of the whole tree over the idle window (-1: not measured),
  // and the same by process kind; and over the settling time before it.
  double settle_cpu_s = -1;
  double idle_cpu_s = -1;
  std::map<std::string, double> idle_cpu_by_kind;
  // The idle CPU seconds of the busiest web process (the shown page's, or
  // the tab bar's) and of all the other web processes together.
  double idle_cpu_busiest_web_s = -1;
  double idle_cpu_other_web_s = -1;
  // From spawning to the first and to the |n|th request for the page itself
  // (-1: the server does not tell): what comes before is process launches
  // and set-up, what comes after is the page's load with its scripts.
  double first_request_ms = -1;
  double last_request_ms = -1;
};

using Clock = std::chrono::steady_clock;

// The load reports of the measured pages, as a loopback server receives
// them. Any thread.
class LoadReports {
 public:
  void record() {
    {
      std::lock_guard lock(mu_);
      loads_.push_back(Clock::now());
    }
    cv_.notify_all();
  }
  // A request for the page itself (its document), before it loads.
  void record_request() {
    std::lock_guard lock(mu_);
    requests_.push_back(Clock::now());
  }
  void reset() {
    std::lock_guard lock(mu_);
    loads_.clear();
    requests_.clear();
  }
  // The times of the first and the |n|th load, once |n| loads arrived.
  std::optional<std::pair<Clock::time_point, Clock::time_point>> wait_loads(std::size_t n,
                                                                             std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return loads_.size() >= n; })) return std::nullopt;
    return std::make_pair(loads_.front(), loads_[n - 1]);
  }
  // The times of the first and the |n|th request for the page, if there were
  // that many.
  std::optional<std::pair<Clock::time_point, Clock::time_point>> requests(std::size_t n) {
    std::lock_guard lock(mu_);
    if (n == 0 || requests_.size() < n) return std::nullopt;
    return std::make_pair(requests_.front(), requests_[n - 1]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> loads_;
  std::vector<Clock::time_point> requests_;
};

// The idle window: after the memory reading, |settle| for the pages to finish
// their start-up work, then the CPU time the tree spends over |window|.
struct IdleWindow {
  std::chrono::seconds settle{0};
  std::chrono::seconds window{0};
};

// CPU seconds of every process of the tree under |root| so far, by pid.
inline std::map<int, double> tree_cpu(int root) {
  std::map<int, double> by_pid;
  for (const int p : descendants(root)) by_pid[p] = cpu_seconds(p);
  return by_pid;
}

// The CPU time spent between two readings of tree_cpu, in all and by
// process kind; a process started in between counts from its start.
inline double cpu_between(const std::map<int, double>& before, const std::map<int, double>& after,
                          std::map<std::string, double>* by_kind, std::vector<double>* web = nullptr) {
  double total = 0;
  for (const auto& [p, seconds] : after) {
    const auto was = before.find(p);
    const double spent = seconds - (was == before.end() ? 0.0 : was->second);
    total += spent;
    const std::string kind = process_kind(p);
    if (by_kind) (*by_kind)[kind] += spent;
    if (web && kind == "web") web->push_back(spent);
  }
  return total;
}

// Ends the spawned program |pid| (its WebKit helpers follow it), then any
// straggler of its process tree.
inline void stop_tree(int pid) {
  using namespace std::chrono_literals;
  const auto tree = descendants(pid);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(500ms);
  for (const int p : tree)
    if (p != pid) ::kill(p, SIGKILL);
}

// Starts |argv| with the environment |env| (each "NAME=value"); its pid, or
// -1 when it could not be started.
inline pid_t spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) == 0 ? pid : -1;
}

// Runs |body| on |argv| started with |env| and stops its process tree
// after; none, with |why| said, when it could not be started or |body|
// answered none.
template <class T, class Body>
std::optional<T> with_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              std::string& why, Body body) {
  const pid_t pid = spawn_with(argv, env);
  if (pid < 0) {
    why = "not started";
    return std::nullopt;
  }
  std::optional<T> out = body(pid);
  stop_tree(pid);
  return out;
}

// Spawns |argv| with environment |envp| (null-terminated), waits with
// |loads| for the times of its first and last page loads (none: they never
// came), then, two seconds later, sums the PSS of its process tree; with an
// |idle| window, also the CPU time the tree spends over it; stops it.
inline Sample spawn_and_measure(
    const std::vector<std::string>& argv, char* const* envp,
    const std::function<std::optional<std::pair<Clock::time_point, Clock::time_point>>()>& loads,
    IdleWindow idle = {},
    const std::function<std::optional<std::pair<Clock::time_point, Clock::time_point>>()>& requests = {}) {
  using namespace std::chrono_literals;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp) != 0) return {};
  Sample sample;
  if (const auto times = loads()) {
    sample.first_load_ms = std::chrono::duration<double, std::milli>(times->first - start).count();
    sample.last_load_ms = std::chrono::duration<double, std::milli>(times->second - start).count();
    if (const auto asked = requests ? requests() : std::nullopt) {
      sample.first_request_ms = std::chrono::duration<double, std::milli>(asked->first - start).count();
      sample.last_request_ms = std::chrono::duration<double, std::milli>(asked->second - start).count();
    }
    std::this_thread::sleep_for(2s);
    long total = 0, anon = 0;
    for (const int p : descendants(pid)) {
      const Pss pss = pss_of(p);
      total += pss.total_kb;
      anon += pss.anon_kb;
      const std::string kind = process_kind(p);
      sample.anon_mb_by_kind[kind] += static_cast<double>(pss.anon_kb) / 1024.0;
      ++sample.processes_by_kind[kind];
      if (kind == "web") sample.web_anon_mb.push_back(static_cast<double>(pss.anon_kb) / 1024.0);
    }
    std::ranges::sort(sample.web_anon_mb, std::greater<>());
    sample.pss_mb = static_cast<double>(total) / 1024.0;
    sample.anon_mb = static_cast<double>(anon) / 1024.0;
    if (idle.window.count() > 0) {
      // Per process, so that one started or gone in the window counts
      // only for the time it was there.
      const auto loaded = tree_cpu(pid);
      std::this_thread::sleep_for(idle.settle);
      const auto settled = tree_cpu(pid);
      sample.settle_cpu_s = cpu_between(loaded, settled, nullptr);
      std::this_thread::sleep_for(idle.window);
      std::vector<double> web;
      sample.idle_cpu_s = cpu_between(settled, tree_cpu(pid), &sample.idle_cpu_by_kind, &web);
      if (!web.empty()) {
        std::sort(web.begin(), web.end());
        sample.idle_cpu_busiest_web_s = web.back();
        sample.idle_cpu_other_web_s = 0;
        for (std::size_t i = 0; i + 1 < web.size(); ++i) sample.idle_cpu_other_web_s += web[i];
      }
    }
  }
  stop_tree(pid);
  return sample;
}

// One setup measured at one view count; a failed run is left out.
struct Series {
  std::vector<Sample> samples;
  // The median of |field| over the runs, or -1.
  double med(const std::function<double(const Sample&)>& field) const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(field(s));
    return median(v);
  }
};

using RunFn = std::function<Sample(int views, const fs::path& tmp)>;

// One run in a fresh temporary folder, removed afterwards.
inline std::optional<Sample> run_once(const RunFn& run, int n) {
  char tmpl[] = "/tmp/vb-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return std::nullopt;
  const fs::path tmp = tmpl;
  Sample s = run(n, tmp);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (s.first_load_ms < 0) return std::nullopt;
  return s;
}

// Measures each setup of |setups| (name, run) |runs| times at each view
// count of |counts|, the setups taking turns run by run (so that a change in
// the machine's load falls on all of them alike), and prints the medians
// side by side, with the ratio of each setup to the last one.
inline void print_compared(const std::vector<std::pair<std::string, RunFn>>& setups, int runs, bool idle_cpu,
                           const std::vector<int>& counts = {1, 3, 6}) {
  const std::size_t n_counts = counts.size();
  std::vector<std::vector<Series>> results(setups.size(), std::vector<Series>(n_counts));
  for (std::size_t c = 0; c < n_counts; ++c)
    for (int r = 0; r < runs; ++r)
      for (std::size_t s = 0; s < setups.size(); ++s)
        if (auto sample = run_once(setups[s].second, counts[c])) results[s][c].samples.push_back(*sample);

  struct Row {
    std::string label;
    std::string unit;  // "": a count
    std::function<double(const Sample&)> field;
  };
  std::vector<Row> rows = {
      {"first page requested", "ms", [](const Sample& s) { return s.first_request_ms; }},
      {"last page requested", "ms", [](const Sample& s) { return s.last_request_ms; }},
      {"first page loaded", "ms", [](const Sample& s) { return s.first_load_ms; }},
      {"last page loaded", "ms", [](const Sample& s) { return s.last_load_ms; }},
      {"PSS, all processes", "MB", [](const Sample& s) { return s.pss_mb; }},
      {"anonymous PSS, all processes", "MB", [](const Sample& s) { return s.anon_mb; }},
  };
  for (const char* kind : {"ui", "web", "network"}) {
    rows.push_back({fmt::format("anonymous PSS, {} processes", kind), "MB", [kind](const Sample& s) {
                      const auto it = s.anon_mb_by_kind.find(kind);
                      return it == s.anon_mb_by_kind.end() ? 0.0 : it->second;
                    }});
    rows.push_back({fmt::format("number of {} processes", kind), "", [kind](const Sample& s) {
                      const auto it = s.processes_by_kind.find(kind);
                      return it == s.processes_by_kind.end() ? 0.0 : static_cast<double>(it->second);
                    }});
  }
  // With one page: the page's own web process (the largest) and, in the
  // program, the tab bar's (the smallest).
  rows.push_back({"anonymous PSS, largest web process", "MB",
                  [](const Sample& s) { return s.web_anon_mb.empty() ? 0.0 : s.web_anon_mb.front(); }});
  rows.push_back({"anonymous PSS, smallest web process", "MB",
                  [](const Sample& s) { return s.web_anon_mb.empty() ? 0.0 : s.web_anon_mb.back(); }});
  if (idle_cpu) {
    rows.push_back({"CPU time while the pages settle", "s", [](const Sample& s) { return s.settle_cpu_s; }});
    rows.push_back({"CPU time over the idle window", "s", [](const Sample& s) { return s.idle_cpu_s; }});
    for (const char* kind : {"ui", "web", "network"}) {
      rows.push_back({fmt::format("idle CPU time, {} processes", kind), "s", [kind](const Sample& s) {
                        const auto it = s.idle_cpu_by_kind.find(kind);
                        return it == s.idle_cpu_by_kind.end() ? 0.0 : it->second;
                      }});
    }
    rows.push_back({"idle CPU time, busiest web process", "s", [](const Sample& s) { return s.idle_cpu_busiest_web_s; }});
    rows.push_back({"idle CPU time, the other web processes", "s",
                    [](const Sample& s) { return s.idle_cpu_other_web_s; }});
  }

  std::string header = fmt::format("  {:<44}", "setup");
  for (const int n : counts) header += fmt::format(" {:>18}", fmt::format("{} {}", n, n == 1 ? "view" : "views"));
  fmt::print("{}\n", header);
  for (std::size_t s = 0; s < setups.size(); ++s) {
    std::string line = fmt::format("  {:<44}", fmt::format("runs that finished, {}", setups[s].first));
    for (std::size_t c = 0; c < n_counts; ++c) line += fmt::format(" {:>18}", results[s][c].samples.size());
    fmt::print("{}\n", line);
  }
  for (const auto& row : rows) {
    fmt::print("{}\n", row.label);
    for (std::size_t s = 0; s < setups.size(); ++s) {
      std::string line = fmt::format("  {:<44}", setups[s].first);
      for (std::size_t c = 0; c < n_counts; ++c) {
        const double v = results[s][c].med(row.field);
        std::string text = v < 0              ? std::string("failed")
                           : row.unit.empty()  ? fmt::format("{:.0f}", v)
                           : row.unit == "s"   ? fmt::format("{:.2f} s", v)
                                               : fmt::format("{:.0f} {}", v, row.unit);
        const double ref = results.back()[c].med(row.field);
        if (s + 1 < setups.size() && v >= 0 && ref > 0)
          text += row.unit == "MB" ? fmt::format(" ({:.2f}x, {:+.1f})", v / ref, v - ref)
                                   : fmt::format(" ({:.2f}x)", v / ref);
        line += fmt::format(" {:>18}", text);
      }
      fmt::print("{}\n", line);
    }
  }
}

}  // namespace vb::bench
