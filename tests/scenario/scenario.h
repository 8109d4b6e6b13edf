// The scenario harness: runs the whole door from power-on on the test
// machine, in a temporary directory of fixture files, and collects what the
// sysop, the caller and the board would see.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/test/test_host.h"
#include "machine/uart.h"
#include "session_files.h"

struct ScenarioResult {
  int exitCode = -1;
  std::string printed;      // standard output
  std::string errors;       // standard error
  std::string caller[4];    // bytes the caller on COM1..COM4 received
  uint16_t screen[2000]{};  // the 80x25 page at exit
  int cursorRow = 0, cursorCol = 0;
  unsigned bells = 0;
  int32_t elapsed = 0;      // virtual seconds from start to exit
  bool dtr[4]{}, rts[4]{};
  unsigned dtrDrops[4]{};
  UartRegisters uart[4]{};
  uint8_t picMask = 0;
  bool vectorHooked[2]{};   // vectors 0x0B and 0x0C point at the driver
  std::string commands;     // programs run, one per line
  size_t stepsLeft = 0;     // script steps never reached
  std::vector<testhost::MarkSeen> marks;
  // What the door said of its call for the call log.
  std::string callCaller, callMenu, callEnd;
  std::vector<std::string> callMarks;  // the moments a recording marks
  int callNode = 0;

  // Row text, trailing blanks cut; control bytes as they are stored.
  std::string row(int r) const;
  uint8_t attr(int r, int c) const { return uint8_t(screen[r * 80 + c] >> 8); }
  char ch(int r, int c) const { return char(screen[r * 80 + c] & 0xFF); }
  // The whole text area, rows joined by '\n' with trailing blank rows cut.
  std::string text() const;
};

// script runs before the door starts: add test host steps, set wiring.
// The door runs in a fresh temporary directory holding files, and its
// exit, however it comes, ends the scenario.
ScenarioResult run_scenario(const Fixture &files,
                            const std::function<void()> &script = {},
                            int realTimeoutSeconds = 20);
