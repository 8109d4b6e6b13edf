#pragma once

// An fd just opened for a file the door appends to (a log, a trace), kept
// only when it is a regular file: a FIFO, a device or a directory there is
// closed and why says so. The fd, else -1.
int kit_keep_regular(int fd, const char **why);
