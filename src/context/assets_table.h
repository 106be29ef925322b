#pragma once
// Layout of the generated asset table (see tools/embed_files.cpp).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vb::context::generated {

struct AssetEntry {
  std::string_view key;     // "/tabs.html"
  std::string_view packed;  // brotli stream
};

extern const AssetEntry kAssets[];
extern const std::size_t kAssetCount;
extern const std::int32_t kAssetIndex[];
extern const std::size_t kAssetIndexSize;
extern const std::uint64_t kAssetSeed;

}  // namespace vb::context::generated
