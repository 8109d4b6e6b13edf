// The screen's module: found where the door's companions are and loaded at
// the first screen, once; a module missing or unfit leaves the door
// headless with one line said.
#include <dlfcn.h>

#include <cstdio>

#include "host/linux/screen/screen.h"
#include "host/linux/screen/screen_curses.h"
#include "kit/posix/companion.h"

enum { PATH_SIZE = 4096 };

static const ScreenCurses *loaded;
static bool tried, said;
static char why[3 * PATH_SIZE];  // why it did not load

// A quiet ask (a child of the door's) leaves the line to the door's own.
static const ScreenCurses *answer(bool quiet) {
  if (loaded == nullptr && !quiet && !said) {
    said = true;
    fprintf(stderr, "pellora: the sysop's screen cannot open: %s\n", why);
  }
  return loaded;
}

static const ScreenCurses *load() {
  static char path[PATH_SIZE + 32], where[2 * PATH_SIZE + 8];
  if (!kit_companion_find("pellora-screen.so", path, sizeof path, where, sizeof where)) {
    snprintf(why, sizeof why, "no pellora-screen.so in %s", where);
    return nullptr;
  }
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char *error = dlerror();
    snprintf(why, sizeof why, "%s", error ? error : path);
    return nullptr;
  }
  auto entry = reinterpret_cast<const ScreenCurses *(*)()>(dlsym(module, "pellora_screen_curses"));
  const ScreenCurses *table = entry ? entry() : nullptr;
  if (table == nullptr || table->tableSize != sizeof(ScreenCurses)) {
    snprintf(why, sizeof why, "%s is not this door's module", path);
    dlclose(module);
    return nullptr;
  }
  return table;
}

bool screen_module_failed() { return said; }

const ScreenCurses *screen_curses(bool quiet) {
  if (!tried) {
    tried = true;
    loaded = load();
  }
  return answer(quiet);
}
