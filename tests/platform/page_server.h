#pragma once
// An HTTP or HTTPS server of the end-to-end tests on 127.0.0.x and an
// ephemeral port, serving fixed pages and recording what reached it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    int status = 200;
  };

  explicit PageServer(std::string host = "127.0.0.1", const testing::CertificateFiles* tls = nullptr);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  void add(const std::string& path, Page page);
  void add(const std::string& path, std::string html);
  // Serves the files below |dir| at |mount| ("/" or "/x/"): "<mount>" gives
  // index.html, "<mount>a/b.js" the file a/b.js, with the content type of its
  // extension; a path that leaves |dir| or names no regular file is 404.
  void add_directory(const std::string& mount, const std::filesystem::path& dir);
  // Serves at |path| a file of |total| bytes named |filename| (an
  // attachment), streamed without announcing its length. With |pause_at|,
  // each request's stream stops after that many bytes until release(path).
  void add_stream(const std::string& path, std::uint64_t total, const std::string& filename,
                  std::optional<std::uint64_t> pause_at = std::nullopt);
  // Lets the paused streams of |path| go on.
  void release(const std::string& path);
  // What the streams of |path| sent so far, and how many of them are over
  // (sent whole, or cut because the other side went).
  struct StreamProgress {
    std::uint64_t sent = 0;
    std::size_t ended = 0;
  };
  [[nodiscard]] StreamProgress streamed(const std::string& path) const;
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
  // The streams (add_stream), by path, under mu_; |released_| wakes the
  // paused ones, and the destructor's |stopping_| too.
  struct Stream {
    std::uint64_t total = 0;
    std::string filename;
    std::optional<std::uint64_t> pause_at;
    bool released = false;
    StreamProgress progress;
  };
  std::map<std::string, Stream> streams_;
  bool stopping_ = false;
  std::condition_variable released_;
};

// The fake messaging page of the tests (tests/fixtures/messaging-page): a
// self-contained static site whose landmarks are those the account-page
// scripts look for. Serve it with add_directory("/", messaging_page_dir()).
[[nodiscard]] std::filesystem::path messaging_page_dir();

}  // namespace vb::e2e
