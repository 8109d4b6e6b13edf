// A small file opened again and again (the menu, at every key) is read from
// memory while it stays as it was, yet a change is always seen at the next
// open; a case-blind lookup is remembered while its directory stays as it
// was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/host.h"
#include "host/test/test_host.h"
#include "machine/dos.h"
#include "scenario.h"
#include "session_files.h"

namespace {

std::string read_all(const std::string &path) {
  int handle = dos_open(path.c_str());
  if (handle < 0) return "<missing>";
  std::string text;
  for (int c; (c = dos_getc(handle)) >= 0;) text += char(c);
  dos_close(handle);
  return text;
}

// Read system calls made by this process so far.
long long reads_made() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

// The door waits for its next key: whatever changed meanwhile counts.
void next_key_comes() { host_wait(host_clock()); }

// Files and directories whose last change is over a second old, as a
// board's menus are while callers use them.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

class DosCache : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    dos_reset();
  }
  void TearDown() override { dos_reset(); }
  TempDir dir;
};

TEST_F(DosCache, AnUnchangedFileIsNotReadAgainAndEveryChangeIsSeen) {
  std::string menu = dir.write("MAIN.MNU", "A,HELP\r\n");
  std::string big = dir.write("BIG.TXT", std::string(200000, 'x'));
  let_settle();
  EXPECT_EQ(read_all(menu), "A,HELP\n");
  long long before = reads_made();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(read_all(menu), "A,HELP\n");
  EXPECT_LT(reads_made() - before, 10) << "the unchanged menu was read from disk again";

  // Keys already taken in arrived before the change: the file as it was
  // serves them, and the next key from outside sees the change.
  dir.write("MAIN.MNU", "B,HELP\r\n");
  EXPECT_EQ(read_all(menu), "A,HELP\n");
  next_key_comes();
  EXPECT_EQ(read_all(menu), "B,HELP\n");
  // Same size, new content again within the same clock tick.
  dir.write("MAIN.MNU", "C,HELP\r\n");
  next_key_comes();
  EXPECT_EQ(read_all(menu), "C,HELP\n");
  dir.write("MAIN.MNU", "C,HELP\r\nQ,QUIT\r\n");
  next_key_comes();
  EXPECT_EQ(read_all(menu), "C,HELP\nQ,QUIT\n");
  std::filesystem::remove(menu);
  next_key_comes();
  EXPECT_EQ(read_all(menu), "<missing>");
  dir.write("MAIN.MNU", "D,HELP\r\n");
  next_key_comes();
  EXPECT_EQ(read_all(menu), "D,HELP\n");

  // A file too large to keep is read as a stream, whole.
  EXPECT_EQ(read_all(big).size(), 200000u);
  EXPECT_EQ(read_all(big).size(), 200000u);
}

// Several files open at once each read their own content, the cached and
// the streamed alike, even when more are open than the cache keeps.
TEST_F(DosCache, FilesOpenTogetherKeepTheirOwnContent) {
  std::string paths[6];
  for (int i = 0; i < 6; i++)
    paths[i] = dir.write("F" + std::to_string(i), std::string(3, char('a' + i)));
  let_settle();
  int handles[6];
  for (int i = 0; i < 6; i++) handles[i] = dos_open(paths[i].c_str());
  for (int round = 0; round < 3; round++)
    for (int i = 0; i < 6; i++) EXPECT_EQ(dos_getc(handles[i]), 'a' + i);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(dos_getc(handles[i]), -1);
    dos_close(handles[i]);
  }
  for (int i = 0; i < 6; i++) EXPECT_EQ(read_all(paths[i]), std::string(3, char('a' + i)));
}

TEST_F(DosCache, ACaseBlindLookupFollowsTheDirectory) {
  std::string lower = dir.write("menus/main.mnu", "lower\n");
  std::string menus = std::filesystem::path(lower).parent_path().string();
  let_settle();
  std::string asked = menus + "/MAIN.MNU";
  EXPECT_EQ(read_all(asked), "lower\n");
  EXPECT_EQ(read_all(asked), "lower\n");
  // An exact name that appears wins, and the lower-case one is found again
  // once it is gone.
  dir.write("menus/MAIN.MNU", "upper\n");
  next_key_comes();
  EXPECT_EQ(read_all(asked), "upper\n");
  std::filesystem::remove(menus + "/MAIN.MNU");
  next_key_comes();
  EXPECT_EQ(read_all(asked), "lower\n");
  std::filesystem::rename(lower, menus + "/Main.Mnu");
  next_key_comes();
  EXPECT_EQ(read_all(asked), "lower\n");
  std::filesystem::remove(menus + "/Main.Mnu");
  next_key_comes();
  EXPECT_EQ(read_all(asked), "<missing>");
}

}  // namespace

namespace {

// The menu is read afresh on every key in effect: a program run from it
// that rewrites it (same size, same second) changes what the next key does.
TEST(MenuAfresh, AMenuRewrittenByAProgramCountsAtTheNextKey) {
  Fixture f{{"PELLORA.CFG", config_for("DOOR.SYS")},
            {"DOOR.SYS", door_sys("COM1:", 60, false)},
            {"MAIN.MNU", "A,HELP\r\nR,RUN,./edit.sh\r\nQ,QUIT\r\n"},
            {"edit.sh", "#!/bin/sh\nprintf 'A,QUIT\\r\\nR,RUN,./edit.sh\\r\\nQ,HELP\\r\\n' > MAIN.MNU\n"}};
  ScenarioResult r = run_scenario(f, [] {
    let_settle();
    for (const char *key : {"A", "x", "R", "A"}) testhost::caller_at_idle(key);
    testhost::caller_at_idle("Q");  // the old menu's QUIT, now HELP
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stepsLeft, 1u) << "the second A did not quit";
  EXPECT_EQ(r.commands, "./edit.sh\n");
}

// A settled menu is looked up through an index of its content: each key
// still takes the first line that carries it, a line past a Ctrl-Z or a
// second line with the same key is never taken, and a menu rewritten by a
// program is looked up afresh at the next key.
TEST(MenuAfresh, AKeyInALongMenuTakesItsFirstLineBeforeAndAfterAChange) {
  std::string filler;
  for (int i = 0; i < 800; i++) filler += "1,HELP  a line that chooses nothing\r\n";
  std::string menu = "A,HELP\r\n" + filler + "Q,HELP\r\n" + filler +
                     std::string(249, 'L') + "Q,QUIT\r\n" +  // a piece that starts with Q
                     "Q,QUIT\r\nR,RUN,./edit.sh\r\n\x1aZ,QUIT\r\n";
  ASSERT_GT(menu.size(), 59000u);
  ASSERT_LT(menu.size(), 64000u) << "small enough to be kept in memory";
  Fixture f{{"PELLORA.CFG", config_for("DOOR.SYS")},
            {"DOOR.SYS", door_sys("COM1:", 60, false)},
            {"MAIN.MNU", menu},
            {"edit.sh", "#!/bin/sh\nprintf 'R,HELP\\r\\nZ,QUIT\\r\\n' > MAIN.MNU\n"}};
  ScenarioResult r = run_scenario(f, [] {
    let_settle();
    // Z only after the Ctrl-Z, Q first as HELP: neither ends the call.
    for (const char *key : {"Z", "Q", "q", "R", "Q"}) testhost::caller_at_idle(key);
    testhost::caller_at_idle("Z");  // the rewritten menu's QUIT
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stepsLeft, 0u) << "a key ended the call before the rewritten menu's Z";
  EXPECT_EQ(r.commands, "./edit.sh\n");
}

}  // namespace
