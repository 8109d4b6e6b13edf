// Menus as the menu loop reads them: every menu reachable from MAIN through
// MENU entries, each line read, split and matched by the loop's own
// functions; findings are what a caller's key would (not) do.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/check/check.h"
#include "display/display.h"
#include "machine/dos.h"
#include "menu/menu.h"

enum {
  CHECK_MAX_MENUS = 256,
  CHECK_MAX_LINKS = 4096,
  CHECK_REAL_PATH = 512,
  MENU_FILE_NAME = MENU_NAME_MAX + 5,
};

struct CheckedMenu {
  char name[MENU_NAME_MAX + 1];
  char file[MENU_FILE_NAME];
  char real[CHECK_REAL_PATH];  // the file found, so GAMES and games are one menu
};

// A MENU entry that a key reaches: from one menu into another.
struct MenuLink {
  int from, to, line;
};

static CheckedMenu menus[CHECK_MAX_MENUS];
static int menuCount;
static MenuLink links[CHECK_MAX_LINKS];
static int linkCount;

static bool printable(int c) { return c >= 32 && c <= 126; }

// The menu for a name whose file exists, added to those still to read; -1
// when the table is full.
static int menu_index(const char *name, const char *file) {
  char real[4096];
  if (!dos_resolve(file, real, sizeof real) || std::strlen(real) >= CHECK_REAL_PATH)
    std::snprintf(real, sizeof real, "%s", file);
  for (int i = 0; i < menuCount; i++)
    if (std::strcmp(menus[i].real, real) == 0) return i;
  if (menuCount == CHECK_MAX_MENUS) return -1;
  CheckedMenu &menu = menus[menuCount];
  std::snprintf(menu.name, sizeof menu.name, "%s", name);
  std::snprintf(menu.file, sizeof menu.file, "%s", file);
  std::snprintf(menu.real, sizeof menu.real, "%s", real);
  return menuCount++;
}

static bool file_exists(const char *path) {
  int file = dos_open(path);
  if (file < 0) return false;
  dos_close(file);
  return true;
}

static bool screen_exists(const char *name) {
  int file = open_display_file(name, true);  // .ANS, else .BBS
  if (file < 0) return false;
  dos_close(file);
  return true;
}

// What stands at a DOS path when it is there but no file the door can read
// ("a directory", "a FIFO", "a device", "a socket"), or nullptr.
static const char *not_a_file(const char *dosPath) {
  char real[4096];
  if (!dos_resolve(dosPath, real, sizeof real)) return nullptr;
  std::error_code ec;
  switch (std::filesystem::status(real, ec).type()) {
    case std::filesystem::file_type::directory: return "a directory";
    case std::filesystem::file_type::fifo: return "a FIFO";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return "a device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return nullptr;
  }
}

// A screen's .ANS or .BBS form that is there but is no file: the door
// passes over it as if it were missing. Reported as an error at the line
// that names it; true when one was.
static bool screen_not_a_file(const char *file, int line, const char *label, const char *name) {
  bool found = false;
  for (const char *extension : {".ANS", ".BBS"}) {
    char path[MENU_NAME_MAX + 16];
    std::snprintf(path, sizeof path, "%s%s", name, extension);
    const char *kind = not_a_file(path);
    if (!kind) continue;
    check_report(file, line, CHECK_ERROR, "%s%s%s is %s, not a file: the door cannot show it",
                 label, check_visible(name), extension, kind);
    found = true;
  }
  return found;
}

static bool executable_file(const char *path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && access(path, X_OK) == 0;
}

// A RUN target as /bin/sh -c takes it in the door's directory: a path (it
// holds a slash) must be an executable file; a bare word a command on
// PATH. Words the shell itself knows, or that hold shell syntax, are left
// alone.
static void check_run_target(const char *file, int line, const char *target) {
  if (std::strpbrk(target, "$`'\"\\*?[]<>|&;(){}=~")) return;
  if (std::strchr(target, '/')) {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec))
      check_report(file, line, CHECK_WARNING,
                   "RUN %s: there is no such file: choosing it shows only the shell's complaint",
                   check_visible(target));
    else if (!executable_file(target))
      check_report(file, line, CHECK_WARNING,
                   "RUN %s: not an executable file: choosing it shows only the shell's complaint",
                   check_visible(target));
    return;
  }
  static const char *const shellWords[] = {
      ".", ":", "alias", "bg", "break", "cd", "command", "continue", "eval", "exec", "exit",
      "export", "false", "fg", "getopts", "hash", "jobs", "kill", "printf", "pwd", "read",
      "readonly", "return", "set", "shift", "test", "times", "trap", "true", "type", "ulimit",
      "umask", "unalias", "unset", "wait", "echo"};
  for (const char *word : shellWords)
    if (std::strcmp(target, word) == 0) return;
  const char *dirs = std::getenv("PATH");
  if (!dirs) dirs = "/usr/bin:/bin";
  for (const char *at = dirs;;) {
    const char *end = std::strchr(at, ':');
    size_t length = end ? size_t(end - at) : std::strlen(at);
    char candidate[4096];
    // An empty PATH entry is the current directory.
    std::snprintf(candidate, sizeof candidate, "%.*s/%s", int(length ? length : 1),
                  length ? at : ".", target);
    if (executable_file(candidate)) return;
    if (!end) break;
    at = end + 1;
  }
  check_report(file, line, CHECK_WARNING,
               "RUN %s: no such command on PATH: choosing it shows only the shell's complaint",
               check_visible(target));
}

// What the prompt's key list holds: the first character of each of the
// first MENU_KEYS lines, up to the first that is not printable.
struct PromptList {
  int endPiece = -1;  // the piece that ends it early, or -1
  int endLine = 0;
  bool endBlank = false;
};

// One menu line (a piece as the reader cuts it) carrying words.
struct Entry {
  const char *file;
  int menu;
  int line;
  int piece;
  int firstChar;  // of the piece, as the key list takes it
  MenuLine words;
};

static void check_argument(const Entry &e, const char *command, const char *argument,
                           bool chosen) {
  if (std::strcmp(command, "MENU") == 0) {
    if (std::strlen(argument) > MENU_NAME_MAX) {
      check_report(e.file, e.line, CHECK_WARNING,
                   "menu name \"%s\" is longer than %d characters: choosing it only shows "
                   "this menu again",
                   check_visible(argument), MENU_NAME_MAX);
      return;
    }
    char target[MENU_FILE_NAME];
    std::snprintf(target, sizeof target, "%s.MNU", argument);
    if (!file_exists(target)) {
      check_report(e.file, e.line, CHECK_ERROR,
                   "MENU %s: there is no %s.MNU (or it is not a file): choosing it ends the "
                   "call with exit code 99",
                   check_visible(argument), check_visible(argument));
      return;
    }
    int to = menu_index(argument, target);
    if (to < 0)
      check_report(e.file, e.line, CHECK_WARNING,
                   "MENU %s: the checker reads at most %d menus, so this one is not checked",
                   check_visible(argument), CHECK_MAX_MENUS);
    if (chosen && to >= 0 && linkCount < CHECK_MAX_LINKS)
      links[linkCount++] = MenuLink{e.menu, to, e.line};
  } else if (std::strcmp(command, "TYPE") == 0) {
    char label[MENU_NAME_MAX + 16];
    std::snprintf(label, sizeof label, "TYPE %s: ", check_visible(argument));
    if (std::strlen(argument) <= MENU_NAME_MAX && screen_not_a_file(e.file, e.line, label, argument))
      return;
    if (!screen_exists(argument))
      check_report(e.file, e.line, CHECK_WARNING,
                   "TYPE %s: neither %s.ANS nor .BBS exists: the entry shows nothing",
                   check_visible(argument), check_visible(argument));
  } else if (std::strcmp(command, "MORE") == 0) {
    if (const char *kind = not_a_file(argument))
      check_report(e.file, e.line, CHECK_ERROR,
                   "MORE %s: it is %s, not a file: the door cannot show it",
                   check_visible(argument), kind);
    else if (!file_exists(argument))
      check_report(e.file, e.line, CHECK_WARNING,
                   "MORE %s: there is no such file (MORE takes the whole name, with its "
                   "extension): the entry shows nothing",
                   check_visible(argument));
  } else if (std::strcmp(command, "RUN") == 0) {
    check_run_target(e.file, e.line, argument);
  }
}

// keyLine: for each key, the line of the first entry that takes it.
static void check_entry(const Entry &e, int *keyLine, const PromptList &list) {
  int key = menu_upper_key((unsigned char)e.words.words[0][0]);
  if (key >= 128) {
    check_report(e.file, e.line, CHECK_WARNING,
                 "the key is byte %d, not a printable character: the line is never chosen", key);
    return;
  }
  bool chosen = keyLine[key] == 0;
  if (!printable(key))
    check_report(e.file, e.line, CHECK_WARNING,
                 "the key is control code %d, not a printable character: the prompt cannot "
                 "show it",
                 key);
  else if (!chosen)
    check_report(e.file, e.line, CHECK_WARNING,
                 "key %c is already taken by line %d: this line is never chosen", key,
                 keyLine[key]);
  if (chosen) keyLine[key] = e.line;

  if (chosen && printable(key)) {
    if (list.endPiece >= 0 && e.piece > list.endPiece)
      check_report(e.file, e.line, CHECK_WARNING,
                   "key %c is not in the prompt's key list, which ends at line %d (%s); the key "
                   "still works",
                   key, list.endLine,
                   list.endBlank ? "a blank line" : "a line that begins with a non-printable character");
    else if (e.piece >= MENU_KEYS)
      check_report(e.file, e.line, CHECK_WARNING,
                   "key %c is not in the prompt's key list, which holds the first %d lines; the "
                   "key still works",
                   key, MENU_KEYS);
    else if (menu_upper_key(e.firstChar) != key)
      check_report(e.file, e.line, CHECK_WARNING,
                   "the line begins with '%c', which the prompt lists for it, but its key is %c",
                   e.firstChar, key);
  }

  if (e.words.count < 2) {
    check_report(e.file, e.line, CHECK_WARNING,
                 "no command word: the line does nothing%s", chosen ? ", yet takes its key" : "");
    return;
  }
  bool needsArgument = false;
  const char *command = menu_command_word(e.words.words[1], &needsArgument);
  if (!command) {
    check_report(e.file, e.line, CHECK_WARNING,
                 "unknown command word \"%s\" (RUN, HELP, QUIT, MENU, TYPE, MORE or PREV): the "
                 "line does nothing%s",
                 check_visible(e.words.words[1]), chosen ? ", yet takes its key" : "");
    return;
  }
  if (needsArgument && e.words.count < 3) {
    check_report(e.file, e.line, CHECK_WARNING,
                 "%s without its argument: choosing it only shows the menu again", command);
    return;
  }
  if (needsArgument) check_argument(e, command, e.words.words[2], chosen);
}

// The bytes dos_gets left in the buffer (cleared before the read): up to the
// last non-zero one, so a NUL inside the line is seen.
static int piece_length(const char *piece) {
  int n = MENU_LINE_SIZE - 1;
  while (n > 0 && piece[n - 1] == '\0') n--;
  return n;
}

static void check_menu(int index) {
  const char *file = menus[index].file;
  if (screen_not_a_file(file, 1, "the menu's screen ", menus[index].name)) {
  } else if (!screen_exists(menus[index].name))
    check_report(file, 1, CHECK_WARNING,
                 "menu %s has no display file: neither %s.ANS nor %s.BBS exists",
                 menus[index].name, menus[index].name, menus[index].name);
  int handle = dos_open(file);
  if (handle < 0) return;
  static int keyLine[256];
  std::memset(keyLine, 0, sizeof keyLine);
  PromptList list;
  int lineNumber = 1;
  bool cut = false;     // the piece before this one ended without its LF
  int cutReported = 0;  // the last line whose cut was reported
  static char piece[MENU_LINE_SIZE];
  for (int index2 = 0;; index2++) {
    std::memset(piece, 0, sizeof piece);
    if (!menu_read_line(piece, handle)) break;
    int length = piece_length(piece);
    Entry e{file, index, lineNumber, index2, (unsigned char)piece[0], {}};
    menu_split_line(piece, &e.words);
    if (cut && cutReported != lineNumber) {
      cutReported = lineNumber;
      if (e.words.count == 0)
        check_report(file, lineNumber, CHECK_WARNING,
                     "longer than %d characters: the reader cuts it, and the rest is read as a "
                     "line of its own (with no word, so it does nothing)",
                     MENU_LINE_SIZE - 1);
      else
        check_report(file, lineNumber, CHECK_WARNING,
                     "longer than %d characters: the reader cuts it, and the rest is read as a "
                     "line of its own, with the key %c and the command word \"%s\"",
                     MENU_LINE_SIZE - 1, printable(menu_upper_key((unsigned char)e.words.words[0][0]))
                                             ? menu_upper_key((unsigned char)e.words.words[0][0])
                                             : '?',
                     check_visible(e.words.count > 1 ? e.words.words[1] : ""));
    }
    if (std::memchr(piece, '\0', size_t(length)))
      check_report(file, lineNumber, CHECK_WARNING,
                   "holds a NUL byte: the door reads the line only up to it");
    if (list.endPiece < 0 && index2 < MENU_KEYS && !printable(e.firstChar)) {
      list.endPiece = index2;
      list.endLine = lineNumber;
      list.endBlank = e.words.count == 0;
    }
    if (e.words.count > 0) check_entry(e, keyLine, list);
    cut = length == 0 || piece[length - 1] != '\n';
    if (!cut) lineNumber++;
  }
  dos_close(handle);
}

// Loops of MENU entries: an entry that leads back into a menu already open
// on the way from MAIN. Fine for the door, which bounds the depth.
static void check_loops() {
  static int state[CHECK_MAX_MENUS];  // 0 not seen, 1 open, 2 done
  static int stack[CHECK_MAX_MENUS], nextLink[CHECK_MAX_MENUS];
  std::memset(state, 0, sizeof state);
  int depth = 0;
  stack[depth] = 0;
  nextLink[depth] = 0;
  state[0] = 1;
  depth = 1;
  while (depth > 0) {
    int menu = stack[depth - 1];
    int &at = nextLink[depth - 1];
    while (at < linkCount && links[at].from != menu) at++;
    if (at == linkCount) {
      state[menu] = 2;
      depth--;
      continue;
    }
    const MenuLink &link = links[at++];
    if (state[link.to] == 1) {
      check_report(menus[menu].file, link.line, CHECK_WARNING,
                   "MENU %s leads back into a menu that is already open: every time round "
                   "nests one level deeper, and past %d levels a MENU entry only shows the "
                   "current menu again",
                   menus[link.to].name, MENU_DEPTH_MAX);
    } else if (state[link.to] == 0) {
      state[link.to] = 1;
      stack[depth] = link.to;
      nextLink[depth] = 0;
      depth++;
    }
  }
}

int check_menus() {
  menuCount = linkCount = 0;
  const char *mainFile = "MAIN.MNU";
  if (!file_exists(mainFile)) {
    check_report(mainFile, 1, CHECK_ERROR,
                 "cannot be opened (missing, or not a file): every call ends with exit code 99 "
                 "when the menu starts");
    return 0;
  }
  menu_index("MAIN", mainFile);
  for (int i = 0; i < menuCount; i++) check_menu(i);
  check_loops();
  return menuCount;
}
