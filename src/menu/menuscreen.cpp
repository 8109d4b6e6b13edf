// The menu screen: the menu's display file, the status row, the time line
// and the selection prompt.
#include <cstdio>

#include "console/console.h"
#include "display/display.h"
#include "door/door.h"
#include "io/io.h"
#include "machine/callnote.h"
#include "machine/dos.h"
#include "menu/menu.h"

static void door_put_number(int32_t value) {
  char digits[12];
  std::snprintf(digits, sizeof digits, "%ld", (long)value);
  door_puts(digits);
}

void show_menu(const char *name, const int16_t *menuKeys) {
  char mark[MENU_NAME_MAX + 16];
  std::snprintf(mark, sizeof mark, "menu %s", name);
  call_note_mark(mark);  // a redraw of the same menu is the same moment
  show_display_file(name);
  draw_status_row(name);
  call_count_minutes(dos_time());
  door_newline();
  if (call_uses_ansi()) door_puts("\x1b[1;36m");
  door_puts("You have been on ");
  door_put_number(call_minutes_used());
  door_puts(" minutes with ");
  door_put_number(call_minutes_left());
  door_puts(" remaining.");
  door_newline();
  if (call_uses_ansi()) door_puts("\x1b[1;37m");
  door_puts("Enter Selection - [ ");
  for (int i = 0; i < MENU_KEYS && menuKeys[i] >= 32 && menuKeys[i] <= 126; i++) {
    door_putc(menuKeys[i]);
    door_putc(' ');
  }
  door_puts("]?");
}

void draw_status_row(const char *menuName) {
  status_clear();
  status_write(1, "PELLORA v" DOOR_VERSION " ");
  status_write(30, "                                             ");
  status_write(30, menuName);
  status_write(55, DoorSession.callerName);
  call_note_menu(menuName);
}
