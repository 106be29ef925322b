#include "accounts/fingerprint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/embedded_text.h"

namespace vb::accounts {
namespace {

std::string hex(const std::array<std::uint8_t, 32>& d) {
  std::string out;
  for (auto b : d) out += fmt::format("{:02x}", b);
  return out;
}

// Digests computed with sha256sum (printf 'wa-fp-v1:<id>' | sha256sum) and
// the picks derived from their bytes by hand, not by this code.
struct Vector {
  const char* id;
  const char* digest;
  const char* architecture;
  const char* chrome;
  std::uint32_t cpus, memory;
  const char* timezone;
  const char* mac;
  std::uint32_t width, height, avail;
  const char* renderer;
};
const Vector kVectors[] = {
    {"default", "1f35e4519628a00504750c5c30ffaddd4d33ad694eafb75eb86363476f31527d", "arm", "143.0.7499.192", 4, 8,
     "Asia/Kuala_Lumpur", "13.6.0", 1680, 1050, 1010,
     "ANGLE (Apple, ANGLE Metal Renderer: Apple M1, Unspecified Version)"},
    {"acct-1", "1aba503f79e6f4e8ab368e1d68fdec7d0410db76db7fc1e22b3575412efae35c", "x86", "143.0.7499.41", 6, 16,
     "Asia/Shanghai", "15.3.0", 1366, 768, 728, "Intel(R) Iris(TM) Plus Graphics OpenGL Engine"},
    {"acct-2", "a6852743344c1f989dba5819a6ac4c581ced276fe07e78ea8b0323529609265e", "arm", "143.0.7499.41", 8, 8,
     "Asia/Manila", "14.7.0", 1680, 1050, 1010, "ANGLE (Apple, ANGLE Metal Renderer: Apple M3, Unspecified Version)"},
    {"acct-7", "e8857177156093c144452512962eaa9382d9eb32564e089522824c56abb5199d", "arm", "143.0.7499.110", 6, 4,
     "Asia/Singapore", "15.3.0", 1680, 1050, 1010,
     "ANGLE (Apple, ANGLE Metal Renderer: Apple M3, Unspecified Version)"},
};

TEST(Fingerprint, DerivesTheProfileFromTheAccountId) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.id);
    EXPECT_EQ(hex(fingerprint_hash(v.id)), v.digest);
    const Fingerprint fp = generate_fingerprint(v.id);
    EXPECT_EQ(fp.version, 2u);
    EXPECT_EQ(fp.platform, "MacIntel");
    EXPECT_EQ(fp.uaPlatform, "macOS");
    EXPECT_EQ(fp.uaArchitecture, v.architecture);
    EXPECT_EQ(fp.chromeVersion, v.chrome);
    EXPECT_EQ(fp.chromeMajor, std::string(v.chrome).substr(0, 3));
    EXPECT_EQ(fp.userAgent, std::string("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, "
                                        "like Gecko) Chrome/") +
                                v.chrome + " Safari/537.36");
    EXPECT_EQ(fp.hardwareConcurrency, v.cpus);
    EXPECT_EQ(fp.deviceMemory, v.memory);
    EXPECT_EQ(fp.timezone, v.timezone);
    EXPECT_EQ(fp.uaPlatformVersion, v.mac);
    EXPECT_EQ(fp.screen, (Screen{v.width, v.height, v.avail, 24}));
    EXPECT_EQ(fp.webgl.renderer, v.renderer);
    EXPECT_EQ(fp.secChUaFullVersion, "\"" + std::string(v.chrome) + "\"");
    EXPECT_EQ(fp.secChUaFullVersionList, "\"Google Chrome\";v=\"" + std::string(v.chrome) + "\", \"Chromium\";v=\"" +
                                             v.chrome + "\", \"Not_A Brand\";v=\"24.0.0.0\"");
    EXPECT_EQ(fp.secChUa, "\"Google Chrome\";v=\"143\", \"Chromium\";v=\"143\", \"Not_A Brand\";v=\"24\"");
    EXPECT_EQ(fp.formFactors, std::vector<std::string>{"Desktop"});
    EXPECT_EQ(fp.acceptLanguage, "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7");
    // Generation is stable and normalising a fresh profile changes nothing.
    Fingerprint again = fp;
    normalize_fingerprint(again);
    EXPECT_EQ(again, fp);
    EXPECT_EQ(generate_fingerprint(v.id), fp);
  }
  EXPECT_EQ(pick_webgl(7, "x86").vendor, "ATI Technologies Inc.");
  EXPECT_EQ(pick_webgl(6, "x86").vendor, "Google Inc. (Intel)");
  EXPECT_EQ(chrome_major_of("143"), "143");
  EXPECT_EQ(platform_versions_for().size(), 8u);
}

TEST(Fingerprint, ProfilePassTurnsAForeignProfileIntoTheAccountsMac) {
  Fingerprint fp = generate_fingerprint("acct-1");
  fp.uaPlatform = "Windows";
  fp.platform = "Win32";
  fp.timezone = "Asia/Tokyo";
  fp.chromeVersion = "142.0.7444.175";
  fp.userAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/142.0.7444.175";
  EXPECT_TRUE(upgrade_fingerprint_profile(fp, "acct-1"));
  EXPECT_EQ(fp.platform, "MacIntel");
  EXPECT_EQ(fp.uaPlatform, "macOS");
  EXPECT_EQ(fp.timezone, "Asia/Shanghai") << "re-picked";
  EXPECT_EQ(fp.userAgent, build_user_agent("142.0.7444.175")) << "built on its own version";
  EXPECT_FALSE(upgrade_fingerprint_profile(fp, "acct-1"));

  // Any zone of the table is kept; one outside it is not.
  Fingerprint tokyo = generate_fingerprint("acct-2");
  tokyo.timezone = "Asia/Tokyo";
  EXPECT_FALSE(upgrade_fingerprint_profile(tokyo, "acct-2"));
  EXPECT_EQ(tokyo.timezone, "Asia/Tokyo");
  tokyo.timezone = "Europe/Berlin";
  EXPECT_TRUE(upgrade_fingerprint_profile(tokyo, "acct-2"));
  EXPECT_EQ(tokyo.timezone, "Asia/Manila");
}

TEST(Fingerprint, ChromeVersionAndPlatformVersionPasses) {
  struct Case {
    const char* stored;
    bool changes;
  };
  for (const auto& c : {Case{"143.0.0.0", true}, Case{"  ", true}, Case{"", true}, Case{"143.0.7499.41", false}}) {
    Fingerprint fp = generate_fingerprint("acct-7");
    fp.chromeVersion = c.stored;
    EXPECT_EQ(upgrade_chrome_version(fp, "acct-7"), c.changes) << c.stored;
    EXPECT_EQ(fp.chromeVersion, c.changes ? "143.0.7499.110" : c.stored);
  }
  Fingerprint fp = generate_fingerprint("acct-7");
  fp.uaPlatformVersion = "12.0.0";
  EXPECT_TRUE(upgrade_platform_version(fp, "acct-7"));
  EXPECT_EQ(fp.uaPlatformVersion, "15.3.0");
  EXPECT_FALSE(upgrade_platform_version(fp, "acct-7"));
}

TEST(Fingerprint, BringingUpToDateRegeneratesOldProfilesAndKeepsGoodOnes) {
  std::optional<Fingerprint> none;
  EXPECT_TRUE(bring_fingerprint_up_to_date(none, "acct-1"));
  EXPECT_EQ(none, generate_fingerprint("acct-1"));

  std::optional<Fingerprint> v1 = generate_fingerprint("acct-1");
  v1->version = 1;
  v1->timezone = "Asia/Tokyo";
  EXPECT_TRUE(bring_fingerprint_up_to_date(v1, "acct-1"));
  EXPECT_EQ(v1, generate_fingerprint("acct-1")) << "regenerated, not upgraded";

  std::optional<Fingerprint> odd_agent = generate_fingerprint("acct-1");
  odd_agent->userAgent = "Something Macintosh else Chrome/143.0.7499.41 (custom)";
  EXPECT_FALSE(bring_fingerprint_up_to_date(odd_agent, "acct-1"));
  EXPECT_EQ(odd_agent->userAgent, "Something Macintosh else Chrome/143.0.7499.41 (custom)");

  std::optional<Fingerprint> english = generate_fingerprint("acct-1");
  english->languages = {"en"};
  EXPECT_TRUE(bring_fingerprint_up_to_date(english, "acct-1"));
  EXPECT_EQ(english->languages, (std::vector<std::string>{"zh-CN", "zh", "en-US", "en"}));

  std::optional<Fingerprint> no_screen = generate_fingerprint("acct-1");
  no_screen->screen.width = 0;
  EXPECT_TRUE(bring_fingerprint_up_to_date(no_screen, "acct-1"));
  EXPECT_EQ(no_screen, generate_fingerprint("acct-1"));
}

TEST(Fingerprint, NormalisingFillsAndRederives) {
  Fingerprint fp;
  fp.version = 2;
  normalize_fingerprint(fp);
  EXPECT_EQ(fp.chromeVersion, "143.0.7499.110");
  EXPECT_EQ(fp.chromeMajor, "143");
  EXPECT_EQ(fp.uaPlatform, "macOS");
  EXPECT_EQ(fp.platform, "MacIntel");
  EXPECT_EQ(fp.uaArchitecture, "x86");
  EXPECT_EQ(fp.uaBitness, "64");
  EXPECT_EQ(fp.formFactors, std::vector<std::string>{"Desktop"});
  EXPECT_EQ(fp.userAgent, build_user_agent("143.0.7499.110"));
  EXPECT_EQ(fp.fullVersionList, full_version_list("143.0.7499.110"));
  fp.uaModel = "x";
  fp.uaWow64 = true;
  normalize_fingerprint(fp);
  EXPECT_EQ(fp.uaModel, "");
  EXPECT_FALSE(fp.uaWow64);
}

TEST(FingerprintScript, PublishesTheProfileThenRunsTheSpoofScript) {
  const Fingerprint fp = generate_fingerprint("default");
  const std::string script = fingerprint_script(fp);
  const std::string head = "window.__waFingerprint={\"version\":2,\"userAgent\":\"Mozilla/5.0 (Macintosh; ";
  EXPECT_TRUE(script.starts_with(head)) << script.substr(0, 200);
  const auto end = script.find(";\n");
  ASSERT_NE(end, std::string::npos);
  const auto published = nlohmann::json::parse(script.substr(23, end - 23));
  EXPECT_EQ(published.size(), 26u);
  EXPECT_EQ(published["webgl"]["vendor"], "Google Inc. (Apple)");
  const auto spoof = embedded::find_text(embedded::page_scripts(), "fingerprint-spoof.js");
  ASSERT_TRUE(spoof);
  EXPECT_EQ(script.substr(end + 2), *spoof);
}

}  // namespace
}  // namespace vb::accounts
