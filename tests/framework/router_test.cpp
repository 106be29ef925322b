/*
 * Drives the router against a fake host, through the path a page's call takes: the size and
 * permission check first, then either a built-in plugin command or the dispatcher lambda. A
 * fixture builds the windows, webviews and router anew for each test and records what reaches the
 * dispatcher and the notification door, so a test can prove that a refused call got no further.
 * Callers differ by window, webview and page address, which decide what each may do. Events run
 * the other way, from the router to scripts in the fake webviews that listen. One plain test
 * checks the table of argument sizes by itself.
 */
#include "framework/router.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "fakes/fake_host.h"
#include "framework/call_sizes.h"
#include "platform/page_api.h"

namespace vb {
namespace {

using json = nlohmann::json;
using platform::Caller;
using vb::testing::FakeHost;

const Caller kSettings{"settings", "settings", "vellum://localhost/index.html"};
const Caller kTabs{"shell", "tabs", "vellum://localhost/tabs.html"};
const Caller kAccount{"shell", "wa-a", "https://web.whatsapp.com/"};
// Same window and webview as the account page; the address alone differs, so a refusal of this
// caller can come only from the page's origin.
const Caller kAccountIframe{"shell", "wa-a", "https://evil.example/frame.html"};

class RouterTest : public ::testing::Test {
 protected:
  // The labels created here must match those in the callers above, since window commands and event
  // scripts find their target by label. The settings window carries its own webview, while the
  // shell gets its webviews as children and so has to exist before them.
  RouterTest()
      : context_(context::build_app_context({})),
        router_(
            host_, *context_,
            [this](platform::InvokeRequest& req, platform::Responder& resp) {
              // Returning false without answering leaves the command to the router, which then
              // replies "not found", as for translate_text below.
              if (req.command != "get_settings" && req.command != "notify" && req.command != "dlog") return false;
              dispatched_.push_back(req.command);
              resp.ok(json{{"from", req.command}});
              return true;
            },
            [this](const Caller& caller, std::vector<Router::PluginNotification> notes) -> Result<json> {
              // Flattened to one string for easy comparison: a notification with title "S" and no
              // body is recorded as "S/".
              for (auto& n : notes) doored_.emplace_back(caller.webview_label, n.title + "/" + n.body);
              return json(nullptr);
            }) {
    platform::WindowSpec settings;
    settings.label = "settings";
    settings.webview = platform::WebViewSpec{};
    platform::WindowSpec shell;
    shell.label = "shell";
    (void)host_.create_window(std::move(settings));
    (void)host_.create_window(std::move(shell));
    for (const char* label : {"tabs", "wa-a"}) {
      platform::WebViewSpec view;
      view.label = label;
      (void)host_.add_child_webview("shell", std::move(view));
    }
  }

  // Makes one call and returns its answer. The command has to be answered before on_invoke
  // returns; if it is not, the test is marked failed and an internal error is returned, so that
  // the caller need not handle an empty optional.
  Result<json> call(const std::string& cmd, json args, const Caller& caller) {
    std::optional<Result<json>> answer;
    router_.on_invoke({cmd, std::move(args), caller}, platform::Responder([&](Result<json> r) { answer = std::move(r); }));
    EXPECT_TRUE(answer.has_value()) << cmd;
    return answer.value_or(fail(Errc::internal, "no answer"));
  }
  // Returns an empty string when the call succeeds, so comparing with a refusal text also fails if
  // the call was wrongly let through.
  std::string error_of(const std::string& cmd, json args, const Caller& caller) {
    auto r = call(cmd, std::move(args), caller);
    return r ? "" : r.error().message;
  }

  FakeHost host_;
  std::shared_ptr<const context::AppContext> context_;
  std::vector<std::string> dispatched_;
  // The notifications the plugin handed to the program's door: caller,
  // "title/body".
  std::vector<std::pair<std::string, std::string>> doored_;
  // Declared last, so it is built after, and destroyed before, the host, the context and the lists
  // that its callbacks write to.
  Router router_;
};

TEST_F(RouterTest, PolicyRunsBeforeTheDispatcherWithItsTexts) {
  EXPECT_EQ(call("get_settings", json::object(), kSettings), Result<json>(json{{"from", "get_settings"}}));
  EXPECT_EQ(error_of("get_settings", json::object(), kAccount), "Command get_settings not allowed by ACL");
  // The dispatcher above does not know set_unread either, so getting the ACL text instead of "not
  // found" shows that the policy answered first.
  EXPECT_EQ(error_of("set_unread", json::object(), kSettings), "Command set_unread not allowed by ACL");
  // Granted but not (yet) a command of the program; unknown names.
  EXPECT_EQ(error_of("translate_text", json::object(), kAccount), "Command translate_text not found");
  // Command names are case-sensitive: this is an unknown name, not a spelling of get_settings.
  EXPECT_EQ(error_of("Get_Settings", json::object(), kSettings), "Command Get_Settings not found");
  EXPECT_EQ(error_of("plugin:nope|x", json::object(), kSettings), "plugin nope not found");
  EXPECT_EQ(error_of("plugin:autostart|enable", json::object(), kSettings),
            "Command plugin:autostart|enable not allowed by ACL");
  // Under a plugin the router knows, even a made-up command gets the ACL text; "not found" is the
  // answer for an unknown plugin, as with nope above.
  EXPECT_EQ(error_of("plugin:window|frobnicate", json::object(), kSettings),
            "Command plugin:window|frobnicate not allowed by ACL");
  // Without a "|" there is no plugin command to look up, so the whole text is treated as one
  // unknown command name.
  EXPECT_EQ(error_of("plugin:window", json::object(), kSettings), "Command plugin:window not found");
  // A cross-origin frame inside an account page is not the messaging origin.
  EXPECT_EQ(error_of("notify", json::object(), kAccountIframe), "Command notify not allowed by ACL");
  // Had the refused get_settings or the iframe's notify got through, the dispatcher would have
  // recorded it here as a second entry.
  EXPECT_EQ(dispatched_, std::vector<std::string>{"get_settings"});
}

// A call is judged on its name, its caller and the size of its argument
// text before a byte of the text is read: a command the caller may not call
// is refused whatever it carries, and one it may call is refused when it
// carries more than the command takes.
TEST_F(RouterTest, CallsAreJudgedOnNameCallerAndSizeBeforeTheirArgumentsAreRead) {
  constexpr std::size_t kSmall = framework::kSmallArgsBytes;
  constexpr std::size_t kRecord = framework::kRecordArgsBytes;
  constexpr std::size_t kFile = framework::kFileArgsBytes;
  const auto too_large = [](std::string_view command, std::size_t most) {
    return fmt::format("the arguments of {} exceed its {} bytes", command, most);
  };
  struct Row {
    // A reference is enough because the callers are constants at namespace scope and outlive the
    // table.
    const Caller& caller;
    std::string command;
    std::size_t bytes;
    std::string refusal;  // empty: admitted
  };
  // Limits are inclusive: dlog passes with kSmall bytes and is refused with kSmall + 1. The rows
  // also fix the order of the checks: get_settings from the account page with kFile + 1 bytes gets
  // the ACL text, not the size text, so permission is judged before size.
  const std::vector<Row> rows = {
      {kAccount, "dlog", kSmall, ""},
      {kAccount, "dlog", kSmall + 1, too_large("dlog", kSmall)},
      {kAccount, "plugin:notification|batch", kSmall + 1, too_large("plugin:notification|batch", kSmall)},
      {kAccount, "set_unread_count", 20'000'000, too_large("set_unread_count", kSmall)},
      {kAccount, "ai_suggest_reply", kRecord, ""},
      {kAccount, "ai_suggest_reply", kRecord + 1, too_large("ai_suggest_reply", kRecord)},
      {kAccount, "save_quick_phrases", kRecord, ""},
      {kAccount, "ai_proxy", kFile, ""},
      {kAccount, "ai_proxy", kFile + 1, too_large("ai_proxy", kFile)},
      {kAccount, "contacts_backup_reply", kFile, ""},
      {kSettings, "set_settings", kRecord, ""},
      {kSettings, "set_settings", kRecord + 1, too_large("set_settings", kRecord)},
      {kSettings, "contacts_backup_call", kFile, ""},
      // Refused callers first, whatever the size.
      {kAccount, "get_settings", 0, "Command get_settings not allowed by ACL"},
      {kAccount, "get_settings", kFile + 1, "Command get_settings not allowed by ACL"},
      {kAccount, "contacts_backup_call", kSmall, "Command contacts_backup_call not allowed by ACL"},
      {kAccountIframe, "ai_proxy", kFile, "Command ai_proxy not allowed by ACL"},
      {kTabs, "set_unread", 10, "Command set_unread not allowed by ACL"},
      {kTabs, "plugin:window|is_maximized", kSmall, ""},
      {kSettings, "plugin:window|minimize", kFile, "Command plugin:window|minimize not allowed by ACL"},
      {kSettings, "plugin:nope|x", kFile + 1, "plugin nope not found"},
      {kSettings, "plugin:window", kFile + 1, "Command plugin:window not found"},
      // Names the program does not know are answered "not found" once read,
      // and read only as small ones.
      {kAccount, "no_such_command", kSmall, ""},
      {kAccount, "no_such_command", kSmall + 1, too_large("no_such_command", kSmall)},
      {kSettings, std::string(framework::kMaxCommandNameBytes + 1, 'a'), 0, "malformed call"},
  };
  for (const auto& row : rows) {
    const auto refused = router_.admit(row.command, row.caller, row.bytes);
    // An admitted call yields no refusal, which value_or turns into the empty string used in the
    // table. The name is cut to 40 characters to keep the over-long one from flooding the failure
    // message.
    EXPECT_EQ(refused.value_or(""), row.refusal) << row.command.substr(0, 40) << " from " << row.caller.webview_label
                                                 << " with " << row.bytes << " bytes";
  }
  // Admission only judges: even the admitted dlog row must not run the command.
  EXPECT_TRUE(dispatched_.empty());
}

// Every command that takes large arguments is a command of the program, and
// none takes more than any call may carry.
TEST(CallSizes, TheLargeArgumentCommandsAreTheProgramsOwn) {
  const auto& declared = context::app_manifest_commands();
  for (const auto& large : framework::kLargeArgsCommands) {
    EXPECT_NE(std::find(declared.begin(), declared.end(), large.command), declared.end()) << large.command;
    // Strictly greater, because a command outside the table already gets the small limit and an
    // entry at or below it would not raise anything.
    EXPECT_GT(large.max_bytes, framework::kSmallArgsBytes) << large.command;
    EXPECT_LE(large.max_bytes, framework::kMaxInvokeArgsBytes) << large.command;
    EXPECT_EQ(framework::max_args_bytes(large.command), large.max_bytes);
  }
  // Every table entry is above the small limit, so this result also shows that dlog is not in the
  // table and that the lookup falls back to the default.
  EXPECT_EQ(framework::max_args_bytes("dlog"), framework::kSmallArgsBytes);
}

TEST_F(RouterTest, WindowCommandsActOnTheCallersOwnWindow) {
  // The label argument names the settings window, but the caller sits in the shell: the shell is
  // minimised and the argument has no effect.
  ASSERT_TRUE(call("plugin:window|minimize", {{"label", "settings"}}, kTabs));
  EXPECT_TRUE(host_.windows.at("shell").minimized);
  EXPECT_FALSE(host_.windows.at("settings").minimized);
  EXPECT_EQ(call("plugin:window|is_maximized", json::object(), kTabs), Result<json>(false));
  ASSERT_TRUE(call("plugin:window|toggle_maximize", json::object(), kTabs));
  EXPECT_EQ(call("plugin:window|is_maximized", json::object(), kTabs), Result<json>(true));
  // The settings window may close itself but not minimise.
  EXPECT_EQ(error_of("plugin:window|minimize", json::object(), kSettings),
            "Command plugin:window|minimize not allowed by ACL");
  // Comes last because closing removes the settings window from the host.
  ASSERT_TRUE(call("plugin:window|close", json::object(), kSettings));
  EXPECT_FALSE(host_.has_window("settings"));
}

TEST_F(RouterTest, EventsReachOnlyListeningPagesUntilTheyGoAway) {
  // Listening answers with the handler number the page passed in, here 7; the same number later
  // serves as the eventId for unlisten.
  ASSERT_EQ(call("plugin:event|listen", {{"event", "update-progress"}, {"handler", 7}}, kTabs), Result<json>(7));
  EXPECT_EQ(router_.listener_count("tabs", "update-progress"), 1u);
  EXPECT_EQ(error_of("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}, kTabs),
            "invalid event name: only alphanumeric, '-', '/', ':' and '_' are allowed");
  EXPECT_EQ(error_of("plugin:event|listen", {{"event", "x"}}, kTabs),
            "command plugin:event|listen missing required key handler");

  // Two events are sent but one script is expected, since tabs listens for the first name only.
  router_.emit("update-progress", {{"pct", 50}});
  router_.emit("other-event", 1);
  ASSERT_EQ(host_.scripts("tabs").size(), 1u);
  EXPECT_EQ(host_.scripts("tabs")[0], platform::event_dispatch_script("update-progress", {{"pct", 50}}));
  EXPECT_TRUE(host_.scripts("wa-a").empty());

  // From another thread the delivery waits for the main thread.
  std::thread([&] { router_.emit("update-progress", 2); }).join();
  // The thread has been joined, so emit has already returned; the count is still 1 because the
  // script is posted and runs only in run_posted.
  EXPECT_EQ(host_.scripts("tabs").size(), 1u);
  host_.run_posted();
  EXPECT_EQ(host_.scripts("tabs").size(), 2u);

  router_.on_window_event("shell", {platform::WindowEvent::Kind::resized, {800, 600}});
  EXPECT_EQ(host_.scripts("tabs").size(), 2u);  // nobody listens for resizes

  // A reset drops the webview's listeners, so the next emit adds no script and the count stays at
  // 2. A page that is loaded again has to listen again.
  router_.on_webview_reset("tabs");
  router_.emit("update-progress", 3);
  EXPECT_EQ(host_.scripts("tabs").size(), 2u);

  ASSERT_TRUE(call("plugin:event|listen", {{"event", "vellum://resize"}, {"handler", 1}}, kTabs));
  router_.on_window_event("shell", {platform::WindowEvent::Kind::resized, {800, 600}});
  // The window's new size reaches the page as an event whose payload holds the width and height as
  // floating-point numbers.
  EXPECT_EQ(host_.scripts("tabs").back(),
            platform::event_dispatch_script("vellum://resize", {{"height", 600.0}, {"width", 800.0}}));
  ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "vellum://resize"}, {"eventId", 1}}, kTabs));
  EXPECT_EQ(router_.listener_count("tabs", "vellum://resize"), 0u);
}

// Every notification command of the plugin hands its notifications to the
// program's one door for them, with the caller; nothing reaches the host
// past it. A batch over its bound is refused whole.
TEST_F(RouterTest, ThePluginsNotificationsPassTheProgramsDoor) {
  // Here the fields sit under "options", while show below takes them at the top level; both forms
  // must reach the door alike.
  ASSERT_TRUE(call("plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}}, kAccount));
  // A body that is not a string is not an error: the 7 is dropped and the door receives "S/".
  ASSERT_TRUE(call("plugin:notification|show", {{"title", "S"}, {"body", 7}}, kAccount));
  json batch = json::array();
  for (std::size_t i = 0; i < kMaxNotificationBatch; ++i) batch.push_back({{"title", std::to_string(i)}});
  ASSERT_TRUE(call("plugin:notification|batch", {{"notifications", batch}}, kAccount));
  std::vector<std::pair<std::string, std::string>> expected = {{"wa-a", "T/B"}, {"wa-a", "S/"}};
  for (std::size_t i = 0; i < kMaxNotificationBatch; ++i) expected.emplace_back("wa-a", std::to_string(i) + "/");
  EXPECT_EQ(doored_, expected);
  // The fixture's door does not forward to the host, so an entry here would have come by another
  // way.
  EXPECT_TRUE(host_.notifications.empty());

  batch.push_back({{"title", "one too many"}});
  EXPECT_EQ(error_of("plugin:notification|batch", {{"notifications", batch}}, kAccount),
            "a batch holds at most 5 notifications, not 6");
  EXPECT_EQ(error_of("plugin:notification|batch", {{"notifications", "x"}}, kAccount),
            "invalid args `notifications` for command `plugin:notification|batch`");
  // Still 2 + 5 = 7 entries: the batch of six was not cut down to its first five but refused
  // before the door saw one of them.
  EXPECT_EQ(doored_.size(), expected.size());
  EXPECT_EQ(call("plugin:notification|is_permission_granted", json::object(), kAccount), Result<json>(true));
  EXPECT_EQ(error_of("plugin:notification|notify", {{"title", "T"}}, kTabs),
            "Command plugin:notification|notify not allowed by ACL");

  // Without a door nothing is shown.
  Router bare(host_, *context_, [](platform::InvokeRequest&, platform::Responder&) { return false; });
  // This router is separate from the fixture's, so the helper call() cannot be used and the answer
  // is caught by hand.
  std::optional<Result<json>> answer;
  bare.on_invoke({"plugin:notification|notify", {{"title", "T"}}, kAccount},
                 platform::Responder([&](Result<json> r) { answer = std::move(r); }));
  // Both parts are needed before the error is read: an answer must have arrived, and it must be a
  // failure.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error().message, "notifications are unavailable");
  EXPECT_TRUE(host_.notifications.empty());
}

}  // namespace
}  // namespace vb
