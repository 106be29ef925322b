#pragma once
// Everything the user sets: the Settings record of settings.json, its two
// enumerations, and the reply of the focus-mode commands.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/proxy_endpoint.h"
#include "core/json_read.h"
#include "core/json_write.h"

namespace vb::settings {

// Colour themes, in this order (the index matters to the page scripts).
enum class Theme { system, light, dark, midnight, forest, graphite, ocean, blush, lavender, candy, aurora };
std::string_view theme_name(Theme theme);
inline constexpr std::size_t kThemeCount = 11;

// How the program's own connections choose their proxy.
enum class ProxyMode { system, direct, custom };
std::string_view proxy_mode_name(ProxyMode mode);

// The default of quick_phrases_sync_meta_json.
inline constexpr std::string_view kDefaultSyncMetaJson = R"({"lastSyncAt":0,"dirtyIds":[]})";
std::string default_sync_meta_json();

// The 52 fields in file order. Secrets (the four API keys and the password
// of proxy_custom) are held here like any other field but never written to
// the file: the credential store keeps them.
struct Settings {
  Theme theme = Theme::light;
  std::string ui_lang = "zh";
  bool close_to_tray = true;
  bool start_minimized = false;
  bool autostart = true;
  bool hotkey_enabled = true;
  std::string hotkey = "Alt+W";
  bool notifications = true;
  bool notification_previews = true;
  std::uint32_t notification_preview_duration_secs = 2;
  bool chat_doodles = false;
  bool always_on_top = false;
  std::uint64_t focus_until_epoch_secs = 0;
  bool translate_enabled = true;
  bool translate_incoming = true;
  bool translate_compose = false;
  // The default interface language's (translate_lang_for_ui); a record not
  // stored yet takes the new-record language's.
  std::string translate_target_lang = "zh-CN";
  std::string translate_engine = "google_web";
  std::string chat_history_engine = "google_web";
  std::string translate_source_lang = "auto";
  std::string default_customer_lang = "auto";
  bool auto_send_input_translation = true;
  bool enable_translate_button = false;
  std::string translate_text_color = "#333333";
  std::uint32_t translate_font_size = 14;
  std::string deepl_api_key;
  std::string chatgpt_api_key;
  std::string chatgpt_model = "gpt-4o-mini";
  std::string openai_custom_api_key;
  std::string openai_custom_api_url;
  std::string openai_custom_model;
  std::string deepseek_custom_api_key;
  std::string deepseek_custom_api_url;
  std::string deepseek_custom_model;
  std::string ai_system_prompt;
  std::string ai_system_prompt_deepseek;
  std::string ai_system_prompt_volc_deepseek;
  std::string ai_system_prompt_chatgpt;
  std::string ai_system_prompt_openai_custom;
  std::string ai_system_prompt_deepseek_custom;
  bool show_quick_phrases = true;
  bool show_quick_remark = true;
  bool show_msg_device = true;
  bool show_business_badge = true;
  bool show_chatlist_country = true;
  bool show_fx = true;
  bool show_followup_todos = true;
  std::string quick_phrases_json = "[]";
  std::string quick_phrases_sync_meta_json = std::string(kDefaultSyncMetaJson);
  std::map<std::string, std::uint64_t> update_snooze;
  ProxyMode proxy_mode = ProxyMode::system;
  std::optional<accounts::ProxyEndpoint> proxy_custom;

  friend bool operator==(const Settings&, const Settings&) = default;

  static constexpr bool json_array_form = true;
#define VB_FIELD(name) json_read::field(#name, &Settings::name, true)
  static constexpr auto json_fields = std::make_tuple(
      VB_FIELD(theme), VB_FIELD(ui_lang), VB_FIELD(close_to_tray), VB_FIELD(start_minimized), VB_FIELD(autostart),
      VB_FIELD(hotkey_enabled), VB_FIELD(hotkey), VB_FIELD(notifications), VB_FIELD(notification_previews),
      VB_FIELD(notification_preview_duration_secs), VB_FIELD(chat_doodles), VB_FIELD(always_on_top),
      VB_FIELD(focus_until_epoch_secs), VB_FIELD(translate_enabled), VB_FIELD(translate_incoming),
      VB_FIELD(translate_compose), VB_FIELD(translate_target_lang), VB_FIELD(translate_engine),
      VB_FIELD(chat_history_engine), VB_FIELD(translate_source_lang), VB_FIELD(default_customer_lang),
      VB_FIELD(auto_send_input_translation), VB_FIELD(enable_translate_button), VB_FIELD(translate_text_color),
      VB_FIELD(translate_font_size), VB_FIELD(deepl_api_key), VB_FIELD(chatgpt_api_key), VB_FIELD(chatgpt_model),
      VB_FIELD(openai_custom_api_key), VB_FIELD(openai_custom_api_url), VB_FIELD(openai_custom_model),
      VB_FIELD(deepseek_custom_api_key), VB_FIELD(deepseek_custom_api_url), VB_FIELD(deepseek_custom_model),
      VB_FIELD(ai_system_prompt), VB_FIELD(ai_system_prompt_deepseek), VB_FIELD(ai_system_prompt_volc_deepseek),
      VB_FIELD(ai_system_prompt_chatgpt), VB_FIELD(ai_system_prompt_openai_custom),
      VB_FIELD(ai_system_prompt_deepseek_custom), VB_FIELD(show_quick_phrases), VB_FIELD(show_quick_remark),
      VB_FIELD(show_msg_device), VB_FIELD(show_business_badge), VB_FIELD(show_chatlist_country), VB_FIELD(show_fx),
      VB_FIELD(show_followup_todos), VB_FIELD(quick_phrases_json), VB_FIELD(quick_phrases_sync_meta_json),
      VB_FIELD(update_snooze), VB_FIELD(proxy_mode), VB_FIELD(proxy_custom));
#undef VB_FIELD
};

// The record with the defaults of every field.
Settings default_settings();

// "en" when |lang|, trimmed and lower-cased, is "en" or begins with "en-"
// or "en_"; "zh" otherwise.
std::string ui_lang_code(std::string_view lang);

// The translation language that stands for the user's own language while it
// is left on "auto": the interface language's, "en" for English and "zh-CN"
// otherwise (|ui_lang| is read as ui_lang_code reads it).
std::string translate_lang_for_ui(std::string_view ui_lang);

// The interface language a record that does not exist yet starts with, from
// the desktop's locale: the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG
// that |getenv| answers with a non-empty value decides (of LANGUAGE's list,
// its first non-empty entry). "zh" when that locale is Chinese (it begins with "zh"),
// "en" for any other locale ("C" and "POSIX" included) and when none is set.
std::string ui_lang_from_locale(const std::function<const char*(const char*)>& getenv);

// Why |s| cannot be stored, naming the first language key whose value the
// program would not read as one language: translate_source_lang and
// default_customer_lang take "auto" or a code of the translation language
// list (translate::listed_lang_codes) as it is written there;
// translate_target_lang a code normalize_lang_code reads as one of the list
// (or blank: the user's own language); ui_lang the same, or a regional form
// of English or Chinese ("en-AU"). None when every one is such a value.
std::optional<std::string> language_problem(const Settings& s);

// A record read from settings.json with every language key of a value
// language_problem refuses set to what the key reads when unset ("auto"; the
// interface language's for translate_target_lang, ui_lang being read first).
// Answers one line per key reset, for the log. ui_lang itself is left to
// ui_lang_code.
std::vector<std::string> reset_unreadable_languages(Settings& s);

// Reads a record from a parsed JSON value (the argument of set_settings):
// missing keys take the defaults of the table; the reader's message on
// failure. No secrets are looked up and no fixes applied.
[[nodiscard]] std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value);

// The record as JSON in field order, update_snooze as an object, enums as
// names, proxy_custom only when present. |with_secrets| false leaves out the
// four API keys and the custom proxy's password (the file form).
json_write::ojson settings_to_json(const Settings& s, bool with_secrets);

// The theme as a JSON string literal of its name.
std::string write_theme_name(Theme theme);

// The reply of the focus-mode commands.
struct ProductivityStatus {
  bool focus_active = false;
  std::uint64_t focus_until_epoch_secs = 0;
  std::uint64_t focus_remaining_secs = 0;
};
ProductivityStatus productivity_status(std::uint64_t focus_until_epoch_secs, std::uint64_t now_epoch_secs);
json_write::ojson write_productivity_status(const ProductivityStatus& status);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_epoch_secs();

}  // namespace vb::settings

namespace vb::json_read {
template <>
struct JsonReader<settings::Theme> {
  static std::expected<settings::Theme, std::string> read(const json& v);
};
template <>
struct JsonReader<settings::ProxyMode> {
  static std::expected<settings::ProxyMode, std::string> read(const json& v);
};
}  // namespace vb::json_read

namespace vb::json_write {
template <>
struct JsonWriter<settings::Theme> {
  static ojson write(settings::Theme t) { return std::string(settings::theme_name(t)); }
};
template <>
struct JsonWriter<settings::ProxyMode> {
  static ojson write(settings::ProxyMode m) { return std::string(settings::proxy_mode_name(m)); }
};
}  // namespace vb::json_write
