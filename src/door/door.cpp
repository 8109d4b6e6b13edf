// The call record: filled by the drop-file reader, read by every module.
#include "door/door.h"

#include "machine/dos.h"

// The machine ends the program itself on a hang-up it cannot hand to the
// door; the board must read the same code as for the door's own hang-up.
static_assert(int(EXIT_HANG_UP) == int(DOS_EXIT_HANG_UP));

DoorSessionRecord DoorSession;

void door_reset() { DoorSession = DoorSessionRecord{}; }
