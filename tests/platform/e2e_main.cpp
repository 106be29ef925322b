// The end-to-end test program. Run without arguments it runs the tests; the
// tests start it again with "--child <task> ..." when they need a second
// process (a restart of the host).

#include <gtest/gtest.h>

#include <cstring>

#include "child_tasks.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return vb::e2e::run_child_task(argc - 2, argv + 2);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
