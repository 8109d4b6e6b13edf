// The scenario harness itself: a door with no configuration ends at once,
// and scenarios run one after another in one process each start from
// power-on, whatever the one before left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "display/display.h"
#include "door_state.h"
#include "io/io.h"
#include "console/console.h"
#include "machine/dos.h"
#include "scenario.h"

namespace {

TEST(Harness, ReportsExitCodeAndStandardOutput) {
  ScenarioResult r = run_scenario({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.printed, "Can't open config file PELLORA.CFG\n");
}

// A remote ANSI call that passes through most of the door: colour codes
// and cursor moves on both screens, a typed line, a nested menu and PREV.
Fixture probe_board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 60, true)},
                 {"WELCOME.ANS", "plain @X1FWelcome\x1b[5;10H@X4Eback\r\n"},
                 {"MAIN.MNU", "M,MENU,MAIN\r\nT,TYPE,NEWS\r\nP,PREV\r\n"},
                 {"NEWS.ANS", "@X2Anews\r\n"}};
}

ScenarioResult run_probe() {
  return run_scenario(probe_board(), [] {
    for (const char *bytes : {"ab\r", "T", "\r", "M", "P", "P"}) testhost::caller_at_idle(bytes);
  });
}

// The same board without its MAIN menu: the call ends at once after the
// welcome screen, so the page at the end still holds what the start of
// the call drew, text written before any colour code included.
ScenarioResult run_welcome_probe() {
  Fixture f = probe_board();
  f.erase("MAIN.MNU");
  return run_scenario(f, [] { testhost::caller_at_idle("\r"); });
}

// A call that leaves the door in a state of its own: ended by a lost
// carrier 200 menus deep, the sysop's Ctrl-F pending, a screen that stops
// inside a colour code and inside an ANSI sequence, the cursor saved.
ScenarioResult run_messy_call() {
  Fixture f = probe_board();
  f["DOOR.SYS"] = door_sys("COM1:", 5, true, "SOMEONE ELSE");
  f["NEWS.ANS"] = "@X9Cblink\x1b[s\x1b[20;70H\x1b[7mx@X1";
  f["MAIN.MNU"] = "M,MENU,MAIN\r\nT,TYPE,NEWS\r\n";
  return run_scenario(f, [] {
    testhost::caller_at_idle("typed\r");
    testhost::caller_at_idle("T");
    testhost::caller_at_idle("\x1b[3;\r");
    for (int i = 0; i < 199; i++) testhost::caller_at_idle("M");
    testhost::key_at_idle(6);
    testhost::carrier_at_idle(false);
  });
}

// What a unit test may leave in this process: module state set by hand, a
// driver installed with bytes in its ring, every file handle taken.
void leave_state_behind() {
  door_power_on();
  ASSERT_TRUE(door_remote_call(false));
  testhost::caller_at_idle("left in the ring");
  cpu_idle();
  colour_puts("@X1");
  con_puts("\x1b[s\x1b[12;40H\x1b[5;33mmoved\x1b[2;");
  // The sysop's hot keys and a key waiting in the queue.
  for (int key : {int(KEY_CTRL_F), int(KEY_CTRL_C), int(KEY_F10), int('z')}) {
    testhost::key_at_idle(key);
    cpu_idle();
    poll_keyboard();
  }
  hangUp = 1;
  std::string probe = std::filesystem::temp_directory_path() / "pellora-harness-probe";
  std::ofstream(probe) << "x";
  for (int i = 0; i < DOS_MAX_FILES; i++) dos_open(probe.c_str());
  std::filesystem::remove(probe);
}

void expect_same(const ScenarioResult &a, const ScenarioResult &b) {
  EXPECT_EQ(a.exitCode, b.exitCode);
  EXPECT_EQ(a.printed, b.printed);
  for (int p = 0; p < 4; p++) EXPECT_EQ(a.caller[p], b.caller[p]) << "COM" << p + 1;
  EXPECT_EQ(a.text(), b.text());
  EXPECT_EQ(std::memcmp(a.screen, b.screen, sizeof a.screen), 0) << "the page's attributes";
  EXPECT_EQ(a.cursorRow, b.cursorRow);
  EXPECT_EQ(a.cursorCol, b.cursorCol);
  EXPECT_EQ(a.bells, b.bells);
  EXPECT_EQ(a.elapsed, b.elapsed);
  for (int p = 0; p < 4; p++) {
    EXPECT_EQ(a.dtr[p], b.dtr[p]);
    EXPECT_EQ(a.rts[p], b.rts[p]);
    EXPECT_EQ(a.dtrDrops[p], b.dtrDrops[p]);
    EXPECT_EQ(std::memcmp(&a.uart[p], &b.uart[p], sizeof a.uart[p]), 0) << "UART " << p;
  }
  EXPECT_EQ(a.picMask, b.picMask);
  EXPECT_EQ(a.vectorHooked[0], b.vectorHooked[0]);
  EXPECT_EQ(a.vectorHooked[1], b.vectorHooked[1]);
  EXPECT_EQ(a.commands, b.commands);
  EXPECT_EQ(a.stepsLeft, b.stepsLeft);
  EXPECT_EQ(a.marks.size(), b.marks.size());
  EXPECT_EQ(a.callCaller, b.callCaller);
  EXPECT_EQ(a.callMenu, b.callMenu);
  EXPECT_EQ(a.callEnd, b.callEnd);
}

TEST(Harness, NothingLeaksFromOneScenarioIntoTheNext) {
  ScenarioResult first = run_probe();
  ASSERT_EQ(first.exitCode, 0);
  ASSERT_EQ(first.stepsLeft, 0u);
  ASSERT_NE(first.caller[0].find("Hit ENTER: ab\r\n"), std::string::npos);
  ScenarioResult welcome = run_welcome_probe();
  ASSERT_EQ(welcome.exitCode, 99);
  ASSERT_EQ(welcome.row(1).substr(0, 6), "plain ");

  ScenarioResult messy = run_messy_call();
  ASSERT_EQ(messy.exitCode, 99);
  ASSERT_EQ(messy.stepsLeft, 0u) << "the messy call ended before its last step";
  {
    SCOPED_TRACE("after a call that ended deep in its menus");
    expect_same(first, run_probe());
    expect_same(welcome, run_welcome_probe());
  }
  for (auto probe : {run_probe, run_welcome_probe}) {
    leave_state_behind();
    SCOPED_TRACE("after module state left by hand");
    expect_same(probe == run_probe ? first : welcome, probe());
  }
}

}  // namespace
