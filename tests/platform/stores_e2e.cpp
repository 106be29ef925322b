// Website data stores: separate stores share nothing, and a store's cookies
// outlive the process.

#include <cstring>
#include <filesystem>

#include "e2e_fixture.h"

namespace vb::e2e {
namespace {

using platform::PageSource;

// The two spellings of a valid id: 32 plain hex digits, and the UUID form with hyphens.
constexpr const char* kStoreA = "0123456789abcdef0123456789abcdef";
constexpr const char* kStoreB = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

class StoresE2E : public E2E {};

TEST_F(StoresE2E, SeparateStoresShareNeitherStorageNorCookies) {
  PageServer server;
  ASSERT_TRUE(server.running());
  server.add("/store.html", "<!doctype html><p>store</p>");

  // Both views load the same URL and so have the same origin; only the store id can keep their
  // data apart.
  auto a = view_spec("store-a", PageSource::url(server.url("/store.html")));
  a.data_store_id = kStoreA;
  auto b = view_spec("store-b", PageSource::url(server.url("/store.html")));
  b.data_store_id = kStoreB;
  ASSERT_TRUE(open(std::move(a)));
  ASSERT_TRUE(open(std::move(b)));
  ASSERT_TRUE(wait_loaded("store-a") && wait_loaded("store-b"));

  auto set = js("store-a", R"JS(
    localStorage.setItem('k', 'A');
    document.cookie = 'c=A; max-age=86400; path=/';
    return document.cookie;
  )JS");
  ASSERT_TRUE(set) << set.error().message;
  // Reading document.cookie gives names and values without the attributes, so max-age and path do
  // not appear.
  EXPECT_EQ(*set, "c=A");

  const std::string read = "return {ls: localStorage.getItem('k'), cookie: document.cookie};";
  auto seen_b = js("store-b", read);
  ASSERT_TRUE(seen_b) << seen_b.error().message;
  EXPECT_EQ(*seen_b, (nlohmann::json{{"ls", nullptr}, {"cookie", ""}}));

  // The cookie travels with store A's requests only.
  ASSERT_TRUE(js("store-a", "location.reload(); return true;"));
  ASSERT_TRUE(js("store-b", "location.reload(); return true;"));
  ASSERT_TRUE(wait_loaded("store-a", 2) && wait_loaded("store-b", 2));
  // The first two loads came before the cookie was set and store B's reload must go without it,
  // which leaves store A's reload as the one match.
  int with_cookie = 0;
  for (const auto& r : server.requests_for("/store.html")) with_cookie += r.cookie == "c=A" ? 1 : 0;
  EXPECT_EQ(with_cookie, 1);

  // Every store lives under the data directory.
  const auto webkit_dir = tmp_.path() / "appdata" / "webkit";
  // The cookie file is expected only for store A, the one store in which a cookie was set.
  EXPECT_TRUE(std::filesystem::exists(webkit_dir / kStoreA / "data" / "cookies.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(webkit_dir / kStoreB / "data"));
}

TEST_F(StoresE2E, InvalidStoreIdsAreRefused) {
  // The third id has the right length, 32, but ends in g, which is no hex digit.
  for (const char* bad : {"../../etc", "default", "0123456789abcdef0123456789abcdeg", ""}) {
    // The lengths differ from id to id, so each view gets its own name, such as bad-7 for
    // "default".
    auto desc = view_spec(std::string("bad-") + std::to_string(std::strlen(bad)), PageSource::blank());
    desc.data_store_id = bad;
    auto s = open(std::move(desc));
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().code, Errc::invalid);
  }
}

// Runs this same test binary as a child on store A and returns its output without trailing
// newlines. A failure comes back as text too, so the caller's comparison shows the reason.
std::string run_child(const std::string& data_dir, const std::string& url, const std::string& script) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  RunOptions options;
  options.timeout = 60s;
  auto run = run_output({self, "--child", "page", data_dir, kStoreA, url, script}, options);
  std::string out = run ? *run : "<child failed: " + run.error().message + ">";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(StoresE2E, CookiesSurviveARestartOfTheProcess) {
  PageServer server;
  ASSERT_TRUE(server.running());
  server.add("/store.html", "<!doctype html><p>store</p>");
  const auto data_dir = (tmp_.path() / "restart").string();
  const auto url = server.url("/store.html");

  // The max-age matters: without it this would be a session cookie, which is not kept past the end
  // of the browser session.
  EXPECT_EQ(run_child(data_dir, url, "document.cookie = 'kept=1; max-age=86400; path=/'; return document.cookie;"),
            "\"kept=1\"");
  // This script only reads, so the value must come from what the first child left in data_dir.
  EXPECT_EQ(run_child(data_dir, url, "return document.cookie;"), "\"kept=1\"");
}

}  // namespace
}  // namespace vb::e2e
