/*
 * Runs weston as a forked child for the lifetime of one object and reads its state through files
 * in the runtime folder. The constructor returns without waiting, so ready() has to return true
 * before a client or scene() can count on the socket. When ready() finds the child ended, it reaps
 * it and resets pid_, which leaves the destructor nothing to stop.
 */
#include "weston.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fakes/hang_guard.h"
#include "fakes/temp_env.h"

namespace vb::e2e {

using namespace std::chrono_literals;

Weston::Weston(std::filesystem::path runtime_dir) : runtime_dir_(std::move(runtime_dir)) {
  pid_ = ::fork();
  // Only the child goes on past here, to execvp or _exit; a failed fork leaves -1, which ready()
  // and the destructor check for.
  if (pid_ != 0) return;
  ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  if (FILE* out = std::freopen((runtime_dir_ / "weston.log").c_str(), "w", stderr)) (void)out;
  std::string socket = "--socket=" + std::string(kSocket);
  char* argv[] = {const_cast<char*>("weston"), const_cast<char*>("--backend=headless-backend.so"), socket.data(),
                  const_cast<char*>("--idle-time=0"), const_cast<char*>("--no-config"),
                  const_cast<char*>("--debug"), nullptr};
  ::execvp("weston", argv);
  ::_exit(127);
}

Weston::~Weston() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 50 polls 100ms apart give it about five seconds to end on SIGTERM before SIGKILL.
  for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (::kill(pid_, 0) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Weston::installed() {
  return std::system("command -v weston >/dev/null 2>&1 && command -v weston-debug >/dev/null 2>&1") == 0;
}

bool Weston::ready() {
  // Weston is a process of its own: nothing of ours needs pumping meanwhile.
  // The wait ends when its socket is there or it has ended.
  if (pid_ <= 0) return false;
  const auto guard = std::chrono::steady_clock::now() + testing::kHangGuard;
  while (std::chrono::steady_clock::now() < guard) {
    if (std::filesystem::exists(runtime_dir_ / kSocket)) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string Weston::log() const {
  const auto file = runtime_dir_ / "weston.log";
  return std::filesystem::exists(file) ? testing::read_file(file) : std::string();
}

std::string Weston::scene() const {
  const auto out = runtime_dir_ / "scene.txt";
  const std::string command = "XDG_RUNTIME_DIR='" + runtime_dir_.string() + "' WAYLAND_DISPLAY=" + kSocket +
                              " timeout 10 weston-debug scene-graph >'" + out.string() + "' 2>/dev/null";
  // A failed or timed-out command (10 seconds) gives an empty string, so partial output in
  // scene.txt is never returned.
  if (std::system(command.c_str()) != 0) return {};
  return testing::read_file(out);
}

}  // namespace vb::e2e
