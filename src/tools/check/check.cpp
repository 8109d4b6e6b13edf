// The checker's entry and PELLORA.CFG with its drop file: read with the
// door's configuration reader and path rules, so a finding is what the door
// would do.
#include "tools/check/check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "machine/dos.h"
#include "session/session.h"

static const char *const CONFIG_FILE = "PELLORA.CFG";
enum { CONFIG_LINES = 4, CONFIG_TEXT = 82 };

static int errorCount, warningCount;
static char shownFile[DOS_MAX_PATH];
static int shownInFile;

void check_report(const char *file, int line, CheckSeverity severity, const char *format, ...) {
  if (severity == CHECK_ERROR)
    errorCount++;
  else
    warningCount++;
  if (std::strcmp(shownFile, file) != 0) {
    std::snprintf(shownFile, sizeof shownFile, "%s", file);
    shownInFile = 0;
  }
  if (++shownInFile > CHECK_SHOWN_PER_FILE) {
    if (shownInFile == CHECK_SHOWN_PER_FILE + 1) {
      char note[DOS_MAX_PATH + 80];
      std::snprintf(note, sizeof note, "%s:%d: warning: more findings in this file are not shown\n",
                    file, line);
      dos_print(note);
    }
    return;
  }
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char finding[DOS_MAX_PATH + 600];
  std::snprintf(finding, sizeof finding, "%s:%d: %s: %s\n", file, line,
                severity == CHECK_ERROR ? "error" : "warning", text);
  dos_print(finding);
}

const char *check_visible(const char *word) {
  static char buffers[2][64];
  static int turn;
  char *out = buffers[turn ^= 1];
  size_t n = 0;
  for (; *word && n < 40; word++) {
    unsigned char c = (unsigned char)*word;
    if (c >= 32 && c <= 126)
      out[n++] = char(c);
    else
      n += size_t(std::snprintf(out + n, 5, "\\x%02X", c));
  }
  if (*word) n += size_t(std::snprintf(out + n, 4, "..."));
  out[n] = '\0';
  return out;
}

// Whether the directory part of a DOS path exists, resolved as dos_open
// resolves it.
static bool drop_directory_exists(const char *dropPath) {
  char drive[DOS_MAX_DRIVE], dir[DOS_MAX_DIR], name[DOS_MAX_FNAME], ext[DOS_MAX_EXT];
  dos_split_path(dropPath, drive, dir, name, ext);
  char dosDir[DOS_MAX_PATH], real[4096];
  std::snprintf(dosDir, sizeof dosDir, "%s%s", drive, dir);
  if (!dos_resolve(dosDir, real, sizeof real)) return false;
  std::error_code ec;
  return std::filesystem::is_directory(real, ec);
}

static void check_drop_file(const char *dirLine, char *typeLine, int dirNumber, int typeNumber) {
  char dropPath[DOS_MAX_PATH];
  config_drop_path(dirLine, typeLine, dropPath);
  const DropFormat *format = drop_format(typeLine);
  if (!format) {
    check_report(CONFIG_FILE, typeNumber, CHECK_ERROR,
                 "\"%s\" is not " DROP_FILE_NAMES ": the door prints \"Unknown "
                 "BBS type.\" and ends",
                 check_visible(typeLine));
    return;
  }
  int file = dos_open(dropPath);
  if (file >= 0) {
    dos_close(file);
    if (format->read(dropPath) != 0)
      check_report(dropPath, 1, CHECK_ERROR,
                   "the %s reader refuses this file (too short or malformed): the door prints "
                   "\"Trouble reading file\" and ends with exit code 1",
                   typeLine);
    return;
  }
  if (!drop_directory_exists(dropPath))
    check_report(CONFIG_FILE, dirNumber, CHECK_ERROR,
                 "the drop file's directory does not exist: %s cannot be read and the door ends "
                 "with exit code 1",
                 dropPath);
  else
    check_report(CONFIG_FILE, typeNumber, CHECK_WARNING,
                 "%s does not exist (yet): the board must write it before it starts the door",
                 dropPath);
}

static void check_config() {
  int handle = dos_open(CONFIG_FILE);
  if (handle < 0) {
    check_report(CONFIG_FILE, 1, CHECK_ERROR,
                 "cannot be opened: the door prints \"Can't open config file\" and ends");
    return;
  }
  char lines[CONFIG_LINES][CONFIG_TEXT];
  int numbers[CONFIG_LINES];
  ConfigPlace place;
  int count = 0;
  for (; count < CONFIG_LINES; count++) {
    char *line = read_config_line(handle, &place);
    if (!line) break;  // the reader has closed the file
    if (count > 0 && place.line == numbers[count - 1])
      check_report(CONFIG_FILE, place.line, CHECK_WARNING,
                   "longer than 81 characters: the reader cuts it, and the rest is taken as "
                   "content line %d, so the lines after it move down",
                   count + 1);
    std::snprintf(lines[count], CONFIG_TEXT, "%s", line);
    numbers[count] = place.line;
  }
  if (count < CONFIG_LINES) {
    check_report(CONFIG_FILE, place.next > 1 ? place.next - 1 : 1, CHECK_ERROR,
                 "%d content lines where the door needs 4 (two free-text lines, the drop file's "
                 "directory and its name): the door prints \"Error reading PELLORA.CFG\" and ends",
                 count);
    return;
  }
  dos_close(handle);
  check_drop_file(lines[2], lines[3], numbers[2], numbers[3]);
}

int check_board() {
  errorCount = warningCount = 0;
  shownFile[0] = '\0';
  check_config();
  int menus = check_menus();
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "%s and %d menu%s checked: %d error%s, %d warning%s\n", CONFIG_FILE, menus,
                menus == 1 ? "" : "s", errorCount, errorCount == 1 ? "" : "s", warningCount,
                warningCount == 1 ? "" : "s");
  dos_print(summary);
  return errorCount > 0 ? 1 : 0;
}
