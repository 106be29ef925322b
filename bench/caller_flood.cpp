// How long one page's call waits while other pages keep many slow calls in
// flight. The program runs over a profile as a user's looks (six accounts, a
// settings file with keys), against the loopback HTTPS stand-in of the bing
// service (tests/fakes), slowed to answer every request after a fixed delay,
// as a slow engine does, and serving as many connections at once as the
// pages open.
//
// Each run takes these in turns:
// - alone: translate_text from another account (wa-acct-2), and the
//   settings window's translation (quality_translate_test of the one
//   engine), one call after the other, nothing else running;
// - beside one, two and three flooding pages: the same calls while that
//   many account pages (wa-acct-1, wa-acct-3, wa-default) each keep 32
//   translate_text calls in flight, each answered call replaced at once by
//   a new one (the most a page may have on their way);
// - the blocking pool alone, with jobs that sleep the engine's delay instead
//   of calling it: another caller's job alone and beside one, two and three
//   callers keeping 32 jobs each in flight, in a pool that serves callers in
//   turn (as the program's does); and beside one such caller in one that
//   serves every job first come first served (one queue for all, as the
//   program did before).
//
//   bench_caller_flood [calls] [runs] [delay_ms]   (default 8 calls, 5 runs, 250 ms)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "fakes/fake_translators.h"
#include "fakes/test_app.h"
#include "framework/runtime.h"
#include "lib/app.h"
#include "process_memory.h"
#include "profile_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using vb::testing::FakeTranslators;

// The flooding pages, as many as a case has: accounts without a proxy.
constexpr const char* kFloodLabels[] = {"wa-acct-1", "wa-acct-3", "wa-default"};
constexpr int kMostFloods = 3;
constexpr int kInFlight = 32;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string run_list(const std::vector<double>& v) {
  std::string out;
  for (const double x : v) out += fmt::format("{}{:.0f}", out.empty() ? "" : ", ", x);
  return out;
}

// Keeps |in_flight| calls of one caller on their way: |start| begins one and
// calls its argument when it is answered; a new one begins at once, until
// stop() (which waits for the last answers).
class Flood {
 public:
  Flood(int in_flight, std::function<void(std::function<void()>)> start)
      : in_flight_(in_flight), start_(std::move(start)) {}
  ~Flood() { stop(); }

  void begin() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      while (!stopping_) {
        cv_.wait(lock, [&] { return stopping_ || running_ < in_flight_; });
        if (stopping_) break;
        ++running_;
        ++started_;
        lock.unlock();
        start_([this] {
          std::lock_guard l(mu_);
          --running_;
          cv_.notify_all();
        });
        lock.lock();
      }
      cv_.wait(lock, [&] { return running_ == 0; });
    });
    // The flood is at its height before anything is timed beside it.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_ >= in_flight_; });
  }

  // Starts no new call; stop() then waits for the last answers. Several
  // floods asked first drain side by side.
  void ask_stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }

  void stop() {
    ask_stop();
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
    started_ = 0;
  }

 private:
  const int in_flight_;
  std::function<void(std::function<void()>)> start_;
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;  // under mu_
  int started_ = 0;  // under mu_
  bool stopping_ = false;
  std::thread thread_;
};

struct Series {
  std::string name;
  std::vector<double> medians;  // one a run, ms
};

// Starts every flood of |floods| and, once they are all at their height,
// returns; the destructor stops them side by side.
class Floods {
 public:
  explicit Floods(std::vector<std::unique_ptr<Flood>> floods) : floods_(std::move(floods)) {
    for (auto& f : floods_) f->begin();
  }
  ~Floods() {
    for (auto& f : floods_) f->ask_stop();
    for (auto& f : floods_) f->stop();
  }
  Floods(const Floods&) = delete;
  Floods& operator=(const Floods&) = delete;

 private:
  std::vector<std::unique_ptr<Flood>> floods_;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::stoi(argv[1])) : 8;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const auto delay = std::chrono::milliseconds(argc > 3 ? std::max(1, std::stoi(argv[3])) : 250);

  // Each page keeps a connection open for every call it has on its way at
  // once (up to half the workers), so three flooding pages and two quiet
  // callers need more than the eight connections the library serves by
  // default: beyond them a new connection waits, unanswered, for one to close.
  FakeTranslators fake(/*requests_per_connection=*/1000000, /*connections=*/64);
  vb::testing::TestApp t(fake.services());
  if (auto written = vb::bench::write_realistic_profile(t.data_dir(), t.store()); !written) {
    fmt::print(stderr, "the profile could not be written: {}\n", written.error().message);
    return 1;
  }
  fake.set_answer_delay(delay);

  // One translate_text from account page |label|, or from the settings
  // window its one way to a translation (the quality test of one engine);
  // |done| gets whether it was answered with the translation.
  auto translate = [&](const std::string& label, std::function<void(bool)> done) {
    const bool settings = label == "settings";
    vb::platform::Responder resp([done = std::move(done), settings](vb::Result<vb::platform::Reply> r) {
      if (!r) return done(false);
      if (!settings) return done(*r == "de:hello");
      const auto& results = (*r)["results"];
      done(results.is_array() && results.size() == 1 && results[0]["status"] == "ok");
    });
    vb::platform::InvokeRequest req =
        settings ? vb::platform::InvokeRequest{"quality_translate_test",
                                               {{"text", "hello"},
                                                {"targetLang", "de"},
                                                {"sourceLang", "en"},
                                                {"engines", nlohmann::json::array({"bing"})}},
                                               {"settings", "settings", "vellum://localhost/settings.html"}}
                 : vb::platform::InvokeRequest{"translate_text",
                                               {{"text", "hello"}, {"targetLang", "de"}, {"engine", "bing"},
                                                {"sourceLang", "en"}},
                                               {"shell", label, "https://web.whatsapp.com/"}};
    if (!vb::commands::invoke_handler(t.app(), req, resp)) fmt::print(stderr, "{} was declined\n", req.command);
  };
  auto timed_call = [&](const std::string& label) -> double {
    auto answer = std::make_shared<std::promise<bool>>();
    auto answered = answer->get_future();
    const auto start = Clock::now();
    translate(label, [answer](bool ok) { answer->set_value(ok); });
    if (!answered.get()) {
      fmt::print(stderr, "the translation from {} failed\n", label);
      std::exit(1);
    }
    return ms_since(start);
  };
  std::atomic<int> flood_failures = 0;
  // |n| account pages flooding the program.
  auto page_floods = [&](int n) {
    std::vector<std::unique_ptr<Flood>> floods;
    for (int i = 0; i < n; ++i)
      floods.push_back(std::make_unique<Flood>(kInFlight, [&, label = std::string(kFloodLabels[i])](
                                                              std::function<void()> answered) {
        translate(label, [&flood_failures, answered = std::move(answered)](bool ok) {
          if (!ok) ++flood_failures;
          answered();
        });
      }));
    return floods;
  };

  // The pool alone: jobs that sleep as long as the engine answers.
  auto pool_call = [&](vb::ThreadPool& pool, const std::string& caller) -> double {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    const auto start = Clock::now();
    pool.submit(caller, [ran, delay] {
      std::this_thread::sleep_for(delay);
      ran->set_value();
    });
    done.wait();
    return ms_since(start);
  };
  // |n| callers flooding |pool| ("" for all of them: one queue).
  auto pool_floods = [&](vb::ThreadPool& pool, int n, bool named) {
    std::vector<std::unique_ptr<Flood>> floods;
    for (int i = 0; i < n; ++i)
      floods.push_back(std::make_unique<Flood>(
          kInFlight, [&pool, delay, caller = named ? "flood-" + std::to_string(i) : std::string()](
                         std::function<void()> answered) {
            pool.submit(caller, [delay, answered = std::move(answered)] {
              std::this_thread::sleep_for(delay);
              answered();
            });
          }));
    return floods;
  };

  // Warm-up: every caller's connection is open before the first timed call.
  for (const char* label : kFloodLabels) (void)timed_call(label);
  for (const char* label : {"wa-acct-2", "settings"}) (void)timed_call(label);

  auto beside = [](const char* what, int n) {
    return fmt::format("{}, beside {} flooding {}", what, n, n == 1 ? "page" : "pages");
  };
  // [0]: alone; [n]: beside n floods.
  std::vector<Series> account(kMostFloods + 1), settings(kMostFloods + 1), fair(kMostFloods + 1);
  account[0].name = "another account, alone";
  settings[0].name = "settings window, alone";
  fair[0].name = "pool served in turn: alone";
  for (int n = 1; n <= kMostFloods; ++n) {
    account[static_cast<std::size_t>(n)].name = beside("another account", n);
    settings[static_cast<std::size_t>(n)].name = beside("settings window", n);
    fair[static_cast<std::size_t>(n)].name = beside("pool served in turn", n);
  }
  Series fifo_alone{"one queue for all: alone", {}}, fifo_beside{"one queue for all, beside 1 flooding page", {}};
  vb::ThreadPool fair_pool("bench-fair", 8, 4);
  vb::ThreadPool fifo_pool("bench-fifo", 8);
  for (int r = 0; r < runs; ++r) {
    for (int n = 0; n <= kMostFloods; ++n) {
      const auto i = static_cast<std::size_t>(n);
      std::vector<double> a, s;
      {
        Floods floods(page_floods(n));
        for (int c = 0; c < calls; ++c) {
          a.push_back(timed_call("wa-acct-2"));
          s.push_back(timed_call("settings"));
        }
      }
      account[i].medians.push_back(vb::bench::median(a));
      settings[i].medians.push_back(vb::bench::median(s));
    }
    for (int n = 0; n <= kMostFloods; ++n) {
      std::vector<double> p;
      {
        Floods floods(pool_floods(fair_pool, n, true));
        for (int c = 0; c < calls; ++c) p.push_back(pool_call(fair_pool, "other"));
      }
      fair[static_cast<std::size_t>(n)].medians.push_back(vb::bench::median(p));
    }
    // The old pool: one queue, so "other" is only a name here.
    for (int n = 0; n <= 1; ++n) {
      std::vector<double> q;
      {
        Floods floods(pool_floods(fifo_pool, n, false));
        for (int c = 0; c < calls; ++c) q.push_back(pool_call(fifo_pool, ""));
      }
      (n == 0 ? fifo_alone : fifo_beside).medians.push_back(vb::bench::median(q));
    }
  }
  if (flood_failures > 0) {
    fmt::print(stderr, "{} of the floods' calls failed\n", flood_failures.load());
    return 1;
  }

  fmt::print("one caller's call beside 1 to {} other callers' {} calls each kept in flight; engine answers after "
             "{} ms; {} runs of {} calls, median of each run's median\n",
             kMostFloods, kInFlight, delay.count(), runs, calls);
  std::vector<const Series*> rows;
  for (const auto* group : {&account, &settings, &fair})
    for (const auto& series : *group) rows.push_back(&series);
  rows.push_back(&fifo_alone);
  rows.push_back(&fifo_beside);
  for (const Series* s : rows)
    fmt::print("  {:<48} {:>7.0f} ms  (runs: {})\n", s->name, vb::bench::median(s->medians), run_list(s->medians));
  return 0;
}
