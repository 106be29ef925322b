/*
 * Finds a built-in page by its key and unpacks it. serve_asset turns a request path into a key,
 * get_asset probes the generated hash index for it, decompress unpacks the entry that matches, and
 * content_type_for picks the MIME type from the key's extension. The generated tables are only
 * read here, and each call works on its own buffers, so concurrent calls share no mutable state.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

#include "context/assets_table.h"

namespace vb::context {
namespace {

// The table's generator must hash with the same function and seed: otherwise a probe starts at the
// wrong slot and may miss a key that is present.
std::uint64_t fnv1a(std::string_view s, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (char ch : s) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::optional<std::string> decompress(std::string_view packed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(packed.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  std::size_t avail_in = packed.size();
  std::array<std::uint8_t, 64 * 1024> buf{};
  BrotliDecoderResult r;
  do {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Truncated input ends the loop with a request for more input, which counts as failure here, so
  // a partly unpacked body is not returned.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> get_asset(std::string_view key) {
  using namespace generated;
  if (kAssetCount == 0) return std::nullopt;
  // The mask stands in for a modulo and needs an index size that is a power of two: with 8 slots
  // it is 7, and the slot after 7 is (7 + 1) & 7 = 0.
  const std::size_t mask = kAssetIndexSize - 1;
  for (std::size_t s = fnv1a(key, kAssetSeed) & mask;; s = (s + 1) & mask) {
    const std::int32_t i = kAssetIndex[s];
    // A negative slot is a free one and ends the probe. The index needs at least one, or the
    // search for an absent key would not end.
    if (i < 0) return std::nullopt;
    const AssetEntry& e = kAssets[static_cast<std::size_t>(i)];
    if (e.key.size() == key.size() && e.key == key) return decompress(e.packed);
  }
}

std::vector<std::string> asset_keys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < generated::kAssetCount; ++i)
    keys.emplace_back(generated::kAssets[i].key);
  return keys;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has its dot at 2 and its slash at 4,
  // so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view ext = path.substr(dot);
  for (const auto& t : kTypes) {
    if (t.ext.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == t.ext[i];
    }
    if (same) return t.mime;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string key;
  if (!path.starts_with('/')) key = "/";
  key += path;
  auto body = get_asset(key);
  if (!body) return std::nullopt;
  // The type comes from the cleaned key, so "/tabs.html?v=1.js" is still HTML.
  return ServedAsset{std::move(*body), std::string(content_type_for(key))};
}

}  // namespace vb::context
