#pragma once
// A loopback stand-in for the cloud API, on an ephemeral port of 127.0.0.1.
//
// It records every call (method, path, query, headers, body) and answers as
// the service does: sign-in, registration, sign-out and account status with
// bearer tokens it issues itself, and a store per account for quick phrases
// and follow-up to-dos (merge by id and version, tombstones kept, revision =
// server time in milliseconds, delta pulls since a revision, conflicts
// counted), and the AI proxy paths: the chat-completion models under
// "/api/proxy/{zhipu/paas/v4,deepseek/v1,volc/v3,siliconflow/v1}/chat/completions"
// and speech transcription at "/api/proxy/audio/transcribe", for a live
// session token only. Tests can replace the answer of the next call of a path with a
// scripted one: any status and body, a delay, or a connection that closes
// after the headers.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::testing {

class FakeCloudApi {
 public:
  struct Call {
    std::string method;
    std::string path;    // without the query, e.g. "/api/auth/login"
    std::string target;  // as sent, with the query
    std::multimap<std::string, std::string> query;  // decoded query parameters
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the header |name| (any letter case); "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // How many headers of that name arrived.
    std::size_t header_count(std::string_view name) const;
    // The body as JSON (discarded when it is not JSON).
    nlohmann::json json() const;
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before answering
    bool drop_body = false;  // send status and headers, then close the connection
    static Reply json(int status, const nlohmann::json& body);
  };

  FakeCloudApi();
  ~FakeCloudApi();
  FakeCloudApi(const FakeCloudApi&) = delete;
  FakeCloudApi& operator=(const FakeCloudApi&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::uint16_t port() const;

  std::vector<Call> calls() const;
  // The calls of one path, in order.
  std::vector<Call> calls_to(std::string_view path) const;
  void clear_calls();

  // The next call of |method| |path| (e.g. "POST", "/api/auth/login") gets
  // |reply| instead of the service's own answer. Several queue in order.
  void script(std::string method, std::string path, Reply reply);

  // --- the service's state ---
  void add_account(const std::string& email, const std::string& password,
                   bool hide_online_support_menu = false);
  bool has_account(const std::string& email) const;
  // Ends every session: the tokens issued so far are refused from now on.
  void end_sessions();
  // Whether |token| is a live session token.
  bool token_live(const std::string& token) const;
  // A live session token of |email| (an account is made when missing), as
  // a sign-in would issue it.
  std::string issue_token(const std::string& email);
  // The content of every model answer of the chat-completion proxy paths
  // (default "模型回答").
  void set_model_reply(std::string content);
  // The stored items of an account ("common_phrases" or "followup_todos"),
  // tombstones included, in id order.
  nlohmann::json items(const std::string& email, const std::string& kind) const;
  // Stores |item| for |email| as if an earlier push had sent it.
  void put_item(const std::string& email, const std::string& kind, const nlohmann::json& item);
  // The answer of "extension/latest".
  void set_inline_button_config(nlohmann::json answer);
  // Fixes the server clock (milliseconds since the epoch); revisions still
  // rise by at least 1 per stored change.
  void set_server_time(std::optional<std::uint64_t> ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb::testing
