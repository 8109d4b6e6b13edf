// The sysop's keyboard: curses keys turned into what a PC keyboard gives,
// a character code or 0x100 with the key's scan code.
// ncurses.h for its key codes alone: curses itself is the module's
// (screen_curses.h).
#include <ncurses.h>

#include "host/host.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/screen/screen.h"
#include "host/linux/screen/screen_curses.h"

enum { EXTENDED = 0x100 };

struct ScanKey {
  int cursesKey;
  int scanCode;
};

// The keypad's own Home/PgUp/End/PgDn/centre report as A1/A3/C1/C3/B2 on
// some terminals.
static const ScanKey scanKeys[] = {
    {KEY_HOME, 71}, {KEY_A1, 71},  {KEY_UP, 72},   {KEY_PPAGE, 73}, {KEY_A3, 73},
    {KEY_LEFT, 75}, {KEY_B2, 76},  {KEY_RIGHT, 77}, {KEY_END, 79},  {KEY_C1, 79},
    {KEY_DOWN, 80}, {KEY_NPAGE, 81}, {KEY_C3, 81},  {KEY_IC, 82},   {KEY_DC, 83},
    {KEY_F(11), 133}, {KEY_F(12), 134},
};

int screen_translate_key(uint32_t code, bool isFunctionKey) {
  if (isFunctionKey) {
    if (code >= uint32_t(KEY_F(1)) && code <= uint32_t(KEY_F(10)))
      return EXTENDED | int(59 + code - KEY_F(1));
    if (code == uint32_t(KEY_BACKSPACE)) return 8;
    if (code == uint32_t(KEY_ENTER)) return 13;
    for (const ScanKey &key : scanKeys) {
      if (uint32_t(key.cursesKey) == code) return EXTENDED | key.scanCode;
    }
    return -1;
  }
  if (code == 0) return EXTENDED | 3;  // Ctrl-@, as the PC reports it
  if (code == 0x7F) return 8;          // most terminals' Backspace key
  if (code < 0x80) return int(code);
  return cp437_from_unicode(code);
}

// Keys typed while the door does not read them (it waits for a stalled
// caller to take output) are taken off the terminal at idle and kept here,
// so a waiting key never wakes the idle poll at once, over and over.
enum { TYPE_AHEAD = 32 };
static int typedAhead[TYPE_AHEAD];
static int typedHead, typedCount;

static int read_terminal_key() {
  for (;;) {
    unsigned code = 0;
    int kind = screen_curses(true)->key(&code);  // loaded: the screen is open
    if (kind < 0) return -1;
    bool isFunctionKey = kind == 1;
    if (isFunctionKey && code == KEY_RESIZE) {
      screen_invalidate();
      continue;
    }
    int key = screen_translate_key(uint32_t(code), isFunctionKey);
    if (key >= 0) {
      node_note_input();
      loop_outside_moved();
      return key;
    }
  }
}

void screen_keys_take() {
  while (typedCount < TYPE_AHEAD) {
    int key = read_terminal_key();
    if (key < 0) return;
    typedAhead[(typedHead + typedCount) % TYPE_AHEAD] = key;
    typedCount++;
  }
}

bool screen_keys_full() { return typedCount == TYPE_AHEAD; }

int host_key_read() {
  // A headless door takes the keys of the sysop attached to it.
  if (!screen_in_curses()) return attach_key_read();
  if (typedCount == 0) return read_terminal_key();
  int key = typedAhead[typedHead];
  typedHead = (typedHead + 1) % TYPE_AHEAD;
  typedCount--;
  return key;
}
