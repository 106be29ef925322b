// The trial launcher's decisions on tables: which process is the program
// started anew (the reset of the app lock starts it so), and which folder a
// name given for the trial's folder names.

#include "trial_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_env.h"

namespace vb::trial {
namespace {

namespace fs = std::filesystem;

constexpr pid_t kLauncher = 100;
constexpr pid_t kGroup = 200;  // the first program's own group
constexpr pid_t kEnded = 200;  // the program that ended, not yet waited for

// A process of the table and the file name of the program it runs.
struct Process {
  ProcessState state;
  std::string file;
};

TEST(TrialRules, TheProgramStartedAnewIsTheLaunchersChildRunFromTheEndedOnesFile) {
  struct Case {
    const char* name;
    std::string ended_name;  // as the kernel keeps it
    std::string ended_file;
    std::vector<Process> others;
    pid_t expected;
  };
  const std::string program = "vellumbrook";
  const Case cases[] = {
      {"the program run anew from its file", program, program,
       {{{300, kLauncher, kGroup, 'S', program}, program}}, 300},
      {"beside the engine's web processes of the group", program, program,
       {{{301, kLauncher, kGroup, 'S', "WebKitWebProces"}, "WebKitWebProcess"},
        {{302, kLauncher, kGroup, 'S', "WebKitNetworkPr"}, "WebKitNetworkProcess"},
        {{303, kLauncher, kGroup, 'S', program}, program}},
       303},
      {"only web processes left", program, program,
       {{{301, kLauncher, kGroup, 'S', "WebKitWebProces"}, "WebKitWebProcess"}}, -1},
      {"a copy a script forked: the script's name, the shell's file", "program", "dash",
       {{{310, kLauncher, kGroup, 'S', "program"}, "dash"}}, -1},
      {"a name the kernel cut to 15 bytes", "vellumbrook-dev", "vellumbrook-devel",
       {{{320, kLauncher, kGroup, 'S', "vellumbrook-dev"}, "vellumbrook-devel"}}, 320},
      {"the new one has ended too", program, program, {{{330, kLauncher, kGroup, 'Z', program}, program}}, -1},
      {"a program of that name in another group", program, program,
       {{{340, kLauncher, 999, 'S', program}, program}}, -1},
      {"a program of that name that is not the trial's", program, program,
       {{{350, 1, kGroup, 'S', program}, program}}, -1},
      {"a program of another name", program, program, {{{360, kLauncher, kGroup, 'S', "bash"}, "bash"}}, -1},
      {"nothing but the ended program", program, program, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProcessState> all{{kLauncher, 1, kLauncher, 'S', "vb_trial"},
                                  {kEnded, kLauncher, kGroup, 'Z', c.ended_name}};
    std::map<pid_t, std::string> files{{kLauncher, "vb_trial"}, {kEnded, c.ended_file}};
    for (const auto& p : c.others) {
      all.push_back(p.state);
      files[p.state.pid] = p.file;
    }
    const FileOf file_of = [&](pid_t pid) {
      const auto it = files.find(pid);
      return it == files.end() ? std::string() : it->second;
    };
    EXPECT_EQ(restarted_program(all, kLauncher, kEnded, kGroup, file_of), c.expected);
  }
  // An ended program the table does not hold started nothing anew.
  EXPECT_EQ(restarted_program({{300, kLauncher, kGroup, 'S', program}}, kLauncher, kEnded, kGroup,
                              [&](pid_t) { return program; }),
            -1);
}

TEST(TrialRules, TheTrialFolderIsNamedWithoutASymbolicLinkOnTheWayToIt) {
  testing::TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_directory_symlink(dir / "real" / "sub", dir / "deep");
  fs::create_directory_symlink(dir / "nowhere", dir / "dangling");
  const std::string d = dir.path().string();
  struct Case {
    std::string named;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/.", std::nullopt},
      {d + "/new", dir / "new"},
      {d + "/new/", dir / "new"},
      {d + "/new/.", dir / "new"},
      {d + "/./new//", dir / "new"},
      {d + "/real/../new", dir / "new"},
      {d + "/real/./sub/", dir / "real" / "sub"},
      {d + "/real/sub/..", dir / "real"},
      // A link above the folder's own name does not count.
      {d + "/link/new", dir / "link" / "new"},
      {d + "/link/sub", dir / "link" / "sub"},
      // The folder itself a link, however it is named.
      {d + "/link", std::nullopt},
      {d + "/link/", std::nullopt},
      {d + "/link/.", std::nullopt},
      {d + "/link/./", std::nullopt},
      {d + "/dangling", std::nullopt},
      // A ".." that steps back out of a link: the kernel reads it from the
      // link's target.
      {d + "/deep/..", std::nullopt},
      {d + "/deep/../new", std::nullopt},
      {d + "/link/sub/..", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(trial_folder(c.named), c.expected);
  }
}

}  // namespace
}  // namespace vb::trial
