// Placeholder until the ncurses screen lands: always headless.
#include "host/host.h"
#include "host/linux/linux_host.h"

// Gives each screen and keyboard call an empty body or a fixed answer and keeps no state, so call
// order does not matter.
void screen_start() {}
bool screen_active() { return false; }
void screen_suspend() {}
void screen_resume() {}
void screen_stop() {}
void screen_emergency_restore() {}
// Claims no poll entries and leaves the array untouched.
int screen_poll_fds(struct pollfd *, int) { return 0; }
void screen_poll_done(const struct pollfd *, int) {}

// -1 means no key, as real key codes are never negative.
int host_key_read() { return -1; }
void host_screen_show(const uint16_t *, int, int) {}
void host_screen_bell() {}
void host_screen_clear() {}
