#pragma once
// What the start-up benchmarks share: the process tree of a program and its
// proportional set size, and the median of a few runs.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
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

// The PSS of one process in kB (0 when it is gone).
inline long pss_kb(int pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

struct Sample {
  double first_load_ms = -1;
  double pss_mb = -1;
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
  void reset() {
    std::lock_guard lock(mu_);
    loads_.clear();
  }
  // The time of the first load, once |n| loads arrived.
  std::optional<Clock::time_point> wait_loads(std::size_t n, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return loads_.size() >= n; })) return std::nullopt;
    return loads_.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> loads_;
};

// Spawns |argv| with environment |envp| (null-terminated), waits with
// |first_load| for the time of its first page load (none: it never came),
// then, two seconds later, sums the PSS of its process tree; stops it.
inline Sample spawn_and_measure(const std::vector<std::string>& argv, char* const* envp,
                                const std::function<std::optional<Clock::time_point>()>& first_load) {
  using namespace std::chrono_literals;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp) != 0) return {};
  Sample sample;
  if (const auto first = first_load()) {
    sample.first_load_ms = std::chrono::duration<double, std::milli>(*first - start).count();
    std::this_thread::sleep_for(2s);
    long total = 0;
    for (const int p : descendants(pid)) total += pss_kb(p);
    sample.pss_mb = static_cast<double>(total) / 1024.0;
  }
  // The program first (its WebKit helpers follow it), then any straggler.
  const auto tree = descendants(pid);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(500ms);
  for (const int p : tree)
    if (p != pid) ::kill(p, SIGKILL);
  return sample;
}

// Measures one setup |runs| times at 1, 3 and 6 views and prints the medians
// as two rows (first load, PSS) under |name|. |run| gets the view count and a
// fresh temporary folder, removed afterwards; a failed run is left out.
inline void print_series(const std::string& name, int runs,
                         const std::function<Sample(int views, const fs::path& tmp)>& run) {
  std::vector<std::string> times, memory;
  for (const int n : {1, 3, 6}) {
    std::vector<double> t, m;
    for (int r = 0; r < runs; ++r) {
      char tmpl[] = "/tmp/vb-bench-XXXXXX";
      if (!::mkdtemp(tmpl)) continue;
      const fs::path tmp = tmpl;
      const Sample s = run(n, tmp);
      std::error_code ec;
      fs::remove_all(tmp, ec);
      if (s.first_load_ms >= 0) {
        t.push_back(s.first_load_ms);
        m.push_back(s.pss_mb);
      }
    }
    times.push_back(t.empty() ? "failed" : fmt::format("{:.0f} ms", median(t)));
    memory.push_back(m.empty() ? "failed" : fmt::format("{:.0f} MB", median(m)));
  }
  fmt::print("{:<46} {:>10} {:>10} {:>10}\n", name + ": first load", times[0], times[1], times[2]);
  fmt::print("{:<46} {:>10} {:>10} {:>10}\n", name + ": PSS", memory[0], memory[1], memory[2]);
}

}  // namespace vb::bench
