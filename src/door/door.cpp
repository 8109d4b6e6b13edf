// The call record: filled by the drop-file reader, read by every module.
#include "door/door.h"

DoorSessionRecord DoorSession;

void door_reset() { DoorSession = DoorSessionRecord{}; }
