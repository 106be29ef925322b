/*
 * Checks how a named page feature is turned into script and delivered: text is escaped to plain
 * ASCII, a feature's files are joined in order with a closing call to the page's loader, and a
 * command evaluates the result in the view that asked. Joining is tested with made-up file texts
 * for exact output, then with the embedded files for the real table. The command test reads back
 * the scripts the host recorded for each view.
 */
#include "windows/page_features.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/embedded_text.h"
#include "windows/account_views.h"
#include "account_fixture.h"

namespace vb::windows {
namespace {

using testing::AccountCommandTest;
using testing::make_account;

// The static map owns the texts, so the returned views outlive the call; map nodes stay put when
// later names are added.
std::string_view fake_file(std::string_view name) {
  static std::map<std::string, std::string, std::less<>> texts;
  auto& t = texts[std::string(name)];
  if (t.empty()) t = "/*" + std::string(name) + "*/";
  return t;
}

TEST(AsciiScript, EscapesEveryCharacterOutsideAscii) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"const a = 1; // plain", "const a = 1; // plain"},
      {"t(\"汇率\")", "t(\"\\u6c47\\u7387\")"},
      {"/[\u00e9\u00ff]/", "/[\\u00e9\\u00ff]/"},
      {"'\U0001F600'", "'\\ud83d\\ude00'"},
      {"`a${b}\u20ac`", "`a${b}\\u20ac`"},
      {"", ""},
      // Not UTF-8 (a lone continuation byte, a cut sequence, an encoded
      // surrogate, an overlong form): left as it is.
      {"a\x80z\u00e9", "a\x80z\u00e9"},
      {"\u00e9\xe6\xb1", "\u00e9\xe6\xb1"},
      {"\xed\xa0\x80", "\xed\xa0\x80"},
      {"\xc0\xaf", "\xc0\xaf"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_script(c.in), c.want) << c.in;
}

TEST(PageFeatureScript, JoinsTheFeaturesFilesThenTellsTheLoader) {
  // A feature is asked for by its exact name: neither one of its files nor another letter case
  // will do.
  EXPECT_FALSE(page_feature_script("fx-panel.js", fake_file));
  EXPECT_FALSE(page_feature_script("", fake_file));
  EXPECT_FALSE(page_feature_script("FX", fake_file));

  const auto fx = page_feature_script("fx", fake_file);
  ASSERT_TRUE(fx);
  // The newline ends a line comment left open by the file's last line, and the semicolon an
  // unfinished statement.
  EXPECT_EQ(*fx,
            "/*fx-panel.js*/\n;try{typeof window.__ombrelinFeatureLoaded==='function'&&"
            "window.__ombrelinFeatureLoaded(\"fx\")}catch(_){}");

  const auto followup = page_feature_script("followup", fake_file);
  ASSERT_TRUE(followup);
  const std::vector<std::string> in_order = {"window.__VELLUM_FOLLOWUP_CSS__=\"/*followup-todos.css*/\";",
                                             "/*followup-i18n.js*/", "/*followup-shim.js*/", "/*followup-todos.js*/",
                                             "__ombrelinFeatureLoaded(\"followup\")"};
  // Each search starts where the previous match ended, so the parts must appear in this order
  // without overlapping.
  std::size_t at = 0;
  for (const auto& part : in_order) {
    const auto found = followup->find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found + part.size();
  }
}

TEST(PageFeatureScript, EveryFeatureFileIsTheProgramsOwnAndJoinsOnlyOnce) {
  // Starting from the scripts account pages already have makes a feature file that repeats one of
  // them fail too.
  std::vector<std::string_view> seen(kAccountPageScripts.begin(), kAccountPageScripts.end());
  for (const auto& feature : kPageFeatures) {
    for (const auto file : feature.files) {
      if (file.empty()) continue;
      EXPECT_TRUE(embedded::find_text(embedded::page_scripts(), file)) << feature.name << ": " << file;
      EXPECT_EQ(std::ranges::count(seen, file), 0) << file;
      seen.push_back(file);
    }
    const auto script = page_feature_script(feature.name, [](std::string_view file) {
      return embedded::find_text(embedded::page_scripts(), file).value_or(std::string_view{});
    });
    ASSERT_TRUE(script) << feature.name;
    EXPECT_NE(script->find(fmt::format("__ombrelinFeatureLoaded(\"{}\")", feature.name)), std::string::npos);
  }
}

class PageFeatureCommandTest : public AccountCommandTest {};

TEST_F(PageFeatureCommandTest, AnAccountPageGetsANamedFeatureEvaluatedIntoItsOwnView) {
  write_accounts({make_account("a", 0), make_account("b", 1)});
  open_views({"a", "b"}, "a");
  // Drops what opening the views evaluated, so the counts below cover this command alone.
  host().clear_scripts();

  // The caller is wa-b while wa-a is the active account: the script must follow the caller.
  ASSERT_TRUE(call("load_page_feature", {{"name", "fx"}}, "wa-b"));
  const auto scripts = host().scripts("wa-b");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("window.__ombrelinShowFxPopup = showCurrencyConverterPopup"), std::string::npos);
  EXPECT_NE(scripts[0].find("__ombrelinFeatureLoaded(\"fx\")"), std::string::npos);
  // Without the cast, a signed char such as 0xE9 would be negative and pass.
  EXPECT_TRUE(std::ranges::all_of(scripts[0], [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_TRUE(host().scripts("wa-a").empty());

  // Only names of the table, and only from account pages.
  for (const nlohmann::json& name : {nlohmann::json("fx-panel.js"), nlohmann::json("../page-main.js"),
                                     nlohmann::json("")})
    EXPECT_EQ(error_of(call("load_page_feature", {{"name", name}}, "wa-a")), "no such page feature") << name;
  EXPECT_NE(error_of(call("load_page_feature", {{"name", 7}}, "wa-a")), "");
  // The name is a valid one here, so the refusal comes from the calling window.
  EXPECT_EQ(error_of(call("load_page_feature", {{"name", "fx"}}, "settings")), "forbidden");
  EXPECT_EQ(error_of(call("load_page_feature", {{"name", "fx"}}, "tabs")), "forbidden");
  EXPECT_TRUE(host().scripts("wa-a").empty());
  EXPECT_TRUE(host().scripts("settings").empty());
}

}  // namespace
}  // namespace vb::windows
