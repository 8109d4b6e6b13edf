// DOOR32.SYS as boards write it, and finding a drop file by -D: rows of
// files in a scratch directory and what the door takes from them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/test/test_host.h"
#include "machine/dos.h"
#include "session/options.h"
#include "session/session.h"
#include "session_files.h"

namespace {

// A telnet caller on socket 7, node 3, as a board that fills every line.
const std::map<int, std::string> kDoor32 = {
    {1, "2"},  {2, "7"},   {3, "38400"}, {4, "Some BBS 1.0"}, {5, "12"}, {6, "John Smith"},
    {7, "Jo"}, {8, "100"}, {9, "45"},    {10, "1"},          {11, "3"}};

std::string door32(const std::map<int, std::string> &changes, int count = 11,
                   const char *eol = "\r\n") {
  std::map<int, std::string> lines = kDoor32;
  for (const auto &[n, text] : changes) lines[n] = text;
  return text_lines(lines, count, eol);
}

struct Door32Case {
  const char *label;
  std::string file;
  // What the door takes; port 0 is a local session.
  std::string name;
  int16_t ansi;
  int32_t seconds;
  uint16_t baud;
  int16_t port;
  std::string line;  // drop_caller_line's setting, "" for none
  int32_t node;      // DoorOptions.dropNode
};

class Door32Reader : public ::testing::TestWithParam<Door32Case> {
 protected:
  void SetUp() override {
    dos_reset();
    options_reset();
    DoorSession = DoorSessionRecord{};
  }
  TempDir dir;
};

TEST_P(Door32Reader, TakesTheCallFromItsLines) {
  const Door32Case &c = GetParam();
  std::string path = dir.write("door32.sys", c.file);
  ASSERT_EQ(read_door32_sys(path.c_str()), 0);
  EXPECT_EQ(DoorSession.callerName, c.name);
  EXPECT_EQ(DoorSession.ansiGraphics, c.ansi);
  EXPECT_EQ(DoorSession.endTime, c.seconds);
  EXPECT_EQ(DoorSession.baudRate, c.baud);
  EXPECT_EQ(DoorSession.comPort, c.port);
  char setting[32] = "";
  LineNeed need = LineNeed::Any;
  bool named = drop_caller_line(setting, sizeof setting, &need);
  EXPECT_EQ(named ? std::string(setting) : std::string(), c.line);
  bool handle = c.line.rfind("fd:", 0) == 0;
  bool serial = c.line.find(",raw") != std::string::npos;
  EXPECT_EQ(need == LineNeed::Socket, handle && !serial);
  EXPECT_EQ(need == LineNeed::Terminal, handle && serial);
  EXPECT_EQ(DoorOptions.dropNode, c.node);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Door32Reader,
    ::testing::Values(
        Door32Case{"telnet_socket", door32({}), "John Smith", 1, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"lf_line_ends", door32({}, 11, "\n"), "John Smith", 1, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"stops_at_line_10", door32({}, 10), "John Smith", 1, 2700, 38400, 1, "fd:7", 0},
        Door32Case{"stdio_handle", door32({{2, "-1"}}), "John Smith", 1, 2700, 38400, 1, "stdio", 3},
        Door32Case{"local_zero_zero", door32({{1, "0"}, {2, "0"}}), "John Smith", 1, 2700, 0, 0, "", 3},
        Door32Case{"local_with_socket", door32({{1, "0"}, {2, "12"}}), "John Smith", 1, 2700, 0, 0, "", 3},
        Door32Case{"serial_handle", door32({{1, "1"}, {2, "4"}}), "John Smith", 1, 2700, 38400, 1, "fd:4,raw", 3},
        Door32Case{"speed_zero_is_remote", door32({{3, "0"}}), "John Smith", 1, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"speed_kept", door32({{3, "19200"}}), "John Smith", 1, 2700, 19200, 1, "fd:7", 3},
        Door32Case{"alias_when_no_real_name", door32({{6, ""}}), "Jo", 1, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"emulation_0", door32({{10, "0"}}), "John Smith", 0, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"emulation_ascii_word", door32({{10, "ascii"}}), "John Smith", 0, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"emulation_ansi_word", door32({{10, "ANSI"}}), "John Smith", 1, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"emulation_avatar", door32({{10, "2"}}), "John Smith", 1, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"emulation_rip_word", door32({{10, "RIP"}}), "John Smith", 1, 2700, 38400, 1, "fd:7", 3},
        Door32Case{"node_line_blank", door32({{11, ""}}), "John Smith", 1, 2700, 38400, 1, "fd:7", 0},
        // What boards really write around the numbers.
        Door32Case{"byte_order_mark", "\xEF\xBB\xBF" + door32({}), "John Smith", 1, 2700, 38400, 1,
                   "fd:7", 3},
        Door32Case{"trailing_blanks_on_numbers",
                   door32({{1, "2 "}, {2, "7\t"}, {9, "45  "}, {11, "3 "}}), "John Smith", 1, 2700,
                   38400, 1, "fd:7", 3},
        // Comm type 0 with handle -1: local here; under a board that sets
        // SBBSNODE start-up puts the caller on standard input and output.
        Door32Case{"local_handle_minus_one", door32({{1, "0"}, {2, "-1"}}), "John Smith", 1, 2700,
                   0, 0, "", 3},
        Door32Case{"long_name_cut", door32({{6, std::string(60, 'N')}}), std::string(49, 'N'), 1,
                   2700, 38400, 1, "fd:7", 3},
        Door32Case{"mixed_line_ends",
                   "2\r\n7\n38400\r\nX\n1\r\nJohn Smith\nJo\r\n100\n45\r\n1\n3\r\n", "John Smith", 1,
                   2700, 38400, 1, "fd:7", 3}),
    [](const auto &info) { return std::string(info.param.label); });

struct Door32Bad {
  const char *label;
  std::string file;
  std::string why;  // drop_failure's text
};

class Door32Refused : public ::testing::TestWithParam<Door32Bad> {};

TEST_P(Door32Refused, FailsAsTheOtherReadersDo) {
  dos_reset();
  TempDir dir;
  std::string path = dir.write("DOOR32.SYS", GetParam().file);
  EXPECT_EQ(read_door32_sys(path.c_str()), 1);
  EXPECT_EQ(drop_failure(), GetParam().why);
  // Nothing is left open.
  std::string probe = dir.write("PROBE", "");
  int handle = dos_open(probe.c_str());
  EXPECT_EQ(handle, 0);
  dos_close(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Door32Refused,
    ::testing::Values(
        Door32Bad{"nine_lines", door32({}, 9),
                  "line 10: expected the terminal's graphics, but the file ends"},
        Door32Bad{"empty", "", "line 1: expected the comm type 0, 1 or 2, but the file ends"},
        Door32Bad{"handle_not_a_number", door32({{2, "socket"}}),
                  "line 2: expected the handle, a number, not \"socket\""},
        Door32Bad{"handle_with_junk", door32({{2, "7x"}}),
                  "line 2: expected the handle, a number, not \"7x\""},
        Door32Bad{"handle_empty", door32({{2, ""}}),
                  "line 2: expected the handle, a number, not \"\""},
        Door32Bad{"comm_type_3", door32({{1, "3"}}),
                  "line 1: expected the comm type 0, 1 or 2, not \"3\""},
        Door32Bad{"comm_type_negative", door32({{1, "-1"}}),
                  "line 1: expected the comm type 0, 1 or 2, not \"-1\""},
        // A first line that is no comm type: the file is not a DOOR32.SYS,
        // and nothing of it is shown.
        Door32Bad{"comm_type_word", door32({{1, "telnet"}}),
                  "line 1: expected the comm type 0, 1 or 2; line 1 is not a DOOR32.SYS's, so "
                  "nothing of the file is shown"},
        // A DOOR.SYS saved under the other name: not read as a local call
        // for a caller named after its line 6.
        Door32Bad{"door_sys_content", door_sys_file(),
                  "line 1: expected the comm type 0, 1 or 2; line 1 is not a DOOR32.SYS's, so "
                  "nothing of the file is shown"},
        Door32Bad{"password_file", door32({{1, "root:$y$j9T$s3cret:20000:0:99999:7:::"}}),
                  "line 1: expected the comm type 0, 1 or 2; line 1 is not a DOOR32.SYS's, so "
                  "nothing of the file is shown"},
        Door32Bad{"time_not_a_number", door32({{9, "lots"}}),
                  "line 9: expected the minutes left, a number, not \"lots\""},
        Door32Bad{"time_empty", door32({{9, ""}}),
                  "line 9: expected the minutes left, a number, not \"\""},
        Door32Bad{"node_not_a_number", door32({{11, "x"}}),
                  "line 11: expected the node number, not \"x\""},
        Door32Bad{"node_with_junk", door32({{11, "3rd"}}),
                  "line 11: expected the node number, not \"3rd\""}),
    [](const auto &info) { return std::string(info.param.label); });

// A file that cannot be opened says the system's reason, or what stands
// there instead of a file.
TEST(Door32Reader, CannotOpenSaysWhy) {
  dos_reset();
  TempDir dir;
  std::string missing = dir.path() + "/DOOR32.SYS";
  EXPECT_EQ(read_door32_sys(missing.c_str()), 1);
  EXPECT_STREQ(drop_failure(), "No such file or directory");
  dir.write("node/DOOR32.SYS/x", "");
  std::string directory = dir.path() + "/node/DOOR32.SYS";
  EXPECT_EQ(read_door32_sys(directory.c_str()), 1);
  EXPECT_STREQ(drop_failure(), "it is a directory, not a file");
}

struct FindCase {
  const char *label;
  std::vector<std::string> files;  // in the node directory
  std::string given;               // "" for the directory itself
  int32_t node;
  std::string found;  // the name found, "" for none
  std::string type;
};

class DropFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(DropFind, LooksCaseBlindInOrder) {
  const FindCase &c = GetParam();
  dos_reset();
  TempDir dir;
  for (const std::string &name : c.files) dir.write("node/" + name, "x\n");
  std::string given = dir.path() + "/node" + (c.given.empty() ? "" : "/" + c.given);
  char path[DOS_MAX_PATH];
  const DropFormat *format = nullptr;
  bool found = drop_find(given.c_str(), c.node, path, sizeof path, &format);
  if (c.found.empty()) {
    EXPECT_FALSE(found);
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(format->name, c.type);
  // The search path names what the board wrote, in any case.
  int handle = dos_open(path);
  EXPECT_GE(handle, 0) << path;
  dos_close(handle);
  EXPECT_EQ(std::string(path).substr(dir.path().size() + 6), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, DropFind,
    ::testing::Values(
        FindCase{"door32_first", {"DOOR.SYS", "door32.sys", "DORINFO1.DEF"}, "", 1, "DOOR32.SYS", "DOOR32.SYS"},
        FindCase{"mixed_case_door_sys", {"Door.Sys", "chain.txt"}, "", 1, "DOOR.SYS", "DOOR.SYS"},
        FindCase{"chain", {"chain.txt", "dorinfo1.def"}, "", 1, "CHAIN.TXT", "CHAIN.TXT"},
        FindCase{"dorinfo_of_node", {"dorinfo1.def", "Dorinfo3.Def"}, "", 3, "DORINFO3.DEF", "DORINFO1.DEF"},
        FindCase{"dorinfo_letter_above_9", {"DORINFO1.DEF", "DORINFOB.DEF"}, "", 11, "DORINFOB.DEF", "DORINFO1.DEF"},
        FindCase{"dorinfo1_fallback", {"DORINFO1.DEF"}, "", 4, "DORINFO1.DEF", "DORINFO1.DEF"},
        FindCase{"nothing_there", {"README"}, "", 1, "", ""},
        FindCase{"file_named", {"door32.sys", "door.sys"}, "door.sys", 1, "door.sys", "DOOR.SYS"},
        FindCase{"dorinfo_named", {"dorinfo2.def"}, "dorinfo2.def", 1, "dorinfo2.def", "DORINFO1.DEF"},
        FindCase{"trailing_slash", {"DOOR.SYS"}, "/", 1, "/DOOR.SYS", "DOOR.SYS"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
