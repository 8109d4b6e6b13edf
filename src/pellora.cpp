// The pellora binary: the door on the emulated PC, wired to Linux, or with
// --check the menu checker over a board directory, or with --attach and
// --nodes the sysop's view of the nodes running.
#include <cstdio>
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
    // The sysop's tools for a board of many nodes, and the call log.
    if (std::strcmp(argv[i], "--attach") == 0)
      return host_attach(i + 1 < argc && argv[i + 1][0] != '-' ? argv[i + 1] : nullptr);
    if (std::strcmp(argv[i], "--nodes") == 0) return host_list_nodes();
    if (std::strcmp(argv[i], "--log") == 0) {
      if (i + 1 == argc) {
        std::fputs("pellora: --log wants a file, - (standard error) or none\n", stderr);
        return 1;
      }
      host_set_call_log(argv[++i]);
    }
  }
  host_start();
  door_main();
}
