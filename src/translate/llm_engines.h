#pragma once
// The chat-completion translation engines: the direct ones (chatgpt,
// openai_custom, deepseek_custom), which call a chat-completions endpoint
// with the user's own key, and the cloud ones (glm, qwen, hunyuan, deepseek,
// volc_deepseek), which go through proxy paths of the cloud API with the
// session token. Also the one POST to a proxy path of the cloud API, which
// the AI features share.
//
// Requests block: call them on a blocking worker, never on the main thread.
// Model answers come from outside the program: untrusted.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/proxy_endpoint.h"
#include "http/http_client.h"
#include "translate/engine.h"
#include "translate/engine_refusals.h"

namespace vb::config {
struct ServiceConfig;
}
namespace vb::settings {
struct Settings;
}

namespace vb::translate {

using json = nlohmann::json;

// Time-outs of every chat-completion and cloud proxy request, in seconds.
inline constexpr std::uint64_t kLlmConnectSecs = 25;
inline constexpr std::uint64_t kLlmReadSecs = 30;

// The refusals before any request: kNeedCloudLogin, the missing keys' codes.

// The cloud API's proxy paths of the chat-completion models.
inline constexpr std::string_view kZhipuPath = "api/proxy/zhipu/paas/v4/chat/completions";
inline constexpr std::string_view kDeepseekPath = "api/proxy/deepseek/v1/chat/completions";
inline constexpr std::string_view kVolcPath = "api/proxy/volc/v3/chat/completions";
inline constexpr std::string_view kSiliconflowPath = "api/proxy/siliconflow/v1/chat/completions";

// The OpenAI chat-completions endpoint: the configured origin and
// "/v1/chat/completions".
std::string openai_chat_completions_endpoint(const config::ServiceConfig& services);
// The DeepSeek one: the configured origin and "/chat/completions".
std::string deepseek_chat_completions_endpoint(const config::ServiceConfig& services);

// A configured endpoint completed: trimmed, trailing "/" removed; nothing
// left gives |fallback|; a text longer than |min_exclusive| bytes that ends
// with "/chat/completions" (ASCII letter case ignored) stays as it is;
// anything else gets "/chat/completions" appended.
std::string complete_chat_endpoint(std::string_view base, std::string_view fallback, std::size_t min_exclusive);

// The endpoint of openai_custom and deepseek_custom: complete_chat_endpoint
// with the OpenAI endpoint as fallback and a length above 17 bytes.
std::string chat_completions_url(std::string_view base, const config::ServiceConfig& services);

// The text at "/choices/0/message/content" of a chat-completion answer; the
// empty text when it is missing or not a string.
std::string completion_content(const json& answer);

// A model's answer as a plain translation: code fences and a language tag
// removed, a JSON object's "translated", "translation", "text" or
// "translatedText" member taken; "empty" when nothing is left.
[[nodiscard]] EngineResult clean_llm_translation(std::string_view answer);

// The max_tokens of qwen for a text of |chars| characters: 3 per character
// and 32 more, at least 64 and at most 512.
std::uint64_t qwen_max_tokens(std::size_t chars);

// The messages that the context items of a request give a direct engine:
// every object with a non-blank string "text", as an "assistant" message
// when its "role" is exactly "me", else a "user" message. |context| is the
// raw array of the page (anything else gives none). Untrusted.
json context_chat_messages(const json& context);

// The translation through a chat-completions endpoint with the user's key.
// |system_prompt| is filled here; |context| as for context_chat_messages.
// The key is sent only to |endpoint| (the client drops it on a redirect).
[[nodiscard]] EngineResult translate_via_llm_direct(const http::Agent& agent, std::string_view text,
                                                    std::string_view source, std::string_view target,
                                                    std::string_view endpoint, std::string_view key,
                                                    std::string_view model, std::string_view system_prompt,
                                                    const json& context);

// Where a cloud request goes and how: the session's API base and token, the
// proxy of the account that asks, and the client's extra trust (tests).
struct CloudTarget {
  std::string api_base;
  std::string token;
  accounts::EffectiveProxy proxy = accounts::EffectiveProxy::direct();
  http::AgentOptions options;
};

// POSTs |body| (compact JSON) to |path| of the cloud API with the token as
// bearer: the answer as JSON ({"raw": text} when a 2xx answer is not JSON),
// or "vendor_proxy failed: …", the reader's error, or "HTTP <status>: …".
[[nodiscard]] std::expected<json, std::string> post_cloud_proxy(const CloudTarget& target, std::string_view path,
                                                                const json& body);

// The translation through one of the five cloud engines; errors start with
// the engine id and ": ". Requires a non-empty API base and token (the
// dispatcher checks).
[[nodiscard]] EngineResult translate_via_cloud_llm(std::string_view engine, const CloudTarget& target,
                                                   std::string_view text, std::string_view source,
                                                   std::string_view target_lang,
                                                   const settings::Settings& settings);

// What the dispatcher hands the eight chat-completion engines.
struct LlmEngineInput {
  const settings::Settings& settings;
  const config::ServiceConfig& services;
  // The raw contextMessages array of the request, or null.
  const json& context;
  // The cloud session and the account's proxy.
  const CloudTarget& cloud;
};

// Routes one of the eight chat-completion engine ids (exact, trimmed by the
// caller): checks the key or the cloud session ("need_chatgpt_key",
// "need_openai_custom", "need_deepseek_custom", kNeedCloudLogin), resolves
// endpoint, key, model and prompt, and translates. None for any other id.
[[nodiscard]] std::optional<EngineResult> translate_with_llm_engine(std::string_view engine,
                                                                    const http::Agent& agent, std::string_view text,
                                                                    std::string_view source,
                                                                    std::string_view target,
                                                                    const LlmEngineInput& input);

}  // namespace vb::translate
