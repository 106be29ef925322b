// Whether the web views draw without compositing: only where no GPU render
// node may be opened, and never against the engine's own switch.

#include "platform/rendering.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fakes/temp_env.h"

namespace vb::platform {
namespace {

TEST(Rendering, DrawsWithoutCompositingOnlyWhereNoRenderNodeMayBeOpened) {
  vb::testing::TempDir dir;
  const auto dri = dir.path() / "dri";
  EXPECT_TRUE(draw_without_compositing(dri, false)) << "no /dev/dri at all";
  std::filesystem::create_directories(dri);
  std::ofstream(dri / "card0") << "";
  EXPECT_TRUE(draw_without_compositing(dri, false)) << "a display card without a render node";
  std::ofstream(dri / "renderD128") << "";
  EXPECT_FALSE(draw_without_compositing(dri, false));
  EXPECT_FALSE(draw_without_compositing(dir.path() / "none", true)) << "the engine's own switch decides";
  if (::geteuid() != 0) {
    std::filesystem::permissions(dri / "renderD128", std::filesystem::perms::none);
    EXPECT_TRUE(draw_without_compositing(dri, false)) << "a render node this user may not open";
  }
}

}  // namespace
}  // namespace vb::platform
