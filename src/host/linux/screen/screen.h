// What the pieces of the sysop's screen share: the terminal in curses mode,
// the code page, and the keyboard's translation. Internal to host/linux.
#pragma once

#include <cstdint>

extern const uint16_t cp437Unicode[256];
// The CP437 code of a typed character, -1 when the PC has none for it.
int cp437_from_unicode(uint32_t codePoint);

// Whether curses owns the terminal now (started and not suspended).
bool screen_in_curses();
// A resize was seen: the next show repaints every cell.
void screen_invalidate();
// The PC key for a curses key code (isFunctionKey: a KEY_* value), -1 for
// a key the PC keyboard does not have.
int screen_translate_key(uint32_t code, bool isFunctionKey);
// The idle poll found the keyboard readable: what was typed is taken off the
// terminal and kept for host_key_read. Full, the keyboard is not polled.
void screen_keys_take();
bool screen_keys_full();

// screen_watch.cpp: writes to the terminal between begin and end that are
// still blocked after two seconds are let go into /dev/null, and the
// terminal counts as deaf (nobody reads it) from then on.
void terminal_watch_begin(int fd);
void terminal_watch_end();
bool terminal_deaf();

// Opens the local screen on this terminal whatever PELLORA_SCREEN says (the
// attach viewer); false when standard output is no terminal.
bool screen_open();
