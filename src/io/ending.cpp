// How a call ends: one row per reason, with the code the board reads, whether
// DTR drops first and what the call log says. Every end of a call, and every
// moment the door learns the call is over, goes through door_end_call.
#include "door/door.h"
#include "io/io.h"
#include "machine/callnote.h"
#include "machine/dos.h"
#include "serial/com.h"

int16_t hangUp;

namespace {

// The call is over but the door goes on until a wait sees hangUp and ends
// the program by the row of where it stood.
constexpr int CALL_GOES_ON = -1;

struct CallEndRow {
  CallEnd reason;
  int exitCode;      // CALL_GOES_ON: the program does not end here
  bool dropsDtr;     // the modem is told to hang up first
  const char *note;  // the call log's word; nullptr: nothing noted here
};

// The first end noted stands (call_note_end), so a row met later while the
// door unwinds (a hang-up seen after OFF) leaves the log's reason as it was.
constexpr CallEndRow callEnds[] = {
    {CALL_END_QUIT, EXIT_NORMAL, false, "quit"},
    {CALL_END_START_FAILED, EXIT_NORMAL, false, "start-up failure"},
    {CALL_END_COMMAND_LINE, EXIT_COMMAND_LINE, false, "start-up failure"},
    {CALL_END_DROP_FILE, EXIT_DROP_FILE, false, "start-up failure"},
    {CALL_END_MENU_MISSING, EXIT_HANG_UP, false, "menu file missing"},
    {CALL_END_HUNG_UP_AT_MENU, EXIT_HANG_UP, false, "lost carrier"},
    {CALL_END_HUNG_UP_AT_PAGER, EXIT_NORMAL, false, "lost carrier"},
    {CALL_END_IDLE, CALL_GOES_ON, true, "idle time-out"},
    {CALL_END_OFF, CALL_GOES_ON, false, "OFF"},
    {CALL_END_CARRIER_LOST, CALL_GOES_ON, false, nullptr},
    {CALL_END_TIME_LIMIT, CALL_GOES_ON, true, "time limit"},
    {CALL_END_PROGRAM_IDLE, CALL_GOES_ON, true, "idle time-out in a program"},
};
static_assert(sizeof callEnds / sizeof callEnds[0] == CALL_END_COUNT);

constexpr bool rows_in_order() {
  for (int i = 0; i < CALL_END_COUNT; i++)
    if (callEnds[i].reason != CallEnd(i)) return false;
  return true;
}
static_assert(rows_in_order(), "callEnds is indexed by its reason");

}  // namespace

void door_end_call(CallEnd reason) {
  const CallEndRow &row = callEnds[reason];
  if (row.dropsDtr) com_drop_dtr();
  if (row.exitCode == CALL_GOES_ON) hangUp = 1;
  if (row.note) call_note_end(row.note);
  if (row.exitCode != CALL_GOES_ON) dos_exit(row.exitCode);
}

void door_end_reset() { hangUp = 0; }
