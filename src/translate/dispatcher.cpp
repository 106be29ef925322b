#include "translate/dispatcher.h"

#include <fmt/format.h>

#include "core/text.h"
#include "lib/app.h"
#include "translate/baidu_engine.h"
#include "translate/engine_http.h"
#include "translate/google_engines.h"
#include "translate/lang_code.h"
#include "translate/llm_engines.h"
#include "translate/web_engines.h"

namespace vb::translate {
namespace {

EngineResult google_web_only(const EngineCall& c) {
  return translate_google_web(c.agent, c.env.services, c.text, c.source, c.target);
}

// The default engine: google_web, then google with the same arguments.
EngineResult google_web_then_google(const EngineCall& c) {
  auto first = google_web_only(c);
  if (first) return first;
  auto second = translate_google(c.agent, c.env.services, c.text, c.source, c.target);
  if (second) return second;
  return std::unexpected(first.error() + "; " + second.error());
}

// The eight chat-completion engines: the direct ones with the user's key
// and the chat's context messages, the cloud ones through the session.
EngineResult chat_completion_engine(const EngineCall& c) {
  CloudTarget cloud{c.job.api_base, c.job.token, c.job.proxy, c.env.agent_options};
  cloud.options.account_id = c.job.account_id;
  const json context = c.job.context.value_or(json());
  const LlmEngineInput input{c.settings, c.env.services, context, cloud};
  auto result = translate_with_llm_engine(text::trim(c.job.engine), c.agent, c.text, c.source, c.target, input);
  if (!result) return google_web_only(c);  // not one of the eight: the table's default
  return std::move(*result);
}

struct EngineRoute {
  std::string_view id;
  EngineFn run;
};

constexpr EngineRoute kRoutes[] = {
    {"google_web", google_web_then_google},
    {"google",
     [](const EngineCall& c) { return translate_google(c.agent, c.env.services, c.text, c.source, c.target); }},
    {"google_chrome",
     [](const EngineCall& c) { return translate_google_chrome(c.agent, c.env.services, c.text, c.source, c.target); }},
    {"bing", [](const EngineCall& c) { return translate_bing(c.agent, c.env.services, c.text, c.source, c.target); }},
    {"yandex",
     [](const EngineCall& c) { return translate_yandex(c.agent, c.env.services, c.text, c.source, c.target); }},
    {"volc", [](const EngineCall& c) { return translate_volc(c.agent, c.env.services, c.text, c.target); }},
    {"deeplx",
     [](const EngineCall& c) { return translate_deeplx(c.agent, c.env.services, c.text, c.source, c.target); }},
    {"deepl",
     [](const EngineCall& c) {
       return translate_deepl(c.agent, c.env.services, c.text, c.target, c.settings.deepl_api_key);
     }},
    {"backup",
     [](const EngineCall& c) { return translate_baidu_web(c.agent, c.env.services, c.text, c.source, c.target); }},
    {"chatgpt", chat_completion_engine},
    {"openai_custom", chat_completion_engine},
    {"deepseek_custom", chat_completion_engine},
    {"glm", chat_completion_engine},
    {"qwen", chat_completion_engine},
    {"hunyuan", chat_completion_engine},
    {"deepseek", chat_completion_engine},
    {"volc_deepseek", chat_completion_engine},
};

}  // namespace

EngineEnv engine_env(const App& app) {
  EngineEnv env;
  env.services = app.services();
  env.agent_options = http::agent_options(app.services());
  return env;
}

EngineFn engine_route(std::string_view engine_id) {
  const auto id = text::trim(engine_id);
  if (id.empty()) return google_web_then_google;
  for (const auto& route : kRoutes)
    if (route.id == id) return route.run;
  return google_web_only;
}

EngineResult translate_with_engine(const TranslateJob& job, const EngineEnv& env) {
  const auto text = text::trim(job.text);
  if (text.empty()) return std::string();
  if (text::utf8_length(text) > kMaxTextChars)
    return std::unexpected(fmt::format("text exceeds {} characters", kMaxTextChars));
  static const settings::Settings defaults;
  const settings::Settings& s = job.settings ? *job.settings : defaults;
  // A target left open is the user's own language.
  const auto user_lang = settings::translate_lang_for_ui(s.ui_lang);
  const auto target =
      is_auto_lang(job.target) ? user_lang : normalize_lang_code(job.target, user_lang);
  auto source = text::trim(job.source);
  if (source.empty()) source = "auto";
  http::AgentOptions options = env.agent_options;
  options.account_id = job.account_id;
  const auto agent = http::build_http_agent(job.proxy, env.connect_secs, env.read_secs, options);
  const EngineCall call{agent, env, job, s, text, target, source};
  return engine_route(job.engine)(call);
}

}  // namespace vb::translate
