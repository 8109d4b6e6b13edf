// The pellora binary: the door on the emulated PC, wired to Linux.
#include "host/host.h"
#include "session/session.h"

int main() {
  host_start();
  door_main();
}
