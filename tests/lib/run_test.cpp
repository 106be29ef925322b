#include "lib/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "core/log.h"
#include "core/termination_signals.h"
#include "fakes/fake_host.h"
#include "fakes/temp_env.h"
#include "framework/single_instance.h"
#include "framework/state.h"
#include "lib/states.h"

namespace vb {
namespace {

using vb::testing::FakeHost;

// A host that checks the managed states when the loop reports ready, before
// the program's setup step has touched anything.
struct Answers {
  std::optional<Result<nlohmann::json>> early, unknown;
};

class ProbeHost : public FakeHost {
 public:
  explicit ProbeHost(Answers& answers) : answers_(answers) {}
  int run(platform::HostDelegate& delegate) override {
    // A page call before setup already finds the dispatcher and the policy.
    platform::Caller caller{"shell", "wa-default", "https://web.whatsapp.com/"};
    delegate.on_invoke({"dlog", {{"msg", "before setup"}}, caller},
                       platform::Responder([this](Result<nlohmann::json> r) { answers_.early = r; }));
    delegate.on_invoke({"nope", nlohmann::json::object(), caller},
                       platform::Responder([this](Result<nlohmann::json> r) { answers_.unknown = r; }));
    return FakeHost::run(delegate);
  }

 private:
  Answers& answers_;
};

TEST(Run, StartsWithItsStatesDispatcherAndAFreshLog) {
  vb::testing::TempDir dir;
  vb::testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  vb::testing::ScopedEnv services("VELLUMBROOK_SERVICES", std::nullopt);
  vb::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  // Setup applies the start-at-login setting: keep the login item here.
  vb::testing::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
  vb::testing::write_file(dir / "Vellumbrook/logs/ombrelin.log", "[1] last run\n");

  Answers answers;
  platform::HostConfig seen;
  auto factory = [&](platform::HostConfig config) -> Result<std::unique_ptr<platform::HostLoop>> {
    seen = config;
    return std::make_unique<ProbeHost>(answers);
  };
  char arg0[] = "vellumbrook";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(run(factory, {}, 1, argv), 0);

  EXPECT_EQ(answers.early, Result<nlohmann::json>(nullptr));
  ASSERT_TRUE(answers.unknown && !*answers.unknown);
  EXPECT_EQ(answers.unknown->error().message, "Command nope not found");

  EXPECT_EQ(seen.app_id, "app.ombrelin.desktop");
  EXPECT_EQ(seen.data_dir, dir / "app.ombrelin.desktop");
  EXPECT_EQ(seen.window_state_file, dir / "app.ombrelin.desktop/.window-state.json");
  EXPECT_NE(seen.page_api_script.find("__VELLUM__"), std::string::npos);
  ASSERT_TRUE(seen.assets);
  EXPECT_TRUE(seen.assets("/app-icon.png?v=1"));
  EXPECT_EQ(seen.default_window_icon_rgba.size(), 32u * 32u * 4u);

  const std::string log = vb::testing::read_file(*log::log_file_path());
  // The previous run's lines are gone; this run's begin with the start line.
  EXPECT_EQ(log.find("last run"), std::string::npos);
  EXPECT_TRUE(log.substr(log.find("] ") + 2).starts_with("=== session start ===\n")) << log;
}

// Starts the program with a termination signal caught before its host is
// built, or while it is; ends the process with 0 when start-up ended as it
// should: status 0, the loop never run, the host (if built) told to quit so
// that its signal watch keeps the later ones ignored, and the data folder
// free for the next launch.
[[noreturn]] void start_with_a_signal(bool while_host_is_built, const std::filesystem::path& data_home) {
  struct Fate {
    bool made = false;
    bool ran = false;
    bool told_to_quit = false;
  };
  class WatchedHost : public FakeHost {
   public:
    explicit WatchedHost(Fate& fate) : fate_(fate) {}
    ~WatchedHost() override { fate_.told_to_quit = exit_code == 0; }
    int run(platform::HostDelegate& delegate) override {
      fate_.ran = true;
      return FakeHost::run(delegate);
    }

   private:
    Fate& fate_;
  };
  termination::catch_from_start();
  if (!while_host_is_built) ::raise(SIGTERM);
  Fate fate;
  auto factory = [&](platform::HostConfig) -> Result<std::unique_ptr<platform::HostLoop>> {
    fate.made = true;
    if (while_host_is_built) ::raise(SIGTERM);
    return std::make_unique<WatchedHost>(fate);
  };
  char arg0[] = "vellumbrook";
  char* argv[] = {arg0, nullptr};
  const int status = run(factory, {}, 1, argv);
  framework::SingleInstanceOptions instance;
  instance.app_id = "app.ombrelin.desktop";
  instance.data_dir = data_home / "app.ombrelin.desktop";
  const auto next = framework::SingleInstance::acquire(instance, {}, {});
  const bool as_asked = status == 0 && fate.made == while_host_is_built && !fate.ran &&
                        fate.told_to_quit == while_host_is_built && next && *next;
  std::exit(as_asked ? 0 : 3);
}

// A termination signal while the program starts (its main() catches them
// first) ends start-up at its next stage. Each case in a process of its own
// (a death test's child), which the catch belongs to.
TEST(RunDeathTest, ASignalWhileItStartsEndsItBeforeTheLoop) {
  vb::testing::TempDir dir;
  vb::testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  vb::testing::ScopedEnv services("VELLUMBROOK_SERVICES", std::nullopt);
  vb::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  vb::testing::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
  for (const bool while_host_is_built : {false, true})
    EXPECT_EXIT(start_with_a_signal(while_host_is_built, dir.path()), ::testing::ExitedWithCode(0),
                "start-up: signal 15 received: quitting")
        << (while_host_is_built ? "while the host is built" : "before the host");
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// No runtime directory and an empty XDG_DATA_HOME (which counts as unset):
// the data folder comes from HOME, and every folder and file the program
// makes for itself is private whatever the umask.
TEST(Run, MakesItsFoldersPrivateWithoutARuntimeDirectory) {
  vb::testing::TempDir dir;
  vb::testing::ScopedEnv home("HOME", dir.path().string());
  vb::testing::ScopedEnv xdg("XDG_DATA_HOME", "");
  vb::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  vb::testing::ScopedEnv services("VELLUMBROOK_SERVICES", std::nullopt);
  vb::testing::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
  const mode_t old_mask = ::umask(0022);
  auto factory = [&](platform::HostConfig) -> Result<std::unique_ptr<platform::HostLoop>> {
    return std::make_unique<vb::testing::FakeHost>();
  };
  char arg0[] = "vellumbrook";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(run(factory, {}, 1, argv), 0);
  ::umask(old_mask);

  const auto share = dir / ".local/share";
  EXPECT_EQ(mode_of(share / "app.ombrelin.desktop"), 0700u);
  EXPECT_EQ(mode_of(share / "Vellumbrook"), 0700u);
  EXPECT_EQ(mode_of(share / "Vellumbrook/logs"), 0700u);
  EXPECT_EQ(mode_of(share / "Vellumbrook/logs/ombrelin.log"), 0600u);
  EXPECT_EQ(mode_of(share / "app.ombrelin.desktop/.instance.lock"), 0600u);
  // Nothing landed in the current directory.
  EXPECT_FALSE(std::filesystem::exists("Vellumbrook"));
}

}  // namespace
}  // namespace vb
