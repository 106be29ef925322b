#pragma once
// Loopback network servers for the HTTP client tests, each on 127.0.0.1 and
// an ephemeral port, stopped and joined when destroyed:
// - SilentServer: accepts connections and never answers (it notes the first
//   line of what each plain HTTP client asked);
// - ConnectionCountingServer: a keep-alive HTTP/1.1 origin that numbers its
//   TCP connections;
// - UnconnectableServer: a listening socket whose queue is full, so that a
//   new connection is never established;
// - Socks5Server: a SOCKS5 proxy with user name and password (RFC 1928/1929)
//   that opens tunnels to loopback targets only;
// - TlsProxy: an HTTP proxy reached over TLS with Basic authentication
//   (CONNECT tunnels and plain forwarding);
// - TinyProxy: Debian's tinyproxy with Basic authentication, run as a child.
// Plus a self-signed test certificate for the loopback addresses and
// localhost, in memory or written to files.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace vb::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};
// A new self-signed certificate (EC P-256) for 127.0.0.1, 127.0.0.2, ::1,
// localhost, messaging.test and its sub-domains (127.0.0.2 serves as a second origin, such as a cross-origin frame).
TestCertificate make_test_certificate();

// A certificate as files, for servers and engines that read it from disk.
struct CertificateFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};
// Writes |cert| as cert.pem and key.pem (the key readable by its owner only)
// into |dir|, replacing files of those names.
Result<CertificateFiles> write_certificate_files(const TestCertificate& cert, const std::filesystem::path& dir);

// The accept-and-serve skeleton shared by the servers below.
class LoopbackServer {
 public:
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  [[nodiscard]] bool running() const { return port_ > 0; }
  [[nodiscard]] int port() const { return port_; }

 protected:
  LoopbackServer() = default;
  // Listens and starts accepting; every connection runs serve() on a thread.
  void start();
  // Stops accepting, closes every connection and joins the threads. Must be
  // called by the most derived destructor.
  void stop();
  virtual void serve(int fd) = 0;
  // Remembers a descriptor to shut down at stop (a relayed target).
  void track(int fd);

 private:
  void accept_loop();
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
};

class SilentServer final : public LoopbackServer {
 public:
  SilentServer() { start(); }
  ~SilentServer() override { stop(); }
  [[nodiscard]] int accepted() const { return accepted_.load(); }
  // The request line of each connection whose client spoke plain HTTP
  // ("GET /api/user/status?… HTTP/1.1"), in the order they came.
  [[nodiscard]] std::vector<std::string> request_lines() const;
  // Whether a request line holds |part|.
  [[nodiscard]] bool asked(const std::string& part) const;

 private:
  void serve(int fd) override;
  std::atomic<int> accepted_{0};
  mutable std::mutex lines_mu_;
  std::vector<std::string> lines_;
};

class ConnectionCountingServer final : public LoopbackServer {
 public:
  ConnectionCountingServer() { start(); }
  ~ConnectionCountingServer() override { stop(); }
  // Every GET is answered 200 with the number (from 1) of the connection it
  // came on as the body, and the connection is kept open; "/broken" instead
  // announces a body of 100 bytes, sends 4 and closes the connection.
  [[nodiscard]] std::string url(const std::string& path) const;
  // Connections accepted so far, and those the client has not closed yet.
  [[nodiscard]] int accepted() const { return accepted_.load(); }
  [[nodiscard]] int open() const { return open_.load(); }

 private:
  void serve(int fd) override;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
};

class UnconnectableServer {
 public:
  UnconnectableServer();
  ~UnconnectableServer();
  UnconnectableServer(const UnconnectableServer&) = delete;
  UnconnectableServer& operator=(const UnconnectableServer&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

class Socks5Server final : public LoopbackServer {
 public:
  Socks5Server(std::string user, std::string password);
  ~Socks5Server() override { stop(); }
  // Every CONNECT after a good login: "domain:<name>:<port>" or
  // "ip:<address>:<port>", as the client asked. A target that is not a
  // loopback address is refused (this proxy never reaches out of the machine).
  [[nodiscard]] std::vector<std::string> requests() const;
  // Clients refused at the login: a wrong user name or password, or no offer
  // of the user name and password method at all.
  [[nodiscard]] int refused_logins() const { return refused_.load(); }
  // Resolves |domain| and its sub-domains to 127.0.0.1, as the proxy's name
  // server would for a test's own host names.
  void resolve_to_loopback(std::string domain);

 private:
  void serve(int fd) override;
  std::string user_, password_;
  mutable std::mutex rec_mu_;
  std::vector<std::string> requests_;
  std::vector<std::string> loopback_domains_;
  std::atomic<int> refused_{0};
};

class TlsProxy final : public LoopbackServer {
 public:
  TlsProxy(const TestCertificate& cert, std::string user, std::string password);
  ~TlsProxy() override;
  // The request line of every request after a good login ("CONNECT h:p
  // HTTP/1.1", "GET http://h:p/x HTTP/1.1").
  [[nodiscard]] std::vector<std::string> requests() const;
  [[nodiscard]] int refused_logins() const { return refused_.load(); }

 private:
  void serve(int fd) override;
  void* ctx_ = nullptr;  // SSL_CTX
  std::string user_, password_;
  mutable std::mutex rec_mu_;
  std::vector<std::string> requests_;
  std::atomic<int> refused_{0};
};

class TinyProxy {
 public:
  // Starts tinyproxy with Basic authentication; its files live in |dir|.
  // tinyproxy takes user names and passwords of [-a-z0-9._] only.
  TinyProxy(const std::filesystem::path& dir, const std::string& user, const std::string& password);
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;
  [[nodiscard]] bool running() const { return pid_ > 0 && port_ > 0; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string log_text() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vb::testing
