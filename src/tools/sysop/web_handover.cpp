// The door's side of `pellora --web`: find pellora-web and exec it.
#include "tools/sysop/web_handover.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kit/posix/companion.h"

enum { PATH_SIZE = 4096 };

int web_handover(char **argv) {
  char path[PATH_SIZE + 16];
  char where[2 * PATH_SIZE + 8];
  if (!kit_companion_find("pellora-web", path, sizeof path, where, sizeof where)) {
    fprintf(stderr,
            "pellora: --web: the web view is not installed: no pellora-web in %s "
            "(Debian: the pellora-web package)\n", where);
    return 1;
  }
  execv(path, argv);
  fprintf(stderr, "pellora: --web: cannot run %s: %s\n", path, strerror(errno));
  return 1;
}
