// A store's proxy really carries its page traffic: an HTTP proxy with Basic
// authentication and a SOCKS5 proxy with a login, next to direct views.

#include "e2e_fixture.h"
#include "fakes/net_servers.h"

namespace vb::e2e {
namespace {

using platform::PageSource;

const std::string kBypass = "--proxy-bypass-list=<local>;192.168.0.0/16;10.0.0.0/8;172.16.0.0/12;169.254.0.0/16";
using Args = std::vector<std::string>;

// Builds views that differ in store, proxy arguments and login, and tells a served page from a
// failed one. The views that load each get a store id of their own, so one test can hold several
// proxy setups side by side.
class ProxyE2E : public E2E {
 protected:
  platform::WebViewSpec proxied(const std::string& label, const std::string& store, const std::string& url,
                                const Args& args, std::optional<platform::ProxyCredentials> login) {
    auto desc = view_spec(label, PageSource::url(url));
    desc.data_store_id = store;
    desc.additional_browser_args = args;
    desc.proxy_credentials = std::move(login);
    return desc;
  }
  // Whether the page of |label| shows the served text (a failed load does not).
  bool shows_page(const std::string& label) {
    // A document without a body gives an empty string, and a failed script call gives no value;
    // both count as not shown.
    auto r = js(label, "return document.body ? document.body.textContent : '';");
    return r && *r == "served";
  }
};

// Three views load the same text by different routes, so the text alone cannot tell how it came.
// The server's record of the Via header and the proxy's log settle that.
TEST_F(ProxyE2E, HttpProxyWithBasicAuthCarriesTheStoreTraffic) {
  testing::TinyProxy proxy(tmp_.path(), "vbuser", "vbpass1");
  ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
  PageServer server;
  ASSERT_TRUE(server.running());
  server.add("/via-proxy.html", "<!doctype html><body>served</body>");
  server.add("/direct.html", "<!doctype html><body>served</body>");
  server.add("/bypassed.html", "<!doctype html><body>served</body>");
  const std::string proxy_args = "--proxy-server=127.0.0.1:" + std::to_string(proxy.port());

  // This bypass list leaves out "<local>", so the loopback page has to go through the proxy.
  ASSERT_TRUE(open(proxied("p-http", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", server.url("/via-proxy.html"),
                           Args{proxy_args, "--proxy-bypass-list=192.168.0.0/16"},
                           platform::ProxyCredentials{"vbuser", "vbpass1"})));
  ASSERT_TRUE(open(proxied("p-direct", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2", server.url("/direct.html"),
                           Args{"--no-proxy-server", kBypass}, std::nullopt)));
  // "<local>" in the bypass list keeps loopback pages off the proxy.
  ASSERT_TRUE(open(proxied("p-bypass", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3", server.url("/bypassed.html"),
                           Args{proxy_args, kBypass},
                           platform::ProxyCredentials{"vbuser", "vbpass1"})));
  ASSERT_TRUE(wait_loaded("p-http") && wait_loaded("p-direct") && wait_loaded("p-bypass"));
  EXPECT_TRUE(shows_page("p-http"));

  const auto via = server.requests_for("/via-proxy.html");
  ASSERT_FALSE(via.empty());
  // tinyproxy names itself in the Via header of what it forwards; a request that came directly has
  // none, as the loop below checks.
  EXPECT_NE(via[0].via.find("tinyproxy"), std::string::npos) << via[0].via;
  for (const auto* path : {"/direct.html", "/bypassed.html"}) {
    const auto direct = server.requests_for(path);
    ASSERT_FALSE(direct.empty()) << path;
    EXPECT_EQ(direct[0].via, "") << path;
  }
  // The proxy's own log confirms the routes from the other side: it names the proxied path and not
  // the direct one.
  EXPECT_NE(proxy.log_text().find("/via-proxy.html"), std::string::npos);
  EXPECT_EQ(proxy.log_text().find("/direct.html"), std::string::npos);

  // An https page (as the account pages are) tunnels through the same proxy.
  PageServer secure("127.0.0.1", &*cert_);
  ASSERT_TRUE(secure.running());
  secure.add("/secure.html", "<!doctype html><body>served</body>");
  ASSERT_TRUE(open(proxied("p-https", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4", secure.url("/secure.html"),
                           Args{proxy_args, "--proxy-bypass-list="}, platform::ProxyCredentials{"vbuser", "vbpass1"})));
  ASSERT_TRUE(wait_loaded("p-https"));
  EXPECT_TRUE(shows_page("p-https"));
  // Inside a TLS tunnel the proxy cannot see the path, so the log is searched for the CONNECT line
  // with host and port instead.
  EXPECT_NE(proxy.log_text().find("CONNECT 127.0.0.1:" + std::to_string(secure.port())), std::string::npos)
      << proxy.log_text();
}

// Only the password differs from what the proxy expects, so a request that reached the server
// would mean the login was not enforced.
TEST_F(ProxyE2E, HttpProxyRefusesWrongCredentials) {
  testing::TinyProxy proxy(tmp_.path(), "vbuser", "right");
  ASSERT_TRUE(proxy.running());
  PageServer server;
  server.add("/page.html", "<!doctype html><body>served</body>");
  ASSERT_TRUE(open(proxied("p-wrong", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb1", server.url("/page.html"),
                           Args{"--proxy-server=127.0.0.1:" + std::to_string(proxy.port()), "--proxy-bypass-list="},
                           platform::ProxyCredentials{"vbuser", "wrong"})));
  // The proxy sees the request and refuses it; nothing reaches the server.
  // (WebKit does not ask again after refused proxy credentials, so the load
  // stays pending rather than failing.)
  ASSERT_TRUE(wait([&] { return proxy.log_text().find("/page.html") != std::string::npos; }, 10s));
  // The condition never holds, so this is a plain pause of one second: a request that slipped
  // through gets time to arrive before the server's list is checked.
  wait([] { return false; }, 1s);
  EXPECT_TRUE(server.requests_for("/page.html").empty());
}

TEST_F(ProxyE2E, Socks5ProxyWithLoginCarriesTheStoreTraffic) {
  // The password holds '@' and '/', which are separators in a URL, so the login succeeds only if
  // they reach the proxy unchanged.
  testing::Socks5Server socks("sockuser", "s@cret/pw");
  ASSERT_TRUE(socks.running());
  PageServer server;
  ASSERT_TRUE(server.running());
  server.add("/socks.html", "<!doctype html><body>served</body>");
  server.add("/refused.html", "<!doctype html><body>served</body>");
  const Args args{"--proxy-server=socks5://127.0.0.1:" + std::to_string(socks.port()), "--proxy-bypass-list="};

  ASSERT_TRUE(open(proxied("p-socks", "ccccccccccccccccccccccccccccccc1", server.url("/socks.html"), args,
                           platform::ProxyCredentials{"sockuser", "s@cret/pw"})));
  // Same proxy and arguments as the view above, with another store and a wrong password: the login
  // alone decides the outcome.
  ASSERT_TRUE(open(proxied("p-socks-bad", "ccccccccccccccccccccccccccccccc2", server.url("/refused.html"), args,
                           platform::ProxyCredentials{"sockuser", "nope"})));
  // The refused view must finish loading too; shows_page then separates the served page from the
  // failed load.
  ASSERT_TRUE(wait_loaded("p-socks") && wait_loaded("p-socks-bad"));
  EXPECT_TRUE(shows_page("p-socks"));
  EXPECT_FALSE(shows_page("p-socks-bad"));

  // Tunnels were asked for the page server's address as the page names it.
  const auto tunnels = socks.requests();
  const std::string target = "ip:127.0.0.1:" + std::to_string(server.port());
  ASSERT_FALSE(tunnels.empty());
  for (const auto& t : tunnels) EXPECT_EQ(t, target);
  // A lower bound, since the engine may try the refused login more than once.
  EXPECT_GE(socks.refused_logins(), 1);
  EXPECT_EQ(server.requests_for("/socks.html").size(), 1u);
  EXPECT_TRUE(server.requests_for("/refused.html").empty());
}

TEST_F(ProxyE2E, MalformedProxyArgumentsFailTheWebView) {
  // In order: an unsupported scheme, a missing port, a port above 65535, two switches that
  // contradict each other, a switch that has nothing to do with proxies, and a space in the host
  // name, which must fail even beside a valid bypass list.
  for (const auto& args : {Args{"--proxy-server=ftp://h:1"}, Args{"--proxy-server=host"},
                           Args{"--proxy-server=h:99999"}, Args{"--no-proxy-server", "--proxy-server=h:1"},
                           Args{"--disable-web-security"}, Args{"--proxy-server=my proxy:8080", kBypass}}) {
    auto desc = proxied("p-bad", "ddddddddddddddddddddddddddddddd1", "about:blank", args, std::nullopt);
    auto s = open(std::move(desc));
    ASSERT_FALSE(s) << args.front();
    EXPECT_EQ(s.error().code, Errc::parse) << args.front();
    // A refused view must leave no window behind; the next row opens with the same label and
    // store.
    EXPECT_FALSE(host_->has_window("p-bad"));
  }
}

}  // namespace
}  // namespace vb::e2e
