// Account-page features that join the page when first needed, in the real
// program: with the follow-up to-dos switched off, neither they nor the
// currency converter are in the page after its start; the converter's
// stand-in loads and opens it, the loader brings the to-dos in, and the
// native side evaluates only features of its own list, for account pages
// only.

#include <gtest/gtest.h>

#include <chrono>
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
};

TEST_F(PageFeaturesE2E, TheConverterAndTheTodosJoinThePageWhenFirstNeeded) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  sign_in();
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.show_followup_todos = false;
  write_settings(s);
  accounts::AccountsFile file;
  accounts::Account a;
  a.id = "default";
  a.name = "Account default";
  file.accounts = {a};
  write_accounts(file);
  start_inspectable({{"messaging_origin", site->origin()}, {"messaging_tls_certificate", cert_.cert.string()}});
  ASSERT_TRUE(wait_account_shown("default", 60s)) << log_text() << program_output();

  const std::string state =
      "[typeof window.__ombrelinLoadFeature, !!window.__ombrelinFxInstalled, !!window.__waFollowupTodosLoaded, "
      "!!window.__ombrelinGetCountryInfo]";
  json seen;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", state);
        seen = r ? *r : json(r.error().message);
        return seen == json::parse(R"(["function", false, false, true])");
      },
      60s))
      << seen.dump() << log_text();

  // Names outside the list, and callers other than an account page.
  const std::string invoke = "window.__VELLUM__.core.invoke('load_page_feature', {name: ";
  EXPECT_EQ(call_from("account:default", invoke + "'../page-main.js'})"), "no such page feature");
  EXPECT_EQ(call_from("account:default", invoke + "'fx-panel.js'})"), "no such page feature");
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

}  // namespace
}  // namespace vb::e2e
