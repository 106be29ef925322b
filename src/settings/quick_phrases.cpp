/*
 * Checks and rebuilds the quick-phrase list and its sync meta, and merges a page's copy into the
 * stored one. Parsing runs without exceptions: bad text gives a discarded value, which is tested
 * for. A merge reads the stored list leniently, picks between the two copies of an id by version,
 * then appends stored items the page did not send. The sync meta is merged last, because a dirty
 * id may stay only if its item is in the merged list.
 */
#include "settings/quick_phrases.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/text.h"

namespace vb::settings {
namespace {

using json = nlohmann::json;

// A number written without sign, fraction or exponent that fits in 64 bits.
bool is_count(const json& v) { return v.is_number_unsigned(); }

Error invalid(const char* text) { return Error{Errc::invalid, text}; }

// Strings, negative numbers and fractions count as 0. find() on a value that is not an object
// returns end(), so any JSON value may be passed.
std::uint64_t count_or_zero(const json& item, const char* key) {
  const auto it = item.find(key);
  return it != item.end() && is_count(*it) ? it->get<std::uint64_t>() : 0;
}

// A deletion competes with edits by its time: updatedAt 100 with deletedAt 150 is version 150 and
// beats an edit at 120.
std::uint64_t version_of(const json& item) {
  return std::max(count_or_zero(item, "updatedAt"), count_or_zero(item, "deletedAt"));
}

std::string id_of(const json& item) {
  const auto it = item.find("id");
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The list normalize_phrases_json writes, as a JSON array: read once by
// the merge, which would otherwise read its written text again.
Result<json> normalized_list(std::string_view phrases_json) {
  // The size is checked before parsing, so an oversized text costs no parse.
  if (phrases_json.size() > kMaxPhrasesJsonBytes) return fail(invalid("phrases too large"));
  const json list = json::parse(phrases_json, nullptr, false);
  if (list.is_discarded()) return fail(invalid("invalid phrases json"));
  if (!list.is_array()) return fail(invalid("phrases must be a JSON array"));
  // Counts the elements as sent: 201 are refused even if some would be dropped below as empty.
  if (list.size() > kMaxPhrases) return fail(invalid("too many phrases"));

  json out = json::array();
  for (std::size_t p = 0; p < list.size(); ++p) {
    const json& item = list[p];
    // Uses the place in the input, not in the output: the third element is cp_2 even when the
    // first was dropped.
    const std::string position_id = "cp_" + std::to_string(p);
    json record = json::object();
    if (item.is_string()) {
      record["id"] = position_id;
      record["text"] = std::string(text::trim(item.get_ref<const std::string&>()));
      record["order"] = p;
      record["updatedAt"] = 0;
    } else if (item.is_object()) {
      // The pointers lead into |list|, which outlives them; null means the key is missing.
      const auto field = [&](const char* key) -> const json* {
        const auto it = item.find(key);
        return it == item.end() ? nullptr : &*it;
      };
      const json* text = field("text");
      const json* id = field("id");
      const json* order = field("order");
      const json* updated = field("updatedAt");
      const json* deleted = field("deletedAt");
      const json* shortcut = field("shortcut");
      record["text"] = text && text->is_string() ? std::string(text::trim(text->get_ref<const std::string&>())) : "";
      record["id"] = id && id->is_string() && !id->get_ref<const std::string&>().empty() ? *id : json(position_id);
      record["order"] = order && is_count(*order) ? *order : json(p);
      record["updatedAt"] = updated && is_count(*updated) ? *updated : json(0);
      // A deletedAt of 0 means not deleted and is left out, so the later check for the key alone
      // tells a tombstone.
      if (deleted && is_count(*deleted) && deleted->get<std::uint64_t>() != 0) record["deletedAt"] = *deleted;
      if (shortcut && shortcut->is_string() && !shortcut->get_ref<const std::string&>().empty())
        record["shortcut"] = *shortcut;
    } else {
      continue;
    }
    // A reference into |record|, so it must not be used after the move below. One phrase that is
    // too long refuses the whole list.
    const auto& phrase = record["text"].get_ref<const std::string&>();
    if (text::utf8_length(phrase) > kMaxPhraseChars) return fail(invalid("phrase too long"));
    if (phrase.empty() && !record.contains("deletedAt")) continue;
    out.push_back(std::move(record));
  }
  return out;
}

// A stored text read leniently: the normalised list, or empty.
json stored_list(std::string_view text) {
  auto normalised = normalized_list(text);
  if (!normalised) {
    // Over a limit or unreadable: take what parses, so a page's save still
    // lands; the merged list is checked against the limits again.
    json raw = json::parse(text, nullptr, false);
    // A discarded value is not an array either, so unreadable text ends here as an empty list.
    // Items taken below stay as they are, without trimming or defaults, but need an id to be
    // matched.
    if (!raw.is_array()) return json::array();
    json out = json::array();
    for (const auto& item : raw)
      if (item.is_object() && !id_of(item).empty()) out.push_back(item);
    return out;
  }
  return std::move(*normalised);
}

}  // namespace

Result<std::string> normalize_phrases_json(std::string_view phrases_json) {
  auto list = normalized_list(phrases_json);
  if (!list) return fail(std::move(list.error()));
  return json_write::compact(*list);
}

Result<PhraseSave> merge_phrase_save(std::string_view stored, std::string_view stored_meta, std::string_view incoming,
                                     const std::optional<std::string>& incoming_meta, std::uint64_t now_ms) {
  // stored_by_id holds pointers into |base|, so it must stay alive and unchanged until the end of
  // the merge.
  const json base = stored_list(stored);
  json page = json::parse(incoming, nullptr, false);
  if (!page.is_array()) return fail(invalid("phrases must be a JSON array"));

  std::map<std::string, const json*> stored_by_id;  // a later duplicate replaces an earlier one
  for (const auto& item : base) stored_by_id[id_of(item)] = &item;
  std::map<std::string, std::uint64_t> page_versions;
  for (const auto& item : page) {
    // Must be filled before the next loop moves the items out. Of duplicates the highest version
    // counts: 5 and 9 give 9.
    auto& v = page_versions[id_of(item)];
    v = std::max(v, version_of(item));
  }

  json merged = json::array();
  std::set<std::string> ids;
  for (auto& item : page) {  // the page's items are moved: |page| is not read after
    const auto id = id_of(item);
    const auto s = stored_by_id.find(id);
    // On equal versions the page's item wins: a stored 100 loses to a page's 100, a stored 101
    // beats it.
    if (s != stored_by_id.end() && version_of(*s->second) > version_of(item)) merged.push_back(*s->second);
    else merged.push_back(std::move(item));
    ids.insert(id);
  }
  for (const auto& item : base) {
    const auto id = id_of(item);
    if (ids.contains(id)) continue;
    const auto deleted = count_or_zero(item, "deletedAt");
    // A tombstone exactly as old as the limit is still kept: one deleted at 1000 goes once now_ms
    // passes 2592001000. Only stored items the page did not send are purged here.
    if (deleted != 0 && deleted + kPhraseTombstoneTtlMs < now_ms) continue;
    // Of stored duplicates the last one is written, at the place of the first that was not purged.
    merged.push_back(*stored_by_id[id]);
    ids.insert(id);
  }
  // Two lists within the limit can exceed it together: 150 sent plus 60 others stored makes 210.
  if (merged.size() > kMaxPhrases) return fail(invalid("too many phrases"));
  PhraseSave out;
  out.phrases_json = json_write::compact(merged);
  if (out.phrases_json.size() > kMaxPhrasesJsonBytes) return fail(invalid("phrases too large"));
  if (!incoming_meta) return out;

  // |incoming_meta| must be normalised already: value() and get() below throw on other shapes.
  const json mine = json::parse(*incoming_meta, nullptr, false);
  // Normalising first gives the stored text the shape read below; a refused one becomes an empty
  // object with no dirty ids and lastSyncAt 0.
  auto theirs_text = normalize_sync_meta_json(stored_meta);
  const json theirs = theirs_text ? json::parse(*theirs_text, nullptr, false) : json::object();
  json meta = {{"dirtyIds", json::array()},
               {"lastSyncAt", std::max(count_or_zero(mine, "lastSyncAt"), count_or_zero(theirs, "lastSyncAt"))}};
  std::set<std::string> dirty;
  auto add = [&](const std::string& id) {
    // The limit is tested before the insert, which itself rejects duplicates. The page's ids are
    // added first, so they get the room first.
    if (id.empty() || !ids.contains(id) || dirty.size() == kMaxDirtyIds || !dirty.insert(id).second) return;
    meta["dirtyIds"].push_back(id);
  };
  for (const auto& id : mine.value("dirtyIds", json::array())) add(id.get<std::string>());
  if (theirs.is_object()) {
    for (const auto& id : theirs.value("dirtyIds", json::array())) {
      const auto key = id.get<std::string>();
      const auto s = stored_by_id.find(key);
      if (s == stored_by_id.end()) continue;
      const auto p = page_versions.find(key);
      // With a stored version of 200, a page that sent 150 has not seen the change, so the id
      // stays dirty. A page that sent 200 has, and its own dirtyIds decide.
      if (p == page_versions.end() || p->second < version_of(*s->second)) add(key);
    }
  }
  out.sync_meta_json = json_write::compact(meta);
  return out;
}

// Valid JSON that is not an object is no error and gives the empty form. Ids beyond the limit are
// cut off rather than refused.
Result<std::string> normalize_sync_meta_json(std::string_view sync_meta_json) {
  if (sync_meta_json.size() > kMaxSyncMetaJsonBytes) return fail(invalid("sync meta too large"));
  const json meta = json::parse(sync_meta_json, nullptr, false);
  if (meta.is_discarded()) return fail(invalid("invalid sync meta json"));
  json out = {{"dirtyIds", json::array()}, {"lastSyncAt", 0}};
  if (meta.is_object()) {
    if (const auto it = meta.find("lastSyncAt"); it != meta.end() && is_count(*it)) out["lastSyncAt"] = *it;
    if (const auto it = meta.find("dirtyIds"); it != meta.end() && it->is_array()) {
      for (const auto& id : *it) {
        if (out["dirtyIds"].size() == kMaxDirtyIds) break;
        if (id.is_string() && !id.get_ref<const std::string&>().empty()) out["dirtyIds"].push_back(id);
      }
    }
  }
  return json_write::compact(out);
}

}  // namespace vb::settings
