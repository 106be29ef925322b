#include "settings/settings_commands.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>

#include "commands/command.h"
#include "core/text.h"
#include "framework/accelerator.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "lock/lock_state.h"
#include "settings/page_saves.h"
#include "settings/quick_phrases.h"
#include "settings/refusals.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "translate/key_hosts.h"
#include "translate/lang_code.h"

namespace vb::settings {
namespace {

using commands::Call;
using commands::NoArgs;
using commands::Reply;
using commands::sync_command;
using json = nlohmann::json;
namespace rules = commands::rules;

constexpr std::string_view kChatHistoryEngines[] = {"google_web", "google", "google_chrome", "bing",
                                                    "yandex",     "volc",   "deeplx",        "backup",
                                                    "deepl",      "chatgpt", "openai_custom", "deepseek_custom"};

// The settings' effect on the running program; a later step of start-up
// installs it (see AppHooks). Answers its warning text, if any.
std::optional<std::string> apply_system_settings(App& app, const Settings& s) {
  if (!app.hooks().apply_system_settings) return std::nullopt;
  return app.hooks().apply_system_settings(app, s);
}

void rebuild_tray_menu(App& app) {
  if (app.hooks().rebuild_tray_menu) app.hooks().rebuild_tray_menu(app);
}

std::uint64_t now_epoch_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Reply status_reply(std::uint64_t until, std::uint64_t now) {
  return write_productivity_status(productivity_status(until, now));
}

// The key fields the user typed again in this save (the record's member
// "api_keys_entered"): their keys are bound to the endpoint they point at now.
struct EnteredKeys {
  std::optional<std::vector<std::string>> api_keys_entered;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("api_keys_entered", &EnteredKeys::api_keys_entered));
};

struct SetSettingsArgs {
  Settings settings;
  EnteredKeys entered;
  // The record the page read before it made its changes. With it, only the
  // keys the page changed are written, into the record as it is stored now.
  std::optional<Settings> base;
  static constexpr auto json_fields = std::make_tuple(json_read::field("settings", &SetSettingsArgs::settings),
                                                      json_read::field("settings", &SetSettingsArgs::entered),
                                                      json_read::field("base", &SetSettingsArgs::base));
};

struct EngineArgs {
  std::string engine;
  static constexpr auto json_fields = std::make_tuple(json_read::field("engine", &EngineArgs::engine));
};

struct FocusArgs {
  std::uint32_t minutes = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("minutes", &FocusArgs::minutes));
};

struct PhrasesArgs {
  std::string phrases_json;
  std::optional<bool> show_phrases;
  std::optional<std::string> sync_meta_json;
  // True: the list and meta replace the stored ones (a page emptying its
  // cloud state at sign-out); else they are merged into them.
  std::optional<bool> replace;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("phrasesJson", &PhrasesArgs::phrases_json),
                      json_read::field("showPhrases", &PhrasesArgs::show_phrases),
                      json_read::field("syncMetaJson", &PhrasesArgs::sync_meta_json),
                      json_read::field("replace", &PhrasesArgs::replace));
};

// The record as get_settings answers it, written as JSON: the settings
// window edits the whole record, secrets included; any other page (the
// sign-in page reads the language and theme) gets them blank.
// |with_phrases| false leaves out the phrase list and its sync state.
std::string settings_answer_text(const Settings& record, bool with_secrets, bool with_phrases) {
  json_write::ojson out;
  if (with_secrets) {
    out = settings_to_json(record, true);
  } else {
    Settings s = record;
    s.deepl_api_key.clear();
    s.chatgpt_api_key.clear();
    s.openai_custom_api_key.clear();
    s.deepseek_custom_api_key.clear();
    if (s.proxy_custom) s.proxy_custom->password.clear();
    out = settings_to_json(s, true);
  }
  if (!with_phrases) {
    out.erase("quick_phrases_json");
    out.erase("quick_phrases_sync_meta_json");
  }
  return out.dump(-1, ' ', false, Reply::error_handler_t::replace);
}

// get_settings' answers for the kept record they were written from (the
// settings' revision: a change of the record gives a new one), so that a
// window that reads the record often pays for writing it once per change.
struct SettingsAnswers {
  std::mutex mu;
  std::shared_ptr<const Settings> record;
  // By [with secrets][with phrases].
  std::optional<std::string> texts[2][2];
  std::uint64_t written = 0;
};

std::string settings_answer(App& app, const std::shared_ptr<const Settings>& record, bool with_secrets,
                            bool with_phrases) {
  auto answers = app.states().get_or_manage_new<SettingsAnswers>();
  if (!answers) return settings_answer_text(*record, with_secrets, with_phrases);
  std::lock_guard lock(answers->mu);
  // Holding the record keeps it from being freed, so a later record is never
  // taken for it at the same address.
  if (answers->record != record) {
    answers->record = record;
    for (auto& row : answers->texts)
      for (auto& text : row) text.reset();
  }
  auto& text = answers->texts[with_secrets ? 1 : 0][with_phrases ? 1 : 0];
  if (!text) {
    text = settings_answer_text(*record, with_secrets, with_phrases);
    ++answers->written;
  }
  return *text;
}

// get_settings' one optional argument. The settings window reads the record
// as it opens and before each of its writes, and only its phrase panel needs
// the phrase list, which a page may have made 100 kB long: without_phrases
// leaves the list and its sync state out of the answer. The window's writes
// go with the record they were made from (set_settings' base), so keys left
// out of both are kept as stored.
struct GetSettingsArgs {
  std::optional<bool> without_phrases;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("without_phrases", &GetSettingsArgs::without_phrases));
};

void get_settings(App& app, const commands::Caller& caller, const GetSettingsArgs& args,
                  commands::Responder& resp) {
  if (auto st = ensure_unlocked(app); !st) return resp.reply(fail(st.error()));
  const auto record = load_settings_snapshot(app);
  const bool settings_window = caller.webview_label == kSettingsLabel;
  std::string text = settings_answer(app, record, settings_window, !args.without_phrases.value_or(false));
  // Beside the record, for the settings window: which host each key of a
  // user-set endpoint was saved for, so that the panel can say when a key is
  // withheld from a new one. Asked of the credential store on every call.
  if (settings_window) {
    if (auto hosts = translate::key_hosts_json(translate::key_hosts(app.secrets(), *record, app.services()))) {
      text.pop_back();  // the record's closing brace
      text += ",\"api_key_hosts\":" + hosts->dump(-1, ' ', false, Reply::error_handler_t::replace) + "}";
    }
  }
  resp.ok_text(std::move(text));
}

// get_settings as a command: read and checked as sync_command's are, its
// answer written once per change of the record (settings_answer).
commands::CommandEntry get_settings_command() {
  commands::CommandEntry e;
  e.name = "get_settings";
  e.kind = commands::Kind::dispatcher;
  e.run = [](App& app, commands::InvokeRequest&& req, commands::Responder&& resp) {
    const std::string name = "get_settings";
    const auto lines = commands::lines_of(app, req.caller);
    auto args = commands::read_args<GetSettingsArgs>(name, std::move(req.args));
    if (!args) return resp.error(std::move(args.error()));
    if (!rules::not_account_window(req.caller)) return resp.error(commands::kForbidden);
    try {
      get_settings(app, req.caller, *args, resp);
    } catch (...) {
      resp.error(commands::internal_failure(name, std::current_exception()));
    }
  };
  return e;
}

Result<json> get_theme(Call& call, NoArgs&) { return std::string(theme_name(load_settings(call.app).theme)); }

Result<PageSave> set_chat_history_engine(Call&, EngineArgs& args) {
  std::string engine(text::trim(args.engine));
  if (engine.empty()) return fail(Errc::invalid, kEngineEmpty);
  if (!is_chat_history_engine(engine)) return fail(Errc::invalid, kUnsupportedChatEngine + engine);
  return PageSave{[engine](Settings& s) -> Status {
                    s.chat_history_engine = engine;
                    return {};
                  },
                  engine};
}

// What set_settings keeps of a record the page sent.
void normalise(Settings& s) {
  s.notification_preview_duration_secs = std::clamp<std::uint32_t>(s.notification_preview_duration_secs, 2, 30);
  s.ui_lang = ui_lang_code(s.ui_lang);
  s.translate_target_lang = translate::normalize_lang_code(s.translate_target_lang, translate_lang_for_ui(s.ui_lang));
  if (s.proxy_custom) {
    s.proxy_custom->host = std::string(text::trim(s.proxy_custom->host));
    s.proxy_custom->username = std::string(text::trim(s.proxy_custom->username));
    if (s.proxy_custom->host.empty() || s.proxy_custom->port == 0) s.proxy_custom.reset();
  }
}

// What is wrong with the custom proxy |after| stores, when it is not the one
// |before| held: a value stored earlier (a hand edit, an older version) does
// not stop the user from saving anything else; it is left out where it is
// used.
std::optional<accounts::ProxyProblem> proxy_custom_problem(const Settings& before, const Settings& after) {
  if (!after.proxy_custom) return std::nullopt;
  if (before.proxy_custom && before.proxy_custom->host == after.proxy_custom->host &&
      before.proxy_custom->port == after.proxy_custom->port)
    return std::nullopt;
  return accounts::proxy_problem(*after.proxy_custom);
}

// |stored| with every key on which |wanted| differs from |base|, so that a
// writer that read the record earlier undoes nobody's later change. The
// phrase list and its sync state, which the pages change one phrase at a
// time, are merged phrase by phrase as a page's save is: a phrase a page
// changed since the writer's read keeps its newer version, and the
// writer's changed phrases stay marked for the cloud.
Result<Settings> patched(const Settings& stored, const Settings& base, const Settings& wanted) {
  const auto as_json = [](const Settings& s) {
    return json::parse(settings_to_json(s, true).dump(-1, ' ', false, json::error_handler_t::replace));
  };
  const json from = as_json(base);
  const json to = as_json(wanted);
  json out = as_json(stored);
  for (const auto& [key, value] : to.items())
    if (!from.contains(key) || from[key] != value) out[key] = value;
  // A key the page dropped (the custom proxy) is dropped here too.
  for (const auto& [key, value] : from.items())
    if (!to.contains(key)) out.erase(key);
  auto read = settings_from_value(out);
  if (!read) return fail(Errc::internal, kSettingsNotMerged + read.error());
  if (wanted.quick_phrases_json != base.quick_phrases_json ||
      wanted.quick_phrases_sync_meta_json != base.quick_phrases_sync_meta_json) {
    auto merged = merge_phrase_save(stored.quick_phrases_json, stored.quick_phrases_sync_meta_json,
                                    wanted.quick_phrases_json, wanted.quick_phrases_sync_meta_json, now_epoch_ms());
    if (!merged) return fail(std::move(merged.error()));
    read->quick_phrases_json = std::move(merged->phrases_json);
    if (merged->sync_meta_json) read->quick_phrases_sync_meta_json = std::move(*merged->sync_meta_json);
  }
  return std::move(*read);
}

Result<json> set_settings(Call& call, SetSettingsArgs& args) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  const auto entered = args.entered.api_keys_entered.value_or(std::vector<std::string>{});
  std::optional<Settings> before;
  auto saved = update_settings(call.app, [&](Settings& s) -> Status {
    before = s;
    if (args.base) {
      auto merged = patched(s, *args.base, args.settings);
      if (!merged) return fail(std::move(merged.error()));
      s = std::move(*merged);
    } else {
      s = std::move(args.settings);
    }
    // Judged before normalise folds ui_lang and the target into their forms.
    if (auto problem = language_problem(s)) return fail(Errc::invalid, std::move(*problem));
    if (auto problem = typed_value_problem(s)) return fail(Errc::invalid, std::string(*problem));
    normalise(s);
    if (auto problem = proxy_custom_problem(*before, s)) return fail(Errc::invalid, problem->refusal);
    return translate::check_endpoints(*before, s, entered);
  });
  if (!saved) return fail(saved.error());
  if (auto st = translate::bind_keys(call.app.secrets(), *before, *saved, entered, call.app.services()); !st)
    return fail(st.error());
  auto warning = apply_system_settings(call.app, *saved);
  return warning ? json(*warning) : json(nullptr);
}

struct EndpointArgs {
  std::string field;
  std::string url;
  static constexpr auto json_fields = std::make_tuple(json_read::field("field", &EndpointArgs::field),
                                                      json_read::field("url", &EndpointArgs::url));
};

// What the settings window asks before it stores a user-set endpoint, typed
// or from a backup: {origin: where it would send, as libcurl reads it (null
// when it reads none), problem: why it is refused (null when it is not)}.
Result<Reply> check_endpoint(Call& call, EndpointArgs& args) {
  const auto& fields = translate::kUserEndpointFields;
  if (std::find(std::begin(fields), std::end(fields), args.field) == std::end(fields))
    return fail(Errc::invalid, kNotEndpointSetting + args.field);
  Reply out = Reply::object();
  const auto origin = translate::endpoint_origin(args.field, args.url, call.app.services());
  out["origin"] = origin ? Reply(*origin) : Reply(nullptr);
  const auto problem = translate::endpoint_problem(args.url);
  out["problem"] = problem ? Reply(std::string(translate::endpoint_problem_name(*problem))) : Reply(nullptr);
  return out;
}

// The settings window's own commands.
bool settings_window(const commands::Caller& c) { return c.webview_label == kSettingsLabel; }

struct NetworkProxyArgs {
  ProxyMode mode = ProxyMode::system;
  std::optional<accounts::ProxyEndpoint> custom;
  // True: the custom proxy keeps its stored password (the page never sees
  // it), as long as it is still the same proxy and user.
  std::optional<bool> keep_password;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("mode", &NetworkProxyArgs::mode),
                      json_read::field("custom", &NetworkProxyArgs::custom),
                      json_read::field("keepPassword", &NetworkProxyArgs::keep_password));
};

bool same_proxy_and_user(const accounts::ProxyEndpoint& a, const accounts::ProxyEndpoint& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.username == b.username;
}

// The program-wide proxy alone, for the sign-in window: a proxy that no
// longer works would otherwise keep the user from signing in, and so from
// the settings window too. Nothing else of the record changes.
Result<json> set_network_proxy(Call& call, NetworkProxyArgs& args) {
  if (call.caller.webview_label != kLoginLabel) return fail(Errc::denied, commands::kForbidden);
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  std::optional<accounts::ProxyEndpoint> custom = std::move(args.custom);
  if (custom) {
    custom->host = std::string(text::trim(custom->host));
    custom->username = std::string(text::trim(custom->username));
    if (!accounts::is_usable(*custom)) custom.reset();
  }
  if (args.mode == ProxyMode::custom && !custom) return fail(Errc::invalid, kProxyNeedsHostPort);
  if (custom) {
    if (auto problem = accounts::proxy_problem(*custom)) return fail(Errc::invalid, problem->refusal);
  }
  auto saved = update_settings(call.app, [&](Settings& s) -> Status {
    if (custom && args.keep_password.value_or(false) && s.proxy_custom &&
        same_proxy_and_user(*custom, *s.proxy_custom))
      custom->password = s.proxy_custom->password;
    s.proxy_mode = args.mode;
    if (custom) s.proxy_custom = std::move(custom);
    return {};
  });
  if (!saved) return fail(saved.error());
  (void)apply_system_settings(call.app, *saved);
  return nullptr;
}

Result<Reply> get_productivity_status(Call& call, NoArgs&) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  return status_reply(load_settings(call.app).focus_until_epoch_secs, now_epoch_secs());
}

Result<Reply> set_focus_mode(Call& call, FocusArgs& args) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  if (args.minutes > kMaxFocusMinutes) return fail(Errc::invalid, kFocusTooLong);
  const std::uint64_t now = now_epoch_secs();
  auto saved = set_focus_minutes(call.app, args.minutes);
  if (!saved) return fail(saved.error());
  rebuild_tray_menu(call.app);
  return status_reply(saved->focus_until_epoch_secs, now);
}

Result<PageSave> save_quick_phrases(Call&, PhrasesArgs& args) {
  auto phrases = normalize_phrases_json(args.phrases_json);
  if (!phrases) return fail(phrases.error());
  std::optional<std::string> meta;
  if (args.sync_meta_json) {
    auto m = normalize_sync_meta_json(*args.sync_meta_json);
    if (!m) return fail(m.error());
    meta = std::move(*m);
  }
  // Pages save from their own copy of the list, which another page's save
  // may have overtaken: what they send is merged into what is stored.
  auto change = [phrases = std::move(*phrases), meta = std::move(meta), replace = args.replace.value_or(false),
                 show = args.show_phrases](Settings& s) -> Status {
    if (replace) {
      s.quick_phrases_json = phrases;
      if (meta) s.quick_phrases_sync_meta_json = *meta;
    } else {
      auto merged =
          merge_phrase_save(s.quick_phrases_json, s.quick_phrases_sync_meta_json, phrases, meta, now_epoch_ms());
      if (!merged) return fail(std::move(merged.error()));
      s.quick_phrases_json = std::move(merged->phrases_json);
      if (merged->sync_meta_json) s.quick_phrases_sync_meta_json = std::move(*merged->sync_meta_json);
    }
    if (show) s.show_quick_phrases = *show;
    return {};
  };
  return PageSave{std::move(change), nullptr};
}

// A command whose body answers what an account page asks to change in the
// settings (save_for_page): read and checked as sync_command's are, then
// written behind.
template <typename Args>
commands::CommandEntry page_save_command(std::string name, commands::CallerRule rule,
                                         Result<PageSave> (*body)(Call&, Args&)) {
  commands::CommandEntry e;
  e.name = name;
  e.kind = commands::Kind::dispatcher;
  e.run = [name, rule, body](App& app, commands::InvokeRequest&& req, commands::Responder&& resp) {
    const auto lines = commands::lines_of(app, req.caller);
    auto args = commands::read_args<Args>(name, req.args);
    if (!args) return resp.error(std::move(args.error()));
    if (!rule(req.caller)) return resp.error(commands::kForbidden);
    // The body (reading a large list, say) runs when the save's turn comes,
    // on the writer's worker while a write is under way.
    auto build = [&app, name, body, caller = std::move(req.caller),
                  args = std::make_shared<Args>(std::move(*args))]() -> Result<PageSave> {
      Call call{app, caller, name};
      try {
        return body(call, *args);
      } catch (...) {
        return fail(Errc::internal, commands::internal_failure(name, std::current_exception()));
      }
    };
    save_for_page(app, std::move(build), std::move(resp));
  };
  return e;
}

}  // namespace

std::uint64_t settings_answers_written(App& app) {
  auto answers = app.states().get_or_manage_new<SettingsAnswers>();
  if (!answers) return 0;
  std::lock_guard lock(answers->mu);
  return answers->written;
}

bool is_chat_history_engine(std::string_view engine) {
  return std::find(std::begin(kChatHistoryEngines), std::end(kChatHistoryEngines), engine) !=
         std::end(kChatHistoryEngines);
}

std::uint64_t focus_deadline(std::uint64_t now, std::uint32_t minutes) {
  if (minutes == 0) return 0;
  // In 64 bits: 60 times a 32-bit count does not fit in 32.
  const std::uint64_t span = 60ull * minutes;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return now > max - span ? max : now + span;
}

Result<Settings> set_focus_minutes(App& app, std::uint32_t minutes) {
  auto saved = update_settings(app, [&](Settings& s) -> Status {
    s.focus_until_epoch_secs = focus_deadline(now_epoch_secs(), minutes);
    return {};
  });
  // From whichever window or the tray: an open settings window shows it.
  if (saved && app.hooks().emit_event_to)
    app.hooks().emit_event_to(kFocusModeChangedEvent, nullptr, std::string(kSettingsLabel));
  return saved;
}

void add_settings_commands(commands::CommandTable& table) {
  table.add(get_settings_command());
  table.add(sync_command<NoArgs>("get_theme", rules::not_account_window, get_theme));
  table.add(sync_command<SetSettingsArgs>("set_settings", rules::not_account_window, set_settings));
  table.add(sync_command<EndpointArgs>("check_endpoint", settings_window, check_endpoint));
  table.add(sync_command<NetworkProxyArgs>("set_network_proxy", rules::not_account_window, set_network_proxy));
  table.add(page_save_command<EngineArgs>("set_chat_history_engine", rules::account_window, set_chat_history_engine));
  table.add(sync_command<NoArgs>("get_productivity_status", rules::not_account_window, get_productivity_status));
  table.add(sync_command<FocusArgs>("set_focus_mode", rules::not_account_window, set_focus_mode));
  table.add(page_save_command<PhrasesArgs>("save_quick_phrases", rules::account_window, save_quick_phrases));
}

}  // namespace vb::settings

// ---- the rules of settings/settings_values.h ----

namespace vb::settings {
namespace {

// The longest accelerator text ("CmdOrCtrl+Alt+Shift+Super+PageDown" and
// spellings of it).
constexpr std::size_t kMaxHotkeyChars = 64;

bool usable_hotkey(std::string_view v) {
  const auto t = text::trim(v);
  return t.empty() || (t.size() <= kMaxHotkeyChars && framework::parse_accelerator(t).has_value());
}

// A header value: visible ASCII only, so that nothing ends the header line
// or starts another.
bool usable_api_key(std::string_view v) {
  const auto t = text::trim(v);
  return t.size() <= kMaxApiKeyChars && text::is_visible_ascii(t);
}

bool usable_model(std::string_view v) {
  return text::is_valid_utf8(v) && text::utf8_length(v) <= kMaxModelChars && !text::has_control_character(v);
}

bool usable_color(std::string_view v) {
  static const std::regex hex("#[0-9a-fA-F]{6}");
  return std::regex_match(v.begin(), v.end(), hex);
}

bool usable_prompt(std::string_view v) { return text::utf8_length(v) <= kMaxPromptChars; }

bool usable_font_size(std::uint32_t v) { return v >= kMinFontSize && v <= kMaxFontSize; }

// One rule: the key, whether the value is usable, its refusal where the
// user types it (null for a value no page lets the user type) and what it
// reads as when left out.
struct Rule {
  std::string_view key;
  bool (*usable)(const Settings&);
  const char* refusal;
  void (*reset)(Settings&);
};

#define VB_TEXT_RULE(member, check, refusal)                                   \
  Rule {                                                                       \
    #member, [](const Settings& s) { return check(s.member); }, refusal,       \
        [](Settings& s) { s.member = Settings{}.member; }                      \
  }

const Rule kRules[] = {
    VB_TEXT_RULE(hotkey, usable_hotkey, kBadHotkey),
    VB_TEXT_RULE(translate_text_color, usable_color, kBadTextColor),
    VB_TEXT_RULE(translate_font_size, usable_font_size, kBadFontSize),
    VB_TEXT_RULE(deepl_api_key, usable_api_key, kBadDeeplKey),
    VB_TEXT_RULE(chatgpt_api_key, usable_api_key, kBadChatgptKey),
    VB_TEXT_RULE(chatgpt_model, usable_model, kBadChatgptModel),
    VB_TEXT_RULE(openai_custom_api_key, usable_api_key, kBadOpenaiCustomKey),
    VB_TEXT_RULE(openai_custom_model, usable_model, kBadOpenaiCustomModel),
    VB_TEXT_RULE(deepseek_custom_api_key, usable_api_key, kBadDeepseekCustomKey),
    VB_TEXT_RULE(deepseek_custom_model, usable_model, kBadDeepseekCustomModel),
    VB_TEXT_RULE(ai_system_prompt, usable_prompt, kPromptTooLong),
    VB_TEXT_RULE(ai_system_prompt_deepseek, usable_prompt, kPromptTooLong),
    VB_TEXT_RULE(ai_system_prompt_volc_deepseek, usable_prompt, kPromptTooLong),
    VB_TEXT_RULE(ai_system_prompt_chatgpt, usable_prompt, kPromptTooLong),
    VB_TEXT_RULE(ai_system_prompt_openai_custom, usable_prompt, kPromptTooLong),
    VB_TEXT_RULE(ai_system_prompt_deepseek_custom, usable_prompt, kPromptTooLong),
};

#undef VB_TEXT_RULE

}  // namespace

std::optional<std::string_view> typed_value_problem(const Settings& s) {
  for (const auto& rule : kRules)
    if (!rule.usable(s)) return std::string_view(rule.refusal);
  return std::nullopt;
}

std::vector<std::string> leave_out_unusable_values(Settings& s, std::uint64_t now) {
  std::vector<std::string> keys;
  const auto leave_out = [&](std::string_view key, auto& member, auto value) {
    keys.emplace_back(key);
    member = std::move(value);
  };
  if (s.notification_preview_duration_secs < kMinPreviewSecs || s.notification_preview_duration_secs > kMaxPreviewSecs)
    leave_out("notification_preview_duration_secs", s.notification_preview_duration_secs,
              Settings{}.notification_preview_duration_secs);
  if (s.focus_until_epoch_secs > focus_deadline(now, kMaxFocusMinutes))
    leave_out("focus_until_epoch_secs", s.focus_until_epoch_secs, std::uint64_t{0});
  for (const auto& rule : kRules) {
    if (rule.usable(s)) continue;
    rule.reset(s);
    keys.emplace_back(rule.key);
  }
  return keys;
}

}  // namespace vb::settings
