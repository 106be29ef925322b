// Windows and child web views: labels, layout, operations, close requests
// and the saved window geometry.

#include <sys/stat.h>

#include <fstream>

#include "e2e_fixture.h"
#include "framework/window_state.h"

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
