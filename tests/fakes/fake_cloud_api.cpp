/*
 * Serves the cloud account's HTTP API on a local port, with accounts, tokens and synced items held
 * in memory. Each request goes to handle(): a reply from the call log wins, otherwise answer()
 * routes by method and path to the login, sync or AI code. Items live in one store per e-mail and
 * kind, where merge() settles conflicts and numbers each change for later delta pulls. The
 * server's threads and the test's own calls share this state under Impl::mu.
 */
#include "fakes/fake_cloud_api.h"

#include "fakes/httplib_fake.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vb::testing {
namespace {

using json = nlohmann::json;

// Header names compare without regard to case. Names of different lengths are unequal, and the
// cast to unsigned char is needed because tolower is undefined for negative values.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The version of an item: the later of its change and its deletion.
double item_version(const json& item) {
  if (!item.is_object()) return 0;
  // Missing, null and non-numeric fields count as 0. An item changed at 100 and deleted at 250 has
  // version 250, so the deletion beats an edit made at 200.
  return std::max(number_or_zero(item.value("updatedAt", json())), number_or_zero(item.value("deletedAt", json())));
}

FakeCloudApi::Reply unauthorized() {
  return FakeCloudApi::Reply::json(401, {{"success", false}, {"need_login", true}, {"message", "session logged out"}});
}

}  // namespace

// Gives the first match. A missing header and an empty one both give an empty string; has_header()
// tells them apart.
std::string FakeCloudApi::Call::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

bool FakeCloudApi::Call::has_header(std::string_view name) const { return header_count(name) > 0; }

std::size_t FakeCloudApi::Call::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); }));
}

// Parsing without exceptions: a malformed body gives a discarded value, not a throw.
nlohmann::json FakeCloudApi::Call::json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeCloudApi::Reply FakeCloudApi::Reply::json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

struct FakeCloudApi::Impl {
  struct Account {
    std::string password;
    bool hide_online_support_menu = false;
  };
  struct Stored {
    json item;
    // The store's revision when this item was last kept; pull() compares it with the client's
    // "since".
    std::uint64_t revision = 0;
  };
  struct Store {
    std::map<std::string, Stored> items;
    std::uint64_t revision = 0;
  };

  httplib::Server server;
  std::thread thread;
  int port = 0;

  httplib_fake::CallLog log;
  mutable std::mutex mu;  // the service's state below
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> tokens;  // live token -> e-mail
  // Counts tokens from login() and issue_token() together and is not reset, so a token that was
  // logged out is not handed out again.
  std::uint64_t issued = 0;
  std::map<std::pair<std::string, std::string>, Store> stores;  // (e-mail, kind)
  // While set it replaces the system clock, both in the server_time of answers and in new
  // revisions.
  std::optional<std::uint64_t> fixed_time;
  std::string model_reply = "模型回答";
  json inline_config = {{"success", true},
                        {"inline_button_anchor_selectors", {"[data-testid='conversation-compose-box-input']"}},
                        {"inline_button_ref", "parent"},
                        {"inline_button_closest_selector", ""},
                        {"inline_button_position", "afterend"}};

  std::uint64_t now_ms() const {
    if (fixed_time) return *fixed_time;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }

  // The account of the request's bearer token, or none.
  std::optional<std::string> session_email(const httplib::Request& req) const {
    const auto auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return std::nullopt;
    // Skips the seven characters of "Bearer ". A logged-out token is no longer in the map, so it
    // is treated like one that never existed.
    auto it = tokens.find(auth.substr(7));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  Reply login(const json& body) {
    const auto email = body.value("email", std::string());
    const auto password = body.value("password", std::string());
    auto it = accounts.find(email);
    // An unknown e-mail and a wrong password get the same answer, with status 200: the client must
    // read "success", not the status.
    if (it == accounts.end() || it->second.password != password)
      return Reply::json(200, {{"success", false}, {"message", "invalid email or password"}});
    ++issued;
    const auto token = "tok-" + std::to_string(issued);
    // Earlier tokens of the account stay live, so several sessions can exist side by side.
    tokens[token] = email;
    return Reply::json(200, {{"success", true},
                             {"message", "ok"},
                             {"token", token},
                             {"refresh_token", "rt-" + std::to_string(issued)}});
  }

  Reply register_account(const json& body) {
    const auto email = body.value("email", std::string());
    const auto password = body.value("password", std::string());
    if (email.empty() || password.empty())
      return Reply::json(400, {{"success", false}, {"message", "email and password required"}});
    // The existing account keeps its password.
    if (accounts.contains(email))
      return Reply::json(200, {{"success", false}, {"message", "email already registered"}});
    accounts[email] = Account{password, false};
    return Reply::json(200, {{"success", true}, {"message", "registered"}});
  }

  Reply logout(const httplib::Request& req) {
    if (!session_email(req)) return unauthorized();
    // Ends only the session that made the request; the prefix was already checked by
    // session_email().
    tokens.erase(req.get_header_value("Authorization").substr(7));
    return Reply::json(200, {{"success", true}});
  }

  Reply status(const httplib::Request& req) {
    const auto email = session_email(req);
    if (!email) return unauthorized();
    // Finds an existing entry: login() and issue_token() give tokens only to e-mails with an
    // account, and accounts are not removed.
    const auto& account = accounts[*email];
    return Reply::json(200, {{"success", true},
                             {"user", {{"email", *email}, {"hide_online_support_menu", account.hide_online_support_menu}}}});
  }

  // Answers the items changed after "since", or the whole store when it is absent or 0. The client
  // passes the returned revision as its next "since".
  Reply pull(const httplib::Request& req, const std::string& kind) {
    const auto email = session_email(req);
    if (!email) return unauthorized();
    std::uint64_t since = 0;
    if (req.has_param("since")) {
      const auto text = req.get_param_value("since");
      // The digit check comes first because stoull would accept "-1" and wrap it to a huge number,
      // which would hide every item.
      if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Reply::json(400, {{"success", false}, {"message", "invalid since"}});
      since = std::stoull(text);
    }
    const auto& store = stores[{*email, kind}];
    json list = json::array();
    for (const auto& [id, stored] : store.items)
      if (stored.revision > since) list.push_back(stored.item);
    return Reply::json(200, {{"success", true},
                             {kind, list},
                             {"revision", store.revision},
                             {"server_time", now_ms()},
                             {"delta", since > 0}});
  }

  // Keeps |item| unless the stored one is newer; answers whether it was kept.
  bool merge(Store& store, const json& item) {
    // The id is the key within the store, so an item kept under a known id replaces the old one
    // whole; fields are not combined.
    const auto id = item.value("id", std::string());
    auto it = store.items.find(id);
    // Only a strictly newer stored item wins. On equal versions the incoming one is kept, so
    // pushing the same item again succeeds and gets a new revision.
    if (it != store.items.end() && item_version(it->second.item) > item_version(item)) return false;
    // Follows the clock but always climbs: with the time fixed at 1000, two changes get 1000 and
    // 1001. If the clock stands still or goes back, a delta pull still sees the later change.
    store.revision = std::max(now_ms(), store.revision + 1);
    store.items[id] = Stored{item, store.revision};
    return true;
  }

  Reply push(const httplib::Request& req, const std::string& kind) {
    const auto email = session_email(req);
    if (!email) return unauthorized();
    const auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Reply::json(400, {{"success", false}, {"message", "invalid body"}});
    json list = json::array();
    // "changes" takes precedence over a list under the kind's own name. With neither, the push
    // stores nothing and still answers the full list.
    if (body.contains("changes") && body["changes"].is_array()) list = body["changes"];
    else if (body.contains(kind) && body[kind].is_array()) list = body[kind];
    auto& store = stores[{*email, kind}];
    std::uint64_t skipped = 0;
    for (const auto& item : list) {
      // Entries without a usable id are passed over and not counted in conflict_skipped.
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || item["id"].get<std::string>().empty())
        continue;
      if (!merge(store, item)) ++skipped;
    }
    // The whole store goes back, not just what was pushed, so a client whose item lost also
    // receives the newer one.
    json all = json::array();
    for (const auto& [id, stored] : store.items) all.push_back(stored.item);
    return Reply::json(200, {{"success", true},
                             {kind, all},
                             {"revision", store.revision},
                             {"server_time", now_ms()},
                             {"mode", "merge"},
                             {"conflict_skipped", skipped}});
  }

  // The AI services of the cloud account: a chat completion whose content
  // is model_reply, or a transcription of the request's audio.
  Reply ai_proxy(const httplib::Request& req) {
    if (!session_email(req)) return unauthorized();
    const auto& p = req.path;
    for (const char* model : {"zhipu/paas/v4", "deepseek/v1", "volc/v3", "siliconflow/v1"}) {
      // The path must match in full. The model reply is the same for the four prefixes, and
      // "model" in the answer shows which one was called.
      if (p != std::string("/api/proxy/") + model + "/chat/completions") continue;
      return Reply::json(200, {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", model_reply}}}}}},
                               {"model", model}});
    }
    if (p == "/api/proxy/audio/transcribe") {
      const auto body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) return Reply::json(400, {{"success", false}, {"message", "invalid body"}});
      // Echoes the "audio" field, so a test can see that its data arrived: "abc" gives
      // "transcribed abc".
      return Reply::json(200, {{"success", true}, {"text", "transcribed " + body.value("audio", std::string())}});
    }
    return Reply::json(404, {{"success", false}, {"message", "not found"}});
  }

  // Runs with mu held by handle(), so the methods it calls do not lock. Login, registration and
  // the extension configuration need no token; the other known routes check it themselves.
  Reply answer(const httplib::Request& req) {
    const auto& p = req.path;
    if (req.method == "POST" && p == "/api/auth/login") return login(json::parse(req.body, nullptr, false));
    if (req.method == "POST" && p == "/api/auth/register")
      return register_account(json::parse(req.body, nullptr, false));
    if (req.method == "POST" && p == "/api/session/logout") return logout(req);
    if (req.method == "GET" && p == "/api/user/status") return status(req);
    for (const std::string kind : {"common_phrases", "followup_todos"}) {
      // A known kind with another method falls through to the 404 at the end.
      if (p != "/api/user/" + kind) continue;
      if (req.method == "GET") return pull(req, kind);
      if (req.method == "POST") return push(req, kind);
    }
    if (req.method == "GET" && p == "/api/extension/latest") return Reply::json(200, inline_config);
    if (req.method == "POST" && p.starts_with("/api/proxy/")) return ai_proxy(req);
    return Reply::json(404, {{"success", false}, {"message", "not found"}});
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // When the log supplies a reply, answer() is not run, so accounts, tokens and stores stay as
    // they were.
    std::optional<Reply> reply = log.take(req);
    if (!reply) {
      std::lock_guard lock(mu);
      reply = answer(req);
    }
    // Sent after the lock is released, so writing one response does not hold up other requests.
    httplib_fake::send(*reply, res);
  }
};

FakeCloudApi::FakeCloudApi() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  // Both patterns match every path, so an unknown one also passes through the log and gets the
  // JSON 404 instead of the library's own.
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->port = httplib_fake::start(impl_->server, impl_->thread, "fake cloud API");
}

// Done while impl_ still exists, because the handler on the server's threads reaches all state
// through it.
FakeCloudApi::~FakeCloudApi() { httplib_fake::stop(impl_->server, impl_->thread); }

std::string FakeCloudApi::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::uint16_t FakeCloudApi::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::vector<FakeCloudApi::Call> FakeCloudApi::calls() const { return impl_->log.calls(); }

std::vector<FakeCloudApi::Call> FakeCloudApi::calls_to(std::string_view path) const {
  return impl_->log.calls_to(path);
}

void FakeCloudApi::clear_calls() { impl_->log.clear(); }

void FakeCloudApi::script(std::string method, std::string path, Reply reply) {
  impl_->log.script(std::move(method), std::move(path), std::move(reply));
}

void FakeCloudApi::add_account(const std::string& email, const std::string& password,
                               bool hide_online_support_menu) {
  std::lock_guard lock(impl_->mu);
  // Replaces an existing account's password and menu flag; its tokens and stored items stay.
  impl_->accounts[email] = Impl::Account{password, hide_online_support_menu};
}

bool FakeCloudApi::has_account(const std::string& email) const {
  std::lock_guard lock(impl_->mu);
  return impl_->accounts.contains(email);
}

// Makes each token given out so far answer 401 from now on. Accounts and items remain, so a client
// can log in again and carry on.
void FakeCloudApi::end_sessions() {
  std::lock_guard lock(impl_->mu);
  impl_->tokens.clear();
}

bool FakeCloudApi::token_live(const std::string& token) const {
  std::lock_guard lock(impl_->mu);
  return impl_->tokens.contains(token);
}

nlohmann::json FakeCloudApi::items(const std::string& email, const std::string& kind) const {
  std::lock_guard lock(impl_->mu);
  nlohmann::json out = nlohmann::json::array();
  // Uses find, so that asking about an unknown store does not create one. Deleted items are listed
  // too, since a deletion is kept as an item with deletedAt.
  auto it = impl_->stores.find({email, kind});
  if (it == impl_->stores.end()) return out;
  for (const auto& [id, stored] : it->second.items) out.push_back(stored.item);
  return out;
}

void FakeCloudApi::put_item(const std::string& email, const std::string& kind, const nlohmann::json& item) {
  std::lock_guard lock(impl_->mu);
  // Follows the same rule as a client's push: an item older than the stored one is dropped without
  // notice, and a kept one raises the revision.
  impl_->merge(impl_->stores[{email, kind}], item);
}

std::string FakeCloudApi::issue_token(const std::string& email) {
  std::lock_guard lock(impl_->mu);
  // Creates the account with an empty password when it is missing and leaves an existing one
  // alone, so the token always belongs to an account.
  impl_->accounts.try_emplace(email);
  ++impl_->issued;
  auto token = "tok-" + std::to_string(impl_->issued);
  impl_->tokens[token] = email;
  return token;
}

void FakeCloudApi::set_model_reply(std::string content) {
  std::lock_guard lock(impl_->mu);
  impl_->model_reply = std::move(content);
}

void FakeCloudApi::set_inline_button_config(nlohmann::json answer) {
  std::lock_guard lock(impl_->mu);
  impl_->inline_config = std::move(answer);
}

// An empty value returns to the system clock. Moving the time back does not lower revisions
// already given.
void FakeCloudApi::set_server_time(std::optional<std::uint64_t> ms) {
  std::lock_guard lock(impl_->mu);
  impl_->fixed_time = ms;
}

}  // namespace vb::testing
