// How long one page's call waits while another page keeps many slow calls
// in flight. The program runs over a profile as a user's looks (six
// accounts, a settings file with keys), against the loopback HTTPS stand-in
// of the bing service (tests/fakes), slowed to answer every request after a
// fixed delay, as a slow engine does.
//
// Each run takes these in turns:
// - alone: translate_text from another account (wa-acct-2), and the
//   settings window's translation (quality_translate_test of the one
//   engine), one call after the other, nothing else running;
// - beside the flood: the same calls while one account page (wa-acct-1)
//   keeps 32 translate_text calls in flight, each answered call replaced at
//   once by a new one (the most a page may have on their way);
// - the blocking pool alone, with jobs that sleep the engine's delay instead
//   of calling it: another caller's job beside 32 jobs of one caller kept in
//   flight, in a pool that serves callers in turn (as the program's does)
//   and in one that serves every job first come first served (one queue for
//   all, as the program did before).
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

constexpr const char* kFloodLabel = "wa-acct-1";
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

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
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

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::stoi(argv[1])) : 8;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const auto delay = std::chrono::milliseconds(argc > 3 ? std::max(1, std::stoi(argv[3])) : 250);

  FakeTranslators fake(/*requests_per_connection=*/1000000);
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
  Flood flood(kInFlight, [&](std::function<void()> answered) {
    translate(kFloodLabel, [&flood_failures, answered = std::move(answered)](bool ok) {
      if (!ok) ++flood_failures;
      answered();
    });
  });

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
  auto pool_flood = [&](vb::ThreadPool& pool) {
    return std::make_unique<Flood>(kInFlight, [&pool, delay](std::function<void()> answered) {
      pool.submit("flood", [delay, answered = std::move(answered)] {
        std::this_thread::sleep_for(delay);
        answered();
      });
    });
  };

  // Warm-up: every caller's connection is open before the first timed call.
  for (const char* label : {kFloodLabel, "wa-acct-2", "settings"}) (void)timed_call(label);

  Series account_alone{"another account, alone", {}}, account_beside{"another account, beside the flood", {}};
  Series settings_alone{"settings window, alone", {}}, settings_beside{"settings window, beside the flood", {}};
  Series fair_alone{"pool served in turn: alone", {}}, fair_beside{"pool served in turn: beside the flood", {}};
  Series fifo_alone{"one queue for all: alone", {}}, fifo_beside{"one queue for all: beside the flood", {}};
  vb::ThreadPool fair("bench-fair", 8, 4);
  vb::ThreadPool fifo("bench-fifo", 8);
  for (int r = 0; r < runs; ++r) {
    std::vector<double> aa, ab, sa, sb, pa, pb, qa, qb;
    for (int i = 0; i < calls; ++i) {
      aa.push_back(timed_call("wa-acct-2"));
      sa.push_back(timed_call("settings"));
    }
    flood.begin();
    for (int i = 0; i < calls; ++i) {
      ab.push_back(timed_call("wa-acct-2"));
      sb.push_back(timed_call("settings"));
    }
    flood.stop();
    for (int i = 0; i < calls; ++i) pa.push_back(pool_call(fair, "other"));
    {
      auto f = pool_flood(fair);
      f->begin();
      for (int i = 0; i < calls; ++i) pb.push_back(pool_call(fair, "other"));
    }
    // The old pool: one queue, so "other" is only a name here.
    for (int i = 0; i < calls; ++i) qa.push_back(pool_call(fifo, ""));
    {
      auto f = std::make_unique<Flood>(kInFlight, [&fifo, delay](std::function<void()> answered) {
        fifo.submit([delay, answered = std::move(answered)] {
          std::this_thread::sleep_for(delay);
          answered();
        });
      });
      f->begin();
      for (int i = 0; i < calls; ++i) qb.push_back(pool_call(fifo, ""));
    }
    account_alone.medians.push_back(vb::bench::median(aa));
    account_beside.medians.push_back(vb::bench::median(ab));
    settings_alone.medians.push_back(vb::bench::median(sa));
    settings_beside.medians.push_back(vb::bench::median(sb));
    fair_alone.medians.push_back(vb::bench::median(pa));
    fair_beside.medians.push_back(vb::bench::median(pb));
    fifo_alone.medians.push_back(vb::bench::median(qa));
    fifo_beside.medians.push_back(vb::bench::median(qb));
  }
  if (flood_failures > 0) {
    fmt::print(stderr, "{} of the flood's calls failed\n", flood_failures.load());
    return 1;
  }

  fmt::print("one caller's call beside another caller's {} calls kept in flight; engine answers after {} ms; "
             "{} runs of {} calls, median of each run's median\n",
             kInFlight, delay.count(), runs, calls);
  for (const Series* s : {&account_alone, &account_beside, &settings_alone, &settings_beside, &fair_alone,
                          &fair_beside, &fifo_alone, &fifo_beside})
    fmt::print("  {:<42} {:>7.0f} ms  (runs: {})\n", s->name, vb::bench::median(s->medians), run_list(s->medians));
  return 0;
}
