// Where the door's companion files are.
#include "kit/posix/companion.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifndef PELLORA_COMPANION_FROM_BIN
#define PELLORA_COMPANION_FROM_BIN "../libexec/pellora"
#endif
#ifndef PELLORA_COMPANION_INSTALLED
#define PELLORA_COMPANION_INSTALLED "/usr/libexec/pellora"
#endif

enum { PATH_SIZE = 4096 };

// dir joined with a relative path whose leading "../" steps are taken off
// dir, so a message names /usr/libexec/pellora, not /usr/bin/../libexec/pellora.
static void join(const char *dir, const char *relative, char *out, size_t size) {
  char base[PATH_SIZE];
  snprintf(base, sizeof base, "%s", dir);
  while (strncmp(relative, "../", 3) == 0) {
    char *slash = strrchr(base, '/');
    if (slash == nullptr) break;
    *slash = 0;
    relative += 3;
  }
  snprintf(out, size, "%s/%s", base, relative);
}

bool kit_companion_find(const char *name, char *path, size_t pathSize, char *where,
                        size_t whereSize) {
  char dirs[3][PATH_SIZE] = {"", "", ""};
  char self[PATH_SIZE];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  char *slash = n > 0 ? (self[n] = 0, strrchr(self, '/')) : nullptr;
  if (slash && slash != self) {
    *slash = 0;
    snprintf(dirs[0], PATH_SIZE, "%s", self);
    join(self, PELLORA_COMPANION_FROM_BIN, dirs[1], PATH_SIZE);
  } else {
    snprintf(dirs[2], PATH_SIZE, "%s", PELLORA_COMPANION_INSTALLED);
  }
  for (const char *dir : dirs) {
    if (dir[0] == 0) continue;
    snprintf(path, pathSize, "%s/%s", dir, name);
    if (access(path, F_OK) == 0) return true;
  }
  path[0] = 0;
  if (dirs[0][0])
    snprintf(where, whereSize, "%s or %s", dirs[0], dirs[1]);
  else
    snprintf(where, whereSize, "%s", dirs[2]);
  return false;
}
