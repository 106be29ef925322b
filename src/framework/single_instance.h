#pragma once
// One running instance per data folder. The first launch takes a lock file in
// the data folder and holds it for its whole life: the lock is the authority.
// It listens on a Unix-domain socket (in the user's runtime directory, else in
// the data folder) and writes the socket's path into the lock file; a later
// launch that finds the lock taken hands the running instance its argument
// list and working directory there and is told to exit. A launch that can
// neither take the lock nor hand over is refused with an error: it never
// starts beside the running one. GTK-free.
//
// Messages come from other local processes: only peers of the same user are
// heard, each is read without blocking, with a size cap and a time limit (an
// idle or slow peer holds up neither the instance nor other launches), and
// parsed strictly.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vb::framework {

struct LaunchRequest {
  std::vector<std::string> args;  // without the program name
  std::string cwd;
  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// The largest launch message the running instance takes. A later launch whose
// arguments do not fit is refused with a message, never cut short.
inline constexpr std::size_t kMaxLaunchMessageBytes = 1024 * 1024;

// {"args": [...], "cwd": "..."}
[[nodiscard]] std::string encode_launch_request(const LaunchRequest& request);
[[nodiscard]] Result<LaunchRequest> decode_launch_request(std::string_view text);

// This process's own launch: its arguments after the program name, and its
// working directory (empty when it cannot be read).
[[nodiscard]] LaunchRequest this_launch(int argc, const char* const* argv);

struct SingleInstanceOptions {
  std::string app_id;  // letters, digits, ".", "-" and "_"
  // The folder one instance owns; the lock file ".instance.lock" lives in it.
  // Created private (0700) when missing.
  std::filesystem::path data_dir;
  // Where the socket lives: $XDG_RUNTIME_DIR (when it is an absolute path)
  // when empty, else |data_dir|.
  std::filesystem::path runtime_dir;
  // How long a later launch waits for the running instance to listen and to
  // answer.
  std::chrono::milliseconds patience{5000};
};

class SingleInstance {
 public:
  // Called on the listener thread for every later launch; post it on to the
  // main thread.
  using OnLaunch = std::function<void(LaunchRequest)>;

  // Becomes the primary instance (answers it, listening) or hands |self| to
  // the running one (answers null: the caller exits). An error when neither
  // is possible: the caller must not start (Errc::invalid: |self| is too large
  // to hand over; Errc::unavailable: the running instance did not take it;
  // Errc::io: the lock or socket cannot be made).
  [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> acquire(const SingleInstanceOptions& options,
                                                                       const LaunchRequest& self, OnLaunch on_launch);

  // For a launch that must not become the instance itself (the launcher):
  // hands |self| to the instance running on |options.data_dir| exactly as
  // acquire() does (answers true), or answers false at once when none holds
  // the folder, leaving it free and making nothing (no folder, no lock file).
  // The errors are acquire()'s.
  [[nodiscard]] static Result<bool> hand_over(const SingleInstanceOptions& options, const LaunchRequest& self);
  ~SingleInstance();  // release()
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const;

  // Stops listening, removes the socket and gives up the lock, so that a new
  // process (a restart) can become the primary instance. The OnLaunch
  // callback is not called again once this returns. Idempotent; main thread.
  void release();

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb::framework
