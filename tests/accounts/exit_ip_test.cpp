#include "accounts/exit_ip.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "fakes/httplib_fake.h"
#include "fakes/net_servers.h"

namespace vb::accounts {
namespace {

using json = nlohmann::json;

// A geolocation service ("/") and an echo service ("/?format=json") on one
// loopback server; each answers the queued replies in turn, then the last
// one again.
class IpServices {
 public:
  struct Reply {
    int status;
    std::string body;
  };
  IpServices() {
    server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      const bool echo = req.get_param_value("format") == "json";
      std::lock_guard lock(mu_);
      auto& queue = echo ? echo_ : geo_;
      ++(echo ? echo_hits_ : geo_hits_);
      via_.push_back(req.get_header_value("Via"));
      const Reply r = queue.empty() ? Reply{404, ""} : queue.front();
      if (queue.size() > 1) queue.pop_front();
      res.status = r.status;
      res.set_content(r.body, "text/plain");
    });
    port_ = vb::testing::httplib_fake::start(server_, thread_, "test server");
  }
  ~IpServices() {
    server_.stop();
    thread_.join();
  }
  void geo(std::vector<Reply> replies) { geo_.assign(replies.begin(), replies.end()); }
  void echo(std::vector<Reply> replies) { echo_.assign(replies.begin(), replies.end()); }
  config::ServiceConfig config() const {
    config::ServiceConfig c;
    c.ip_geolocation_origin = "http://127.0.0.1:" + std::to_string(port_);
    c.public_ip_echo_origin = "http://127.0.0.1:" + std::to_string(port_) + "/";
    return c;
  }
  int geo_hits() const { return geo_hits_; }
  int echo_hits() const { return echo_hits_; }
  std::vector<std::string> via() const {
    std::lock_guard lock(mu_);
    return via_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::deque<Reply> geo_, echo_;
  int geo_hits_ = 0, echo_hits_ = 0;
  std::vector<std::string> via_;
};

TEST(ParseIpInfo, ReadsTheFormsOfTheServices) {
  const json full = {{"ip", " 203.0.113.7 "}, {"country", "Germany"}, {"country_code", "DE"}, {"city", "Berlin"},
                     {"region", "Land Berlin"}, {"connection", {{"isp", "Example Net"}, {"org", "Other"}}}};
  const auto r = parse_ip_info(full.dump());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.ip, "203.0.113.7");
  EXPECT_EQ(r.country, "Germany");
  EXPECT_EQ(r.country_code, "DE");
  EXPECT_EQ(r.city, "Berlin");
  EXPECT_EQ(r.region, "Land Berlin");
  EXPECT_EQ(r.isp, "Example Net");
  EXPECT_EQ(r.error, std::nullopt);

  struct Case {
    std::string body;
    bool ok;
    std::optional<std::string> ip, country, code, isp, error;
  };
  const Case cases[] = {
      {R"({"query":"1.2.3.4","countryName":"DE"})", true, "1.2.3.4", "DE", std::nullopt, std::nullopt, std::nullopt},
      {R"({"ipAddress":"1.2.3.4","country":"Germany"})", true, "1.2.3.4", "Germany", std::nullopt, std::nullopt,
       std::nullopt},
      {R"({"ip":"1.2.3.4","org":"Org A","isp":"  "})", true, "1.2.3.4", std::nullopt, std::nullopt, "Org A",
       std::nullopt},
      {R"({"ip":"1.2.3.4","connection":{"org":"Conn Org"}})", true, "1.2.3.4", std::nullopt, std::nullopt,
       "Conn Org", std::nullopt},
      {R"({"ip":12345,"country":"FR"})", false, std::nullopt, "FR", "FR", std::nullopt, "empty_ip"},
      {R"({"success":false,"message":"Reserved range"})", false, {}, {}, {}, {}, "Reserved range"},
      {R"({"success":false})", false, {}, {}, {}, {}, "geo_lookup_failed"},
      {"   \n", false, {}, {}, {}, {}, "empty_ip"},
      {"42", false, {}, {}, {}, {}, "empty_ip"},
      {"198.51.100.4\n", true, "198.51.100.4", {}, {}, {}, std::nullopt},
      {" 2001:db8::1 ", true, "2001:db8::1", {}, {}, {}, std::nullopt},
      {"<html><body>Sign in to the hotel network</body></html>", false, {}, {}, {}, {}, "invalid_ip"},
      {"1.2.3.4 5.6.7.8", false, {}, {}, {}, {}, "invalid_ip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto p = parse_ip_info(c.body);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.ip, c.ip);
    EXPECT_EQ(p.country, c.country);
    EXPECT_EQ(p.country_code, c.code);
    EXPECT_EQ(p.isp, c.isp);
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(RouteLabel, NamesTheRouteWithoutCredentials) {
  EXPECT_EQ(route_label(EffectiveProxy::direct()), "direct");
  EXPECT_EQ(route_label(EffectiveProxy::system(std::nullopt)), "system(none)");
  EXPECT_EQ(route_label(EffectiveProxy::system(ProxyEndpoint{ProxyScheme::http, "h", 3128, "u", "p"})),
            "system(h:3128)");
  EXPECT_EQ(route_label(EffectiveProxy::custom(ProxyEndpoint{ProxyScheme::https, " p.example ", 443, "u", "pw"})),
            "https://p.example:443");
}

TEST(ExitIpLookup, FallsBackToTheEchoServiceAsThePartSays) {
  IpServices s;
  // Refused by the geolocation service, answered by the echo service.
  s.geo({{200, R"({"success":false,"message":"Reserved range"})"}});
  s.echo({{200, R"({"ip":"198.51.100.9"})"}});
  auto r = exit_ip_lookup_job(s.config(), EffectiveProxy::direct());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.ip, "198.51.100.9");
  EXPECT_EQ(r.country, std::nullopt);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.via, "direct");

  // Both fail: the two texts, and one more try of the echo service.
  IpServices down;
  down.geo({{500, "x"}});
  down.echo({{503, "x"}, {502, "x"}});
  r = exit_ip_lookup_job(down.config(), EffectiveProxy::system(std::nullopt));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "HTTP status 500; fallback: HTTP status 503");
  EXPECT_EQ(down.echo_hits(), 2);
  EXPECT_EQ(r.via, "system(none)");

  IpServices recovers;
  recovers.geo({{500, "x"}});
  recovers.echo({{503, "x"}, {200, "203.0.113.5\n"}});
  r = exit_ip_lookup_job(recovers.config(), EffectiveProxy::direct());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.ip, "203.0.113.5");
  EXPECT_EQ(r.error, std::nullopt);

  // The geolocation service fails and the echo answers nothing usable: the
  // geolocation's failure is the error.
  IpServices portal;
  portal.geo({{500, "x"}});
  portal.echo({{200, "<html>captive portal</html>"}});
  r = exit_ip_lookup_job(portal.config(), EffectiveProxy::direct());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "HTTP status 500");
  EXPECT_EQ(r.ip, std::nullopt);

  IpServices numeric;
  numeric.geo({{200, R"({"ip":5,"country":"JP"})"}});
  numeric.echo({{200, "not an address"}});
  r = exit_ip_lookup_job(numeric.config(), EffectiveProxy::direct());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "empty_ip");
  EXPECT_EQ(r.country_code, "JP");
  EXPECT_EQ(numeric.echo_hits(), 1);

  EXPECT_EQ(json_write::compact(proxy_check_to_json(r)).substr(0, 17), R"({"ok":false,"ms":)");
}

TEST(ExitIpLookup, GoesThroughTheProxyUnderTestAndNeverAroundIt) {
  IpServices s;
  s.geo({{200, R"({"ip":"192.0.2.1","country":"NL","isp":"Proxy Net"})"}});
  testing::Socks5Server socks("user", "pw");
  const auto proxy = EffectiveProxy::custom(ProxyEndpoint{ProxyScheme::socks5, "127.0.0.1",
                                                          static_cast<std::uint16_t>(socks.port()), "user", "pw"});
  auto r = exit_ip_lookup_job(s.config(), proxy);
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.isp, "Proxy Net");
  EXPECT_EQ(r.via, "socks5://127.0.0.1:" + std::to_string(socks.port()));
  EXPECT_EQ(socks.requests().size(), 1u);

  // A proxy that refuses the login: not ok, and nothing went out directly.
  const auto refused = EffectiveProxy::custom(ProxyEndpoint{ProxyScheme::socks5, "127.0.0.1",
                                                            static_cast<std::uint16_t>(socks.port()), "user", "bad"});
  const int geo_before = s.geo_hits(), echo_before = s.echo_hits();
  r = exit_ip_lookup_job(s.config(), refused);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error->find("; fallback: "), std::string::npos) << *r.error;
  EXPECT_EQ(s.geo_hits(), geo_before);
  EXPECT_EQ(s.echo_hits(), echo_before);
}

}  // namespace
}  // namespace vb::accounts
