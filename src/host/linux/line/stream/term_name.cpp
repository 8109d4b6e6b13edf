// Naming the caller's terminal.
#include "host/linux/line/stream/term_name.h"

#include <cstdio>
#include <cstring>

#include "kit/ascii.h"

static bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

void term_name_choose(const char *named, bool (*has)(const char *), char *out,
                      size_t size) {
  char name[TERM_NAME_MAX];
  size_t n = 0;
  bool fit = named != nullptr && *named != 0;
  for (; fit && named[n]; n++) {
    char c = kit_lower(named[n]);
    if (n + 1 >= sizeof name || !name_char(c)) fit = false;
    else name[n] = c;
  }
  if (fit) {
    name[n] = 0;
    if (name[0] != '.' && has(name)) {
      snprintf(out, size, "%s", name);
      return;
    }
    char *dash = strchr(name, '-');
    if (dash != nullptr && dash != name) {
      *dash = 0;
      if (name[0] != '.' && has(name)) {
        snprintf(out, size, "%s", name);
        return;
      }
    }
  }
  snprintf(out, size, "ansi");
}

bool term_clear_stays(const char *name) {
  // Each a family: the name itself, or the name and a '-' or '.' after it.
  static const char *const families[] = {
      "xterm", "screen", "tmux",  "rxvt",     "vt100", "vt102", "vt220", "vt320",
      "vt420", "vt520",  "linux", "putty",    "konsole", "gnome", "vte", "alacritty",
      "kitty", "foot",   "st",    "mintty",   "iterm",   "iterm2", "wezterm", "contour",
      "mlterm", "eterm", "kterm", "terminator", "termite",
  };
  if (name == nullptr) return false;
  char lower[TERM_NAME_MAX];
  size_t n = 0;
  for (; name[n] && n + 1 < sizeof lower; n++)
    lower[n] = kit_lower(name[n]);
  lower[n] = 0;
  for (const char *family : families) {
    size_t len = strlen(family);
    if (strncmp(lower, family, len) == 0 &&
        (lower[len] == 0 || lower[len] == '-' || lower[len] == '.'))
      return true;
  }
  return false;
}
