#pragma once
// An HTTP or HTTPS server of the end-to-end tests on 127.0.0.x and an
// ephemeral port, serving fixed pages and recording what reached it.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/net_servers.h"

namespace httplib {
class Server;
}

namespace vb::e2e {

struct SeenRequest {
  std::string path;
  std::string cookie;
  std::string via;
  std::string user_agent;
};

// Serves https with |tls| (the certificate must cover |host|), else http.
class PageServer {
 public:
  struct Page {
    std::string body;
    std::string content_type = "text/html";
    std::vector<std::pair<std::string, std::string>> headers;
  };

  explicit PageServer(std::string host = "127.0.0.1", const testing::CertificateFiles* tls = nullptr);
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

}  // namespace vb::e2e
