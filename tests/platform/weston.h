#pragma once
// A headless Wayland compositor (weston) for the tests that run the
// program's windows on a Wayland display, with its debug protocol, whose
// scene graph names every mapped top-level window with its title and
// process. It has no keyboard or pointer of its own.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vb::e2e {

class Weston {
 public:
  // Serves kSocket in |runtime_dir| (an existing folder only its owner may
  // enter), which a client's XDG_RUNTIME_DIR must name.
  explicit Weston(std::filesystem::path runtime_dir);
  ~Weston();
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  static constexpr const char* kSocket = "wayland-vb-test";
  static bool installed();
  // Whether its socket is there to connect to.
  bool ready();
  std::string log() const;
  // The scene graph as weston-debug prints it.
  std::string scene() const;

 private:
  std::filesystem::path runtime_dir_;
  pid_t pid_ = -1;
};

}  // namespace vb::e2e
