// Session I/O: output to both sides, keys with the sysop's hot keys, the idle
// timer and carrier watch, line input and prompts, and the sysop chat.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/dos.h"

// --- the call's end (ending.cpp) ---------------------------------------------
// 1 once the call is over: the carrier went, the caller said OFF or the idle
// timer ran out. Every wait returns at once from then on. Set only by
// door_end_call.
extern int16_t hangUp;

// Why a call ends, one row each in ending.cpp's table.
enum CallEnd : int {
  CALL_END_QUIT,              // QUIT, PREV in MAIN, the menu MAIN done
  CALL_END_START_FAILED,      // no configuration or drop file to start from
  CALL_END_COMMAND_LINE,      // as above, where the command line named it
  CALL_END_DROP_FILE,         // the drop file could not be read
  CALL_END_MENU_MISSING,      // a menu's file cannot be opened
  CALL_END_HUNG_UP_AT_MENU,   // the call was over when a menu waited
  CALL_END_HUNG_UP_AT_PAGER,  // the call was over at the pager's prompt
  CALL_END_IDLE,              // no key for the idle time: DTR drops
  CALL_END_OFF,               // the caller typed OFF at a prompt
  CALL_END_CARRIER_LOST,      // the carrier went; noted where the door ends
  CALL_END_TIME_LIMIT,        // the caller's time ran out where it is held to
  CALL_END_PROGRAM_IDLE,      // a program had no key for its idle time: DTR drops
  CALL_END_COUNT
};
// Ends the call by its row: drops DTR if the row says so, notes the end for
// the call log, and ends the program with the row's code; a row that does
// not end the program sets hangUp instead and returns.
void door_end_call(CallEnd reason);

// No call over, no hot key pending, the key queue empty.
void io_reset();

// --- output (output.cpp) ----------------------------------------------------
int door_putc(int ch);
void door_puts(const char *text);
void door_newline();
void door_blank_line();
void local_putc(int ch);

// --- a program run from the menu (output.cpp, keys.cpp, program.cpp) ---------
// What the program wrote: every byte as it came, to the caller and through
// the console's ANSI interpreter.
void program_put(const uint8_t *bytes, size_t count);
// A program's bytes the host has put on the caller's line: the local
// console's copy only.
void program_show(const uint8_t *bytes, size_t count);
// Whether the door's bytes still wait in the driver or the UART for the
// caller's line (a remote call with its carrier only).
bool program_held();
// The next key for the program: the sysop's, else the caller's; KEY_NONE.
int program_key();
// Keys the program did not read: the next key waits take them first. Room
// for all a program's terminal can hold back.
enum : size_t { KEYS_GIVEN_BACK_MAX = DOS_PROGRAM_UNREAD_MAX };
void keys_give_back(const uint8_t *bytes, size_t count);
// In a remote call, programs run from the menu talk to the caller.
void program_hooks_register();
// Before a program runs: the host is told the caller and the time left as
// of now (the board's time less what the door has used), for the drop
// files it writes for the program.
void program_note_call();

// --- keys (keys.cpp) ---------------------------------------------------------
void poll_keyboard();
// 1 while the sysop's Ctrl-C or Ctrl-X waits to be taken by a key wait or
// line input: a display under way stops on it.
int abort_pending();
int local_getkey();
int wait_key();

// --- line input (input.cpp) --------------------------------------------------
char *input_line(char *buf, int16_t max);
int prompt_line(const char *prompt, char *buf, int16_t max);
int hit_enter();
int prompt_yes_no(const char *prompt, int defaultAnswer);

// --- the caller's time held to (time_limit.cpp) ------------------------------
// On, the key waits and a running program's watch warn the caller at 5, 3,
// 2 and 1 minutes left and end the call (DTR drops, hangUp) when the time
// is up; off (the first state), the time is only shown.
void time_limit_enforce(bool on);
// The most seconds a program run from the menu may go with no key from
// either side before the call ends; 0 (the first state) for no bound.
void program_idle_limit(int32_t seconds);

// --- chat (chat.cpp) ---------------------------------------------------------
void sysop_chat();

// Key codes.
enum : int {
  KEY_NONE = -1,
  KEY_BELL = 7,           // Ctrl-G: sent to ring the caller's bell
  KEY_CTRL_C = 3,
  KEY_CTRL_F = 6,
  KEY_BACKSPACE = 8,
  KEY_LF = 10,
  KEY_CR = 13,
  KEY_CTRL_X = 24,
  KEY_ESC = 27,
  KEY_DEL = 127,
  KEY_EXTENDED = 256,     // 256 + second code of an extended local key
  KEY_F10 = 256 + 68,
};
