/*
 * Turns a translation request into one chat-completion POST and the model's reply into plain text.
 * The dispatcher at the end picks a route by engine id once the needed key or cloud session is
 * there. The direct route sends the system prompt, the earlier chat messages and the text to an
 * endpoint with the user's key; the cloud route builds a body to suit the engine and hands it to
 * the shared proxy POST. Both then read the first choice's content and clean it, and an empty
 * result counts as an error. No state is kept between calls.
 */
#include "translate/llm_engines.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "config/services.h"
#include "core/json_write.h"
#include "core/text.h"
#include "membership/cloud_api.h"
#include "settings/settings.h"
#include "translate/engine_http.h"
#include "translate/prompts.h"

namespace vb::translate {
namespace {

constexpr std::string_view kChatCompletionsPath = "/chat/completions";

// |s| without white space at its end.
std::string_view trim_end(std::string_view s) {
  // The trimmed view lies inside |s|, so the distance between the data pointers is the number of
  // leading blanks to keep. For "  ab " that is 2, plus 2 trimmed bytes, so the first 4 bytes
  // stay.
  const auto t = text::trim(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

json message(std::string_view role, std::string_view content) {
  return json{{"content", std::string(content)}, {"role", std::string(role)}};
}

std::string user_message(std::string_view text) { return std::string(kUserMessagePrefix) + std::string(text); }

// A configured origin, trimmed and without trailing "/".
std::string origin_of(std::string_view origin) {
  // Trimming goes first, because a blank after the last "/" would hide it from the loop. Callers
  // append a path that starts with "/", so a slash left here would be doubled.
  origin = text::trim(origin);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin);
}

std::string prefixed(std::string_view prefix, std::string_view error) { return fmt::format("{}: {}", prefix, error); }

}  // namespace

std::string openai_chat_completions_endpoint(const config::ServiceConfig& services) {
  return origin_of(services.openai_api_origin) + "/v1" + std::string(kChatCompletionsPath);
}

std::string deepseek_chat_completions_endpoint(const config::ServiceConfig& services) {
  return origin_of(services.deepseek_api_origin) + std::string(kChatCompletionsPath);
}

std::string complete_chat_endpoint(std::string_view base, std::string_view fallback, std::size_t min_exclusive) {
  base = text::trim(base);
  while (base.ends_with('/')) base.remove_suffix(1);
  // A base such as " / " is empty by now too and gives the fallback.
  if (base.empty()) return std::string(fallback);
  // Lower-casing serves the comparison alone; the base is returned in its own letter case. A base
  // ending in "/v1" comes out ending in "/v1/chat/completions".
  if (base.size() > min_exclusive && text::ascii_lower(base).ends_with(kChatCompletionsPath)) return std::string(base);
  return std::string(base) + std::string(kChatCompletionsPath);
}

// The length limit is the 17 bytes of the path itself, so a base that is nothing but the path is
// not taken for a complete endpoint.
std::string chat_completions_url(std::string_view base, const config::ServiceConfig& services) {
  return complete_chat_endpoint(base, openai_chat_completions_endpoint(services), kChatCompletionsPath.size());
}

// Checks the type at each level before going deeper, since get throws on a wrong type and a const
// operator[] with a missing key is undefined in nlohmann::json. A malformed answer ends as the
// empty text, which clean_llm_translation turns into the error "empty".
std::string completion_content(const json& answer) {
  if (!answer.is_object()) return {};
  const auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return {};
  const auto& first = (*choices)[0];
  if (!first.is_object()) return {};
  const auto msg = first.find("message");
  if (msg == first.end() || !msg->is_object()) return {};
  const auto content = msg->find("content");
  if (content == msg->end() || !content->is_string()) return {};
  return content->get<std::string>();
}

// Works on views in a fixed order: opening fence, closing fence, JSON, plain text. The fences must
// go first, or a fenced JSON object would not parse.
EngineResult clean_llm_translation(std::string_view answer) {
  std::string_view s = text::trim(answer);
  if (s.size() >= text::kCodeFence.size() && s.starts_with(text::kCodeFence)) {
    s.remove_prefix(text::kCodeFence.size());
    while (!s.empty() && text::is_ascii_letter(s.front())) s.remove_prefix(1);
    // One line break at most is dropped, so indentation at the start of the fenced text survives.
    if (s.starts_with('\n')) s.remove_prefix(1);
    else if (s.starts_with("\r\n")) s.remove_prefix(2);
  }
  s = trim_end(s);
  // The closing fence is looked for even when there was no opening one. An answer that was a
  // single fence is already empty here.
  if (s.size() >= text::kCodeFence.size() && s.ends_with(text::kCodeFence)) {
    s.remove_suffix(text::kCodeFence.size());
    s = trim_end(s);
  }
  // Text that is not a JSON object passes through as the translation, and so does an object
  // without a usable member, braces included.
  if (auto parsed = parse_json(s); parsed && parsed->is_object()) {
    // The order of the keys is their precedence. A blank or non-string member does not end the
    // search: {"translated": " ", "text": "Hi"} gives Hi.
    for (const char* key : {"translated", "translation", "text", "translatedText"}) {
      const auto it = parsed->find(key);
      if (it == parsed->end() || !it->is_string()) continue;
      const auto value = text::trim(it->get_ref<const std::string&>());
      if (!value.empty()) return std::string(value);
    }
  }
  if (s.empty()) return std::unexpected("empty");
  return std::string(s);
}

// 10 characters give 62, raised to 64; 100 give 332; 160 give exactly 512, and longer texts stay
// at that cap.
std::uint64_t qwen_max_tokens(std::size_t chars) {
  const auto m = static_cast<std::uint64_t>(std::ceil(3.0 * static_cast<double>(chars))) + 32;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(m, 64), 512);
}

json context_chat_messages(const json& context) {
  json out = json::array();
  if (!context.is_array()) return out;
  for (const auto& item : context) {
    if (!item.is_object()) continue;
    const auto text_it = item.find("text");
    if (text_it == item.end() || !text_it->is_string()) continue;
    const auto& text = text_it->get_ref<const std::string&>();
    // The blank test uses a trimmed view, but the message carries the text untrimmed.
    if (text::trim(text).empty()) continue;
    const auto role_it = item.find("role");
    // The type is checked before get_ref, which throws on a mismatch.
    const bool mine = role_it != item.end() && role_it->is_string() && role_it->get_ref<const std::string&>() == "me";
    out.push_back(message(mine ? "assistant" : "user", text));
  }
  return out;
}

EngineResult translate_via_llm_direct(const http::Agent& agent, std::string_view text, std::string_view source,
                                      std::string_view target, std::string_view endpoint, std::string_view key,
                                      std::string_view model, std::string_view system_prompt, const json& context) {
  json messages = json::array();
  // The earlier messages stand between the system prompt and the new text, so the model reads them
  // as the conversation so far.
  messages.push_back(message("system", fill_prompt_template(system_prompt, source.empty() ? "auto" : source, target)));
  for (auto& m : context_chat_messages(context)) messages.push_back(std::move(m));
  messages.push_back(message("user", user_message(text)));
  const json body{{"messages", std::move(messages)}, {"model", std::string(model)}, {"stream", false},
                  {"temperature", 0.2}};

  http::Request request;
  request.method = "POST";
  // Endpoint and key may come straight from the settings, so both are trimmed here; a stray line
  // break in the key would otherwise end up inside the Authorization header.
  request.url = std::string(text::trim(endpoint));
  request.headers = {{"Authorization", "Bearer " + std::string(text::trim(key))},
                     {"Content-Type", "application/json"}};
  request.body = json_write::compact(body);
  auto fetched = fetch(agent, request, "openai: ");
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  auto answer = parse_json(fetched->text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto cleaned = clean_llm_translation(text::trim(completion_content(*answer)));
  // The prefix is "openai" for all three direct engines. An answer object without choices has no
  // content and comes back as "openai: empty".
  if (!cleaned) return std::unexpected(prefixed("openai", cleaned.error()));
  return cleaned;
}

std::expected<json, std::string> post_cloud_proxy(const CloudTarget& target, std::string_view path, const json& body) {
  // Both sides lose their slashes so that the format below joins them with exactly one.
  std::string_view base = target.api_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);

  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/{}", base, path);
  request.headers = {{"Authorization", "Bearer " + target.token}, {"Content-Type", "application/json"}};
  request.body = json_write::compact(body);
  // The session token travels in this request: never over plain http to
  // another machine.
  if (!membership::cloud_url_allowed(request.url))
    return std::unexpected("vendor_proxy failed: the cloud API must be reached over https");

  // The agent is built for each call because proxy and options belong to the target; the agent
  // given to the dispatcher serves the direct engines.
  const auto agent = http::build_http_agent(target.proxy, kLlmConnectSecs, kLlmReadSecs, target.options);
  auto fetched = fetch(agent, request, "vendor_proxy failed: ");
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // The body is parsed before the status check because a refusal can carry its reason there:
  // status 402 with {"message": "quota"} gives "HTTP 402: quota".
  json value = membership::parse_answer_body(fetched->text);
  if (!is_success(fetched->status)) {
    std::string shown = "proxy error";
    if (value.is_object())
      if (const auto msg = value.find("message"); msg != value.end() && msg->is_string()) shown = msg->get<std::string>();
    return std::unexpected(fmt::format("HTTP {}: {}", fetched->status, shown));
  }
  return value;
}

EngineResult translate_via_cloud_llm(std::string_view engine, const CloudTarget& target, std::string_view text,
                                     std::string_view source, std::string_view target_lang,
                                     const settings::Settings& settings) {
  if (source.empty()) source = "auto";
  // language_prompt_name makes the same test, so the instruction and the language name inside it
  // agree.
  const bool chinese = is_chinese_lang(source) || is_chinese_lang(target_lang);

  std::string_view path;
  json body;
  if (engine == "qwen") {
    path = kSiliconflowPath;
    const auto name = language_prompt_name(source, target_lang);
    // The text goes out without the user-message prefix, and its length in characters, not bytes,
    // sets the token limit.
    body = json{{"max_tokens", qwen_max_tokens(text::utf8_length(text))},
                {"messages", json::array({message("system", plain_translation_prompt(name, chinese)),
                                          message("user", text)})},
                {"model", "qwen"},
                {"stream", false},
                {"temperature", 0.1}};
  } else if (engine == "hunyuan") {
    path = kSiliconflowPath;
    const auto name = language_prompt_name(source, target_lang);
    // json::array is spelled out because braces around a single JSON value may copy that value
    // instead of making a one-item array, depending on the compiler.
    body = json{{"messages", json::array({message("user", segment_translation_prompt(name, text, chinese))})},
                {"model", "hunyuan"},
                {"stream", false},
                {"temperature", 0.7}};
  } else {
    // The last case takes any other id; the dispatcher lets only volc_deepseek get that far. These
    // bodies name no model, so the path alone tells the three apart.
    path = engine == "glm" ? kZhipuPath : engine == "deepseek" ? kDeepseekPath : kVolcPath;
    const auto prompt = fill_prompt_template(translation_system_prompt(settings, engine), source, target_lang);
    body = json{{"messages", json::array({message("system", prompt), message("user", user_message(text))})},
                {"stream", false},
                {"temperature", 0.2}};
  }

  auto answer = post_cloud_proxy(target, path, body);
  // Prefixes add up from the inside out: a refused glm request can read "glm: HTTP 402: quota".
  if (!answer) return std::unexpected(prefixed(engine, answer.error()));
  auto cleaned = clean_llm_translation(text::trim(completion_content(*answer)));
  if (!cleaned) return std::unexpected(prefixed(engine, cleaned.error()));
  return cleaned;
}

// The result has two levels: an empty optional means the id is not handled here, while a refusal
// or a failed request is a filled optional that holds an error.
std::optional<EngineResult> translate_with_llm_engine(std::string_view engine, const http::Agent& agent,
                                                      std::string_view text, std::string_view source,
                                                      std::string_view target, const LlmEngineInput& input) {
  const auto& s = input.settings;
  auto model_or = [](const std::string& model, std::string_view fallback) {
    const auto m = text::trim(model);
    return std::string(m.empty() ? fallback : m);
  };
  auto direct = [&](std::string_view endpoint, std::string_view key, std::string_view model) {
    return translate_via_llm_direct(agent, text, source, target, endpoint, key, model,
                                    translation_system_prompt(s, engine), input.context);
  };

  if (engine == "chatgpt") {
    if (text::trim(s.chatgpt_api_key).empty()) return std::unexpected(kNeedChatgptKey);
    return direct(openai_chat_completions_endpoint(input.services), s.chatgpt_api_key,
                  model_or(s.chatgpt_model, "gpt-4o-mini"));
  }
  if (engine == "openai_custom") {
    const auto key = text::trim(s.openai_custom_api_key);
    const auto url = text::trim(s.openai_custom_api_url);
    if (key.empty() || url.empty()) return std::unexpected(kNeedOpenaiCustom);
    // Endpoint and model are temporary strings passed as views; they live until the call has
    // returned.
    return direct(chat_completions_url(url, input.services), key, model_or(s.openai_custom_model, "gpt-4.1-mini"));
  }
  if (engine == "deepseek_custom") {
    if (text::trim(s.deepseek_custom_api_key).empty()) return std::unexpected(kNeedDeepseekCustom);
    // The blank case is decided here because chat_completions_url would fall back to the OpenAI
    // endpoint, not the DeepSeek one.
    const auto endpoint = text::trim(s.deepseek_custom_api_url).empty()
                              ? deepseek_chat_completions_endpoint(input.services)
                              : chat_completions_url(s.deepseek_custom_api_url, input.services);
    return direct(endpoint, s.deepseek_custom_api_key, model_or(s.deepseek_custom_model, "deepseek-chat"));
  }
  if (engine == "glm" || engine == "qwen" || engine == "hunyuan" || engine == "deepseek" ||
      engine == "volc_deepseek") {
    if (input.cloud.api_base.empty() || input.cloud.token.empty())
      return std::unexpected(std::string(kNeedCloudLogin));
    // The chat context is not passed on: the cloud engines translate the text on its own.
    return translate_via_cloud_llm(engine, input.cloud, text, source, target, s);
  }
  return std::nullopt;
}

}  // namespace vb::translate
