// Connects to a Unix-domain socket several times and says nothing, as idle
// or stalled peers would, until it is killed or its time is up.
//   idle_clients <socket path> <connections> <seconds>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: idle_clients <socket> <connections> <seconds>\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) return 2;
  std::strcpy(addr.sun_path, argv[1]);
  std::vector<int> fds;
  for (int i = 0; i < std::atoi(argv[2]); ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      return 1;
    }
    fds.push_back(fd);
  }
  std::printf("holding %zu connections\n", fds.size());
  std::fflush(stdout);
  ::sleep(static_cast<unsigned>(std::atoi(argv[3])));
  return 0;
}
