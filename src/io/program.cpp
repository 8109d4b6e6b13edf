// A program run from the menu in a remote call: the door's output and keys
// as the machine hands them to it, and the watch on the call meanwhile.
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "machine/callnote.h"
#include "machine/dos.h"

static_assert(KEY_EXTENDED == DOS_KEY_EXTENDED, "the sysop's extended keys reach a program");

static int32_t idleLimit;  // seconds; 0: a program may wait for keys for ever
static int32_t lastKeyAt;  // the clock when the program last had a key, or began
// A key has come since the host last asked whether the call is over. The
// host asks right after it has taken the keys that are there, so the
// clock read then is the keys' time: one read for a paste, not one a byte.
static bool keyCame;

void program_idle_limit(int32_t seconds) { idleLimit = seconds; }

static void program_begin() {
  lastKeyAt = dos_time();
  keyCame = false;
}

static void program_typed() { keyCame = true; }

static int program_key_watched() {
  int key = program_key();
  if (key != KEY_NONE) keyCame = true;
  return key;
}

// The host asks between its waits, at least once a second: the call is
// over when the carrier went, the caller's time ran out where it is held
// to, or the program went without a key for longer than its bound.
static bool program_call_over() {
  if (carrier_lost() != 0 || hangUp != 0) return true;
  if (time_limit_check(false)) return true;
  if (idleLimit <= 0) return false;
  int32_t now = dos_time();
  if (keyCame) {
    lastKeyAt = now;
    keyCame = false;
  }
  if (s32_sub(now, lastKeyAt) > idleLimit) {
    door_end_call(CALL_END_PROGRAM_IDLE);
    return true;
  }
  return false;
}

void program_note_call() {
  call_note_program(DoorSession.callerName, call_uses_ansi(), DoorSession.baudRate,
                    s32_sub(DoorSession.endTime, dos_time()));
}

static DosProgramHooks programHooks;

void program_hooks_register() {
  if (!call_is_remote() || DoorSession.comPort < 1) {
    dos_set_program_hooks(nullptr);
    return;
  }
  programHooks = DosProgramHooks{DoorSession.comPort - 1, DoorSession.ansiGraphics == 1,
                                 program_put,             program_key_watched,
                                 keys_give_back,          program_call_over,
                                 program_begin,           program_show,
                                 program_held,            program_typed};
  dos_set_program_hooks(&programHooks);
}
