/*
 * Times one GET to each named engine's service and reports the outcomes as JSON. probe_engines_job
 * resolves each id through probe_origin, sends the request and sorts the result into "ok",
 * "timeout" or "fail". It doesn't fill in default_probe_engines itself: an empty list gives an
 * empty statuses object.
 */
#include "translate/latency_probe.h"

#include <chrono>
#include <utility>

#include "core/text.h"

namespace vb::translate {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The error is told apart by its message alone, so a time-out worded without either phrase is
// reported as "fail".
bool is_timeout_text(std::string_view message) {
  const auto lower = text::ascii_lower(message);
  return lower.find("timed out") != std::string::npos || lower.find("timeout") != std::string::npos;
}

}  // namespace

std::vector<std::string> default_probe_engines() {
  return {"google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup"};
}

// The table holds pointers into |s|, so only the matching origin is copied.
std::optional<std::string> probe_origin(std::string_view id, const config::ServiceConfig& s) {
  // Each engine probes the service it calls itself.
  const std::pair<std::string_view, const std::string*> table[] = {
      {"google_web", &s.google_web_origin},
      {"google", &s.google_api_origin},
      {"google_chrome", &s.google_chrome_origin},
      {"bing", &s.bing_origin},
      {"yandex", &s.yandex_origin},
      {"volc", &s.volc_origin},
      {"deeplx", &s.deeplx_origin},
      {"backup", &s.baidu_translator_origin},
      {"deepl", &s.deepl_free_origin},
      {"deepseek", &s.deepseek_api_origin},
      {"deepseek_custom", &s.deepseek_api_origin},
      {"volc_deepseek", &s.volc_ark_origin},
      {"qwen", &s.siliconflow_origin},
      {"hunyuan", &s.siliconflow_origin},
      {"glm", &s.zhipu_glm_origin},
      {"chatgpt", &s.openai_api_origin},
      {"openai_custom", &s.openai_api_origin},
  };
  for (const auto& [engine, origin] : table)
    if (engine == id) return *origin;
  return std::nullopt;
}

json probe_engines_job(const LatencyProbe& probe) {
  json statuses = json::object();
  for (const auto& raw : probe.engines) {
    // The trimmed id is also the key in statuses, so an engine named twice is probed twice and the
    // later result replaces the earlier one.
    const std::string id(text::trim(raw));
    if (id.empty()) continue;
    const auto origin = probe_origin(id, probe.services);
    if (!origin) {
      // An unknown id still gets an entry, with 0 ms because nothing was sent.
      statuses[id] = {{"kind", "fail"}, {"ms", 0}};
      continue;
    }
    // The clock starts before the agent is built, so ms covers that set-up as well as the request.
    const auto start = Clock::now();
    const auto agent = http::build_http_agent(probe.proxy, probe.timeout_secs, probe.timeout_secs, probe.agent_options);
    http::Request request;
    request.url = *origin + "/";
    request.headers = {{"User-Agent", std::string(http::kUserAgent)}};
    const auto response = agent.send(request);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Any response the agent returns counts as "ok"; its status is not looked at here.
    const char* kind = response ? "ok" : is_timeout_text(response.error().message) ? "timeout" : "fail";
    statuses[id] = {{"kind", kind}, {"ms", static_cast<std::uint64_t>(ms)}};
  }
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives a negative count, which the unsigned cast below would
  // turn into a huge time, so it becomes 0.
  const auto at = wall.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  return {{"at", static_cast<std::uint64_t>(at)}, {"probing", false}, {"statuses", statuses}};
}

}  // namespace vb::translate
