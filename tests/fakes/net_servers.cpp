/*
 * Provides the loopback servers and proxies that network tests connect to, and makes the
 * certificate for the TLS ones. For the servers built on LoopbackServer, start() opens the
 * listener and accept_loop() gives each connection a worker thread running serve(). A serve()
 * simply returns when its conversation is over; the sockets stay open until stop() shuts them
 * down, joins the workers and closes them. The SOCKS and TLS proxies also open a second socket to
 * the target and register it with track(). UnconnectableServer and TinyProxy stand apart: one
 * never accepts, the other runs a real tinyproxy process.
 */
#include "fakes/net_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fakes/hang_guard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

// Handed to posix_spawnp, so that tinyproxy runs with the test's own environment.
extern char** environ;

namespace vb::testing {
namespace {

// Returns a listening socket the caller must close, or -1, in which case port is left untouched.
int listen_loopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname()
  // below reads back which it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// The address is copied into a local of its real type instead of being read through a cast
// pointer, which avoids alignment and aliasing trouble.
bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    return ntohl(in.sin_addr.s_addr) >> 24 == 127;
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) ||
           (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127);
  }
  return false;
}

// A connection to |host|; with |loopback_only|, addresses outside the
// machine's loopback are never tried.
int connect_tcp(const std::string& host, int port, bool loopback_only = false) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  // A name may resolve to several addresses, IPv6 and IPv4 alike; they are tried in the resolver's
  // order and the first that connects wins. The caller owns the returned socket; -1 means that
  // none could be used.
  for (auto* ai = res; ai; ai = ai->ai_next) {
    if (loopback_only && !is_loopback(ai->ai_addr)) continue;
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  return fd;
}

// One recv() may deliver less than was asked for, so this loops until n bytes are in. False means
// the peer closed or the read failed first. With n of 0 it succeeds without reading, which the
// SOCKS fields of length zero rely on.
bool read_exact(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error return; without it SIGPIPE could
    // end the whole test process.
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error is read as well, so that recv() reports it as 0 or -1 and the relay
      // ends.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // fds[1 - i] is the opposite end. The end of the stream in one direction ends both; there is
      // no half-closed state.
      if (n <= 0 || !write_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

std::string lower(std::string s) {
  // tolower() is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decodes to at most three bytes for four characters, so a buffer as long as the input is enough.
// For example "YWI=" first gives three bytes, "ab" and a zero, and the one "=" then removes the
// zero. Malformed input gives an empty string.
std::string base64_decode(const std::string& in) {
  std::string out(in.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (auto it = in.rbegin(); it != in.rend() && *it == '=' && !out.empty(); ++it) out.pop_back();
  return out;
}

}  // namespace

// ---- certificate -------------------------------------------------------------

TestCertificate make_test_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a test key");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows the extensions
  // added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
  // Valid from an hour ago until a day from now, in seconds; the hour leaves room for clocks that
  // differ slightly.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vellumbrook test"), -1,
                             -1, 0);
  // Issuer and subject are the same name and the certificate is signed with its own key. With
  // CA:TRUE below, a client can therefore take this one certificate as its trust anchor while a
  // server presents it.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Clients check the address or name they dialled against this list. A wildcard stands for one
  // label and does not cover the bare domain, so messaging.test is listed beside *.messaging.test.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,IP:::1,DNS:localhost,"
                                                                       "DNS:messaging.test,DNS:*.messaging.test"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers every field and extension, so signing has to come last.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  auto pem = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    write(bio.get());
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied into a string before the
    // BIO is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  };
  TestCertificate out;
  out.cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); });
  out.key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

// Writes both files or returns an error at the first that fails; existing files are overwritten.
Result<CertificateFiles> write_certificate_files(const TestCertificate& cert, const std::filesystem::path& dir) {
  CertificateFiles files{dir / "cert.pem", dir / "key.pem"};
  for (const auto& [path, text, mode] : {std::tuple{&files.cert, &cert.cert_pem, 0644},
                                         std::tuple{&files.key, &cert.key_pem, 0600}}) {
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    // The mode given to open() is narrowed by the umask and ignored for a file that already
    // exists, so fchmod() sets it outright: 0600 keeps the private key to its owner.
    const bool written = fd >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
                         ::write(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size());
    // Saved before close(), which may change errno.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!written) return fail(Errc::io, fmt::format("cannot write {}: {}", path->string(), std::strerror(err)));
  }
  return files;
}

// ---- LoopbackServer ---------------------------------------------------------------

LoopbackServer::~LoopbackServer() = default;

// On failure the port is set to 0 and no thread starts.
void LoopbackServer::start() {
  listen_fd_ = listen_loopback(64, port_);
  if (listen_fd_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    port_ = 0;
    return;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Waits on the listener and the stop pipe together, so that stop() can wake it without a
// connection arriving.
void LoopbackServer::accept_loop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The socket is listed and its worker started under one lock, so stop() finds both or neither.
    std::lock_guard lock(mu_);
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Hands a further socket, such as a proxy's connection to its target, over to stop(), which will
// shut it down and close it; the serve() that opened it must not close it. If stop() has already
// begun it may have passed over the list, so the socket is shut down here at once and the worker
// cannot block on it.
void LoopbackServer::track(int fd) {
  std::lock_guard lock(mu_);
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
  fds_.push_back(fd);
}

// Only the first call does the work. It must run while everything serve() uses still exists.
void LoopbackServer::stop() {
  if (stopping_.exchange(true)) return;
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  // Once the acceptor has ended, no new connection or worker can be added.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Shutting down wakes workers blocked in recv() or poll(). Closing here instead would free the
    // descriptor numbers for reuse while workers still hold them.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without holding mu_, because a worker may still need it in track().
  for (auto& t : workers) t.join();
  for (int fd : fds_) ::close(fd);
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
}

// ---- SilentServer -----------------------------------------------------------------

void SilentServer::serve(int fd) {
  ++accepted_;
  std::string head;
  bool noted = false;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    if (noted) continue;
    head.append(buf, static_cast<std::size_t>(n));
    if (const auto end = head.find("\r\n"); end != std::string::npos) {
      noted = true;
      std::lock_guard lock(lines_mu_);
      lines_.push_back(head.substr(0, end));
    } else if (head.size() > 8192) {
      noted = true;  // not HTTP (a TLS handshake, say)
    }
  }
}

std::vector<std::string> SilentServer::request_lines() const {
  std::lock_guard lock(lines_mu_);
  return lines_;
}

bool SilentServer::asked(const std::string& part) const {
  std::lock_guard lock(lines_mu_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// ---- ConnectionCountingServer ---------------------------------------------------

std::string ConnectionCountingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

// Answers each request with the number of its connection, which shows a test whether the client
// reused one: two answers of "3" came over the same connection, a "4" over a later one.
void ConnectionCountingServer::serve(int fd) {
  const int number = ++accepted_;
  ++open_;
  std::string pending;
  char buf[4096];
  for (;;) {
    // Bytes left over from the previous read may already hold a whole head, so pending is searched
    // before reading again. A head ends at the blank line, and whatever follows is taken as the
    // next request; request bodies are not expected.
    const auto end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    if (head.starts_with("GET /broken ")) {
      // Announces 100 bytes but sends four and hangs up, so the client sees a body cut short.
      const std::string part = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabcd";
      (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      break;
    }
    const std::string body = std::to_string(number);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  --open_;
}

// ---- UnconnectableServer ----------------------------------------------------------

UnconnectableServer::UnconnectableServer() {
  // Backlog 0 holds one pending connection; more are dropped unanswered.
  listen_fd_ = listen_loopback(0, port_);
  // The fillers are non-blocking because a connect() whose handshake is dropped would otherwise
  // hold up the constructor. They stay open until the destructor.
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  // The queue is full once a filler's handshake is through and the
  // listening socket holds it (for a listener, TCP_INFO's tcpi_unacked is
  // the number of connections waiting for accept()); the other fillers'
  // handshakes are dropped and never finish.
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(listen_fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_unacked >= 1) break;
    // Gives up waiting at the deadline instead of failing.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

UnconnectableServer::~UnconnectableServer() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// ---- Socks5Server -----------------------------------------------------------------

Socks5Server::Socks5Server(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  start();
}

void Socks5Server::resolve_to_loopback(std::string domain) {
  std::lock_guard lock(rec_mu_);
  loopback_domains_.push_back(std::move(domain));
}

std::vector<std::string> Socks5Server::requests() const {
  std::lock_guard lock(rec_mu_);
  return requests_;
}

// Walks through the SOCKS5 exchange in its fixed order: greeting, user name and password, request,
// then the tunnel. A message that is cut short or of another kind ends the conversation without an
// answer. Replies are written with explicit lengths since some contain zero bytes.
void Socks5Server::serve(int fd) {
  unsigned char head[2];
  if (!read_exact(fd, head, 2) || head[0] != 5) return;
  std::string methods(head[1], '\0');
  if (!read_exact(fd, methods.data(), methods.size())) return;
  // Method 2 is user name and password, the only one accepted here; 0xff tells the client that
  // none of its offers will do.
  if (methods.find('\x02') == std::string::npos) {
    ++refused_;
    write_all(fd, "\x05\xff", 2);
    return;
  }
  write_all(fd, "\x05\x02", 2);
  // The login has a version number of its own, 1, unlike the 5 around it.
  unsigned char ver_len[2];
  if (!read_exact(fd, ver_len, 2) || ver_len[0] != 1) return;
  std::string user(ver_len[1], '\0');
  unsigned char plen = 0;
  if (!read_exact(fd, user.data(), user.size()) || !read_exact(fd, &plen, 1)) return;
  std::string password(plen, '\0');
  if (!read_exact(fd, password.data(), password.size())) return;
  if (user != user_ || password != password_) {
    ++refused_;
    write_all(fd, "\x01\x01", 2);
    return;
  }
  write_all(fd, "\x01\x00", 2);

  unsigned char req[4];
  // Command 1 is CONNECT, the only one served.
  if (!read_exact(fd, req, 4) || req[0] != 5 || req[1] != 1) return;
  std::string host, record;
  // Type 1 is an IPv4 address and type 3 a name with a length byte. The record's prefix shows
  // which was sent, and so whether the client left the name lookup to the proxy.
  if (req[3] == 1) {
    unsigned char ip[4];
    if (!read_exact(fd, ip, 4)) return;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, ip, text, sizeof text);
    host = text;
    record = "ip:" + host;
  } else if (req[3] == 3) {
    unsigned char len = 0;
    if (!read_exact(fd, &len, 1)) return;
    host.resize(len);
    if (!read_exact(fd, host.data(), host.size())) return;
    record = "domain:" + host;
  } else {
    return;
  }
  unsigned char port_bytes[2];
  if (!read_exact(fd, port_bytes, 2)) return;
  // The port comes high byte first: the bytes 1 and 187 give 256 + 187 = 443.
  const int port = port_bytes[0] << 8 | port_bytes[1];
  {
    std::lock_guard lock(rec_mu_);
    requests_.push_back(record + ":" + std::to_string(port));
    for (const auto& d : loopback_domains_)
      if (host == d || host.ends_with("." + d)) host = "127.0.0.1";
  }
  const int target = connect_tcp(host, port, /*loopback_only=*/true);
  if (target < 0) {
    // Reply code 5 means connection refused; it is also sent when the host has no loopback address
    // or cannot be resolved.
    write_all(fd, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    return;
  }
  track(target);
  write_all(fd, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  relay(fd, target);
  // Both ends learn at once that the tunnel is gone.
  ::shutdown(target, SHUT_RDWR);
  ::shutdown(fd, SHUT_RDWR);
}

// ---- TlsProxy ---------------------------------------------------------------------

TlsProxy::TlsProxy(const TestCertificate& cert, std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  std::unique_ptr<BIO, decltype(&BIO_free)> cbio(BIO_new_mem_buf(cert.cert_pem.data(), -1), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> kbio(BIO_new_mem_buf(cert.key_pem.data(), -1), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(cbio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(kbio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // The context takes its own references to the certificate and key, so the local owners may
  // release theirs. If anything fails, the context is freed and the server is not started.
  if (!ctx || !x509 || !key || SSL_CTX_use_certificate(ctx, x509.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    if (ctx) SSL_CTX_free(ctx);
    return;
  }
  // Set before start(), since a worker may need it as soon as the listener is up.
  ctx_ = ctx;
  start();
}

TlsProxy::~TlsProxy() {
  // The workers create their sessions from ctx_, so they must have ended before it is freed.
  stop();
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<std::string> TlsProxy::requests() const {
  std::lock_guard lock(rec_mu_);
  return requests_;
}

// Handles one request per connection: finish the TLS handshake, read the head, check the login,
// connect upstream, then pass bytes through. Only this first head is parsed; everything after it
// is relayed unread.
void TlsProxy::serve(int fd) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(static_cast<SSL_CTX*>(ctx_)), &SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) return;
  auto ssl_write = [&](const std::string& s) { return SSL_write(ssl.get(), s.data(), static_cast<int>(s.size())) > 0; };

  // The request head.
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n <= 0 || head.size() > 65536) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = head.find("\r\n\r\n");
  // The last read may have gone past the head into a request body or tunnel data; these bytes are
  // kept and sent upstream before the relay starts.
  std::string rest = head.substr(end + 4);
  head.resize(end);
  std::istringstream lines(head);
  std::string request_line;
  std::getline(lines, request_line);
  if (!request_line.empty() && request_line.back() == '\r') request_line.pop_back();
  std::vector<std::string> headers;
  std::string auth;
  // getline() splits at the line feed only, so the carriage return is removed by hand. Names are
  // compared in lower case, while forwarded lines keep their spelling. Headers meant for this hop
  // are left out.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    const std::string name = lower(line.substr(0, colon));
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "proxy-authorization") auth = value;
    else if (name != "proxy-connection" && name != "connection") headers.push_back(line);
  }
  // "Basic dTpw" decodes to "u:p" and passes for user "u" with password "p". A value that fails to
  // decode becomes empty and can never match, as the expected text contains a colon.
  if (auth.rfind("Basic ", 0) != 0 || base64_decode(auth.substr(6)) != user_ + ":" + password_) {
    ++refused_;
    ssl_write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    std::lock_guard lock(rec_mu_);
    requests_.push_back(request_line);
  }
  std::istringstream parts(request_line);
  std::string method, target, version;
  parts >> method >> target >> version;
  std::string host, path = "/";
  int port = 80;
  std::string authority = target;
  if (method != "CONNECT") {
    if (target.rfind("http://", 0) != 0) return;
    authority = target.substr(7);
    if (const auto slash = authority.find('/'); slash != std::string::npos) {
      path = authority.substr(slash);
      authority.resize(slash);
    }
  }
  const auto colon = authority.rfind(':');
  host = authority.substr(0, colon);
  if (colon != std::string::npos) port = std::atoi(authority.c_str() + colon + 1);
  const int upstream = connect_tcp(host, port);
  if (upstream < 0) {
    ssl_write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  track(upstream);
  if (method == "CONNECT") {
    if (!ssl_write("HTTP/1.1 200 Connection established\r\n\r\n")) return;
  } else {
    std::string forward = method + " " + path + " " + version + "\r\n";
    for (const auto& h : headers) forward += h + "\r\n";
    // Asking the upstream to close after its answer ends the relay, so no second request can
    // follow on this connection without being parsed.
    forward += "Via: 1.1 vb-tls-proxy\r\nConnection: close\r\n\r\n";
    if (!write_all(upstream, forward.data(), forward.size())) return;
  }
  if (!rest.empty() && !write_all(upstream, rest.data(), rest.size())) return;

  // Relay between the TLS side and the upstream socket.
  pollfd fds[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
  for (;;) {
    // One TLS record can hold more than SSL_read() took. The remainder sits decrypted inside the
    // session, where poll() cannot see it, so waiting is skipped while any is pending.
    if (SSL_pending(ssl.get()) == 0 && ::poll(fds, 2, -1) <= 0) break;
    if (SSL_pending(ssl.get()) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0 || !write_all(upstream, buf, static_cast<std::size_t>(n))) break;
      fds[0].revents = 0;
      continue;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
      if (n <= 0 || SSL_write(ssl.get(), buf, static_cast<int>(n)) <= 0) break;
    }
  }
  ::shutdown(upstream, SHUT_RDWR);
  ::shutdown(fd, SHUT_RDWR);
}

// ---- TinyProxy --------------------------------------------------------------------

TinyProxy::TinyProxy(const std::filesystem::path& dir, const std::string& user, const std::string& password)
    : dir_(dir) {
  // Up to five attempts, because another process may take the probed port before tinyproxy binds
  // it.
  for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
    // A free port now; tinyproxy binds it a moment later.
    int port = 0;
    const int probe = listen_loopback(1, port);
    if (probe < 0) continue;
    ::close(probe);
    const auto conf = dir_ / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nLogFile \""
                        << (dir_ / "tinyproxy.log").string() << "\"\nMaxClients 20\nAllow 127.0.0.1\nBasicAuth "
                        << user << " " << password << "\n";
    const std::string out = (dir_ / "tinyproxy.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error joins standard output in one file, opened for appending so that the output of
    // earlier attempts is kept.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string conf_text = conf.string();
    // With -d tinyproxy stays in the foreground, so pid is the proxy itself and waitpid() notices
    // when it ends.
    char* argv[] = {const_cast<char*>("tinyproxy"), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    conf_text.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "tinyproxy", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The program could not be started at all, which another port would not change.
    if (rc != 0) return;
    // Ready when it accepts a connection; a tinyproxy that ended (its port
    // taken meanwhile) is started again on another.
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!exited && std::chrono::steady_clock::now() < deadline) {
      const int fd = connect_tcp("127.0.0.1", port);
      if (fd >= 0) {
        ::close(fd);
        pid_ = pid;
        port_ = port;
        return;
      }
      exited = ::waitpid(pid, nullptr, WNOHANG) == pid;  // it died (port taken?)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A process that exited was already reaped by waitpid(), so its pid may no longer be
    // signalled.
    if (!exited) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

TinyProxy::~TinyProxy() {
  // kill() with 0 or -1 would reach a whole group of processes, so this also guards against
  // signalling the test itself.
  if (pid_ <= 0) return;
  // A proxy that does not end on request (its workers still busy) is
  // killed: the test must not wait on it for ever.
  ::kill(pid_, SIGTERM);
  // Checks 100 times, 50 ms apart, so the proxy has about five seconds to end.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Reads the file afresh on each call; a log that does not exist yet gives an empty string.
std::string TinyProxy::log_text() const {
  std::ifstream in(dir_ / "tinyproxy.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vb::testing
