/*
 * Keeps one primary process per data folder: an flock on a file in the folder decides which, and a
 * Unix socket carries later launches to it. The winner in acquire() binds the socket, writes its
 * path into the lock file and starts a listener thread; a loser reads that path and sends its
 * launch as JSON. The sender's half-close ends a message and the listener's close ends an answer,
 * so neither side sends a length. Impl owns the descriptors and the thread, and its release()
 * takes them down in an order that leaves the next holder's socket and path alone.
 */
#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "framework/app_id.h"

namespace vb::framework {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLockFileName = ".instance.lock";
// How long the running instance waits for one peer to send its whole message.
constexpr auto kPeerPatience = std::chrono::seconds(3);
// Peers read at once; past this, the oldest is dropped to make room.
constexpr std::size_t kMaxPeers = 16;
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr std::size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;
constexpr std::string_view kAccepted = "ok";
constexpr std::string_view kRefusedPrefix = "refused: ";

std::string errno_text(int err) { return std::strerror(err); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The limit leaves one byte of sun_path for the terminating NUL, which the copy below includes.
  // A longer path is refused, since a shortened one would name another socket.
  if (s.size() > kMaxSocketPathBytes) return fail(Errc::invalid, fmt::format("socket path {} is too long", s));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// The socket's name tells data folders apart when they share a runtime
// directory.
std::string socket_name(const std::string& app_id, const std::filesystem::path& data_dir) {
  // The path is made absolute and normalised before hashing, so "data" and "./data" give the same
  // name from the same working directory. Symbolic links are not resolved. That does no harm to
  // finding the socket, because later launches read its path from the lock file and do not compute
  // it. The hash and suffix add 22 characters to the app id, which count towards the socket path
  // limit.
  std::error_code ec;
  auto abs = std::filesystem::absolute(data_dir, ec);
  const std::string key = (ec ? data_dir : abs).lexically_normal().string();
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{}-{:016x}.sock", app_id, h);
}

// Both ends use this: the listener on each accepted peer, and the sender on the listener before
// any byte goes out. A failed lookup counts as another user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
}

int ms_until(Clock::time_point deadline) {
  // Rounded up, so 0.2 ms left becomes 1 and not 0; with 0 a poll loop would spin until the
  // deadline passed. A deadline already behind gives 0, which makes poll return at once, and never
  // a negative number, which would make it wait forever.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for |events| on |fd| until |deadline|; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // The time left is worked out anew on each turn, so a signal does not lengthen the wait. An
    // error or hang-up on the descriptor also counts as ready; the caller's next send or recv then
    // reports it.
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Sole owner of a descriptor, closed on every return path. Not copyable, since two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The socket path the running instance wrote into the lock file (empty while
// it is still starting).
std::string advertised_socket(int lock_fd) {
  // The buffer is one byte larger than the longest valid path, so an overlong file shows itself:
  // 108 bytes read against a limit of 107 gives an empty answer, not a cut path.
  std::array<char, kMaxSocketPathBytes + 1> buf{};
  const ssize_t n = ::pread(lock_fd, buf.data(), buf.size(), 0);
  if (n <= 0 || static_cast<std::size_t>(n) > kMaxSocketPathBytes) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// A refusal is final, because the same message would be refused again. Every other failure is a
// retry, as the holder may still be starting or may be ending; reason then says what to report if
// patience runs out.
struct HandOver {
  enum class Outcome { taken, refused, retry } outcome;
  std::string reason;
};

// One attempt to give |message| to the instance listening on |path|.
HandOver hand_over_once(const std::filesystem::path& path, std::string_view message, Clock::time_point deadline) {
  using enum HandOver::Outcome;
  auto addr = socket_address(path);
  if (!addr) return {retry, addr.error().message};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return {retry, fmt::format("cannot create a socket: {}", errno_text(errno))};
  // Non-blocking: a full backlog answers EAGAIN instead of waiting.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return {retry, fmt::format("cannot connect to {}: {}", path.string(), errno_text(errno))};
  if (!same_user(fd.get())) return {retry, fmt::format("{} belongs to another user", path.string())};
  // A send may take only part of the message, so the view is advanced by what went out.
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error here; without it SIGPIPE would by default
  // end this process.
  while (!message.empty()) {
    const ssize_t n = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n > 0) {
      message.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return {retry, "the running instance did not read this launch"};
    } else {
      return {retry, fmt::format("sending to the running instance failed: {}", errno_text(errno))};
    }
  }
  // Closing only the sending side marks the end of the message: the listener decodes when its recv
  // gives 0. Without this it would keep waiting for more, and no answer would come.
  if (::shutdown(fd.get(), SHUT_WR) != 0)
    return {retry, fmt::format("sending to the running instance failed: {}", errno_text(errno))};
  std::string reply;
  std::array<char, 512> buf{};
  while (true) {
    const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    if (n > 0) {
      reply.append(buf.data(), static_cast<std::size_t>(n));
      // Checked after each append, so at most 4096 + 512 bytes are ever held.
      if (reply.size() > kMaxReplyBytes) return {retry, "the running instance answered too much"};
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      if (!wait_for(fd.get(), POLLIN, deadline)) return {retry, "the running instance did not answer"};
    } else {
      return {retry, fmt::format("the running instance's answer was lost: {}", errno_text(errno))};
    }
  }
  // The accepted answer must match in full, so a cut-off one does not count. "refused: malformed
  // launch message" yields the reason "malformed launch message". An empty answer, from a listener
  // that closed without replying, falls through to a retry.
  if (reply == kAccepted) return {taken, {}};
  if (reply.starts_with(kRefusedPrefix)) return {refused, reply.substr(kRefusedPrefix.size())};
  return {retry, "the running instance gave no answer"};
}

// Hands |self| to the instance holding the lock of |lock_fd|, trying again
// until |options.patience| runs out: true once it took the launch, false when
// the lock became free meanwhile (|lock_fd| then holds it).
Result<bool> hand_over_to_holder(int lock_fd, const SingleInstanceOptions& options, const LaunchRequest& self) {
  // Another instance owns the folder: hand it this launch, whole or not at all.
  const std::string message = encode_launch_request(self);
  // Checked before the first attempt, against the same limit the listener applies, as trying again
  // cannot make the message fit.
  if (message.size() > kMaxLaunchMessageBytes)
    return fail(Errc::invalid, fmt::format("Vellumbrook is already running, and the arguments of this launch are too "
                                           "long to hand over to it ({} bytes; at most {})",
                                           message.size(), kMaxLaunchMessageBytes));
  // One deadline covers all attempts and the waits inside them, so a slow attempt uses up the time
  // of later ones.
  const auto deadline = Clock::now() + options.patience;
  std::string reason = "it has not opened its socket";
  while (true) {
    // The path may be missing while the holder starts, or left over from an instance that died
    // without clearing it. The second case fails in hand_over_once() and is tried again, with the
    // file read anew each time.
    if (const auto path = advertised_socket(lock_fd); !path.empty()) {
      auto handed = hand_over_once(path, message, deadline);
      if (handed.outcome == HandOver::Outcome::taken) return true;
      if (handed.outcome == HandOver::Outcome::refused)
        return fail(Errc::invalid, fmt::format("Vellumbrook is already running and refused this launch: {}",
                                               handed.reason));
      reason = std::move(handed.reason);
    }
    // It may have ended in the meantime, leaving the folder free.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return false;
    // Tested after the attempt and the lock, so even with a patience of zero each is tried once.
    // The reason reported is that of the latest failed attempt.
    if (Clock::now() >= deadline)
      return fail(Errc::unavailable,
                  fmt::format("Vellumbrook is already running on {}, but it did not take this launch ({})",
                              options.data_dir.string(), reason));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

LaunchRequest this_launch(int argc, const char* const* argv) {
  LaunchRequest request;
  // Starts at 1 to leave out the program name; an argc of 0 gives no arguments.
  for (int i = 1; i < argc; ++i) request.args.emplace_back(argv[i]);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) request.cwd = cwd.string();
  return request;
}

std::string encode_launch_request(const LaunchRequest& request) {
  const nlohmann::json j = {{"args", request.args}, {"cwd", request.cwd}};
  // Arguments may hold bytes that are not UTF-8, on which dump() would throw by default. With
  // "replace" such bytes arrive as U+FFFD and the rest of the launch is kept.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<LaunchRequest> decode_launch_request(std::string_view text) {
  if (text.size() > kMaxLaunchMessageBytes) return fail(Errc::parse, "launch message is too large");
  // The message is flat: an array of strings two levels down at most.
  bool too_deep = false;
  // The outer object starts at depth 0 and the args array at depth 1, so any container starting at
  // depth 2 is too deep. Returning false only makes the parser drop that value: {"args": [["a"]],
  // "cwd": "/"} would come out with an empty args list. The flag is therefore tested as well after
  // the parse.
  const nlohmann::json::parser_callback_t limit = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                                              nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= 2)
      too_deep = true;
    return !too_deep;
  };
  const auto j = nlohmann::json::parse(text.begin(), text.end(), limit, false);
  // Two members, with both names present, means exactly these two keys. The order matters:
  // operator[] on a const object needs the key to exist, so contains() comes before it.
  if (too_deep || j.is_discarded() || !j.is_object() || j.size() != 2 || !j.contains("args") || !j.contains("cwd") ||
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

// Lives on the heap and stays there while its owner pointer moves, because the listener thread
// keeps a pointer to it. Once that thread runs, it reads listen_fd, stop_pipe[0] and on_launch
// without a lock, so these must not change before it has been joined.
struct SingleInstance::Impl {
  std::filesystem::path socket_path;
  int lock_fd = -1;
  bool locked = false;  // this process holds the lock
  int listen_fd = -1;
  // Writing to [1] makes [0] readable, which wakes run() from a poll that may have no time limit.
  int stop_pipe[2] = {-1, -1};
  OnLaunch on_launch;
  std::thread listener;

  ~Impl() { release(); }

  // Works on a half-built Impl too, since each step tests its own descriptor or thread; acquire()
  // relies on this when a later step fails. Descriptors go back to -1, so a second call does
  // nothing.
  void release() {
    if (stop_pipe[1] >= 0) {
      const char c = 'x';
      [[maybe_unused]] const auto n = ::write(stop_pipe[1], &c, 1);
    }
    // Joined before any descriptor is closed, as the thread still polls them and a closed number
    // could be reused for something else. The join also waits for a running on_launch, so the
    // callback must not call release() itself: a thread cannot join itself.
    if (listener.joinable()) listener.join();
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket_path.c_str());
      listen_fd = -1;
    }
    for (int& fd : stop_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    // The lock goes last. Were it given up before the unlink and the truncation, a new primary
    // could take it, and this process would then remove the new socket or wipe the new path.
    if (lock_fd >= 0) {
      // Only the owner clears the socket path it advertised.
      if (locked) {
        [[maybe_unused]] const int cleared = ::ftruncate(lock_fd, 0);
      }
      ::close(lock_fd);  // releases the lock
      lock_fd = -1;
      locked = false;
    }
  }

  // A peer of the listener: what it sent so far and when it must be done.
  struct Peer {
    int fd;
    std::string received;
    Clock::time_point deadline;
  };

  static void reply(int fd, std::string_view text) {
    // Sent without waiting and with the result ignored, so a peer that does not read cannot stall
    // the listener. One that misses its answer sees a close and treats it as a retry.
    [[maybe_unused]] const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Reads what |peer| has sent; true once it is done with (answered or failed).
  bool pump(Peer& peer) {
    std::array<char, 65536> buf{};
    while (true) {
      // Reads until the socket is empty, the peer closes its sending side or an error comes. False
      // is returned only for "nothing more yet"; after true, run() closes the descriptor, which
      // also tells the sender that the answer is complete.
      const ssize_t n = ::recv(peer.fd, buf.data(), buf.size(), 0);
      if (n > 0) {
        // Tested before the append, so the stored message never passes the limit: exactly 1048576
        // bytes are taken, one more is refused.
        if (peer.received.size() + static_cast<std::size_t>(n) > kMaxLaunchMessageBytes) {
          reply(peer.fd, fmt::format("{}the launch message is larger than {} bytes", kRefusedPrefix,
                                     kMaxLaunchMessageBytes));
          return true;
        }
        peer.received.append(buf.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n < 0) return true;
      auto request = decode_launch_request(peer.received);
      if (!request) {
        reply(peer.fd, std::string(kRefusedPrefix) + request.error().message);
        return true;
      }
      // Answered before the callback runs, so a slow callback does not use up the sender's
      // patience. "ok" therefore means the message was well formed and received, not that
      // on_launch succeeded.
      reply(peer.fd, kAccepted);
      try {
        if (on_launch) on_launch(std::move(*request));
      } catch (...) {
        // The listener outlives a faulty callback.
      }
      return true;
    }
  }

  // The listening socket is non-blocking, so the loop empties the queue and leaves on EAGAIN.
  void accept_peers(std::vector<Peer>& peers) {
    while (true) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (!same_user(fd)) {
        ::close(fd);
        continue;
      }
      // New peers go to the back, so the front is the oldest. A dropped peer gets no answer and
      // tries again while its patience lasts.
      if (peers.size() >= kMaxPeers) {
        ::close(peers.front().fd);
        peers.erase(peers.begin());
      }
      peers.push_back({fd, {}, Clock::now() + kPeerPatience});
    }
  }

  // Every peer is read as its bytes arrive, so one that sends nothing holds up
  // nobody; each has kPeerPatience to finish.
  void run() {
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    while (true) {
      // Slots 0 and 1 are the listening socket and the stop pipe, and peer i sits at 2 + i. The
      // list is rebuilt on each turn because peers come and go.
      fds.assign({{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}});
      // Without peers there is no deadline, and -1 waits until something happens. Otherwise the
      // nearest deadline counts: with 3000 and 1200 ms left, poll wakes after 1200 at the latest.
      int timeout = -1;
      for (const auto& p : peers) {
        fds.push_back({p.fd, POLLIN, 0});
        const int left = ms_until(p.deadline);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Stopping comes before any reading, so no further launch is accepted after release() has
      // asked. Unfinished peers are closed without an answer below; their senders try again and
      // may then find the lock free.
      if (fds[1].revents) break;
      const auto now = Clock::now();
      // Runs backwards, so an erase shifts only peers already handled and fds[2 + i] still belongs
      // to peers[i].
      for (std::size_t i = peers.size(); i-- > 0;) {
        const bool done = fds[2 + i].revents ? pump(peers[i]) : now >= peers[i].deadline;
        if (done) {
          ::close(peers[i].fd);
          peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      // Comes after the peer loop because accepting changes the peers vector, and new entries have
      // no slot in this turn's fds.
      if (fds[0].revents & POLLIN) accept_peers(peers);
    }
    for (const auto& p : peers) ::close(p.fd);
  }

  Status listen_on(const std::filesystem::path& path) {
    socket_path = path;
    auto addr = socket_address(socket_path);
    if (!addr) return fail(addr.error());
    // We hold the lock: whatever is at the path was left by a dead instance.
    ::unlink(socket_path.c_str());
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) return fail(Errc::io, fmt::format("cannot create a socket: {}", errno_text(errno)));
    // bind() creates the socket file with the umask applied, so 0077 leaves it to this user from
    // the start. The mask belongs to the whole process and is put back right after.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(listen_fd, 64) != 0) {
      // Saved first, as close() may overwrite errno.
      const int err = errno;
      ::close(listen_fd);
      listen_fd = -1;
      return fail(Errc::io, fmt::format("cannot listen on {}: {}", socket_path.string(), errno_text(err)));
    }
    // Later launches find the socket through the lock file, whatever their
    // own environment says.
    const std::string s = socket_path.string();
    // Written only once the socket listens, so a launch that reads this path can connect at once
    // and wait in the backlog until the thread accepts. An error from here on leaves the open
    // socket to release(), which runs when acquire() drops the Impl.
    if (::ftruncate(lock_fd, 0) != 0 || ::pwrite(lock_fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size()))
      return fail(Errc::io, fmt::format("cannot write the instance lock file: {}", errno_text(errno)));
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0)
      return fail(Errc::io, fmt::format("cannot make a pipe: {}", errno_text(errno)));
    // Started last: run() needs the listening socket, the pipe and on_launch in place, and a
    // failure further up must not leave a thread behind.
    listener = std::thread([this] { run(); });
    return {};
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it. ~Impl()
// then does the release.
SingleInstance::~SingleInstance() = default;

// Keeps its value after release(), though the file is gone by then.
const std::filesystem::path& SingleInstance::socket_path() const { return impl_->socket_path; }

void SingleInstance::release() { impl_->release(); }

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const SingleInstanceOptions& options,
                                                                const LaunchRequest& self, OnLaunch on_launch) {
  if (!valid_app_id(options.app_id)) return fail(Errc::invalid, fmt::format("invalid app id {}", options.app_id));
  if (options.data_dir.empty()) return fail(Errc::invalid, "no data folder for the instance lock");
  std::filesystem::path socket_dir = options.runtime_dir;
  if (socket_dir.empty()) socket_dir = fs::xdg_dir("XDG_RUNTIME_DIR").value_or(options.data_dir);
  for (const auto& dir : {options.data_dir, socket_dir})
    if (auto made = fs::ensure_private_dir(dir); !made) return fail(made.error());

  auto impl = std::make_unique<Impl>();
  const auto lock_path = options.data_dir / kLockFileName;
  // O_CLOEXEC matters beyond tidiness: an flock belongs to the open file, so a program started
  // from here that inherited the descriptor would keep the folder locked after this process ended.
  // O_NOFOLLOW makes the open fail if the lock file's name is a symbolic link.
  impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (impl->lock_fd < 0)
    return fail(Errc::io, fmt::format("cannot open {}: {}", lock_path.string(), errno_text(errno)));
  struct stat st{};
  if (::fstat(impl->lock_fd, &st) != 0 || !S_ISREG(st.st_mode))
    return fail(Errc::io, fmt::format("{} is not a regular file", lock_path.string()));

  // Runs at most once, since it moves on_launch and impl away. locked is set before listen_on(),
  // so that a failure there still clears whatever path was written.
  auto become_primary = [&]() -> Result<std::unique_ptr<SingleInstance>> {
    impl->locked = true;
    impl->on_launch = std::move(on_launch);
    if (auto listening = impl->listen_on(socket_dir / socket_name(options.app_id, options.data_dir)); !listening)
      return fail(listening.error());
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  };
  if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) == 0) return become_primary();
  if (errno != EWOULDBLOCK) return fail(Errc::io, fmt::format("cannot lock {}: {}", lock_path.string(), errno_text(errno)));
  auto handed = hand_over_to_holder(impl->lock_fd, options, self);
  if (!handed) return fail(handed.error());
  // Null means the launch was taken. Dropping impl closes this process's descriptor only; as
  // locked is false, the path advertised by the holder stays in the file.
  if (*handed) return std::unique_ptr<SingleInstance>();
  return become_primary();  // the running instance ended in the meantime
}

// Opens without O_CREAT and so makes nothing; a missing folder gives ENOENT just like a missing
// file. Taking the lock is the test for a holder. An acquire() that runs into this brief lock goes
// into its retry loop and finds the lock free on a later try.
Result<bool> SingleInstance::hand_over(const SingleInstanceOptions& options, const LaunchRequest& self) {
  if (options.data_dir.empty()) return fail(Errc::invalid, "no data folder for the instance lock");
  const auto lock_path = options.data_dir / kLockFileName;
  // No lock file: no instance ever ran on this folder.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (lock.get() < 0 && errno == ENOENT) return false;
  if (lock.get() < 0) return fail(Errc::io, fmt::format("cannot open {}: {}", lock_path.string(), errno_text(errno)));
  struct stat st{};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(Errc::io, fmt::format("{} is not a regular file", lock_path.string()));
  // A free lock is given up again at once (closing the file releases it).
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return false;
  if (errno != EWOULDBLOCK) return fail(Errc::io, fmt::format("cannot lock {}: {}", lock_path.string(), errno_text(errno)));
  // May also answer false after waiting, when the holder ended meanwhile. The lock is then held
  // through the local Fd and given up on return.
  return hand_over_to_holder(lock.get(), options, self);
}

}  // namespace vb::framework
