/*
 * A listening thread hands each accepted client to its own worker thread, which runs the SOCKS5
 * handshake, opens the upstream connection and then copies bytes both ways until one side closes.
 * The threads share the lists of open descriptors and tunnels under mu_. Shutdown needs a fixed
 * order: the stop pipe wakes the acceptor, which is joined first so that no new worker can appear;
 * then the open sockets are shut down to unblock the workers, and these are joined last.
 */
#include "socks5_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace vb::e2e {
namespace {

// Loops because recv may return fewer bytes than asked for. A closed peer, an error and the
// receive timeout set in serve() all give false. With n of 0 it succeeds without touching the
// socket, so an empty name or password is read like any other.
bool read_exact(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into a false return; without it SIGPIPE would end
// the whole test process.
bool write_all(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(buf);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int connect_loopback(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return -1;
  sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
  ::freeaddrinfo(res);
  // Tunnels to loopback only: this proxy is for tests on this machine.
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) return -1;
  addr.sin_port = htons(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Socks5Server::Socks5Server(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  // After any failure here port_ stays 0, so running() is false and no thread starts; the
  // destructor therefore checks each descriptor and the thread before using them.
  if (::pipe(stop_pipe_) != 0) return;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port in addr lets the kernel pick a free one, and getsockname writes the chosen
  // port back into addr.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Socks5Server::~Socks5Server() {
  stopping_ = true;
  if (stop_pipe_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] const auto n = ::write(stop_pipe_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // Shutdown wakes a worker blocked on the socket but keeps the descriptor number taken; closing
    // it remains the job of finish() in that worker.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (const int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

std::vector<std::string> Socks5Server::tunnels() const {
  std::lock_guard lock(mu_);
  return tunnels_;
}

void Socks5Server::accept_loop() {
  while (!stopping_) {
    std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // The stop pipe is looked at before the listener, so a waiting client cannot delay the end.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    // Held across both steps, so the worker's finish(), which takes the same lock, cannot remove
    // the descriptor before it is listed.
    std::lock_guard lock(mu_);
    open_fds_.push_back(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void Socks5Server::serve(int client) {
  int upstream = -1;
  // Every way out of serve() goes through here. Closing under the lock keeps the destructor from
  // shutting down a number that was already closed and given to another socket. Erasing an
  // upstream of -1 changes nothing, as only real descriptors are listed.
  const auto finish = [&] {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, client);
    std::erase(open_fds_, upstream);
    ::close(client);
    if (upstream >= 0) ::close(upstream);
  };
  // Five seconds for each recv, not for the handshake as a whole; it is lifted again before the
  // relay, where long silence is normal.
  timeval tv{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  std::uint8_t head[2];
  if (!read_exact(client, head, 2) || head[0] != 5) return finish();
  // The count is a single byte, so 255 entries hold the longest possible list.
  std::array<std::uint8_t, 255> methods{};
  if (!read_exact(client, methods.data(), head[1])) return finish();
  bool offers_login = false;
  for (int i = 0; i < head[1]; ++i) offers_login |= methods[static_cast<std::size_t>(i)] == 2;
  if (!offers_login) {
    const std::uint8_t refuse[2] = {5, 0xff};
    write_all(client, refuse, 2);
    ++refused_logins_;
    return finish();
  }
  const std::uint8_t choose[2] = {5, 2};
  if (!write_all(client, choose, 2)) return finish();

  std::uint8_t ver = 0, ulen = 0, plen = 0;
  std::string user, password;
  if (!read_exact(client, &ver, 1) || ver != 1 || !read_exact(client, &ulen, 1)) return finish();
  user.resize(ulen);
  if (!read_exact(client, user.data(), ulen) || !read_exact(client, &plen, 1)) return finish();
  password.resize(plen);
  if (!read_exact(client, password.data(), plen)) return finish();
  const bool good = user == user_ && password == password_;
  // The login exchange has its own version number, 1 rather than 5, and a status of 0 means
  // accepted.
  const std::uint8_t verdict[2] = {1, static_cast<std::uint8_t>(good ? 0 : 1)};
  write_all(client, verdict, 2);
  if (!good) {
    ++refused_logins_;
    return finish();
  }

  std::uint8_t req[4];
  if (!read_exact(client, req, 4) || req[0] != 5 || req[1] != 1) return finish();
  std::string host;
  // Type 1 is four raw address bytes, turned into text so that it shares the path of type 3, a
  // name with a length byte in front.
  if (req[3] == 1) {
    std::uint8_t ip[4];
    if (!read_exact(client, ip, 4)) return finish();
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, ip, text, sizeof text);
    host = text;
  } else if (req[3] == 3) {
    std::uint8_t n = 0;
    if (!read_exact(client, &n, 1)) return finish();
    host.resize(n);
    if (!read_exact(client, host.data(), n)) return finish();
  } else {
    return finish();
  }
  std::uint8_t port_bytes[2];
  if (!read_exact(client, port_bytes, 2)) return finish();
  // The port comes high byte first: 0x1f and 0x90 give 0x1f00 | 0x90, which is 8080.
  const auto port = static_cast<std::uint16_t>((port_bytes[0] << 8) | port_bytes[1]);
  upstream = connect_loopback(host, port);
  const std::uint8_t reply[10] = {5, static_cast<std::uint8_t>(upstream >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
  if (!write_all(client, reply, sizeof reply) || upstream < 0) return finish();
  {
    std::lock_guard lock(mu_);
    tunnels_.push_back(host + ":" + std::to_string(port));
    open_fds_.push_back(upstream);
  }

  timeval none{0, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  std::array<std::uint8_t, 16384> buf{};
  // The 500 ms limit on poll bounds how long an idle tunnel can miss stopping_.
  while (!stopping_) {
    std::array<pollfd, 2> fds{{{client, POLLIN, 0}, {upstream, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), 500) < 0) break;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      // Hang-up and error events also pass this test; the recv below then reports them as n <= 0
      // and ends the tunnel.
      if (!fds[static_cast<std::size_t>(i)].revents) continue;
      const int from = i == 0 ? client : upstream;
      const int to = i == 0 ? upstream : client;
      const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
      if (n <= 0 || !write_all(to, buf.data(), static_cast<std::size_t>(n))) closed = true;
    }
    if (closed) break;
  }
  finish();
}

}  // namespace vb::e2e
