// The door's side of `pellora --web`: find pellora-web and exec it.
#include "tools/sysop/web_handover.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifndef PELLORA_WEB_FROM_BIN
#define PELLORA_WEB_FROM_BIN "../libexec/pellora"
#endif
#ifndef PELLORA_WEB_INSTALLED
#define PELLORA_WEB_INSTALLED "/usr/libexec/pellora"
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

int web_handover(char **argv) {
  // Where to look: the running binary's own directory (a build tree), the
  // install's libexec as seen from it (any prefix, DESTDIR, an unpacked
  // package), and the configured install path when /proc cannot say.
  char dirs[3][PATH_SIZE] = {"", "", ""};
  char self[PATH_SIZE];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  char *slash = n > 0 ? (self[n] = 0, strrchr(self, '/')) : nullptr;
  if (slash && slash != self) {
    *slash = 0;
    snprintf(dirs[0], PATH_SIZE, "%s", self);
    join(self, PELLORA_WEB_FROM_BIN, dirs[1], PATH_SIZE);
  } else {
    snprintf(dirs[2], PATH_SIZE, "%s", PELLORA_WEB_INSTALLED);
  }
  for (const char *dir : dirs) {
    if (dir[0] == 0) continue;
    char path[PATH_SIZE + 16];
    snprintf(path, sizeof path, "%s/pellora-web", dir);
    if (access(path, F_OK) != 0) continue;
    execv(path, argv);
    fprintf(stderr, "pellora: --web: cannot run %s: %s\n", path, strerror(errno));
    return 1;
  }
  if (dirs[0][0])
    fprintf(stderr,
            "pellora: --web: the web view is not installed: no pellora-web in %s or %s "
            "(Debian: the pellora-web package)\n", dirs[0], dirs[1]);
  else
    fprintf(stderr,
            "pellora: --web: the web view is not installed: no pellora-web in %s "
            "(Debian: the pellora-web package)\n", dirs[2]);
  return 1;
}
