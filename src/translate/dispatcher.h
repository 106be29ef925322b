#pragma once
// The engine dispatcher: one translation — text, target, source, engine id —
// routed to the engine of that id over a new HTTP client. Blocking; runs on a
// blocking worker, never on the main thread. Keeps no state between calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/proxy_endpoint.h"
#include "config/services.h"
#include "http/http_client.h"
#include "settings/settings.h"
#include "translate/engine.h"

namespace vb {
class App;
}

namespace vb::translate {

// Longer texts (in characters, after trimming) are refused.
inline constexpr std::size_t kMaxTextChars = 5000;
// Time-outs of the engines' HTTP client, in seconds.
inline constexpr std::uint64_t kEngineConnectSecs = 25;
inline constexpr std::uint64_t kEngineReadSecs = 30;

// One translation and everything its engine may need.
struct TranslateJob {
  std::string text;    // as the page sent it (the dispatcher trims)
  // Any form normalize_lang_code reads; blank, "auto" or "unknown": the
  // user's own language (the interface language's, of |settings|).
  std::string target;
  std::string source;  // "" or "auto" for detection
  std::string engine;  // an engine id; "" means google_web
  // The settings as read for this call, shared with other calls while the
  // file is unchanged; none stands for the defaults.
  std::shared_ptr<const settings::Settings> settings;
  std::string api_base;  // the cloud API origin
  std::string token;     // the cloud session's token, "" when signed out
  // Earlier messages of the chat, a JSON array of {role, text}, or none.
  std::optional<nlohmann::json> context;
  accounts::EffectiveProxy proxy;
  // The account the translation is for ("" for the program's own): its
  // kept-alive connections are its own.
  std::string account_id;
};

// Where the services are and how the HTTP client is built.
struct EngineEnv {
  config::ServiceConfig services;
  http::AgentOptions agent_options;
  std::uint64_t connect_secs = kEngineConnectSecs;
  std::uint64_t read_secs = kEngineReadSecs;
};

// The program's environment: its service configuration, the Part's time-outs.
EngineEnv engine_env(const App& app);

// What an engine of the routing table is handed: the call's HTTP client and
// the job's values as the dispatcher prepared them.
struct EngineCall {
  const http::Agent& agent;
  const EngineEnv& env;
  const TranslateJob& job;
  const settings::Settings& settings;  // the job's, or the defaults
  std::string_view text;    // trimmed, not blank
  std::string_view target;  // normalised, never blank, "auto" or "unknown"
  std::string_view source;  // trimmed, "auto" when blank
};
using EngineFn = EngineResult (*)(const EngineCall&);

// The engine an id routes to: exact comparison of the trimmed id, letter
// case included; an id the table does not know goes to google_web alone.
EngineFn engine_route(std::string_view engine_id);

// Blank text: "" at once. Over kMaxTextChars: "text exceeds 5000
// characters". Otherwise the engine's answer, unchanged.
EngineResult translate_with_engine(const TranslateJob& job, const EngineEnv& env);

}  // namespace vb::translate
