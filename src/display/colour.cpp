// The colour-code translator: "@X" and two hexadecimal digits (background,
// foreground) become an ANSI colour sequence for callers who take ANSI, and
// vanish for the others.
#include <cstring>

#include "console/console.h"
#include "display/display.h"
#include "door/door.h"
#include "io/io.h"
#include "kit/number.h"

enum : uint8_t { PLAIN = 0, HELD_AT = 1, BACKGROUND = 2, FOREGROUND = 3 };

// The last code seen, light grey on black until a code changes it.
static char CurrentColourCode[5] = "@X07";
static uint8_t colourState = PLAIN;
static uint8_t colourBlink;
// A background piece has gone out and waits for its foreground tail.
static uint8_t colourOpen;

void colour_reset() {
  std::memcpy(CurrentColourCode, "@X07", sizeof CurrentColourCode);
  colourState = PLAIN;
  colourBlink = 0;
  colourOpen = 0;
}

const char *colour_current_code() { return CurrentColourCode; }

ColourView colour_view() { return ColourView{CurrentColourCode, colourState, colourBlink}; }

// The ANSI colour digit for a PC colour number.
static char ansi_digit(int value) { return char('0' + ansiColourMap[value & 7]); }

static void background_step(int c) {
  CurrentColourCode[2] = char(c);
  int value = kit_hex(c);
  colourOpen = 0;
  if (value >= 0) {
    if (call_uses_ansi()) {
      char piece[] = "\x1b[0;40;";
      piece[5] = ansi_digit(value);
      door_puts(piece);
      colourOpen = 1;
    }
    colourBlink = value >= 8;
  }
  colourState = FOREGROUND;
}

// A foreground digit that is no digit still has to close an open
// background piece, or the caller's terminal would swallow the text that
// follows: it closes as light grey, the colour a bare attribute starts from.
static void foreground_step(int c) {
  colourState = PLAIN;
  CurrentColourCode[3] = char(c);
  if (!colourOpen) return;
  colourOpen = 0;
  int value = kit_hex(c);
  if (value < 0) value = 7;
  char piece[] = "1;30m";
  piece[3] = ansi_digit(value);
  door_puts(value >= 8 ? piece : piece + 2);
  if (colourBlink) door_puts("\x1b[5m");
}

// Everything but plain text: the held "@", a code's digits.
[[gnu::noinline]] static void colour_step(int ch) {
  switch (colourState) {
    case PLAIN:
      colourState = HELD_AT;  // plain text other than "@" never comes here
      return;
    case HELD_AT:
      if (ch == 'X') {
        colourState = BACKGROUND;
      } else if (ch == '@') {
        door_putc('@');
      } else {
        door_putc('@');
        door_putc(ch);
        colourState = PLAIN;
      }
      return;
    case BACKGROUND:
      background_step(ch);
      return;
    default:
      foreground_step(ch);
      return;
  }
}

// Plain text, nearly every character of a screen, goes straight out.
void colour_putc(int ch) {
  if (colourState == PLAIN && ch != '@') [[likely]]
    door_putc(ch);
  else
    colour_step(ch);
}

void colour_puts(const char *text) {
  while (*text) colour_putc((unsigned char)*text++);
}
