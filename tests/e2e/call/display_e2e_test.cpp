// The real binary showing display files to a caller on a raw loopback line:
// the bytes that arrive over the socket are the file as the translator and
// the line-feed rule make it, nothing lost or reordered on the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "display_stream.h"
#include "e2e_util.h"
#include "session_files.h"

namespace {

// ANSI art with colour codes on every line, long enough that the socket
// pushes back on the door many times over.
std::string generated_art(size_t size) {
  std::mt19937 random(7);
  const char hex[] = "0123456789ABCDEF";
  std::string art;
  while (art.size() < size) {
    art += std::string("@X") + hex[random() & 15] + hex[random() & 15];
    art += "\x1b[" + std::to_string(random() % 24 + 1) + ";1H";
    for (int i = 0; i < 70; i++) art += char(0xB0 + random() % 4);
    art += (random() & 1) ? "\r\n" : "\n";
  }
  return art;
}

struct Screen {
  const char *name;
  std::string file;
};

class DisplayEndToEnd : public ::testing::TestWithParam<Screen> {};

TEST_P(DisplayEndToEnd, TypeEntryArrivesByteForByte) {
  const Screen &s = GetParam();
  ASSERT_GT(s.file.size(), 500u);
  e2e::Door door({{"PELLORA.CFG", config_for("DOOR.SYS")},
                  {"DOOR.SYS", door_sys("COM1:", 60, true)},
                  {"MAIN.MNU", "T,TYPE,ART\r\nQ,QUIT\r\n"},
                  {"ART.ANS", s.file}},
                 ",raw");
  ASSERT_TRUE(door.connected());
  size_t menu = door.read_until("]?").find("]?");
  ASSERT_NE(menu, std::string::npos) << "no menu";
  door.send("T");
  const std::string &seen = door.read_until("Hit ENTER: ", menu);
  size_t pause = seen.find("Hit ENTER: ", menu);
  ASSERT_NE(pause, std::string::npos) << "no pause after the screen";
  std::string expected = "\r\n\x1b[2J" + expected_display_stream(s.file);
  std::string got = seen.substr(menu + 2, pause - menu - 2);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  door.send("\rQ");
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DisplayEndToEnd,
    ::testing::Values(Screen{"MMENU", read_display_sample("MMENU.ANS")},
                      Screen{"bs_alove", read_display_sample("bs-alove.ans")},
                      Screen{"MAINMENU", read_display_sample("MAINMENU.ANS")},
                      Screen{"GeneratedWithCodes", generated_art(256 << 10)}),
    [](const auto &info) { return std::string(info.param.name); });

// A display file that reads as a regular file yet waits for data, as
// /proc/kmsg does: the door shows what it has and goes on, so the caller's
// hang-up ends the call at once instead of when the board kills the door.
TEST(DisplayEndToEndWaiting, AFileThatWaitsForDataDoesNotHideAHangUp) {
  int probe = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
  if (probe < 0) GTEST_SKIP() << "/proc/kmsg cannot be read here";
  close(probe);
  e2e::Door door({{"PELLORA.CFG", config_for("DOOR.SYS")},
                  {"DOOR.SYS", door_sys("COM1:", 60, true)},
                  {"MAIN.MNU", "T,TYPE,KMSG\r\nQ,QUIT\r\n"}},
                 ",raw");
  ASSERT_TRUE(door.connected());
  ASSERT_EQ(symlink("/proc/kmsg", (door.dir() + "/KMSG.BBS").c_str()), 0);
  ASSERT_NE(door.read_until("]?").find("]?"), std::string::npos) << "no menu";
  door.send("T");
  // The caller hangs up a moment into the wait for the file's data, which
  // shows nothing on the line to wait on: a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto left = std::chrono::steady_clock::now();
  door.hang_up();
  EXPECT_EQ(door.wait_exit(5000), 99);
  EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(2));
}


// A drive letter in a menu's file name stands for the directory its
// PELLORA_DRIVE_x names, "/" when it is unset or empty; a longer name or
// another letter's variable is no setting of it.
struct DriveCase {
  const char *name;
  std::vector<std::pair<std::string, bool>> vars;  // name, true: the art's directory
  bool shown;
};

class DriveLetterEndToEnd : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveLetterEndToEnd, TypeOfADrivePathReadsTheNamedDirectory) {
  const DriveCase &c = GetParam();
  TempDir art("e2e");
  write_files(art.path(), {{"PIC.ANS", "ART FROM DRIVE C\r\n"}});
  e2e::Launch how;
  for (const auto &[name, isArt] : c.vars) how.env[name] = isArt ? art.path() : "";
  e2e::Door door({{"PELLORA.CFG", config_for("DOOR.SYS")},
                  {"DOOR.SYS", door_sys("COM1:", 60, true)},
                  {"MAIN.MNU", "T,TYPE,C:\\PIC\r\nQ,QUIT\r\n"}},
                 ",raw", how);
  ASSERT_TRUE(door.connected());
  size_t menu = door.read_until("]?").find("]?");
  ASSERT_NE(menu, std::string::npos) << "no menu";
  door.send("T");
  const std::string &seen = door.read_until(c.shown ? "Hit ENTER: " : "]?", menu + 2);
  EXPECT_EQ(seen.find("ART FROM DRIVE C", menu) != std::string::npos, c.shown);
  ASSERT_NE(seen.find(c.shown ? "Hit ENTER: " : "]?", menu + 2), std::string::npos)
      << "the door did not answer the key";
  door.send(c.shown ? "\rQ" : "Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, DriveLetterEndToEnd,
    ::testing::Values(
        DriveCase{"Named", {{"PELLORA_DRIVE_C", true}}, true},
        DriveCase{"NamedBesideALongerName",
                  {{"PELLORA_DRIVE_CX", false}, {"PELLORA_DRIVE_C", true}, {"PELLORA_DRIVE_B", false}},
                  true},
        DriveCase{"OnlyALongerName", {{"PELLORA_DRIVE_CX", true}}, false},
        DriveCase{"OnlyAnotherLetter", {{"PELLORA_DRIVE_D", true}}, false},
        DriveCase{"Empty", {{"PELLORA_DRIVE_C", false}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
