// The door's own vocabulary, below every module that serves a call: the
// record of the caller and the call, the wrapping clock arithmetic and the
// exit codes the board sees (machine/exit_codes.h). It includes nothing of
// the door.
#pragma once

#include <cstdint>

#include "machine/exit_codes.h"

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

// --- what the record answers: each question asked here, each time field
// written only in door.cpp ---------------------------------------------------
// A caller on the modem; a local session sends nothing to it.
inline bool call_is_remote() { return DoorSession.baudRate != 0; }
// The caller's terminal takes ANSI.
inline bool call_uses_ansi() { return DoorSession.ansiGraphics == 1; }
// The caller's speed as the drop file or the line gives it (0: local), and
// whether their terminal takes ANSI (1) as the drop file says.
void call_set_speed(uint16_t baud);
void call_set_ansi(int16_t ansi);
// The drop file's seconds left, as the board wrote them.
void call_set_seconds_left(int32_t seconds);
// Starts the clock at calendar second now: the seconds left, capped at a
// day, are counted from now.
void call_start_clock(int32_t now);
// The welcome screen is done at now: its time is not counted as used.
void call_mark_start(int32_t now);
// The caller gets back the seconds spent in the sysop's chat.
void call_give_back(int32_t seconds);
// Counts the minutes used and left at now; the two below answer from it.
void call_count_minutes(int32_t now);
inline int32_t call_minutes_left() { return DoorSession.minutesLeft; }
inline int32_t call_minutes_used() { return DoorSession.minutesUsed; }

// Signed 32-bit clock arithmetic wraps, as the door's 16-bit machine did.
inline int32_t s32_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t s32_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// The door's version, as the status row and --version show it, is
// DOOR_VERSION: the project's VERSION in CMakeLists.txt, which the build
// defines for every room that links this one.
#ifndef DOOR_VERSION
#error "DOOR_VERSION is defined by the build (CMakeLists.txt)"
#endif
