#pragma once
// The relay of AI requests to the cloud account: one JSON request to a
// proxy path of the cloud API with the session token. The AI features use
// it natively; account pages use it through the command ai_proxy (voice
// transcription), limited to the proxy paths.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "translate/llm_engines.h"

namespace vb::ai {

// The relay's failure text when a page names a path outside the proxy paths.
inline constexpr std::string_view kRelayPathRefused = "ai_proxy path not allowed";

// One request through the cloud account: the answer as JSON, or the failure
// text of post_cloud_proxy. Blocking.
[[nodiscard]] inline std::expected<nlohmann::json, std::string> post_ai_proxy(const translate::CloudTarget& cloud,
                                                                              std::string_view path,
                                                                              const nlohmann::json& body) {
  return translate::post_cloud_proxy(cloud, path, body);
}

// The path a page may relay to, already trimmed and without leading "/":
// "api/proxy/" and at least one more segment, made of ASCII letters,
// digits, "-", "_", "." and "/", with no empty, "." or ".." segment. So no
// query, fragment, scheme, percent-escape or way out of the proxy paths.
bool is_relay_path_allowed(std::string_view path);

}  // namespace vb::ai
