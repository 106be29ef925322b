// Page→native calls from real page JavaScript: answers, errors, the calling
// frame as the platform knows it, and the page API being there first.

#include "e2e_fixture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "framework/call_sizes.h"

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

// The reads of large arguments, held while |holding| is set: each read of
// more than the main thread reads as a call comes notes its thread, and
// waits for release() unless it runs on the main thread (where holding it
// would stop the very loop the test needs).
class HeldReadsE2E : public E2E {
 protected:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool holding = true;
    std::vector<std::thread::id> readers;
  };

  void adjust_options(platform::HostOptions& options) override {
    options.on_args_read = [gate = gate_, main = main_](std::size_t bytes) {
      if (bytes <= framework::kSmallArgsBytes) return;
      std::unique_lock lock(gate->mu);
      gate->readers.push_back(std::this_thread::get_id());
      if (std::this_thread::get_id() == main) return;
      gate->cv.wait_for(lock, testing::kHangGuard, [&] { return !gate->holding; });
    };
  }

  std::size_t reads() {
    std::lock_guard lock(gate_->mu);
    return gate_->readers.size();
  }
  void hold(bool on) {
    std::lock_guard lock(gate_->mu);
    gate_->holding = on;
    gate_->cv.notify_all();
  }
  // The page's value of |expression| once it is not null.
  Result<nlohmann::json> page_value(const std::string& label, const std::string& expression) {
    std::optional<Result<nlohmann::json>> got;
    const bool came = wait([&] {
      got = js(label, "return " + expression + " ?? null;");
      return !*got || !(*got)->is_null();
    });
    if (!came) return fail(Errc::timeout, expression + " stayed null");
    return std::move(*got);
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::thread::id main_ = std::this_thread::get_id();

  void TearDown() override {
    hold(false);
    E2E::TearDown();
  }
};

// While a worker reads one page's large arguments, another page's call is
// answered, and the first page's later call waits for its turn.
TEST_F(HeldReadsE2E, LargeArgumentsAreReadOffTheMainThreadWhileOtherPagesAreAnswered) {
  assets_["/index.html"] = "<!doctype html><p>page</p>";
  for (const char* label : {"large", "other"}) {
    ASSERT_TRUE(open(view_spec(label, PageSource::asset("index.html"))));
    ASSERT_TRUE(wait_loaded(label));
  }
  auto started = js("large", R"JS(
    const invoke = window.__VELLUM__.core.invoke;
    window.answers = [];
    invoke('ai_proxy', {n: 0, big: 'x'.repeat(300000)}).then((v) => window.answers.push(v.n + ':' + v.big.length));
    invoke('echo', {n: 1}).then((v) => window.answers.push(v.n));
    return true;
  )JS");
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(wait([&] { return reads() == 1; })) << "the large read started";

  auto other = js("other", "return await window.__VELLUM__.core.invoke('echo', {n: 'other'});");
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ((*other)["n"], "other") << "answered while the large read was held";
  auto meanwhile = js("large", "return window.answers;");
  ASSERT_TRUE(meanwhile) << meanwhile.error().message;
  EXPECT_EQ(*meanwhile, nlohmann::json::array()) << "the page's later call waits behind its large one";

  hold(false);
  auto answers = page_value("large", "(window.answers.length === 2 ? window.answers : null)");
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_EQ(*answers, nlohmann::json::parse(R"(["0:300000", 1])"));
  std::lock_guard lock(gate_->mu);
  ASSERT_EQ(gate_->readers.size(), 1u);
  EXPECT_NE(gate_->readers.front(), main_) << "read on the main thread";
}

// A page's calls with large arguments hold at most four places and twice the
// largest arguments between them until they are answered (exactly twice the
// largest is allowed); one more is refused at once with a text that says
// why, by the page's own process: it never reaches the program. A frame
// shares its page's places. Once they are answered the page may call again,
// with the largest arguments too.
TEST_F(HeldReadsE2E, APageHoldsAtMostFourLargeCallsAndTwiceTheLargestArguments) {
  assets_["/index.html"] = "<!doctype html><p>page</p><iframe src='frame.html'></iframe>";
  assets_["/frame.html"] = "<!doctype html><p>frame</p>";
  ASSERT_TRUE(open(view_spec("large", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("large"));
  auto framed = page_value("large", "(frames[0] && frames[0].__VELLUM__ ? true : null)");
  ASSERT_TRUE(framed) << framed.error().message;
  const std::string refusal = framework::calls_waiting_text("ai_proxy");
  const std::size_t largest = framework::max_args_bytes("ai_proxy");
  ASSERT_EQ(2 * largest, framework::kMaxLargeBytesHeld);
  auto judged = [&] {
    return std::count_if(delegate_.judged.begin(), delegate_.judged.end(),
                         [](const platform::InvokeRequest& c) { return c.command == "ai_proxy"; });
  };
  struct Round {
    const char* what;
    int calls;
    std::size_t bytes;  // of each call's argument text
    int admitted;
  };
  for (const Round& round : {Round{"count, from the page and its frame", 6, 100000, 4},
                             Round{"bytes", 3, 7000000, 2}, Round{"twice the largest", 3, largest, 2}}) {
    SCOPED_TRACE(round.what);
    hold(true);
    const std::size_t reads_before = reads();
    const auto judged_before = judged();
    auto started = js("large", fmt::format(R"JS(
      const top = window.__VELLUM__.core.invoke;
      const framed = frames[0].__VELLUM__.core.invoke;
      const big = 'x'.repeat({} - JSON.stringify({{i: 0, big: ''}}).length);
      window.answers = [];
      window.refused = [];
      for (let i = 0; i < {}; i++) {{
        const invoke = i % 2 ? framed : top;
        invoke('ai_proxy', {{i, big}}).then((v) => window.answers.push(v.i), (e) => window.refused.push(e.message));
      }}
      return true;
    )JS", round.bytes, round.calls));
    ASSERT_TRUE(started) << started.error().message;
    auto refused = page_value("large", fmt::format("(window.refused.length >= {} ? window.refused : null)",
                                                   round.calls - round.admitted));
    ASSERT_TRUE(refused) << refused.error().message;
    for (const auto& text : *refused) EXPECT_EQ(text, refusal);
    EXPECT_EQ(reads(), reads_before + 1) << "the others wait for the held read";
    auto answered = js("large", "return window.answers.length;");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, 0);

    hold(false);
    auto answers = page_value("large", fmt::format("(window.answers.length + window.refused.length === {} ? "
                                                   "window.answers : null)",
                                                   round.calls));
    ASSERT_TRUE(answers) << answers.error().message;
    nlohmann::json in_order = nlohmann::json::array();
    for (int i = 0; i < round.admitted; ++i) in_order.push_back(i);
    EXPECT_EQ(*answers, in_order);
    // Counted where they were refused: in the page's own process, so the
    // program judged only the calls it held.
    EXPECT_EQ(judged() - judged_before, round.admitted) << "a refused call crossed to the program";
    for (auto it = delegate_.judged.end() - round.admitted; it != delegate_.judged.end(); ++it)
      EXPECT_EQ(it->args["bytes"], round.bytes);
  }
  // Every place and every byte given back: the page may call again, with
  // the most a call may carry.
  auto again = js("large", fmt::format(R"JS(
    const big = 'y'.repeat({} - JSON.stringify({{big: ''}}).length);
    return (await window.__VELLUM__.core.invoke('ai_proxy', {{big}})).big.length;
  )JS", largest));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, largest - std::string(R"({"big":""})").size());
}

// What a page's large calls cost once read is bounded between them: a list
// of many small values costs far more than its text. A call whose read
// would pass what the page's held calls leave is refused (it may come
// again once they are answered); one that alone would cost more than the
// bound is refused whatever the page holds.
TEST_F(InvokeE2E, WhatAPagesLargeCallsCostOnceReadIsBounded) {
  assets_["/index.html"] = "<!doctype html><p>dear</p>";
  ASSERT_TRUE(open(view_spec("dear", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("dear"));
  // About 190 bytes each once read: the list of 210,000 takes some 60% of
  // the bound, so two of them never fit together.
  auto held = js("dear", R"JS(
    window.list = (n) => new Array(n).fill({a: 1});
    window.first = null;
    window.__VELLUM__.core.invoke('ai_proxy', {hold: true, data: window.list(210000)})
      .then((v) => { window.first = v.data.length; }, (e) => { window.first = e.message; });
    return true;
  )JS");
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_TRUE(wait([&] { return delegate_.calls_of("ai_proxy").size() == 1; })) << "the first list was read";

  const std::string call_list = R"JS(
    return await window.__VELLUM__.core.invoke('ai_proxy', {data: window.list(%)}).then((v) => v.data.length, (e) => e.message);
  )JS";
  auto with = [&](std::size_t n) {
    std::string body = call_list;
    return js("dear", body.replace(body.find('%'), 1, std::to_string(n)));
  };
  auto beside = with(210000);
  ASSERT_TRUE(beside) << beside.error().message;
  EXPECT_EQ(*beside, framework::calls_waiting_text("ai_proxy")) << "read beside the held list";

  delegate_.release_held();
  ASSERT_TRUE(wait([&] {
    auto first = js("dear", "return window.first;");
    return first && *first == 210000;
  })) << "the held list answered";
  // 400,000 (3.2 MB of text, some 77 MB once read): too dear on its own.
  auto alone = with(400000);
  ASSERT_TRUE(alone) << alone.error().message;
  EXPECT_EQ(*alone, framework::args_too_dear_text("ai_proxy"));
  auto after = with(210000);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, 210000) << "the first list's cost given back";
}

// A page's large calls count for the document that made them. When it goes
// (a reload, a navigation, a removed frame), the page may make large calls
// again at once, while the gone document's calls still hang in the program
// (their page is answered; their answers are dropped when they come).
TEST_F(InvokeE2E, LargeCallsOfAGoneDocumentGiveTheirPlacesBackAtOnce) {
  assets_["/index.html"] = "<!doctype html><p>page</p><iframe src='frame.html'></iframe>";
  assets_["/frame.html"] = "<!doctype html><p>frame</p>";
  assets_["/other.html"] = "<!doctype html><p>other</p>";
  const std::string refusal = framework::calls_waiting_text("ai_proxy");
  struct Case {
    const char* what;
    const char* caller;  // whose document makes the held calls
    const char* leave;   // what makes that document go
    int loads;           // the page's loads once it went
  };
  const Case cases[] = {
      {"a reload", "window", "location.reload()", 2},
      {"a navigation", "window", "location.href = 'other.html'", 2},
      {"a removed frame", "frames[0]", "document.querySelector('iframe').remove()", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string label = fmt::format("gone{}", n++);
    ASSERT_TRUE(open(view_spec(label, PageSource::asset("index.html"))));
    ASSERT_TRUE(wait_loaded(label));
    ASSERT_TRUE(wait([&] { return js(label, "return !!(frames[0] && frames[0].__VELLUM__);").value_or(false) == true; }));
    const std::size_t held_before = delegate_.held();
    auto started = js(label, fmt::format(R"JS(
      const invoke = {}.__VELLUM__.core.invoke;
      const big = 'x'.repeat(100000);
      for (let i = 0; i < 4; i++) invoke('ai_proxy', {{hold: true, i, big}}).catch(() => {{}});
      return true;
    )JS", c.caller));
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(wait([&] { return delegate_.held() == held_before + 4; })) << "the four calls reached the program";
    const std::string fifth = R"JS(
      return await window.__VELLUM__.core.invoke('ai_proxy', {big: 'y'.repeat(100000)}).then((v) => v.big.length, (e) => e.message);
    )JS";
    auto refused = js(label, fifth);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(*refused, refusal) << "the page's four places are taken";

    auto left = js(label, fmt::format("setTimeout(() => {{ {}; }}, 0); return true;", c.leave));
    ASSERT_TRUE(left) << left.error().message;
    ASSERT_TRUE(wait_loaded(label, c.loads));
    ASSERT_TRUE(wait([&] { return js(label, "return !frames[0] || !!window.__VELLUM__;").value_or(false) == true; }));
    auto admitted = js(label, fifth);
    ASSERT_TRUE(admitted) << admitted.error().message;
    EXPECT_EQ(*admitted, 100000) << "admitted while the gone document's calls hang";
    EXPECT_EQ(delegate_.held(), held_before + 4) << "the gone document's calls are still in the program";
  }
  delegate_.release_held();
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
