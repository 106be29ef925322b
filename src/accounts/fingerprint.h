#pragma once
// Each account presents itself to the messaging service as a desktop Chrome
// on a Mac of its own: its Fingerprint, derived from the account id alone, so
// that the same account always looks the same. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/json_write.h"

namespace vb::accounts {

struct Screen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t availHeight = 0;
  std::uint32_t colorDepth = 0;
  friend bool operator==(const Screen&, const Screen&) = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("width", &Screen::width), json_read::field("height", &Screen::height),
                      json_read::field("availHeight", &Screen::availHeight),
                      json_read::field("colorDepth", &Screen::colorDepth));
};

struct Brand {
  std::string brand;
  std::string version;
  friend bool operator==(const Brand&, const Brand&) = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("brand", &Brand::brand), json_read::field("version", &Brand::version));
};

struct Webgl {
  std::string vendor;
  std::string renderer;
  friend bool operator==(const Webgl&, const Webgl&) = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("vendor", &Webgl::vendor), json_read::field("renderer", &Webgl::renderer));
};

// 26 keys, in this order in every JSON form; all required when read.
struct Fingerprint {
  std::uint32_t version = 0;
  std::string userAgent;
  std::string platform;
  std::uint32_t hardwareConcurrency = 0;
  std::uint32_t deviceMemory = 0;
  std::uint32_t maxTouchPoints = 0;
  Screen screen;
  std::string timezone;
  std::string uaPlatform;
  std::string uaPlatformVersion;
  std::string uaArchitecture;
  std::string uaBitness;
  std::string uaModel;
  bool uaWow64 = false;
  std::vector<std::string> formFactors;
  std::string chromeVersion;
  std::string chromeMajor;
  std::vector<Brand> brands;
  std::vector<Brand> fullVersionList;
  std::string secChUa;
  std::string secChUaFullVersion;
  std::string secChUaFullVersionList;
  std::vector<std::string> languages;
  std::string language;
  std::string acceptLanguage;
  Webgl webgl;

  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  static constexpr bool json_array_form = true;
#define VB_FIELD(name) json_read::field(#name, &Fingerprint::name)
  static constexpr auto json_fields = std::make_tuple(
      VB_FIELD(version), VB_FIELD(userAgent), VB_FIELD(platform), VB_FIELD(hardwareConcurrency),
      VB_FIELD(deviceMemory), VB_FIELD(maxTouchPoints), VB_FIELD(screen), VB_FIELD(timezone), VB_FIELD(uaPlatform),
      VB_FIELD(uaPlatformVersion), VB_FIELD(uaArchitecture), VB_FIELD(uaBitness), VB_FIELD(uaModel),
      VB_FIELD(uaWow64), VB_FIELD(formFactors), VB_FIELD(chromeVersion), VB_FIELD(chromeMajor), VB_FIELD(brands),
      VB_FIELD(fullVersionList), VB_FIELD(secChUa), VB_FIELD(secChUaFullVersion), VB_FIELD(secChUaFullVersionList),
      VB_FIELD(languages), VB_FIELD(language), VB_FIELD(acceptLanguage), VB_FIELD(webgl));
#undef VB_FIELD
};

inline constexpr std::uint32_t kFingerprintVersion = 2;
inline constexpr std::string_view kFallbackChromeVersion = "143.0.7499.110";

// SHA-256 of "wa-fp-v1:" + seed.
std::array<std::uint8_t, 32> fingerprint_hash(std::string_view seed);

// The profile of an account id.
Fingerprint generate_fingerprint(std::string_view seed);

// Re-derives the dependent fields of a stored profile and fills empty ones.
void normalize_fingerprint(Fingerprint& fp);

// The upgrade passes; each answers whether it changed the profile.
bool upgrade_fingerprint_profile(Fingerprint& fp, std::string_view account_id);
bool upgrade_chrome_version(Fingerprint& fp, std::string_view account_id);
bool upgrade_platform_version(Fingerprint& fp, std::string_view account_id);
bool upgrade_fingerprint_v2(Fingerprint& fp);

// Brings an account's profile up to date: a complete current one (version 2,
// user agent and languages not empty, a screen width) goes through the four
// passes; anything else is generated afresh. Answers whether it changed.
bool bring_fingerprint_up_to_date(std::optional<Fingerprint>& fp, std::string_view account_id);

// Derivation helpers.
std::string build_user_agent(std::string_view full_version);
std::string chrome_major_of(std::string_view version);
std::vector<Brand> brand_list(std::string_view major);
std::vector<Brand> full_version_list(std::string_view full);
Webgl pick_webgl(std::uint8_t byte, std::string_view architecture);
std::vector<std::string> platform_versions_for();
bool user_agent_matches_platform(std::string_view user_agent);
void apply_default_languages(Fingerprint& fp);

// The profile as JSON, keys in order (the file form and the page form).
json_write::ojson fingerprint_to_json(const Fingerprint& fp);

// The page text of an account web view: "window.__waFingerprint=" + the
// compact JSON + ";\n" + the spoof script.
std::string fingerprint_script(const Fingerprint& fp);

}  // namespace vb::accounts
