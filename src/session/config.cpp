// PELLORA.CFG: finds the drop file, has its reader fill DoorSession, fixes
// the caller's end time and installs the serial driver for the caller's port.
#include <cstdio>
#include <cstring>

#include "machine/callnote.h"
#include "machine/dos.h"
#include "serial/com.h"
#include "session/session.h"

enum { CONFIG_LINE_SIZE = 82 };     // 81 characters and a terminator
enum { MAX_SECONDS_LEFT = 86400 };  // a board may hand over days; one is plenty

static char configLine[CONFIG_LINE_SIZE];

// Bytes 128..255 are never blank: a CP437 name may begin or end with one.
static bool config_is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

char *read_config_line(int handle, ConfigPlace *place) {
  for (;;) {
    if (!dos_gets(configLine, CONFIG_LINE_SIZE, handle)) {
      dos_close(handle);
      return nullptr;
    }
    size_t end = std::strlen(configLine);
    if (place) {
      place->line = place->next;
      if (end > 0 && configLine[end - 1] == '\n') place->next++;
    }
    while (end > 0 && config_is_blank(configLine[end - 1])) end--;
    configLine[end] = '\0';
    size_t start = 0;
    while (config_is_blank(configLine[start])) start++;
    std::memmove(configLine, configLine + start, end - start + 1);
    if (configLine[0] != '\0' && configLine[0] != ';') return configLine;
  }
}

static void config_print(const char *format, const char *text) {
  char message[DOS_MAX_PATH + 64];
  std::snprintf(message, sizeof message, format, text);
  dos_print(message);
}

// The exit list takes handlers without a result.
static void config_remove_driver() { com_remove(); }

// Line 3 with its closing backslash, split into drive and directory. The
// buffer holds any line the reader can return plus the backslash, so a long
// Linux directory works as a short DOS one does.
static void config_drop_dir(const char *line, char *drive, char *dir) {
  char path[DOS_MAX_PATH];
  size_t n = std::strlen(line);
  if (n > DOS_MAX_PATH - 2) n = DOS_MAX_PATH - 2;
  std::memcpy(path, line, n);
  path[n] = '\0';
  dos_strupr(path);
  if (n == 0 || path[n - 1] != '\\') {
    path[n++] = '\\';
    path[n] = '\0';
  }
  char name[DOS_MAX_FNAME], ext[DOS_MAX_EXT];
  dos_split_path(path, drive, dir, name, ext);
}

void config_drop_path(const char *dirLine, char *nameLine, char *dropPath) {
  char drive[DOS_MAX_DRIVE], dir[DOS_MAX_DIR];
  config_drop_dir(dirLine, drive, dir);
  dos_strupr(nameLine);
  char unusedDrive[DOS_MAX_DRIVE], unusedDir[DOS_MAX_DIR];
  char name[DOS_MAX_FNAME], ext[DOS_MAX_EXT];
  dos_split_path(nameLine, unusedDrive, unusedDir, name, ext);
  dos_join_path(dropPath, drive, dir, name, ext);
}

int load_config(const char *path) {
  int handle = dos_open(path);
  if (handle < 0) {
    config_print("Can't open config file %s\n", path);
    return 1;
  }
  char dirLine[CONFIG_LINE_SIZE];
  char *line = nullptr;
  for (int number = 1; number <= 4; number++) {
    line = read_config_line(handle);
    if (!line) {  // the reader has closed the file
      config_print("Error reading %s\n", path);
      return 1;
    }
    if (number == 3) std::memcpy(dirLine, line, CONFIG_LINE_SIZE);
  }
  char dropPath[DOS_MAX_PATH];
  config_drop_path(dirLine, line, dropPath);

  const DropFormat *format = drop_format(line);
  if (!format) {
    dos_print("Unknown BBS type.\n");
    dos_close(handle);
    return 1;
  }
  if (format->read(dropPath) != 0) {
    config_print("Trouble reading file %s\n", dropPath);
    call_note_end("start-up failure");
    dos_close_all();
    dos_exit(EXIT_DROP_FILE);
  }

  call_note_caller(DoorSession.callerName);
  if (DoorSession.endTime > MAX_SECONDS_LEFT)
    DoorSession.endTime = MAX_SECONDS_LEFT;
  DoorSession.endTime = s32_add(DoorSession.endTime, dos_time());
  dos_close(handle);

  if (DoorSession.comPort == 0) return 0;
  if (com_install(DoorSession.comPort) != COM_INSTALL_OK) {
    dos_print("Can't install comm driver.\n");
    return 1;
  }
  dos_atexit(config_remove_driver);
  return 0;
}
