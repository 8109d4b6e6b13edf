// The pellora binary: the door on the emulated PC, wired to Linux, or with
// --check the menu checker over a board directory.
#include <cstring>

#include "check/check.h"
#include "host/host.h"
#include "session/session.h"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--check") == 0) {
      const char *dir = i + 1 < argc && argv[i + 1][0] != '-' ? argv[i + 1] : nullptr;
      if (!host_start_tool(dir)) return 2;
      return check_board();
    }
    if (std::strcmp(argv[i], "--utf8") == 0) host_set_utf8_callers();
  }
  host_start();
  door_main();
}
