#pragma once
// AI reply suggestions: three possible replies to the other party's last
// message, written by a chat-completion model from the recent chat, through
// the OpenAI-compatible endpoint of the user's own key or through a DeepSeek
// model of the cloud account (with the other cloud path as fallback).
//
// The job blocks on the network: run it on a blocking worker. Model answers
// and page input are untrusted.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/chat_context.h"
#include "http/http_client.h"
#include "translate/llm_engines.h"

namespace vb::config {
struct ServiceConfig;
}
namespace vb::settings {
struct Settings;
}
namespace vb::commands {
class CommandTable;
}

namespace vb::ai {

// Time-outs of a direct suggestion request, in seconds: models take their
// time over three replies.
inline constexpr std::uint64_t kSuggestConnectSecs = 25;
inline constexpr std::uint64_t kSuggestReadSecs = 60;

// The system text, with the reply language in its placeholder.
std::string reply_suggestion_prompt(std::string_view reply_lang);
// The user text, with the context block in its placeholder.
std::string reply_suggestion_user_prompt(std::string_view context);

// The chat-completions URL of a configured base: trimmed, trailing "/"
// removed, the OpenAI endpoint when nothing is left, kept when it already
// ends with "/chat/completions", else that appended.
std::string suggest_chat_completions_url(std::string_view base, const config::ServiceConfig& services);

// The reply texts of a model answer (at most three, trimmed, without
// "Reply:"-style labels, numbering, bullets or duplicates): from a JSON
// array, an object's "replies", "suggestions" and "items" arrays, or the
// lines of plain text.
std::vector<std::string> parse_reply_suggestions(std::string_view answer);

// One direct chat-completion request: the replies, or the failure text
// ("need_key", "OpenAI request failed: …", "OpenAI HTTP <status>: …", the
// read failure's text, "empty").
[[nodiscard]] std::expected<std::vector<std::string>, std::string> post_chat_completions(
    const http::Agent& agent, const std::string& url, std::string_view key, std::string_view model,
    std::string_view system_text, std::string_view user_text);

// The whole suggestion: the ReplySuggestions object ({ok, replies, reply,
// engine} or {ok: false, error[, code]}). |engine| and |reply_lang| as the
// page gave them (defaulted, not yet trimmed or checked). Direct requests
// and cloud requests go through |cloud|'s proxy.
nlohmann::json ai_suggest_job(const settings::Settings& settings, const config::ServiceConfig& services,
                              const translate::CloudTarget& cloud, std::string_view engine,
                              const ChatMessages& messages, std::string_view reply_lang);

}  // namespace vb::ai
