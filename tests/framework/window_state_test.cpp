/*
 * Checks that window placements survive a save and a load, and that damaged files are refused as a
 * whole instead of being read in part. The tests work on real files in a temporary folder that the
 * fixture makes before a test and removes after it. Strict parsing is tried on strings first, then
 * through the loaders, of which one returns an error and the other moves the bad file away and
 * reports why.
 */
#include "framework/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace vb::framework {
namespace {

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a mutable string,
    // and it holds the real folder name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vb-ws-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WindowStateFile, RoundTripsAndWritesPrivately) {
  const WindowStates states = {{"shell", {10, -20, 1100, 800, true, false}}, {"settings", {0, 0, 1000, 820, false, true}}};
  // Nothing has created "sub" yet, so the save must make the parent folder itself.
  const auto file = dir_ / "sub" / ".window-state.json";
  ASSERT_TRUE(save_window_states(file, states));
  auto loaded = load_window_states(file);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, states);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "sub"), {}), 1);
}

TEST_F(WindowStateFile, MissingFileIsEmptyAndBrokenFilesAreRefusedWhole) {
  auto missing = load_window_states(dir_ / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // Six valid fields; parsing them unchanged first shows that the cases below fail for their one
  // alteration, such as a width of 0 or 99999999999, which exceeds a 32-bit integer.
  const std::string entry = R"("x":1,"y":2,"width":300,"height":200,"maximized":false,"fullscreen":false)";
  EXPECT_TRUE(parse_window_states("{\"a\":{" + entry + "}}"));
  for (const std::string& bad : std::vector<std::string>{
           std::string("[]"), std::string("{"), std::string("{\"a\":1}"),
           "{\"a\":{" + entry + ",\"visible\":true}}",                              // extra key
           std::string(R"({"a":{"x":1,"y":2,"width":300,"height":200,"maximized":false}})"),  // missing key
           std::string(R"({"a":{"x":1,"y":2,"width":0,"height":200,"maximized":false,"fullscreen":false}})"),
           std::string(R"({"a":{"x":1.5,"y":2,"width":3,"height":2,"maximized":false,"fullscreen":false}})"),
           std::string(R"({"a":{"x":1,"y":2,"width":3,"height":2,"maximized":1,"fullscreen":false}})"),
           std::string(R"({"a":{"x":1,"y":2,"width":99999999999,"height":2,"maximized":false,"fullscreen":false}})"),
           "{\"\":{" + entry + "}}"}) {
    auto r = parse_window_states(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, Errc::parse) << bad;
  }
  std::ofstream(dir_ / "broken.json") << "{\"a\":";
  EXPECT_FALSE(load_window_states(dir_ / "broken.json"));
}

TEST_F(WindowStateFile, ABrokenFileIsSetAsideWithAReasonForTheLog) {
  const auto file = dir_ / ".window-state.json";
  // Valid JSON of the wrong shape. The temporary stream closes at the end of this statement, so
  // the text is on file before the load.
  std::ofstream(file) << "{\"shell\": 1}";
  const auto loaded = load_window_states_or_set_aside(file);
  EXPECT_TRUE(loaded.states.empty());
  EXPECT_TRUE(loaded.problem.starts_with("window-state: .window-state.json could not be read (")) << loaded.problem;
  EXPECT_NE(loaded.problem.find("set aside as .window-state.json.rejected-"), std::string::npos) << loaded.problem;
  EXPECT_FALSE(std::filesystem::exists(file));
  // A missing file is no problem.
  EXPECT_TRUE(load_window_states_or_set_aside(file).problem.empty());
}

}  // namespace
}  // namespace vb::framework
