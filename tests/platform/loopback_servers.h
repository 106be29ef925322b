#pragma once
// Loopback servers of the end-to-end tests: a self-signed certificate made
// at test time, HTTP(S) servers on ephemeral ports that record what reached
// them, and a tinyproxy instance.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vb::e2e {

struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A self-signed certificate for 127.0.0.1, 127.0.0.2 and localhost, made
// with the openssl tool into |dir|.
std::optional<TestCertificate> make_test_certificate(const std::filesystem::path& dir);

struct SeenRequest {
  std::string path;
  std::string cookie;
  std::string via;
  std::string user_agent;
};

// An HTTP or HTTPS server on 127.0.0.x and an ephemeral port serving fixed
// pages, recording every request.
class PageServer {
 public:
  struct Page {
    std::string body;
    std::string content_type = "text/html";
    std::vector<std::pair<std::string, std::string>> headers;
  };

  explicit PageServer(std::string host = "127.0.0.1", const TestCertificate* tls = nullptr);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  void add(const std::string& path, Page page);
  void add(const std::string& path, std::string html);
  [[nodiscard]] bool running() const { return port_ > 0; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] std::string url(const std::string& path) const { return origin() + path; }
  [[nodiscard]] std::vector<SeenRequest> requests() const;
  [[nodiscard]] std::vector<SeenRequest> requests_for(const std::string& path) const;

 private:
  std::string host_;
  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// Debian's tinyproxy with Basic authentication, on an ephemeral port, its
// own configuration in |dir|.
class TinyProxy {
 public:
  TinyProxy(const std::filesystem::path& dir, const std::string& user, const std::string& password);
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;
  [[nodiscard]] bool running() const { return pid_ > 0 && port_ > 0; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string log_text() const;

 private:
  std::filesystem::path log_;
  int pid_ = -1;
  int port_ = 0;
};

// A free TCP port on 127.0.0.1 (for programs that cannot bind port 0).
int free_loopback_port();

}  // namespace vb::e2e
