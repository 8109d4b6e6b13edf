// Placeholder until the real lines land: no COM port can be opened.
#include <cstdio>

#include "host/host.h"
#include "host/linux/linux_host.h"

bool lines_configure() { return true; }
int lines_poll_fds(struct pollfd *, int) { return 0; }
void lines_poll_done(const struct pollfd *, int) {}
void lines_flush_all() {}
void lines_close_all() {}
void lines_hang_up_all() {}
bool lines_use_terminal() { return false; }

bool host_line_open(int port) {
  fprintf(stderr, "pellora: COM%d: no line is wired\n", port + 1);
  return false;
}
int host_line_getc(int) { return -1; }
bool host_line_can_putc(int) { return true; }
void host_line_putc(int, uint8_t) {}
HostModemLines host_line_status(int) { return HostModemLines{}; }
void host_line_control(int, bool, bool) {}
