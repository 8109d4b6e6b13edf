// A program on a telnet caller larger than 80x25, as the sysop's watchers
// see it through the real binary: the attach socket's frames, and
// `pellora --attach` on a terminal of that size read back through libvterm.
// The program draws in the caller's last row and column; the door's own
// page stays 80x25 and comes back when the program ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/write_ignored.h"

namespace {

// "CORNER!" ends in the last column of the last row of the program's
// terminal, whatever its size.
const char DRAW[] =
    "#!/bin/sh\n"
    "set -- $(stty size)\n"
    "printf '\\033[2J\\033[HTOP LEFT\\033[15;40HMIDDLE\\033[%d;%dHCORNER!' $1 $(($2 - 6))\n"
    "read -r line\n"
    "printf '\\033[29;1HBYE[%s]\\r\\n' \"$line\"\n";

Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 30, true, "ANN CALLER")},
                 {"MAIN.MNU", "D,RUN,./draw.sh\r\nQ,QUIT\r\n"},
                 {"draw.sh", DRAW}};
}

e2e::Launch on_socket() {
  e2e::Launch how;
  how.env["PELLORA_SCREEN"] = "socket:node.sock";
  return how;
}

// IAC WILL NAWS and the window size, as a telnet client sends them.
std::string naws(int cols, int rows) {
  const unsigned char bytes[] = {255, 251, 31, 255, 250, 31, uint8_t(cols >> 8), uint8_t(cols),
                                 uint8_t(rows >> 8), uint8_t(rows), 255, 240};
  return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

using e2e::connect_unix;

// The frames a watcher gets, the newest screen of each kind kept as rows
// of text.
class Watcher {
 public:
  explicit Watcher(const std::string &path) : fd_(connect_unix(path)) {
    kit_send_ignored(fd_, "watch\n", 6, 0);
  }
  ~Watcher() {
    if (fd_ >= 0) close(fd_);
  }
  template <typename Done>
  bool read_until(Done done, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         end - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return done();
      held_.append(buf, size_t(n));
      parse();
    }
    return true;
  }
  // The last frame's screen: its size, and its rows.
  int cols = 0, rows = 0, cursorRow = -1, cursorCol = -1;
  std::vector<std::string> screen;
  int wideFrames = 0, pageFrames = 0;
  char firstKind = 0;  // of the first screen frame: 'P' or 'W'

  std::string row(int r) const { return r < int(screen.size()) ? screen[size_t(r)] : ""; }

 private:
  static int word(const std::string &s, size_t at) {
    return (unsigned char)s[at] << 8 | (unsigned char)s[at + 1];
  }
  void take(int c, int r, size_t cellsAt, size_t length) {
    cols = c;
    rows = r;
    screen.clear();
    for (int y = 0; y < r; y++) {
      std::string line;
      for (int x = 0; x < c; x++) line += held_[cellsAt + 2 * size_t(y * c + x)];
      screen.push_back(line);
    }
    held_.erase(0, length);
  }
  void parse() {
    while (!held_.empty()) {
      char kind = held_[0];
      if (kind == 'P') {
        if (held_.size() < 4003) return;
        cursorRow = (unsigned char)held_[1];
        cursorCol = (unsigned char)held_[2];
        pageFrames++;
        if (!firstKind) firstKind = 'P';
        take(80, 25, 3, 4003);
      } else if (kind == 'W') {
        if (held_.size() < 9) return;
        int c = word(held_, 1), r = word(held_, 3);
        size_t length = 9 + 2 * size_t(c) * size_t(r);
        if (held_.size() < length) return;
        cursorRow = word(held_, 5);
        cursorCol = word(held_, 7);
        wideFrames++;
        if (!firstKind) firstKind = 'W';
        take(c, r, 9, length);
      } else if (kind == 'B') {
        held_.erase(0, 1);
      } else {
        size_t nl = held_.find('\n');
        if (nl == std::string::npos) return;
        held_.erase(0, nl + 1);
      }
    }
  }
  int fd_;
  std::string held_;
};

struct CallerSize {
  const char *name;
  int cols, rows;
  bool wide;  // the program's screen is published at the caller's size
};

const CallerSize SIZES[] = {
    {"Telnet100x30", 100, 30, true},
    {"Telnet132x43", 132, 43, true},
    {"Telnet80x25", 80, 25, false},
    {"Telnet80x24", 80, 24, false},
};

class WideScreen : public testing::TestWithParam<CallerSize> {};

TEST_P(WideScreen, WatchersSeeTheProgramAtTheCallersSizeAndThePageAfter) {
  const CallerSize &size = GetParam();
  e2e::Door door(board(), ",telnet", on_socket());
  ASSERT_TRUE(door.connected());
  door.send(naws(size.cols, size.rows));
  size_t at = door.read_until("]?").size();
  Watcher sysop(door.dir() + "/node.sock");
  ASSERT_TRUE(sysop.read_until([&] { return sysop.rows == 25; }));
  door.send("D");
  door.read_until("CORNER!", at);
  if (size.wide) {
    ASSERT_TRUE(sysop.read_until([&] {
      return sysop.rows == size.rows && sysop.row(size.rows - 1).find("CORNER!") != std::string::npos;
    })) << sysop.cols << "x" << sysop.rows;
    EXPECT_EQ(sysop.cols, size.cols);
    EXPECT_EQ(sysop.row(size.rows - 1).substr(size_t(size.cols - 7)), "CORNER!")
        << "the last seven columns";
    EXPECT_EQ(sysop.row(0).substr(0, 8), "TOP LEFT") << "the program's screen, no status row";
    EXPECT_EQ(sysop.row(14).substr(39, 6), "MIDDLE");
    EXPECT_EQ(sysop.cursorRow, size.rows - 1);
    EXPECT_EQ(sysop.cursorCol, size.cols - 1);
  } else {
    ASSERT_TRUE(sysop.read_until([&] {
      for (const std::string &r : sysop.screen)
        if (r.find("MIDDLE") != std::string::npos) return true;
      return false;
    }));
  }
  at = door.read_until("CORNER!", at).size();
  door.send("done\r\n");
  door.read_until("]?", at);
  // The program has ended: the door's own 80x25 page, the menu on it.
  ASSERT_TRUE(sysop.read_until([&] {
    return sysop.rows == 25 && sysop.cols == 80 && sysop.row(0).find("ANN CALLER") != std::string::npos;
  })) << sysop.cols << "x" << sysop.rows;
  EXPECT_EQ(sysop.wideFrames > 0, size.wide) << "wide frames only for a larger caller";
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callers, WideScreen, testing::ValuesIn(SIZES),
                         [](const testing::TestParamInfo<CallerSize> &info) {
                           return std::string(info.param.name);
                         });

// Nobody watched while the program drew (the model does not run then): a
// sysop who attaches afterwards still sees what the caller sees.
TEST(WideScreenLate, AWatcherWhoComesWhileTheProgramRunsSeesWhatItDrew) {
  e2e::Door door(board(), ",telnet", on_socket());
  ASSERT_TRUE(door.connected());
  door.send(naws(100, 30));
  size_t at = door.read_until("]?").size();
  door.send("D");
  at = door.read_until("CORNER!", at).size();
  Watcher late(door.dir() + "/node.sock");
  ASSERT_TRUE(late.read_until([&] { return late.rows == 30; })) << late.cols << "x" << late.rows;
  EXPECT_EQ(late.cols, 100);
  EXPECT_EQ(late.firstKind, 'W') << "its first frame is the program's screen, not the page";
  EXPECT_EQ(late.row(29).substr(93), "CORNER!");
  EXPECT_EQ(late.row(0).substr(0, 8), "TOP LEFT");
  door.send("done\r\n");
  door.read_until("]?", at);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// A caller who resizes while the program runs: the watchers' screen takes
// the new size at once, keeping what fits, and the page when the caller
// becomes 80x25.
TEST(WideScreenResize, TheWatchersScreenFollowsTheCallersSize) {
  e2e::Door door(board(), ",telnet", on_socket());
  ASSERT_TRUE(door.connected());
  door.send(naws(100, 30));
  size_t at = door.read_until("]?").size();
  Watcher sysop(door.dir() + "/node.sock");
  door.send("D");
  at = door.read_until("CORNER!", at).size();
  ASSERT_TRUE(sysop.read_until([&] { return sysop.rows == 30; }));
  const unsigned char grow[] = {255, 250, 31, 0, 120, 0, 40, 255, 240};
  door.send(std::string(reinterpret_cast<const char *>(grow), sizeof grow));
  ASSERT_TRUE(sysop.read_until([&] { return sysop.cols == 120 && sysop.rows == 40; }))
      << sysop.cols << "x" << sysop.rows;
  EXPECT_EQ(sysop.row(29).substr(93, 7), "CORNER!") << "what fits stays where it was";
  EXPECT_EQ(sysop.row(0).substr(0, 8), "TOP LEFT");
  const unsigned char shrink[] = {255, 250, 31, 0, 80, 0, 25, 255, 240};
  door.send(std::string(reinterpret_cast<const char *>(shrink), sizeof shrink));
  ASSERT_TRUE(sysop.read_until([&] { return sysop.cols == 80 && sysop.rows == 25; }))
      << sysop.cols << "x" << sysop.rows;
  door.send("done\r\n");
  door.read_until("]?", at);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// `pellora --attach` on the sysop's terminal of 100x30: what that
// terminal shows, read back through libvterm, has the program's last row
// and column where the caller has them.
TEST(WideScreenViewer, AttachDrawsTheProgramAtTheCallersSize) {
  e2e::Door door(board(), ",telnet", on_socket());
  ASSERT_TRUE(door.connected());
  door.send(naws(100, 30));
  size_t at = door.read_until("]?").size();

  int master = -1;
  pid_t viewer = e2e::start_viewer(e2e::Launch{}, door.dir() + "/node.sock", 100, 30, &master);
  ASSERT_GT(viewer, 0);
  VTerm *vt = vterm_new(30, 100);
  vterm_set_utf8(vt, 1);
  VTermScreen *screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  auto text_at = [&](int row, int col, int n) {
    std::string out;
    for (int c = col; c < col + n; c++) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, c}, &cell);
      out += cell.chars[0] > 0 && cell.chars[0] < 0x80 ? char(cell.chars[0]) : ' ';
    }
    return out;
  };
  // The text at the column, or (col -1) anywhere in the row.
  auto there = [&](int row, int col, const std::string &text) {
    if (col < 0) return text_at(row, 0, 100).find(text) != std::string::npos;
    return text_at(row, col, int(text.size())) == text;
  };
  auto shows = [&](int row, int col, const std::string &text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!there(row, col, text)) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[8192];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      vterm_input_write(vt, buf, size_t(n));
    }
    return true;
  };
  EXPECT_TRUE(shows(0, -1, "ANN CALLER")) << "the page first: " << text_at(0, 0, 80);
  door.send("D");
  door.read_until("CORNER!", at);
  EXPECT_TRUE(shows(29, 93, "CORNER!")) << "row 30: " << text_at(29, 0, 100);
  EXPECT_TRUE(shows(0, 0, "TOP LEFT")) << text_at(0, 0, 100);
  EXPECT_TRUE(shows(14, 39, "MIDDLE")) << text_at(14, 0, 100);
  at = door.read_until("CORNER!", at).size();
  door.send("done\r\n");
  door.read_until("]?", at);
  // The page again, and nothing of the program's screen left beside it.
  EXPECT_TRUE(shows(0, -1, "ANN CALLER")) << text_at(0, 0, 100);
  EXPECT_TRUE(shows(29, 93, "       ")) << "row 30: " << text_at(29, 0, 100);
  kit_write_ignored(master, "\x1d", 1);  // Ctrl-] detaches
  EXPECT_EQ(e2e::wait_exit(viewer, 10000, [&](int) { shows(0, 0, "\x01"); }), 0);
  vterm_free(vt);
  close(master);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace

namespace {

// `pellora --attach` on a pseudo-terminal of the sysop's size, what it
// draws read back through libvterm as it comes.
class ViewerTerminal {
 public:
  ViewerTerminal(const std::string &socketPath, int cols, int rows) : cols_(cols) {
    pid_ = e2e::start_viewer(e2e::Launch{}, socketPath, cols, rows, &master_);
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~ViewerTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      e2e::wait_exit(pid_, 5000);
    }
    vterm_free(vt_);
    close(master_);
  }
  std::string row(int r) {
    std::string out;
    for (int c = 0; c < cols_; c++) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      out += cell.chars[0] > 0 && cell.chars[0] < 0x80 ? char(cell.chars[0]) : ' ';
    }
    return out;
  }
  // Reads what the viewer draws until done() holds after a read, for up to
  // ten seconds.
  template <typename Done>
  bool until(Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[8192];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      vterm_input_write(vt_, buf, size_t(n));
    }
    return true;
  }
  int detach() {
    kit_write_ignored(master_, "\x1d", 1);  // Ctrl-]
    exited_ = true;
    return e2e::wait_exit(pid_, 10000, [&](int) { until([] { return true; }); });
  }

 private:
  int cols_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  VTerm *vt_ = nullptr;
  VTermScreen *screen_ = nullptr;
};

struct NoticeCase {
  const char *name;
  int cols, rows;    // the sysop's terminal
  bool program;      // attached while the program runs on a 100x30 caller, else at the menu
  int noticeRow;     // where the attach notice shows
};

// The screen is 100x30 in the program and the 80x25 page at the menu: a
// terminal with a row below it to spare shows the notice there, the
// screen whole beside it; one without has it over the bottom row it shows
// for its two seconds, and that row as the screen has it after.
const NoticeCase NOTICES[] = {
    {"ProgramWithRoomBelow", 110, 35, true, 30},
    {"ProgramOnATerminalOfItsSize", 100, 30, true, 29},
    {"PageWithRoomBelow", 110, 35, false, 25},
    {"PageOnATerminalOfItsSize", 80, 25, false, 24},
    {"ProgramOnASmallerTerminal", 80, 25, true, 24},
};

class AttachNotice : public testing::TestWithParam<NoticeCase> {};

TEST_P(AttachNotice, TheNoticeHasARowOfItsOwnWhenTheTerminalHasOne) {
  const NoticeCase &c = GetParam();
  e2e::Door door(board(), ",telnet", on_socket());
  ASSERT_TRUE(door.connected());
  door.send(naws(100, 30));
  size_t at = door.read_until("]?").size();
  if (c.program) {
    door.send("D");
    at = door.read_until("CORNER!", at).size();
  }
  // The bottom row the terminal shows of the screen as it should read, the
  // notice aside: the program's has its corner.
  int screenRows = c.program ? 30 : 25;
  int bottom = (c.rows < screenRows ? c.rows : screenRows) - 1;
  auto bottom_shown = [&](ViewerTerminal &viewer) {
    std::string row = viewer.row(bottom);
    return bottom == 29 ? row.substr(93, 7) == "CORNER!" : row.find("Ctrl-]") == std::string::npos;
  };
  auto top_shown = [&](ViewerTerminal &viewer) {
    return viewer.row(0).find(c.program ? "TOP LEFT" : "ANN CALLER") != std::string::npos;
  };
  ViewerTerminal viewer(door.dir() + "/node.sock", c.cols, c.rows);
  bool room = c.noticeRow > bottom;
  ASSERT_TRUE(viewer.until([&] {
    return top_shown(viewer) && viewer.row(c.noticeRow).find("Ctrl-] detaches") != std::string::npos &&
           (!room || bottom_shown(viewer));
  })) << "row " << c.noticeRow + 1 << ": " << viewer.row(c.noticeRow) << "\nrow " << bottom + 1
      << ": " << viewer.row(bottom);
  // Once the notice is over: its row of its own is blank again, or the
  // bottom row it covered is the screen's.
  EXPECT_TRUE(viewer.until([&] {
    return viewer.row(c.noticeRow).find("Ctrl-]") == std::string::npos && bottom_shown(viewer);
  })) << "row " << c.noticeRow + 1 << ": " << viewer.row(c.noticeRow);
  if (room) {
    EXPECT_EQ(viewer.row(c.noticeRow), std::string(size_t(c.cols), ' '));
  }
  EXPECT_TRUE(top_shown(viewer)) << viewer.row(0);
  EXPECT_EQ(viewer.detach(), 0);
  if (c.program) {
    door.send("done\r\n");
    door.read_until("]?", at);
  }
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, AttachNotice, testing::ValuesIn(NOTICES),
                         [](const testing::TestParamInfo<NoticeCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
