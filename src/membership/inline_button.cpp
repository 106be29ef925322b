/*
 * Answers the fetch_inline_button_config command with a placement rule read from the cloud API.
 * The handler settles the API base first, then a task sends the blocking GET and passes status and
 * body to a check that needs no network. That check yields either a complete rule or an object
 * with ok false and an error name, so a failed request or unusable body still reaches the page as
 * an ordinary reply.
 */
#include "membership/inline_button.h"

#include "core/text.h"
#include "http/http_client.h"
#include "lib/app.h"
#include "membership/cloud_api.h"
#include "membership/session.h"

namespace vb::membership {
namespace {

using commands::Call;
using commands::Reply;
using commands::TaskStep;

constexpr const char* kSource = "extension/latest";

json failure(const char* error) { return json{{"error", error}, {"ok", false}}; }

// The non-blank strings of |list|, trimmed; other kinds of element skipped.
json selector_texts(const json& list) {
  json out = json::array();
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    auto trimmed = std::string(text::trim(item.get_ref<const std::string&>()));
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

// A list, or a text that holds one as JSON; anything else gives none.
json anchor_selectors(const json& body) {
  const auto it = body.find("inline_button_anchor_selectors");
  if (it == body.end()) return json::array();
  if (it->is_array()) return selector_texts(*it);
  if (it->is_string()) {
    // With exceptions off, text that is not JSON comes back as a discarded value instead of
    // throwing. The text '["#a", " "]' gives the one selector "#a".
    const auto parsed = json::parse(it->get_ref<const std::string&>(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array()) return selector_texts(parsed);
  }
  return json::array();
}

// The member as trimmed lower-case text, |fallback| when it is no text or
// leaves nothing.
std::string lowered_member(const json& body, const char* key, const char* fallback) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return fallback;
  // Trimming comes before the emptiness test, so " AfterEnd " gives "afterend" and a blank string
  // gives the fallback.
  auto value = text::ascii_lower(text::trim(it->get_ref<const std::string&>()));
  return value.empty() ? std::string(fallback) : value;
}

TaskStep fetch(Call& call, commands::NoArgs&) {
  // The configured base stands when no session is registered or its snapshot fails, so the command
  // works signed out too.
  std::string api_base = call.app.services().cloud_api_base;
  if (auto state = membership_state(call.app)) {
    if (auto session = snapshot_session(*state)) api_base = effective_api_base(call.app, session->api_base);
  }
  return TaskStep::run([&app = call.app, api_base = std::move(api_base)]() -> Result<Reply> {
    return Reply(fetch_remote_inline_button_config(app, api_base));
  });
}

}  // namespace

json inline_button_answer(int status, const json& body) {
  if (status >= 400) return failure("inline_button_fetch_failed");
  if (!body.is_object()) return failure("inline_button_parse_failed");
  const auto success = body.find("success");
  // Only the JSON value true passes; 1 or "true" is refused. The type test must come first,
  // because get<bool>() throws on other kinds.
  if (success == body.end() || !success->is_boolean() || !success->get<bool>())
    return failure("inline_button_parse_failed");
  auto selectors = anchor_selectors(body);
  // A rule without selectors is refused whole, so an ok answer holds at least one.
  if (selectors.empty()) return failure("inline_button_parse_failed");
  std::string closest;
  if (const auto it = body.find("inline_button_closest_selector"); it != body.end() && it->is_string())
    closest = it->get<std::string>();
  return json{{"closestSelector", std::move(closest)},
              {"ok", true},
              {"position", lowered_member(body, "inline_button_position", "afterend")},
              {"ref", lowered_member(body, "inline_button_ref", "parent")},
              {"selectors", std::move(selectors)},
              {"source", kSource}};
}

json fetch_remote_inline_button_config(App& app, const std::string& api_base) {
  http::Request request;
  request.method = "GET";
  request.url = join_api_url(api_base, kSource) + "?device=chrome";
  const auto agent = http::cloud_http_agent(app, kCloudConnectSecs, kCloudReadSecs);
  auto response = agent.send(request);
  // The status is tested before the body is read, so a refusal counts as a fetch failure whatever
  // its body holds.
  if (!response || response->status >= 400) return failure("inline_button_fetch_failed");
  auto answer = read_json_body(*response);
  if (!answer) return failure("inline_button_fetch_failed");
  return inline_button_answer(answer->status, answer->body);
}

void add_inline_button_commands(commands::CommandTable& table) {
  table.add(commands::task_command<commands::NoArgs>("fetch_inline_button_config", "inline_button join failed: ",
                                                     commands::rules::account_window, fetch));
}

}  // namespace vb::membership
