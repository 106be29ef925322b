#include "fakes/recording_launcher.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vb::testing {

namespace fs = std::filesystem;

// Each start appends one record: the argument count, then each argument on
// a line of its own (the tests' URLs hold no line breaks).
RecordingLauncher::RecordingLauncher(bool installed) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  if (installed) {
    const fs::path script = bin / "xdg-open";
    // Appends to a private file, then renames a full copy into place, so a
    // reader never sees half a record.
    const std::string log = (dir_ / "starts.txt").string();
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + log + ".all' && cp '" + log + ".all' '" +
                           log + ".new' && mv '" + log + ".new' '" + log + "'\n");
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
  std::istringstream in(read_file(dir_ / "starts.txt"));
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> args;
    const int n = std::atoi(line.c_str());
    for (int i = 0; i < n && std::getline(in, line); ++i) args.push_back(line);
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
