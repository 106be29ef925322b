#include "framework/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

TEST(Autostart, ExecLinesAreQuotedByTheDesktopEntryRules) {
  EXPECT_EQ(desktop_exec_line({"/usr/bin/vb", "--minimized"}), "/usr/bin/vb --minimized");
  EXPECT_EQ(desktop_exec_line({"/a b/vb"}), "\"/a b/vb\"");
  EXPECT_EQ(desktop_exec_line({"/x/$HOME/100%"}), "\"/x/\\\\$HOME/100%%\"");
  EXPECT_EQ(desktop_exec_line({"/q\"uote"}), "\"/q\\\\\"uote\"");
}

}  // namespace
}  // namespace vb::framework
