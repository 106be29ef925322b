#pragma once
// AI explanation: one accurate translation or paraphrase of what the other
// party meant in the recent chat, by a DeepSeek model of the cloud account
// (the volc path first, then the deepseek path), cleaned down to at most two
// plain lines. The job blocks on the network: run it on a blocking worker.
// Model answers and page input are untrusted.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/chat_context.h"
#include "translate/llm_engines.h"

namespace vb::ai {

// The fixed system text.
extern const std::string_view kMeaningExplanationPrompt;

// The user text: the output language and the context block.
std::string meaning_explanation_user_prompt(std::string_view output_lang, std::string_view context);

// A model answer cleaned into an explanation: code fence and language tag
// removed, surrounding brackets and quotes stripped, one leading label
// ("释义：", "they mean:" …) removed, the first two non-blank lines kept;
// "empty" when nothing is left.
[[nodiscard]] std::expected<std::string, std::string> clean_explanation(std::string_view content);

// One request to |path| of the cloud API: the cleaned explanation, or the
// failure text of the relay or "empty".
[[nodiscard]] std::expected<std::string, std::string> ai_explain_request(const translate::CloudTarget& cloud,
                                                                         std::string_view path,
                                                                         std::string_view system_text,
                                                                         std::string_view user_text);

// The whole explanation: the MeaningExplanation object ({ok, explanation,
// text} or {ok: false, error}).
nlohmann::json ai_explain_job(const translate::CloudTarget& cloud, const ChatMessages& messages,
                              std::string_view output_lang);

}  // namespace vb::ai
