// A program run from the menu in a remote call: the door's output and keys
// as the machine hands them to it.
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "machine/callnote.h"
#include "machine/dos.h"

static bool program_call_over() { return carrier_lost() != 0 || hangUp != 0; }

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
                                 program_put,             program_key,
                                 keys_give_back,          program_call_over};
  dos_set_program_hooks(&programHooks);
}
