/*
 * Checks the helpers that build cloud addresses, decide which of them may be used, and turn
 * answers into values or errors. They are tested without a network: each case passes text or JSON
 * in and compares the result. The error tests build on each other, since http_error produces the
 * CloudError that is_auth_error then judges by its status and the service's own fields.
 */
#include "membership/cloud_api.h"

#include <gtest/gtest.h>

namespace vb::membership {
namespace {

TEST(JoinApiUrl, TrimsTheBaseAndJoinsOnce) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"  https://c.example/ ", "/auth/login", "https://c.example/api/auth/login"},
      {"https://c.example///", "//user/status", "https://c.example/api/user/status"},
      {"https://c.example/api/", "user/status", "https://c.example/api/user/status"},
      {"https://c.example/api", "/user/status", "https://c.example/api/user/status"},
      {"https://c.example/API", "user/status", "https://c.example/API/api/user/status"},
      {"https://c.example/v2/api", "x", "https://c.example/v2/api/x"},
      {"/api", "x", "/api/x"},
      {"api", "x", "api/api/x"},
      {"", "x", "/api/x"},
      {"https://c.example", " a b", "https://c.example/api/ a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_api_url(c.base, c.path), c.url) << c.base << " + " << c.path;
}

TEST(CloudUrlAllowed, HttpsEverywherePlainHttpOnlyOnLoopback) {
  // The scheme is compared without regard to case, and the whole 127 range counts as loopback, not
  // just 127.0.0.1.
  for (const char* ok : {"https://c.example/api/x", "HTTPS://C.EXAMPLE", "http://127.0.0.1:8080/api/x",
                         "http://127.9.9.9/", "http://localhost:1/", "http://[::1]:99/api"})
    EXPECT_TRUE(cloud_url_allowed(ok)) << ok;
  // Two hosts merely begin like a loopback name, so a prefix comparison would let them through.
  // The last address has the right scheme but an empty host.
  for (const char* bad : {"http://c.example/api/x", "http://10.0.0.1/", "http://127.0.0.1.example/",
                          "http://localhost.example/", "ftp://c.example/", "/api/x", "", "c.example/api",
                          "https:///api/x"})
    EXPECT_FALSE(cloud_url_allowed(bad)) << bad;
}

TEST(HttpError, TextsFollowTheErrorCodeAndMessage) {
  struct Case {
    std::uint16_t status;
    json answer;
    const char* text;
  };
  // A non-empty string error_code replaces the "HTTP status" prefix. A string message is used even
  // when empty, which gives "E_DB: ", while a missing or non-string one becomes "request failed".
  // Answers that are not objects yield neither field.
  const Case cases[] = {
      {401, {{"message", "session logged out"}}, "HTTP 401: session logged out"},
      {500, {{"error_code", "E_DB"}, {"message", ""}}, "E_DB: "},
      {500, {{"error_code", ""}, {"message", "db down"}}, "HTTP 500: db down"},
      {502, {{"raw", "<html>Bad gateway</html>"}}, "HTTP 502: request failed"},
      {404, {{"error_code", "nope"}, {"message", 3}}, "nope: request failed"},
      {409, {{"error_code", 7}, {"message", "taken"}}, "HTTP 409: taken"},
      {400, json::array({1, 2}), "HTTP 400: request failed"},
      {403, "forbidden", "HTTP 403: request failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_error_message(c.status, c.answer), c.text) << c.answer;

  const auto e = http_error(500, {{"error_code", "E_DB"}, {"message", "down"}});
  EXPECT_EQ(e, (CloudError{"E_DB: down", 500, "E_DB", "down"}));
}

TEST(IsAuthError, DecidesOnStatusAndTheServicesOwnWords) {
  EXPECT_TRUE(is_auth_error(http_error(401, json::object())));
  EXPECT_TRUE(is_auth_error(http_error(401, {{"message", "anything"}})));
  EXPECT_TRUE(is_auth_error(http_error(200, {{"message", "Session logged out"}})));
  EXPECT_TRUE(is_auth_error(http_error(403, {{"error_code", "UNAUTHORIZED"}})));
  EXPECT_TRUE(is_auth_error(http_error(400, {{"message", "Invalid access token"}})));
  EXPECT_TRUE(is_auth_error(http_error(400, {{"error_code", "token_invalid"}})));

  EXPECT_FALSE(is_auth_error(http_error(403, {{"message", "plan expired"}})));
  // The digits 401 inside a message do not count, only a real 401 status. In the next case neither
  // "invalid" nor a code that merely contains "token" is enough.
  EXPECT_FALSE(is_auth_error(http_error(500, {{"message", "order 401 not found"}})));
  EXPECT_FALSE(is_auth_error(http_error(400, {{"message", "invalid email"}, {"error_code", "bad_token_format_x"}})));
  // A transport failure never is, whatever its description holds.
  EXPECT_FALSE(is_auth_error(CloudError{"request failed: connect to 10.0.0.1:401 refused", 0, "", ""}));
  EXPECT_FALSE(is_auth_error(CloudError{"request failed: unauthorized proxy", 0, "", ""}));
  // The text alone does not count: only the status and the service's fields.
  EXPECT_FALSE(is_auth_error(CloudError{"HTTP 401: x", 500, "", "x"}));
}

TEST(JsonText, NonEmptyTextAndStringValue) {
  // Text is trimmed first and then compared with "null" in any letter case, so " NuLl " counts as
  // absent, just like blank text, numbers and a real null.
  const json v = {{"a", "  word  "}, {"b", " NuLl "}, {"c", "   "}, {"d", ""}, {"e", 5}, {"f", nullptr}};
  EXPECT_EQ(json_nonempty_text(v, "a"), "word");
  for (const char* key : {"b", "c", "d", "e", "f", "missing"}) EXPECT_EQ(json_nonempty_text(v, key), std::nullopt) << key;
  EXPECT_EQ(json_nonempty_text(json::array({"a"}), "0"), std::nullopt);

  // Unlike the lookup above, this one keeps spaces and empty strings as they are.
  EXPECT_EQ(json_string_value(json(" x ")), " x ");
  EXPECT_EQ(json_string_value(json("")), "");
  EXPECT_EQ(json_string_value(json(1)), std::nullopt);
  EXPECT_EQ(json_string_value(json(nullptr)), std::nullopt);
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("a+b c@d.e-f_g~h"), "a%2Bb%20c%40d.e-f_g~h");
  EXPECT_EQ(percent_encode("AZaz09"), "AZaz09");
  // The accented letter is two bytes in UTF-8 and each byte is encoded separately, giving %C3%A9.
  EXPECT_EQ(percent_encode("é/:%?&="), "%C3%A9%2F%3A%25%3F%26%3D");
  // The explicit length keeps the zero byte from ending the string. The second byte must be
  // treated as unsigned to come out as %FF.
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(ParseAnswerBody, JsonOrRaw) {
  EXPECT_EQ(parse_answer_body(R"({"a":1})"), (json{{"a", 1}}));
  EXPECT_EQ(parse_answer_body(" 3 "), json(3));
  EXPECT_EQ(parse_answer_body(""), (json{{"raw", ""}}));
  EXPECT_EQ(parse_answer_body("<html>"), (json{{"raw", "<html>"}}));
  EXPECT_EQ(parse_answer_body(R"({"a":1} x)"), (json{{"raw", R"({"a":1} x)"}}));
  // Brackets nested 10,000 deep are well-formed JSON, yet they come back as raw text, so nesting
  // is limited somewhere below that depth.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(parse_answer_body(deep), (json{{"raw", deep}}));
}

}  // namespace
}  // namespace vb::membership
