#include "settings/quick_phrases.h"

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/text.h"

namespace vb::settings {
namespace {

using json = nlohmann::json;

// A number written without sign, fraction or exponent that fits in 64 bits.
bool is_count(const json& v) { return v.is_number_unsigned(); }

Error invalid(const char* text) { return Error{Errc::invalid, text}; }

}  // namespace

Result<std::string> normalize_phrases_json(std::string_view phrases_json) {
  if (phrases_json.size() > kMaxPhrasesJsonBytes) return fail(invalid("phrases too large"));
  const json list = json::parse(phrases_json, nullptr, false);
  if (list.is_discarded()) return fail(invalid("invalid phrases json"));
  if (!list.is_array()) return fail(invalid("phrases must be a JSON array"));
  if (list.size() > kMaxPhrases) return fail(invalid("too many phrases"));

  json out = json::array();
  for (std::size_t p = 0; p < list.size(); ++p) {
    const json& item = list[p];
    const std::string position_id = "cp_" + std::to_string(p);
    json record = json::object();
    if (item.is_string()) {
      record["id"] = position_id;
      record["text"] = std::string(text::trim(item.get_ref<const std::string&>()));
      record["order"] = p;
      record["updatedAt"] = 0;
    } else if (item.is_object()) {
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
      if (deleted && is_count(*deleted) && deleted->get<std::uint64_t>() != 0) record["deletedAt"] = *deleted;
      if (shortcut && shortcut->is_string() && !shortcut->get_ref<const std::string&>().empty())
        record["shortcut"] = *shortcut;
    } else {
      continue;
    }
    const auto& phrase = record["text"].get_ref<const std::string&>();
    if (text::utf8_length(phrase) > kMaxPhraseChars) return fail(invalid("phrase too long"));
    if (phrase.empty() && !record.contains("deletedAt")) continue;
    out.push_back(std::move(record));
  }
  return json_write::compact(out);
}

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
