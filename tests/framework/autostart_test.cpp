#include "framework/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/glib_ptr.h"

namespace vb::framework {
namespace {

TEST(Autostart, EnableWritesAnEntryThatStartsTheProgramMinimized) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vb-as-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path config = tmpl;
  AutostartEntry entry{"app.ombrelin.desktop", "Vellumbrook", "/opt/Vellum Brook/bin/vellumbrook", {"--minimized"},
                       config};

  EXPECT_EQ(is_autostart_enabled(entry).value_or(true), false);
  ASSERT_TRUE(enable_autostart(entry));
  EXPECT_EQ(is_autostart_enabled(entry).value_or(false), true);
  std::ifstream in(config / "autostart" / "app.ombrelin.desktop.desktop");
  ASSERT_TRUE(in.is_open());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/Vellum Brook/bin/vellumbrook\" --minimized\n"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);

  ASSERT_TRUE(disable_autostart(entry));
  EXPECT_EQ(is_autostart_enabled(entry).value_or(true), false);
  EXPECT_TRUE(disable_autostart(entry));  // already gone

  // A user who switched the entry off in the session settings.
  std::filesystem::create_directories(config / "autostart");
  std::ofstream(config / "autostart" / "app.ombrelin.desktop.desktop") << "[Desktop Entry]\nHidden=true\n";
  EXPECT_EQ(is_autostart_enabled(entry).value_or(true), false);

  entry.executable = "relative/path";
  EXPECT_FALSE(enable_autostart(entry));
  entry.app_id = "../escape";
  EXPECT_FALSE(enable_autostart(entry));
  std::filesystem::remove_all(config);
}

// The program path is always quoted, as the menu entry quotes it; an
// argument only when it must be.
TEST(Autostart, ExecLinesAreQuotedByTheDesktopEntryRules) {
  EXPECT_EQ(desktop_exec_line({"/usr/bin/vb", "--minimized"}), "\"/usr/bin/vb\" --minimized");
  EXPECT_EQ(desktop_exec_line({"/a b/vb"}), "\"/a b/vb\"");
  EXPECT_EQ(desktop_exec_line({"/x/$HOME/100%"}), "\"/x/\\\\$HOME/100%%\"");
  EXPECT_EQ(desktop_exec_line({"/q\"uote"}), "\"/q\\\\\"uote\"");
  EXPECT_EQ(desktop_exec_line({"/usr/bin/vb", "a b", "--x=1"}), "\"/usr/bin/vb\" \"a b\" \"--x=1\"");
}

// The entry as the desktop starts it (GLib's desktop-entry launcher, which
// session managers use): a program whose path holds a space, quotes, a
// dollar sign, a back-quote and a backslash is started by that path, with
// "--minimized". (GLib looks the program up before it expands "%%", so a
// percent sign is left to the table above.)
TEST(Autostart, TheDesktopStartsTheProgramByItsWholePath) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vb-as-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path root = tmpl;
  const auto program = root / "a user" / "it's \"vb\" $HOME `x` a\\b" / "vellumbrook";
  const auto seen = root / "argv";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << seen.string() << ".tmp' && mv '"
                         << seen.string() << ".tmp' '" << seen.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const AutostartEntry entry{"app.ombrelin.desktop", "Vellumbrook", program, {"--minimized"}, root / "config"};
  ASSERT_TRUE(enable_autostart(entry));

  const auto file = root / "config" / "autostart" / "app.ombrelin.desktop.desktop";
  auto info = glib::GRefPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(file.c_str()));
  ASSERT_TRUE(info);
  glib::GErrorOut error;
  EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
      << error.message();
  std::string text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(seen);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(text, program.string() + "\n--minimized\n");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vb::framework
