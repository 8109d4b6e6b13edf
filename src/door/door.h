// The door's own vocabulary, below every module that serves a call: the
// record of the caller and the call, the wrapping clock arithmetic and the
// exit codes the board sees. It includes nothing of the door.
#pragma once

#include <cstdint>

// The one record of the caller and the call.
struct DoorSessionRecord {
  char callerName[50];     // at most 49 characters and a terminator
  int16_t ansiGraphics;    // 1 when the caller's terminal takes ANSI
  int32_t endTime;         // calendar second at which the time runs out
  uint16_t baudRate;       // 0: a local session, nothing goes to the modem
  int16_t comPort;         // 1..4 for COM1..COM4, 0 for none
  int32_t minutesAtStart;  // minutes left when the welcome screen was done
  int32_t minutesLeft;
  int32_t minutesUsed;
};
extern DoorSessionRecord DoorSession;
// An empty record: no caller, a local call.
void door_reset();

// Signed 32-bit clock arithmetic wraps, as the door's 16-bit machine did.
inline int32_t s32_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t s32_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// Exit codes the board sees.
enum : int {
  EXIT_NORMAL = 0,      // QUIT, PREV in MAIN, start-up failure, pager hang-up
  EXIT_DROP_FILE = 1,   // the drop file could not be read
  EXIT_HANG_UP = 99,    // hang-up at a menu, or a menu file missing
};
