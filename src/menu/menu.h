// The menu engine: menu files and the menu loop, the menu screen with its
// time line and selection prompt, and the status row.
#pragma once

#include <cstdint>

enum { MENU_KEYS = 45, MENU_NAME_MAX = 45 };

// --- menu loop (menu.cpp) ----------------------------------------------------
int run_menu(const char *name);
// No run_menu open. dos_exit never unwinds the open calls, so whatever
// catches the program's end and runs the door again calls this first.
void menu_reset();
void load_menu_keys(const char *menuFile, int16_t *menuKeys);

// --- menu lines as the loop reads them (menu.cpp) ----------------------------
// The menu checker reads through these, so it sees what the door sees.
enum {
  MENU_LINE_SIZE = 250,  // 249 characters and the terminator
  // A menu may name itself, and every MENU choice goes one level deeper.
  // Past this depth a MENU entry only shows the current menu again, so a
  // menu that loops into itself cannot use up the stack.
  MENU_DEPTH_MAX = 200,
};
// The words of one menu line, cut out of a copy of it.
struct MenuLine {
  char copy[MENU_LINE_SIZE];
  const char *words[3];
  int count;
};
// The next piece of a line (at most 249 characters, up to its LF), as the
// loop and the key list read them; nullptr at the end of the file.
char *menu_read_line(char *line, int file);
void menu_split_line(const char *line, MenuLine *out);
// A key as lines are matched with it: a to z upper-cased.
int menu_upper_key(int key);
// The command word as the command table spells it, or nullptr when the word
// is none of them; *needsArgument says whether the command takes one.
const char *menu_command_word(const char *word, bool *needsArgument);

// --- menu screen (menuscreen.cpp) --------------------------------------------
void show_menu(const char *name, const int16_t *menuKeys);
void draw_status_row(const char *menuName);
