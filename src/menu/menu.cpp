// Menu files and the menu loop: one entry a line, a key, a command word and
// an argument; the file is read afresh on every key.
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "door/door.h"
#include "io/io.h"
#include "machine/dos.h"
#include "machine/video.h"
#include "menu/menu.h"

enum {
  MENU_LINE_SIZE = 250,  // 249 characters and the terminator
  MENU_FILE_SIZE = MENU_NAME_MAX + 5,
  // A menu may name itself, and every MENU choice goes one level deeper.
  // Past this depth a MENU entry only shows the current menu again, so a
  // menu that loops into itself cannot use up the stack.
  MENU_DEPTH_MAX = 200,
};

// Open run_menu calls.
static int menuDepth;

void menu_reset() { menuDepth = 0; }

static const char *const DELIMITERS = ",; \n";

// The words of one menu line, cut out of a copy of it.
struct MenuLine {
  char copy[MENU_LINE_SIZE];
  const char *words[3];
  int count;
};

static void split_line(const char *line, MenuLine *out) {
  std::memcpy(out->copy, line, MENU_LINE_SIZE);
  out->copy[MENU_LINE_SIZE - 1] = '\0';
  out->count = 0;
  char *p = out->copy;
  while (out->count < 3) {
    p += std::strspn(p, DELIMITERS);
    if (*p == '\0') break;
    out->words[out->count++] = p;
    p += std::strcspn(p, DELIMITERS);
    if (*p == '\0') break;
    *p++ = '\0';
  }
}

static int upper_key(int key) {
  return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

static bool same_word(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (upper_key((unsigned char)*a) != upper_key((unsigned char)*b)) return false;
  return *a == *b;
}

void load_menu_keys(const char *menuFile, int16_t *menuKeys) {
  int file = dos_open(menuFile);
  if (file < 0) dos_exit(EXIT_HANG_UP);
  for (int i = 0; i < MENU_KEYS; i++) menuKeys[i] = 0;
  char line[MENU_LINE_SIZE];
  for (int i = 0; i < MENU_KEYS && dos_gets(line, sizeof line, file); i++) {
    int first = (unsigned char)line[0];
    if (first >= 32 && first <= 126) menuKeys[i] = int16_t(upper_key(first));
  }
  dos_close(file);
}

// The matching line's words, or false when no line carries the key.
static bool find_entry(int file, int key, MenuLine *entry) {
  static char line[MENU_LINE_SIZE];
  while (dos_gets(line, sizeof line, file)) {
    split_line(line, entry);
    if (entry->count == 0) continue;
    int lineKey = upper_key((unsigned char)entry->words[0][0]);
    if (lineKey < 128 && lineKey == key) return true;
  }
  return false;
}

static void run_program(const char *command) {
  door_newline();
  video_clear_screen();
  dos_system(command);
}

// Carries out one entry; returns 1 when it leaves this menu (PREV).
static int carry_out(const char *name, const int16_t *menuKeys,
                     const MenuLine &entry) {
  const char *command = entry.count > 1 ? entry.words[1] : "";
  const char *argument = entry.count > 2 ? entry.words[2] : nullptr;
  if (same_word(command, "QUIT")) dos_exit(EXIT_NORMAL);
  if (same_word(command, "PREV")) {
    door_newline();
    return 1;
  }
  if (same_word(command, "HELP")) {
    show_menu(name, menuKeys);
    return 0;
  }
  bool known = same_word(command, "RUN") || same_word(command, "MENU") ||
               same_word(command, "TYPE") || same_word(command, "MORE");
  if (!known) return 0;
  // An entry that lacks its argument has nothing to do; the menu comes back.
  if (argument) {
    if (same_word(command, "RUN")) {
      run_program(argument);
    } else if (same_word(command, "MENU")) {
      if (std::strlen(argument) <= MENU_NAME_MAX && menuDepth < MENU_DEPTH_MAX)
        run_menu(argument);
    } else if (same_word(command, "TYPE")) {
      door_newline();
      if (show_display_file(argument) == 1) hit_enter();
      door_newline();
    } else {
      door_newline();
      page_text_file(argument);
    }
  }
  show_menu(name, menuKeys);
  return 0;
}

static int menu_loop(const char *name) {
  char menuFile[MENU_FILE_SIZE];
  std::snprintf(menuFile, sizeof menuFile, "%s.MNU", name);
  int16_t menuKeys[MENU_KEYS];
  load_menu_keys(menuFile, menuKeys);
  show_menu(name, menuKeys);
  for (;;) {
    int file = dos_open(menuFile);
    if (file < 0) return EXIT_HANG_UP;
    int key = wait_key();
    if (hangUp == 1) dos_exit(EXIT_HANG_UP);
    key = upper_key(key);
    MenuLine entry;
    bool found = key > 0 && key < KEY_EXTENDED && find_entry(file, key, &entry);
    dos_close(file);
    if (found && carry_out(name, menuKeys, entry)) return 0;
  }
}

int run_menu(const char *name) {
  menuDepth++;
  int result = menu_loop(name);
  menuDepth--;
  return result;
}
