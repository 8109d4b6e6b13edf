// Output to both sides: everything the door shows during a call is written
// to the local console and, in a remote call, queued for the caller.
#include "console/console.h"
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "serial/com.h"

// Once the carrier is gone the call is over: output stops going to the
// modem and the key waits end on hangUp.
int carrier_lost() {
  if (DoorSession.baudRate == 0 || com_carrier()) return 0;
  hangUp = 1;
  return 1;
}

// The modem copy goes only in a remote call while the carrier holds.
static bool modem_up() { return DoorSession.baudRate != 0 && !carrier_lost(); }

static void honour_chat_request() {
  if (chatRequested == 1 && inChat == 0) sysop_chat();
}

int door_putc(int ch) {
  if (ch > 255) return ch;
  if (ch == KEY_DEL) ch = KEY_BACKSPACE;
  honour_chat_request();
  if (modem_up()) com_putc(uint8_t(ch));
  local_putc(ch);
  return ch;
}

void door_puts(const char *text) {
  honour_chat_request();
  con_puts(text);
  if (modem_up()) com_puts(text);
}

void door_newline() {
  door_putc(KEY_CR);
  door_putc(KEY_LF);
}

void door_blank_line() {
  door_newline();
  door_newline();
}

void local_putc(int ch) {
  if (ch != KEY_BACKSPACE) {
    con_putc(ch);
    return;
  }
  // Backspace erases locally; the cursor never wraps back a row.
  int column = con_cursor_col();
  int row = con_cursor_row();
  if (column == 0) return;
  con_set_cursor(column - 1, row);
  con_putc(' ');
  con_set_cursor(column - 1, row);
}
