// Account-page features that join the page when first needed, in the real
// program: with the follow-up to-dos switched off, neither they nor the
// currency converter are in the page after its start; the converter's
// stand-in loads and opens it, the loader brings the to-dos in, and the
// native side evaluates only features of its own list, for account pages
// only. The AI panels and voice-to-text join once a conversation shows
// messages, the header's language button once a chat is open, the country
// row only while it or the converter's button is on;
// the receiver of dropped files with the first drop (see AccountDropE2E).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "program_fixture.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class PageFeaturesE2E : public ProgramFixture {
 protected:
  // A page call's answer as text: its JSON, or the error's message.
  std::string call_from(const std::string& page, const std::string& call) {
    auto r = eval(page, call + ".then((v) => JSON.stringify(v), (e) => String((e && e.message) || e))");
    return r && r->is_string() ? r->get<std::string>() : (r ? r->dump() : r.error().message);
  }

  // Signs in and starts the program with one account on |site| and the
  // settings that |adjust| leaves; then waits until |state| reads |want| in
  // its page (false, and |seen| what it read last, when it never does).
  bool start_with(const PageServer& site, const std::function<void(settings::Settings&)>& adjust,
                  const std::string& state, const json& want, json& seen) {
    sign_in();
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    adjust(s);
    write_settings(s);
    write_one_account("default", "Account default");
    start_inspectable({{"messaging_origin", site.origin()}, {"messaging_tls_certificate", cert_.cert.string()}});
    if (!wait_account_shown("default", 60s)) {
      seen = json("the account was not shown");
      return false;
    }
    return wait_state(state, want, seen, 60s);
  }

  bool wait_state(const std::string& state, const json& want, json& seen, std::chrono::seconds limit) {
    return wait_for(
        [&] {
          auto r = eval("account:default", state);
          seen = r ? *r : json(r.error().message);
          return seen == want;
        },
        limit);
  }
};

TEST_F(PageFeaturesE2E, TheConverterAndTheTodosJoinThePageWhenFirstNeeded) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  const std::string state =
      "[typeof window.__ombrelinLoadFeature, !!window.__ombrelinFxInstalled, !!window.__waFollowupTodosLoaded, "
      "!!window.__ombrelinGetCountryInfo, typeof window.__ombrelinDropFeed]";
  json seen;
  ASSERT_TRUE(start_with(
      *site, [](settings::Settings& s) { s.show_followup_todos = false; }, state,
      json::parse(R"(["function", false, false, true, "undefined"])"), seen))
      << seen.dump() << log_text() << program_output();

  // Names outside the list, and callers other than an account page.
  const std::string invoke = "window.__VELLUM__.core.invoke('load_page_feature', {name: ";
  EXPECT_EQ(call_from("account:default", invoke + "'../page-main.js'})"), "no such page feature");
  EXPECT_EQ(call_from("account:default", invoke + "'fx-panel.js'})"), "no such page feature");
  EXPECT_EQ(call_from("account:default", invoke + "'voice-stt.js'})"), "no such page feature");
  EXPECT_EQ(call_from("account:default", invoke + "'toString'})"), "no such page feature");
  EXPECT_EQ(call_from("tabs", invoke + "'fx'})"), "Command load_page_feature not allowed by ACL");
  EXPECT_EQ(eval("tabs", "!!window.__ombrelinFxInstalled").value_or(nullptr), false);

  // The converter opens through its stand-in, in the page's language.
  EXPECT_EQ(call_from("account:default",
                      "window.__ombrelinShowFxPopup({localCurrency: 'JMD', currencyDetected: true}).then(() => "
                      "[!!window.__ombrelinFxInstalled, document.querySelector('.wa-fx-target-badge').textContent])"),
            R"([true,"JMD"])");
  // Its texts outside ASCII came through the escaped source whole.
  const auto overlay = eval("account:default", "document.querySelector('.wa-fx-overlay').textContent");
  ASSERT_TRUE(overlay && overlay->is_string());
  EXPECT_NE(overlay->get<std::string>().find("汇率"), std::string::npos) << overlay->dump();

  // The to-dos, once asked for: their script runs, with its style sheet.
  EXPECT_EQ(call_from("account:default",
                      "window.__ombrelinLoadFeature('followup').then(() => [typeof window.__waFollowupTodos, "
                      "typeof window.__VELLUM_FOLLOWUP_CSS__ === 'string' && window.__VELLUM_FOLLOWUP_CSS__.length > "
                      "100])"),
            R"(["object",true])");
  EXPECT_TRUE(running()) << program_output();
}

TEST_F(PageFeaturesE2E, TheAiPanelsVoiceToTextAndTheLanguageButtonJoinOnceAChatIsOpen) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  const std::string state =
      "[typeof window.__ombrelinLoadFeature, !!document.getElementById('side'), !!window.__OmbrelinAiSuggestInstalled, "
      "!!window.__OmbrelinAiExplainInstalled, !!window.__OmbrelinVoiceSttInstalled, "
      "typeof window.__ombrelinGetCountryInfo, !!window.__ombrelinCustomerLangUi]";
  json seen;
  ASSERT_TRUE(start_with(
      *site,
      [](settings::Settings& s) {
        s.show_followup_todos = false;
        s.show_chatlist_country = false;
        s.show_fx = false;
      },
      state, json::parse(R"(["function", true, false, false, false, "undefined", false])"), seen))
      << seen.dump() << log_text() << program_output();

  // The group with a voice note: all three join, its Transcribe button and
  // the header's language button come.
  ASSERT_TRUE(eval("account:default", "(window.__fakeWa.openChat('120363000000000001@g.us'), true)"));
  ASSERT_TRUE(wait_state(state, json::parse(R"(["function", true, true, true, true, "undefined", true])"), seen, 30s))
      << seen.dump() << log_text();
  const std::string transcribe =
      "!!document.getElementById('AudioToTextRecognizeButton-false_120363000000000001@g.us_3EB0C2')";
  EXPECT_TRUE(wait_for([&] { return eval("account:default", transcribe).value_or(false) == true; }, 30s))
      << log_text();
  EXPECT_EQ(eval("account:default", "typeof window.__waAiExplain.setEnabled").value_or(""), "function");
  EXPECT_TRUE(wait_for(
      [&] {
        return eval("account:default",
                    "!!document.querySelector('header[data-testid=\"conversation-header\"] .customer-lang-button')")
                   .value_or(false) == true;
      },
      30s));
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
