// The services file named by VELLUMBROOK_SERVICES, read by the program's own
// loader. The input is handed over as a file in memory (a memfd, named by its
// /proc/self/fd path), so no disk is touched between runs.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/services.h"

namespace {

int input_fd() {
  static const int fd = [] {
    const int made = memfd_create("vb-fuzz-services", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = input_fd();
  if (ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const auto wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) std::abort();
    done += static_cast<std::size_t>(wrote);
  }
  const std::filesystem::path file = "/proc/self/fd/" + std::to_string(fd);
  (void)vb::config::load_service_config(&file);
  return 0;
}
