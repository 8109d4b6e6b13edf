#pragma once

#include <stddef.h>

// A write whose failure nothing can mend: a wake-up byte, a reset sequence
// on the way out, a note to a peer that may be gone. One try, the result
// dropped on purpose (a short write is as good as none to such a caller).
void kit_write_ignored(int fd, const void *data, size_t size);
// The same on a socket, never raising SIGPIPE at a peer that has gone;
// flags are send(2)'s, MSG_NOSIGNAL added.
void kit_send_ignored(int fd, const void *data, size_t size, int flags);
