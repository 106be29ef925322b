// An account's browser profile as the messaging page sees it in the real
// engine: the fingerprint page text as the view's init script and the
// profile's user agent, checked from page JavaScript against a view that
// runs neither.

#include <iostream>

#include "accounts/fingerprint.h"
#include "e2e_fixture.h"

namespace vb::e2e {
namespace {

using json = nlohmann::json;
using platform::PageSource;

// What a page reads of the engine's own time-zone handling, WebGL and
// platform; the spoofed view must report the same where the profile leaves
// the engine alone.
constexpr const char* kEngineProbe = R"JS(
  const probe = {};
  probe.platform = navigator.platform;
  probe.offset = new Date(2024, 0, 15, 12).getTimezoneOffset();
  probe.formatted = new Intl.DateTimeFormat('en-US', {dateStyle: 'full', timeStyle: 'long'}).format(new Date(0));
  probe.timeZone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
  probe.webgl = {};
  for (const [kind, cls] of [['webgl', 'WebGLRenderingContext'], ['webgl2', 'WebGL2RenderingContext']]) {
    const gl = document.createElement('canvas').getContext(kind);
    probe.webgl[kind] = {
      patched: !!(window[cls] && window[cls].prototype.__waFpPatched === true),
      context: !!gl,
      vendor: gl ? gl.getParameter(37445) : null,
      renderer: gl ? gl.getParameter(37446) : null,
      version: gl ? gl.getParameter(gl.VERSION) : null,
    };
  }
)JS";

class FingerprintE2E : public E2E {};

TEST_F(FingerprintE2E, PageSeesTheAccountProfileAndFramesDoNot) {
  const auto fp = accounts::generate_fingerprint("acct-7");
  const std::string fp_text = json_write::compact(accounts::fingerprint_to_json(fp));
  const json want = json::parse(fp_text);

  // What a document's first script sees: the top page keeps it, a
  // cross-origin frame posts it to the top page.
  const std::string first_look =
      "({published: typeof window.__waFingerprint, uaData: typeof navigator.userAgentData,"
      " userAgent: navigator.userAgent, platform: navigator.platform,"
      " timeZone: new Intl.DateTimeFormat().resolvedOptions().timeZone})";
  PageServer frame_server("127.0.0.2", &*cert_);
  ASSERT_TRUE(frame_server.running());
  frame_server.add("/frame.html", "<!doctype html><script>parent.postMessage(" + first_look + ", '*');</script>");
  PageServer server("127.0.0.1", &*cert_);
  ASSERT_TRUE(server.running());
  server.add("/index.html", "<!doctype html><html><head><script>window.early = " + first_look +
                                ";window.addEventListener('message', (e) => { window.frameSaw = e.data; });"
                                "</script></head><body><iframe src='" +
                                frame_server.url("/frame.html") + "'></iframe></body></html>");
  server.add("/plain.html", "<!doctype html><body>plain</body>");

  auto desc = view_spec("account", PageSource::url(server.url("/index.html")));
  desc.init_script = accounts::fingerprint_script(fp);
  desc.user_agent = fp.userAgent;
  ASSERT_TRUE(open(std::move(desc)));
  ASSERT_TRUE(open(view_spec("plain", PageSource::url(server.url("/plain.html")))));
  ASSERT_TRUE(wait_loaded("account") && wait_loaded("plain"));

  auto engine = js("plain", std::string(kEngineProbe) + "return probe;");
  ASSERT_TRUE(engine) << engine.error().message;
  auto page = js("account", std::string(kEngineProbe) + R"JS(
    const nav = navigator;
    const out = {probe};
    out.published = JSON.stringify(window.__waFingerprint);
    out.early = window.early;
    out.navigator = {
      userAgent: nav.userAgent, appVersion: nav.appVersion, platform: nav.platform, vendor: nav.vendor,
      vendorSub: nav.vendorSub, productSub: nav.productSub, webdriver: nav.webdriver, languages: nav.languages,
      language: nav.language, hardwareConcurrency: nav.hardwareConcurrency, deviceMemory: nav.deviceMemory,
      maxTouchPoints: nav.maxTouchPoints, pdfViewerEnabled: nav.pdfViewerEnabled,
    };
    const langs = nav.languages;
    langs.push('xx');
    out.languagesFresh = nav.languages !== nav.languages && nav.languages.length === langs.length - 1;
    out.plugins = Array.from(nav.plugins, (p) => p.name);
    out.pdfMime = nav.mimeTypes.namedItem('application/pdf').enabledPlugin.name;
    out.chrome = {app: window.chrome.app, csi: typeof window.chrome.csi, loadTimes: typeof window.chrome.loadTimes};

    const ua = nav.userAgentData;
    out.uaData = {same: ua === nav.userAgentData, brands: ua.brands, mobile: ua.mobile, platform: ua.platform,
                  json: JSON.parse(JSON.stringify(ua))};
    out.highEntropy = await ua.getHighEntropyValues([
      'brands', 'mobile', 'platform', 'platformVersion', 'architecture', 'bitness', 'model', 'uaFullVersion',
      'fullVersionList', 'wow64', 'formFactors', 'colorDepth']);

    out.screen = {
      width: screen.width, height: screen.height, availWidth: screen.availWidth, availHeight: screen.availHeight,
      colorDepth: screen.colorDepth, pixelDepth: screen.pixelDepth, orientation: screen.orientation,
      outerWidth: window.outerWidth, outerHeight: window.outerHeight,
    };
    out.intl = {
      called: Intl.DateTimeFormat().resolvedOptions().timeZone,
      withLocale: new Intl.DateTimeFormat('en-US', {hour: 'numeric'}).resolvedOptions().timeZone,
      locale: new Intl.DateTimeFormat('en-US').resolvedOptions().locale,
      supported: Intl.DateTimeFormat.supportedLocalesOf(['en-US']),
      isFormatter: new Intl.DateTimeFormat() instanceof Intl.DateTimeFormat,
    };
    return out;
  )JS");
  ASSERT_TRUE(page) << page.error().message;
  const json& out = *page;
  const json& probe = out["probe"];

  // The page global is the profile, keys in order.
  EXPECT_EQ(out["published"], fp_text);
  // The page's first script already sees the profile.
  EXPECT_EQ(out["early"], (json{{"published", "object"},
                                {"uaData", "object"},
                                {"userAgent", fp.userAgent},
                                {"platform", "MacIntel"},
                                {"timeZone", fp.timezone}}));

  // The navigator, and the same user agent on the wire.
  ASSERT_TRUE(fp.userAgent.starts_with("Mozilla/")) << fp.userAgent;
  EXPECT_EQ(out["navigator"], (json{{"userAgent", fp.userAgent},
                                    {"appVersion", fp.userAgent.substr(std::string("Mozilla/").size())},
                                    {"platform", "MacIntel"},
                                    {"vendor", "Google Inc."},
                                    {"vendorSub", ""},
                                    {"productSub", "20030107"},
                                    {"webdriver", false},
                                    {"languages", {"zh-CN", "zh", "en-US", "en"}},
                                    {"language", "zh-CN"},
                                    {"hardwareConcurrency", fp.hardwareConcurrency},
                                    {"deviceMemory", fp.deviceMemory},
                                    {"maxTouchPoints", 0},
                                    {"pdfViewerEnabled", true}}));
  EXPECT_EQ(out["languagesFresh"], true);
  EXPECT_EQ(out["plugins"], (json{"PDF Viewer", "Chrome PDF Viewer", "Chromium PDF Viewer"}));
  EXPECT_EQ(out["pdfMime"], "PDF Viewer");
  EXPECT_EQ(out["chrome"], (json{{"app", {{"isInstalled", false}}}, {"csi", "function"}, {"loadTimes", "function"}}));
  for (const auto* path : {"/index.html", "/frame.html"}) {
    const auto seen = (std::string(path) == "/index.html" ? server : frame_server).requests_for(path);
    ASSERT_FALSE(seen.empty()) << path;
    EXPECT_EQ(seen[0].user_agent, fp.userAgent) << path;
  }

  // Client hints.
  const json brands = want["brands"];
  EXPECT_EQ(out["uaData"], (json{{"same", true},
                                 {"brands", brands},
                                 {"mobile", false},
                                 {"platform", "macOS"},
                                 {"json", {{"brands", brands}, {"mobile", false}, {"platform", "macOS"}}}}));
  EXPECT_EQ(out["highEntropy"], (json{{"brands", brands},
                                      {"mobile", false},
                                      {"platform", "macOS"},
                                      {"platformVersion", fp.uaPlatformVersion},
                                      {"architecture", fp.uaArchitecture},
                                      {"bitness", "64"},
                                      {"model", ""},
                                      {"uaFullVersion", fp.chromeVersion},
                                      {"fullVersionList", want["fullVersionList"]},
                                      {"wow64", false},
                                      {"formFactors", {"Desktop"}}}));

  // The screen.
  EXPECT_EQ(out["screen"], (json{{"width", fp.screen.width},
                                 {"height", fp.screen.height},
                                 {"availWidth", fp.screen.width},
                                 {"availHeight", fp.screen.availHeight},
                                 {"colorDepth", fp.screen.colorDepth},
                                 {"pixelDepth", fp.screen.colorDepth},
                                 {"orientation", {{"type", "landscape-primary"}, {"angle", 0}}},
                                 {"outerWidth", fp.screen.width},
                                 {"outerHeight", fp.screen.height}}));

  // The time zone: resolved options name the profile's zone; formatting and
  // the date's own offset stay the engine's.
  ASSERT_NE((*engine)["timeZone"], fp.timezone) << "the session's own zone must differ from the profile's";
  EXPECT_EQ(probe["timeZone"], fp.timezone);
  EXPECT_EQ(out["intl"], (json{{"called", fp.timezone},
                               {"withLocale", fp.timezone},
                               {"locale", "en-US"},
                               {"supported", {"en-US"}},
                               {"isFormatter", true}}));
  EXPECT_EQ(probe["offset"], (*engine)["offset"]);
  EXPECT_EQ(probe["formatted"], (*engine)["formatted"]);

  // WebGL: the unmasked vendor and renderer are the profile's, every other
  // parameter the engine's. Both context classes are patched even where the
  // engine cannot make a context.
  for (const auto* kind : {"webgl", "webgl2"}) {
    SCOPED_TRACE(kind);
    const json& gl = probe["webgl"][kind];
    const json& real = (*engine)["webgl"][kind];
    EXPECT_EQ(gl["patched"], true);
    EXPECT_EQ(real["patched"], false);
    EXPECT_EQ(gl["context"], real["context"]);
    if (gl["context"] != true) {
      std::cout << "[ SKIPPED  ] " << kind << " getParameter: the engine makes no " << kind
                << " context in this session\n";
      continue;
    }
    EXPECT_EQ(gl["vendor"], fp.webgl.vendor);
    EXPECT_EQ(gl["renderer"], fp.webgl.renderer);
    EXPECT_NE(real["renderer"], fp.webgl.renderer);
    EXPECT_EQ(gl["version"], real["version"]);
  }

  // The init script runs in the main frame only: the frame keeps the engine's
  // own profile but for the view's user agent.
  ASSERT_TRUE(wait([&] {
    auto r = js("account", "return window.frameSaw || null;");
    return r && !r->is_null();
  }));
  auto frame = js("account", "return window.frameSaw;");
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(*frame, (json{{"published", "undefined"},
                          {"uaData", "undefined"},
                          {"userAgent", fp.userAgent},
                          {"platform", (*engine)["platform"]},
                          {"timeZone", (*engine)["timeZone"]}}));
}

}  // namespace
}  // namespace vb::e2e
