// The pellora binary: the door on the emulated PC, wired to Linux.
#include <cstring>

#include "host/host.h"
#include "session/session.h"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--utf8") == 0) host_set_utf8_callers();
  host_start();
  door_main();
}
