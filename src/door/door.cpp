// The call record: filled by the drop-file reader, read by every module.
#include "door/door.h"

DoorSessionRecord DoorSession;

void door_reset() { DoorSession = DoorSessionRecord{}; }

enum : int32_t { MAX_SECONDS_LEFT = 86400 };  // a board may hand over days; one is plenty

void call_set_speed(uint16_t baud) { DoorSession.baudRate = baud; }
void call_set_ansi(int16_t ansi) { DoorSession.ansiGraphics = ansi; }

void call_set_seconds_left(int32_t seconds) { DoorSession.endTime = seconds; }

void call_start_clock(int32_t now) {
  if (DoorSession.endTime > MAX_SECONDS_LEFT) DoorSession.endTime = MAX_SECONDS_LEFT;
  DoorSession.endTime = s32_add(DoorSession.endTime, now);
}

void call_mark_start(int32_t now) {
  DoorSession.minutesAtStart = s32_sub(DoorSession.endTime, now) / 60;
}

void call_give_back(int32_t seconds) {
  DoorSession.endTime = s32_add(DoorSession.endTime, seconds);
}

void call_count_minutes(int32_t now) {
  int32_t secondsLeft = s32_sub(DoorSession.endTime, now);
  DoorSession.minutesLeft = secondsLeft / 60;
  DoorSession.minutesUsed = s32_sub(DoorSession.minutesAtStart, DoorSession.minutesLeft);
}
