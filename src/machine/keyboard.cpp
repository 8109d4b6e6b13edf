// The keyboard: a BIOS-style type-ahead of key codes from the host, read
// DOS-fashion (an extended key as 0 and then its scan code).
#include "machine/keyboard.h"

#include "host/host.h"
#include "machine/activity.h"
#include "machine/cpu.h"

static unsigned machineActivity;

void machine_note_activity() { ++machineActivity; }

unsigned machine_activity() { return machineActivity; }

static int heldKey = -1;     // a key taken from the host, not yet read
static int pendingScan = -1;  // second half of an extended key
static unsigned activityAtLastEmptyHit = ~0u;

static bool key_waiting() {
  if (pendingScan >= 0 || heldKey >= 0) return true;
  heldKey = host_key_read();
  return heldKey >= 0;
}

int kbd_hit() {
  cpu_entry();
  if (key_waiting()) return 1;
  // Nothing happened since the last empty look: the door is waiting.
  if (machineActivity == activityAtLastEmptyHit) {
    cpu_idle();
    if (key_waiting()) return 1;
  }
  activityAtLastEmptyHit = machineActivity;
  return 0;
}

int kbd_key_ready() { return key_waiting() ? 1 : 0; }

int kbd_getch() {
  while (!key_waiting()) cpu_idle();
  machine_note_activity();
  if (pendingScan >= 0) {
    int scan = pendingScan;
    pendingScan = -1;
    return scan;
  }
  int key = heldKey;
  heldKey = -1;
  if (key >= 0x100) {
    pendingScan = key & 0xFF;
    return 0;
  }
  return key;
}

void keyboard_reset() {
  heldKey = -1;
  pendingScan = -1;
  activityAtLastEmptyHit = ~0u;
  machineActivity = 0;
}

bool kbd_attended() { return host_local_console(); }
