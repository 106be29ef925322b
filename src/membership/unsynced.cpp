/*
 * Takes care of phrases and to-dos that the cloud does not have yet when a session ends. The
 * dirtyIds list in the settings' sync meta says which phrases are unpushed; a push clears ids from
 * it, keeping moves the marked phrases to a file under their account, and restoring merges them
 * back and marks them again. Pushing has to come before keeping, which empties the settings' list.
 * Keeping and restoring both take the file lock before they update the settings. The page flush is
 * a numbered round: a worker waits on a set of window labels while the main thread runs the
 * scripts and the pages' answers empty the set.
 */
#include "membership/unsynced.h"

#include <openssl/sha.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "settings/page_scripts.h"
#include "settings/quick_phrases.h"
#include "settings/settings_file.h"

namespace vb::membership {
namespace {

using json = nlohmann::json;

// The later of updatedAt and deletedAt, as the pages compare versions.
double version_of(const json& item) {
  // With updatedAt 100 and deletedAt 250 the version is 250, so a deletion outranks the edit
  // before it. An item with neither number has version 0.
  double v = 0;
  for (const char* key : {"updatedAt", "deletedAt"}) {
    const auto it = item.find(key);
    if (it != item.end() && it->is_number()) v = std::max(v, it->get<double>());
  }
  return v;
}

// A stored text read leniently: what is not the expected kind counts as
// empty (the settings already hold only normalised texts).
json parse_or(std::string_view text, json fallback) {
  json v = json::parse(text, nullptr, false);
  // Parsing is told not to throw and gives a discarded value instead. The fallback also sets the
  // expected type: "{}" read with an array fallback gives the empty array.
  return v.is_discarded() || v.type() != fallback.type() ? fallback : v;
}

std::set<std::string> dirty_ids(const settings::Settings& s) {
  std::set<std::string> out;
  const json meta = parse_or(s.quick_phrases_sync_meta_json, json::object());
  if (const auto it = meta.find("dirtyIds"); it != meta.end() && it->is_array())
    for (const auto& id : *it)
      if (id.is_string()) out.insert(id.get<std::string>());
  return out;
}

// Goes through the stored phrases, not the ids, so a marked id without a phrase in the list yields
// nothing. Each item returned has a string id, which push_unsynced_phrases relies on.
json dirty_items(const settings::Settings& s) {
  const auto ids = dirty_ids(s);
  json out = json::array();
  for (const auto& item : parse_or(s.quick_phrases_json, json::array()))
    if (item.is_object() && item.contains("id") && item["id"].is_string() && ids.contains(item["id"].get<std::string>()))
      out.push_back(item);
  return out;
}

void write_dirty_ids(settings::Settings& s, const std::set<std::string>& ids) {
  json meta = parse_or(s.quick_phrases_sync_meta_json, json::object());
  // Only this member is replaced; the rest of the sync meta stays as it was.
  meta["dirtyIds"] = json(std::vector<std::string>(ids.begin(), ids.end()));
  if (!meta.contains("lastSyncAt")) meta["lastSyncAt"] = 0;
  // Invalid UTF-8 is replaced on output; the default handler would throw.
  s.quick_phrases_sync_meta_json = meta.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string account_name(const App& app, const MembershipAuth& auth) {
  // Used both as the key in the kept file and as the input of sync_key. Changing its form would
  // orphan phrases already kept and change the key the pages file their to-dos under.
  return effective_api_base(app, auth.api_base) + " " + text::ascii_lower(text::trim(auth.email));
}

// The kept file: {"<api base> <e-mail>": [phrase, ...], ...}. Read whole,
// written whole, under the file's lock; a damaged file is set aside.
struct KeptFile {
  std::filesystem::path path;
  json accounts = json::object();
};

// Fails only when the path cannot be had. A missing file is the normal empty case; one that cannot
// be read or parsed is rejected and the caller goes on with no accounts.
Result<KeptFile> read_kept(App& app) {
  auto path = fs::data_file_path(app.data_dir(), kUnsyncedPhrasesFile);
  if (!path) return fail(path.error());
  KeptFile kept{*path, json::object()};
  auto text = fs::read_file(*path, json_file::kMaxFileBytes);
  if (!text) {
    if (text.error().code != Errc::not_found)
      json_file::reject_file(*path, "membership", json_file::read_failure(*path, text.error()));
    return kept;
  }
  auto doc = json_file::parse_strict(*text);
  if (!doc || !doc->is_object()) {
    json_file::reject_file(*path, "membership",
                           doc ? Error{Errc::invalid, "a value of the wrong type"} : doc.error());
    return kept;
  }
  // An entry that is not an array is skipped, and so is gone after the next write, which replaces
  // the whole file.
  for (auto& [key, list] : doc->items())
    if (list.is_array()) kept.accounts[key] = list;
  return kept;
}

Status write_kept(const KeptFile& kept) {
  // No accounts left means no file. Removing a file that does not exist sets no error, so this
  // also succeeds when nothing was ever kept.
  if (kept.accounts.empty()) {
    std::error_code ec;
    std::filesystem::remove(kept.path, ec);
    if (ec) return fail(Errc::io, fmt::format("cannot remove {}: {}", kept.path.string(), ec.message()));
    return {};
  }
  return fs::write_file_atomic(kept.path, kept.accounts.dump(2, ' ', false, json::error_handler_t::replace));
}

// Per id, the newer of the two (the incoming one on a tie).
json merge_by_version(const json& base, const json& incoming) {
  std::map<std::string, json> by_id;
  // The base goes first, so that the >= below lets the incoming item win a tie: 5 against 5 takes
  // the incoming one, 7 against 5 keeps the base. Items without a string id are dropped, and the
  // result is ordered by id, not by its place in either list.
  for (const json* list : {&base, &incoming})
    for (const auto& item : *list) {
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
      const auto id = item["id"].get<std::string>();
      const auto it = by_id.find(id);
      if (it == by_id.end() || version_of(item) >= version_of(it->second)) by_id[id] = item;
    }
  json out = json::array();
  for (auto& [id, item] : by_id) out.push_back(std::move(item));
  return out;
}

// The pages' answers to one flush.
struct FlushRound {
  std::mutex mu;
  // Any: its waits also end at the program's end (Runtime::end_token).
  std::condition_variable_any answered;
  // Raised before each use, so the first flush is round 1. It tells a late answer to an earlier
  // flush from one to the present flush.
  std::uint64_t round = 0;
  // Labels of the pages still to answer in this round; read and changed under mu.
  std::set<std::string> waiting;
};

// The waiting worker, the posted step and the answering command share this one object. The step
// holds its own pointer, so it can still run after the wait has timed out.
std::shared_ptr<FlushRound> flush_state(App& app) {
  return app.states().get_or_manage_new<FlushRound>();
}

// The hook is the pages' own; a page without it (still loading, or a page
// of the service that failed) answers at once when it can.
std::string flush_script(std::uint64_t round) {
  // Doubled braces are fmt's escape for single ones; the lone pair takes the round. Passing done
  // for both outcomes makes a hook that throws or rejects answer too, and calling the hook inside
  // then turns a synchronous throw into a rejection.
  return fmt::format(
      "(function(){{var r={};function done(){{try{{window.__VELLUM__.core.invoke('sign_out_flushed',{{round:r}})"
      ".catch(function(){{}});}}catch(_){{}}}}var h=window.__ombrelinBeforeSignOut;"
      "if(typeof h!=='function')return done();Promise.resolve().then(function(){{return h();}}).then(done,done);}})();",
      round);
}

struct FlushedArgs {
  std::uint64_t round = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("round", &FlushedArgs::round));
};

}  // namespace

std::string sync_key(const App& app, const MembershipAuth& auth) {
  if (!is_signed_in(auth)) return {};
  const std::string name = account_name(app, auth);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest.data());
  std::string out;
  // The first 16 of the 32 digest bytes, two digits each, give the 32 characters.
  for (std::size_t i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

bool push_unsynced_phrases(App& app, const SyncSession& session) {
  // A snapshot: the settings are not held during the request, so the pages may change phrases
  // meanwhile.
  const json changes = dirty_items(settings::load_settings(app));
  if (changes.empty()) return true;
  const json answer = push_common_phrases(app, session, json{{"changes", changes}});
  if (!answer.is_object() || answer.value("ok", false) != true) {
    log::write_log_line(fmt::format("membership: {} unsynced quick phrase(s) could not be pushed at sign-out",
                                    changes.size()));
    return false;
  }
  std::map<std::string, double> sent;
  // The versions sent are compared with the stored ones below. A phrase sent at 100 and edited to
  // 130 during the push fails 130 <= 100 and keeps its mark.
  for (const auto& item : changes) sent[item["id"].get<std::string>()] = version_of(item);
  auto saved = settings::update_settings(app, [&](settings::Settings& s) -> Status {
    // Read again inside the update, so that ids marked during the push are not lost when the set
    // is written back.
    auto ids = dirty_ids(s);
    for (const auto& item : parse_or(s.quick_phrases_json, json::array())) {
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
      const auto it = sent.find(item["id"].get<std::string>());
      // A phrase changed while the push ran stays marked.
      if (it != sent.end() && version_of(item) <= it->second) ids.erase(it->first);
    }
    write_dirty_ids(s, ids);
    return {};
  });
  if (!saved) log::write_log_line("membership: the pushed quick phrases could not be unmarked: " + saved.error().message);
  // True even if unmarking failed, since the cloud has the phrases. They stay marked and may be
  // sent or kept once more.
  return true;
}

void keep_unsynced_phrases(App& app, const MembershipAuth& auth) {
  // Without an e-mail there is no account to file the phrases under, so the settings stay as they
  // are.
  if (auth.email.empty()) return;
  auto path = fs::data_file_path(app.data_dir(), kUnsyncedPhrasesFile);
  if (!path) return;
  // Held to the end of the function, so that no other holder of the lock writes between the read
  // and the write of the file.
  auto lock = fs::lock_file(*path);
  std::size_t kept_count = 0;
  // The file is written inside the update and before the list is emptied: a failed write returns
  // an error and the phrases stay in the settings. If the file is written but the settings are not
  // saved, the phrases are in both places, and a later merge by id does not double them.
  auto saved = settings::update_settings(app, [&](settings::Settings& s) -> Status {
    const json unsynced = dirty_items(s);
    if (!unsynced.empty()) {
      auto kept = read_kept(app);
      if (!kept) return fail(kept.error());
      const auto key = account_name(app, auth);
      // Phrases kept at an earlier sign-out and not yet restored are merged with the new ones, not
      // overwritten.
      const json before = kept->accounts.contains(key) ? kept->accounts[key] : json::array();
      kept->accounts[key] = merge_by_version(before, unsynced);
      if (auto st = write_kept(*kept); !st) return st;
      kept_count = unsynced.size();
    }
    // Runs even with nothing unsynced. The whole list goes, pushed phrases included, so the next
    // account does not start with them.
    s.quick_phrases_json = "[]";
    s.quick_phrases_sync_meta_json = settings::default_sync_meta_json();
    return {};
  });
  if (!saved) {
    log::write_log_line("membership: the unsynced quick phrases could not be kept: " + saved.error().message);
    return;
  }
  if (kept_count)
    log::write_log_line(fmt::format("membership: {} unsynced quick phrase(s) kept for the next sign-in", kept_count));
}

void restore_unsynced_phrases(App& app, const MembershipAuth& auth) {
  auto path = fs::data_file_path(app.data_dir(), kUnsyncedPhrasesFile);
  if (!path) return;
  auto lock = fs::lock_file(*path);
  auto kept = read_kept(app);
  if (!kept) return;
  const auto key = account_name(app, auth);
  if (!kept->accounts.contains(key)) return;
  const json items = kept->accounts[key];
  auto saved = settings::update_settings(app, [&](settings::Settings& s) -> Status {
    const json stored = parse_or(s.quick_phrases_json, json::array());
    // The stored list is the base and the kept items come in, so a tie goes to the kept one. If
    // normalising fails, the update ends before any setting is changed.
    auto normalised = settings::normalize_phrases_json(
        merge_by_version(stored, items).dump(-1, ' ', false, json::error_handler_t::replace));
    if (!normalised) return fail(normalised.error());
    auto ids = dirty_ids(s);
    // Each kept id is marked, even where the stored version was newer and won the merge; the next
    // push then sends that newer version.
    for (const auto& item : items) ids.insert(item["id"].get<std::string>());
    s.quick_phrases_json = std::move(*normalised);
    write_dirty_ids(s, ids);
    return {};
  });
  // The kept entry is still in the file, so the next sign-in of the account can try again.
  if (!saved) {
    log::write_log_line("membership: the kept quick phrases could not be restored: " + saved.error().message);
    return;
  }
  // Forgotten only after the settings hold the phrases. Should this write fail, the next restore
  // merges the same items by id and adds no duplicates.
  kept->accounts.erase(key);
  if (auto st = write_kept(*kept); !st)
    log::write_log_line("membership: the kept quick phrases could not be forgotten: " + st.error().message);
}

void flush_pages_before_sign_out(App& app, std::chrono::milliseconds wait) {
  // Only a page that has loaded has the hook (and anything to push): one
  // that never loaded, on a dead network say, is not waited for.
  std::set<std::string> labels;
  if (auto loaded = app.states().try_get<Guarded<LoadedWindows>>())
    for (const auto& label : loaded->get().labels)
      if (is_account_window_label(label)) labels.insert(label);
  if (labels.empty()) return;
  auto state = flush_state(app);
  std::uint64_t round = 0;
  {
    std::lock_guard lock(state->mu);
    // The round and its labels change under one lock, so an answer to the previous round cannot
    // take a label out of the new set.
    round = ++state->round;
    state->waiting = labels;
  }
  // The scripts run on the main thread while this one waits. Called from the main thread, the wait
  // would block the very step it depends on.
  app.host().post_main([handle = app_handle(app), state, round, labels] {
    handle->with([&](App& a) {
      const auto script = flush_script(round);
      for (const auto& label : labels) {
        if (a.host().eval(label, script)) continue;
        // Gone meanwhile: nothing to wait for.
        std::lock_guard lock(state->mu);
        state->waiting.erase(label);
      }
    });
    // Needed because the step itself may have emptied the set, with no page left to answer and
    // wake the worker.
    state->answered.notify_all();
  });
  // The program's end cuts the wait short: the pages answer nothing once
  // its loop is over, and their pushes were cancelled with every request.
  const auto end = app.runtime().end_token();
  std::unique_lock lock(state->mu);
  // A changed round also ends the wait: a newer flush has replaced the set, and its labels are not
  // this call's to wait for. The result is the condition's value, so false means timeout or
  // program end with pages still outstanding.
  const bool all = state->answered.wait_for(lock, end, wait,
                                            [&] { return state->round != round || state->waiting.empty(); });
  if (!all)
    log::write_log_line(fmt::format("membership: {} account page(s) did not finish their sync before the sign-out{}",
                                    state->waiting.size(), end.stop_requested() ? " (the program is quitting)" : ""));
}

void publish_phrases(App& app) {
  // Built once on the calling thread; the posted step only runs the finished text in each account
  // page.
  const auto script = settings::translate_config_script(settings::load_settings(app));
  app.host().post_main([handle = app_handle(app), script] {
    handle->with([&](App& a) {
      for (const auto& label : a.host().webview_labels())
        if (is_account_window_label(label)) (void)a.host().eval(label, script);
    });
  });
}

void add_unsynced_commands(commands::CommandTable& table) {
  table.add(commands::sync_command<FlushedArgs>(
      "sign_out_flushed", commands::rules::account_window,
      [](commands::Call& call, FlushedArgs& args) -> Result<json> {
        auto state = flush_state(call.app);
        {
          std::lock_guard lock(state->mu);
          // An answer to round 3 that arrives during round 4 is ignored. The label comes from the
          // call itself and not from its arguments, so a page can answer only for itself.
          if (args.round == state->round) state->waiting.erase(call.caller.webview_label);
        }
        // Waking the worker for an ignored answer does no harm, as it tests its condition again.
        state->answered.notify_all();
        return nullptr;
      }));
}

}  // namespace vb::membership
