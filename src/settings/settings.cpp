/*
 * Holds the rules around the settings record: enum names, how language values are read, the JSON
 * forms and the focus-mode reply. Two paths share the same language predicates: language_problem
 * refuses a record with a message, while reset_unreadable_languages repairs one in place and
 * reports what it changed. Secrets are removed, or left in, at the point where the record is
 * turned into JSON. The name tables serve both directions, from enum to text and back, so their
 * order is part of the stored format's meaning.
 */
#include "settings/settings.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/text.h"
#include "translate/lang_code.h"

namespace vb::settings {
namespace {

// Indexed by the enum's value, so the order must follow Theme. A name too many does not compile,
// but a missing one would leave an empty name at the end.
constexpr std::string_view kThemeNames[kThemeCount] = {"system", "light",    "dark",     "midnight",
                                                        "forest", "graphite", "ocean",    "blush",
                                                        "lavender", "candy",  "aurora"};
constexpr std::string_view kProxyModeNames[] = {"system", "direct", "custom"};

// How long a refused value may be where it is named.
constexpr std::size_t kNamedValueChars = 40;

// Compared as written, without trimming or lower-casing, unlike the target and interface
// languages.
bool is_user_lang_value(std::string_view v) { return v == "auto" || translate::is_listed_lang(v); }

bool is_target_lang_value(std::string_view v) {
  return text::trim(v).empty() || translate::normalizes_to_listed_lang(v);
}

// Folding "_" into "-" lets one prefix test take both forms: "en_AU" becomes "en-au" and passes.
bool is_ui_lang_value(std::string_view v) {
  if (translate::normalizes_to_listed_lang(v)) return true;
  std::string l = text::ascii_lower(text::trim(v));
  std::replace(l.begin(), l.end(), '_', '-');
  return l == "en" || l == "zh" || l.starts_with("en-") || l.starts_with("zh-");
}

// |value| as a JSON string, cut short: it came from a page or a file.
std::string named(std::string_view value) {
  // The replace handler matters: by default dump() throws on bytes that are not valid UTF-8, and
  // this value may hold some.
  return nlohmann::json(log::page_text(value, kNamedValueChars))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The index is not checked, so |theme| must be one of the enumerators.
std::string_view theme_name(Theme theme) { return kThemeNames[static_cast<std::size_t>(theme)]; }
std::string_view proxy_mode_name(ProxyMode mode) { return kProxyModeNames[static_cast<std::size_t>(mode)]; }

std::string default_sync_meta_json() { return std::string(kDefaultSyncMetaJson); }

Settings default_settings() { return Settings{}; }

// The separator is part of the test: "en_US" gives "en", while "english", "fr" and a blank text
// give "zh".
std::string ui_lang_code(std::string_view lang) {
  const std::string l = text::ascii_lower(text::trim(lang));
  return l == "en" || l.starts_with("en-") || l.starts_with("en_") ? "en" : "zh";
}

std::string translate_lang_for_ui(std::string_view ui_lang) {
  return ui_lang_code(ui_lang) == "en" ? "en" : "zh-CN";
}

// Takes the lookup as a parameter, so the result depends on nothing but its answers. For a
// LANGUAGE of ":zh_CN:en" the empty first entry is skipped and "zh_CN" decides, giving "zh".
std::string ui_lang_from_locale(const std::function<const char*(const char*)>& getenv) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    std::string_view list(value);
    std::string_view locale;
    while (locale.empty() && !list.empty()) {
      const auto colon = list.find(':');
      // Without a colon the position is npos, and substr then takes the whole rest.
      locale = text::trim(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // A variable of nothing but colons and blanks counts as unset, and the next one is asked.
    if (locale.empty()) continue;
    return text::ascii_lower(locale).starts_with("zh") ? "zh" : "en";
  }
  return "en";
}

std::optional<std::string> language_problem(const Settings& s) {
  // The rows refer to the strings in |s| without copying them. Their order decides which key is
  // named when several are wrong.
  const struct {
    std::string_view key;
    const std::string& value;
    bool (*readable)(std::string_view);
    std::string_view takes;
  } keys[] = {
      {"ui_lang", s.ui_lang, is_ui_lang_value, "an interface language (\"en\" or \"zh\") or a language code"},
      {"translate_target_lang", s.translate_target_lang, is_target_lang_value,
       "a language code of the translation list (such as \"en\" or \"zh-CN\")"},
      {"translate_source_lang", s.translate_source_lang, is_user_lang_value,
       "\"auto\" or a language code of the translation list (such as \"en\" or \"zh-CN\")"},
      {"default_customer_lang", s.default_customer_lang, is_user_lang_value,
       "\"auto\" or a language code of the translation list (such as \"en\" or \"zh-CN\")"},
  };
  for (const auto& k : keys) {
    if (!k.readable(k.value))
      return std::string(k.key) + " cannot be " + named(k.value) + ": it takes " + std::string(k.takes);
  }
  return std::nullopt;
}

std::vector<std::string> reset_unreadable_languages(Settings& s) {
  std::vector<std::string> lines;
  // The line is built before the assignment because it names the old value, and |to| is moved only
  // once it has been named.
  const auto reset = [&](std::string_view key, std::string& value, std::string to) {
    lines.push_back(std::string(key) + " " + named(value) + " is not a language the program reads; read as " +
                    named(to));
    value = std::move(to);
  };
  if (!is_user_lang_value(s.translate_source_lang)) reset("translate_source_lang", s.translate_source_lang, "auto");
  if (!is_user_lang_value(s.default_customer_lang)) reset("default_customer_lang", s.default_customer_lang, "auto");
  // The replacement follows ui_lang, which this function does not change: with "en-GB" the target
  // becomes "en".
  if (!is_target_lang_value(s.translate_target_lang))
    reset("translate_target_lang", s.translate_target_lang, translate_lang_for_ui(s.ui_lang));
  return lines;
}

std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value) {
  return json_read::read<Settings>(value);
}

json_write::ojson settings_to_json(const Settings& s, bool with_secrets) {
  // This writes the API keys too; the erase below is what keeps them out of the file form. A new
  // secret field must be added to that list.
  json_write::ojson out = json_write::to_ojson(s);
  if (!with_secrets) {
    for (const char* key : {"deepl_api_key", "chatgpt_api_key", "openai_custom_api_key", "deepseek_custom_api_key"})
      out.erase(key);
  }
  // The proxy is written again through its own stored form, and the password joins only when asked
  // for and not empty. Without a proxy the key is removed altogether.
  if (s.proxy_custom) {
    auto proxy = accounts::stored_form(*s.proxy_custom);
    if (with_secrets && !s.proxy_custom->password.empty()) proxy["password"] = s.proxy_custom->password;
    out["proxy_custom"] = std::move(proxy);
  } else {
    out.erase("proxy_custom");
  }
  return out;
}

std::string write_theme_name(Theme theme) { return json_write::quote(theme_name(theme)); }

// With until 100 and now 70, focus is active with 30 seconds left; at 100 it is over. The
// comparison before the subtraction keeps the unsigned result from wrapping once the time has
// passed.
ProductivityStatus productivity_status(std::uint64_t until, std::uint64_t now) {
  return ProductivityStatus{now < until, until, until > now ? until - now : 0};
}

json_write::ojson write_productivity_status(const ProductivityStatus& status) {
  json_write::ojson out = json_write::ojson::object();
  out["focus_active"] = status.focus_active;
  out["focus_until_epoch_secs"] = status.focus_until_epoch_secs;
  out["focus_remaining_secs"] = status.focus_remaining_secs;
  return out;
}

std::uint64_t now_epoch_secs() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A negative count cast to unsigned would become a huge time and end any focus period at once.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace vb::settings

namespace vb::json_read {

// The name's position in kThemeNames becomes the enum value, the reverse of theme_name. A name
// that is not found passes the reader's message on.
std::expected<settings::Theme, std::string> JsonReader<settings::Theme>::read(const json& v) {
  auto i = read_enum_index(v, settings::kThemeNames);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<settings::Theme>(*i);
}

// Works as the theme reader does, so kProxyModeNames must keep the order of ProxyMode.
std::expected<settings::ProxyMode, std::string> JsonReader<settings::ProxyMode>::read(const json& v) {
  auto i = read_enum_index(v, settings::kProxyModeNames);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<settings::ProxyMode>(*i);
}

}  // namespace vb::json_read
