/*
 * Supplies the servers that end-to-end tests talk to: a certificate made by the openssl tool, an
 * HTTP or HTTPS server on a thread of its own, and a tinyproxy child process. Constructors report
 * failure through state, not exceptions of their own: a port or pid left at its initial value
 * makes running() false, so tests check that first. Page handlers append to a request list on the
 * server's threads while tests read copies of it, both under one mutex. Destructors stop what was
 * started and wait for it to end.
 */
#include "loopback_servers.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vb::e2e {
namespace fs = std::filesystem;

std::optional<TestCertificate> make_test_certificate(const fs::path& dir) {
  TestCertificate c{dir / "cert.pem", dir / "key.pem"};
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vellum-test -keyout '" +
                          c.key.string() + "' -out '" + c.cert.string() +
                          "' -addext subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost >/dev/null 2>&1";
  // Both checks are needed for a usable result: the tool's output is discarded, so a missing or
  // failing openssl shows only as nullopt here.
  if (std::system(cmd.c_str()) != 0 || !fs::exists(c.cert)) return std::nullopt;
  return c;
}

PageServer::PageServer(std::string host, const TestCertificate* tls) : host_(std::move(host)), tls_(tls != nullptr) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // An unusable certificate or key ends here with port_ still 0, which running() reports as false.
  if (!server_->is_valid()) return;
  // No idle keep-alive connections: stopping the server would wait them out.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  // The port is bound before the thread starts, so port() and origin() are already right when the
  // constructor returns. The loop then gives the listener up to 200 × 5 ms, one second, to come
  // up.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PageServer::~PageServer() {
  // stop() makes the listening call return, without which join() would wait forever. After a
  // failed bind there is no thread to join.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void PageServer::add(const std::string& path, std::string html) {
  Page page;
  page.body = std::move(html);
  add(path, std::move(page));
}

void PageServer::add(const std::string& path, Page page) {
  // The page is captured by value, so the caller's copy may change or go. The request is recorded
  // before the response is filled in, so a page that has loaded is already in the list.
  server_->Get(path, [this, page](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(SeenRequest{req.path, req.get_header_value("Cookie"), req.get_header_value("Via"),
                                  req.get_header_value("User-Agent")});
    }
    for (const auto& [k, v] : page.headers) res.set_header(k, v);
    res.set_content(page.body, page.content_type);
  });
}

std::string PageServer::origin() const {
  return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

std::vector<SeenRequest> PageServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<SeenRequest> PageServer::requests_for(const std::string& path) const {
  std::vector<SeenRequest> out;
  // Walks a copy taken under the lock, so the mutex is not held while filtering.
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// released on return and not reserved; 0 means failure.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

TinyProxy::TinyProxy(const fs::path& dir, const std::string& user, const std::string& password) {
  log_ = dir / "tinyproxy.log";
  // Another process can take the free port before tinyproxy binds it, hence up to five attempts,
  // each with a new port and a rewritten configuration.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    const int port = free_loopback_port();
    const fs::path conf = dir / "tinyproxy.conf";
    {
      std::ofstream out(conf);
      out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
          << "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" << log_.string() << "\"\n"
          << "BasicAuth " << user << " " << password << "\n";
      if (::geteuid() == 0) out << "User root\nGroup root\n";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return;
    // Ready when it accepts connections.
    for (int i = 0; i < 100; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) {
        pid_ = pid;
        port_ = port;
        return;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // died: try another port
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string TinyProxy::log_text() const {
  std::ifstream in(log_);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vb::e2e
