#pragma once
// The stored forms of the quick-phrase list and of its sync bookkeeping,
// both kept as JSON texts in the settings (quick_phrases_json,
// quick_phrases_sync_meta_json). The store only normalises; merging and
// sorting are the pages' business. Pure; any thread. Input comes from
// account pages: untrusted.

#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::settings {

inline constexpr std::size_t kMaxPhrasesJsonBytes = 100000;
inline constexpr std::size_t kMaxPhrases = 200;
inline constexpr std::size_t kMaxPhraseChars = 2000;
inline constexpr std::size_t kMaxSyncMetaJsonBytes = 20000;
inline constexpr std::size_t kMaxDirtyIds = 200;

// The compact stored list: each element rebuilt as {deletedAt?, id, order,
// shortcut?, text, updatedAt} (keys in byte order); text elements of older
// pages become records; empty phrases without deletedAt and elements of
// other kinds are dropped. Errors, in the order checked: "phrases too
// large", "invalid phrases json", "phrases must be a JSON array", "too many
// phrases", "phrase too long".
[[nodiscard]] Result<std::string> normalize_phrases_json(std::string_view phrases_json);

// The compact {"dirtyIds": [...], "lastSyncAt": n}. Errors: "sync meta too
// large", "invalid sync meta json".
[[nodiscard]] Result<std::string> normalize_sync_meta_json(std::string_view sync_meta_json);

}  // namespace vb::settings
