// Finding the drop file that -D names: a file whose name says its format,
// or the node directory a board wrote it into, looked through case-blind
// because boards write DOOR.SYS, door.sys and Door.Sys alike.
#include <cstdio>
#include <cstring>

#include "machine/dos.h"
#include "session/session.h"
#include "kit/ascii.h"

static const char *base_name(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// DORINFOx.DEF for any one character x, in any case.
static bool is_dorinfo(const char *name) {
  return std::strlen(name) == 12 && kit_same_blind(name + 8, ".DEF") &&
         std::strncmp(name, "DORINFO", 7) == 0;
}

const DropFormat *drop_type_of(const char *path) {
  const char *name = base_name(path);
  char folded[16];
  size_t n = 0;
  for (; name[n] && n < sizeof folded - 1; n++) folded[n] = kit_upper(name[n]);
  folded[n] = '\0';
  if (name[n] != '\0') return nullptr;
  return drop_format(is_dorinfo(folded) ? "DORINFO1.DEF" : folded);
}

// Boards name the DORINFO file of nodes 1-9 by the digit, above that by a
// letter: node 10 writes DORINFOA.DEF.
static char dorinfo_letter(int32_t node) {
  if (node >= 1 && node <= 9) return char('0' + node);
  if (node >= 10 && node <= 35) return char('A' + node - 10);
  return 0;
}

static bool exists(const char *path) {
  int handle = dos_open(path);
  if (handle < 0) return false;
  dos_close(handle);
  return true;
}

// Why nothing was found at given: what stands there, or the system's error.
static bool drop_not_found(const char *given, char *why, size_t whySize) {
  if (!why) return false;
  int handle = dos_open(given);
  if (handle >= 0) {
    dos_close(handle);
    std::snprintf(why, whySize,
                  "not a drop file's name (" DROP_FILE_KINDS ")");
    return false;
  }
  char trouble[96];
  dos_open_trouble(trouble, sizeof trouble);
  if (std::strstr(trouble, "a directory"))
    std::snprintf(why, whySize,
                  "the directory holds no BBSDEV.DRP, DOOR32.SYS, DOOR.SYS, CHAIN.TXT or "
                  "DORINFO file");
  else
    std::snprintf(why, whySize, "%s", trouble);
  return false;
}

bool drop_find(const char *given, int32_t node, char *path, size_t size,
               const DropFormat **format, char *why, size_t whySize) {
  *format = drop_type_of(given);
  if (*format) {
    if (std::strlen(given) < size) {
      std::strcpy(path, given);
      return true;
    }
    if (why) std::snprintf(why, whySize, "the path is too long");
    return false;
  }
  char dorinfo[] = "DORINFOx.DEF";
  dorinfo[7] = dorinfo_letter(node);
  const char *names[] = {"BBSDEV.DRP", "DOOR32.SYS", "DOOR.SYS", "CHAIN.TXT",
                         dorinfo[7] ? dorinfo : "DORINFO1.DEF", "DORINFO1.DEF"};
  size_t length = std::strlen(given);
  const char *slash = length > 0 && (given[length - 1] == '/' || given[length - 1] == '\\')
                          ? ""
                          : "/";
  for (const char *name : names) {
    int n = std::snprintf(path, size, "%s%s%s", given, slash, name);
    if (n < 0 || size_t(n) >= size) {
      if (why) std::snprintf(why, whySize, "the path is too long");
      return false;
    }
    if (exists(path)) {
      *format = drop_type_of(name);
      return true;
    }
  }
  return drop_not_found(given, why, whySize);
}
