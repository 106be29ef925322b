/*
 * Holds the asset table to the source tree: the same sorted keys, then the same bytes, read from
 * disk under VB_SOURCE_DIR. Adding, removing or renaming a front-end file without updating the
 * table therefore fails the first test. The other tests separate get_asset, which wants the exact
 * key, from serve_asset, which tidies a requested path first and adds a content type.
 */
#include "context/assets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/temp_env.h"

namespace vb::context {
namespace {

// The front-end folder, plus the engine and language list modules whose one
// source is in page-scripts/ (the account pages run the same text).
TEST(Assets, EveryFileOfTheFrontEndFolderRoundTrips) {
  const std::filesystem::path source(VB_SOURCE_DIR);
  const std::filesystem::path root = source / "settings-ui";
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  // A key is a slash plus the path relative to the root; generic_string gives forward slashes on
  // Windows too.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files.emplace_back("/" + std::filesystem::relative(e.path(), root).generic_string(), e.path());
  for (const char* shared : {"vellum-engine-list.js", "vellum-lang-list.js"})
    files.emplace_back(std::string("/") + shared, source / "page-scripts" / shared);
  // The spreadsheet library is the npm package's own build.
  files.emplace_back("/vendor/xlsx.full.min.js", source / "node_modules" / "xlsx" / "dist" / "xlsx.full.min.js");
  // Directory iteration has no fixed order, so the expected list is sorted by key; asset_keys()
  // must come back in that same order.
  std::sort(files.begin(), files.end());
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.first);
  // Comparing whole lists catches a surplus asset as well as a lacking one.
  EXPECT_EQ(asset_keys(), keys);
  for (const auto& [key, file] : files) {
    auto body = get_asset(key);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, vb::testing::read_file(file)) << key;
  }
}

TEST(Assets, LookupIsExactAndServingIgnoresTheQuery) {
  ASSERT_TRUE(get_asset("/app-icon.png"));  // PNG: stored larger than it is, still round-trips
  EXPECT_FALSE(get_asset("/App-Icon.png"));
  EXPECT_FALSE(get_asset("app-icon.png"));
  EXPECT_FALSE(get_asset("/app-icon.png "));
  EXPECT_FALSE(get_asset("/../CMakeLists.txt"));
  EXPECT_FALSE(get_asset("/src/main.cpp"));
  EXPECT_FALSE(get_asset(""));

  auto served = serve_asset("/app-icon.png?v=2.6.0");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "image/png");
  EXPECT_EQ(served->body, *get_asset("/app-icon.png"));
  // serve_asset accepts a path without its leading slash and cuts the fragment, though get_asset
  // refuses "app-icon.png" above.
  EXPECT_TRUE(serve_asset("app-icon.png#frag"));
  EXPECT_FALSE(serve_asset("/missing.html"));
}

TEST(Assets, ContentTypeByExtension) {
  // The extension is matched without regard to case (/a.PNG). In /dir.v1/file the dot belongs to
  // the folder, so the file counts as having no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/main.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},   {"/country-dial-codes.json", "application/json"},
      {"/a.PNG", "image/png"},                     {"/app-icon.svg", "image/svg+xml"},
      {"/x.mjs", "text/javascript; charset=utf-8"}, {"/noext", "application/octet-stream"},
      {"/dir.v1/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace vb::context
