// The three drop-file readers, run on real files in a scratch directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door_state.h"
#include "host/test/test_host.h"
#include "machine/dos.h"
#include "session/options.h"
#include "session/session.h"
#include "samples.h"
#include "session_files.h"

namespace {

enum class Format { Chain, DoorSys, Dorinfo };

struct Fields {
  std::string name;
  int16_t ansi;
  int32_t seconds;
  uint16_t baud;
  int16_t port;
};

const Fields kJohn{"JOHN SMITH", 1, 3600, 19200, 1};

Fields john_but(void (*change)(Fields &)) {
  Fields f = kJohn;
  change(f);
  return f;
}

struct ReaderCase {
  const char *label;
  Format format;
  std::map<int, std::string> lines;
  int count;  // 0: the format's own length
  Fields expect;
  const char *eol = "\r\n";
};

std::string build(Format format, const std::map<int, std::string> &lines,
                  int count, const char *eol) {
  switch (format) {
    case Format::Chain:
      return chain_txt(lines, count ? count : 21, eol);
    case Format::DoorSys:
      return door_sys_file(lines, count ? count : 20, eol);
    case Format::Dorinfo:
      return dorinfo_def(lines, count ? count : 12, eol);
  }
  return {};
}

int read_drop(Format format, const std::string &path) {
  switch (format) {
    case Format::Chain:
      return read_chain_txt(path.c_str());
    case Format::DoorSys:
      return read_door_sys(path.c_str());
    case Format::Dorinfo:
      return read_dorinfo(path.c_str());
  }
  return -1;
}

const std::string k60(60, 'N');
const std::string k49(49, 'N');
const std::string k90 = std::string(81, 'L') + "ONG LINE!";

class DropFileTest : public ::testing::Test {
 protected:
  void SetUp() override { door_power_on(); }
  void TearDown() override { dos_reset(); }

  // A reader that left its file open would push the next handle up.
  void expect_all_closed() {
    std::string probe = dir.write("PROBE", "");
    int handle = dos_open(probe.c_str());
    EXPECT_EQ(handle, 0) << "a drop file was left open";
    dos_close(handle);
  }

  void expect_fields(const Fields &f) {
    EXPECT_EQ(std::string(DoorSession.callerName), f.name);
    EXPECT_EQ(DoorSession.ansiGraphics, f.ansi);
    EXPECT_EQ(DoorSession.endTime, f.seconds);
    EXPECT_EQ(DoorSession.baudRate, f.baud);
    EXPECT_EQ(DoorSession.comPort, f.port);
  }

  TempDir dir;
};

const ReaderCase kReadable[] = {
    // CHAIN.TXT
    {"chain", Format::Chain, {}, 0, kJohn},
    {"chain LF only", Format::Chain, {}, 0, kJohn, "\n"},
    {"chain time with fraction", Format::Chain, {{16, "3600.000"}}, 0, kJohn},
    {"chain time with blanks", Format::Chain, {{16, "   2259.58"}}, 0,
     john_but([](Fields &f) { f.seconds = 2259; })},
    {"chain negative time", Format::Chain, {{16, "-120"}}, 0,
     john_but([](Fields &f) { f.seconds = -120; })},
    {"chain time past 32 bits is capped", Format::Chain, {{16, "99999999999"}}, 0,
     john_but([](Fields &f) { f.seconds = INT32_MAX; })},
    {"chain time 2^31 is capped", Format::Chain, {{16, "2147483648"}}, 0,
     john_but([](Fields &f) { f.seconds = INT32_MAX; })},
    {"chain time 2^32 is capped", Format::Chain, {{16, "4294967296"}}, 0,
     john_but([](Fields &f) { f.seconds = INT32_MAX; })},
    {"chain time below -2^31 is capped", Format::Chain, {{16, "-99999999999"}}, 0,
     john_but([](Fields &f) { f.seconds = INT32_MIN; })},
    {"chain time -2^31 stands", Format::Chain, {{16, "-2147483648"}}, 0,
     john_but([](Fields &f) { f.seconds = INT32_MIN; })},
    {"chain speed past 32 bits is capped first", Format::Chain, {{20, "99999999999"}}, 0,
     john_but([](Fields &f) { f.baud = 65535; })},
    {"chain ansi with blank", Format::Chain, {{14, "1 "}}, 0,
     john_but([](Fields &f) { f.ansi = 0; })},
    {"chain ansi 01", Format::Chain, {{14, "01"}}, 0,
     john_but([](Fields &f) { f.ansi = 0; })},
    {"chain local", Format::Chain, {{20, "300"}, {21, "0"}}, 0,
     john_but([](Fields &f) { f.baud = 0, f.port = 0; })},
    {"chain speed low 16 bits", Format::Chain, {{20, "70000"}}, 0,
     john_but([](Fields &f) { f.baud = 4464; })},
    {"chain port low 16 bits", Format::Chain, {{21, "65538"}}, 0,
     john_but([](Fields &f) { f.port = 2; })},
    {"chain port 65536 is local", Format::Chain, {{21, "65536"}}, 0,
     john_but([](Fields &f) { f.baud = 0, f.port = 0; })},
    {"chain long name", Format::Chain, {{2, k60}}, 0,
     john_but([](Fields &f) { f.name = k49; })},
    {"chain name keeps blanks", Format::Chain, {{2, " JOHN  "}}, 0,
     john_but([](Fields &f) { f.name = " JOHN  "; })},
    {"chain 90-character line moves fields down", Format::Chain,
     {{1, k90}, {13, "1"}, {14, "0"}, {15, "1800"}, {19, "2400"}, {20, "3"}},
     21, {"ONG LINE!", 1, 1800, 2400, 3}},
    {"chain extra lines ignored", Format::Chain, {{22, "\x1A"}, {23, "x"}}, 30,
     kJohn},

    // DOOR.SYS
    {"door.sys", Format::DoorSys, {}, 0, kJohn},
    {"door.sys LF only", Format::DoorSys, {}, 0, kJohn, "\n"},
    {"door.sys port without colon", Format::DoorSys, {{1, "COM2"}}, 0,
     john_but([](Fields &f) { f.port = 2; })},
    {"door.sys COM0 is local", Format::DoorSys, {{1, "COM0:"}}, 0,
     john_but([](Fields &f) { f.baud = 0, f.port = 0; })},
    {"door.sys COM5 kept for the driver to refuse", Format::DoorSys,
     {{1, "COM5:"}}, 0, john_but([](Fields &f) { f.port = 5; })},
    {"door.sys bare COM", Format::DoorSys, {{1, "COM"}}, 0,
     john_but([](Fields &f) { f.port = '\n' - '0'; })},
    {"door.sys NGR", Format::DoorSys, {{20, "NGR"}}, 0, kJohn},
    {"door.sys NG", Format::DoorSys, {{20, "NG"}}, 0,
     john_but([](Fields &f) { f.ansi = 0; })},
    {"door.sys 7E", Format::DoorSys, {{20, "7E"}}, 0,
     john_but([](Fields &f) { f.ansi = 0; })},
    {"door.sys lower-case gr", Format::DoorSys, {{20, "gr"}}, 0,
     john_but([](Fields &f) { f.ansi = 0; })},
    {"door.sys negative minutes", Format::DoorSys, {{19, "-2"}}, 0,
     john_but([](Fields &f) { f.seconds = -120; })},
    {"door.sys minutes past 32 bits of seconds are capped", Format::DoorSys,
     {{19, "35791395"}}, 0, john_but([](Fields &f) { f.seconds = INT32_MAX; })},
    {"door.sys negative minutes past 32 bits are capped", Format::DoorSys,
     {{19, "-35791395"}}, 0, john_but([](Fields &f) { f.seconds = INT32_MIN; })},
    {"door.sys minutes 35791394 still fit", Format::DoorSys, {{19, "35791394"}}, 0,
     john_but([](Fields &f) { f.seconds = 2147483640; })},
    {"door.sys long name", Format::DoorSys, {{10, k60}}, 0,
     john_but([](Fields &f) { f.name = k49; })},
    {"door.sys 90-character line moves fields down", Format::DoorSys,
     {{3, k90}, {9, "C:\\BBS"}, {18, "30"}, {19, "NG"}}, 0,
     {"C:\\BBS", 0, 1800, 19200, 1}},
    {"door.sys 81 characters then the line end", Format::DoorSys,
     {{3, std::string(81, 'X')}, {9, "PREVIOUS"}, {18, "30"}, {19, "7E"}}, 0,
     {"PREVIOUS", 0, 1800, 19200, 1}},
    {"door.sys nothing after line 20 is read", Format::DoorSys,
     {{21, "\xFF\x01 garbage"}}, 25, kJohn},

    // DORINFO1.DEF
    {"door.sys byte-order mark", Format::DoorSys, {{1, "\xEF\xBB\xBF" "COM1:"}}, 0, kJohn},
    {"door.sys blanks after the numbers", Format::DoorSys, {{2, "19200 "}, {19, "60\t "}}, 0,
     kJohn},
    {"door.sys signed minutes", Format::DoorSys, {{19, "+60"}}, 0, kJohn},
    {"chain byte-order mark", Format::Chain, {{1, "\xEF\xBB\xBF" "1"}}, 0, kJohn},
    {"dorinfo", Format::Dorinfo, {}, 0, kJohn},
    {"dorinfo LF only", Format::Dorinfo, {}, 0, kJohn, "\n"},
    {"dorinfo speed 38400 BAUD", Format::Dorinfo, {{5, "38400 BAUD,N,8,1"}},
     0, john_but([](Fields &f) { f.baud = 38400; })},
    {"dorinfo speed 0 BAUD-R", Format::Dorinfo, {{5, "0 BAUD-R,N,8,1"}}, 0,
     john_but([](Fields &f) { f.baud = 0; })},
    {"dorinfo bare speed", Format::Dorinfo, {{5, "2400"}}, 0,
     john_but([](Fields &f) { f.baud = 2400; })},
    {"dorinfo speed low 16 bits", Format::Dorinfo, {{5, "115200"}}, 0,
     john_but([](Fields &f) { f.baud = 49664; })},
    {"dorinfo COM0 forces speed 0", Format::Dorinfo, {{4, "COM0"}}, 0,
     john_but([](Fields &f) { f.baud = 0, f.port = 0; })},
    {"dorinfo empty last name", Format::Dorinfo, {{8, ""}}, 0,
     john_but([](Fields &f) { f.name = "JOHN "; })},
    {"dorinfo joined name cut at 49", Format::Dorinfo,
     {{7, std::string(45, 'J')}, {8, "SMITH"}}, 0,
     john_but([](Fields &f) { f.name = std::string(45, 'J') + " SMI"; })},
    {"dorinfo first name fills the name", Format::Dorinfo, {{7, k60}}, 0,
     john_but([](Fields &f) { f.name = k49; })},
    {"dorinfo ansi 10", Format::Dorinfo, {{10, "10"}}, 0, kJohn},
    {"dorinfo ansi 0", Format::Dorinfo, {{10, "0"}}, 0,
     john_but([](Fields &f) { f.ansi = 0; })},
    {"dorinfo ansi 2", Format::Dorinfo, {{10, "2"}}, 0,
     john_but([](Fields &f) { f.ansi = 0; })},
    {"dorinfo minutes", Format::Dorinfo, {{12, "90"}}, 0,
     john_but([](Fields &f) { f.seconds = 5400; })},
    {"dorinfo minutes 2^31-1 are capped", Format::Dorinfo, {{12, "2147483647"}}, 0,
     john_but([](Fields &f) { f.seconds = INT32_MAX; })},
};

TEST_F(DropFileTest, ReadsFields) {
  for (const ReaderCase &c : kReadable) {
    SCOPED_TRACE(c.label);
    DoorSession = DoorSessionRecord{};
    std::string path =
        dir.write("DROP.TXT", build(c.format, c.lines, c.count, c.eol));
    ASSERT_EQ(read_drop(c.format, path), 0);
    expect_fields(c.expect);
    expect_all_closed();
  }
}

struct FailCase {
  const char *label;
  Format format;
  std::map<int, std::string> lines;
  int count;
  std::string why = "";  // drop_failure's text, "" where not checked
};

const FailCase kUnreadable[] = {
    {"chain of 20 lines", Format::Chain, {}, 20},
    {"empty chain", Format::Chain, {}, -1},
    {"door.sys of 19 lines", Format::DoorSys, {}, 19},
    {"door.sys lower-case com", Format::DoorSys, {{1, "com2"}}, 0},
    {"door.sys bare port number", Format::DoorSys, {{1, "2"}}, 0},
    {"door.sys blank before COM", Format::DoorSys, {{1, " COM2"}}, 0},
    {"door.sys Ctrl-Z before line 20", Format::DoorSys, {{12, "\x1A"}}, 0},
    {"dorinfo of 11 lines", Format::Dorinfo, {}, 11},
    {"dorinfo lower-case com", Format::Dorinfo, {{4, "com1"}}, 0},
    {"dorinfo bare port number", Format::Dorinfo, {{4, "1"}}, 0},
    // A line of text where a number belongs would read as 0: a local call,
    // or no time at all.
    {"chain time in words", Format::Chain, {{16, "an hour"}}, 0,
     "line 16: expected the seconds left, a number, not \"an hour\""},
    {"chain speed empty", Format::Chain, {{20, ""}}, 0,
     "line 20: expected the speed, a number, not \"\""},
    {"chain port as COM1", Format::Chain, {{21, "COM1"}}, 0,
     "line 21: expected the port number, not \"COM1\""},
    {"door.sys speed in words", Format::DoorSys, {{2, "fast"}}, 0,
     "line 2: expected the speed, a number, not \"fast\""},
    {"door.sys minutes in words", Format::DoorSys, {{19, "sixty"}}, 0,
     "line 19: expected the minutes left, a number, not \"sixty\""},
    {"door.sys minutes empty", Format::DoorSys, {{19, ""}}, 0,
     "line 19: expected the minutes left, a number, not \"\""},
    {"dorinfo speed BAUD alone", Format::Dorinfo, {{5, "BAUD,N,8,1"}}, 0,
     "line 5: expected the speed, a number, not \"BAUD,N,8,1\""},
    {"dorinfo minutes in words", Format::Dorinfo, {{12, "ninety"}}, 0,
     "line 12: expected the minutes left, a number, not \"ninety\""},
    {"door.sys port reason", Format::DoorSys, {{1, "com2"}}, 0,
     "line 1: expected the port as COMn, not \"com2\""},
    // The sysop's terminal may take 8-bit controls: a C1 byte, raw or in
    // UTF-8, shows as '?' like any other control.
    {"door.sys speed with C1 controls", Format::DoorSys,
     {{2, "\x9b" "2J\xc2\x9d" "0;x\x07\x1b[m\xe9"}}, 0,
     "line 2: expected the speed, a number, not \"?2J?0;x??[m\xe9\""},
    // A file that is not of its name's format (a password file under a
    // drop file's name) is refused without a byte of it: a line is quoted
    // only once the format's own first line (DORINFO1.DEF: its port line)
    // is there.
    {"door.sys that is none", Format::DoorSys, {{1, "root:$y$j9T$s3cret:20000:0"}}, 0,
     "line 1: expected the port as COMn; line 1 is not a DOOR.SYS's, so nothing of the file "
     "is shown"},
    {"dorinfo that is none", Format::Dorinfo, {{4, "daemon:*:19000:0:99999"}}, 0,
     "line 4: expected the port as COMn; line 4 is not a DORINFO1.DEF's, so nothing of the "
     "file is shown"},
    {"chain that is none", Format::Chain, {{1, "root:$y$j9T$s3cret"}, {16, "an hour"}}, 0,
     "line 16: expected the seconds left, a number; line 1 is not a CHAIN.TXT's, so nothing "
     "of the file is shown"},
    {"dorinfo short reason", Format::Dorinfo, {}, 11,
     "line 12: expected the minutes left, a number, but the file ends"},
};

TEST_F(DropFileTest, RefusesShortOrMalformedFiles) {
  for (const FailCase &c : kUnreadable) {
    SCOPED_TRACE(c.label);
    std::string content =
        c.count < 0 ? std::string() : build(c.format, c.lines, c.count, "\r\n");
    std::string path = dir.write("DROP.TXT", content);
    EXPECT_EQ(read_drop(c.format, path), 1);
    if (!c.why.empty()) {
      EXPECT_EQ(drop_failure(), c.why);
    }
    expect_all_closed();
  }
}

// The node a drop file names: DOOR.SYS line 4 when it is a number, the
// DORINFO file's own number; start-up takes it after -N and the board's
// environment.
TEST_F(DropFileTest, NodeFromTheDropFile) {
  struct {
    const char *label;
    Format format;
    std::string name;
    std::map<int, std::string> lines;
    int32_t node;
  } const cases[] = {
      {"door.sys line 4", Format::DoorSys, "DOOR.SYS", {{4, "7"}}, 7},
      {"door.sys line 4 blank-padded", Format::DoorSys, "DOOR.SYS", {{4, " 12 "}}, 12},
      {"door.sys line 4 not a number", Format::DoorSys, "DOOR.SYS", {{4, "N"}}, 0},
      {"door.sys line 4 zero", Format::DoorSys, "DOOR.SYS", {{4, "0"}}, 0},
      {"dorinfo digit", Format::Dorinfo, "DORINFO3.DEF", {}, 3},
      {"dorinfo letter", Format::Dorinfo, "dorinfob.def", {}, 11},
      {"dorinfo 1", Format::Dorinfo, "DORINFO1.DEF", {}, 1},
      {"chain names none", Format::Chain, "CHAIN.TXT", {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    options_set_drop_node(99);
    std::string path = dir.write(c.name, build(c.format, c.lines, 0, "\r\n"));
    ASSERT_EQ(read_drop(c.format, path), 0);
    EXPECT_EQ(DoorOptions.dropNode, c.node);
  }
}

TEST_F(DropFileTest, MissingFileIsRefused) {
  for (Format format : {Format::Chain, Format::DoorSys, Format::Dorinfo})
    EXPECT_EQ(read_drop(format, dir.path() + "/NOTHERE.SYS"), 1);
  expect_all_closed();
}

// Fields are stored as their lines are read, so a file cut short leaves the
// earlier ones set.
TEST_F(DropFileTest, FieldsBeforeAMissingLineAreKept) {
  std::string path =
      dir.write("DROP.TXT", door_sys_file({{1, "COM3:"}, {2, "2400"}}, 18));
  EXPECT_EQ(read_door_sys(path.c_str()), 1);
  EXPECT_EQ(DoorSession.comPort, 3);
  EXPECT_EQ(DoorSession.baudRate, 2400);
  EXPECT_STREQ(DoorSession.callerName, "JOHN SMITH");
  EXPECT_EQ(DoorSession.endTime, 0);
}

TEST_F(DropFileTest, SampleDoorSysFromABoard) {
  std::string sample = read_sample("DOOR.SYS");
  ASSERT_FALSE(sample.empty());
  std::string path = dir.write("DOOR.SYS", sample);
  ASSERT_EQ(read_door_sys(path.c_str()), 0);
  expect_fields({"John Stephenson", 1, 1440 * 60, 0, 0});
}

// Boards on Linux write lower-case names; the door asks for upper case.
TEST_F(DropFileTest, LowerCaseFileNamesAreFound) {
  struct {
    const char *onDisk;
    const char *asked;
    Format format;
  } const cases[] = {
      {"chain.txt", "CHAIN.TXT", Format::Chain},
      {"door.sys", "DOOR.SYS", Format::DoorSys},
      {"dorinfo1.def", "DORINFO1.DEF", Format::Dorinfo},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.onDisk);
    DoorSession = DoorSessionRecord{};
    dir.write(c.onDisk, build(c.format, {}, 0, "\n"));
    EXPECT_EQ(read_drop(c.format, dir.path() + "/" + c.asked), 0);
    expect_fields(kJohn);
  }
}

TEST(StripNewline, CutsAtTheFirstLineFeedOnly) {
  struct {
    const char *in, *out;
  } const cases[] = {
      {"JOHN\n", "JOHN"}, {"JOHN", "JOHN"}, {" A \nB\n", " A "},
      {"\n", ""},         {"", ""},         {"A\rB\n", "A\rB"},
  };
  for (const auto &c : cases) {
    char buf[16];
    std::strcpy(buf, c.in);
    EXPECT_EQ(strip_newline(buf), buf);
    EXPECT_STREQ(buf, c.out) << "from \"" << c.in << "\"";
  }
}

}  // namespace
