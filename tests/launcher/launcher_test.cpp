#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/termination_signals.h"
#include "fakes/temp_env.h"
#include "lib/data_dir.h"

namespace vb::launcher {
namespace {

namespace stdfs = std::filesystem;
using framework::LaunchRequest;
using framework::SingleInstance;
using namespace std::chrono_literals;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "vb-launcher-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    options_.app_id = "app.test.launcher";
    options_.data_dir = root_ / "data";
    options_.runtime_dir = root_ / "run";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  std::unique_ptr<SingleInstance> running() {
    auto primary = SingleInstance::acquire(options_, {{}, "/"}, [this](LaunchRequest r) {
      std::lock_guard lock(mu_);
      received_.push_back(std::move(r));
      cv_.notify_all();
    });
    EXPECT_TRUE(primary && *primary);
    return primary ? std::move(*primary) : nullptr;
  }
  bool received(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return received_.size() >= n; });
  }
  bool folder_free() {
    auto primary = SingleInstance::acquire(options_, {{}, "/"}, {});
    return primary && *primary;
  }

  stdfs::path root_;
  framework::SingleInstanceOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LaunchRequest> received_;
};

TEST_F(LauncherTest, HandsALaunchToTheRunningInstance) {
  auto instance = running();
  ASSERT_TRUE(instance);
  EXPECT_EQ(route(options_, {{"--settings", "whatsapp://send?phone=1"}, "/home/u"}), Route::handed_over);
  ASSERT_TRUE(received(1));
  EXPECT_EQ(received_[0], (LaunchRequest{{"--settings", "whatsapp://send?phone=1"}, "/home/u"}));
}

TEST_F(LauncherTest, StartsTheProgramWhenNoInstanceHoldsTheFolder) {
  // A folder no instance ever ran on: nothing is made in it.
  EXPECT_EQ(route(options_, {{"--settings"}, "/"}), Route::start_program);
  EXPECT_FALSE(stdfs::exists(options_.data_dir));

  // The lock file of an instance that has ended: the folder is left free for
  // the program.
  running().reset();
  ASSERT_TRUE(stdfs::exists(options_.data_dir / ".instance.lock"));
  EXPECT_EQ(route(options_, {{"--settings"}, "/"}), Route::start_program);
  EXPECT_TRUE(folder_free());
}

TEST_F(LauncherTest, StartsTheProgramWhenTheInstanceDoesNotTakeTheLaunch) {
  {
    // Arguments too long to hand over: refused whole, and the program (which
    // reports it) starts.
    auto instance = running();
    ASSERT_TRUE(instance);
    const std::vector<std::string> huge(12, std::string(100 * 1024, 'a'));
    EXPECT_EQ(route(options_, {huge, "/"}), Route::start_program);
  }
  // A holder of the lock that never listens.
  stdfs::create_directories(options_.data_dir);
  const int holder = ::open((options_.data_dir / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  options_.patience = 300ms;
  EXPECT_EQ(route(options_, {{}, "/"}), Route::start_program);
  ::close(holder);
  std::lock_guard lock(mu_);
  EXPECT_TRUE(received_.empty());
}

// The program's process gets the engine's allocator switch from the
// launcher and takes it out again, so that the engine's processes it starts
// do not inherit it; a switch the user set is theirs and stays for all.
TEST(EngineAllocatorSwitch, TheLauncherSetsItForTheProgramWhichKeepsItFromItsChildren) {
  const char* plain[] = {"HOME=/home/u", "PATH=/usr/bin", nullptr};
  EXPECT_EQ(program_environment(plain),
            (std::vector<std::string>{"HOME=/home/u", "PATH=/usr/bin", "Malloc=1", "VELLUMBROOK_ENGINE_MALLOC=1"}));
  const char* users[] = {"Malloc=0", "HOME=/home/u", nullptr};
  EXPECT_EQ(program_environment(users), (std::vector<std::string>{"Malloc=0", "HOME=/home/u"}));
  // A name that only begins the same is another variable.
  const char* other[] = {"MallocLogFile=/tmp/m", nullptr};
  EXPECT_EQ(program_environment(other).size(), 3u);

  {
    testing::ScopedEnv malloc_switch("Malloc", "1");
    testing::ScopedEnv marker("VELLUMBROOK_ENGINE_MALLOC", "1");
    forget_engine_allocator_switch();
    EXPECT_EQ(std::getenv("Malloc"), nullptr);
    EXPECT_EQ(std::getenv("VELLUMBROOK_ENGINE_MALLOC"), nullptr);
  }
  {
    testing::ScopedEnv malloc_switch("Malloc", "1");
    testing::ScopedEnv marker("VELLUMBROOK_ENGINE_MALLOC", std::nullopt);
    forget_engine_allocator_switch();
    ASSERT_NE(std::getenv("Malloc"), nullptr);
    EXPECT_STREQ(std::getenv("Malloc"), "1");
  }
}

TEST_F(LauncherTest, FindsTheProgramAndItsLauncherInBothLayouts) {
  const auto make = [](const stdfs::path& file, stdfs::perms mode) {
    stdfs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    stdfs::permissions(file, mode);
  };
  const auto exe = stdfs::perms::owner_all;
  // A build tree and an installed prefix.
  for (const auto& [launcher, program] :
       {std::pair{root_ / "build" / "vellumbrook", root_ / "build" / "lib" / "vellumbrook" / "vellumbrook"},
        std::pair{root_ / "usr" / "bin" / "vellumbrook", root_ / "usr" / "lib" / "vellumbrook" / "vellumbrook"}}) {
    make(launcher, exe);
    make(program, exe);
    EXPECT_EQ(program_beside(launcher), program);
    EXPECT_EQ(launcher_of(program), launcher);
  }
  // A program that cannot be run is not found; a program without its
  // launcher starts itself.
  const auto lone_launcher = root_ / "opt" / "bin" / "vellumbrook";
  make(lone_launcher, exe);
  make(root_ / "opt" / "lib" / "vellumbrook" / "vellumbrook", stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(program_beside(lone_launcher), std::nullopt);
  const auto lone_program = root_ / "alone" / "lib" / "vellumbrook" / "vellumbrook";
  make(lone_program, exe);
  EXPECT_EQ(launcher_of(lone_program), lone_program);
}

// The launcher asked to end before it would become the program (the signal
// held since its first step): it ends with status 0 instead, saying
// nothing; the program (found beside this test in the build tree) never
// started.
[[noreturn]] void launch_with_a_signal_held() {
  termination::hold();
  ::raise(SIGTERM);
  char arg0[] = "vellumbrook";
  char* argv[] = {arg0, nullptr};
  std::exit(run_launcher(1, argv));
}

// A signal sent to the launcher's process while it hands its launch over,
// by the running instance as it takes the launch, finds the launcher
// holding the signals from its first step: it waits, and the launcher ends
// with the hand-over's 0.
[[noreturn]] void launch_signalled_while_it_hands_over() {
  // The instance's listener thread holds them, so that only the launcher's
  // own thread can take the signal.
  termination::hold();
  const context::Identity identity;
  framework::SingleInstanceOptions options;
  options.app_id = identity.bundle_identifier;
  options.data_dir = default_data_dir(identity).value_or("");
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
  auto instance = SingleInstance::acquire(options, {{}, "/"}, [&](LaunchRequest) {
    ::kill(::getpid(), SIGTERM);
    std::lock_guard lock(mu);
    sent = true;
    cv.notify_all();
  });
  if (!instance || !*instance) std::exit(4);
  // The launcher's thread as a new process starts it: taking every signal.
  const sigset_t set = termination::signal_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  char arg0[] = "vellumbrook";
  char* argv[] = {arg0, nullptr};
  const int status = run_launcher(1, argv);
  {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 30s, [&] { return sent; })) std::exit(5);
  }
  instance->reset();
  std::exit(status);
}

// Each case in a process of its own (a death test's child), whose signals
// are its own. The child is a fresh run of this binary, not a fork: a fork
// would carry the memory of threads that earlier tests in this process left
// running, which the leak checker then reports as lost at the child's exit.
TEST_F(LauncherTest, ASignalHeldSinceItsStartEndsItInsteadOfTheProgram) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vb::testing::ScopedEnv data_home("XDG_DATA_HOME", (root_ / "data-home").string());
  stdfs::create_directories(root_ / "run");
  vb::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (root_ / "run").string());
  const std::pair<const char*, void (*)()> cases[] = {
      {"a signal held before it starts", launch_with_a_signal_held},
      {"a signal while it hands the launch over", launch_signalled_while_it_hands_over},
  };
  for (const auto& [name, launch] : cases) EXPECT_EXIT(launch(), ::testing::ExitedWithCode(0), "^$") << name;
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace vb::launcher
