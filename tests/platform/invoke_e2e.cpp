// Page→native calls from real page JavaScript: answers, errors, the calling
// frame as the platform knows it, and the page API being there first.

#include "e2e_fixture.h"

#include <algorithm>

namespace vb::e2e {
namespace {

using platform::PageSource;

class InvokeE2E : public E2E {};

TEST_F(InvokeE2E, LocalPageCallsAnswerValuesAndErrorsAndNameTheCaller) {
  assets_["/index.html"] =
      "<!doctype html><html><head><script>"
      "window.pageSaw = {api: typeof window.__VELLUM__, init: window.initSaw || null};"
      "</script></head><body>local</body></html>";
  auto desc = view_spec("local", PageSource::asset("index.html"));
  desc.init_script = "window.initSaw = typeof window.__VELLUM__;";
  ASSERT_TRUE(open(std::move(desc)));
  ASSERT_TRUE(wait_loaded("local"));

  auto r = js("local", R"JS(
    const out = {};
    out.pageSaw = window.pageSaw;
    out.value = await window.__VELLUM__.core.invoke('echo', {a: 1, s: 'ü'});
    out.later = await window.__VELLUM__.core.invoke('later', {n: 2});
    out.noArgs = await window.__VELLUM__.core.invoke('echo');
    out.same = window.__VELLUM_INTERNALS__.invoke === window.__VELLUM__.core.invoke;
    const failure = async (cmd, args) => {
      try { await window.__VELLUM__.core.invoke(cmd, args); return 'resolved'; }
      catch (e) { return (e instanceof Error ? 'Error: ' : 'not an Error: ') + e.message; }
    };
    out.refused = await failure('refuse', {});
    out.unknown = await failure('no_such_command', {});
    out.notObject = await failure('echo', [1, 2]);
    out.tooDeep = await failure('echo', JSON.parse('['.repeat(100) + ']'.repeat(100)));
    out.missingAsset = await fetch('missing.js').then(() => 'fetched', () => 'failed');
    out.appScript = await fetch('/index.html?v=1').then((res) => res.status, () => 'failed');
    return out;
  )JS");
  ASSERT_TRUE(r) << r.error().message;
  const auto& out = *r;
  EXPECT_EQ(out["pageSaw"], (nlohmann::json{{"api", "object"}, {"init", "object"}}));
  EXPECT_EQ(out["value"], (nlohmann::json{{"a", 1}, {"s", "ü"}}));
  EXPECT_EQ(out["later"], (nlohmann::json{{"n", 2}}));
  EXPECT_EQ(out["noArgs"], nlohmann::json::object());
  EXPECT_EQ(out["same"], true);
  EXPECT_EQ(out["refused"], "Error: Command refuse not allowed by ACL");
  EXPECT_EQ(out["unknown"], "Error: Command no_such_command not found");
  EXPECT_EQ(out["notObject"], "Error: arguments must be a JSON object");
  EXPECT_EQ(out["tooDeep"], "Error: arguments nest deeper than 64");
  EXPECT_EQ(out["missingAsset"], "failed");
  EXPECT_EQ(out["appScript"], 200);

  const auto echoes = delegate_.calls_of("echo");
  ASSERT_FALSE(echoes.empty());
  EXPECT_EQ(echoes[0].caller.window_label, "local");
  EXPECT_EQ(echoes[0].caller.webview_label, "local");
  EXPECT_EQ(echoes[0].caller.frame_url, "vellum://localhost/index.html");
  // Refused before they reach the program: malformed arguments.
  EXPECT_EQ(echoes.size(), 2u);
}

TEST_F(InvokeE2E, RemotePageAndCrossOriginFrameAreToldApart) {
  PageServer frame_server("127.0.0.2", &*cert_);
  ASSERT_TRUE(frame_server.running());
  frame_server.add("/frame.html", std::string("<!doctype html><script>"
                                   "window.__VELLUM__.core.invoke('echo', {from: 'frame'}).then("
                                   "  (v) => parent.postMessage({ok: v}, '*'),"
                                   "  (e) => parent.postMessage({err: e.message}, '*'));"
                                   "</script>"));
  PageServer top_server("127.0.0.1", &*cert_);
  ASSERT_TRUE(top_server.running());
  top_server.add("/index.html", "<!doctype html><script>"
                                 "window.addEventListener('message', (e) => { window.frameResult = e.data; });"
                                 "</script><iframe src='" +
                                 frame_server.url("/frame.html") + "'></iframe>");

  ASSERT_TRUE(open(view_spec("remote", PageSource::url(top_server.url("/index.html")))));
  ASSERT_TRUE(wait_loaded("remote"));
  auto top = js("remote", "return await window.__VELLUM__.core.invoke('echo', {from: 'top'});");
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ((*top)["from"], "top");

  ASSERT_TRUE(wait([&] {
    auto r = js("remote", "return window.frameResult || null;");
    return r && !r->is_null();
  }));
  auto frame_result = js("remote", "return window.frameResult;");
  ASSERT_TRUE(frame_result);
  EXPECT_EQ(*frame_result, (nlohmann::json{{"ok", {{"from", "frame"}}}}));

  // Each call carries the URL of the frame that made it, whatever it says.
  std::optional<platform::InvokeRequest> from_top, from_frame;
  for (const auto& c : delegate_.calls_of("echo")) (c.args.value("from", "") == "top" ? from_top : from_frame) = c;
  ASSERT_TRUE(from_top && from_frame);
  EXPECT_EQ(from_top->caller.frame_url, top_server.url("/index.html"));
  EXPECT_EQ(from_frame->caller.frame_url, frame_server.url("/frame.html"));
  EXPECT_EQ(from_frame->caller.webview_label, "remote");
  EXPECT_EQ(from_frame->args, (nlohmann::json{{"from", "frame"}}));
}

TEST_F(InvokeE2E, EveryCallIsAnsweredOnceUnderLoad) {
  assets_["/index.html"] = "<!doctype html><p>load</p>";
  ASSERT_TRUE(open(view_spec("load", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("load"));
  auto r = js("load", R"JS(
    const calls = [];
    for (let i = 0; i < 500; i++) {
      calls.push(window.__VELLUM__.core.invoke(i % 2 ? 'echo' : 'later', {i}).then((v) => v.i));
    }
    const got = await Promise.all(calls);
    return got.every((v, i) => v === i);
  )JS");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, true);
}

// Arguments larger than the main thread reads as they come are read on a
// worker; the page's later calls wait for that call, so that the program
// gets them in the order the page made them. A call larger than its command
// takes never crosses: the page's own process answers it.
TEST_F(InvokeE2E, CallsWithLargeArgumentsKeepTheirPlaceAndOversizedOnesStayInThePage) {
  assets_["/index.html"] = "<!doctype html><p>large</p>";
  ASSERT_TRUE(open(view_spec("large", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("large"));
  auto r = js("large", R"JS(
    const invoke = window.__VELLUM__.core.invoke;
    const big = 'x'.repeat(300000);
    const answered = [];
    const calls = [];
    for (let round = 0; round < 3; round++) {
      calls.push(invoke('ai_proxy', {n: round * 4, big}).then((v) => answered.push(v.n + ':' + v.big.length)));
      for (let i = 1; i < 4; i++) calls.push(invoke('echo', {n: round * 4 + i}).then((v) => answered.push(v.n)));
    }
    await Promise.all(calls);
    const refusal = async (cmd, args) => invoke(cmd, args).then(() => 'resolved', (e) => e.message);
    return {
      answered,
      echo: await refusal('echo', {big}),
      proxy: await refusal('ai_proxy', {big: 'x'.repeat(8 * 1024 * 1024)}),
    };
  )JS");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["answered"], nlohmann::json::parse(R"(["0:300000", 1, 2, 3, "4:300000", 5, 6, 7, "8:300000", 9, 10, 11])"));
  EXPECT_EQ((*r)["echo"], "the arguments of echo exceed its 65536 bytes");
  EXPECT_EQ((*r)["proxy"], "the arguments of ai_proxy exceed its 8388608 bytes");
  std::vector<int> order;
  for (const auto& c : delegate_.calls)
    if (c.command == "echo" || c.command == "ai_proxy") order.push_back(c.args.value("n", -1));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Only the calls that crossed were judged by the program.
  std::size_t judged = 0;
  for (const auto& c : delegate_.judged) judged += c.command == "echo" || c.command == "ai_proxy";
  EXPECT_EQ(judged, 12u);
}

// A page has at most 32 calls on their way to the program at once; the rest
// wait in the page's own process and follow, in order, as answers come back,
// so that a page calling in a loop cannot bury the program's main loop.
TEST_F(InvokeE2E, APageHasAtMost32CallsOnTheirWayAtOnce) {
  assets_["/index.html"] = "<!doctype html><p>many</p>";
  ASSERT_TRUE(open(view_spec("many", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("many"));
  auto started = js("many", R"JS(
    window.answered = [];
    for (let i = 0; i < 80; i++) window.__VELLUM__.core.invoke('hold', {i}).then((v) => window.answered.push(v.i));
    return true;
  )JS");
  ASSERT_TRUE(started) << started.error().message;
  // Each round: what reached the program (given time to come), then all of
  // it answered.
  std::vector<std::size_t> rounds;
  std::size_t seen = 0;
  while (seen < 80 && rounds.size() < 10) {
    ASSERT_TRUE(wait([&] { return delegate_.calls_of("hold").size() > seen; })) << seen;
    wait([] { return false; }, 1s);
    rounds.push_back(delegate_.calls_of("hold").size() - seen);
    seen += rounds.back();
    delegate_.release_held();
  }
  EXPECT_EQ(rounds.front(), 32u);
  for (const auto n : rounds) EXPECT_LE(n, 32u);
  const auto held = delegate_.calls_of("hold");
  ASSERT_EQ(held.size(), 80u);
  for (std::size_t i = 0; i < 80; ++i) EXPECT_EQ(held[i].args["i"], i) << "in the order made";
  wait([] { return false; }, 500ms);  // the last answers on their way back
  auto answered = js("many", "return window.answered;");
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->size(), 80u);
  EXPECT_TRUE(std::is_sorted(answered->begin(), answered->end()));
}

}  // namespace
}  // namespace vb::e2e
