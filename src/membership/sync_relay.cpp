/*
 * Carries lists between the account pages and the cloud, one request per command. A command first
 * copies what it needs from the session, answers at once when that fails or there is no token, and
 * otherwise runs its job as a task that owns the copy. The pull and push jobs share their code for
 * both kinds and differ in the SyncKind they pass. Answers go through one classifier, which calls
 * the job's own shaping function only on success, so the pages see the same failure objects
 * everywhere.
 */
#include "membership/sync_relay.h"

#include <fmt/format.h>

#include "core/text.h"
#include "membership/cloud_api.h"
#include "membership/device.h"
#include "membership/session.h"

namespace vb::membership {
namespace {

using commands::Call;
using commands::Reply;
using commands::TaskStep;

// The device type the cloud API knows desktop clients by, on every platform.
constexpr const char* kDeviceType = "windows";

// Reads a counter from an answer without throwing: 7 gives 7, while -1, 7.5, "7" and a missing
// member all give 0.
std::uint64_t u64_or_zero(const json& body, std::string_view key) {
  const auto it = body.find(key);
  if (it == body.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// Strict on the type: 1 and "true" do not count as true.
bool is_true(const json& body, std::string_view key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

json flag_failure(std::string_view flag) { return json{{"ok", false}, {std::string(flag), true}}; }
json error_result(std::string text) { return json{{"ok", false}, {"error", std::move(text)}}; }

Headers sync_headers(const SyncSession& session) {
  return Headers{{"Authorization", "Bearer " + session.token},
                 {"X-Device-Type", kDeviceType},
                 {"X-Device-Id", session.device_id}};
}

// The session values a job needs, copied under the session lock; none when
// there is no session token (nothing is to be sent).
struct Prepared {
  // Three outcomes: a session, an error, or neither. Neither means no session state or a blank
  // token, and the steps answer it with noAuth, so the error has to be tested first.
  std::optional<SyncSession> session;
  std::optional<std::string> error;
};

Prepared prepare_session(App& app, bool with_email) {
  auto state = membership_state(app);
  if (!state) return {};
  auto copied = state->with([&](MembershipAuth& auth) -> std::optional<SyncSession> {
    // Trimming serves the test alone; the token is sent as it is stored.
    if (text::trim(auth.token).empty()) return std::nullopt;
    SyncSession s;
    s.api_base = effective_api_base(app, auth.api_base);
    s.token = auth.token;
    // A pull has no use for the e-mail, so its session leaves it empty.
    if (with_email) s.email = auth.email;
    s.device_id = cloud_device_id(app);
    return s;
  });
  if (!copied) return {std::nullopt, copied.error().message};
  return {std::move(*copied), std::nullopt};
}

struct PullArgs {
  std::optional<std::uint64_t> since;
  static constexpr auto json_fields = std::make_tuple(json_read::field("since", &PullArgs::since));
};

struct PushArgs {
  json payload;
  static constexpr auto json_fields = std::make_tuple(json_read::field("payload", &PushArgs::payload));
};

using PullJob = json (*)(App&, const SyncSession&, std::uint64_t);
using PushJob = json (*)(App&, const SyncSession&, const json&);

// The job is a template argument, which gives each command a step function of its own with nothing
// to look up at run time. The session is read before the task starts, so a sign-out during the
// request does not change the token being used. The app is captured by reference and has to
// outlive the task; a missing since becomes 0, a full pull.
template <PullJob job>
TaskStep pull_step(Call& call, PullArgs& args) {
  auto prepared = prepare_session(call.app, false);
  if (prepared.error) return TaskStep::now(Reply(error_result(std::move(*prepared.error))));
  if (!prepared.session) return TaskStep::now(Reply(flag_failure("noAuth")));
  return TaskStep::run([&app = call.app, session = std::move(*prepared.session),
                        since = args.since.value_or(0)]() -> Result<Reply> { return Reply(job(app, session, since)); });
}

template <PushJob job>
TaskStep push_step(Call& call, PushArgs& args) {
  // The e-mail is needed here because sync_push_body puts it into the request.
  auto prepared = prepare_session(call.app, true);
  if (prepared.error) return TaskStep::now(Reply(error_result(std::move(*prepared.error))));
  if (!prepared.session) return TaskStep::now(Reply(flag_failure("noAuth")));
  // Session and payload are moved into the task, which may run after the call's arguments are
  // gone.
  return TaskStep::run([&app = call.app, session = std::move(*prepared.session),
                        payload = std::move(args.payload)]() -> Result<Reply> {
    return Reply(job(app, session, payload));
  });
}

}  // namespace

json classify_sync_answer(std::uint16_t status, const json& body, const std::function<json(const json&)>& on_success) {
  const bool object = body.is_object();
  // The order of the tests decides the answer: a 403 with need_login true is unauthorized, not
  // forbidden, and so is a 200 that has both success and need_login true.
  if (status == 401 || (object && is_true(body, "need_login"))) return flag_failure("unauthorized");
  if (status == 403) return flag_failure("forbidden");
  // A 2xx status is not enough. A 200 with success false and the message "full" falls through and
  // becomes {ok: false, error: "full"}.
  if (status >= 200 && status <= 299 && object && is_true(body, "success")) return on_success(body);
  if (object) {
    if (auto it = body.find("message"); it != body.end() && it->is_string()) return error_result(it->get<std::string>());
  }
  return error_result("request failed");
}

json sync_push_body(const SyncKind& kind, std::string_view email, const json& payload) {
  json body = json::object();
  const auto trimmed = text::trim(email);
  if (!trimmed.empty()) body["email"] = text::ascii_lower(trimmed);
  const std::string list_key(kind.list_key);
  // The first matching shape wins. A bare array goes under the list key; an object gives its
  // changes array if it has one, else its array under the list key. An object with both sends
  // changes and drops the other. Iterators are compared only once the payload is known to be an
  // object, as end() of another kind of value has no meaning here.
  if (payload.is_array()) {
    body[list_key] = payload;
  } else if (auto changes = payload.is_object() ? payload.find("changes") : payload.end();
             payload.is_object() && changes != payload.end() && changes->is_array()) {
    body["changes"] = *changes;
  } else if (auto list = payload.is_object() ? payload.find(list_key) : payload.end();
             payload.is_object() && list != payload.end() && list->is_array()) {
    body[list_key] = *list;
  } else {
    // Anything else, such as null or an object whose changes is not an array, is sent as an empty
    // change list rather than refused.
    body["changes"] = json::array();
  }
  return body;
}

json pull_sync_list(App& app, const SyncKind& kind, const SyncSession& session, std::uint64_t since) {
  auto url = join_api_url(session.api_base, kind.path);
  // With since 42 the address ends in "?since=42"; 0 adds no query.
  if (since > 0) url += fmt::format("?since={}", since);
  auto answer = cloud_get_answer(app, url, sync_headers(session));
  if (!answer) {
    // A pull reports a transport failure in the client's own words.
    std::string_view why = answer.error().text;
    // The prefix is cut only at status 0, so an error that carries an HTTP status keeps its full
    // text.
    if (answer.error().status == 0 && why.starts_with(kRequestFailedPrefix)) why.remove_prefix(kRequestFailedPrefix.size());
    return error_result(std::string(why));
  }
  const std::string list_key(kind.list_key);
  // The callback runs inside this call, so its references to list_key and since stay valid.
  return classify_sync_answer(answer->status, answer->body, [&](const json& body) {
    // A missing list, or one that is not an array, reaches the page as an empty array; since is
    // echoed from the request, not read from the answer.
    const auto list = body.find(list_key);
    return json{{"ok", true},
                {list_key, list != body.end() && list->is_array() ? *list : json::array()},
                {"revision", u64_or_zero(body, "revision")},
                {"server_time", u64_or_zero(body, "server_time")},
                {"delta", is_true(body, "delta")},
                {"since", since}};
  });
}

json push_sync_list(App& app, const SyncKind& kind, const SyncSession& session, const json& payload) {
  auto answer = cloud_post_json(app, join_api_url(session.api_base, kind.path), sync_headers(session),
                                sync_push_body(kind, session.email, payload));
  // Unlike a pull, a push passes the error text on with its prefix.
  if (!answer) return error_result(std::move(answer.error().text));
  const std::string list_key(kind.list_key);
  return classify_sync_answer(answer->status, answer->body, [&](const json& body) {
    // The list is handed on as it came and is null when the answer has none, where a pull would
    // give an empty array. A mode that is missing or not a string becomes "replace".
    const auto list = body.find(list_key);
    const auto mode = body.find("mode");
    return json{{"ok", true},
                {list_key, list != body.end() ? *list : json()},
                {"revision", u64_or_zero(body, "revision")},
                {"server_time", u64_or_zero(body, "server_time")},
                {"mode", mode != body.end() && mode->is_string() ? *mode : json("replace")},
                {"conflict_skipped", u64_or_zero(body, "conflict_skipped")}};
  });
}

// This and the three functions below fix the kind, which gives them the exact signatures PullJob
// and PushJob ask of a template argument.
json pull_common_phrases(App& app, const SyncSession& session, std::uint64_t since) {
  return pull_sync_list(app, kCommonPhrases, session, since);
}
json push_common_phrases(App& app, const SyncSession& session, const json& payload) {
  return push_sync_list(app, kCommonPhrases, session, payload);
}
json pull_followup_todos(App& app, const SyncSession& session, std::uint64_t since) {
  return pull_sync_list(app, kFollowupTodos, session, since);
}
json push_followup_todos(App& app, const SyncSession& session, const json& payload) {
  return push_sync_list(app, kFollowupTodos, session, payload);
}

void add_sync_relay_commands(commands::CommandTable& table) {
  using commands::rules::account_window;
  using commands::task_command;
  // The argument type and the step have to match: pulls read since, pushes read payload.
  table.add(task_command<PullArgs>("common_phrases_pull", "phrases_pull join failed: ", account_window,
                                   pull_step<pull_common_phrases>));
  table.add(task_command<PushArgs>("common_phrases_push", "phrases_push join failed: ", account_window,
                                   push_step<push_common_phrases>));
  table.add(task_command<PullArgs>("followup_todos_pull", "followup_pull join failed: ", account_window,
                                   pull_step<pull_followup_todos>));
  table.add(task_command<PushArgs>("followup_todos_push", "followup_push join failed: ", account_window,
                                   push_step<push_followup_todos>));
}

}  // namespace vb::membership
