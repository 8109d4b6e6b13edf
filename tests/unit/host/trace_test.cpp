// The trace's lines in a real file: one line per event after its time, a
// long event cut short with its newline kept, control bytes kept off the
// reader's terminal, the loop's wakes by the slot's name; and nothing at
// all while the trace is off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "host/linux/loop/loop.h"
#include "host/linux/trace/trace.h"

namespace {

std::vector<std::string> lines_in(const std::string &path) {
  std::string text = read_whole_file(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

// The event after "SECONDS.MICROS ".
std::string event_of(const std::string &line) {
  static const std::regex shape(R"([0-9]+\.[0-9]{6} (.*))");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(line, m, shape)) << line;
  return m.size() > 1 ? m[1].str() : "";
}

class Trace : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/door.trace";
    const char *why = "";
    int fd = trace_open(path_.c_str(), &why);
    ASSERT_GE(fd, 0) << why;
    trace_to(fd);
  }
  void TearDown() override {
    trace_to(-1);
  }
  TempDir dir_{"trace"};
  std::string path_;
};

TEST_F(Trace, EachEventIsOneLineAfterItsTime) {
  EXPECT_TRUE(trace_on());
  trace_event("program end exit %d", 3);
  trace_event("line %s", "COM1 open");
  std::vector<std::string> lines = lines_in(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(event_of(lines[0]), "program end exit 3");
  EXPECT_EQ(event_of(lines[1]), "line COM1 open");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Trace, ALongEventIsCutShortAndControlBytesStayOffTheTerminal) {
  std::string longName(3 * TRACE_LINE_MAX, 'x');
  trace_event("program start local %s", longName.c_str());
  trace_event("program start local ./a\nb\x1b[2J\x7f.sh");
  std::vector<std::string> lines = lines_in(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size() + 1, size_t(TRACE_LINE_MAX));
  EXPECT_EQ(event_of(lines[0]).substr(0, 25), "program start local xxxxx");
  EXPECT_EQ(event_of(lines[1]), "program start local ./a?b?[2J?.sh");
}

// A terminal that takes 8-bit controls obeys a C1 byte as it would ESC [;
// a UTF-8 terminal obeys the same control written as C2 9B.
TEST_F(Trace, C1ControlsStayOffTheTerminalAndLettersPass) {
  trace_event("program start local ./\x9b" "2J\xc2\x9b" "0m\xc3\xa9.sh");
  std::vector<std::string> lines = lines_in(path_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(event_of(lines[0]), "program start local ./?2J?0m\xc3\xa9.sh");
}

TEST_F(Trace, OffWritesNothing) {
  trace_to(-1);
  EXPECT_FALSE(trace_on());
  trace_event("never %d", 1);
  EXPECT_TRUE(lines_in(path_).empty());
}

// The loop's wake names the slot that woke it and what poll() said, or
// the time running out.
TEST_F(Trace, TheLoopsWakeNamesTheSlotThatWokeIt) {
  static int slot = loop_file_add(LOOP_FLUSH, [](short, void *) {}, nullptr);
  loop_file_name(slot, "test pipe");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "k", 1), 1);
  loop_file_watch(slot, pipeFds[0], POLLIN);
  loop_wait(LOOP_FLUSH, 1000);
  loop_file_watch(slot, -1, 0);
  loop_wait(LOOP_FLUSH, 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  std::vector<std::string> lines = lines_in(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(event_of(lines[0]),
            "loop wake flush: test pipe fd " + std::to_string(pipeFds[0]) + " readable");
  EXPECT_EQ(event_of(lines[1]), "loop wake flush timeout");
}

// What the trace will not write to: one reason, and no file made.
TEST(TraceOpen, RefusesASymbolicLinkAndWhatIsNoRegularFile) {
  TempDir dir("trace");
  std::string target = dir.write("target", "");
  std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string dangling = dir.path() + "/dangling";
  ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), dangling.c_str()), 0);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {link, "a symbolic link"},
      {dangling, "a symbolic link"},
      {dir.path(), "Is a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto &c : cases) {
    const char *why = "";
    EXPECT_EQ(trace_open(c.path.c_str(), &why), -1) << c.path;
    EXPECT_EQ(std::string(why), c.why) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nowhere"));
}

}  // namespace
