#pragma once
// The one factory of outbound HTTP clients (libcurl). Every request that the
// native side sends itself goes through an Agent built here: a fixed desktop
// browser User-Agent, a connect time-out and a per-read time-out chosen by
// the caller, the proxy of an EffectiveProxy, redirects with a fixed rule,
// TLS checked against the built-in public roots, HTTP/1.1.
//
// An agent is built for a request or a job of a few requests, on the thread
// that makes them, and dropped afterwards. Requests block; never call them
// on the main thread.
//
// Every request belongs to a set of transfers (the program's own unless the
// agent's options name another), and cancelling the set ends it at once,
// wherever it waits: for a name, a connection, a handshake or an answer. The
// program's end cancels its set, so that no server, however slow, holds the
// quit.
//
// Connections are kept alive between requests, agents and threads: a later
// request of the same account to the same origin through the same proxy
// (and with the same extra trust) takes a connection left open by an earlier
// one. A connection made for one account never carries another account's
// request; one idle longer than the agent's keep_alive_idle is closed; one
// that failed is closed at once and never reused.

#include <chrono>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/proxy_endpoint.h"
#include "core/result.h"

namespace vb {
class App;
namespace config {
struct ServiceConfig;
}
}  // namespace vb

namespace vb::http {

// A Windows desktop browser on every platform (111 characters).
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// The most an answer body may hold (10 MiB); a longer body fails to read.
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

// Redirect answers followed in a row; one more is a transport error.
inline constexpr int kMaxRedirects = 4;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given. A User-Agent here replaces the agent's own. On a
  // redirect Authorization is dropped; to another origin (scheme, host or
  // port) only Accept, Accept-Language, User-Agent and the Content-Type of
  // a body that goes along travel.
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Streaming: when set, the body of an answer with a 2xx status is handed
  // here piece by piece as it arrives, with that answer's head, instead of
  // being kept in Response::body (no size limit then). Answering false stops
  // the transfer; the response then carries a body_error.
  std::function<bool(const std::vector<Header>& head, std::string_view piece)> body_sink;
  // When set, asked with the next URL before a redirect is followed:
  // answering false fails the request (Errc::denied).
  std::function<bool(std::string_view next_url)> allow_redirect;
  // Redirects followed in a row for this request; kMaxRedirects when none.
  std::optional<int> max_redirects;
};

struct Response {
  int status = 0;
  // The URL that answered (after redirects).
  std::string url;
  std::vector<Header> headers;
  // The raw body, complete unless body_error is set.
  std::string body;
  // Why the body could not be read whole: longer than kMaxBodyBytes, or the
  // connection failed or timed out after the head had arrived.
  std::optional<Error> body_error;

  // The first header of that name (letter case ignored), or none.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The body as text: ill-formed UTF-8 becomes U+FFFD. Fails with
  // body_error when the body could not be read whole.
  [[nodiscard]] Result<std::string> text() const;
};

// The requests in flight of one owner. A request is in its set from the
// moment it is sent until its answer has been read, and waits in a way that
// cancel_all() can end from any thread at once.
class Transfers {
 public:
  Transfers() = default;
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Ends every request in flight and every later one before it is sent:
  // each fails with Errc::cancelled ("cancelled"), never with an answer or a
  // part of one, and the connection it used is closed. For good: the set
  // stays cancelled. Returns at once, without waiting for the requests to
  // end. Any thread.
  void cancel_all();
  [[nodiscard]] bool cancelled() const { return cancelled_.load(); }

 private:
  friend class Agent;
  // |waiter| (the transfer's curl multi handle) is in flight until leave();
  // false, and not taken, once the set is cancelled.
  [[nodiscard]] bool enter(void* waiter);
  void leave(void* waiter);

  std::mutex mu_;
  std::atomic<bool> cancelled_{false};
  std::vector<void*> in_flight_;  // under mu_
};

// The program's own set: the requests of every agent whose options name no
// other (an agent keeps the set it was built with). The program's end
// cancels it before it waits for its workers. Any thread.
[[nodiscard]] std::shared_ptr<Transfers> program_transfers();
// Puts a new set in the program's place, for the agents built from now on:
// a program run again in the same process (as tests run it) starts with
// requests that nothing has cancelled. Any thread.
void renew_program_transfers();

// How long a connection may wait idle for the next request before it is
// closed.
inline constexpr std::chrono::milliseconds kKeepAliveIdle{30'000};

struct AgentOptions {
  // PEM certificates trusted besides the built-in roots (server and proxy);
  // for test servers, the program itself uses none.
  std::string extra_ca_pem{};
  // The account the requests are made for: connections are shared only
  // between requests of the same account. Empty for the program's own
  // requests (cloud, exchange rates), which share none with any account.
  std::string account_id{};
  // The longest idle time of a kept-alive connection.
  std::chrono::milliseconds keep_alive_idle = kKeepAliveIdle;
  // The set the requests belong to; none: the program's own.
  std::shared_ptr<Transfers> transfers{};
};

// What stopped a request that brought no answer, for telling the user in
// plain words (failure_words).
enum class Failure {
  none,
  refused,             // nothing listens at the address (or the proxy's)
  name_not_found,      // the host name does not resolve
  proxy_name_not_found,
  certificate,         // the server's certificate is not trusted
  secure_connection,   // the TLS handshake failed otherwise
  timed_out,           // connecting or waiting for data took too long
  cancelled,           // its set of transfers was cancelled (the program is ending)
  connection_lost,     // the connection closed or broke mid-way
  proxy_refused,       // the proxy would not carry the request
  proxy_invalid,       // the configured proxy address cannot be used
  other,
};

// "connection refused", "name not found", "certificate not trusted",
// "timed out"… ("" for none).
[[nodiscard]] std::string_view failure_words(Failure failure);

class Agent {
 public:
  // One request, following redirects. Every status reaches the caller as a
  // Response; a connection, TLS, proxy or time-out failure, or a fifth
  // redirect in a row (or the request's own limit), is an error
  // (Errc::network, or Errc::timeout with a text that says "timed out") with
  // the client's description; a redirect the request refuses is Errc::denied;
  // a request whose set was cancelled is Errc::cancelled.
  // |why|, when given, receives what stopped a request that failed so
  // (none otherwise).
  [[nodiscard]] Result<Response> send(const Request& request, Failure* why = nullptr) const;
  [[nodiscard]] Result<Response> get(std::string url) const;

  std::uint64_t connect_secs() const { return connect_secs_; }
  std::uint64_t read_secs() const { return read_secs_; }
  // True when requests go through a proxy.
  bool uses_proxy() const { return proxy_url_.has_value() || proxy_error_.has_value(); }
  // The proxy as it may be shown and logged: scheme "://" host ":" port,
  // without credentials; "" when requests go directly.
  const std::string& proxy_shown() const { return proxy_shown_; }

 private:
  friend Agent build_http_agent(const accounts::EffectiveProxy&, std::uint64_t, std::uint64_t,
                                const AgentOptions&);
  std::uint64_t connect_secs_ = 0;
  std::uint64_t read_secs_ = 0;
  std::optional<std::string> proxy_url_;  // as handed to libcurl
  std::optional<Error> proxy_error_;      // a proxy that cannot be used
  std::string proxy_shown_;
  std::string extra_ca_pem_;
  std::string account_id_;
  std::chrono::milliseconds keep_alive_idle_ = kKeepAliveIdle;
  std::shared_ptr<Transfers> transfers_;
};

// Builds an agent; never fails. Direct, and system without an endpoint,
// connect directly (no environment variable is consulted here). An endpoint
// is used as an http, https (TLS to the proxy) or SOCKS5 proxy (names
// resolved by the proxy), with its credentials. An endpoint that cannot form
// a proxy address makes every request of the agent fail: traffic meant for a
// proxy never goes out directly.
[[nodiscard]] Agent build_http_agent(const accounts::EffectiveProxy& proxy, std::uint64_t connect_secs,
                                     std::uint64_t read_secs, const AgentOptions& options = {});

// The agent for requests that follow the application-wide proxy choice.
[[nodiscard]] Agent cloud_http_agent(App& app, std::uint64_t connect_secs, std::uint64_t read_secs);

// The options the service configuration asks for (its extra trusted
// certificates file, read now; unreadable: none).
[[nodiscard]] AgentOptions agent_options(const config::ServiceConfig& services);

// The proxy URL of an endpoint: scheme "://" [user ":" password "@"] host ":"
// port, with user name (trimmed) and password (as stored) percent-encoded,
// and no credentials when the trimmed user name is empty. None for direct
// and for system without an endpoint.
[[nodiscard]] std::optional<std::string> proxy_url(const accounts::EffectiveProxy& proxy);

// RFC 3986 unreserved characters are kept; every other byte becomes "%XX".
[[nodiscard]] std::string percent_encode_userinfo(std::string_view text);

}  // namespace vb::http
