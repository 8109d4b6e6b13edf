// PELLORA.CFG: its line reader, and load_config on the paths that return to
// the program entry (the drop-file failure ends the program; see
// startup_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door_state.h"
#include "host/test/test_host.h"
#include "machine/dos.h"
#include "serial/com.h"
#include "session/session.h"
#include "session_files.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door_power_on();
    testhost::set_exit_hook(report_exit);
  }
  void TearDown() override {
    testhost::set_exit_hook(nullptr);
    dos_reset();
  }

  // load_config ends the program when the drop file cannot be read; here
  // that takes the whole test binary down, so say why before it goes.
  static void report_exit(int code) {
    std::fprintf(stderr, "load_config ended the test process with code %d\n",
                 code);
  }

  // The handle a fresh open gets: 0 unless something was left open.
  int next_handle() {
    std::string probe = dir.write("PROBE", "");
    int handle = dos_open(probe.c_str());
    // The probe is closed again, so the check holds no handle itself and can be repeated in a
    // loop.
    dos_close(handle);
    return handle;
  }

  // A configuration whose line 3 is this scratch directory, as a Linux
  // path the door upper-cases and still finds.
  std::string config(const std::string &type) const {
    return "Test board\r\nThe Sysop\r\n" + dir.path() + "\r\n" + type + "\r\n";
  }

  int load(const std::string &cfg) {
    std::string path = dir.write("PELLORA.CFG", cfg);
    return load_config(path.c_str());
  }

  TempDir dir;
};

TEST_F(ConfigTest, ReadsContentLines) {
  const std::string a81(81, 'A');
  // The reader works in pieces of at most 81 characters, each trimmed and tested for a comment on
  // its own. So 100 characters give 81 and 19; x, 80 blanks and y give x and y, as the first piece
  // is x plus all the blanks; and ;B after 81 characters is dropped as a comment. A line of
  // exactly 81 leaves no empty piece behind.
  struct {
    const char *label;
    std::string content;
    std::vector<std::string> lines;
  } const cases[] = {
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"CR LF, no final line end", "one\r\ntwo", {"one", "two"}},
      {"blanks at both ends", " \t one  two \t\v\f\r\n", {"one  two"}},
      {"blank lines and comments skipped",
       "\n   \n\t\n;c\n  \t; c2\none ; not a comment\n",
       {"one ; not a comment"}},
      {"bytes 128..255 are not blank", "\xA0name\xFF \n\xFF\n",
       {"\xA0name\xFF", "\xFF"}},
      {"100 characters make two lines", a81 + std::string(19, 'B') + "\n",
       {a81, std::string(19, 'B')}},
      {"81 characters then LF", a81 + "\nnext\n", {a81, "next"}},
      {"81 characters then CR LF", a81 + "\r\nnext\r\n", {a81, "next"}},
      {"piece cut inside blanks", "x" + std::string(80, ' ') + "y\n",
       {"x", "y"}},
      {"rest of a long line read as a comment", a81 + ";B\nC\n", {a81, "C"}},
      {"Ctrl-Z ends the file", std::string("one\ntw\x1A") + "o\nthree\n",
       {"one", "tw"}},
      {"empty file", "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = dir.write("LINES.CFG", c.content);
    int handle = dos_open(path.c_str());
    ASSERT_EQ(handle, 0);
    std::vector<std::string> got;
    while (char *line = read_config_line(handle)) got.push_back(line);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(next_handle(), 0) << "the file was not closed at its end";
  }
}

// Line 3 may be any directory form a sysop writes; each must find the file.
TEST_F(ConfigTest, Line3Forms) {
  const std::string root = dir.path();
  // An absolute directory of exactly 81 characters: longer than DOS ever
  // allowed, the longest the line reader returns.
  std::string deep = root + "/";
  while (deep.size() < 81) deep += "d";
  deep.resize(81);
  testhost::set_drive_root('C', root);
  struct {
    std::string line3, dropDir;
  } const cases[] = {
      {root, root},
      {root + "\\", root},
      {root + "/", root},
      {"  " + root + " \t", root},
      {"c:\\bbs", root + "/BBS"},
      {"C:\\BBS\\", root + "/bbs"},
      {"c:bbs", root + "/Bbs"},
      {deep, deep},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line3);
    // The three spellings match the same search, so one left from an earlier pass could be found
    // in place of the one made below.
    std::filesystem::remove_all(root + "/BBS");
    std::filesystem::remove_all(root + "/bbs");
    std::filesystem::remove_all(root + "/Bbs");
    std::filesystem::create_directories(c.dropDir);
    // The unnamed stream closes at the end of this statement, so the file is written out before
    // load opens it. COM0: makes the call local, so no comm driver is needed.
    std::ofstream(c.dropDir + "/DOOR.SYS", std::ios::binary)
        << door_sys_file({{1, "COM0:"}});
    DoorSession = DoorSessionRecord{};
    EXPECT_EQ(load("Board\nSysop\n" + c.line3 + "\nDOOR.SYS\n"), 0);
    EXPECT_STREQ(DoorSession.callerName, "JOHN SMITH");
    EXPECT_EQ(testhost::printed(), "");
    std::filesystem::remove(c.dropDir + "/DOOR.SYS");
  }
}

// All three drop files are present, each with a different caller, so the name in DoorSession tells
// which reader ran. In DORINFO1.DEF only the first name is changed, hence DORINFO SMITH.
TEST_F(ConfigTest, Line4ChoosesTheReader) {
  dir.write("CHAIN.TXT", chain_txt({{2, "CHAIN CALLER"}, {21, "0"}}));
  dir.write("door.sys", door_sys_file({{1, "COM0"}, {10, "DOOR CALLER"}}));
  dir.write("Dorinfo1.Def", dorinfo_def({{4, "COM0"}, {7, "DORINFO"}}));
  struct {
    const char *line4, *name;
  } const cases[] = {
      {"CHAIN.TXT", "CHAIN CALLER"},    {"chain.txt", "CHAIN CALLER"},
      {"DOOR.SYS", "DOOR CALLER"},      {"Door.Sys", "DOOR CALLER"},
      {"dorinfo1.def", "DORINFO SMITH"}, {"  DORINFO1.DEF\t", "DORINFO SMITH"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line4);
    DoorSession = DoorSessionRecord{};
    EXPECT_EQ(load(config(c.line4)), 0);
    EXPECT_STREQ(DoorSession.callerName, c.name);
    // load_config stops at its fourth content line, before read_config_line has returned the null
    // at which it closes the file, so the handle must be closed without that.
    EXPECT_EQ(next_handle(), 0) << "the configuration was left open";
  }
  EXPECT_EQ(testhost::printed(), "");
}

TEST_F(ConfigTest, UnknownBbsType) {
  dir.write("DOOR.SYS", door_sys_file());
  for (const char *line4 :
       {"DOOR", "DOOR.SY", "X\\DOOR.SYS", "DOOR.SYS ;comment", "DORINFO2.DEF",
        "DOOR.SYS.", "CHAIN.TXT CHAIN.TXT"}) {
    SCOPED_TRACE(line4);
    testhost::reset();
    EXPECT_EQ(load(config(line4)), 1);
    EXPECT_EQ(testhost::printed(), "Unknown BBS type.\n");
    EXPECT_EQ(next_handle(), 0) << "the configuration was left open";
  }
}

TEST_F(ConfigTest, MissingConfiguration) {
  std::string path = dir.path() + "/NOPE.CFG";
  EXPECT_EQ(load_config(path.c_str()), 1);
  EXPECT_EQ(testhost::printed(), "Can't open config file " + path + "\n");
}

TEST_F(ConfigTest, FewerThanFourContentLines) {
  // Only content lines count: the fourth file has six lines, but blanks and the comment leave
  // three. In the last, Ctrl-Z ends the file before DOOR.SYS; it is written in octal because a hex
  // escape would swallow the D that follows.
  const char *configs[] = {
      "", "one\n", "one\ntwo\n", "one\n\n; three?\ntwo\n   \nthree\n",
      "one\ntwo\nthree\n\032DOOR.SYS\n",
  };
  for (const char *cfg : configs) {
    SCOPED_TRACE(cfg);
    testhost::reset();
    std::string path = dir.write("PELLORA.CFG", cfg);
    EXPECT_EQ(load_config(path.c_str()), 1);
    EXPECT_EQ(testhost::printed(), "Error reading " + path + "\n");
    EXPECT_EQ(next_handle(), 0);
  }
}

// The time left is capped at one day before the clock is added.
TEST_F(ConfigTest, EndTimeIsCappedAtOneDay) {
  // The last row would expose a 32-bit wrap: 2147483648 would turn into INT32_MIN, 4294967296 into
  // 0 and -4294967297 into -1. Clamping keeps the sign, and then the cap of 86400 applies.
  // Negative times are not raised to 0.
  struct {
    const char *line16;
    int32_t secondsLeft;
  } const cases[] = {
      {"86400", 86400}, {"86401", 86400},      {"-120", -120},
      {"0", 0},         {"2147483647", 86400}, {"-2147483648", INT32_MIN},
      // Past 32 bits the number is capped before the day's cap applies.
      {"2147483648", 86400}, {"4294967296", 86400}, {"-4294967297", INT32_MIN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line16);
    dir.write("CHAIN.TXT", chain_txt({{16, c.line16}, {21, "0"}}));
    EXPECT_EQ(load(config("CHAIN.TXT")), 0);
    EXPECT_EQ(DoorSession.endTime,
              s32_add(c.secondsLeft, testhost::START_CLOCK));
  }
}

TEST_F(ConfigTest, LocalSessionInstallsNoDriver) {
  dir.write("DOOR.SYS", door_sys_file({{1, "COM0:"}}));
  EXPECT_EQ(load(config("DOOR.SYS")), 0);
  EXPECT_EQ(DoorSession.comPort, 0);
  EXPECT_EQ(DoorSession.baudRate, 0);
  EXPECT_EQ(comInstalled, 0);
}

// A refused port returns 1 to the caller, where an unreadable drop file would end the program, so
// no driver may stay marked as installed and no file may stay open.
TEST_F(ConfigTest, RefusedPortReportsTheDriver) {
  dir.write("DOOR.SYS", door_sys_file({{1, "COM5:"}}));
  EXPECT_EQ(load(config("DOOR.SYS")), 1);
  EXPECT_EQ(testhost::printed(), "Can't install comm driver.\n");
  EXPECT_EQ(comInstalled, 0);
  EXPECT_EQ(next_handle(), 0) << "a file was left open";
}

}  // namespace
