/*
 * Asks a cloud model what the other party's recent messages mean and reduces its answer to at most
 * two plain lines. The job builds one pair of prompts from the last eight chat items, sends it
 * down one cloud path and, if that attempt fails, sends the same pair down a second. Both attempts
 * run their answer through the same cleaning step, so an answer with nothing left counts as a
 * failure just like a relay error.
 */
#include "ai/ai_explain.h"

#include <array>

#include "core/text.h"

namespace vb::ai {
namespace {


// The characters that may wrap a whole answer.
constexpr std::array<std::string_view, 5> kWrappers = {"「", "」", "『", "』", "\""};

// Labels a model puts before its answer despite being told not to, compared
// in ASCII lower case; the first one that matches is removed.
constexpr std::array<std::string_view, 16> kLabels = {
    "对方意思:", "对方意思：", "释义:",     "释义：",      "翻译:",  "翻译：",       "更准:",         "更准：",
    "准确表达:", "准确表达：", "they mean:", "they mean：", "meaning:", "meaning：", "translation:", "translation："};

// An empty string is no language tag: when a line feed directly follows the fence, the caller
// leaves it for the later trim.
bool only_ascii_letters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Passes repeat until one changes nothing, because wrappers can be nested in an order other than
// the list's: "「Hi」" loses its quotes in the first pass, its brackets in the second, and the third
// ends the loop. The two ends are tested separately and need not pair up.
std::string_view strip_wrappers(std::string_view s) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto w : kWrappers) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
      }
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
      }
    }
  }
  return s;
}

json explained(const std::string& text) { return json{{"explanation", text}, {"ok", true}, {"text", text}}; }

}  // namespace

// clean_explanation enforces the ban on labels and wrapping quotes and the two-line limit again;
// the length limit rests on this text alone.
const std::string_view kMeaningExplanationPrompt =
    "你是跨境聊天语境助手。根据最近对话，给出对方消息的准确译文/释义（机翻常不准）。\n"
    "输出将直接作为聊天译文保存并显示在「对方最后一条气泡」下，必须像真正的译文。\n"
    "规则：\n"
    "1. 只用指定输出语言撰写\n"
    "2. 对方常会连发多条短消息（口语拆句、缩写）。请把连续的「对方」消息合并理解成同一段话，再输出一句自然准确的译文\n"
    "3. 不要字面直译；兼顾俚语、缩写、反讽、商务暗语\n"
    "4. 不要编造价格、交期、数量等未出现的事实\n"
    "5. 禁止标题、列表、Markdown、引号包裹整段；不要写「对方意思：」「释义：」「翻译：」等前缀\n"
    "6. 总长度控制在 80 字以内（英文约 40 words），最多 2 行\n"
    "7. 只输出可直接当作译文的正文";

std::string meaning_explanation_user_prompt(std::string_view output_lang, std::string_view context) {
  return "【输出语言】" + std::string(output_lang) + "\n\n【最近对话（从早到晚；对方可能连发多条）】\n" +
         std::string(context) +
         "\n\n请合并理解对方连发内容，直接输出适合显示在最后一条对方气泡下的准确译文/释义正文，不要其它说明。";
}

std::expected<std::string, std::string> clean_explanation(std::string_view content) {
  std::string_view s = text::trim(content);
  if (s.starts_with(text::kCodeFence)) {
    s.remove_prefix(text::kCodeFence.size());
    // The first line goes only when it is all letters, such as a language tag. Any other first
    // line is kept as part of the answer.
    if (const auto nl = s.find('\n'); nl != std::string_view::npos && only_ascii_letters(s.substr(0, nl)))
      s.remove_prefix(nl + 1);
    // The opening fence must be gone by now, or this search could find it and cut the whole
    // answer. Text after the last fence is dropped; without a closing fence everything stays.
    if (const auto fence = s.rfind(text::kCodeFence); fence != std::string_view::npos) s = s.substr(0, fence);
  }
  s = text::trim(strip_wrappers(text::trim(s)));
  // Lowering ASCII letters keeps the byte count, so a label matched in the lowered copy can be cut
  // from s by its own length.
  const auto lower = text::ascii_lower(s);
  for (const auto label : kLabels) {
    if (lower.starts_with(label)) {
      s = text::trim(s.substr(label.size()));
      break;
    }
  }
  std::string out;
  int kept = 0;
  std::size_t start = 0;
  // Blank lines do not count towards the two: "A\n\nB\nC" gives "A\nB". When no line feed is left,
  // end is s.size(), so the next start lies past the end and stops the loop.
  while (start <= s.size() && kept < 2) {
    const auto end = std::min(s.find('\n', start), s.size());
    const auto piece = text::trim(s.substr(start, end - start));
    if (!piece.empty()) {
      if (kept++ > 0) out += '\n';
      out += piece;
    }
    start = end + 1;
  }
  out = std::string(text::trim(out));
  if (out.empty()) return std::unexpected("empty");
  return out;
}

std::expected<std::string, std::string> ai_explain_request(const translate::CloudTarget& cloud, std::string_view path,
                                                           std::string_view system_text, std::string_view user_text) {
  const json body{{"messages", json::array({json{{"content", system_text}, {"role", "system"}},
                                            json{{"content", user_text}, {"role", "user"}}})},
                  {"stream", false},
                  {"temperature", 0.3}};
  auto answer = translate::post_cloud_proxy(cloud, path, body);
  if (!answer) return std::unexpected(answer.error());
  return clean_explanation(translate::completion_content(*answer));
}

json ai_explain_job(const translate::CloudTarget& cloud, const ChatMessages& messages, std::string_view output_lang) {
  output_lang = text::trim(output_lang);
  if (output_lang.empty()) output_lang = "zh-CN";
  if (messages.items.empty()) return json{{"error", kNoChatContext}, {"ok", false}};
  const auto user_text = meaning_explanation_user_prompt(output_lang, context_block(messages, 8));
  // Any failure moves on to the second path, an empty answer included, and the first error is
  // dropped.
  if (auto first = ai_explain_request(cloud, translate::kVolcPath, kMeaningExplanationPrompt, user_text))
    return explained(*first);
  auto second = ai_explain_request(cloud, translate::kDeepseekPath, kMeaningExplanationPrompt, user_text);
  if (second) return explained(*second);
  // Only the second path's error reaches the page: "empty" and a blank error get fixed texts,
  // others pass unchanged.
  const auto& error = second.error();
  return json{{"error", error == "empty" ? "AI分析结果为空" : error.empty() ? "AI分析失败" : error}, {"ok", false}};
}

}  // namespace vb::ai
