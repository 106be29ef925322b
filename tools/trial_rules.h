#pragma once
// The trial launcher's decisions (tools/trial_launcher.cpp), apart from the
// processes and folders they are made on, so that a test can hold each of
// them on a table: which process is the program started anew, and which
// folder a name given for the trial's folder names. Any thread; no state.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vb::trial {

struct ProcessState {
  pid_t pid = -1;
  pid_t parent = -1;
  pid_t group = -1;
  char state = 0;  // 'Z': ended, not yet waited for
  std::string name;  // as the kernel keeps it: the program's file name, cut to 15 bytes
};

// The file name of the program that process |pid| runs ("" when unknown):
// what a program started (exec'd) from its file has as its name, while a
// copy forked from a script keeps the script's name and runs the shell.
using FileOf = std::function<std::string(pid_t pid)>;

// The program that |ended| started anew before it ended (the reset of the
// app lock does so), among |all| processes: a running child of |launcher|
// (the trial's reaper, to which the kernel hands the orphans of the trial),
// in the program's process group |group|, started from a file of the same
// name as |ended| (the engine's web processes share the group under names of
// their own, and what a script forks keeps its name but runs the shell).
// Its parent has handed it over by the time |ended| can be waited for. -1
// for none.
pid_t restarted_program(const std::vector<ProcessState>& all, pid_t launcher, pid_t ended, pid_t group,
                        const FileOf& file_of);

// The trial folder that |named| names, as an absolute path without "." and
// ".." in it; none when the name reaches its folder through a symbolic link:
// the folder itself ("link", "link/." alike, one to nothing too), or a link
// that a ".." after it steps back out of ("link/.." names the folder above
// the link's target, not the one that holds the link). A link above the
// folder's own name (a /tmp that is one) does not count: what the trial
// removes is the folder.
std::optional<std::filesystem::path> trial_folder(const std::string& named);

}  // namespace vb::trial
