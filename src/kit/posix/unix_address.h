#pragma once

#include <sys/un.h>

// The address of the Unix socket at path. False, and the address left
// empty, when the path does not fit (sizeof sun_path - 1 bytes at most):
// cut short it would name another socket.
bool kit_unix_address(const char *path, struct sockaddr_un *address);
