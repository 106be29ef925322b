/*
 * Turns recent chat into up to three reply drafts by asking a chat-completion model. The job
 * settles the engine and language, builds both prompts once, then either posts directly with the
 * user's key or goes through the cloud relay. Both routes feed the model's text to the same parser
 * and return an Attempt, which answer_of turns into the page's JSON. An attempt therefore holds at
 * least one reply or an error text, and nothing is kept between calls.
 */
#include "ai/ai_suggest.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json_write.h"
#include "core/text.h"
#include "settings/settings.h"
#include "translate/engine_http.h"

namespace vb::ai {
namespace {

// The engine names the job accepts, compared exactly after trimming. A new engine needs an entry
// here as well as its own branch in ai_suggest_job, or it is replaced by the default.
constexpr std::array<std::string_view, 5> kSuggestEngines = {"chatgpt", "openai_custom", "deepseek_custom",
                                                             "deepseek", "volc_deepseek"};

// The first matching prefix in list order wins, and length is written only on a match.
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes, std::size_t& length) {
  for (const auto p : prefixes) {
    if (s.starts_with(p)) {
      length = p.size();
      return true;
    }
  }
  return false;
}

// |s| without every leading occurrence of any of |prefixes|.
std::string_view drop_leading(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  // The prefixes must not be empty strings: an empty one would match forever without shortening s.
  std::size_t n = 0;
  while (starts_with_any(s, prefixes, n)) s.remove_prefix(n);
  return s;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Adds one candidate reply: trimmed, its label removed, skipped when empty
// or equal (ASCII letter case ignored) to one already kept.
void add_reply(std::vector<std::string>& out, std::string_view entry) {
  entry = text::trim(entry);
  // Each label is tried once, in this order, on what the previous one left, so "推荐回复：回复：好的" ends
  // as "好的". The form with an ASCII colon ignores letter case, so "REPLY: OK" becomes "OK".
  for (const std::string_view label : {"推荐回复", "回复", "Reply"}) {
    const std::string ascii_colon = std::string(label) + ":";
    const std::string wide_colon = std::string(label) + "：";
    if (text::ascii_lower(entry).starts_with(text::ascii_lower(ascii_colon))) {
      entry = text::trim(entry.substr(ascii_colon.size()));
    } else if (entry.starts_with(wide_colon)) {
      entry = text::trim(entry.substr(wide_colon.size()));
    }
  }
  // Tested after the labels are cut, so an entry made of a label alone is dropped too.
  if (entry.empty()) return;
  // The comparison uses lowered copies, while the first spelling seen is the one kept: "OK"
  // followed by "ok" leaves "OK".
  const auto lower = text::ascii_lower(entry);
  for (const auto& kept : out)
    if (text::ascii_lower(kept) == lower) return;
  out.emplace_back(entry);
}

// Items that are not strings are skipped without failing the whole answer.
void add_strings(std::vector<std::string>& out, const json& array) {
  for (const auto& item : array)
    if (item.is_string()) add_reply(out, item.get_ref<const std::string&>());
}

// One plain-text line without its number ("1.", "2)", "3、") or bullet.
std::string_view strip_list_marker(std::string_view line) {
  line = text::trim(line);
  if (!line.empty() && is_ascii_digit(line.front())) {
    // For "2) - Hello" the digit goes first, then ")" and the space, and the bullet step below
    // removes "- ", leaving "Hello".
    line.remove_prefix(1);
    line = text::trim(drop_leading(line, {".", ")", "、", ":", "：", " "}));
  }
  return text::trim(drop_leading(line, {"-", "*", "•", " "}));
}

// The page gets the same code for every missing setting, a missing URL included; the error text
// tells which one it is.
json need_key(std::string_view error) { return json{{"code", "need_key"}, {"error", error}, {"ok", false}}; }

// The replies of one attempt, or its failure text.
using Attempt = std::expected<std::vector<std::string>, std::string>;

// An answer without a usable reply is reported as a failure, so that the job tries the other cloud
// path for it as well.
Attempt ask_cloud(const translate::CloudTarget& cloud, std::string_view path, const json& body) {
  auto answer = translate::post_cloud_proxy(cloud, path, body);
  if (!answer) return std::unexpected(answer.error());
  auto replies = parse_reply_suggestions(translate::completion_content(*answer));
  if (replies.empty()) return std::unexpected("empty");
  return replies;
}

json answer_of(const Attempt& attempt, std::string_view engine) {
  if (attempt) {
    // front() needs a non-empty list. Both request functions keep that rule by returning "empty"
    // instead of a list with no replies.
    return json{{"engine", engine}, {"ok", true}, {"replies", *attempt}, {"reply", attempt->front()}};
  }
  const std::string& error = attempt.error();
  // "empty" is an internal marker and is swapped for a readable text, as is a blank error; other
  // failure texts are shown as they came.
  const std::string shown = error == "empty" ? "AI推荐回复结果为空" : error.empty() ? "AI推荐回复失败" : error;
  return json{{"error", shown}, {"ok", false}};
}

// A model name of spaces alone counts as unset, and a set one is returned trimmed.
std::string model_or(const std::string& model, std::string_view fallback) {
  const auto m = text::trim(model);
  return std::string(m.empty() ? fallback : m);
}

}  // namespace

// The JSON array requested here is a form parse_reply_suggestions reads directly; its other forms
// cover models that do not follow the request.
std::string reply_suggestion_prompt(std::string_view reply_lang) {
  return "你是外贸业务员的聊天回复助手。根据双方最近的聊天记录，为「我」生成 3 条风格不同的回复草稿。\n"
         "规则：\n"
         "1. 必须正好输出 3 条，彼此不要重复\n"
         "2. 三条风格建议：①简洁确认 ②专业跟进 ③友好热情；都要紧扣对方最后一条消息\n"
         "3. 每条只含回复正文，不要编号解释、不要标题、不要引号、不要“回复：”前缀\n"
         "4. 使用语言代码「" +
         std::string(reply_lang) +
         "」对应的语言撰写（便于用户在输入框中编辑，发送时可由翻译插件译成客户语言）\n"
         "5. 语气符合跨境外贸沟通习惯；不要编造未在上下文中出现的价格、库存、交期等事实\n"
         "6. 只输出 JSON 数组，格式：[\"回复1\",\"回复2\",\"回复3\"]";
}

// The limit of six messages named in this text matches the count ai_suggest_job passes to
// context_block; change both together.
std::string reply_suggestion_user_prompt(std::string_view context) {
  return "以下是双方最近聊天记录（从早到晚，最多6条）：\n" + std::string(context) + "\n\n请为「我」生成 3 条推荐回复：";
}

std::string suggest_chat_completions_url(std::string_view base, const config::ServiceConfig& services) {
  return translate::complete_chat_endpoint(base, translate::openai_chat_completions_endpoint(services), 16);
}

std::vector<std::string> parse_reply_suggestions(std::string_view answer) {
  std::string_view s = text::trim(answer);
  // The order matters: the "json" tag can be seen only once the fence is gone, and the opening
  // fence must be removed before rfind looks for the closing one. Text after that last fence is
  // dropped.
  s = drop_leading(s, {text::kCodeFence});
  s = drop_leading(s, {"json"});
  s = drop_leading(s, {"\n"});
  if (const auto fence = s.rfind(text::kCodeFence); fence != std::string_view::npos) s = s.substr(0, fence);
  s = text::trim(s);

  std::vector<std::string> out;
  if (auto parsed = translate::parse_json(s)) {
    if (parsed->is_object()) {
      // The arrays found are joined in this key order, so entries of "replies" come first when the
      // list is cut to three.
      for (const char* key : {"replies", "suggestions", "items"}) {
        const auto it = parsed->find(key);
        if (it != parsed->end() && it->is_array()) add_strings(out, *it);
      }
    } else if (parsed->is_array()) {
      add_strings(out, *parsed);
    }
  } else {
    // Text that does not parse as JSON is read line by line, and blank lines fall away in
    // add_reply. Valid JSON that is neither an object nor an array never gets here and gives no
    // replies.
    std::size_t start = 0;
    while (start <= s.size()) {
      const auto end = std::min(s.find('\n', start), s.size());
      add_reply(out, strip_list_marker(s.substr(start, end - start)));
      start = end + 1;
    }
  }
  // Cut only after duplicates are gone, so a repeated reply does not take one of the three places:
  // A, a, B, C gives A, B, C.
  if (out.size() > 3) out.resize(3);
  return out;
}

std::expected<std::vector<std::string>, std::string> post_chat_completions(const http::Agent& agent,
                                                                           const std::string& url,
                                                                           std::string_view key,
                                                                           std::string_view model,
                                                                           std::string_view system_text,
                                                                           std::string_view user_text) {
  // Trimmed so that stray spaces or line ends around a stored key do not get into the
  // Authorization header.
  const auto trimmed_key = text::trim(key);
  if (trimmed_key.empty()) return std::unexpected("need_key");
  const json body{{"messages", json::array({json{{"content", system_text}, {"role", "system"}},
                                            json{{"content", user_text}, {"role", "user"}}})},
                  {"model", model},
                  {"stream", false},
                  {"temperature", 0.7}};
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", fmt::format("Bearer {}", trimmed_key)}, {"Content-Type", "application/json"}};
  request.body = json_write::compact(body);
  auto fetched = translate::fetch(agent, request, "OpenAI request failed: ");
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // Only the start of the response text goes into the error, which can end up in front of the
  // user.
  if (!translate::is_success(fetched->status))
    return std::unexpected(fmt::format("OpenAI HTTP {}: {}", fetched->status, text::utf8_prefix(fetched->text, 300)));
  const auto answer = translate::parse_json(fetched->text);
  // A body that is not JSON is treated as an empty completion, so it ends as "empty" rather than
  // as a parse error.
  auto replies = parse_reply_suggestions(answer ? translate::completion_content(*answer) : std::string());
  if (replies.empty()) return std::unexpected("empty");
  return replies;
}

json ai_suggest_job(const settings::Settings& settings, const config::ServiceConfig& services,
                    const translate::CloudTarget& cloud, std::string_view engine_arg, const ChatMessages& messages,
                    std::string_view reply_lang_arg) {
  std::string_view engine = text::trim(engine_arg);
  // An unknown, blank or differently cased name falls back to the default without an error: "
  // chatgpt " is accepted after trimming, "ChatGPT" becomes "volc_deepseek".
  if (std::find(kSuggestEngines.begin(), kSuggestEngines.end(), engine) == kSuggestEngines.end())
    engine = "volc_deepseek";
  std::string_view reply_lang = text::trim(reply_lang_arg);
  if (reply_lang.empty()) reply_lang = "zh-CN";
  if (messages.items.empty()) return json{{"error", kNoChatContext}, {"ok", false}};

  const auto system_text = reply_suggestion_prompt(reply_lang);
  const auto user_text = reply_suggestion_user_prompt(context_block(messages, 6));

  // Called only in the direct branches, after their settings checks, so the cloud engines and
  // refused requests build no agent.
  const auto agent = [&] {
    return http::build_http_agent(cloud.proxy, kSuggestConnectSecs, kSuggestReadSecs, cloud.options);
  };
  // The direct engines return their own result, errors included, and do not fall back to the cloud
  // paths.
  if (engine == "chatgpt") {
    if (text::trim(settings.chatgpt_api_key).empty()) return need_key("need_chatgpt_key");
    return answer_of(post_chat_completions(agent(), translate::openai_chat_completions_endpoint(services),
                                           settings.chatgpt_api_key, model_or(settings.chatgpt_model, "gpt-4o-mini"),
                                           system_text, user_text),
                     engine);
  }
  if (engine == "openai_custom") {
    if (text::trim(settings.openai_custom_api_key).empty()) return need_key("need_openai_custom_key");
    if (text::trim(settings.openai_custom_api_url).empty()) return need_key("need_openai_custom_url");
    return answer_of(post_chat_completions(agent(), suggest_chat_completions_url(settings.openai_custom_api_url, services),
                                           settings.openai_custom_api_key,
                                           model_or(settings.openai_custom_model, "gpt-4.1-mini"), system_text,
                                           user_text),
                     engine);
  }
  if (engine == "deepseek_custom") {
    if (text::trim(settings.deepseek_custom_api_key).empty()) return need_key("need_deepseek_custom_key");
    const auto base = text::trim(settings.deepseek_custom_api_url);
    // A blank base is replaced before the URL is completed, because suggest_chat_completions_url
    // would turn it into the OpenAI endpoint and the DeepSeek key would be sent there.
    const auto url = suggest_chat_completions_url(
        base.empty() ? translate::deepseek_chat_completions_endpoint(services) : std::string(base), services);
    return answer_of(post_chat_completions(agent(), url, settings.deepseek_custom_api_key,
                                           model_or(settings.deepseek_custom_model, "deepseek-chat"), system_text,
                                           user_text),
                     engine);
  }

  // The cloud models, each path with the other as fallback.
  const bool deepseek = engine == "deepseek";
  const std::string_view first_path = deepseek ? translate::kDeepseekPath : translate::kVolcPath;
  const std::string_view fallback_path = deepseek ? translate::kVolcPath : translate::kDeepseekPath;
  const std::string_view fallback_engine = deepseek ? "volc_deepseek" : "deepseek";
  // Unlike the direct request, this body names no model, so both paths can share it.
  const json body{{"messages", json::array({json{{"content", system_text}, {"role", "system"}},
                                            json{{"content", user_text}, {"role", "user"}}})},
                  {"stream", false},
                  {"temperature", 0.7}};
  if (auto first = ask_cloud(cloud, first_path, body)) return answer_of(first, engine);
  // The first error is dropped, and the answer names the engine that really replied: a "deepseek"
  // request served by the second path reports "volc_deepseek".
  return answer_of(ask_cloud(cloud, fallback_path, body), fallback_engine);
}

}  // namespace vb::ai
