#include "framework/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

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
    options_.app_id = "app.test.single";
    options_.runtime_dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(options_.runtime_dir); }

  void record(LaunchRequest r) {
    std::lock_guard lock(mu_);
    received_.push_back(std::move(r));
    cv_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return received_.size() >= n; });
  }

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

  // A peer that sends garbage is not heard, and the listener goes on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (*primary)->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, "{\"args\":1}", 10), 10);
  ::shutdown(fd, SHUT_WR);
  char buf[8];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
  ::close(fd);
  auto third = SingleInstance::acquire(options_, {{}, "/tmp"}, {});
  ASSERT_TRUE(third);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(received_.size(), 2u);
}

TEST_F(SingleInstanceTest, AStaleSocketOfADeadInstanceIsReplaced) {
  {
    auto first = SingleInstance::acquire(options_, {{}, "/"}, {});
    ASSERT_TRUE(first && *first);
  }
  // Left behind as a crash would leave it.
  const auto stale = options_.runtime_dir / "app.test.single.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto next = SingleInstance::acquire(options_, {{}, "/"}, [this](LaunchRequest r) { record(r); });
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_NE(*next, nullptr);
}

TEST(LaunchRequest, DecodesStrictly) {
  const LaunchRequest r{{"a", "ü"}, "/x"};
  EXPECT_EQ(decode_launch_request(encode_launch_request(r)).value(), r);
  for (const char* bad : {"", "[]", "{\"args\":[]}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":1}",
                          "{\"args\":[],\"cwd\":\"/\",\"x\":1}"})
    EXPECT_FALSE(decode_launch_request(bad)) << bad;
  SingleInstanceOptions bad_id;
  bad_id.app_id = "../x";
  bad_id.runtime_dir = "/tmp";
  EXPECT_FALSE(SingleInstance::acquire(bad_id, {}, {}));
}

}  // namespace
}  // namespace vb::framework
