#pragma once
// The engine latency probe of the settings page: one plain GET of the root
// of each engine's service origin, through the app-wide proxy, timed.
// Blocking; runs on a blocking worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/proxy_endpoint.h"
#include "config/services.h"
#include "http/http_client.h"

namespace vb::translate {

// Connect and read time-out of each probe, in seconds.
inline constexpr std::uint64_t kProbeTimeoutSecs = 12;

// Probed when the page names no engines: the eight web engines.
std::vector<std::string> default_probe_engines();

// The origin probed for an engine id (exact, already trimmed), or none for
// an id the probe does not know.
std::optional<std::string> probe_origin(std::string_view engine_id, const config::ServiceConfig& services);

struct LatencyProbe {
  std::vector<std::string> engines;
  accounts::EffectiveProxy proxy;
  config::ServiceConfig services;
  http::AgentOptions agent_options;
  std::uint64_t timeout_secs = kProbeTimeoutSecs;
};

// {at, probing: false, statuses: {id: {kind, ms}}}, engines probed one after
// the other in list order.
nlohmann::json probe_engines_job(const LatencyProbe& probe);

}  // namespace vb::translate
