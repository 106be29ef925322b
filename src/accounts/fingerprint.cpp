#include "accounts/fingerprint.h"

#include <openssl/sha.h>

#include <algorithm>

#include "core/embedded_text.h"
#include "core/text.h"

namespace vb::accounts {
namespace {

struct PlatformRow {
  std::string_view platform, ua_platform, architecture;
};
constexpr PlatformRow kPlatforms[] = {
    {"MacIntel", "macOS", "x86"}, {"MacIntel", "macOS", "x86"}, {"MacIntel", "macOS", "arm"},
    {"MacIntel", "macOS", "arm"}, {"MacIntel", "macOS", "arm"},
};

constexpr std::string_view kChromeVersions[] = {
    "142.0.7444.59",  "142.0.7444.175", "143.0.7499.41", "143.0.7499.110", "143.0.7499.169",
    "143.0.7499.192", "144.0.7559.59",  "144.0.7559.96", "144.0.7559.110", "144.0.7559.132",
};

constexpr std::uint32_t kProcessors[] = {4, 6, 8, 12, 16};
constexpr std::uint32_t kMemory[] = {4, 8, 16};

constexpr std::string_view kTimezones[] = {
    "Asia/Shanghai", "Asia/Hong_Kong", "Asia/Taipei",  "Asia/Singapore",    "Asia/Tokyo",
    "Asia/Seoul",    "Asia/Bangkok",   "Asia/Jakarta", "Asia/Kuala_Lumpur", "Asia/Manila",
};

constexpr std::string_view kMacVersions[] = {"13.0.0", "13.6.0", "14.0.0", "14.7.0",
                                             "15.0.0", "15.1.0", "15.2.0", "15.3.0"};

constexpr Screen kScreens[] = {
    {1920, 1080, 1040, 24}, {2560, 1440, 1400, 24}, {1366, 768, 728, 24}, {1536, 864, 824, 24},
    {1440, 900, 860, 24},   {1680, 1050, 1010, 24}, {1280, 720, 680, 24}, {3840, 2160, 2120, 24},
};

struct WebglPair {
  std::string_view vendor, renderer;
};
constexpr WebglPair kWebglX86[] = {
    {"Intel Inc.", "Intel(R) Iris(TM) Plus Graphics OpenGL Engine"},
    {"Intel Inc.", "Intel(R) UHD Graphics 630 OpenGL Engine"},
    {"Google Inc. (Intel)", "ANGLE (Intel, ANGLE Metal Renderer: Intel(R) Iris(TM) Plus Graphics, Unspecified Version)"},
    {"ATI Technologies Inc.", "AMD Radeon Pro 5500M OpenGL Engine"},
};
constexpr WebglPair kWebglArm[] = {
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M1, Unspecified Version)"},
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M1 Pro, Unspecified Version)"},
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M2, Unspecified Version)"},
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M3, Unspecified Version)"},
};

const std::vector<std::string> kDefaultLanguages = {"zh-CN", "zh", "en-US", "en"};
constexpr std::string_view kDefaultLanguage = "zh-CN";
constexpr std::string_view kDefaultAcceptLanguage = "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7";

template <typename T, std::size_t N>
const T& pick(const T (&table)[N], std::uint8_t byte) {
  return table[byte % N];
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The Sec-CH-UA form of a brand list: "A";v="1", "B";v="2".
std::string header_form(const std::vector<Brand>& brands) {
  std::string out;
  for (const auto& b : brands) {
    if (!out.empty()) out += ", ";
    out += in_quotes(b.brand) + ";v=" + in_quotes(b.version);
  }
  return out;
}

// Sets the version-derived fields from F and M.
void derive_versions(Fingerprint& fp, std::string_view full, std::string_view major) {
  fp.chromeVersion = std::string(full);
  fp.chromeMajor = std::string(major);
  fp.brands = brand_list(major);
  fp.fullVersionList = full_version_list(full);
  fp.secChUa = header_form(fp.brands);
  fp.secChUaFullVersion = in_quotes(full);
  fp.secChUaFullVersionList = header_form(fp.fullVersionList);
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::array<std::uint8_t, 32> fingerprint_hash(std::string_view seed) {
  const std::string input = "wa-fp-v1:" + std::string(seed);
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out.data());
  return out;
}

std::string build_user_agent(std::string_view full_version) {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
         std::string(full_version) + " Safari/537.36";
}

std::string chrome_major_of(std::string_view version) { return std::string(version.substr(0, version.find('.'))); }

std::vector<Brand> brand_list(std::string_view major) {
  return {{"Google Chrome", std::string(major)}, {"Chromium", std::string(major)}, {"Not_A Brand", "24"}};
}

std::vector<Brand> full_version_list(std::string_view full) {
  return {{"Google Chrome", std::string(full)}, {"Chromium", std::string(full)}, {"Not_A Brand", "24.0.0.0"}};
}

Webgl pick_webgl(std::uint8_t byte, std::string_view architecture) {
  const auto& pair = architecture == "arm" ? pick(kWebglArm, byte) : pick(kWebglX86, byte);
  return Webgl{std::string(pair.vendor), std::string(pair.renderer)};
}

std::vector<std::string> platform_versions_for() {
  return std::vector<std::string>(std::begin(kMacVersions), std::end(kMacVersions));
}

bool user_agent_matches_platform(std::string_view user_agent) {
  return user_agent.find("Macintosh") != std::string_view::npos;
}

void apply_default_languages(Fingerprint& fp) {
  fp.languages = kDefaultLanguages;
  fp.language = std::string(kDefaultLanguage);
  fp.acceptLanguage = std::string(kDefaultAcceptLanguage);
}

Fingerprint generate_fingerprint(std::string_view seed) {
  const auto h = fingerprint_hash(seed);
  const auto& row = pick(kPlatforms, h[8]);
  Fingerprint fp;
  fp.version = kFingerprintVersion;
  fp.platform = std::string(row.platform);
  fp.uaPlatform = std::string(row.ua_platform);
  fp.uaArchitecture = std::string(row.architecture);
  const std::string full(pick(kChromeVersions, h[7]));
  fp.userAgent = build_user_agent(full);
  fp.hardwareConcurrency = pick(kProcessors, h[4]);
  fp.deviceMemory = pick(kMemory, h[5]);
  fp.timezone = std::string(pick(kTimezones, h[2]));
  fp.uaPlatformVersion = std::string(pick(kMacVersions, h[3]));
  fp.screen = kScreens[h[1] & 7];
  fp.maxTouchPoints = 0;
  fp.uaBitness = "64";
  fp.uaModel.clear();
  fp.uaWow64 = false;
  fp.formFactors = {"Desktop"};
  derive_versions(fp, full, chrome_major_of(full));
  fp.webgl = pick_webgl(h[6], row.architecture);
  apply_default_languages(fp);
  normalize_fingerprint(fp);
  return fp;
}

void normalize_fingerprint(Fingerprint& fp) {
  const std::string full = fp.chromeVersion.empty() ? std::string(kFallbackChromeVersion) : fp.chromeVersion;
  const std::string major = fp.chromeMajor.empty() ? chrome_major_of(full) : fp.chromeMajor;
  derive_versions(fp, full, major);
  if (fp.uaPlatform.empty()) fp.uaPlatform = "macOS";
  if (fp.platform.empty()) fp.platform = "MacIntel";
  if (fp.uaArchitecture.empty()) fp.uaArchitecture = "x86";
  if (fp.uaBitness.empty()) fp.uaBitness = "64";
  if (fp.formFactors.empty()) fp.formFactors = {"Desktop"};
  fp.uaModel.clear();
  fp.uaWow64 = false;
  if (fp.userAgent.empty() || fp.userAgent.find("Chrome/" + full) == std::string::npos ||
      !user_agent_matches_platform(fp.userAgent))
    fp.userAgent = build_user_agent(full);
}

bool upgrade_fingerprint_profile(Fingerprint& fp, std::string_view account_id) {
  const auto h = fingerprint_hash(account_id);
  const auto& row = pick(kPlatforms, h[8]);
  const std::string_view expected_version = pick(kMacVersions, h[3]);
  const Webgl expected_webgl = pick_webgl(h[6], row.architecture);
  const bool known_zone = std::find(std::begin(kTimezones), std::end(kTimezones), fp.timezone) != std::end(kTimezones);
  if (fp.platform == "MacIntel" && fp.uaPlatform == "macOS" && fp.uaArchitecture == row.architecture &&
      fp.uaPlatformVersion == expected_version && fp.webgl == expected_webgl && known_zone &&
      user_agent_matches_platform(fp.userAgent))
    return false;
  fp.platform = std::string(row.platform);
  fp.uaPlatform = std::string(row.ua_platform);
  fp.uaArchitecture = std::string(row.architecture);
  fp.uaPlatformVersion = std::string(expected_version);
  fp.webgl = expected_webgl;
  fp.timezone = std::string(pick(kTimezones, h[2]));
  const std::string v = is_blank(fp.chromeVersion) ? std::string(pick(kChromeVersions, h[7])) : fp.chromeVersion;
  fp.userAgent = build_user_agent(v);
  normalize_fingerprint(fp);
  return true;
}

bool upgrade_chrome_version(Fingerprint& fp, std::string_view account_id) {
  const auto v = text::trim(fp.chromeVersion);
  if (!v.empty() && !v.ends_with(".0.0.0")) return false;
  const auto h = fingerprint_hash(account_id);
  fp.chromeVersion = std::string(pick(kChromeVersions, h[7]));
  fp.chromeMajor = chrome_major_of(fp.chromeVersion);
  normalize_fingerprint(fp);
  fp.userAgent = build_user_agent(fp.chromeVersion);
  return true;
}

bool upgrade_platform_version(Fingerprint& fp, std::string_view account_id) {
  const auto h = fingerprint_hash(account_id);
  const std::string expected(pick(kMacVersions, h[3]));
  if (fp.uaPlatformVersion == expected) return false;
  fp.uaPlatformVersion = expected;
  return true;
}

bool upgrade_fingerprint_v2(Fingerprint& fp) {
  const std::string full = is_blank(fp.chromeVersion) ? std::string(kFallbackChromeVersion) : fp.chromeVersion;
  const std::string major = chrome_major_of(full);
  const bool current = fp.version == kFingerprintVersion && fp.chromeVersion == full && fp.chromeMajor == major &&
                       fp.secChUaFullVersion == in_quotes(full) &&
                       fp.secChUaFullVersionList == header_form(full_version_list(full)) &&
                       !fp.fullVersionList.empty() && fp.fullVersionList.front().version == full &&
                       !fp.formFactors.empty() && fp.userAgent.find("Chrome/" + full) != std::string::npos &&
                       fp.languages == kDefaultLanguages && fp.language == kDefaultLanguage &&
                       fp.acceptLanguage == kDefaultAcceptLanguage;
  if (current) return false;
  fp.version = kFingerprintVersion;
  fp.chromeVersion = full;
  fp.chromeMajor = major;
  apply_default_languages(fp);
  normalize_fingerprint(fp);
  fp.userAgent = build_user_agent(full);
  return true;
}

bool bring_fingerprint_up_to_date(std::optional<Fingerprint>& fp, std::string_view account_id) {
  if (fp && fp->version == kFingerprintVersion && !fp->userAgent.empty() && !fp->languages.empty() &&
      fp->screen.width != 0) {
    bool changed = upgrade_fingerprint_profile(*fp, account_id);
    changed = upgrade_chrome_version(*fp, account_id) || changed;
    changed = upgrade_platform_version(*fp, account_id) || changed;
    changed = upgrade_fingerprint_v2(*fp) || changed;
    return changed;
  }
  fp = generate_fingerprint(account_id);
  return true;
}

json_write::ojson fingerprint_to_json(const Fingerprint& fp) { return json_write::to_ojson(fp); }

std::string fingerprint_script(const Fingerprint& fp) {
  const auto spoof = embedded::find_text(embedded::page_scripts(), "fingerprint-spoof.js");
  return "window.__waFingerprint=" + json_write::compact(fingerprint_to_json(fp)) + ";\n" +
         std::string(spoof.value_or(""));
}

}  // namespace vb::accounts
