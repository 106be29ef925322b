/*
 * Translates one text with several engines in parallel and reports how each one did. Worker
 * threads take engine indexes from a shared counter, run the translation and store the outcome as
 * a JSON entry in that engine's slot. A snapshot of all slots is emitted at the start, after each
 * stored entry and once more when the workers have been joined.
 */
#include "translate/quality_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "translate/engine_http.h"

namespace vb::translate {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A mutex can be neither copied nor moved, so the vector of slots is made at full size and must
// not grow.
struct Slot {
  std::mutex mu;
  json entry;
};

}  // namespace

// The order of the tests decides. A success is not judged by its time, and a missing key is a skip
// however long it took. After that, 20000 ms or more is a time-out whatever the error says; 19999
// ms is not.
json quality_entry(std::string_view engine, const EngineResult& outcome, std::uint64_t elapsed_ms) {
  if (outcome) {
    const auto trimmed = text::trim(*outcome);
    if (trimmed.empty()) return {{"engine", engine}, {"status", "fail"}, {"ms", elapsed_ms}, {"error", "empty"}};
    return {{"engine", engine}, {"status", "ok"}, {"ms", elapsed_ms}, {"translatedText", trimmed}};
  }
  const auto lower = text::ascii_lower(outcome.error());
  for (const char* marker : {"need_key", "need_chatgpt_key", "need_openai_custom", "need_deepseek_custom",
                             "need_deepl_key", "api key", "empty key"}) {
    if (contains(lower, marker))
      return {{"engine", engine}, {"status", "skip"}, {"skipReason", "need_key"}, {"ms", elapsed_ms}};
  }
  // The HTTP client words a stalled connection "timed out"; both spellings
  // are time-outs.
  if (elapsed_ms / 1000 >= 20 || contains(lower, "timeout") || contains(lower, "timed out"))
    return {{"engine", engine}, {"status", "fail"}, {"ms", elapsed_ms}, {"error", "timeout"}};
  return {{"engine", engine}, {"status", "fail"}, {"ms", elapsed_ms}, {"error", take_chars(outcome.error(), 200)}};
}

json quality_test_job(const QualityTest& test) {
  const std::string text(text::trim(test.text));
  if (text.empty()) {
    json state = {{"probing", false}, {"total", 0},         {"completed", 0},         {"results", json::array()},
                  {"error", "empty_text"}, {"sl", test.source}, {"tl", test.target}, {"text", ""}};
    test.emit(state);
    return state;
  }
  std::vector<std::string> engines;
  // Blank ids are dropped but duplicates stay, each with its own slot and run.
  for (const auto& id : test.engines) {
    const auto trimmed = text::trim(id);
    if (!trimmed.empty()) engines.emplace_back(trimmed);
  }
  const std::size_t n = engines.size();
  std::vector<Slot> slots(n);
  for (std::size_t i = 0; i < n; ++i) slots[i].entry = {{"engine", engines[i]}, {"status", "pending"}};

  auto build_state = [&](bool probing) {
    json results = json::array();
    std::uint64_t completed = 0;
    for (auto& slot : slots) {
      // Counting and copying under one lock keeps "completed" in step with the results.
      std::lock_guard lock(slot.mu);
      if (slot.entry["status"] != "pending") ++completed;
      results.push_back(slot.entry);
    }
    return json{{"probing", probing}, {"total", n},       {"completed", completed},
                {"results", results}, {"sl", test.source}, {"tl", test.target}, {"text", text}};
  };

  // Held while a snapshot is built and emitted, so "completed" cannot go backwards between emits.
  // A worker releases its slot lock before taking this one, which rules out a deadlock with
  // build_state.
  std::mutex progress;
  {
    std::lock_guard lock(progress);
    test.emit(build_state(true));
  }

  std::atomic<std::size_t> next{0};
  // One place per worker, so writing needs no lock. Without engines there are no workers.
  std::vector<std::exception_ptr> failures(std::min(n, kQualityWorkers));
  auto worker = [&](std::size_t w) {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= n) return;
        TranslateJob job = test.base;
        job.text = text;
        job.target = test.target;
        job.source = test.source;
        job.engine = engines[i];
        job.context.reset();
        const auto start = Clock::now();
        const auto outcome = translate_with_engine(job, test.env);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        json entry = quality_entry(engines[i], outcome, static_cast<std::uint64_t>(ms));
        {
          std::lock_guard lock(slots[i].mu);
          slots[i].entry = std::move(entry);
        }
        std::lock_guard lock(progress);
        test.emit(build_state(true));
      }
    } catch (...) {
      // An exception leaving the thread function would end the program. Kept here, it stops this
      // worker while the others go on.
      failures[w] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < failures.size(); ++w) workers.emplace_back(worker, w);
  }  // joined here
  // Reading |failures| needs the join above. A rethrow here skips the final emit.
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);

  json last = build_state(false);
  {
    std::lock_guard lock(progress);
    test.emit(last);
  }
  return last;
}

}  // namespace vb::translate
