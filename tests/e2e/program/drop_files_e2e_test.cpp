// The drop files a program from the menu gets, as the program sees them: a
// script prints what $PELLORA_DROPDIR holds, the directory's and files'
// modes and its locale; the files are written afresh for each program (the
// time left goes down between two), and the directory is gone after the
// call, however it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

const char kShow[] = R"SH(#!/bin/sh
d="$PELLORA_DROPDIR"
echo "DIR=[$d] BBSDEV=[$BBSDEV_DRP]"
echo "LANG=[$LANG] LC_ALL=[${LC_ALL-unset}] LC_CTYPE=[${LC_CTYPE-unset}]"
echo "MODE=[$(stat -c %a "$d")]"
for f in DOOR.SYS DOOR32.SYS CHAIN.TXT DORINFO1.DEF BBSDEV.DRP; do printf 'F%s ' "$(stat -c %a "$d/$f")"; done; echo
echo "D32=[$(sed -n 6p "$d/DOOR32.SYS" | tr -d '\r')|$(sed -n 9,11p "$d/DOOR32.SYS" | tr -d '\r' | tr '\n' '|')]"
echo "DSSEC=[$(sed -n 18p "$d/DOOR.SYS" | tr -d '\r')]"
echo "BB=[$(sed -n 6p "$d/BBSDEV.DRP")x$(sed -n 7p "$d/BBSDEV.DRP") $(sed -n 12p "$d/BBSDEV.DRP")]"
echo "END"
)SH";

Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 30, true, "ANN CALLER")},
                 {"MAIN.MNU", "W,RUN,./show.sh\r\nS,RUN,./wait.sh\r\nT,TYPE,NEWS\r\nQ,QUIT\r\n"},
                 {"NEWS.BBS", "News\r\n"},
                 {"show.sh", kShow},
                 {"wait.sh", "#!/bin/sh\necho READY\nexec sleep 30\n"}};
}

// Between "[" and "]" after the key.
std::string field(const std::string &text, const std::string &key, size_t from = 0) {
  size_t at = text.find(key + "=[", from);
  if (at == std::string::npos) return "?";
  at += key.size() + 2;
  return text.substr(at, text.find(']', at) - at);
}

bool leaves_nothing(const std::string &tmp) {
  for (const auto &entry : std::filesystem::directory_iterator(tmp))
    if (entry.path().filename().string().rfind("pellora-node", 0) == 0) return false;
  return true;
}

struct LineCase {
  const char *label;
  const char *suffix;
  const char *lang;
  const char *encoding;
  const char *cp437 = nullptr;  // PELLORA_CP437: the sysop says the program writes CP437
};

class DropFilesSeen : public ::testing::TestWithParam<LineCase> {};

TEST_P(DropFilesSeen, TheProgramReadsTheCallAsOfItsStart) {
  const LineCase &c = GetParam();
  TempDir tmp("drops");
  e2e::Launch how;
  how.args = {"-N", "4", "--log", "none"};
  how.env["TMPDIR"] = tmp.path();
  how.env["LC_ALL"] = "de_DE.UTF-8";  // the board's locale, never the program's
  how.env["LC_CTYPE"] = "de_DE.UTF-8";
  if (c.cp437) how.env["PELLORA_CP437"] = c.cp437;
  e2e::Door door(board(), c.suffix, how);
  ASSERT_TRUE(door.connected());
  door.read_until("]?");
  door.send("w");
  std::string first = door.read_until("END");
  std::string dir = field(first, "DIR");
  ASSERT_EQ(dir.rfind(tmp.path() + "/pellora-node4-", 0), 0u) << first;
  EXPECT_EQ(field(first, "BBSDEV"), dir + "/BBSDEV.DRP");
  EXPECT_EQ(field(first, "LANG"), c.lang);
  EXPECT_EQ(field(first, "LC_ALL"), "unset");
  EXPECT_EQ(field(first, "LC_CTYPE"), "unset");
  EXPECT_EQ(field(first, "MODE"), "700");
  EXPECT_NE(first.find("F600 F600 F600 F600 F600"), std::string::npos) << first;
  // DOOR32.SYS lines 6, 9, 10, 11: the caller, minutes left, ANSI, node.
  std::string d32 = field(first, "D32");
  EXPECT_TRUE(d32 == "ANN CALLER|29|1|4|" || d32 == "ANN CALLER|30|1|4|") << d32;
  EXPECT_EQ(field(first, "BB"), std::string("80x25 ") + c.encoding);
  int secondsFirst = std::stoi(field(first, "DSSEC"));
  EXPECT_LE(secondsFirst, 1800);
  EXPECT_GT(secondsFirst, 1700);
  // The next program's files are written when it starts.
  size_t mark = door.read_until("]?", first.size()).size();
  // A pause, not a wait: a second of the call must pass for fewer seconds left.
  usleep(1200 * 1000);
  door.send("w");
  std::string both = door.read_until("END", mark);
  int secondsNext = std::stoi(field(both, "DSSEC", mark));
  EXPECT_LT(secondsNext, secondsFirst) << both;
  EXPECT_EQ(field(both, "DIR", mark), dir) << "one directory for the call";
  door.read_until("]?", both.size());
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(leaves_nothing(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Lines, DropFilesSeen,
                         ::testing::Values(LineCase{"Raw", ",raw", "C", "CP437"},
                                           LineCase{"Utf8", ",raw,utf8", "C.UTF-8", "UTF-8"},
                                           // Carried as CP437: its locale and its drop
                                           // files say the terminal it is given.
                                           LineCase{"Utf8Cp437Program", ",raw,utf8", "C", "CP437",
                                                    "./show.sh"}),
                         [](const auto &info) { return std::string(info.param.label); });

// However the call ends, the directory goes with it.
struct EndCase {
  const char *label;
  bool inProgram;  // the end comes while a program runs
  int signal;      // 0: the caller hangs up, or types OFF
  int exitCode;
  bool off = false;  // OFF at a prompt, then a menu key
};

class DropFilesGone : public ::testing::TestWithParam<EndCase> {};

TEST_P(DropFilesGone, WhenTheCallEnds) {
  const EndCase &c = GetParam();
  TempDir tmp("drops");
  e2e::Launch how;
  how.args = {"--log", "none"};
  how.env["TMPDIR"] = tmp.path();
  e2e::Door door(board(), ",raw", how);
  ASSERT_TRUE(door.connected());
  door.read_until("]?");
  door.send("w");
  std::string seen = door.read_until("END");
  std::string dir = field(seen, "DIR");
  ASSERT_TRUE(std::filesystem::exists(dir)) << seen;
  door.read_until("]?", seen.size());
  if (c.inProgram) {
    door.send("s");
    door.read_until("READY", seen.size());
  }
  if (c.off) {
    door.send("t");
    door.read_until("ENTER", seen.size());
    door.send("OFF\r");
    door.send("x");
  } else if (c.signal) {
    kill(door.pid(), c.signal);
  } else {
    door.hang_up();
  }
  EXPECT_EQ(door.wait_exit(), c.exitCode);
  // A door killed outright leaves the removal to its janitor, a moment later.
  e2e::wait_until([&] { return !std::filesystem::exists(dir); }, 5000);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(leaves_nothing(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DropFilesGone,
    ::testing::Values(EndCase{"HangUpAtTheMenu", false, 0, 99},
                      EndCase{"HangUpInAProgram", true, 0, 99},
                      EndCase{"SigtermAtTheMenu", false, SIGTERM, 99},
                      EndCase{"SigtermInAProgram", true, SIGTERM, 99},
                      EndCase{"SighupAtTheMenu", false, SIGHUP, 99},
                      EndCase{"OffAtAPrompt", false, 0, 99, true},
                      // A board that kills the door (SIGKILL after its patience).
                      EndCase{"SigkillAtTheMenu", false, SIGKILL, -2},
                      EndCase{"SigkillInAProgram", true, SIGKILL, -2}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace

namespace {

// A door started from the menu by a one-line script runs as under a board:
// this door itself, reading the DOOR32.SYS written for it, talks to the
// caller through the menu's program and ends back at the menu.
TEST(DropFilesUsed, ADoorStartedFromTheMenuReadsItsDoor32Sys) {
  Fixture files = board();
  files["MAIN.MNU"] = "D,RUN,./inner.sh\r\nQ,QUIT\r\n";
  files["inner.sh"] = std::string("#!/bin/sh\ncd inner && exec ") + PELLORA_BINARY +
                      " -D \"$PELLORA_DROPDIR/DOOR32.SYS\" --log none\n";
  files["inner/MAIN.MNU"] = "Q,QUIT\r\n";
  files["inner/MAIN.BBS"] = "Inner door\r\n";
  TempDir tmp("drops");
  e2e::Launch how;
  how.args = {"--log", "none"};
  how.env["TMPDIR"] = tmp.path();
  e2e::Door door(files, ",raw", how);
  ASSERT_TRUE(door.connected());
  size_t mark = door.read_until("]?").size();
  door.send("d");
  std::string seen = door.read_until("Inner door", mark);
  ASSERT_NE(seen.find("Inner door", mark), std::string::npos) << seen.substr(mark);
  // The inner door counts the time the outer one left it.
  seen = door.read_until("]?", mark);
  EXPECT_TRUE(seen.find("with 29 remaining", mark) != std::string::npos ||
              seen.find("with 30 remaining", mark) != std::string::npos)
      << seen.substr(mark);
  mark = seen.size();
  door.send("q");
  seen = door.read_until("Enter Selection - [ D Q ]?", mark);
  ASSERT_NE(seen.find("Enter Selection - [ D Q ]?", mark), std::string::npos) << seen.substr(mark);
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
