/*
 * Turns the pages' translation commands into background jobs. Handlers that need settings,
 * session, proxy or services read them from the app first, then pass a closure owning the job's
 * data to TaskStep::run, so the blocking part works on values fixed at the time of the call. The
 * two translating commands share the same preparation: settings filtered by withhold_rebound_keys,
 * then the API base and token from cloud_access. add_translate_commands ties the handlers to their
 * names and to the kind of window that may call them.
 */
#include "translate/translate_commands.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "accounts/proxy.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "membership/session.h"
#include "settings/settings_file.h"
#include "translate/dispatcher.h"
#include "translate/key_hosts.h"
#include "translate/language_id.h"
#include "translate/latency_probe.h"
#include "translate/quality_test.h"

namespace vb::translate {
namespace {

using commands::Call;
using commands::Reply;
using commands::TaskStep;
using json = nlohmann::json;

// The optional members keep absent apart from empty: a missing sourceLang becomes "auto" in
// translate_text, while an empty string is passed on as it is.
struct TranslateTextArgs {
  std::string text;
  std::string target_lang;
  std::optional<std::string> engine;
  std::optional<std::string> source_lang;
  std::optional<std::vector<json>> context_messages;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("text", &TranslateTextArgs::text),
      json_read::field("targetLang", &TranslateTextArgs::target_lang),
      json_read::field("engine", &TranslateTextArgs::engine),
      json_read::field("sourceLang", &TranslateTextArgs::source_lang),
      json_read::field("contextMessages", &TranslateTextArgs::context_messages));
};

struct QualityTestArgs {
  std::string text;
  std::string target_lang;
  std::optional<std::string> source_lang;
  std::vector<std::string> engines;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("text", &QualityTestArgs::text),
                      json_read::field("targetLang", &QualityTestArgs::target_lang),
                      json_read::field("sourceLang", &QualityTestArgs::source_lang),
                      json_read::field("engines", &QualityTestArgs::engines));
};

struct DetectLanguageArgs {
  std::string text;
  static constexpr auto json_fields = std::make_tuple(json_read::field("text", &DetectLanguageArgs::text));
};

// An absent list and an empty one differ: only the absent one is replaced by the default engines
// in probe_engine_latency.
struct ProbeArgs {
  std::optional<std::vector<std::string>> engines;
  static constexpr auto json_fields = std::make_tuple(json_read::field("engines", &ProbeArgs::engines));
};

TaskStep translate_text(Call& call, TranslateTextArgs& args) {
  App& app = call.app;
  TranslateJob job;
  // Comes first because the default engine and the proxy below are read from this same snapshot.
  job.settings = withhold_rebound_keys(app.secrets(), settings::load_settings_snapshot(app), app.services());
  // A blank name counts as none: "  " selects the engine from the settings, just as a missing one
  // does.
  job.engine = args.engine && !text::trim(*args.engine).empty() ? *args.engine : job.settings->translate_engine;
  job.source = args.source_lang.value_or("auto");
  // Logs the length and the codes but not the text itself. It must stay ahead of the moves below,
  // which empty args.text and args.target_lang.
  log::write_log_line(fmt::format("translate: request chars={} lang={} eng={}", text::utf8_length(args.text),
                                  log::page_text(args.target_lang), log::page_text(job.engine)));
  auto cloud = cloud_access(app);
  job.api_base = std::move(cloud.api_base);
  job.token = std::move(cloud.token);
  // The account is taken from the label of the calling webview, not from the arguments, so a page
  // cannot ask for another account's proxy.
  job.account_id = std::string(account_id_of_label(call.caller.webview_label));
  job.proxy = accounts::effective_account_proxy(app, *job.settings, job.account_id);
  job.text = std::move(args.text);
  job.target = std::move(args.target_lang);
  if (args.context_messages) job.context = json(std::move(*args.context_messages));
  // Job and environment are captured by value; call and args are references and stay out of the
  // closure.
  return TaskStep::run([job = std::move(job), env = engine_env(app)]() -> Result<Reply> {
    auto translated = translate_with_engine(job, env);
    // The page receives the engine's own message, whatever the cause, under the one code
    // Errc::invalid.
    if (!translated) return fail(Errc::invalid, std::move(translated.error()));
    return Reply(std::move(*translated));
  });
}

// {language, confident}: language "" when the text is too short to tell.
TaskStep detect_language_step(Call&, DetectLanguageArgs& args) {
  return TaskStep::run([text = std::move(args.text)]() -> Result<Reply> {
    auto guess = identify_language(text);
    Reply out = Reply::object();
    out["language"] = std::move(guess.language);
    out["confident"] = guess.confident;
    return out;
  });
}

TaskStep quality_translate_test(Call& call, QualityTestArgs& args) {
  App& app = call.app;
  QualityTest test;
  test.base.settings = withhold_rebound_keys(app.secrets(), settings::load_settings_snapshot(app), app.services());
  test.source = args.source_lang.value_or("auto");
  auto cloud = cloud_access(app);
  test.base.api_base = std::move(cloud.api_base);
  test.base.token = std::move(cloud.token);
  // The test belongs to no account, so the proxy is looked up without an account id.
  test.base.proxy = accounts::effective_account_proxy(app, *test.base.settings, std::nullopt);
  test.text = std::move(args.text);
  test.target = std::move(args.target_lang);
  test.engines = std::move(args.engines);
  test.env = engine_env(app);
  // The app is captured by reference and must outlive the job. Without an emit_event hook the
  // running states are dropped, and the page still gets the last one as the reply.
  test.emit = [&app](const json& state) {
    if (app.hooks().emit_event) app.hooks().emit_event(kQualityProgressEvent, state);
  };
  return TaskStep::run([test = std::move(test)]() -> Result<Reply> { return Reply(quality_test_job(test)); });
}

TaskStep probe_engine_latency(Call& call, ProbeArgs& args) {
  App& app = call.app;
  LatencyProbe probe;
  probe.engines = args.engines ? std::move(*args.engines) : default_probe_engines();
  probe.proxy = accounts::effective_account_proxy(app, std::nullopt);
  probe.services = app.services();
  probe.agent_options = http::agent_options(app.services());
  return TaskStep::run([probe = std::move(probe)]() -> Result<Reply> { return Reply(probe_engines_job(probe)); });
}

}  // namespace

// Starts from the fallback pair and overwrites whichever part the session has; a session with a
// base but no token yields its base and an empty token. The lambdas return copies, so nothing
// refers to the guarded state once with has returned.
CloudAccess cloud_access(App& app) {
  CloudAccess access{membership::effective_api_base(app, ""), ""};
  auto state = membership::membership_state(app);
  if (!state) return access;
  if (auto token = state->with([](membership::MembershipAuth& auth) { return auth.token; })) access.token = *token;
  if (auto base = state->with([](membership::MembershipAuth& auth) { return auth.api_base; }))
    access.api_base = membership::effective_api_base(app, *base);
  return access;
}

// The window rule chosen here keeps the settings page's commands apart from those of the account
// pages; a new command needs the rule that fits its caller.
void add_translate_commands(commands::CommandTable& table) {
  table.add(commands::task_command<TranslateTextArgs>("translate_text", "translate join failed: ",
                                                      commands::rules::account_window, translate_text));
  table.add(commands::task_command<DetectLanguageArgs>("detect_language", "language identification join failed: ",
                                                         commands::rules::account_window, detect_language_step));
  table.add(commands::task_command<QualityTestArgs>("quality_translate_test", "quality test join failed: ",
                                                    commands::rules::not_account_window, quality_translate_test));
  table.add(commands::task_command<ProbeArgs>("probe_engine_latency", "latency probe join failed: ",
                                              commands::rules::not_account_window, probe_engine_latency));
}

}  // namespace vb::translate
