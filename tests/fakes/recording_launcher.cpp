#include "fakes/recording_launcher.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vb::testing {

namespace fs = std::filesystem;

// Each start writes a record of its own: the argument count, then each
// argument on a line of its own (the tests' URLs hold no line breaks).
// Starts run at once (the program does not wait for one to end before the
// next), so none of them shares a file with another: a start claims the
// next free number with mkdir, which only one process can win, writes its
// record beside it and renames it into place, so a reader never sees half
// of one. A line of 8 KiB is written in several pieces, so starts that
// appended to one file could interleave theirs.
RecordingLauncher::RecordingLauncher(bool installed) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  if (installed) {
    const fs::path script = bin / "xdg-open";
    const std::string records = (dir_ / "starts").string();
    fs::create_directories(records);
    write_file(script, "#!/bin/sh\n"
                       "d='" + records + "'\n"
                       "i=1\n"
                       "while ! mkdir \"$d/$i\" 2>/dev/null; do\n"
                       "  [ -d \"$d/$i\" ] || exit 1\n"
                       "  i=$((i + 1))\n"
                       "done\n"
                       "printf '%s\\n' \"$#\" \"$@\" > \"$d/$i/args.new\" && mv \"$d/$i/args.new\" \"$d/$i/args\"\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  const char* old = std::getenv("PATH");
  // Without a launcher the PATH holds only the empty folder, so no system
  // launcher is found either.
  std::string path = bin.string();
  if (installed && old && *old) path += ":" + std::string(old);
  path_ = std::make_unique<ScopedEnv>("PATH", path);
}

std::vector<std::vector<std::string>> RecordingLauncher::starts() const {
  std::vector<std::vector<std::string>> out;
  // The starts in the order they claimed their numbers; one whose record
  // is not yet in place is not counted yet.
  for (int i = 1; fs::is_directory(dir_ / "starts" / std::to_string(i)); ++i) {
    const fs::path record = dir_ / "starts" / std::to_string(i) / "args";
    if (!fs::exists(record)) continue;
    std::istringstream in(read_file(record));
    std::string line;
    std::getline(in, line);
    const int n = std::atoi(line.c_str());
    std::vector<std::string> args;
    for (int k = 0; k < n && std::getline(in, line); ++k) args.push_back(std::move(line));
    out.push_back(std::move(args));
  }
  return out;
}

std::vector<std::vector<std::string>> RecordingLauncher::wait_for(std::size_t n,
                                                                  std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto got = starts();
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = starts();
  }
  return got;
}

}  // namespace vb::testing
