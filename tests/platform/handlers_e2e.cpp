// Web-view callbacks the program steers pages with: navigation decisions and
// downloads to a destination it chooses.

#include <fstream>
#include <sstream>

#include <future>

#include "e2e_fixture.h"
#include "x_window.h"
#include "xdnd_source.h"

namespace vb::e2e {
namespace {

using platform::PageSource;

// Drives real web views and checks what reaches the program's callbacks and what the user then
// sees. Three of the tests put lambdas into a view description's handlers before it is moved into
// open; these record each request in a local and return the decision where one is wanted. The
// tests then act through page scripts, X input or a drag source, and wait for the effect before
// checking the records, the page's address or the saved file. The menu test sets no handlers and
// compares a local page with a remote one.
class HandlersE2E : public E2E {};

TEST_F(HandlersE2E, RefusedNavigationsLeaveThePageWhereItIs) {
  PageServer server;
  ASSERT_TRUE(server.running());
  server.add("/start.html", "<!doctype html><p>start</p>");
  server.add("/blocked.html", "<!doctype html><p>blocked</p>");
  server.add("/allowed.html", "<!doctype html><p>allowed</p>");
  std::vector<platform::NavigationRequest> asked;
  auto desc = view_spec("nav", PageSource::url(server.url("/start.html")));
  // Each request is recorded before it is decided, so refused ones count too. A URL containing
  // "blocked" gets false and stays unloaded.
  desc.handlers.on_navigation = [&](const platform::NavigationRequest& r) {
    asked.push_back(r);
    return r.url.find("blocked") == std::string::npos;
  };
  ASSERT_TRUE(open(std::move(desc)));
  ASSERT_TRUE(wait_loaded("nav"));
  ASSERT_TRUE(js("nav", "location.href = '/blocked.html'; return true;"));
  // The condition never holds, so this waits the full 500 ms: a refused navigation gives no event
  // to wait for, and a wrong one needs time to show.
  wait([] { return false; }, 500ms);
  EXPECT_EQ(host_->webview_url("nav").value_or(""), server.url("/start.html"));
  EXPECT_TRUE(server.requests_for("/blocked.html").empty());
  ASSERT_TRUE(js("nav", "location.href = '/allowed.html'; return true;"));
  ASSERT_TRUE(wait_loaded("nav", 2));
  EXPECT_EQ(host_->webview_url("nav").value_or(""), server.url("/allowed.html"));
  // At least the start, blocked and allowed pages were asked about; this also guards the index
  // below.
  ASSERT_GE(asked.size(), 3u);
  EXPECT_TRUE(asked[1].main_frame);
  // A new page load forgets the old page's state.
  EXPECT_GE(std::count(delegate_.resets.begin(), delegate_.resets.end(), "nav"), 2);
}

// The program's own pages are its chrome: the user's right click there shows
// none of the engine's page menu (Back, Forward, Stop, Reload), in a text
// field only its editing items, whose Paste brings in what the user copied;
// a remote page keeps the engine's menu.
TEST_F(HandlersE2E, TheProgramsOwnPagesShowNoPageMenu) {
  // Both inputs end at x 200 and y 100, so a click at (320, 300) meets bare page and one at (100,
  // 20) the empty field. The listener counts the event without cancelling it, so the page itself
  // suppresses no menu.
  const std::string page =
      "<!doctype html><body style='margin:0;height:100vh'>"
      "<input id='field' style='position:absolute;left:0;top:0;width:200px;height:40px'>"
      "<input id='source' value='copied words' style='position:absolute;left:0;top:60px;width:200px;height:40px'>"
      "<script>window.__menus = 0; addEventListener('contextmenu', () => { window.__menus++; });</script></body>";
  // The same markup is served locally and remotely, so a difference in menus comes from where the
  // page was loaded.
  assets_["/index.html"] = page;
  PageServer server;
  ASSERT_TRUE(server.running());
  server.add("/page.html", page);
  ASSERT_TRUE(open(view_spec("local", PageSource::asset("index.html"))));
  ASSERT_TRUE(open(view_spec("remote", PageSource::url(server.url("/page.html")))));
  ASSERT_TRUE(wait_loaded("local") && wait_loaded("remote"));
  XWindows x;
  ASSERT_TRUE(x.open());
  const int before = x.popups(::getpid());
  const auto menu_shown = [&] { return x.popups(::getpid()) > before; };
  // A right click at (|px|, |py|) of |label|'s window, once its page has had
  // it: the engine asks for its menu on the same turn, before the answer.
  const auto right_click = [&](const std::string& label, int px, int py) {
    // A failed script gives -1, which stops the click below; otherwise the count must rise past
    // this value.
    const int seen = js(label, "return window.__menus;").value_or(-1);
    const auto window = x.shown(::getpid(), [&](const std::string& title) { return title == label; });
    return seen >= 0 && x.click(window, px, py, 3) &&
           wait([&] { return js(label, "return window.__menus;").value_or(-1) > seen; });
  };
  const auto dismiss = [&] {
    x.key("Escape");
    return wait([&] { return !menu_shown(); });
  };

  ASSERT_TRUE(right_click("local", 320, 300));
  ASSERT_TRUE(js("local", "return true;"));
  EXPECT_FALSE(menu_shown()) << "a page menu over the program's own page";
  // A failed EXPECT does not end the test, so a menu left open is closed before it can take the
  // next keys and clicks.
  if (menu_shown()) {
    ASSERT_TRUE(dismiss());
  }

  // The user copies a field's words with Ctrl+C, and pastes them into
  // another through its menu's Paste (its key in the menu: "p").
  ASSERT_TRUE(js("local", "const s = document.getElementById('source'); s.focus(); s.select(); return true;"));
  // The keys are real X input, so the window needs the focus first; the script above only selected
  // the words.
  x.focus(x.shown(::getpid(), [](const std::string& title) { return title == "local"; }));
  x.keys({"Control_L", "c"});
  ASSERT_TRUE(right_click("local", 100, 20));
  EXPECT_TRUE(wait(menu_shown)) << "no editing menu in a text field of the program's own page";
  x.key("p");
  EXPECT_TRUE(wait([&] {
    return js("local", "return document.getElementById('field').value;").value_or("") == "copied words";
  })) << "the menu's Paste did not paste";
  if (menu_shown()) {
    ASSERT_TRUE(dismiss());
  }

  ASSERT_TRUE(right_click("remote", 320, 300));
  // The same spot as in the local page: a menu seen here shows that the earlier check could have
  // noticed one.
  EXPECT_TRUE(wait(menu_shown)) << "no page menu over a remote page";
  ASSERT_TRUE(dismiss());
}

TEST_F(HandlersE2E, DownloadsGoWhereTheProgramSays) {
  PageServer server;
  ASSERT_TRUE(server.running());
  server.add("/start.html", "<!doctype html><p>start</p>");
  PageServer::Page file;
  file.body = "exported,contacts\n1,2\n";
  file.content_type = "application/octet-stream";
  // The attachment header makes the engine download the response instead of showing it. Its
  // filename differs from the destination's, so the checks can tell the suggestion from the
  // program's choice.
  file.headers = {{"Content-Disposition", "attachment; filename=\"contacts.csv\""}};
  server.add("/contacts.csv", file);

  const auto destination = tmp_.path() / "saved contacts.csv";
  std::vector<platform::DownloadRequest> asked;
  std::optional<std::pair<std::string, bool>> finished;
  auto desc = view_spec("dl", PageSource::url(server.url("/start.html")));
  desc.handlers.on_download = [&](const platform::DownloadRequest& r) -> std::optional<platform::DownloadPlan> {
    asked.push_back(r);
    return platform::DownloadPlan{destination.string(), std::nullopt, false};
  };
  desc.handlers.on_download_finished = [&](const platform::DownloadPlan& plan, platform::DownloadOutcome outcome) {
    // Any outcome ends the wait below; one other than saved then fails the comparison as false.
    finished.emplace(plan.path, outcome == platform::DownloadOutcome::saved);
  };
  ASSERT_TRUE(open(std::move(desc)));
  ASSERT_TRUE(wait_loaded("dl"));
  ASSERT_TRUE(js("dl", "location.href = '/contacts.csv'; return true;"));
  ASSERT_TRUE(wait([&] { return finished.has_value(); }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, server.url("/contacts.csv"));
  EXPECT_EQ(asked[0].suggested_filename, "contacts.csv");
  EXPECT_EQ(*finished, std::make_pair(destination.string(), true));
  std::ifstream in(destination);
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_EQ(body.str(), file.body);
}

TEST_F(HandlersE2E, DroppedFilesGoToTheProgramWithTheirPosition) {
  assets_["/index.html"] = "<!doctype html><body style='margin:0'><p>drop here</p></body>";
  std::vector<platform::FileDrop> drops;
  auto desc = view_spec("drop", PageSource::asset("index.html"));
  desc.handlers.on_file_drop = [&](const platform::FileDrop& d) { drops.push_back(d); };
  ASSERT_TRUE(open(std::move(desc), {400, 300}));
  ASSERT_TRUE(wait_loaded("drop"));
  ASSERT_TRUE(host_->set_window_title("drop", "drop-target"));
  // A full 300 ms pause gives the new title time to take effect before the drag source looks the
  // window up by it.
  wait([] { return false; }, 300ms);

  const auto a = tmp_.path() / "report one.pdf";
  const auto b = tmp_.path() / "b.txt";
  // A URI list has one entry per CRLF-ended line, with spaces escaped: "report one.pdf" travels as
  // "report%20one.pdf".
  const std::string uris = "file://" + std::string(a.string()).replace(a.string().find(' '), 1, "%20") +
                           "\r\nfile://" + b.string() + "\r\n";
  // The drag source runs on its own thread, so this one can keep going round in wait while the
  // drop is under way.
  auto dropped = std::async(std::launch::async, [&] { return xdnd_drop("drop-target", 120, 80, uris); });
  ASSERT_TRUE(wait([&] { return dropped.wait_for(0s) == std::future_status::ready; }, 15s));
  EXPECT_EQ(dropped.get(), "finished");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].paths, (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_EQ(drops[0].position, (platform::LogicalPosition{120, 80}));
  // The page did not navigate to the file.
  EXPECT_EQ(host_->webview_url("drop").value_or(""), "vellum://localhost/index.html");
}

}  // namespace
}  // namespace vb::e2e
