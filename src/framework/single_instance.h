#pragma once
// One running instance per user and application id. The first launch becomes
// the primary instance and listens on a Unix-domain socket in the user's
// runtime directory; a later launch hands it its argument list and working
// directory and is told to exit. A lock file held by the primary for its whole
// life settles races between launches and tells a live primary from a stale
// socket left by one that crashed. GTK-free.
//
// Messages come from other local processes: only peers of the same user are
// heard, and a message is read with a size cap and parsed strictly.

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

// {"args": [...], "cwd": "..."}
[[nodiscard]] std::string encode_launch_request(const LaunchRequest& request);
[[nodiscard]] Result<LaunchRequest> decode_launch_request(std::string_view text);

struct SingleInstanceOptions {
  std::string app_id;  // letters, digits, ".", "-" and "_"
  // Where the socket and lock live: $XDG_RUNTIME_DIR when empty, else
  // |fallback_dir| (the application data directory).
  std::filesystem::path runtime_dir;
  std::filesystem::path fallback_dir;
};

class SingleInstance {
 public:
  // Called on the listener thread for every later launch; post it on to the
  // main thread.
  using OnLaunch = std::function<void(LaunchRequest)>;

  // Becomes the primary instance (answers it, listening) or hands |self| to
  // the running one (answers null: the caller exits).
  [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> acquire(const SingleInstanceOptions& options,
                                                                       const LaunchRequest& self, OnLaunch on_launch);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb::framework
