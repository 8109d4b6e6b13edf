// Menu files and the menu loop: one entry a line, a key, a command word and
// an argument; the file is read afresh on every key.
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "door/door.h"
#include "io/io.h"
#include "machine/callnote.h"
#include "machine/dos.h"
#include "machine/video.h"
#include "menu/menu.h"
#include "kit/ascii.h"

enum { MENU_FILE_SIZE = MENU_NAME_MAX + 5 };

// Open run_menu calls.
static int menuDepth;

// Where each key's first line starts in a menu file's content, so a key
// costs a look-up however long the menu is. An index belongs to one content
// id: the file is still opened at every key and a changed file has a new
// id, so the lines used are the ones on disk at the moment of the key.
enum { MENU_INDEXES = 4, MENU_INDEX_KEYS = 128 };
struct MenuIndex {
  uint32_t contentId;  // 0: unused
  long lineAt[MENU_INDEX_KEYS];  // -1: no line has the key
};
static MenuIndex menuIndexes[MENU_INDEXES];
static int menuIndexNext;

void menu_reset() {
  menuDepth = 0;
  for (MenuIndex &index : menuIndexes) index = MenuIndex{};
  menuIndexNext = 0;
}

static const char *const DELIMITERS = ",; \n";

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
  return key >= 0 && key < 128 ? kit_upper(char(key)) : key;
}

char *menu_read_line(char *line, int file) {
  return dos_gets(line, MENU_LINE_SIZE, file);
}

void menu_split_line(const char *line, MenuLine *out) { split_line(line, out); }

int menu_upper_key(int key) { return upper_key(key); }

void load_menu_keys(const char *menuFile, int16_t *menuKeys) {
  int file = dos_open(menuFile);
  if (file < 0) {
    char how[MENU_FILE_SIZE + 32];
    std::snprintf(how, sizeof how, "menu file missing: %s", menuFile);
    call_note_end(how);  // the first end noted stands: the row's word follows it
    door_end_call(CALL_END_MENU_MISSING);
  }
  for (int i = 0; i < MENU_KEYS; i++) menuKeys[i] = 0;
  char line[MENU_LINE_SIZE];
  for (int i = 0; i < MENU_KEYS && menu_read_line(line, file); i++) {
    int first = (unsigned char)line[0];
    if (first >= 32 && first <= 126) menuKeys[i] = int16_t(upper_key(first));
  }
  dos_close(file);
}

// The key a menu line is chosen with, or -1 for a line that has no words;
// keys from 128 on choose nothing.
static int line_key(const MenuLine &entry) {
  if (entry.count == 0) return -1;
  return upper_key((unsigned char)entry.words[0][0]);
}

// The index of the content an open menu file reads, built by one pass over
// it when it is new; nullptr for a file without a content id.
static const MenuIndex *index_of(int file) {
  uint32_t id = dos_content_id(file);
  if (id == 0) return nullptr;
  for (const MenuIndex &index : menuIndexes)
    if (index.contentId == id) return &index;
  MenuIndex &index = menuIndexes[menuIndexNext];
  menuIndexNext = (menuIndexNext + 1) % MENU_INDEXES;
  for (long &at : index.lineAt) at = -1;
  static char line[MENU_LINE_SIZE];
  MenuLine entry;
  for (long at = dos_tell(file); menu_read_line(line, file); at = dos_tell(file)) {
    split_line(line, &entry);
    int key = line_key(entry);
    if (key >= 0 && key < MENU_INDEX_KEYS && index.lineAt[key] < 0) index.lineAt[key] = at;
  }
  index.contentId = id;
  return &index;
}

// The matching line's words, or false when no line carries the key.
static bool find_entry(int file, int key, MenuLine *entry) {
  static char line[MENU_LINE_SIZE];
  if (const MenuIndex *index = index_of(file)) {
    if (key < 0 || key >= MENU_INDEX_KEYS || index->lineAt[key] < 0) return false;
    if (!dos_seek(file, index->lineAt[key]) || !menu_read_line(line, file)) return false;
    split_line(line, entry);
    return true;
  }
  while (menu_read_line(line, file)) {
    split_line(line, entry);
    if (key < MENU_INDEX_KEYS && line_key(*entry) == key) return true;
  }
  return false;
}

static void quit_door(const char *) {
  door_end_call(CALL_END_QUIT);
}

static void leave_menu(const char *) { door_newline(); }

static void run_program(const char *command) {
  door_newline();
  video_clear_screen();
  program_note_call();
  dos_system(command);
}

// A menu that names itself goes one level deeper each time; past the depth
// bound the choice only shows the current menu again.
static void enter_menu(const char *name) {
  if (std::strlen(name) <= MENU_NAME_MAX && menuDepth < MENU_DEPTH_MAX)
    run_menu(name);
}

static void type_file(const char *name) {
  char mark[MENU_LINE_SIZE + 16];
  std::snprintf(mark, sizeof mark, "display %s", name);
  call_note_mark(mark);
  door_newline();
  if (show_display_file(name) == 1) hit_enter();
  door_newline();
}

static void more_file(const char *name) {
  char mark[MENU_LINE_SIZE + 16];
  std::snprintf(mark, sizeof mark, "page %s", name);
  call_note_mark(mark);
  door_newline();
  page_text_file(name);
}

// What a known command leaves: this menu shown again, or left (PREV).
enum MenuNext { SHOW_AGAIN, LEAVE };

// The command words of a menu line. An entry that lacks the argument its
// command needs does nothing, and the menu comes back; an unknown word does
// nothing at all.
struct MenuCommand {
  const char *word;
  bool needsArgument;
  void (*action)(const char *argument);  // nullptr: nothing but the next step
  MenuNext next;
};
static const MenuCommand menuCommands[] = {
    {"QUIT", false, quit_door, SHOW_AGAIN},  // never returns
    {"PREV", false, leave_menu, LEAVE},
    {"HELP", false, nullptr, SHOW_AGAIN},
    {"RUN", true, run_program, SHOW_AGAIN},
    {"MENU", true, enter_menu, SHOW_AGAIN},
    {"TYPE", true, type_file, SHOW_AGAIN},
    {"MORE", true, more_file, SHOW_AGAIN},
};

static const MenuCommand *find_command(const char *word) {
  for (const MenuCommand &command : menuCommands)
    if (kit_same_blind(word, command.word)) return &command;
  return nullptr;
}

const char *menu_command_word(const char *word, bool *needsArgument) {
  const MenuCommand *command = find_command(word);
  if (!command) return nullptr;
  *needsArgument = command->needsArgument;
  return command->word;
}

// Carries out one entry; returns 1 when it leaves this menu (PREV).
static int carry_out(const char *name, const int16_t *menuKeys,
                     const MenuLine &entry) {
  const char *word = entry.count > 1 ? entry.words[1] : "";
  const char *argument = entry.count > 2 ? entry.words[2] : nullptr;
  const MenuCommand *command = find_command(word);
  if (!command) return 0;
  if (command->action && (argument || !command->needsArgument))
    command->action(argument);
  if (command->next == LEAVE) return 1;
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
    if (hangUp == 1) {
      door_end_call(CALL_END_HUNG_UP_AT_MENU);
    }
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
