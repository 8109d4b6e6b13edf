// Output to both sides: everything the door shows during a call is written
// to the local console and, in a remote call, queued for the caller.
#include "console/console.h"
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "serial/com.h"

// The modem copy goes only while the carrier holds; once it is gone the
// call is over and the key waits will notice hangUp.
static void modem_putc(uint8_t ch) {
  if (DoorSession.baudRate == 0) return;
  if (com_carrier())
    com_putc(ch);
  else
    hangUp = 1;
}

static void honour_chat_request() {
  if (chatRequested == 1 && inChat == 0) sysop_chat();
}

int door_putc(int ch) {
  if (ch > 255) return ch;
  if (ch == 127) ch = 8;
  honour_chat_request();
  modem_putc(uint8_t(ch));
  local_putc(ch);
  return ch;
}

void door_puts(const char *text) {
  honour_chat_request();
  con_puts(text);
  if (DoorSession.baudRate == 0) return;
  if (com_carrier())
    com_puts(text);
  else
    hangUp = 1;
}

void door_newline() {
  door_putc(13);
  door_putc(10);
}

void door_blank_line() {
  door_newline();
  door_newline();
}

void local_putc(int ch) {
  if (ch != 8) {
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
