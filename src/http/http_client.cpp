#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "accounts/proxy.h"
#include "config/services.h"
#include "core/embedded_text.h"
#include "core/file_cache.h"
#include "core/text.h"
#include "http/url_origin.h"
#include "lib/app.h"

namespace vb::http {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Adds every certificate of |pem| to |store|; false when one cannot be read.
bool add_pem_certificates(X509_STORE* store, std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return false;
  std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr),
      [](STACK_OF(X509_INFO)* s) { sk_X509_INFO_pop_free(s, X509_INFO_free); });
  if (!infos) return false;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 && X509_STORE_add_cert(store, info->x509) != 1) return false;
  }
  return true;
}

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// A store of the built-in roots parsed from their PEM texts.
StorePtr parse_builtin_roots() {
  StorePtr store(X509_STORE_new(), X509_STORE_free);
  if (!store) return store;
  for (const auto& cert : embedded::root_certificates()) (void)add_pem_certificates(store.get(), cert.text);
  return store;
}

// The built-in roots, parsed once for the life of the process: reading the
// PEM texts costs far more than a loopback request. The store is never
// changed afterwards, and OpenSSL's stores may be shared between threads.
X509_STORE* builtin_trust_store() {
  static const StorePtr store = parse_builtin_roots();
  return store.get();
}

// A new store holding the built-in roots (shared, not parsed again) and the
// certificates of |extra_pem|.
StorePtr make_trust_store(std::string_view extra_pem) {
  X509_STORE* roots = builtin_trust_store();
  StorePtr store(roots ? X509_STORE_new() : nullptr, X509_STORE_free);
  if (!store) return store;
  // Under the roots' lock: a verification on another thread may sort their
  // list while it looks a certificate up.
  std::vector<X509*> certs;
  if (X509_STORE_lock(roots) == 1) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)); cert && X509_up_ref(cert) == 1)
        certs.push_back(cert);
    }
    X509_STORE_unlock(roots);
  }
  for (X509* cert : certs) {
    (void)X509_STORE_add_cert(store.get(), cert);
    X509_free(cert);
  }
  if (!add_pem_certificates(store.get(), extra_pem)) return StorePtr(nullptr, X509_STORE_free);
  return store;
}

// The store of the built-in roots and |extra_pem|, made once for each set of
// extra certificates and kept for the life of the process: building it copies
// every root, too much for each request. The sets come from the services
// file (test servers), so they are few.
X509_STORE* extra_trust_store(const std::string& extra_pem) {
  static std::mutex mu;
  static auto* stores = new std::map<std::string, StorePtr>();  // never freed: handles may use them to the end
  std::lock_guard lock(mu);
  if (const auto it = stores->find(extra_pem); it != stores->end()) return it->second.get();
  auto made = make_trust_store(extra_pem);
  if (!made) return nullptr;
  return stores->emplace(extra_pem, std::move(made)).first->second.get();
}

// The text of the services file's extra certificate file, read again only
// when the file changed (another file, or its size or times): every request's
// options name it.
std::string extra_ca_text(const std::string& file) {
  struct Read {
    fs::FileStamp stamp;
    std::string text;
  };
  static std::mutex mu;
  static auto* reads = new std::map<std::string, Read>();  // never freed, like the stores above
  const fs::FileStamp stamp = fs::file_stamp(file);  // one stat a request
  if (!stamp.exists) return {};
  std::lock_guard lock(mu);
  if (const auto it = reads->find(file); it != reads->end() && it->second.stamp == stamp) return it->second.text;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  Read& read = (*reads)[file];
  read = Read{stamp, ss.str()};
  return read.text;
}

// Installs the trust store of a request into each TLS context libcurl makes
// for it (the server's and an https proxy's).
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

void drop_header(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

// The headers that may follow a redirect to another origin: what the client
// is and what it accepts, and the type of a body that goes along. Anything
// else a caller sets (cookies, API keys, tokens, its origin) was meant for
// the first origin only.
bool travels_to_another_origin(const Header& h, bool with_body) {
  return iequals(h.name, "Accept") || iequals(h.name, "Accept-Language") || iequals(h.name, "User-Agent") ||
         (with_body && iequals(h.name, "Content-Type"));
}

// What a libcurl failure means to the user.
Failure failure_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT: return Failure::refused;
    case CURLE_COULDNT_RESOLVE_HOST: return Failure::name_not_found;
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::proxy_name_not_found;
    case CURLE_PEER_FAILED_VERIFICATION: return Failure::certificate;
    case CURLE_SSL_CONNECT_ERROR: return Failure::secure_connection;
    case CURLE_OPERATION_TIMEDOUT: return Failure::timed_out;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return Failure::connection_lost;
    case CURLE_PROXY: return Failure::proxy_refused;
    default: return Failure::other;
  }
}

// A character that cannot stand in the host part of a proxy URL.
bool bad_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\';
}

// An easy handle and the multi handle it runs in. The multi keeps the
// handle's connections open between requests, and its wait can be woken from
// any thread (curl_multi_wakeup): that is how a transfer is cancelled.
struct Conn {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};
struct ConnDeleter {
  void operator()(Conn* c) const {
    // The easy handle is out of the multi between transfers; the multi's
    // cleanup closes the connections it kept.
    if (c->easy) curl_easy_cleanup(c->easy);
    if (c->multi) curl_multi_cleanup(c->multi);
    delete c;
  }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HandlePtr = std::unique_ptr<Conn, ConnDeleter>;

HandlePtr new_handle() {
  HandlePtr conn(new Conn);
  conn->multi = curl_multi_init();
  conn->easy = curl_easy_init();
  if (!conn->multi || !conn->easy) return nullptr;
  // Few connections kept (a redirect to another origin adds one).
  curl_multi_setopt(conn->multi, CURLMOPT_MAXCONNECTS, 2L);
  return conn;
}

Error cancelled_error() { return Error{Errc::cancelled, "cancelled"}; }

// The program's set and its lock; never freed: requests on worker threads
// may still run while the process exits.
struct ProgramSet {
  std::mutex mu;
  std::shared_ptr<Transfers> set = std::make_shared<Transfers>();
};
ProgramSet& program_set() {
  static auto* held = new ProgramSet;
  return *held;
}

// Runs the transfer set up on |conn|'s easy handle to its end, in its multi
// handle, unless |set| is cancelled first: then the transfer stops where it
// stood (none). The wait between steps is curl's own, at most a second
// (the time-outs of on_progress are looked at after each), and
// Transfers::cancel_all() wakes it.
std::optional<Result<CURLcode>> run_transfer(Conn& conn, const Transfers& set) {
  if (curl_multi_add_handle(conn.multi, conn.easy) != CURLM_OK)
    return fail(Errc::internal, "the HTTP client could not start the transfer");
  std::optional<Result<CURLcode>> outcome;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(conn.multi, &running);
    if (mc == CURLM_OK && running == 0) break;
    if (set.cancelled()) {
      curl_multi_remove_handle(conn.multi, conn.easy);
      return std::nullopt;
    }
    if (mc == CURLM_OK) mc = curl_multi_poll(conn.multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      outcome = fail(Errc::internal, fmt::format("the HTTP client failed: {}", curl_multi_strerror(mc)));
      break;
    }
  }
  if (!outcome) {
    outcome = fail(Errc::internal, "the HTTP client lost the transfer's result");
    int left = 0;
    while (const CURLMsg* msg = curl_multi_info_read(conn.multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == conn.easy) outcome = msg->data.result;
  }
  curl_multi_remove_handle(conn.multi, conn.easy);
  return outcome;
}

// "scheme://host:port" of |url| (default port filled in), or none.
std::optional<std::string> origin_of(const std::string& url) {
  const auto origin = url_origin(url);
  return origin ? std::optional<std::string>(origin->text()) : std::nullopt;
}

// libcurl handles left idle with their connections open, each under the key
// of the account, proxy, trust and origin it was used for. A handle is taken
// out while one request uses it, so a connection serves one request at a
// time; a handle whose request failed is never given back. A reaper thread
// closes handles idle past their limit. One per process: the connections
// outlive the agents that opened them. Any thread.
class HandlePool {
 public:
  // The most idle handles kept under one key and in all.
  static constexpr std::size_t kPerKey = 4;
  static constexpr std::size_t kTotal = 64;

  static HandlePool& instance() {
    // Never destroyed: requests on worker threads may still run while the
    // process exits.
    static HandlePool* pool = new HandlePool;
    return *pool;
  }

  HandlePtr take(const std::string& key) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->key != key || it->expires <= now) continue;
      HandlePtr h = std::move(it->handle);
      idle_.erase(std::next(it).base());
      return h;
    }
    return nullptr;
  }

  void give_back(std::string key, HandlePtr handle, std::chrono::milliseconds idle_limit) {
    std::vector<HandlePtr> closing;  // closed outside the lock
    {
      std::lock_guard lock(mu_);
      const auto same = static_cast<std::size_t>(
          std::count_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.key == key; }));
      if (same >= kPerKey) {
        closing.push_back(std::move(handle));
      } else {
        if (idle_.size() >= kTotal) {
          closing.push_back(std::move(idle_.front().handle));
          idle_.erase(idle_.begin());
        }
        idle_.push_back({std::move(key), std::move(handle), Clock::now() + idle_limit});
        if (!reaper_started_) {
          reaper_started_ = true;
          std::thread([this] { reap(); }).detach();
        }
      }
    }
    wake_.notify_one();
  }

 private:
  struct Idle {
    std::string key;
    HandlePtr handle;
    Clock::time_point expires;
  };

  void reap() {
    std::unique_lock lock(mu_);
    for (;;) {
      const auto now = Clock::now();
      std::vector<HandlePtr> closing;
      auto next = Clock::time_point::max();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->expires <= now) {
          closing.push_back(std::move(it->handle));
          it = idle_.erase(it);
        } else {
          next = std::min(next, it->expires);
          ++it;
        }
      }
      if (!closing.empty()) {
        lock.unlock();
        closing.clear();
        lock.lock();
        continue;
      }
      if (next == Clock::time_point::max())
        wake_.wait(lock);
      else
        wake_.wait_until(lock, next);
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Idle> idle_;  // oldest first
  bool reaper_started_ = false;
};

// What one exchange (one request, no redirects followed) collects.
struct Exchange {
  std::uint64_t connect_secs = 0;
  std::uint64_t read_secs = 0;
  CURL* handle = nullptr;
  Clock::time_point start;
  bool connected = false;
  Clock::time_point last_activity;
  curl_off_t last_dl = 0, last_ul = 0;
  enum class Timeout { none, connect, read } timeout = Timeout::none;

  int status = 0;
  std::vector<Header> headers;
  bool head_done = false;  // the final answer's head has arrived
  std::string body;
  bool too_long = false;
  const std::function<bool(const std::vector<Header>&, std::string_view)>* sink = nullptr;
  bool sink_stopped = false;

  void activity() { last_activity = Clock::now(); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->activity();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim answer (1xx) or the final one.
    ex->headers.clear();
    ex->head_done = false;
    const auto sp = line.find(' ');
    ex->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    if (ex->status >= 200) ex->head_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    ex->headers.push_back({std::string(text::trim(line.substr(0, colon))),
                           std::string(text::trim(line.substr(colon + 1)))});
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->activity();
  if (ex->sink && *ex->sink && ex->status >= 200 && ex->status <= 299) {
    if ((*ex->sink)(ex->headers, std::string_view(data, n))) return n;
    ex->sink_stopped = true;
    return 0;  // aborts the transfer
  }
  if (ex->body.size() + n > kMaxBodyBytes) {
    ex->too_long = true;
    return 0;  // aborts the transfer
  }
  ex->body.append(data, n);
  return n;
}

// Called by libcurl about once a second, and on every transfer: enforces the
// connect time-out (until the TCP connection to the server or proxy stands)
// and the read time-out (the longest wait for any data after that).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (!ex->connected) {
    curl_off_t connect_us = 0;
    if (curl_easy_getinfo(ex->handle, CURLINFO_CONNECT_TIME_T, &connect_us) == CURLE_OK && connect_us > 0) {
      ex->connected = true;
      ex->last_activity = ex->start + std::chrono::microseconds(connect_us);
    } else if (now - ex->start > std::chrono::seconds(ex->connect_secs)) {
      ex->timeout = Exchange::Timeout::connect;
      return 1;
    }
  }
  if (ex->connected) {
    if (dlnow != ex->last_dl || ulnow != ex->last_ul) {
      ex->last_dl = dlnow;
      ex->last_ul = ulnow;
      ex->last_activity = now;
    }
    if (now - ex->last_activity > std::chrono::seconds(ex->read_secs)) {
      ex->timeout = Exchange::Timeout::read;
      return 1;
    }
  }
  return 0;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void Transfers::cancel_all() {
  std::lock_guard lock(mu_);
  cancelled_.store(true);
  for (void* waiter : in_flight_) curl_multi_wakeup(static_cast<CURLM*>(waiter));
}

bool Transfers::enter(void* waiter) {
  std::lock_guard lock(mu_);
  if (cancelled_.load()) return false;
  in_flight_.push_back(waiter);
  return true;
}

void Transfers::leave(void* waiter) {
  std::lock_guard lock(mu_);
  std::erase(in_flight_, waiter);
}

std::shared_ptr<Transfers> program_transfers() {
  std::lock_guard lock(program_set().mu);
  return program_set().set;
}

void renew_program_transfers() {
  auto fresh = std::make_shared<Transfers>();
  std::lock_guard lock(program_set().mu);
  program_set().set = std::move(fresh);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Result<std::string> Response::text() const {
  if (body_error) return fail(*body_error);
  return text::utf8_lossy(body);
}

std::string percent_encode_userinfo(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> proxy_url(const accounts::EffectiveProxy& proxy) {
  const accounts::ProxyEndpoint* ep = proxy.via();
  if (!ep) return std::nullopt;
  const auto host = text::trim(ep->host);
  const auto user = text::trim(ep->username);
  std::string out = fmt::format("{}://", accounts::scheme_name(ep->scheme));
  if (!user.empty())
    out += fmt::format("{}:{}@", percent_encode_userinfo(user), percent_encode_userinfo(ep->password));
  out += fmt::format("{}:{}", host, ep->port);
  return out;
}

Agent build_http_agent(const accounts::EffectiveProxy& proxy, std::uint64_t connect_secs, std::uint64_t read_secs,
                       const AgentOptions& options) {
  init_curl_once();
  Agent agent;
  agent.connect_secs_ = connect_secs;
  agent.read_secs_ = read_secs;
  agent.extra_ca_pem_ = options.extra_ca_pem;
  agent.account_id_ = options.account_id;
  agent.keep_alive_idle_ = options.keep_alive_idle;
  agent.transfers_ = options.transfers ? options.transfers : program_transfers();
  const accounts::ProxyEndpoint* ep = proxy.via();
  if (!ep) return agent;
  const auto host = text::trim(ep->host);
  agent.proxy_shown_ = fmt::format("{}://{}:{}", accounts::scheme_name(ep->scheme), host, ep->port);
  if (host.empty() || ep->port == 0 || std::any_of(host.begin(), host.end(), bad_host_char)) {
    agent.proxy_error_ = Error{Errc::network, "the proxy address is not valid; the request was not sent"};
    return agent;
  }
  // libcurl's own spelling: names are resolved by a SOCKS5 proxy (socks5h),
  // and an IPv6 address stands in brackets.
  const auto user = text::trim(ep->username);
  std::string url = ep->scheme == accounts::ProxyScheme::socks5 ? "socks5h://"
                                                                 : fmt::format("{}://", accounts::scheme_name(ep->scheme));
  if (!user.empty())
    url += fmt::format("{}:{}@", percent_encode_userinfo(user), percent_encode_userinfo(ep->password));
  const bool ipv6 = host.find(':') != std::string_view::npos;
  url += ipv6 ? fmt::format("[{}]:{}", host, ep->port) : fmt::format("{}:{}", host, ep->port);
  agent.proxy_url_ = std::move(url);
  return agent;
}

std::string_view failure_words(Failure failure) {
  switch (failure) {
    case Failure::none: return "";
    case Failure::refused: return "connection refused";
    case Failure::name_not_found: return "name not found";
    case Failure::proxy_name_not_found: return "proxy name not found";
    case Failure::certificate: return "certificate not trusted";
    case Failure::secure_connection: return "secure connection failed";
    case Failure::timed_out: return "timed out";
    case Failure::cancelled: return "cancelled";
    case Failure::connection_lost: return "connection lost";
    case Failure::proxy_refused: return "the proxy refused the request";
    case Failure::proxy_invalid: return "the proxy address is not valid";
    case Failure::other: return "no answer";
  }
  return "no answer";
}

Result<Response> Agent::get(std::string url) const {
  Request r;
  r.url = std::move(url);
  return send(r);
}

Result<Response> Agent::send(const Request& request, Failure* why) const {
  if (why) *why = Failure::none;
  if (proxy_error_) {
    if (why) *why = Failure::proxy_invalid;
    return fail(*proxy_error_);
  }
  init_curl_once();
  // The pool key: everything that decides whether a connection may carry
  // this request. The proxy URL holds the proxy's credentials, so a change
  // of them opens new connections too.
  const auto origin = origin_of(request.url);
  std::optional<std::string> pool_key;
  if (origin && keep_alive_idle_.count() > 0)
    pool_key = fmt::format("{}\n{}\n{}\n{}", account_id_, proxy_url_.value_or(""),
                           std::hash<std::string>{}(extra_ca_pem_), *origin);
  HandlePtr handle = pool_key ? HandlePool::instance().take(*pool_key) : nullptr;
  if (!handle) handle = new_handle();
  if (!handle) return fail(Errc::internal, "the HTTP client could not be started");
  CURL* h = handle->easy;
  // Gives the handle, its connections open, back to the pool after a request
  // that went well; its options go first, since they point into this call.
  auto keep = [&] {
    if (!pool_key) return;
    curl_easy_reset(handle->easy);
    HandlePool::instance().give_back(*pool_key, std::move(handle), keep_alive_idle_);
  };

  // An agent made without build_http_agent has the program's set too.
  const auto held = transfers_ ? transfers_ : program_transfers();
  Transfers& set = *held;

  // Test servers' extra trust has a store of its own.
  X509_STORE* trust = extra_ca_pem_.empty() ? builtin_trust_store() : extra_trust_store(extra_ca_pem_);
  if (!trust) return fail(Errc::internal, "the HTTP client could not load its trusted certificates");

  std::string url = request.url;
  std::string method = request.method.empty() ? "GET" : request.method;
  std::optional<std::string> body = request.body;
  std::vector<Header> headers = request.headers;

  for (int redirects = 0;; ++redirects) {
    curl_easy_reset(h);
    Exchange ex;
    ex.connect_secs = connect_secs_;
    ex.read_secs = read_secs_;
    ex.handle = h;
    ex.sink = &request.body_sink;

    // The host as url_origin reads it, whatever the locale.
    const auto sent_url = url_to_send(url);
    if (!sent_url) {
      if (why) *why = Failure::other;
      return fail(sent_url.error());
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, sent_url->c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A cancel during a name look-up leaves the resolver's thread to end on
    // its own rather than waiting for it.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl's own cache of the handle's connections (its multi's, which
    // keeps few): never reuse one idle longer than the pool would keep it.
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::max<std::int64_t>(
                         1, std::chrono::ceil<std::chrono::seconds>(keep_alive_idle_).count())));
    // The built-in roots only: no system file or folder of certificates.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trust);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty proxy text also keeps libcurl from reading proxy variables of
    // the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy_url_ ? proxy_url_->c_str() : "");
    if (proxy_url_) {
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    // Time-outs are kept by on_progress; libcurl's own limit on the connect
    // phase (which includes the TLS handshake) only backs it up.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_secs_ + read_secs_ + 1));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    if (request.body_sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);

    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body || method == "POST") {
      // libcurl copies the body, so it may outlive nothing here.
      const std::string none;
      const std::string& b = body ? *body : none;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, b.c_str());
    }

    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
    for (const auto& hd : headers) append(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    if (!has_header(headers, "User-Agent")) curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    if (body) append("Expect:");
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    ex.start = Clock::now();
    ex.last_activity = ex.start;
    // In the set from here until the answer has been read: a cancel wakes
    // the transfer's wait, and one that came before sends nothing.
    if (!set.enter(handle->multi)) {
      if (why) *why = Failure::cancelled;
      return fail(cancelled_error());
    }
    auto ran = run_transfer(*handle, set);
    set.leave(handle->multi);
    // Cancelled: nothing of the answer reaches the caller, and the handle,
    // its connection mid-way, is dropped.
    if (!ran) {
      if (why) *why = Failure::cancelled;
      return fail(cancelled_error());
    }
    if (!*ran) {
      if (why) *why = Failure::other;
      return fail(std::move(ran->error()));
    }
    const CURLcode rc = **ran;

    Response resp;
    resp.status = ex.status;
    resp.url = url;
    resp.headers = std::move(ex.headers);
    resp.body = std::move(ex.body);
    if (rc != CURLE_OK) {
      Error err;
      if (ex.timeout == Exchange::Timeout::connect) {
        err = {Errc::timeout, fmt::format("connect timed out after {} seconds", connect_secs_)};
      } else if (ex.timeout == Exchange::Timeout::read) {
        err = {Errc::timeout, fmt::format("read timed out after {} seconds without data", read_secs_)};
      } else if (ex.sink_stopped) {
        err = {Errc::io, "the receiver of the response body stopped the transfer"};
      } else if (ex.too_long) {
        err = {Errc::invalid, fmt::format("the response body is longer than {} bytes", kMaxBodyBytes)};
      } else {
        const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        err = {rc == CURLE_OPERATION_TIMEDOUT ? Errc::timeout : Errc::network, detail};
      }
      // After the head, the failure belongs to reading the body.
      if (ex.head_done && ex.status >= 200) {
        resp.body_error = std::move(err);
        return resp;
      }
      if (why) *why = ex.timeout != Exchange::Timeout::none ? Failure::timed_out : failure_of(rc);
      return fail(std::move(err));
    }

    const auto location = resp.header("Location");
    if (!is_redirect(resp.status) || !location) {
      keep();
      return resp;
    }
    const bool safe = method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
    if ((resp.status == 307 || resp.status == 308) && !safe) {
      keep();
      return resp;
    }
    char* next = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
      keep();
      return resp;
    }
    const int limit = request.max_redirects.value_or(kMaxRedirects);
    if (redirects >= limit) {
      if (why) *why = Failure::other;
      return fail(Errc::network, fmt::format("too many redirects (more than {} in a row)", limit));
    }
    if (request.allow_redirect && !request.allow_redirect(next)) {
      if (why) *why = Failure::other;
      return fail(Errc::denied, fmt::format("the redirect to {} is refused", next));
    }
    const auto from = origin_of(url);
    const bool same_origin = from && from == origin_of(next);
    url = next;
    if (resp.status <= 303 && method != "GET" && method != "HEAD") {
      method = "GET";
      body.reset();
      drop_header(headers, "Content-Type");
      drop_header(headers, "Content-Length");
    }
    // Credentials meant for one location never travel to another.
    drop_header(headers, "Authorization");
    if (!same_origin)
      std::erase_if(headers, [&](const Header& hd) { return !travels_to_another_origin(hd, body.has_value()); });
  }
}

AgentOptions agent_options(const config::ServiceConfig& services) {
  AgentOptions options;
  if (!services.http_extra_ca_file.empty()) options.extra_ca_pem = extra_ca_text(services.http_extra_ca_file);
  return options;
}

Agent cloud_http_agent(App& app, std::uint64_t connect_secs, std::uint64_t read_secs) {
  return build_http_agent(accounts::current_proxy_config(app), connect_secs, read_secs, agent_options(app.services()));
}

}  // namespace vb::http
