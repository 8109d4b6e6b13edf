// Display files: NAME.ANS for callers with ANSI, NAME.BBS for the others
// (and as the ANSI callers' fall-back), sent through the colour translator.
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "door/door.h"
#include "io/io.h"
#include "machine/dos.h"

// Names longer than this are treated as a screen that does not exist; the
// limit leaves room for the extension in a path buffer.
enum { DISPLAY_NAME_MAX = DOS_MAX_PATH - 5 };

// Bytes still shown locally after the call has ended: one screen's worth.
enum { DISPLAY_AFTER_HANG_UP = 80 * 25 };

static int open_form(const char *name, const char *extension) {
  char path[DOS_MAX_PATH];
  std::snprintf(path, sizeof path, "%s%s", name, extension);
  return dos_open(path);
}

int open_display_file(const char *name, bool ansi) {
  if (std::strlen(name) > DISPLAY_NAME_MAX) return -1;
  int file = ansi ? open_form(name, ".ANS") : -1;
  return file >= 0 ? file : open_form(name, ".BBS");
}

static inline void show_byte(int c) {
  if (c == '\n')
    door_newline();
  else
    colour_putc(c);
}

// Once the call has ended the sysop still sees the rest of a screenful,
// but no more is read: a file of megabytes would hold the node for nobody.
// Only the door's output sets hangUp, so the count starts with the first
// byte read after a hang-up. A file already ended or an abort pending
// ends this at once. Out of line: the display's own loop stays short.
[[gnu::noinline]] static void show_after_hang_up(int file) {
  for (int c, afterHangUp = 0; afterHangUp < DISPLAY_AFTER_HANG_UP &&
                               !abort_pending() && (c = dos_getc(file)) >= 0;
       afterHangUp++)
    show_byte(c);
}

int show_display_file(const char *name) {
  bool ansi = call_uses_ansi();
  if (ansi) door_puts("\x1b[2J");
  int file = open_display_file(name, ansi);
  if (file < 0) return 0;
  // The sysop's abort stops the display; a hang-up leaves one screenful.
  for (int c; hangUp != 1 && !abort_pending() && (c = dos_getc(file)) >= 0;)
    show_byte(c);
  show_after_hang_up(file);
  dos_close(file);
  return 1;
}
