// Windows and child web views: labels, layout, operations, close requests,
// the saved window geometry, the user's asks for a page gone with its web
// process, and the user's presses against the program's own clicks.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <variant>

#include <gtk/gtk.h>

#include "e2e_fixture.h"
#include "framework/window_state.h"
#include "platform/user_activation.h"
#include "subprocess.h"
#include "weston.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using platform::LogicalPosition;
using platform::LogicalSize;
using platform::PageSource;
using platform::WindowEvent;

const std::vector<std::uint8_t> kTinyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x41, 0x08, 0x0c, 0x01, 0x45, 0xcc, 0x07,
    0xf9, 0xca, 0x27, 0x19, 0xcf, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

class WindowsE2E : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    assets_["/index.html"] = "<!doctype html><p>window</p>";
  }
  Status child(const std::string& window, const std::string& label, LogicalPosition pos, LogicalSize size) {
    auto desc = view_spec(label, PageSource::asset("index.html"));
    desc.position = pos;
    desc.size = size;
    desc.handlers.on_page_load = [this, label](platform::PageLoadEvent e, const std::string&) {
      if (e == platform::PageLoadEvent::finished) ++loads_[label];
    };
    return host_->add_child_webview(window, std::move(desc));
  }
  nlohmann::json inner(const std::string& label) {
    auto r = js(label, "return [window.innerWidth, window.innerHeight];");
    return r ? *r : nlohmann::json(r.error().message);
  }
};

TEST_F(WindowsE2E, ContainerWindowHoldsChildWebViewsAtTheirBounds) {
  platform::WindowSpec shell;
  shell.label = "shell";
  shell.inner_size = {800, 600};
  ASSERT_TRUE(host_->create_window(std::move(shell)));
  ASSERT_TRUE(child("shell", "tabs", {0, 0}, {800, 68}));
  ASSERT_TRUE(child("shell", "wa-1", {0, 68}, {800, 532}));
  ASSERT_TRUE(wait_loaded("tabs") && wait_loaded("wa-1"));
  EXPECT_TRUE(wait([&] { return inner("tabs") == nlohmann::json({800, 68}); })) << inner("tabs");
  EXPECT_TRUE(wait([&] { return inner("wa-1") == nlohmann::json({800, 532}); })) << inner("wa-1");
  EXPECT_EQ(host_->webview_window("wa-1"), "shell");

  ASSERT_TRUE(host_->set_webview_bounds("wa-1", {0, 68}, {400, 300}));
  EXPECT_TRUE(wait([&] { return inner("wa-1") == nlohmann::json({400, 300}); })) << inner("wa-1");

  // A child's calls name the container window and the child itself.
  ASSERT_TRUE(js("tabs", "return await window.__VELLUM__.core.invoke('echo', {});"));
  const auto calls = delegate_.calls_of("echo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caller.window_label, "shell");
  EXPECT_EQ(calls[0].caller.webview_label, "tabs");
  auto label = js("tabs", "return window.__VELLUM__.window.getCurrentWindow().label;");
  EXPECT_EQ(label.value_or("?"), "shell");

  // Labels are unique across windows and web views.
  auto dup = child("shell", "wa-1", {0, 0}, {10, 10});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, Errc::exists);
  EXPECT_FALSE(child("shell", "shell", {0, 0}, {10, 10}));
  EXPECT_FALSE(child("nowhere", "x", {0, 0}, {10, 10}));

  ASSERT_TRUE(host_->close_webview("wa-1"));
  EXPECT_FALSE(host_->has_webview("wa-1"));
  ASSERT_TRUE(host_->destroy_window("shell"));
  EXPECT_FALSE(host_->has_webview("tabs"));
  EXPECT_FALSE(host_->has_window("shell"));
  EXPECT_NE(std::find(delegate_.resets.begin(), delegate_.resets.end(), "wa-1"), delegate_.resets.end());
  EXPECT_NE(std::find(delegate_.resets.begin(), delegate_.resets.end(), "tabs"), delegate_.resets.end());
}

TEST_F(WindowsE2E, WindowOperationsAndCloseRequests) {
  bool allow_close = false;
  std::vector<WindowEvent::Kind> events;
  std::vector<LogicalSize> sizes;
  platform::WindowSpec desc;
  desc.label = "ops";
  desc.title = "First";
  desc.inner_size = {500, 400};
  desc.webview = view_spec("ops", PageSource::asset("index.html"));
  desc.on_close_requested = [&] { return allow_close; };
  desc.on_event = [&](const WindowEvent& e) {
    events.push_back(e.kind);
    if (e.kind == WindowEvent::Kind::resized) sizes.push_back(e.size);
  };
  ASSERT_TRUE(host_->create_window(std::move(desc)));

  platform::WindowSpec again;
  again.label = "ops";
  auto dup = host_->create_window(std::move(again));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, Errc::exists);

  ASSERT_TRUE(host_->set_window_title("ops", "Second"));
  EXPECT_EQ(host_->window_title("ops").value_or(""), "Second");
  ASSERT_TRUE(host_->set_window_size("ops", {640, 480}));
  EXPECT_TRUE(wait([&] { return !sizes.empty() && sizes.back() == LogicalSize{640, 480}; }));
  EXPECT_EQ(host_->window_inner_size("ops").value_or(LogicalSize{}), (LogicalSize{640, 480}));
  ASSERT_TRUE(host_->set_window_always_on_top("ops", true));
  EXPECT_EQ(host_->window_always_on_top("ops").value_or(false), true);
  ASSERT_TRUE(host_->hide_window("ops"));
  EXPECT_EQ(host_->is_window_visible("ops").value_or(true), false);
  ASSERT_TRUE(host_->show_window("ops"));
  EXPECT_EQ(host_->is_window_visible("ops").value_or(false), true);
  EXPECT_TRUE(host_->set_window_icon("ops", kTinyPng));
  auto bad_icon = host_->set_window_icon("ops", {1, 2, 3});
  ASSERT_FALSE(bad_icon);
  EXPECT_EQ(bad_icon.error().code, Errc::parse);
  auto shielded = host_->set_window_content_protected("ops", true);
  ASSERT_FALSE(shielded);
  EXPECT_EQ(shielded.error().code, Errc::unavailable);
  EXPECT_TRUE(host_->set_window_background("ops", {11, 18, 16, 255}));
  EXPECT_TRUE(host_->set_window_appearance("ops", platform::Appearance::dark));
  EXPECT_TRUE(host_->center_window("ops"));
  EXPECT_EQ(host_->window_scale_factor("ops").value_or(0), 1.0);
  const auto display = host_->main_display();
  ASSERT_TRUE(display);
  EXPECT_EQ(display->physical_width, 1600);
  EXPECT_EQ(display->physical_height, 1000);
  EXPECT_FALSE(host_->minimize_window("nowhere"));

  // The close handler refuses, then lets the window go.
  ASSERT_TRUE(host_->close_window("ops"));
  wait([] { return false; }, 200ms);
  EXPECT_TRUE(host_->has_window("ops"));
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::Kind::close_requested), events.end());
  allow_close = true;
  ASSERT_TRUE(host_->close_window("ops"));
  EXPECT_TRUE(wait([&] { return !host_->has_window("ops"); }));
  EXPECT_EQ(events.back(), WindowEvent::Kind::destroyed);
  bool delegate_saw_destroy = false;
  for (const auto& [label, e] : delegate_.window_events)
    delegate_saw_destroy |= label == "ops" && e.kind == WindowEvent::Kind::destroyed;
  EXPECT_TRUE(delegate_saw_destroy);
}

TEST_F(WindowsE2E, GeometryIsSavedAndRestoredByLabel) {
  platform::WindowSpec desc;
  desc.label = "geo";
  desc.inner_size = {500, 400};
  ASSERT_TRUE(host_->create_window(desc));
  ASSERT_TRUE(host_->set_window_size("geo", {640, 480}));
  ASSERT_TRUE(wait([&] {
    for (const auto& [label, e] : delegate_.window_events)
      if (label == "geo" && e.kind == WindowEvent::Kind::resized && e.size == LogicalSize{640, 480}) return true;
    return false;
  }));
  ASSERT_TRUE(host_->destroy_window("geo"));

  const auto file = tmp_.path() / "appdata" / ".window-state.json";
  auto saved = framework::load_window_states(file);
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_TRUE(saved->contains("geo"));
  EXPECT_EQ(saved->at("geo").width, 640);
  EXPECT_EQ(saved->at("geo").height, 480);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(host_->create_window(desc));
  EXPECT_TRUE(wait([&] { return host_->window_inner_size("geo").value_or(LogicalSize{}) == LogicalSize{640, 480}; }));
}

// A page gone with its web process takes no keys: F5 and Ctrl+R ask its
// owner for it wherever the keyboard is in its window: in the gone view
// itself (no notice shown), in another view of the window (before a notice
// shows there and with one), on the background of the notice in its place,
// or with nothing focused once a notice stands in a window's only view; the
// notice's button and Return on it ask too. A view out of sight is not
// asked for, and where no page is gone the keys are the page's.
TEST_F(WindowsE2E, F5AndCtrlRAskForAGonePageWhereverTheKeyboardIsInItsWindow) {
  std::map<std::string, int> asked;
  const auto counting = [&](const std::string& label, const std::string& page, const std::string& store) {
    auto desc = view_spec(label, PageSource::asset(page));
    if (!store.empty()) desc.data_store_id = store;
    desc.handlers.on_reload_asked = [&asked, label] { ++asked[label]; };
    desc.handlers.on_page_load = [this, label](platform::PageLoadEvent e, const std::string&) {
      if (e == platform::PageLoadEvent::finished) ++loads_[label];
    };
    return desc;
  };
  std::set<std::string> ended;
  const auto kill_new_processes = [&](const std::vector<pid_t>& before) {
    for (const pid_t p : web_processes_under(::getpid()))
      if (std::find(before.begin(), before.end(), p) == before.end()) ::kill(p, SIGKILL);
  };
  XWindows x;
  ASSERT_TRUE(x.open());
  const auto window_of = [&](const std::string& title) {
    XWindowId w = 0;
    wait([&] { return (w = x.shown(::getpid(), [&](const std::string& t) { return t == title; })) != 0; });
    return w;
  };

  // A window's only view, its page gone, no notice: the keyboard stays with
  // the view.
  {
    auto desc = counting("lone", "index.html", "");
    desc.handlers.on_web_process_ended = [&] { ended.insert("lone"); };
    platform::WindowSpec window;
    window.label = window.title = "lone";
    window.inner_size = {500, 400};
    window.webview = std::move(desc);
    ASSERT_TRUE(host_->create_window(std::move(window)));
    ASSERT_TRUE(wait_loaded("lone"));
    const auto lone = window_of("lone");
    ASSERT_NE(lone, 0u);
    // The address it had, its fragment too, outlives its page.
    ASSERT_TRUE(js("lone", "history.replaceState(null, '', '#interface'); return 1;"));
    kill_new_processes({});
    ASSERT_TRUE(wait([&] { return ended.contains("lone"); }));
    EXPECT_EQ(host_->webview_url("lone").value_or(""), "vellum://localhost/index.html#interface");
    x.focus(lone);
    x.key("F5");
    EXPECT_TRUE(wait([&] { return asked["lone"] == 1; })) << asked["lone"];
    x.keys({"Control_L", "r"});
    EXPECT_TRUE(wait([&] { return asked["lone"] == 2; })) << asked["lone"];
    // A notice in its place, without a button: the keys still ask.
    ASSERT_TRUE(host_->show_webview_notice("lone", {"Loading again", "Its page is on its way.", ""}));
    x.focus(lone);
    x.key("F5");
    EXPECT_TRUE(wait([&] { return asked["lone"] == 3; })) << asked["lone"];
    ASSERT_TRUE(host_->destroy_window("lone"));
  }

  // A window of two views: the bar's page counts the keys it is handed.
  assets_["/bar.html"] =
      "<!doctype html><body style='margin:0;height:100%'><script>window.keys = 0; window.shifts = 0;"
      "addEventListener('keydown', (e) => { if (e.key === 'F5') ++window.keys;"
      " if (e.key === 'Shift') ++window.shifts; });</script></body>";
  platform::WindowSpec shell;
  shell.label = shell.title = "shell";
  shell.inner_size = {800, 600};
  ASSERT_TRUE(host_->create_window(std::move(shell)));
  auto bar = counting("bar", "bar.html", "");
  bar.position = {0, 0};
  bar.size = {800, 68};
  ASSERT_TRUE(host_->add_child_webview("shell", std::move(bar)));
  ASSERT_TRUE(wait_loaded("bar"));
  const auto before = web_processes_under(::getpid());
  // A store of its own: a web process of its own.
  auto page = counting("page", "index.html", "00000000000000000000000000000abc");
  page.position = {0, 68};
  page.size = {800, 532};
  page.handlers.on_web_process_ended = [&] { ended.insert("page"); };
  ASSERT_TRUE(host_->add_child_webview("shell", std::move(page)));
  ASSERT_TRUE(wait_loaded("page"));
  const auto window = window_of("shell");
  ASSERT_NE(window, 0u);
  x.focus(window);
  const auto bar_keys = [&] { return js("bar", "return window.keys;").value_or(-1); };

  // Nothing gone: F5 in the bar is the bar page's own.
  ASSERT_TRUE(x.click(window, 400, 40));
  x.key("F5");
  ASSERT_TRUE(wait([&] { return bar_keys() == 1; })) << bar_keys();

  kill_new_processes(before);
  ASSERT_TRUE(wait([&] { return ended.contains("page"); }));
  struct Ask {
    const char* where;
    std::function<void()> act;
  };
  int n = 0;
  // Before any notice: the page waits out its pause and nothing shows that
  // it is gone.
  for (const Ask& ask : {Ask{"F5, no notice yet", [&] { x.key("F5"); }},
                         Ask{"Ctrl+R, no notice yet", [&] { x.keys({"Control_L", "r"}); }}}) {
    SCOPED_TRACE(ask.where);
    x.focus(window);
    ask.act();
    ++n;
    ASSERT_TRUE(wait([&] { return asked["page"] == n; })) << asked["page"];
  }
  ASSERT_TRUE(host_->show_webview_notice("page", {"Stopped", "Its page ended.", "Reload"}));
  const Ask asks[] = {
      {"F5, the keyboard in the other view", [&] { x.key("F5"); }},
      {"Ctrl+R there", [&] { x.keys({"Control_L", "r"}); }},
      {"F5 after a click on the notice's background",
       [&] {
         ASSERT_TRUE(x.click(window, 20, 100));
         x.key("F5");
       }},
      {"Return on the notice's button",
       [&] {
         ASSERT_TRUE(host_->focus_webview("page"));
         x.key("Return");
       }},
      {"F5 on the notice's button", [&] { x.key("F5"); }},
  };
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.where);
    x.focus(window);
    ask.act();
    ++n;
    EXPECT_TRUE(wait([&] { return asked["page"] == n; })) << asked["page"];
  }

  // F5 held down in the bar asks once, however often the keyboard repeats
  // it: the bar's page sees every repeat.
  ASSERT_TRUE(x.click(window, 400, 40));
  const int held_from = bar_keys().get<int>();
  x.hold_key("F5");
  const bool repeated = wait([&] { return bar_keys().get<int>() >= held_from + 6; });
  x.release_key("F5");
  ASSERT_TRUE(repeated) << bar_keys();
  ++n;
  EXPECT_TRUE(wait([&] { return asked["page"] == n; })) << asked["page"];
  // Once the bar's page has the key after the last repeat, the program has
  // had every repeat back from it: its answers come in order.
  x.key("Shift_L");
  EXPECT_TRUE(wait([&] { return js("bar", "return window.shifts;").value_or(0) == 1; }));
  EXPECT_EQ(asked["page"], n);

  // Out of sight, the gone page is not asked for: the bar's page has the
  // key. Shown again, it is (once: the key before asked nothing).
  ASSERT_TRUE(host_->hide_webview("page"));
  ASSERT_TRUE(x.click(window, 400, 40));
  const auto keys_before = bar_keys();
  x.key("F5");
  ASSERT_TRUE(wait([&] { return bar_keys() == keys_before.get<int>() + 1; })) << bar_keys();
  ASSERT_TRUE(host_->show_webview("page"));
  x.key("F5");
  EXPECT_TRUE(wait([&] { return asked["page"] == n + 1; })) << asked["page"];
  wait([&] { return bar_keys() == keys_before.get<int>() + 2; });
  EXPECT_EQ(asked["page"], n + 1);
  EXPECT_EQ(asked["bar"], 0);
  // The handlers count into this test's own variables.
  ASSERT_TRUE(host_->destroy_window("shell"));
}

// The keys held down are the program's, whichever of its windows has the
// focus: a key held while the focus moves between them is one press,
// wherever its repeats go, and its release counts wherever it went. A key
// released while no window of the program had the focus is not held once
// one has it again.
TEST_F(WindowsE2E, AKeyHeldIsOnePressWhicheverOfTheProgramsWindowsHasTheFocus) {
  assets_["/keys.html"] =
      "<!doctype html><body><script>window.downs = 0; window.ups = 0;"
      "addEventListener('keydown', (e) => { if (e.key === 'a') ++window.downs; });"
      "addEventListener('keyup', (e) => { if (e.key === 'a') ++window.ups; });</script></body>";
  XWindows x;
  ASSERT_TRUE(x.open());
  std::map<std::string, XWindowId> windows;
  for (const std::string label : {"keys-1", "keys-2"}) {
    ASSERT_TRUE(open(view_spec(label, PageSource::asset("keys.html")), {400, 300}));
    ASSERT_TRUE(wait_loaded(label));
    ASSERT_TRUE(wait([&] {
      return (windows[label] = x.shown(::getpid(), [&](const std::string& t) { return t == label; })) != 0;
    }));
  }
  const auto count = [&](const std::string& label, const std::string& what) {
    const auto n = js(label, "return window." + what + ";");
    return n && n->is_number() ? n->get<int>() : -1;
  };
  // The keyboard to |label|'s window and its view, as the user's click
  // would give it (without a press of its own).
  const auto focus = [&](const std::string& label) {
    ASSERT_TRUE(host_->focus_webview(label));
    x.focus(windows[label]);
  };
  // |more| key-downs of "a" reach |label|'s page.
  const auto downs = [&](const std::string& label, int more) {
    const int from = count(label, "downs");
    return wait([&] { return count(label, "downs") >= from + more; });
  };
  const auto pressed = [&](const std::string& label) { return platform::take_user_activation(*host_, label); };
  struct Held {
    XWindows& x;
    explicit Held(XWindows& keyboard) : x(keyboard) { x.hold_key("a"); }
    ~Held() { x.release_key("a"); }
  };

  focus("keys-1");
  {
    const Held held(x);
    ASSERT_TRUE(downs("keys-1", 3));
    EXPECT_TRUE(pressed("keys-1"));  // the key's own press
    focus("keys-2");
    ASSERT_TRUE(downs("keys-2", 3));
    EXPECT_FALSE(pressed("keys-2")) << "a repeat in another window";
    focus("keys-1");
    ASSERT_TRUE(downs("keys-1", 3));
    EXPECT_FALSE(pressed("keys-1")) << "a repeat once the focus came back";
    focus("keys-2");
    ASSERT_TRUE(downs("keys-2", 1));
  }
  // Released in the other window: typed again here, it is a press.
  ASSERT_TRUE(wait([&] { return count("keys-2", "ups") == 1; }));
  focus("keys-1");
  x.key("a");
  ASSERT_TRUE(wait([&] { return count("keys-1", "ups") == 1; }));
  EXPECT_TRUE(pressed("keys-1")) << "typed again after a release in another window";

  // Released while another program has the keyboard.
  {
    const Held held(x);
    ASSERT_TRUE(downs("keys-1", 2));
    EXPECT_TRUE(pressed("keys-1"));
    const auto events = delegate_.window_events.size();
    x.focus_none();
    ASSERT_TRUE(wait([&] {
      return std::any_of(delegate_.window_events.begin() + static_cast<std::ptrdiff_t>(events),
                         delegate_.window_events.end(), [](const auto& e) {
                           return e.first == "keys-1" && e.second.kind == WindowEvent::Kind::unfocused;
                         });
    }));
  }
  focus("keys-1");
  x.key("a");
  ASSERT_TRUE(wait([&] { return count("keys-1", "ups") == 2; }));
  EXPECT_TRUE(pressed("keys-1")) << "typed again after a release out of the program's sight";
  for (const char* label : {"keys-1", "keys-2"}) ASSERT_TRUE(host_->destroy_window(label));
}

// On a Wayland display, which cannot say which keys are down, the keys held
// when a window of the program gains the keyboard are forgotten: their
// releases went to the program that had it. A key pressed anew there is a
// press (a child process on weston's headless compositor).
TEST_F(WindowsE2E, OnAWaylandDisplayAKeyHeldBeforeTheFocusCameIsPressedAnew) {
  if (!Weston::installed()) GTEST_SKIP() << "needs weston (scripts/install-deps.sh installs it)";
  const auto run_dir = tmp_.path() / "run";
  std::filesystem::create_directories(run_dir);
  std::filesystem::permissions(run_dir, std::filesystem::perms::owner_all);
  Weston weston(run_dir);
  ASSERT_TRUE(weston.ready()) << weston.log();
  RunOptions on_wayland;
  on_wayland.env = {{"XDG_RUNTIME_DIR", run_dir.string()},
                    {"WAYLAND_DISPLAY", Weston::kSocket},
                    {"GDK_BACKEND", "wayland"},
                    {"DISPLAY", std::nullopt}};
  on_wayland.timeout = 90s;
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto run = run_process({self, "--child", "wayland-keys", (tmp_.path() / "wayland-data").string()}, on_wayland);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0) << run->err << weston.log();
  // The key's press, its repeat while held, its press once the focus came.
  EXPECT_EQ(run->out, "keys: 1 0 1\n") << run->err;
}

// Hands the input the display holds for the program's windows to them, as
// the main loop would, and nothing else: what the page processes sent
// meanwhile waits for the loop. A press made just before (XWindows) and a
// call right after this one then come in one turn of the loop.
void take_display_input() {
  GdkDisplay* display = gdk_display_get_default();
  gdk_display_sync(display);
  while (GdkEvent* event = gdk_display_get_event(display)) {
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The user's press and the program's click (click_webview) in one turn of
// the main loop, before the page's process has told what either landed on.
// A program click waits while the user's press is on its way, and the
// reports come in the engine's order, so that only the link the user's own
// press landed on may open: never the one the program clicked.
TEST_F(WindowsE2E, AProgramClickNeverPassesForTheUsersPress) {
  constexpr const char* kLink = "https://example.org/pressed";
  assets_["/press.html"] = std::string("<!doctype html><style>a, p { position: fixed; top: 0; bottom: 0; margin: 0;"
                                       " display: block } a { left: 0; width: 50% } p { left: 50%; right: 0 }</style>"
                                       "<a href=\"") + kLink + "\">link</a><p>text</p><script>window.downs = 0;"
                                       "addEventListener('pointerdown', (e) => { if (e.isTrusted) ++window.downs; });"
                                       "addEventListener('click', (e) => e.preventDefault());</script>";
  ASSERT_TRUE(open(view_spec("press", PageSource::asset("press.html")), {640, 480}));
  ASSERT_TRUE(wait_loaded("press"));
  XWindows x;
  ASSERT_TRUE(x.open());
  XWindowId window = 0;
  ASSERT_TRUE(wait([&] {
    return (window = x.shown(::getpid(), [](const std::string& title) { return title == "press"; })) != 0;
  }));
  const auto downs = [&] {
    const auto n = js("press", "return window.downs;");
    return n && n->is_number() ? n->get<int>() : -1;
  };

  enum Where { on_link, on_text };
  struct User {
    Where where;
  };
  struct Program {
    Where where;
    bool refused;  // while the user's press is on its way
  };
  using Step = std::variant<User, Program>;
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool opens;  // take_user_activation_for_link(kLink) once every press is told
  } cases[] = {
      {"the user's press on the link, then a program click on text", {User{on_link}, Program{on_text, true}}, true},
      {"the user's press on text, then a program click on the link", {User{on_text}, Program{on_link, true}}, false},
      {"a program click on the link, then the user's press on text", {Program{on_link, false}, User{on_text}}, false},
      {"a program click on text, then the user's press on the link", {Program{on_text, false}, User{on_link}}, true},
      {"a program click on the link alone", {Program{on_link, false}}, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case presses elsewhere, so that no two presses make a double
    // click.
    const int y = 40 + 60 * row++;
    const auto at = [&](Where where) { return where == on_link ? 160 : 480; };
    const auto point = [&](Where where) {
      return LogicalPosition{static_cast<double>(at(where)), static_cast<double>(y)};
    };
    const int from = downs();
    int presses = 0;
    for (const auto& step : c.steps) {
      if (const auto* user = std::get_if<User>(&step)) {
        ASSERT_TRUE(x.click(window, at(user->where), y));
        take_display_input();
        ++presses;
      }
      if (const auto* program = std::get_if<Program>(&step)) {
        const auto clicked = host_->click_webview("press", point(program->where));
        if (program->refused) {
          ASSERT_FALSE(clicked);
          EXPECT_EQ(clicked.error().code, Errc::unavailable);
          EXPECT_NE(clicked.error().message.find("still taking the user's press"), std::string::npos)
              << clicked.error().message;
        } else {
          ASSERT_TRUE(clicked) << clicked.error().message;
          ++presses;
        }
      }
    }
    // The page's process tells each press before the page sees it.
    ASSERT_TRUE(wait([&] { return downs() == from + presses; })) << downs() << " of " << from + presses;
    EXPECT_EQ(platform::take_user_activation_for_link(*host_, "press", kLink), c.opens);
    static_cast<void>(platform::take_user_activation(*host_, "press"));  // the next case starts afresh
  }
  ASSERT_TRUE(host_->destroy_window("press"));
}

class BrokenWindowStateE2E : public WindowsE2E {
 protected:
  void adjust_options(platform::HostOptions& options) override {
    std::filesystem::create_directories(options.data_dir);
    std::ofstream(options.data_dir / ".window-state.json") << R"({"geo": {"width": "wide"}})";
  }
};

TEST_F(BrokenWindowStateE2E, ABrokenGeometryFileIsIgnored) {
  platform::WindowSpec desc;
  desc.label = "geo";
  desc.inner_size = {500, 400};
  ASSERT_TRUE(host_->create_window(desc));
  EXPECT_TRUE(wait([&] { return host_->window_inner_size("geo").value_or(LogicalSize{}) == LogicalSize{500, 400}; }));
}

}  // namespace
}  // namespace vb::e2e
