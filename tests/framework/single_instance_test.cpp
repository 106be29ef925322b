#include "framework/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fakes/temp_env.h"

namespace vb::framework {
namespace {

using namespace std::chrono_literals;

// True once every other thread of this process sleeps in the kernel. A fork
// taken while the listener thread is still starting up can copy a lock of the
// (sanitizer's) allocator in its held state, and the child then hangs on it.
bool other_threads_asleep() {
  const auto self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
  }
  return true;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vb-si-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    options_.app_id = "app.test.single";
    options_.data_dir = root_ / "data";
    options_.runtime_dir = root_ / "run";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void record(LaunchRequest r) {
    std::lock_guard lock(mu_);
    received_.push_back(std::move(r));
    cv_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return received_.size() >= n; });
  }

  // A client of |path| that connects and then says nothing.
  static int idle_client(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  std::filesystem::path root_;
  SingleInstanceOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LaunchRequest> received_;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
  auto primary = SingleInstance::acquire(options_, {{"--minimized"}, "/"}, [this](LaunchRequest r) { record(r); });
  ASSERT_TRUE(primary) << primary.error().message;
  ASSERT_NE(*primary, nullptr);

  // The later launch runs in another process, as it would for real.
  for (int i = 0; i < 500 && !other_threads_asleep(); ++i) std::this_thread::sleep_for(2ms);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto second = SingleInstance::acquire(options_, {{"--settings", "ombrelin:route?x"}, "/home/u"}, {});
    ::_exit(second && *second == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(received_[0], (LaunchRequest{{"--settings", "ombrelin:route?x"}, "/home/u"}));

  // A peer that sends garbage is refused, and the listener goes on.
  const int fd = idle_client((*primary)->socket_path());
  ASSERT_EQ(::write(fd, "{\"args\":1}", 10), 10);
  ::shutdown(fd, SHUT_WR);
  char buf[64] = {};
  EXPECT_GT(::read(fd, buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "refused: malformed launch message");
  ::close(fd);
  auto third = SingleInstance::acquire(options_, {{}, "/tmp"}, {});
  ASSERT_TRUE(third);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(received_.size(), 2u);
}

TEST_F(SingleInstanceTest, AStaleSocketOfADeadInstanceIsReplaced) {
  std::filesystem::path stale;
  {
    auto first = SingleInstance::acquire(options_, {{}, "/"}, {});
    ASSERT_TRUE(first && *first);
    stale = (*first)->socket_path();
  }
  // Left behind as a crash would leave it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto next = SingleInstance::acquire(options_, {{}, "/"}, [this](LaunchRequest r) { record(r); });
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_NE(*next, nullptr);
  EXPECT_EQ((*next)->socket_path(), stale);
}

TEST_F(SingleInstanceTest, IdlePeersHoldUpNeitherTheInstanceNorALaterLaunch) {
  auto primary = SingleInstance::acquire(options_, {{}, "/"}, [this](LaunchRequest r) { record(r); });
  ASSERT_TRUE(primary && *primary);
  // More idle peers than the instance reads at once, and than its old
  // one-at-a-time reading could have waited out.
  std::vector<int> idle;
  for (int i = 0; i < 24; ++i) idle.push_back(idle_client((*primary)->socket_path()));
  // Taken within the later launch's own patience, which waiting out even
  // two of the idle peers one after the other would have spent.
  auto later = SingleInstance::acquire(options_, {{"--settings"}, "/w"}, {});
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(*later, nullptr);
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(received_[0], (LaunchRequest{{"--settings"}, "/w"}));
  for (const int fd : idle) ::close(fd);
}

TEST_F(SingleInstanceTest, ArgumentsTooLongToHandOverAreRefusedWhole) {
  auto primary = SingleInstance::acquire(options_, {{}, "/"}, [this](LaunchRequest r) { record(r); });
  ASSERT_TRUE(primary && *primary);
  const std::vector<std::string> huge(12, std::string(100 * 1024, 'a'));
  auto later = SingleInstance::acquire(options_, {huge, "/"}, {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, Errc::invalid);
  EXPECT_NE(later.error().message.find("too long to hand over"), std::string::npos) << later.error().message;

  // A peer that sends more than the limit anyway is refused, not cut short.
  const int fd = idle_client((*primary)->socket_path());
  const std::string flood = encode_launch_request({huge, "/"});
  std::size_t sent = 0;
  while (sent < flood.size()) {
    const ssize_t n = ::send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buf[128] = {};
  EXPECT_GT(::read(fd, buf, sizeof buf - 1), 0);
  EXPECT_TRUE(std::string_view(buf).starts_with("refused: the launch message is larger than")) << buf;
  ::close(fd);
  // Only a well-formed launch gets through.
  ASSERT_TRUE(SingleInstance::acquire(options_, {{"x"}, "/"}, {}));
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(SingleInstanceTest, ALaunchThatCannotHandOverNeverStartsBesideTheHolder) {
  // A holder of the lock that never listens (hung, or still starting up).
  std::filesystem::create_directories(options_.data_dir);
  const int holder = ::open((options_.data_dir / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  options_.patience = 300ms;
  auto refused = SingleInstance::acquire(options_, {{}, "/"}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Errc::unavailable);
  EXPECT_NE(refused.error().message.find("already running"), std::string::npos) << refused.error().message;
  // The holder gone, the folder is free again.
  ::close(holder);
  auto next = SingleInstance::acquire(options_, {{}, "/"}, {});
  ASSERT_TRUE(next && *next);

  // release() hands the folder on, as a restart needs.
  (*next)->release();
  auto after = SingleInstance::acquire(options_, {{}, "/"}, {});
  ASSERT_TRUE(after && *after);
}

TEST_F(SingleInstanceTest, FoldersArePrivateAndTheSocketFallsBackToTheDataFolder) {
  vb::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  options_.runtime_dir.clear();
  auto primary = SingleInstance::acquire(options_, {{}, "/"}, {});
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->socket_path().parent_path(), options_.data_dir);
  struct stat st{};
  ASSERT_EQ(::stat(options_.data_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((*primary)->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(LaunchRequest, DecodesStrictly) {
  const LaunchRequest r{{"a", "ü"}, "/x"};
  EXPECT_EQ(decode_launch_request(encode_launch_request(r)).value(), r);
  for (const char* bad : {"", "[]", "{\"args\":[]}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":1}",
                          "{\"args\":[],\"cwd\":\"/\",\"x\":1}"})
    EXPECT_FALSE(decode_launch_request(bad)) << bad;
  SingleInstanceOptions bad_id;
  bad_id.app_id = "../x";
  bad_id.data_dir = "/tmp";
  EXPECT_FALSE(SingleInstance::acquire(bad_id, {}, {}));
}

}  // namespace
}  // namespace vb::framework
