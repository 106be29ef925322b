#pragma once
// The engine quality test of the settings page: one sample text translated
// by several engines, at most three at a time, with the running state sent
// to the pages after every step ("quality-translate-progress").

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "translate/dispatcher.h"

namespace vb::translate {

inline constexpr const char* kQualityProgressEvent = "quality-translate-progress";
// Engines tested at the same time.
inline constexpr std::size_t kQualityWorkers = 3;

// Fixed for one test; read by every worker.
struct QualityTest {
  std::string text;    // the sample as the page sent it
  std::string target;  // as the page sent it
  std::string source;  // "auto" when the page sent none
  std::vector<std::string> engines;
  // Settings, cloud session and app-wide proxy; text, engine and context
  // are set per engine.
  TranslateJob base;
  EngineEnv env;
  // Sends one state to the pages. Called under the progress lock, from the
  // job's thread or a worker; must not throw.
  std::function<void(const nlohmann::json&)> emit;
};

// Runs the test and answers its last state ({probing: false, …}). Blocking.
// A worker that throws makes the job throw after the others have ended.
nlohmann::json quality_test_job(const QualityTest& test);

// The entry of one engine's outcome after |elapsed_ms| milliseconds.
nlohmann::json quality_entry(std::string_view engine, const EngineResult& outcome, std::uint64_t elapsed_ms);

}  // namespace vb::translate
