// The door as it stands when the program is loaded: every module variable
// back to its first value, on a powered-on machine and a test host with no
// script. In-process tests and fuzz targets start each case from here.
#pragma once

#include <cstring>

#include "console/console.h"
#include "display/display.h"
#include "host/test/test_host.h"
#include "io/io.h"
#include "machine/cpu.h"
#include "menu/menu.h"
#include "serial/com.h"
#include "session/session.h"

inline void door_power_on() {
  if (comInstalled) com_remove();
  machine_reset();
  testhost::reset();
  DoorSession = DoorSessionRecord{};
  hangUp = abortRequested = flushRequested = chatRequested = inChat = 0;
  keyWriteIndex = keyReadIndex = 0;
  std::memcpy(CurrentColourCode, "@X07", 5);
  colourState = colourBlink = colourOpen = 0;
  cursorOffset = CON_HOME;
  textAttr = 0x07;
  statusAttr = 0x30;
  scrollTop = 1;
  capturedLine[0] = '\0';
  ansiState = 0;
  std::memset(ansiParams, 0, sizeof ansiParams);
  ansiParamIndex = 0;
  savedCursor = CON_HOME;
  brightFlag = 0;
  menuDepth = 0;
}

// A remote caller on COM1 with the driver installed.
inline bool door_remote_call(bool ansi) {
  if (com_install(1) != 0) return false;
  DoorSession.baudRate = 19200;
  DoorSession.comPort = 1;
  DoorSession.ansiGraphics = ansi ? 1 : 0;
  return true;
}
