// A hang-up while a program runs, through the real binary, as a modem's
// hang-up reaches a program: its terminal ends (its reads get end-of-file)
// and it gets SIGHUP, with a grace to save before anything is killed;
// the door itself is gone at once, however the board ends it, and what
// ignores the hang-up still ends after the grace. NetHack, hung up at a
// prompt, saves its game.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_call.h"

namespace {

using namespace program_test;

// A game at a prompt: SIGHUP only notes the hang-up and the read goes on,
// as NetHack's does; the terminal's end is what makes it save, which takes
// half a second. SIGTERM it shrugs off, so only SIGKILL, after the whole
// grace, could stop the save.
const char *SAVER =
    "import os, signal, time\n"
    "signal.signal(signal.SIGHUP, lambda *_: open('hup.seen', 'w').close())\n"
    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
    "open('saver.pid', 'w').write('%d\\n' % os.getpid())\n"
    "print('Really quit? [yn]', flush=True)\n"
    "while True:\n"
    "    try:\n"
    "        if not os.read(0, 64):\n"
    "            break\n"
    "    except OSError:\n"
    "        break\n"
    "time.sleep(0.5)\n"
    "open('save.tmp', 'w').write('saved\\n')\n"
    "os.rename('save.tmp', 'game.save')\n";

// Deaf to the hang-up and to SIGTERM, and never reads.
const char *DEAF =
    "#!/bin/sh\ntrap '' HUP TERM\necho $$ > deaf.pid\necho DEAF\n"
    "while :; do sleep 1; done\n";

enum class End { CallerHangsUp, BoardTermThenKill, BoardKillsTheGroup };

struct HangUp {
  const char *name;
  End end;
};

void PrintTo(const HangUp &row, std::ostream *os) { *os << row.name; }

const HangUp HANG_UPS[] = {
    {"CallerHangsUp", End::CallerHangsUp},
    // A board that gives a door a quarter second after SIGTERM.
    {"BoardTermThenKill", End::BoardTermThenKill},
    {"BoardKillsTheDoorsGroup", End::BoardKillsTheGroup},
};

// Ends the call as the row says; returns when the door has gone (its exit
// code, -2 for a signal).
int end_call(Call &call, End end) {
  pid_t door = call.door().pid();
  switch (end) {
    case End::CallerHangsUp:
      call.door().hang_up();
      break;
    case End::BoardTermThenKill:
      kill(door, SIGTERM);
      // The board's grace, a pause of its own: not a wait for the door.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      kill(door, SIGKILL);
      break;
    case End::BoardKillsTheGroup:
      kill(-door, SIGKILL);
      break;
  }
  return call.door().wait_exit(5000);
}

e2e::Launch launch_for(End end) {
  e2e::Launch how;
  how.ownGroup = end == End::BoardKillsTheGroup;
  return how;
}

class ProgramHangUp : public ::testing::TestWithParam<HangUp> {};

// The game back at its read after SIGHUP gets the terminal's end and has
// the time it needs to save, though the door is gone at once.
TEST_P(ProgramHangUp, AGameAtAPromptSavesBeforeAnythingIsKilled) {
  End end = GetParam().end;
  Call call(board("G,RUN,python3\tsaver.py\n", {{"saver.py", SAVER}}), launch_for(end));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("G");
  ASSERT_TRUE(call.see("Really quit? [yn]")) << call.seen();
  pid_t saver = e2e::read_pid_file(call.dir() + "/saver.pid");
  ASSERT_GT(saver, 0);
  auto left = Clock::now();
  int code = end_call(call, end);
  EXPECT_LT(ms_since(left), 1000);
  if (end == End::CallerHangsUp) {
    EXPECT_EQ(code, 99);
  }
  EXPECT_TRUE(e2e::wait_for_file(call.dir() + "/game.save", 5000)) << "the game was killed unsaved";
  EXPECT_TRUE(std::filesystem::exists(call.dir() + "/hup.seen"));
  EXPECT_TRUE(gone_within(saver, 5000));
}

// What shrugs off SIGHUP and SIGTERM alike still ends, after the grace.
TEST_P(ProgramHangUp, WhatIgnoresTheHangUpStillEnds) {
  End end = GetParam().end;
  Call call(board("D,RUN,./deaf.sh\n", {{"deaf.sh", DEAF}}), launch_for(end));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("D");
  ASSERT_TRUE(call.see("DEAF")) << call.seen();
  pid_t deaf = e2e::read_pid_file(call.dir() + "/deaf.pid");
  ASSERT_GT(deaf, 0);
  auto left = Clock::now();
  end_call(call, end);
  EXPECT_LT(ms_since(left), 1000);
  EXPECT_TRUE(gone_within(deaf, 8000));
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramHangUp, ::testing::ValuesIn(HANG_UPS),
                         [](const ::testing::TestParamInfo<HangUp> &info) {
                           return std::string(info.param.name);
                         });

// NetHack's files: its games' playground, where each game in progress has
// lock and level files whose first bytes are the game's process id.
const char *NETHACK = "/usr/games/nethack";
const char *PLAYGROUND = "/var/games/nethack";

bool playground_holds_game_of(pid_t pid) {
  DIR *dir = opendir(PLAYGROUND);
  if (dir == nullptr) return false;
  bool found = false;
  while (struct dirent *entry = readdir(dir)) {
    std::ifstream in(std::string(PLAYGROUND) + "/" + entry->d_name, std::ios::binary);
    int first = 0;
    if (in.read(reinterpret_cast<char *>(&first), sizeof first) && first == pid) found = true;
  }
  closedir(dir);
  return found;
}

// The real game, hung up at "Really quit?": it saves, and leaves no lock
// behind that would count against the board's players.
TEST(NetHackHangUp, AtReallyQuitTheGameIsSavedAndNoLockIsLeft) {
  if (access(NETHACK, X_OK) != 0) GTEST_SKIP() << "NetHack is not installed";
  std::string name = "pel" + std::to_string(getpid());
  std::string save = std::string(PLAYGROUND) + "/save/" + std::to_string(getuid()) + name + ".gz";
  std::filesystem::remove(save);
  std::string script =
      "#!/bin/sh\n"
      "NETHACKOPTIONS='!autopickup,pettype:none,role:Valkyrie,race:human,gender:female,"
      "align:neutral,!legacy,!news,!splash_screen'\n"
      "export NETHACKOPTIONS\necho $$ > game.pid\nexec " +
      std::string(NETHACK) + " -u " + name + "\n";
  Call call(board("N,RUN,./nethack.sh\n", {{"nethack.sh", script}}));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("N");
  pid_t game = e2e::read_pid_file(call.dir() + "/game.pid");
  ASSERT_GT(game, 0);
  ASSERT_TRUE(call.see("Dlvl:1", 15000)) << call.seen();
  // The game may still flush its input as it settles on a loaded machine:
  // the command is typed again (after an ESC that cancels a half-read one)
  // until the game asks.
  bool asked = false;
  for (int attempt = 0; attempt < 5 && !asked; attempt++) {
    if (attempt) call.type("\x1b");
    call.type("#quit\r");
    asked = call.see("Really quit?", 2000);
  }
  ASSERT_TRUE(asked) << call.seen();
  call.door().hang_up();
  EXPECT_EQ(call.door().wait_exit(5000), 99);
  EXPECT_TRUE(gone_within(game, 6000));
  EXPECT_TRUE(std::filesystem::exists(save)) << save;
  EXPECT_FALSE(playground_holds_game_of(game));
  std::filesystem::remove(save);
}

}  // namespace
