#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vb::framework {
namespace {

constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
constexpr auto kConnectPatience = std::chrono::seconds(3);
constexpr int kReadTimeoutMs = 2000;

std::string errno_text() { return std::strerror(errno); }

bool valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return id.front() != '.';
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return fail(Errc::invalid, fmt::format("socket path {} is too long", s));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, within the size cap and time limit.
std::optional<std::string> read_all(int fd) {
  std::string out;
  std::array<char, 8192> buf{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > kMaxMessageBytes) return std::nullopt;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

Status hand_over(const std::filesystem::path& socket_path, const LaunchRequest& self) {
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Errc::io, fmt::format("cannot create a socket: {}", errno_text()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      const bool sent = send_all(fd, encode_launch_request(self)) && ::shutdown(fd, SHUT_WR) == 0;
      const auto ack = sent ? read_all(fd) : std::nullopt;
      ::close(fd);
      if (!ack || *ack != "ok") return fail(Errc::io, "the running instance did not take the launch");
      return {};
    }
    ::close(fd);
    // The primary holds the lock but may not listen yet.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(Errc::unavailable, fmt::format("the running instance does not answer on {}", socket_path.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string encode_launch_request(const LaunchRequest& request) {
  const nlohmann::json j = {{"args", request.args}, {"cwd", request.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<LaunchRequest> decode_launch_request(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return fail(Errc::parse, "launch message is too large");
  const auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.size() != 2 || !j.contains("args") || !j.contains("cwd") ||
      !j["args"].is_array() || !j["cwd"].is_string())
    return fail(Errc::parse, "malformed launch message");
  LaunchRequest request;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return fail(Errc::parse, "malformed launch message");
    request.args.push_back(a.get<std::string>());
  }
  request.cwd = j["cwd"].get<std::string>();
  return request;
}

struct SingleInstance::Impl {
  std::filesystem::path socket_path;
  int lock_fd = -1;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  OnLaunch on_launch;
  std::thread listener;

  ~Impl() {
    if (stop_pipe[1] >= 0) {
      const char c = 'x';
      [[maybe_unused]] const auto n = ::write(stop_pipe[1], &c, 1);
    }
    if (listener.joinable()) listener.join();
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket_path.c_str());
    }
    for (const int fd : stop_pipe)
      if (fd >= 0) ::close(fd);
    if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
  }

  void serve(int client) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return;
    const auto text = read_all(client);
    if (!text) return;
    auto request = decode_launch_request(*text);
    if (!request) return;
    send_all(client, "ok");
    try {
      if (on_launch) on_launch(std::move(*request));
    } catch (...) {
      // The listener outlives a faulty callback.
    }
  }

  void run() {
    while (true) {
      std::array<pollfd, 2> fds{{{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve(client);
      ::close(client);
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

const std::filesystem::path& SingleInstance::socket_path() const { return impl_->socket_path; }

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const SingleInstanceOptions& options,
                                                                const LaunchRequest& self, OnLaunch on_launch) {
  if (!valid_app_id(options.app_id)) return fail(Errc::invalid, fmt::format("invalid app id {}", options.app_id));
  std::filesystem::path dir = options.runtime_dir;
  if (dir.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    dir = runtime && *runtime ? std::filesystem::path(runtime) : options.fallback_dir;
  }
  if (dir.empty()) return fail(Errc::invalid, "no directory for the instance socket");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Errc::io, fmt::format("cannot create {}: {}", dir.string(), ec.message()));

  auto impl = std::make_unique<Impl>();
  impl->socket_path = dir / (options.app_id + ".sock");
  const auto lock_path = dir / (options.app_id + ".lock");
  impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->lock_fd < 0) return fail(Errc::io, fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));

  if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(Errc::io, fmt::format("cannot lock {}: {}", lock_path.string(), errno_text()));
    if (auto handed = hand_over(impl->socket_path, self); !handed) return fail(handed.error());
    return std::unique_ptr<SingleInstance>();
  }

  // Primary: whatever socket is there was left by a dead instance.
  ::unlink(impl->socket_path.c_str());
  auto addr = socket_address(impl->socket_path);
  if (!addr) return fail(addr.error());
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return fail(Errc::io, fmt::format("cannot create a socket: {}", errno_text()));
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(impl->listen_fd, 8) != 0)
    return fail(Errc::io, fmt::format("cannot listen on {}: {}", impl->socket_path.string(), errno_text()));
  if (::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) return fail(Errc::io, fmt::format("cannot make a pipe: {}", errno_text()));
  impl->on_launch = std::move(on_launch);
  Impl* raw = impl.get();
  impl->listener = std::thread([raw] { raw->run(); });
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

}  // namespace vb::framework
