// BBSDEV.DRP as the boards that write it fill it: the parse of its lines
// (what it takes, what it refuses and why), the reader on real files, what
// it hands the caller's line and size, and finding it by -D.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <string>

#include "host/host.h"
#include "host/test/test_host.h"
#include "machine/dos.h"
#include "session/options.h"
#include "session/session.h"
#include "session_files.h"

namespace {

// A telnet caller on socket 5 as ENiGMA writes it for node 2.
const std::map<int, std::string> kBbsdev = {
    {1, "1.0"},        {2, "socket"},      {3, "5"},         {4, "Ann Caller"},
    {5, "u-1234"},     {6, "100"},         {7, "40"},        {8, "Y"},
    {9, "N"},          {10, ""},           {11, ""},         {12, "UTF-8"},
    {13, "en-US"},     {14, "ENiGMA 0.2"}, {15, "The Board"}, {16, "Sysop"},
    {17, "30"},        {18, "2"},          {19, "N"}};

std::string bbsdev(const std::map<int, std::string> &changes = {}, int count = 19,
                   const char *eol = "\r\n") {
  std::map<int, std::string> lines = kBbsdev;
  for (const auto &[n, text] : changes) lines[n] = text;
  return text_lines(lines, count, eol);
}

// 1970-01-01T00:00:00Z: deadlines below are counted from it.
constexpr int32_t kEpoch = 0;

struct AcceptCase {
  const char *label;
  std::string file;
  BbsdevComm comm;
  int32_t fd;
  int32_t cols, rows;
  bool ansi;
  int32_t seconds;
  BbsdevEncoding encoding;
  int32_t node;
  bool local;
};

class BbsdevAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(BbsdevAccepts, TakesEachField) {
  const AcceptCase &c = GetParam();
  BbsdevDrop drop;
  char why[160] = "";
  ASSERT_TRUE(bbsdev_parse(c.file.data(), c.file.size(), kEpoch, &drop, why, sizeof why)) << why;
  EXPECT_EQ(drop.comm, c.comm);
  if (c.comm == BBSDEV_SOCKET) {
    EXPECT_EQ(drop.socketFd, c.fd);
  }
  EXPECT_EQ(drop.cols, c.cols);
  EXPECT_EQ(drop.rows, c.rows);
  EXPECT_EQ(drop.ansi, c.ansi);
  EXPECT_EQ(drop.seconds, c.seconds);
  EXPECT_EQ(drop.encoding, c.encoding);
  EXPECT_EQ(drop.node, c.node);
  EXPECT_EQ(drop.localDisplay, c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BbsdevAccepts,
    ::testing::Values(
        AcceptCase{"AsWritten", bbsdev(), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"LineFeedsOnly", bbsdev({}, 19, "\n"), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"NoLineEndAfterTheLast", bbsdev().substr(0, bbsdev().size() - 2), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"ExtraLinesIgnored", bbsdev({{20, "2.0"}, {21, "whatever"}}, 21), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"LaterMinorVersion", bbsdev({{1, "1.3"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"SocketZero", bbsdev({{3, "0"}}), BBSDEV_SOCKET, 0, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"Stdio", bbsdev({{2, "stdio"}, {3, ""}}), BBSDEV_STDIO, 0, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"LocalWithDisplay", bbsdev({{2, "local"}, {3, ""}, {19, "Y"}}), BBSDEV_LOCAL, 0, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, true},
        AcceptCase{"CommTypeInAnyCase", bbsdev({{2, "Socket"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"NoAnsi", bbsdev({{8, "n"}}), BBSDEV_SOCKET, 5, 100, 40, false, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"LargestSize", bbsdev({{6, "65535"}, {7, "1"}}), BBSDEV_SOCKET, 5, 65535, 1, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        // Whole minutes to the deadline: 61 minutes 59 seconds is 61.
        AcceptCase{"MinutesToTheDeadline", bbsdev({{11, "1970-01-01T01:01:59Z"}}), BBSDEV_SOCKET, 5, 100, 40, true, 61 * 60, BBSDEV_UTF8, 2, false},
        AcceptCase{"DeadlineAcrossALeapDay", bbsdev({{11, "1972-03-01T00:00:00Z"}}), BBSDEV_SOCKET, 5, 100, 40, true, 790 * 86400, BBSDEV_UTF8, 2, false},
        AcceptCase{"DeadlineFarAhead", bbsdev({{11, "9999-12-31T23:59:59Z"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"Utf8Spellings", bbsdev({{12, "utf8"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"Ibm437", bbsdev({{12, "IBM437"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_CP437, 2, false},
        AcceptCase{"Cp437", bbsdev({{12, "cp437"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_CP437, 2, false},
        AcceptCase{"UsAscii", bbsdev({{12, "US-ASCII"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_CP437, 2, false},
        AcceptCase{"OtherEncoding", bbsdev({{12, "KOI8-R"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_OTHER, 2, false},
        AcceptCase{"SysopLevel", bbsdev({{17, "cosysop"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        // A node the door cannot use is left to -N and the environment.
        AcceptCase{"NodeZero", bbsdev({{18, "0"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 0, false},
        AcceptCase{"NodeTooLarge", bbsdev({{18, "70000"}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 0, false},
        AcceptCase{"ByteOrderMark", "\xEF\xBB\xBF" + bbsdev(), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false},
        AcceptCase{"TenThousandCharacterLines", bbsdev({{4, std::string(10000, 'A')}, {14, std::string(10000, 'B')}}), BBSDEV_SOCKET, 5, 100, 40, true, INT32_MAX, BBSDEV_UTF8, 2, false}),
    [](const auto &info) { return std::string(info.param.label); });

// A deadline passed: no time left, and the call still starts.
TEST(BbsdevDeadline, PastIsNoTimeLeft) {
  std::string file = bbsdev({{11, "2020-01-01T00:00:00Z"}});
  BbsdevDrop drop;
  char why[160];
  ASSERT_TRUE(bbsdev_parse(file.data(), file.size(), 1800000000, &drop, why, sizeof why));
  EXPECT_EQ(drop.seconds, 0);
}

struct RefuseCase {
  const char *label;
  std::string file;
  const char *why;
};

class BbsdevRefuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(BbsdevRefuses, SaysTheLineAndWhatWasExpected) {
  const RefuseCase &c = GetParam();
  BbsdevDrop drop;
  char why[160] = "";
  EXPECT_FALSE(bbsdev_parse(c.file.data(), c.file.size(), kEpoch, &drop, why, sizeof why));
  EXPECT_STREQ(why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BbsdevRefuses,
    ::testing::Values(
        RefuseCase{"Empty", "", "line 1: missing: the file has 0 lines, 19 expected"},
        RefuseCase{"Short", bbsdev({}, 18), "line 19: missing: the file has 18 lines, 19 expected"},
        RefuseCase{"BareCr", bbsdev({}, 19, "\r"), "line 1: a bare CR; lines end in CRLF or LF"},
        RefuseCase{"BareCrInALine", bbsdev({{15, "The\rBoard"}}), "line 15: a bare CR; lines end in CRLF or LF"},
        RefuseCase{"VersionTwo", bbsdev({{1, "2.0"}}), "line 1: \"2.0\", version 1.x expected"},
        RefuseCase{"VersionTen", bbsdev({{1, "10.0"}}), "line 1: \"10.0\", version 1.x expected"},
        RefuseCase{"VersionWords", bbsdev({{1, "1.x"}}), "line 1: \"1.x\", version 1.x expected"},
        RefuseCase{"Serial", bbsdev({{2, "serial"}}), "line 2: comm type serial is not supported here (local, stdio or socket expected)"},
        RefuseCase{"Fossil", bbsdev({{2, "FOSSIL"}}), "line 2: comm type fossil is not supported here (local, stdio or socket expected)"},
        RefuseCase{"WinSerial", bbsdev({{2, "winserial"}}), "line 2: comm type winserial is not supported here (local, stdio or socket expected)"},
        RefuseCase{"Uart", bbsdev({{2, "uart"}}), "line 2: comm type uart is not supported here (local, stdio or socket expected)"},
        RefuseCase{"UnknownComm", bbsdev({{2, "telnet"}}), "line 2: \"telnet\", comm type local, stdio or socket expected"},
        RefuseCase{"SocketWithoutNumber", bbsdev({{3, ""}}), "line 3: \"\", the socket's descriptor number (0-65535) expected"},
        RefuseCase{"SocketNegative", bbsdev({{3, "-1"}}), "line 3: \"-1\", the socket's descriptor number (0-65535) expected"},
        RefuseCase{"WidthZero", bbsdev({{6, "0"}}), "line 6: \"0\", a screen width of 1-65535 expected"},
        RefuseCase{"WidthTooLarge", bbsdev({{6, "65536"}}), "line 6: \"65536\", a screen width of 1-65535 expected"},
        // A long value is shown cut short.
        RefuseCase{"WidthHuge", bbsdev({{6, std::string(30, '9')}}), "line 6: \"999999999999999999999999...\", a screen width of 1-65535 expected"},
        RefuseCase{"HeightWord", bbsdev({{7, "tall"}}), "line 7: \"tall\", a screen height of 1-65535 expected"},
        RefuseCase{"AnsiWord", bbsdev({{8, "yes"}}), "line 8: \"yes\", ANSI Y or N expected"},
        RefuseCase{"MalformedDate", bbsdev({{11, "2026-12-18 04:00:00"}}), "line 11: \"2026-12-18 04:00:00\", a UTC deadline YYYY-MM-DDTHH:MM:SSZ or nothing expected"},
        RefuseCase{"NoSuchDay", bbsdev({{11, "2026-02-29T00:00:00Z"}}), "line 11: \"2026-02-29T00:00:00Z\", a UTC deadline YYYY-MM-DDTHH:MM:SSZ or nothing expected"},
        RefuseCase{"AccessWord", bbsdev({{17, "admin"}}), "line 17: \"admin\", an access level (a number, sysop or cosysop) expected"},
        RefuseCase{"NodeWord", bbsdev({{18, "two"}}), "line 18: \"two\", a node number expected"},
        RefuseCase{"LocalDisplayWord", bbsdev({{19, ""}}), "line 19: \"\", local display Y or N expected"},
        // What a board wrote is shown, but never its raw bytes.
        RefuseCase{"ControlBytesShownSafely", bbsdev({{2, "\x1b[2J"}}), "line 2: \"?[2J\", comm type local, stdio or socket expected"},
        // A file that is no BBSDEV.DRP (BBSDEV_DRP naming a password file)
        // is refused without a byte of it.
        RefuseCase{"PasswordFileShowsNothing", bbsdev({{1, "root:$y$j9T$s3cret:20000:0:99999:7:::"}}), "line 1: not a BBSDEV.DRP: no version (1.x expected), so nothing of the file is shown"},
        RefuseCase{"ControlBytesFirstShowNothing", bbsdev({{1, "\x1b[2J"}}), "line 1: not a BBSDEV.DRP: no version (1.x expected), so nothing of the file is shown"},
        RefuseCase{"NulByte", bbsdev({{4, std::string("A\0B", 3)}}), "line 4: a NUL byte; text expected"}),
    [](const auto &info) { return std::string(info.param.label); });

// The reader on real files, and what it hands the caller's line.
class BbsdevReader : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    dos_reset();
    options_reset();
    DoorSession = DoorSessionRecord{};
  }
  int read(const std::string &file) {
    path = dir.write("BBSDEV.DRP", file);
    return read_bbsdev_drp(path.c_str());
  }
  TempDir dir;
  std::string path;
};

TEST_F(BbsdevReader, FillsTheCallAndWiresTheSocket) {
  // Deadline 90.5 minutes after the test clock's start.
  ASSERT_EQ(read(bbsdev({{11, "1970-01-12T15:17:10Z"}})), 0);
  EXPECT_STREQ(DoorSession.callerName, "Ann Caller");
  EXPECT_EQ(DoorSession.ansiGraphics, 1);
  EXPECT_EQ(DoorSession.endTime, 90 * 60);
  EXPECT_EQ(DoorSession.comPort, 1);
  EXPECT_EQ(DoorSession.baudRate, REMOTE_BAUD);
  EXPECT_EQ(options_node(), 2);
  char why[160] = "";
  ASSERT_TRUE(bbsdev_wire(why, sizeof why)) << why;
  EXPECT_EQ(testhost::wiring(0), "fd:5,raw");
  EXPECT_TRUE(testhost::line_utf8(0));
  EXPECT_TRUE(testhost::local_screen_off());
  EXPECT_EQ(testhost::printed_errors(), "");
  int cols = 0, rows = 0;
  unsigned generation = 0;
  host_caller_size(&cols, &rows, &generation);
  EXPECT_EQ(cols, 100);
  EXPECT_EQ(rows, 40);
}

TEST_F(BbsdevReader, NodeFromTheCommandLineComesFirst) {
  const char *argv[] = {"pellora", "-N", "9"};
  char error[OPTIONS_ERROR_SIZE];
  ASSERT_TRUE(options_parse(3, argv, error, sizeof error));
  ASSERT_EQ(read(bbsdev()), 0);
  EXPECT_EQ(options_node(), 9);
}

TEST_F(BbsdevReader, LocalWithDisplayTouchesNoLine) {
  ASSERT_EQ(read(bbsdev({{2, "local"}, {3, ""}, {12, "IBM437"}, {19, "Y"}})), 0);
  EXPECT_EQ(DoorSession.comPort, 0);
  EXPECT_EQ(DoorSession.baudRate, 0);
  char why[160] = "";
  ASSERT_TRUE(bbsdev_wire(why, sizeof why)) << why;
  EXPECT_EQ(testhost::wiring(0), "");
  EXPECT_FALSE(testhost::line_utf8(0));
  EXPECT_FALSE(testhost::local_screen_off());
}

// The caller on standard input and output shares the terminal: no local
// screen there, whatever line 19 says.
TEST_F(BbsdevReader, StdioTakesTheTerminal) {
  ASSERT_EQ(read(bbsdev({{2, "stdio"}, {3, ""}, {12, "IBM437"}, {19, "Y"}})), 0);
  char why[160] = "";
  ASSERT_TRUE(bbsdev_wire(why, sizeof why)) << why;
  EXPECT_EQ(testhost::wiring(0), "stdio");
  EXPECT_FALSE(testhost::line_utf8(0));
  EXPECT_TRUE(testhost::local_screen_off());
}

TEST_F(BbsdevReader, UnknownEncodingIsAWarningAndCp437) {
  ASSERT_EQ(read(bbsdev({{12, "KOI8-R"}})), 0);
  char why[160] = "";
  ASSERT_TRUE(bbsdev_wire(why, sizeof why)) << why;
  EXPECT_FALSE(testhost::line_utf8(0));
  EXPECT_EQ(testhost::printed_errors(),
            "pellora: warning: BBSDEV.DRP line 12: encoding \"KOI8-R\" is not known here; "
            "the caller gets CP437\n");
}

TEST_F(BbsdevReader, CommandLineLineStaysAndBecomesUtf8) {
  const char *argv[] = {"pellora", "-H", "9"};
  char error[OPTIONS_ERROR_SIZE];
  ASSERT_TRUE(options_parse(3, argv, error, sizeof error));
  ASSERT_EQ(read(bbsdev()), 0);
  char why[160] = "";
  ASSERT_TRUE(bbsdev_wire(why, sizeof why)) << why;
  EXPECT_EQ(testhost::wiring(0), "") << "-H is wired by the command line, not the file";
  EXPECT_TRUE(testhost::line_utf8(0));
}

TEST_F(BbsdevReader, AliasInUtf8IsShownInCp437) {
  ASSERT_EQ(read(bbsdev({{4, "J\xC3\xBCrgen \xE2\x98\x83 \xFF\x1B[2J"}})), 0);
  EXPECT_STREQ(DoorSession.callerName, "J\x81rgen ? ??[2J");
}

TEST_F(BbsdevReader, LongAliasIsCutToTheName) {
  ASSERT_EQ(read(bbsdev({{4, std::string(10000, 'A')}})), 0);
  EXPECT_EQ(std::string(DoorSession.callerName), std::string(49, 'A'));
}

TEST_F(BbsdevReader, RefusalKeepsItsReason) {
  EXPECT_EQ(read(bbsdev({{1, "2.0"}})), 1);
  EXPECT_STREQ(bbsdev_refusal(), "line 1: \"2.0\", version 1.x expected");
  EXPECT_EQ(read_bbsdev_drp((dir.path() + "/NONE.DRP").c_str()), 1);
  EXPECT_STREQ(bbsdev_refusal(), "no such file, or not a regular file");
  EXPECT_EQ(read_bbsdev_drp(dir.path().c_str()), 1) << "a directory";
}

// A file with no line ends is read no further than a real file could be.
TEST_F(BbsdevReader, HugeFileWithoutLinesIsRefusedEarly) {
  EXPECT_EQ(read(std::string(200000, 'x')), 1);
  EXPECT_STREQ(bbsdev_refusal(), "no 19 lines in its first 65536 bytes");
}

// A 100 MB file whose first 19 lines are right: the rest is never read.
TEST_F(BbsdevReader, HundredMegabyteFileReadsItsLinesOnly) {
  path = dir.write("BBSDEV.DRP", bbsdev());
  ASSERT_EQ(truncate(path.c_str(), 100 * 1024 * 1024), 0);
  ASSERT_EQ(read_bbsdev_drp(path.c_str()), 0) << bbsdev_refusal();
  EXPECT_STREQ(DoorSession.callerName, "Ann Caller");
}

// -D: the file by its name in any case, or a directory, where BBSDEV.DRP
// comes before DOOR32.SYS.
TEST_F(BbsdevReader, FoundByDropFind) {
  std::string door32 = dir.write("DOOR32.SYS", "0\n0\n");
  std::string drp = dir.write("bbsdev.drp", bbsdev());
  char found[DOS_MAX_PATH];
  const DropFormat *format = nullptr;
  ASSERT_TRUE(drop_find(dir.path().c_str(), 1, found, sizeof found, &format));
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->read, read_bbsdev_drp);
  ASSERT_TRUE(drop_find(drp.c_str(), 1, found, sizeof found, &format));
  EXPECT_EQ(format->read, read_bbsdev_drp);
  EXPECT_EQ(drop_type_of("/x/BbsDev.Drp"), drop_format("BBSDEV.DRP"));
}

// The line's window-size report stands only until the drop file names one.
TEST(CallerSize, DropFileOverTheLineOverTheDefault) {
  testhost::reset();
  int cols = 0, rows = 0;
  unsigned first = 0, generation = 0;
  host_caller_size(&cols, &rows, &first);
  EXPECT_EQ(cols, 80);
  EXPECT_EQ(rows, 25);
  testhost::set_line_size(120, 30);
  host_caller_size(&cols, &rows, &generation);
  EXPECT_EQ(cols, 120);
  EXPECT_EQ(rows, 30);
  EXPECT_GT(generation, first);
  host_call_size(90, 33);
  host_caller_size(&cols, &rows, &generation);
  EXPECT_EQ(cols, 90);
  EXPECT_EQ(rows, 33);
  unsigned settled = generation;
  host_caller_size(&cols, &rows, &generation);
  EXPECT_EQ(generation, settled) << "no change, no new generation";
}

}  // namespace
