// The caller's time held to: where no board ends the call when the time
// is up (a guest, or a board whose sysop asks the door to), the key waits
// and a running program's watch warn the caller as the end comes near and
// end the call when it is there. Off, nothing here runs and the time is
// only shown.
#include <cstdio>

#include "console/console.h"
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "machine/dos.h"

static bool limitOn;
// The smallest warning level said so far (minutes); NO_WARNING none yet.
enum : int { NO_WARNING = 6 };
static int warned = NO_WARNING;
// The warnings, in minutes left, from the first to the last.
static const int warningMinutes[] = {5, 3, 2, 1};

void time_limit_enforce(bool on) {
  limitOn = on;
  warned = NO_WARNING;
}

// The warning a number of seconds left calls for: the least of the levels
// at or above it, NO_WARNING when more than the first is left.
static int level_for(int32_t secondsLeft) {
  int level = NO_WARNING;
  for (int minutes : warningMinutes)
    if (secondsLeft <= minutes * 60) level = minutes;
  return level;
}

static void say(const char *text) {
  door_newline();
  door_puts(text);
  door_newline();
}

static void warn(int minutes, bool atAWait) {
  // At a key wait the line the caller was on (a prompt, what they typed)
  // is written again below the warning, as after a chat; over a program's
  // output nothing is, the program's own screen being its business.
  const char *interrupted = atAWait ? con_capture_line() : "";
  char text[64];
  std::snprintf(text, sizeof text, "Your time is almost up: %d minute%s left.", minutes,
                minutes == 1 ? "" : "s");
  say(text);
  door_puts(interrupted);
}

int time_limit_check(bool atAWait) {
  if (!limitOn || hangUp || in_chat()) return 0;
  int32_t secondsLeft = s32_sub(DoorSession.endTime, dos_time());
  if (secondsLeft <= 0) {
    say("Your time is up.");
    door_end_call(CALL_END_TIME_LIMIT);
    return 1;
  }
  int level = level_for(secondsLeft);
  // Time given back (a chat) lifts the level again: the warnings below it
  // come once more.
  if (level < warned) warn(level, atAWait);
  warned = level;
  return 0;
}
