/*
 * Runs the HTTP client against real servers on the loopback interface: an httplib origin, servers
 * that stay silent or cannot be connected to, and HTTP, HTTPS and SOCKS5 proxies. Most tests build
 * an agent from a proxy choice, a connect and a read time-out and optional settings, send a
 * request and read back what arrived, often as the JSON that /echo makes of the request. Counters
 * on the servers' side then show what the answer alone cannot: that a request never arrived, or
 * that a connection was shared. Errors before an answer come back in the result, while a body that
 * fails later leaves a response whose text() fails.
 */
#include "http/http_client.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/text.h"
#include "fakes/httplib_fake.h"
#include "fakes/net_servers.h"
#include "fakes/temp_env.h"

namespace vb::http {
namespace {

using accounts::EffectiveProxy;
using accounts::ProxyEndpoint;
using accounts::ProxyScheme;
using json = nlohmann::json;
using vb::testing::ScopedEnv;
using vb::testing::TempDir;
using Clock = std::chrono::steady_clock;

// A loopback origin with the routes the tests need; plain HTTP, or HTTPS
// with the given certificate.
class Origin {
 public:
  // With a certificate, dir must be given as well, since the certificate and key are written there
  // for SSLServer to load by path. The directory has to exist when the constructor runs.
  explicit Origin(const testing::TestCertificate* cert = nullptr, const TempDir* dir = nullptr) {
    if (cert) {
      const auto files = testing::write_certificate_files(*cert, dir->path()).value();
      server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
      scheme_ = "https";
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    // SSLServer derives from Server, so the routes below are the same for both schemes.
    auto& s = *server_;
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) { echo(req, res); });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) { echo(req, res); });
    // Counts down to zero, so /redirect/4 answers with four redirects and then "done".
    s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("done", "text/plain");
      res.set_redirect("/redirect/" + std::to_string(n - 1), 302);
    });
    s.Get("/to-echo", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
    // A redirect to the URL in ?to= (another origin's), with the status in ?status=.
    const auto away = [](const httplib::Request& req, httplib::Response& res) {
      // The target is read from the query unescaped by the tests, which works as long as it holds
      // no "&" of its own.
      res.set_redirect(req.get_param_value("to"), std::stoi(req.get_param_value("status")));
    };
    s.Get("/away", away);
    s.Post("/away", away);
    s.Options("/away", away);
    s.Options("/echo", [this](const httplib::Request& req, httplib::Response& res) { echo(req, res); });
    s.Post(R"(/status-redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/echo", std::stoi(req.matches[1]));
    });
    s.Get(R"(/status-redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/echo", std::stoi(req.matches[1]));
    });
    s.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    s.Get("/not-found", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("missing", "text/plain");
    });
    s.Get("/bad-utf8", [](const httplib::Request&, httplib::Response& res) {
      // The literal is split because "\xffb" would be read as one hex escape. The last two bytes
      // begin a three-byte character that never ends.
      res.set_content("a\xff" "b\xe6\x97", "text/plain");
    });
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      // The provider is called again after each write with the number of bytes sent so far. Offset
      // 0 sends ten bytes, and the next call, at offset 10, is the stall.
      res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("first part", 10);
        // Waits up to 60 times 50 ms, three seconds in all, in short steps so that the destructor
        // is not held up. A test that wants a read time-out here must set one below three seconds.
        for (int i = 0; i < 60 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.done();
        return true;
      });
    });
    // Starting comes last, when all routes are in place, and yields the port that url() needs.
    port_ = vb::testing::httplib_fake::start(s, thread_, "origin");
  }
  // The flag goes first so that a stalled handler returns, then the server stops and its thread is
  // joined. The handlers use this object, so none may outlive its members.
  ~Origin() {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_) + path;
  }
  // Counts requests that reached echo() only, as the other routes record nothing. The lock is
  // needed because handlers run on the server's threads.
  int hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& p : paths_) n += p == path;
    return n;
  }

 private:
  void echo(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      paths_.push_back(req.path);
    }
    // The number of User-Agent headers is reported beside the value, because reading the value
    // alone would not reveal a second one.
    json out = {{"method", req.method},
                {"body", req.body},
                {"ua", req.get_header_value("User-Agent")},
                {"ua_count", req.get_header_value_count("User-Agent")},
                {"via", req.get_header_value("Via")},
                {"auth", req.get_header_value("Authorization")},
                {"content_type", req.get_header_value("Content-Type")},
                {"headers", json::object()}};
    // Names are lower-cased so that tests can look them up whatever case the client sent. Of a
    // repeated header one value is kept.
    for (const auto& [name, value] : req.headers) out["headers"][text::ascii_lower(name)] = value;
    res.set_content(out.dump(), "application/json");
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

// Records a test failure and returns a null value when the request failed, so the caller's own
// checks still run. A body that is not JSON becomes a discarded value instead of an exception.
json echo_of(const Result<Response>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  if (!r) return json();
  EXPECT_EQ(r->status, 200);
  return json::parse(r->body, nullptr, false);
}

// The port is narrowed to 16 bits, so callers must pass 0 to 65535.
ProxyEndpoint endpoint(ProxyScheme scheme, std::string host, int port, std::string user = {}, std::string pw = {}) {
  return ProxyEndpoint{scheme, std::move(host), static_cast<std::uint16_t>(port), std::move(user), std::move(pw)};
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(ProxyUrl, FormsTheUrlFromTheEndpoint) {
  struct Case {
    EffectiveProxy proxy;
    std::optional<std::string> url;
  };
  // Host and user are trimmed, the password is not: " p w " becomes "%20p%20w%20". A user of
  // blanks alone drops the whole login, password included, while an empty password after a real
  // user keeps its colon.
  const Case cases[] = {
      {EffectiveProxy::direct(), std::nullopt},
      {EffectiveProxy::system(std::nullopt), std::nullopt},
      {EffectiveProxy::system(endpoint(ProxyScheme::http, "10.0.0.1", 3128)), "http://10.0.0.1:3128"},
      {EffectiveProxy::custom(endpoint(ProxyScheme::socks5, " proxy.example ", 1080, "a b@c", "")),
       "socks5://a%20b%40c:@proxy.example:1080"},
      {EffectiveProxy::custom(endpoint(ProxyScheme::https, "h", 443, "   ", "secret")), "https://h:443"},
      {EffectiveProxy::custom(endpoint(ProxyScheme::http, "h", 8080, " u ", " p w ")), "http://u:%20p%20w%20@h:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_url(c.proxy), c.url);

  // Only letters, digits and "-._~" stay as they are. Other characters are encoded byte by byte,
  // so the two UTF-8 bytes of é give two escapes.
  const std::pair<const char*, const char*> enc[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {" ", "%20"}, {"@", "%40"}, {":", "%3A"},
      {"%", "%25"},                 {"/", "%2F"}, {"\xc3\xa9", "%C3%A9"}, {"a+b", "a%2Bb"},
  };
  for (const auto& [in, out] : enc) EXPECT_EQ(percent_encode_userinfo(in), out) << in;
}

TEST(HttpClient, SendsTheFixedUserAgentUnlessTheRequestHasItsOwnAndIgnoresProxyVariables) {
  // The variables point at port 1 of this machine, so a client that obeyed them would miss the
  // origin and fail the test.
  ScopedEnv a("http_proxy", "http://127.0.0.1:1"), b("HTTP_PROXY", "http://127.0.0.1:1"),
      c("ALL_PROXY", "socks5://127.0.0.1:1");
  Origin origin;
  const Agent agent = build_http_agent(EffectiveProxy::system(std::nullopt), 5, 5);
  EXPECT_FALSE(agent.uses_proxy());
  auto plain = echo_of(agent.get(origin.url("/echo")));
  // Pins the length so that an unintended edit of the constant shows up, which comparing it with
  // itself on the next line would not reveal.
  EXPECT_EQ(kUserAgent.size(), 111u);
  EXPECT_EQ(plain["ua"], std::string(kUserAgent));
  EXPECT_EQ(plain["ua_count"], 1);

  Request own;
  own.url = origin.url("/echo");
  own.headers = {{"User-Agent", "mine/1.0"}};
  auto mine = echo_of(agent.send(own));
  EXPECT_EQ(mine["ua"], "mine/1.0");
  // The caller's header takes the place of the fixed one and is not sent beside it.
  EXPECT_EQ(mine["ua_count"], 1);
}

TEST(HttpClient, AnswersOfEveryStatusComeBackAndTextIsMadeValid) {
  Origin origin;
  const Agent agent = build_http_agent(EffectiveProxy::direct(), 5, 5);
  auto missing = agent.get(origin.url("/not-found"));
  ASSERT_TRUE(missing);
  // An error status is an answer like any other; only a request that got no answer is an error.
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->text().value(), "missing");
  EXPECT_EQ(missing->header("content-type"), "text/plain");
  auto bad = agent.get(origin.url("/bad-utf8"));
  ASSERT_TRUE(bad);
  // The lone 0xff and the cut-off character each become one U+FFFD, so the two leftover bytes
  // count as a single error.
  EXPECT_EQ(bad->text().value(), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(HttpClient, FollowsFourRedirectsInARowAndRefusesTheFifth) {
  Origin origin;
  const Agent agent = build_http_agent(EffectiveProxy::direct(), 5, 5);
  auto four = agent.get(origin.url("/redirect/4"));
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_EQ(four->status, 200);
  EXPECT_EQ(four->body, "done");
  // The response carries the URL that finally answered, not the one asked for.
  EXPECT_EQ(four->url, origin.url("/redirect/0"));
  auto five = agent.get(origin.url("/redirect/5"));
  ASSERT_FALSE(five);
  // Too many redirects fail the request as a whole; the last 302 is not handed back.
  EXPECT_EQ(five.error().code, Errc::network);
  EXPECT_NE(five.error().message.find("redirect"), std::string::npos);
}

// What a caller's header does on a redirect: only a few harmless ones
// travel to another origin (here the same host on another port); within the
// origin, all but Authorization do.
TEST(HttpClient, RedirectsKeepCredentialsWithTheirOriginAndFollowTheMethodRule) {
  Origin origin, other;
  const Agent agent = build_http_agent(EffectiveProxy::direct(), 5, 5);
  struct Case {
    const char* name;
    const char* value;
    bool same_origin;   // arrives after a redirect within the origin
    bool other_origin;  // arrives after a redirect to another origin
  };
  const Case cases[] = {
      {"Authorization", "Bearer t0ken", false, false},
      {"Cookie", "BAIDUID=secret:FG=1", true, false},
      {"X-Goog-API-Key", "goog-key", true, false},
      {"Acs-Token", "acs-token", true, false},
      {"X-Device-Id", "device-1", true, false},
      {"Origin", "https://translator.example", true, false},
      {"Referer", "https://translator.example/", true, false},
      {"Content-Type", "application/json", true, false},  // no body travels with a GET
      {"Accept", "text/event-stream", true, true},
      {"Accept-Language", "de-DE", true, true},
      {"User-Agent", "mine/1.0", true, true},
  };
  Request request;
  for (const auto& c : cases) request.headers.push_back({c.name, c.value});
  // Sends the same full set of headers to each URL, so the three results differ only by the route
  // taken.
  const auto arrived = [&](const std::string& url) {
    request.url = url;
    return echo_of(agent.send(request))["headers"];
  };
  // The control case: without it, a header the client never sends at all would look like one
  // dropped on the redirect.
  const json direct = arrived(origin.url("/echo"));
  const json within = arrived(origin.url("/to-echo"));
  for (const auto status : {"302", "307"}) {
    const json across = arrived(origin.url("/away?status=" + std::string(status) + "&to=" + other.url("/echo")));
    for (const auto& c : cases) {
      const auto name = text::ascii_lower(c.name);
      // value() gives an empty string for a missing header, so "did not arrive" and "arrived
      // empty" compare alike. Every value in the table is non-empty, which keeps the two outcomes
      // apart.
      EXPECT_EQ(direct.value(name, ""), c.value) << c.name;
      EXPECT_EQ(within.value(name, ""), c.same_origin ? c.value : "") << c.name << " within the origin";
      EXPECT_EQ(across.value(name, ""), c.other_origin ? c.value : "") << c.name << " to another origin, " << status;
    }
  }
  // A body that goes along keeps its type (the test server reads no body
  // of an OPTIONS request).
  Request options;
  // OPTIONS is used because a 307 for it is followed with its method unchanged, unlike the POST
  // further down. The type must survive the change of origin here although the table drops it for
  // a GET.
  options.method = "OPTIONS";
  options.url = origin.url("/away?status=307&to=" + other.url("/echo"));
  options.headers = {{"Content-Type", "text/plain"}, {"Cookie", "a=b"}};
  options.body = "kept";
  const json typed = echo_of(agent.send(options));
  EXPECT_EQ(typed["method"], "OPTIONS");
  EXPECT_EQ(typed["content_type"], "text/plain");
  EXPECT_FALSE(typed["headers"].contains("cookie"));

  Request post;
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"Content-Type", "application/json"}};
  // These three turn a POST into a GET, and the body goes together with the header that described
  // it.
  for (int status : {301, 302, 303}) {
    post.url = origin.url("/status-redirect/" + std::to_string(status));
    auto e = echo_of(agent.send(post));
    EXPECT_EQ(e["method"], "GET") << status;
    EXPECT_EQ(e["body"], "") << status;
    EXPECT_EQ(e["content_type"], "") << status;
  }
  // Following these would mean sending the POST body a second time, so the caller gets the
  // redirect itself. A GET with the same status is followed.
  for (int status : {307, 308}) {
    post.url = origin.url("/status-redirect/" + std::to_string(status));
    auto kept = agent.send(post);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, status);  // returned as it is
    EXPECT_EQ(echo_of(agent.get(origin.url("/status-redirect/" + std::to_string(status))))["method"], "GET");
  }
}

TEST(HttpClient, ReadsABodyOfExactlyTenMebibytesAndRefusesOneByteMore) {
  Origin origin;
  const Agent agent = build_http_agent(EffectiveProxy::direct(), 5, 5);
  // The limit is inclusive: 10 x 1024 x 1024 = 10485760 bytes still arrive whole.
  auto exact = agent.get(origin.url("/size/" + std::to_string(kMaxBodyBytes)));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_FALSE(exact->body_error);
  EXPECT_EQ(exact->text()->size(), 10485760u);

  auto over = agent.get(origin.url("/size/" + std::to_string(kMaxBodyBytes + 1)));
  // The status line and headers were read, so the request succeeds and the excess shows only when
  // the text is asked for.
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 200);
  auto text = over->text();
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message.find("10485760"), std::string::npos) << text.error().message;
}

// Each time-out bounds its own wait, not the other's: a server that accepts
// and then says nothing fails after the read time-out, one whose connection
// is never established after the connect time-out. The other time-out is a
// minute, so that a request it bounded would still be waiting when the
// test's generous wait for the answer gives up.
TEST(HttpClient, EachTimeOutBoundsItsOwnWait) {
  testing::SilentServer silent;
  testing::UnconnectableServer unconnectable;
  ASSERT_TRUE(silent.running());
  struct Case {
    const char* wait;
    int port;
    std::uint64_t connect_secs, read_secs;
  };
  // The rows swap the limits, one second against sixty. If the client applied the wrong one, the
  // answer would miss the 30-second wait below.
  const Case cases[] = {{"read", silent.port(), 60, 1}, {"connect", unconnectable.port(), 1, 60}};
  for (const auto& c : cases) {
    const Agent agent = build_http_agent(EffectiveProxy::direct(), c.connect_secs, c.read_secs);
    const auto start = Clock::now();
    // Runs in a task so that the test can stop waiting. A future from std::async waits for its
    // task when destroyed, and it is destroyed before the agent and start that the task refers to.
    auto asked = std::async(std::launch::async, [&] {
      auto r = agent.get("http://127.0.0.1:" + std::to_string(c.port) + "/");
      return std::pair{std::move(r), seconds_since(start)};
    });
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.wait;
    auto [r, took] = asked.get();
    ASSERT_FALSE(r) << c.wait;
    EXPECT_EQ(r.error().code, Errc::timeout) << c.wait;
    EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
    // The message opens with the phase that ran out, "read" or "connect", which tells the two
    // apart since both have the same code.
    EXPECT_TRUE(r.error().message.starts_with(c.wait)) << r.error().message;
    // Not given up before its own time-out.
    EXPECT_GE(took, 0.9) << c.wait;
  }
  // Only the first row contacts this server, so a count of one also shows that a timed-out request
  // is not tried again.
  EXPECT_EQ(silent.accepted(), 1);

  // A body that stops arriving half-way fails its reading the same way.
  Origin origin;
  // The read limit of one second is shorter than the three seconds the route stalls. Ten bytes and
  // the headers have come by then, so the error is in the body and not in the request.
  auto stalled = build_http_agent(EffectiveProxy::direct(), 6, 1).get(origin.url("/stall-body"));
  ASSERT_TRUE(stalled) << stalled.error().message;
  auto text = stalled->text();
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message.find("timed out"), std::string::npos) << text.error().message;
}

// A cancel ends the requests of its set wherever they wait, with an error
// and never an answer or a part of one: a server that takes the connection
// and says nothing (plain, or in the TLS handshake), and a body that stops
// half-way into its receiver. Later requests of the set fail before they
// are sent; another set's go on. The time-outs are a minute, past the
// test's hang guard.
TEST(HttpClient, ACancelEndsTheRequestsOfItsSetWithAnError) {
  testing::SilentServer silent;
  Origin origin;
  ASSERT_TRUE(silent.running());
  struct Row {
    const char* waits;
    std::string url;
    bool sink;
  };
  const std::string silent_at = "127.0.0.1:" + std::to_string(silent.port()) + "/";
  const Row rows[] = {{"for an answer", "http://" + silent_at, false},
                      {"in the handshake", "https://" + silent_at, false},
                      {"for the rest of a body", origin.url("/stall-body"), true}};
  // The silent server counts over all rows, so the expected number is carried along: 1, 2, and
  // still 2 for the last row, which uses the other server.
  int connections = 0;
  for (const auto& row : rows) {
    // Each row needs a set of its own, because a cancelled one cannot be used again.
    auto set = std::make_shared<Transfers>();
    const Agent agent = build_http_agent(EffectiveProxy::direct(), 60, 60, AgentOptions{.transfers = set});
    auto first_piece = std::make_shared<std::promise<void>>();
    Request request;
    request.url = row.url;
    if (row.sink) {
      // The sink may be called for several pieces, but a promise can be set only once; a second
      // set_value would throw. The flag lets just the first piece through, and returning true lets
      // the body go on.
      request.body_sink = [first_piece, got = false](const std::vector<Header>&, std::string_view) mutable {
        if (!std::exchange(got, true)) first_piece->set_value();
        return true;
      };
    }
    auto asked = std::async(std::launch::async, [&] {
      Failure why = Failure::none;
      auto r = agent.send(request, &why);
      return std::pair{std::move(r), why};
    });
    // Cancelled once the request waits where the row says.
    if (row.sink) {
      ASSERT_EQ(first_piece->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready) << row.waits;
    } else {
      // An accepted connection is the sign that the request is waiting. Cancelling earlier would
      // test a request that was not yet sent, which is the later case below.
      ++connections;
      const auto start = Clock::now();
      while (silent.accepted() < connections && seconds_since(start) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(silent.accepted(), connections) << row.waits << ": the request never reached the server";
    }
    set->cancel_all();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << row.waits << ": the cancel did not end the request";
    auto [r, why] = asked.get();
    // Checked before the error is read, since a partial body must not come back as a response.
    ASSERT_FALSE(r) << row.waits << ": an answer came with status " << r->status;
    EXPECT_EQ(r.error().code, Errc::cancelled) << row.waits << ": " << r.error().message;
    EXPECT_EQ(why, Failure::cancelled) << row.waits;
    EXPECT_EQ(failure_words(why), "cancelled");

    // The set stays cancelled: nothing more is sent.
    auto later = agent.get(row.url);
    ASSERT_FALSE(later) << row.waits;
    EXPECT_EQ(later.error().code, Errc::cancelled) << row.waits;
    EXPECT_EQ(silent.accepted(), connections) << row.waits;
    EXPECT_TRUE(set->cancelled());
  }
  // Another set's requests, the program's own among them, go on.
  EXPECT_FALSE(program_transfers()->cancelled());
  // Uses the same origin as the cancelled body, so the cancel has not disturbed the server for
  // others.
  auto other = build_http_agent(EffectiveProxy::direct(), 5, 5).get(origin.url("/echo"));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->status, 200);
}

TEST(HttpClient, TlsIsCheckedAgainstTheBuiltInRootsPlusTheGivenOnes) {
  TempDir dir;
  const auto cert = testing::make_test_certificate();
  Origin origin(&cert, &dir);
  // The certificate is made for the test, so no built-in root vouches for it and the handshake
  // fails.
  auto untrusted = build_http_agent(EffectiveProxy::direct(), 5, 5).get(origin.url("/echo"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().code, Errc::network);
  // The same request with the certificate added as a root succeeds, which shows that trust was the
  // only obstacle.
  auto trusted = build_http_agent(EffectiveProxy::direct(), 5, 5, {cert.cert_pem}).get(origin.url("/echo"));
  EXPECT_EQ(echo_of(trusted)["method"], "GET");
}

TEST(HttpClient, HttpProxyWithBasicAuthCarriesTheTraffic) {
  TempDir dir;
  testing::TinyProxy tiny(dir.path(), "vbuser", "vb.pass-1");
  ASSERT_TRUE(tiny.running()) << "tinyproxy did not start";
  Origin origin;
  const auto good = EffectiveProxy::custom(endpoint(ProxyScheme::http, "127.0.0.1", tiny.port(), "vbuser", "vb.pass-1"));
  const Agent agent = build_http_agent(good, 5, 5);
  EXPECT_TRUE(agent.uses_proxy());
  auto e = echo_of(agent.get(origin.url("/echo")));
  // The origin saw a Via header naming tinyproxy, which a direct request would not carry.
  EXPECT_NE(e["via"].get<std::string>().find("tinyproxy"), std::string::npos) << e;
  EXPECT_NE(tiny.log_text().find(origin.url("/echo")), std::string::npos);

  // An https origin is reached through a CONNECT tunnel.
  const auto cert = testing::make_test_certificate();
  Origin secure(&cert, &dir);
  // Inside the tunnel the proxy relays encrypted bytes and cannot add a header, so Via is empty
  // and the proxy's log has to show the route.
  auto tunnelled = build_http_agent(good, 5, 5, {cert.cert_pem}).get(secure.url("/echo"));
  EXPECT_EQ(echo_of(tunnelled)["via"], "");
  EXPECT_NE(tiny.log_text().find("CONNECT"), std::string::npos);

  const auto bad = EffectiveProxy::custom(endpoint(ProxyScheme::http, "127.0.0.1", tiny.port(), "vbuser", "wrong"));
  // The proxy turns the login down with an HTTP answer, which comes back as a response and not as
  // an error. The hit count stays at the one accepted request.
  auto refused = build_http_agent(bad, 5, 5).get(origin.url("/echo"));
  ASSERT_TRUE(refused);
  EXPECT_GE(refused->status, 400);
  EXPECT_EQ(origin.hits("/echo"), 1);
}

TEST(HttpClient, Socks5ProxyWithLoginResolvesNamesAtTheProxy) {
  // SOCKS5 credentials may hold any byte; the URL carries them encoded.
  const std::string user = "us er@:\xc3\xa9", password = "p@ss:w%rd/";
  testing::Socks5Server socks(user, password);
  ASSERT_TRUE(socks.running());
  Origin origin;
  const auto good = EffectiveProxy::custom(endpoint(ProxyScheme::socks5, " 127.0.0.1 ", socks.port(), user, password));
  // The origin is named "localhost" so that the proxy's record can tell a name passed on from an
  // address already resolved.
  auto e = echo_of(build_http_agent(good, 5, 5).get(origin.url("/echo", "localhost")));
  EXPECT_EQ(e["method"], "GET");
  ASSERT_EQ(socks.requests().size(), 1u);
  // The record holds the kind of address, the host and the port. The port is what follows the last
  // colon of the origin's URL, as the scheme has a colon too.
  EXPECT_EQ(socks.requests()[0], "domain:localhost:" + origin.url("").substr(origin.url("").rfind(':') + 1));

  const auto bad = EffectiveProxy::custom(endpoint(ProxyScheme::socks5, "127.0.0.1", socks.port(), user, "nope"));
  auto refused = build_http_agent(bad, 5, 5).get(origin.url("/echo"));
  // SOCKS5 has no HTTP answer to hand back, so a refused login is an error, unlike with an HTTP
  // proxy.
  ASSERT_FALSE(refused);
  EXPECT_EQ(socks.refused_logins(), 1);
  EXPECT_EQ(origin.hits("/echo"), 1);
}

TEST(HttpClient, HttpsProxyIsReachedOverTls) {
  TempDir dir;
  const auto cert = testing::make_test_certificate();
  testing::TlsProxy proxy(cert, "u@x", "p:w");
  ASSERT_TRUE(proxy.running());
  Origin origin;
  Origin secure(&cert, &dir);
  const auto good = EffectiveProxy::custom(endpoint(ProxyScheme::https, "127.0.0.1", proxy.port(), "u@x", "p:w"));
  // One certificate serves both the proxy and the secure origin, so this single root covers both
  // handshakes.
  const AgentOptions trust{cert.cert_pem};
  EXPECT_EQ(echo_of(build_http_agent(good, 5, 5, trust).get(origin.url("/echo")))["via"], "1.1 vb-tls-proxy");
  EXPECT_EQ(echo_of(build_http_agent(good, 5, 5, trust).get(secure.url("/echo")))["method"], "GET");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  // For a plain origin the proxy gets the full URL in the request line; for an https one it gets a
  // CONNECT with host and port.
  EXPECT_EQ(requests[0], "GET " + origin.url("/echo") + " HTTP/1.1");
  EXPECT_TRUE(requests[1].starts_with("CONNECT 127.0.0.1:")) << requests[1];

  // The proxy's certificate is checked: it is TLS, not a plain connection.
  EXPECT_FALSE(build_http_agent(good, 5, 5).get(origin.url("/echo")));
  const auto bad = EffectiveProxy::custom(endpoint(ProxyScheme::https, "127.0.0.1", proxy.port(), "u@x", "nope"));
  // With the root trusted the handshake works, so the 407 comes from the login check alone.
  auto refused = build_http_agent(bad, 5, 5, trust).get(origin.url("/echo"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 407);
  EXPECT_EQ(origin.hits("/echo"), 1);
}

TEST(HttpClient, AProxyThatCannotBeUsedNeverFallsBackToADirectConnection) {
  Origin origin;
  const int closed_port = [] {
    testing::SilentServer s;  // a port that is free once s is gone
    return s.port();
  }();
  // Covers a proxy that cannot be put into a URL (a space or slash in the host), one with port 0,
  // and one that is well formed but has nobody listening, for both schemes.
  for (const auto& ep : {endpoint(ProxyScheme::http, "bad host", 8080), endpoint(ProxyScheme::http, "h/x", 8080),
                         endpoint(ProxyScheme::socks5, "127.0.0.1", 0),
                         endpoint(ProxyScheme::http, "127.0.0.1", closed_port),
                         endpoint(ProxyScheme::socks5, "127.0.0.1", closed_port)}) {
    auto r = build_http_agent(EffectiveProxy::custom(ep), 2, 2).get(origin.url("/echo"));
    EXPECT_FALSE(r) << ep.host << ":" << ep.port;
  }
  // The failures above do not prove the point by themselves; this shows that none of the requests
  // reached the origin by another way.
  EXPECT_EQ(origin.hits("/echo"), 0);
}

TEST(HttpClient, KeepsConnectionsAlivePerAccountAndNeverReusesAFailedOne) {
  testing::ConnectionCountingServer origin;
  AgentOptions alice{.account_id = "acct-alice"};
  AgentOptions bob{.account_id = "acct-bob"};
  // Builds a new agent for every call, so any sharing seen below comes from the account id and not
  // from the agent object. The answer to /n is the number of the connection it came over.
  auto body = [&](const AgentOptions& options, const std::string& path = "/n") {
    auto r = build_http_agent(EffectiveProxy::direct(), 5, 5, options).get(origin.url(path));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? r->body : std::string();
  };
  // Two requests of one account, from two agents: one connection.
  EXPECT_EQ(body(alice), "1");
  EXPECT_EQ(body(alice), "1");
  // Another account, and the program's own requests, each get their own.
  EXPECT_EQ(body(bob), "2");
  EXPECT_EQ(body(AgentOptions{}), "3");
  // Going back to the first account finds its connection still open, so the others' requests did
  // not push it out.
  EXPECT_EQ(body(alice), "1");
  EXPECT_EQ(body(bob), "2");
  EXPECT_EQ(origin.accepted(), 3);

  // A request that fails mid-body leaves nothing behind for the next one.
  auto broken = build_http_agent(EffectiveProxy::direct(), 5, 5, alice).get(origin.url("/broken"));
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->body_error);
  // The broken request went over connection 1, since only four are ever accepted. That one is
  // dropped, and the next request opens number 4, which is then kept as usual.
  EXPECT_EQ(body(alice), "4");
  EXPECT_EQ(body(alice), "4");
  EXPECT_EQ(origin.accepted(), 4);
}

TEST(HttpClient, IdleConnectionsAreClosedAfterTheirLimit) {
  testing::ConnectionCountingServer origin;
  const AgentOptions options{.account_id = "acct-idle", .keep_alive_idle = std::chrono::milliseconds(300)};
  const Agent agent = build_http_agent(EffectiveProxy::direct(), 5, 5, options);
  ASSERT_TRUE(agent.get(origin.url("/n")));
  EXPECT_EQ(origin.open(), 1);
  // Closed by the client without another request coming, well before the
  // 30 s of an agent that kept the usual limit.
  const auto start = Clock::now();
  while (origin.open() > 0 && seconds_since(start) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above polls without sending anything, as a new request could itself be what clears
  // old connections.
  EXPECT_EQ(origin.open(), 0);
  auto again = agent.get(origin.url("/n"));
  ASSERT_TRUE(again);
  // The second connection shows that the closed one was not reused and that closing it left the
  // agent usable.
  EXPECT_EQ(again->body, "2");
}

}  // namespace
}  // namespace vb::http
