#include "ai/commands.h"

#include "accounts/proxy.h"
#include "ai/ai_explain.h"
#include "ai/ai_proxy.h"
#include "ai/ai_suggest.h"
#include "ai/cloud_target.h"
#include "commands/command.h"
#include "core/text.h"
#include "lib/app.h"
#include "settings/settings_file.h"
#include "translate/key_hosts.h"

namespace vb::ai {
namespace {

using commands::Call;
using commands::TaskStep;

struct SuggestArgs {
  std::optional<std::string> engine;
  ChatMessages messages;
  std::optional<std::string> reply_lang;
  static constexpr auto json_fields = std::make_tuple(json_read::field("engine", &SuggestArgs::engine),
                                                      json_read::field("messages", &SuggestArgs::messages),
                                                      json_read::field("replyLang", &SuggestArgs::reply_lang));
};

struct ExplainArgs {
  ChatMessages messages;
  std::optional<std::string> output_lang;
  static constexpr auto json_fields = std::make_tuple(json_read::field("messages", &ExplainArgs::messages),
                                                      json_read::field("outputLang", &ExplainArgs::output_lang));
};

struct RelayArgs {
  std::string path;
  json body;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("path", &RelayArgs::path), json_read::field("body", &RelayArgs::body));
};

// The language the page asked for; none or a blank one is the user's own
// language, the interface language's.
std::string lang_or_users(const std::optional<std::string>& lang, const settings::Settings& s) {
  if (lang && !text::trim(*lang).empty()) return *lang;
  return settings::translate_lang_for_ui(s.ui_lang);
}

// Caller rules have run: the caller is an account page. Its proxy and the
// cloud session are looked up here, off the main thread; the job only
// talks to the network.
TaskStep suggest_reply(Call& call, SuggestArgs& args) {
  auto settings = settings::load_settings(call.app);
  translate::withhold_rebound_keys(call.app.secrets(), settings, call.app.services());
  auto cloud = cloud_target_for(call.app, call.caller.webview_label);
  auto reply_lang = lang_or_users(args.reply_lang, settings);
  return TaskStep::run([&app = call.app, settings = std::move(settings), cloud = std::move(cloud),
                        engine = args.engine.value_or("volc_deepseek"), messages = std::move(args.messages),
                        reply_lang = std::move(reply_lang)]() -> Result<commands::Reply> {
    return ai_suggest_job(settings, app.services(), cloud, engine, messages, reply_lang);
  });
}

TaskStep explain_meaning(Call& call, ExplainArgs& args) {
  auto cloud = cloud_target_for(call.app, call.caller.webview_label);
  auto output_lang = lang_or_users(args.output_lang, *settings::load_settings_snapshot(call.app));
  return TaskStep::run([cloud = std::move(cloud), messages = std::move(args.messages),
                        output_lang = std::move(output_lang)]() -> Result<commands::Reply> {
    return ai_explain_job(cloud, messages, output_lang);
  });
}

// Any script of the messaging page can call this command with the user's
// session token: it reaches the cloud API's proxy paths and nothing else.
TaskStep relay(Call& call, RelayArgs& args) {
  std::string_view path = text::trim(args.path);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (!is_relay_path_allowed(path)) return TaskStep::now(fail(Errc::denied, std::string(kRelayPathRefused)));
  auto cloud = cloud_target_for(call.app, call.caller.webview_label);
  // The relay follows the program-wide proxy choice, not the account's.
  cloud.proxy = accounts::current_proxy_config(call.app);
  return TaskStep::run([cloud = std::move(cloud), path = std::string(path),
                        body = std::move(args.body)]() -> Result<commands::Reply> {
    auto answer = post_ai_proxy(cloud, path, body);
    if (!answer) return fail(Errc::network, std::move(answer.error()));
    return std::move(*answer);
  });
}

}  // namespace

void add_ai_commands(commands::CommandTable& table) {
  using commands::rules::account_window;
  table.add(commands::task_command<SuggestArgs>("ai_suggest_reply", "ai_suggest join failed: ", account_window,
                                                suggest_reply));
  table.add(commands::task_command<ExplainArgs>("ai_explain_meaning", "ai_explain join failed: ", account_window,
                                                explain_meaning));
  table.add(commands::task_command<RelayArgs>("ai_proxy", "ai_proxy join failed: ", account_window, relay));
}

}  // namespace vb::ai
