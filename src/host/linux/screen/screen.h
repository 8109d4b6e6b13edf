// The sysop's screen: the terminal in curses mode, the code page, the
// keyboard's translation and the terminal's watchdog. Above the node's
// publishing (a headless door shows its page to attached watchers instead)
// and the loop (the keyboard is read in the door's wait).
#pragma once

#include <cstdint>

#include "host/linux/text/cp437.h"

// Marks the local screen wanted on the terminal unless PELLORA_SCREEN=none
// or socket:, or standard output is no terminal; it opens at the door's
// first wait (screen_open_when_wanted).
void screen_start();
// Opens the wanted screen, unless the caller's line is on the terminal
// (callerOnTerminal): then the door stays headless for good.
void screen_open_when_wanted(bool callerOnTerminal);
// Whether the terminal is the sysop's: the screen is open or wanted there.
bool screen_wanted();
// The caller's line is the terminal: the screen closes or never opens.
void screen_forgo();
bool screen_active();
// The screen's terminal hung up under it (the screen is closed): in a
// local session the caller has gone, whether or not the terminal is the
// door's controlling terminal (which would have sent SIGHUP too).
bool screen_terminal_hung_up();
// Hands the terminal back (before a program runs) and takes it again.
void screen_suspend();
void screen_resume();
// Closes the local screen for good; the terminal is left sane.
void screen_stop();
// Async-signal-safe restore for a crash.
void screen_emergency_restore();
// Puts back the terminal modes a program may have changed (cursor, mouse
// reporting, autowrap, origin, keypad, alternate screen) while the screen
// is handed back.
void screen_reset_modes();
// The page on the terminal, or to the attached watchers when there is no
// local screen (host_screen_show without the lines' flush).
void screen_show(const uint16_t *cells, int cursorRow, int cursorCol);
// A screen of cols x rows cells laid out as the page's (a program's screen
// at the caller's size, which the attach viewer shows); what does not fit
// the terminal is cut off. The next screen_show draws the page afresh.
void screen_show_sized(const uint16_t *cells, int cols, int rows, int cursorRow,
                       int cursorCol);

// Whether curses owns the terminal now (started and not suspended).
bool screen_in_curses();
// The terminal's columns and rows as curses last saw them; 0 and 0 while
// curses does not own it.
void screen_size(int *cols, int *rows);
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
// What says, from a signal handler, that the call is over: a write blocked
// then is let go at once (the terminal stays the screen's).
void terminal_watch_call_over(bool (*over)());

// Opens the local screen on this terminal whatever PELLORA_SCREEN says (the
// attach viewer); false when standard output is no terminal, or the
// screen's module could not be loaded (screen_module_failed).
bool screen_open();
// The screen's module was wanted and could not be loaded: standard error
// has been told why, once.
bool screen_module_failed();
// The descriptor the keys come from while curses owns the terminal, else
// -1 (the attach viewer waits on it in its own poll).
int screen_keyboard_fd();
