#include "kit/posix/unix_address.h"

#include <sys/socket.h>

#include <cstring>

bool kit_unix_address(const char *path, struct sockaddr_un *address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  size_t length = strlen(path);
  if (length >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path, length + 1);
  return true;
}
