#pragma once
// The relay of the account pages' cloud sync: quick phrases and follow-up
// to-dos travel between the pages and the cloud API through four commands,
// a pull and a push per kind. The native side keeps no sync state: merging,
// tombstones, dirty ids and the revision watermark live in the pages. Each
// call makes one request and answers a small object with an `ok` member
// that the page branches on.
//
// The jobs block on the network: any thread but the main one. Their answers
// come from the cloud API: untrusted, read member by member.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command.h"

namespace vb {
class App;
}

namespace vb::membership {

using json = nlohmann::json;

// One synchronised kind: its endpoint path under "/api/" and the key of its
// list in requests and answers.
struct SyncKind {
  std::string_view path;      // "user/common_phrases"
  std::string_view list_key;  // "common_phrases"
};

inline constexpr SyncKind kCommonPhrases{"user/common_phrases", "common_phrases"};
inline constexpr SyncKind kFollowupTodos{"user/followup_todos", "followup_todos"};

// What a job copies from the cloud session before it starts.
struct SyncSession {
  std::string api_base;  // effective
  std::string token;
  std::string device_id;
  std::string email;  // pushes only
};

// One GET of the kind's list since revision |since| (0: everything, no
// query). Never fails: a success object {ok: true, <list_key>, revision,
// server_time, delta, since} or a failure object ({ok: false} with
// unauthorized, forbidden or error).
json pull_sync_list(App& app, const SyncKind& kind, const SyncSession& session, std::uint64_t since);

// One POST of |payload|'s changes. Never fails: {ok: true, <list_key>,
// revision, server_time, mode, conflict_skipped} or a failure object.
json push_sync_list(App& app, const SyncKind& kind, const SyncSession& session, const json& payload);

json pull_common_phrases(App& app, const SyncSession& session, std::uint64_t since);
json push_common_phrases(App& app, const SyncSession& session, const json& payload);
json pull_followup_todos(App& app, const SyncSession& session, std::uint64_t since);
json push_followup_todos(App& app, const SyncSession& session, const json& payload);

// The request body of a push: `email` (the trimmed e-mail in lower case,
// when not blank) and one of `changes` or the list key. Pure.
json sync_push_body(const SyncKind& kind, std::string_view email, const json& payload);

// The answer of a request that came back: unauthorized (401 or need_login
// true, whatever the status), forbidden (403), success (2xx with success
// true, shaped by |on_success|), else {ok: false, error: message}. Pure.
json classify_sync_answer(std::uint16_t status, const json& body, const std::function<json(const json&)>& on_success);

// common_phrases_pull, common_phrases_push, followup_todos_pull and
// followup_todos_push: account web views only.
void add_sync_relay_commands(commands::CommandTable& table);

}  // namespace vb::membership
