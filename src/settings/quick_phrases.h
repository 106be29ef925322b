#pragma once
// The stored forms of the quick-phrase list and of its sync bookkeeping,
// both kept as JSON texts in the settings (quick_phrases_json,
// quick_phrases_sync_meta_json). The store only normalises; merging and
// sorting are the pages' business. Pure; any thread. Input comes from
// account pages: untrusted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::settings {

inline constexpr std::size_t kMaxPhrasesJsonBytes = 100000;
inline constexpr std::size_t kMaxPhrases = 200;
inline constexpr std::size_t kMaxPhraseChars = 2000;
inline constexpr std::size_t kMaxSyncMetaJsonBytes = 20000;
inline constexpr std::size_t kMaxDirtyIds = 200;
// How long the account pages keep a deletion (a tombstone): 30 days.
inline constexpr std::uint64_t kPhraseTombstoneTtlMs = 2'592'000'000;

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

// What a page's save leaves in the settings.
struct PhraseSave {
  std::string phrases_json;
  std::optional<std::string> sync_meta_json;  // none: the stored meta stays
};

// Merges a page's save into what is stored, so that a page that saves from
// a stale copy loses nobody else's phrase. |incoming| and |incoming_meta|
// are already normalised; |stored| and |stored_meta| are read leniently (an
// unreadable text counts as empty).
//  - List: the incoming items in their order, each replaced by the stored
//    item of its id when that one's version (the later of updatedAt and
//    deletedAt) is newer; then the stored items the page did not send, but
//    not a tombstone older than kPhraseTombstoneTtlMs before |now_ms| (the
//    pages purge those; the store must not bring them back).
//  - Meta (only when the page sent one): lastSyncAt the higher of the two;
//    dirtyIds the page's, then the stored ones whose stored version the page
//    did not have (another page's change not yet pushed); ids without an
//    item in the merged list are dropped; at most kMaxDirtyIds.
// Errors: "too many phrases" and "phrases too large" for a merged list over
// the store's limits.
[[nodiscard]] Result<PhraseSave> merge_phrase_save(std::string_view stored, std::string_view stored_meta,
                                                   std::string_view incoming,
                                                   const std::optional<std::string>& incoming_meta,
                                                   std::uint64_t now_ms);

}  // namespace vb::settings
