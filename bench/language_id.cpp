// What the language identifier of incoming messages costs per message:
// identify_language over the labelled chat messages of the tests
// (tests/fixtures/chat-languages.json, 2 to 12 words each), every message
// timed on its own, after one warm-up pass. Prints the median, the 95th
// percentile and the mean per message, the same for the detect_language
// command through the command dispatcher (argument reading, caller rule, the
// worker job), and the share of messages identified with confidence.
//
//   bench_language_id [passes]       (default 50)

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "translate/language_id.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
  fmt::print("{:<28} median {:8.1f} us   p95 {:8.1f} us   mean {:8.1f} us   ({} calls)\n", what, us[us.size() / 2],
             us[us.size() * 95 / 100], mean, us.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const auto table = nlohmann::json::parse(vb::testing::source_file("tests/fixtures/chat-languages.json"));
  std::vector<std::string> messages;
  for (const auto& [lang, list] : table.items())
    for (const auto& m : list) messages.push_back(m.get<std::string>());

  std::size_t confident = 0;
  for (const auto& m : messages) confident += vb::translate::identify_language(m).confident ? 1U : 0U;
  std::vector<double> direct;
  for (int p = 0; p < passes; ++p) {
    for (const auto& m : messages) {
      const auto t0 = Clock::now();
      const auto guess = vb::translate::identify_language(m);
      direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (guess.language.size() > 64) return 1;  // keeps the call
    }
  }

  vb::testing::TestApp t;
  std::vector<double> command;
  const int command_passes = std::max(1, passes / 10);
  for (int p = 0; p < command_passes; ++p) {
    for (const auto& m : messages) {
      const auto t0 = Clock::now();
      auto promise = std::make_shared<std::promise<bool>>();
      auto done = promise->get_future();
      vb::platform::Responder resp([promise](vb::Result<vb::platform::Reply> r) {
        promise->set_value(r.has_value() && r->is_object() && r->contains("confident"));
      });
      vb::platform::InvokeRequest req{
          "detect_language", {{"text", m}}, {"shell", "wa-bench", "https://messaging.example/"}};
      if (!vb::commands::invoke_handler(t.app(), req, resp) || !done.get()) {
        fmt::print(stderr, "detect_language failed\n");
        return 1;
      }
      command.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }

  fmt::print("{} messages of {} languages, {} passes\n", messages.size(), table.size(), passes);
  fmt::print("identified with confidence: {}/{}\n", confident, messages.size());
  report("identify_language", direct);
  report("detect_language (command)", command);
  return 0;
}
