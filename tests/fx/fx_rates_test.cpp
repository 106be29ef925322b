/*
 * Checks the exchange-rate code at three levels: the helpers that clean a rate table and a base
 * currency, load_fx_rates against fake servers, and the fetch_fx_rates command as a window calls
 * it. The fake sources answer with what a test published and record the paths asked, so a test can
 * show both which source won and which ones were contacted. Several tests publish again for the
 * same base or file and load once more, so they rely on each load asking afresh.
 */
#include "fx/fx_rates.h"

#include <gtest/gtest.h>

#include "fakes/command_call.h"
#include "fakes/fake_fx_sources.h"
#include "fakes/test_app.h"

namespace vb::fx {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Rates = std::map<std::string, double>;
using vb::testing::FakeFxSources;

// Keys are trimmed and upper-cased before the three-letter check, while string values must be a
// number from end to end: "1e-1" and "+20.5" pass, " 1.2" and "1.1x" do not.
TEST(RatesFromJson, KeepsPositiveFiniteRatesOfThreeLetterCodes) {
  const auto answer = ojson::parse(R"({
    " usd ": 0.14, "eur": "0.128", "ZERO": 0, "NEG": -1, "bad": "abc", "gbp": "1e-1", "jpy": "+20.5",
    "ABCD": 2, "chf": null, "sek": true, "dkk": [1], "NOK": " 1.2", "hkd": "1.1x", "CNY": 7.2,
    "cad": 1, "CAD": 2, "TWD": "inf", "INR": "NaN", "idr": "-0"
  })");
  // The base is set to 1.0 over the 7.2 in the answer. For "cad" and "CAD" the later one wins,
  // which is why the input is an ordered_json: sorted keys would put "CAD" first and leave 1.
  const Rates expected = {{"USD", 0.14}, {"EUR", 0.128}, {"GBP", 0.1}, {"JPY", 20.5},
                          {"CNY", 1.0},  {"CAD", 2.0}};
  EXPECT_EQ(rates_from_json(answer, "CNY"), expected);
  EXPECT_EQ(rates_from_json(ojson::object(), "usd"), (Rates{{"USD", 1.0}}));
}

TEST(NormalizeBase, ThreeAsciiLettersAfterTrimmingAndUpperCasing) {
  EXPECT_EQ(normalize_fx_base(std::nullopt), "CNY");
  // U+3000, the ideographic space, is trimmed too. Its first UTF-8 byte is 0xe3, which is how the
  // loop knows the one entry that should give EUR.
  for (const char* ok : {" usd ", "usd", "Usd", "\u3000eur\n"}) EXPECT_EQ(normalize_fx_base(std::string(ok)).value_or(""), ok[0] == '\xe3' ? "EUR" : "USD") << ok;
  // "ußd" has three characters but upper-cases to the four letters "USSD". An empty string is
  // refused, unlike a missing base, which means CNY.
  for (const char* bad : {"", "   ", "us", "usdx", "us1", "äöü", "ußd", "u d"})
    EXPECT_EQ(normalize_fx_base(std::string(bad)), std::unexpected("invalid_base")) << bad;
  // Full upper-casing may make three ASCII letters of two characters.
  EXPECT_EQ(normalize_fx_base(std::string("ßa")), "SSA");
}

class LoadFxRatesTest : public ::testing::Test {
 protected:
  json load(std::string_view base = "CNY") { return load_fx_rates(agent_, fx_.services(), base); }
  // The calls are grouped by server, not by time, so a list shows the order within one server
  // only.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& c : fx_.primary.calls()) out.push_back("primary " + c.path);
    for (const auto& c : fx_.cdn.calls()) out.push_back("cdn " + c.path);
    return out;
  }
  FakeFxSources fx_;
  http::Agent agent_ = http::build_http_agent(accounts::EffectiveProxy::direct(), 5, 5);
};

TEST_F(LoadFxRatesTest, ThePrimaryServiceAnswersFirst) {
  fx_.publish_primary("CNY", {{"USD", 0.14}, {"CNY", 3}, {"EUR", "0.13"}});
  const auto r = load();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["base"], "CNY");
  EXPECT_EQ(r["cached"], false);
  // The source is the host that answered, here the loopback address of the fake.
  EXPECT_EQ(r["source"], "127.0.0.1");
  EXPECT_EQ(r["rates"], (json{{"CNY", 1.0}, {"EUR", 0.13}, {"USD", 0.14}}));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(r["updatedAt"].get<std::int64_t>() - now), 60000);
  // The first 22 characters end just after the key "cached", which pins the sorted key order.
  EXPECT_EQ(r.dump().substr(0, 22), R"({"base":"CNY","cached")");
  EXPECT_EQ(asked(), std::vector<std::string>{"primary /v6/latest/CNY"});

  // A failed result with rates still counts.
  fx_.publish_primary("USD", {{"EUR", 0.9}}, "error");
  EXPECT_EQ(load("USD")["rates"], (json{{"EUR", 0.9}, {"USD", 1.0}}));
}

TEST_F(LoadFxRatesTest, TheCdnFilesStandInWhenThePrimaryGivesNothingUsable) {
  const std::string min = "/npm/currency-api@latest/v1/currencies/cny.min.json";
  const std::string full = "/npm/currency-api@latest/v1/currencies/cny.json";
  fx_.publish_cdn("cny.json", 200, {{"date", "2026-12-14"}, {"cny", {{"usd", 0.14}, {"eur", "0.13"}}}});

  // No primary answer at all (404), then the min file 404: the full file.
  auto r = load();
  EXPECT_EQ(r["source"], "jsdelivr-currency-api");
  EXPECT_EQ(r["rates"], (json{{"CNY", 1.0}, {"EUR", 0.13}, {"USD", 0.14}}));
  EXPECT_EQ(asked(), (std::vector<std::string>{"primary /v6/latest/CNY", "cdn " + min, "cdn " + full}));

  // An error with no rates, or the base alone: not usable.
  fx_.publish_primary("CNY", json::object(), "error");
  EXPECT_EQ(load()["source"], "jsdelivr-currency-api");
  fx_.publish_primary("CNY", {{"CNY", 1}});
  // Neither unusable primary answer changed the outcome, since a table holding nothing but the
  // base converts nothing.
  EXPECT_EQ(load()["source"], "jsdelivr-currency-api");

  // The min file keyed by the upper-case base.
  fx_.publish_cdn("cny.min.json", 200, {{"CNY", {{"usd", 0.2}}}});
  // The min file is asked before the full one, so its 0.2 hides the 0.14 still published there.
  EXPECT_EQ(load()["rates"], (json{{"CNY", 1.0}, {"USD", 0.2}}));
  // The first present key decides: a lower-case key that is not an object
  // fails this file, the next file is asked.
  fx_.publish_cdn("cny.min.json", 200, {{"cny", "x"}, {"CNY", {{"usd", 0.2}}}});
  EXPECT_EQ(load()["rates"]["USD"], 0.14);
}

TEST_F(LoadFxRatesTest, AllSourcesFailing) {
  // The body would be usable, so it is the status 500 that rules this file out. The next file is a
  // 200 without a "cny" key at its top level.
  fx_.publish_cdn("cny.min.json", 500, {{"cny", {{"usd", 1}}}});
  fx_.publish_cdn("cny.json", 200, {{"rates", {{"cny", 1}}}});
  EXPECT_EQ(load(), (json{{"ok", false}, {"error", "rate_fetch_failed"}}));
  EXPECT_EQ(asked().size(), 3u);
}

TEST(FetchFxRatesCommand, CallerBaseAndAnswer) {
  FakeFxSources fx;
  fx.publish_primary("CNY", {{"USD", 0.14}});
  fx.publish_primary("USD", {{"EUR", 0.9}});
  vb::testing::TestApp t(fx.services());
  using vb::testing::call_command;
  auto r = call_command(t.app(), "fetch_fx_rates", json::object(), "wa-a");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["base"], "CNY");
  r = call_command(t.app(), "fetch_fx_rates", {{"base", " usd "}}, "wa-a");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["rates"]["EUR"], 0.9);

  const std::pair<json, std::string> refused[] = {
      {{{"base", "usdx"}}, "invalid_base"},
      {{{"base", 5}}, "invalid args `base` for command `fetch_fx_rates`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [args, error] : refused) {
    auto e = call_command(t.app(), "fetch_fx_rates", args, "wa-a");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, error);
  }
  // The same empty arguments succeed from "wa-a", so the refusal depends on the window label
  // alone.
  for (const char* label : {"settings", "wa-content", "wa-call-2"}) {
    auto e = call_command(t.app(), "fetch_fx_rates", json::object(), label);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "forbidden");
  }
  // The CDN has nothing published here, so an empty primary table makes every source fail. That is
  // still a successful command whose value says ok is false, whereas a bad base is a command
  // error.
  fx.publish_primary("EUR", json::object());
  auto failed = call_command(t.app(), "fetch_fx_rates", {{"base", "eur"}}, "wa-a");
  ASSERT_TRUE(failed);
  EXPECT_EQ(json(*failed), (json{{"ok", false}, {"error", "rate_fetch_failed"}}));
}

}  // namespace
}  // namespace vb::fx
