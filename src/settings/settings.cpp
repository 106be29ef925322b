#include "settings/settings.h"

#include <chrono>

#include "core/text.h"

namespace vb::settings {
namespace {

constexpr std::string_view kThemeNames[kThemeCount] = {"system", "light",    "dark",     "midnight",
                                                        "forest", "graphite", "ocean",    "blush",
                                                        "lavender", "candy",  "aurora"};
constexpr std::string_view kProxyModeNames[] = {"system", "direct", "custom"};

}  // namespace

std::string_view theme_name(Theme theme) { return kThemeNames[static_cast<std::size_t>(theme)]; }
std::string_view proxy_mode_name(ProxyMode mode) { return kProxyModeNames[static_cast<std::size_t>(mode)]; }

std::string default_sync_meta_json() { return std::string(kDefaultSyncMetaJson); }

Settings default_settings() { return Settings{}; }

std::string ui_lang_code(std::string_view lang) {
  const std::string l = text::ascii_lower(text::trim(lang));
  return l == "en" || l.starts_with("en-") || l.starts_with("en_") ? "en" : "zh";
}

std::string translate_lang_for_ui(std::string_view ui_lang) {
  return ui_lang_code(ui_lang) == "en" ? "en" : "zh-CN";
}

std::string ui_lang_from_locale(const std::function<const char*(const char*)>& getenv) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    std::string_view list(value);
    std::string_view locale;
    while (locale.empty() && !list.empty()) {
      const auto colon = list.find(':');
      locale = text::trim(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    if (locale.empty()) continue;
    return text::ascii_lower(locale).starts_with("zh") ? "zh" : "en";
  }
  return "en";
}

std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value) {
  return json_read::read<Settings>(value);
}

json_write::ojson settings_to_json(const Settings& s, bool with_secrets) {
  json_write::ojson out = json_write::to_ojson(s);
  if (!with_secrets) {
    for (const char* key : {"deepl_api_key", "chatgpt_api_key", "openai_custom_api_key", "deepseek_custom_api_key"})
      out.erase(key);
  }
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
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace vb::settings

namespace vb::json_read {

std::expected<settings::Theme, std::string> JsonReader<settings::Theme>::read(const json& v) {
  auto i = read_enum_index(v, settings::kThemeNames);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<settings::Theme>(*i);
}

std::expected<settings::ProxyMode, std::string> JsonReader<settings::ProxyMode>::read(const json& v) {
  auto i = read_enum_index(v, settings::kProxyModeNames);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<settings::ProxyMode>(*i);
}

}  // namespace vb::json_read
