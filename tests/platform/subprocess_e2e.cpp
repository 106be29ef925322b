// The children of the end-to-end tests: a child that outlives its bound is
// killed and reported, never waited for; what it printed and its exit reach
// the test.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "subprocess.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, AChildPastItsBoundIsKilledAndReported) {
  RunOptions options;
  options.timeout = 300ms;
  // Waited for, it would end well after 30 s with its exit, 0.
  auto run = run_process({"sh", "-c", "echo started; sleep 30"}, options);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, Errc::timeout);
  EXPECT_NE(run.error().message.find("did not end within 300 ms"), std::string::npos) << run.error().message;
  EXPECT_NE(run.error().message.find("started"), std::string::npos) << run.error().message;

  // A grandchild that keeps the output open does not hold the test either:
  // the child's output comes while the grandchild still runs.
  auto detached = run_output({"sh", "-c", "sleep 30 & echo \"done $!\""});
  ASSERT_TRUE(detached) << detached.error().message;
  ASSERT_TRUE(detached->starts_with("done ")) << *detached;
  const pid_t grandchild = std::stoi(detached->substr(5));
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild had ended: it was waited for";
  ::kill(grandchild, SIGKILL);
}

TEST(ChildProcess, OutputExitAndEnvironmentReachTheTest) {
  RunOptions options;
  options.env = {{"VB_CHILD_SET", "yes"}, {"HOME", std::nullopt}};
  auto run = run_process({"sh", "-c", "echo \"$VB_CHILD_SET ${HOME:-none}\"; echo oops >&2; exit 3"}, options);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, "yes none\n");
  EXPECT_EQ(run->err, "oops\n");

  auto failed = run_output({"sh", "-c", "echo oops >&2; exit 3"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("exited with 3: oops"), std::string::npos) << failed.error().message;
  auto missing = run_output({"vb-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("vb-no-such-program"), std::string::npos) << missing.error().message;
}

}  // namespace
}  // namespace vb::e2e
