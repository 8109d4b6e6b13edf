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

// --- menu screen (menuscreen.cpp) --------------------------------------------
void show_menu(const char *name, const int16_t *menuKeys);
void draw_status_row(const char *menuName);
