/*
 * Turns settings into the script texts that pages run. Values pass through literal() or an
 * equivalent quoting step before they are joined into a script, so stored text arrives as data and
 * not as code. One member table, translate_config_members, feeds the full configuration object,
 * the boot script and the change script. The change script compares two such tables position by
 * position and sends the members whose literals differ. Nothing is cached between calls.
 */
#include "settings/page_scripts.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/embedded_text.h"
#include "core/json_write.h"
#include "core/text.h"
#include "translate/lang_code.h"

namespace vb::settings {
namespace {

std::string literal(std::string_view s) { return json_write::quote(s); }
// A bare char pointer passed to literal() would pick this overload, because pointer to bool is a
// standard conversion and beats the one to string_view. Pass a std::string or a string_view for
// text.
std::string literal(bool b) { return b ? "true" : "false"; }

// A blank engine and "google_web" give the same literal, so going from one to the other is no
// change for the pages.
std::string engine_or_default(std::string_view engine) {
  const auto t = text::trim(engine);
  return t.empty() ? std::string("google_web") : std::string(t);
}

// Either result is a quoted string, "" or "1". Replacing one key by another therefore leaves the
// member as it was and sends nothing.
std::string key_marker(std::string_view key) {
  return literal(text::trim(key).empty() ? std::string_view() : kApiKeyMarker);
}

// The translation language the page gets; a blank one is the user's own.
std::string target_lang(const Settings& s) {
  // With a blank target this follows ui_lang, so a change of ui_lang alone can alter targetLang as
  // well as uiLang.
  return translate::normalize_lang_code(s.translate_target_lang, translate_lang_for_ui(s.ui_lang));
}

// A bootstrap function expression of page-scripts/, called with |argument|.
std::string call_bootstrap(std::string_view file, const std::string& argument) {
  // The argument's parentheses follow the text directly, so the embedded file must end as an
  // expression. A file that is not found becomes an empty function, which keeps the script valid.
  const auto body = embedded::find_text(embedded::page_scripts(), file);
  return std::string(body.value_or("(function () {})")) + "(" + argument + ");";
}

}  // namespace

// Goes by enum position: dark is 2 and has doodles, midnight is 3 and has none. Reordering Theme
// changes the answer.
bool doodles_enabled(Theme theme) { return static_cast<int>(theme) < 3; }

std::string shell_theme_script(Theme theme) { return call_bootstrap("theme-bootstrap.js", write_theme_name(theme)); }

std::string app_version_script(std::string_view version) {
  return call_bootstrap("version-bootstrap.js", literal(version));
}

// Each function has its own guard, so a page that defines just one of the two still gets that
// call.
std::string appearance_script(Theme theme) {
  return "window.__ombrelinApplyTheme&&window.__ombrelinApplyTheme(" + write_theme_name(theme) +
         ");window.__ombrelinSetDoodlesEnabled&&window.__ombrelinSetDoodlesEnabled(" +
         literal(doodles_enabled(theme)) + ")";
}

namespace {

using Members = std::vector<std::pair<const char*, std::string>>;

// The translate configuration's members, each as a script literal.
Members translate_config_members(const Settings& s) {
  // A stored 8 is sent as 10 and a stored 40 as 28, so a change from 30 to 40 is none for the
  // pages.
  const std::uint32_t font = std::clamp<std::uint32_t>(s.translate_font_size, 10, 28);
  // The names and their order must not depend on the record, since the change script pairs two
  // lists by index. Names are written unquoted, so each must be a valid script identifier.
  return Members{
      {"enabled", literal(s.translate_enabled)},
      {"incoming", literal(s.translate_incoming)},
      {"compose", literal(s.translate_compose)},
      {"targetLang", literal(target_lang(s))},
      {"engine", literal(engine_or_default(s.translate_engine))},
      {"historyEngine", literal(engine_or_default(s.chat_history_engine))},
      {"sourceLang", literal(s.translate_source_lang)},
      {"defaultCustomerLang", literal(s.default_customer_lang)},
      {"autoSend", literal(s.auto_send_input_translation)},
      {"inlineBtn", literal(s.enable_translate_button)},
      {"textColor", literal(s.translate_text_color)},
      {"fontSize", std::to_string(font)},
      {"deeplApiKey", key_marker(s.deepl_api_key)},
      {"chatgptApiKey", key_marker(s.chatgpt_api_key)},
      {"openaiCustomApiKey", key_marker(s.openai_custom_api_key)},
      {"openaiCustomApiUrl", literal(s.openai_custom_api_url)},
      {"openaiCustomModel", literal(s.openai_custom_model)},
      {"deepseekCustomApiKey", key_marker(s.deepseek_custom_api_key)},
      {"uiLang", literal(ui_lang_code(s.ui_lang))},
      {"showPhrases", literal(s.show_quick_phrases)},
      {"showRemark", literal(s.show_quick_remark)},
      {"showDevice", literal(s.show_msg_device)},
      {"showBadge", literal(s.show_business_badge)},
      {"showCountry", literal(s.show_chatlist_country)},
      {"showFx", literal(s.show_fx)},
      {"quickPhrasesJson", literal(s.quick_phrases_json)},
      {"quickPhrasesSyncMetaJson", literal(s.quick_phrases_sync_meta_json)},
      {"showFollowup", literal(s.show_followup_todos)},
  };
}

// A size above 1 means that something follows the opening brace, so the comma comes from the
// second member on, as in {enabled:true,fontSize:14}. An empty list gives {}.
std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ',';
    out += name;
    out += ':';
    out += value;
  }
  return out + "}";
}

}  // namespace

std::string translate_config_object(const Settings& s) { return object_of(translate_config_members(s)); }

std::optional<std::string> translate_config_change_script(const Settings& before, const Settings& after) {
  const Members was = translate_config_members(before);
  Members now = translate_config_members(after);
  Members changed;
  // The literal is moved out only after its comparison, and |now| is not read again.
  for (std::size_t i = 0; i < now.size(); ++i)
    if (now[i].second != was[i].second) changed.push_back(std::move(now[i]));
  if (changed.empty()) return std::nullopt;
  // A page that has not started its translation yet reads the boot object:
  // it gets the change too. The change is in the script once (a phrase list
  // may be 100 kB), for every account page to parse four times a second.
  return "(function(c){window.__ombrelinTranslateBoot=Object.assign({},window.__ombrelinTranslateBoot,c);"
         "window.__ombrelinApplyTranslateConfig&&window.__ombrelinApplyTranslateConfig(c)})(" +
         object_of(changed) + ")";
}

// The configuration is written out twice, so the boot object and the applied one are separate
// objects in the page. The try block keeps a failing assignment of the window variables from
// stopping the apply call after it.
std::string translate_config_script(const Settings& s) {
  const std::string config = translate_config_object(s);
  return "window.__ombrelinTranslateBoot=" + config + ";try{window.userSourceLangSetting=" +
         literal(s.translate_source_lang) + ";window.userSourceLang=" + literal(target_lang(s)) +
         ";window.defaultTargetLang=" + literal(s.default_customer_lang) +
         ";}catch(_){}window.__ombrelinApplyTranslateConfig&&window.__ombrelinApplyTranslateConfig(" + config + ")";
}

}  // namespace vb::settings
