// The call log's file: opened and written so that no file the log may be
// (a FIFO, a full disk, a stalled pipe) holds the door.
#pragma once

#include <cstddef>

enum { CALL_LOG_LINE_MAX = 800, CALL_LOG_WAIT_MS = 100 };

// The log by name (relative to dirFd, or AT_FDCWD), opened for appending
// without blocking; -1 with *why set when it cannot be opened or is not a
// regular file.
int call_log_file_open(int dirFd, const char *where, const char **why);
// One write of the whole line (which ends in a newline), after a newline
// of its own when the file ends in a torn line. false with *why set when
// the line did not all go out (a descriptor that takes nothing within
// CALL_LOG_WAIT_MS is not waited on).
bool call_log_file_append(int fd, const char *line, size_t length, const char **why);
