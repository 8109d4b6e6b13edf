// The paged text viewer behind MORE: 23 lines a page, then "<S>top,
// <N>onstop, <ENTER> for more?".
#include <cstring>

#include "display/display.h"
#include "door/door.h"
#include "io/io.h"
#include "machine/dos.h"

enum { PAGE_LINES = 23, PAGE_LINE_SIZE = 250 };

// Wipes the prompt: an ANSI caller's cursor goes back to the margin and the
// row is cleared, so the next page starts on it; other callers get a new
// line and keep the prompt above the next page.
static void erase_prompt() {
  if (call_uses_ansi()) {
    colour_putc(27);
    colour_puts("[60D");
    colour_putc(27);
    colour_puts("[K");
  } else {
    door_newline();
  }
}

static void finish(int file, bool newlineAfterPause) {
  dos_close(file);
  door_newline();
  colour_puts("@X07");
  hit_enter();
  if (newlineAfterPause) door_newline();
}

enum PromptAnswer { STOP, MORE, NONSTOP };

static PromptAnswer page_prompt(int file) {
  char saved[5];
  std::memcpy(saved, colour_current_code(), sizeof saved);
  colour_puts("@X0F<S>top, <N>onstop, <ENTER> for more?");
  colour_puts(saved);
  for (;;) {
    int key = wait_key();
    if (hangUp == 1) {
      dos_close(file);
      door_end_call(CALL_END_HUNG_UP_AT_PAGER);
    }
    if (key == 'S' || key == 's') return STOP;
    if (key == 'N' || key == 'n') return NONSTOP;
    if (key == KEY_CR) return MORE;
  }
}

void page_text_file(const char *name) {
  int file = dos_open(name);
  if (file < 0) return;
  colour_puts("@X07");
  static char line[PAGE_LINE_SIZE];
  bool nonstop = false;
  for (;;) {
    for (int n = 0; n < PAGE_LINES; n++) {
      // Non-stop, no prompt would notice the end of the call: after the
      // page under way reading stops, as a file of megabytes would hold
      // the node for nobody. The sysop's abort stops it at once.
      bool callEnded = nonstop && hangUp == 1 && n == 0;
      bool aborted = nonstop && abort_pending();
      if (callEnded || aborted || !dos_gets(line, sizeof line, file)) {
        finish(file, true);
        return;
      }
      char *lf = std::strchr(line, '\n');
      if (lf) *lf = '\0';
      colour_puts(line);
      door_newline();
    }
    if (!nonstop) {
      PromptAnswer answer = page_prompt(file);
      if (answer == STOP) {
        dos_close(file);
        erase_prompt();
        return;
      }
      nonstop = answer == NONSTOP;
      erase_prompt();
    }
    if (dos_eof(file)) {
      finish(file, false);
      return;
    }
  }
}
