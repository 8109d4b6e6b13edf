// The door as it stands when the program is loaded: every module back to its
// first state, on a powered-on machine and a test host with no script.
// In-process tests and fuzz targets start each case from here.
#pragma once

#include "console/console.h"
#include "display/display.h"
#include "door/door.h"
#include "door_view.h"
#include "host/test/test_host.h"
#include "io/io.h"
#include "machine/cpu.h"
#include "menu/menu.h"
#include "serial/com.h"
#include "session/options.h"

// The driver goes first: removing it puts the machine's port, vector and
// PIC mask back before the machine itself is reset.
inline void door_power_on() {
  com_reset();
  machine_reset();
  testhost::reset();
  door_reset();
  io_reset();
  colour_reset();
  console_reset();
  menu_reset();
  options_reset();
}

// A remote caller on COM1 with the driver installed.
inline bool door_remote_call(bool ansi) {
  if (com_install(1) != 0) return false;
  call_set_speed(19200);
  DoorSession.comPort = 1;
  call_set_ansi(ansi ? 1 : 0);
  return true;
}
