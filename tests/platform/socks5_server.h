#pragma once
// A small SOCKS5 proxy for the tests (RFC 1928 CONNECT with the RFC 1929
// user name and password method), on 127.0.0.1 and an ephemeral port. It
// connects only to loopback targets and records every tunnel it opened.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vb::e2e {

class Socks5Server {
 public:
  Socks5Server(std::string user, std::string password);
  ~Socks5Server();
  Socks5Server(const Socks5Server&) = delete;
  Socks5Server& operator=(const Socks5Server&) = delete;

  [[nodiscard]] bool running() const { return port_ > 0; }
  [[nodiscard]] int port() const { return port_; }
  // "host:port" of every tunnel opened after a good login.
  [[nodiscard]] std::vector<std::string> tunnels() const;
  [[nodiscard]] int refused_logins() const { return refused_logins_.load(); }

 private:
  void accept_loop();
  void serve(int client);

  std::string user_;
  std::string password_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<std::string> tunnels_;
  std::atomic<int> refused_logins_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace vb::e2e
