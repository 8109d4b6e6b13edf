// Sysop attach through the real binary: a headless door on a loopback line
// publishes its page on a Unix socket; watchers here speak the socket's
// requests as `pellora --attach` does and check what the caller sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/unix_address.h"
#include "kit/posix/write_ignored.h"

namespace {

using e2e::cpu_seconds;

const std::string PROMPT = "Enter Selection - [ B Q ]?";
const int F10 = 0x100 | 68;

Fixture board(int textLines = 30) {
  std::string text;
  for (int i = 1; i <= textLines; i++) text += "Text line " + std::to_string(i) + "\r\n";
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                    {"DOOR.SYS", door_sys("COM1:", 30, false, "ANN CALLER")},
                    {"MAIN.MNU", "B,MORE,TEXT.TXT\r\nQ,QUIT\r\n"},
                    {"TEXT.TXT", text}};
}

// The door publishes on a socket at the path (relative: in its own
// directory); its standard error goes to errFd when given.
e2e::Launch on_socket(const std::string &path, int errFd = e2e::INHERIT) {
  e2e::Launch how;
  how.env["PELLORA_SCREEN"] = "socket:" + path;
  how.err = errFd;
  return how;
}

using e2e::connect_unix;

// One watcher: what the door sent, parsed into its messages and the page.
class Watcher {
 public:
  explicit Watcher(const std::string &path) : fd_(connect_unix(path)) {}
  ~Watcher() { drop(); }
  bool connected() const { return fd_ >= 0; }
  void drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void send(const std::string &text) {
    kit_send_ignored(fd_, text.data(), text.size(), 0);
  }
  void key(int code) { send("key " + std::to_string(code) + "\n"); }
  void keys(const std::string &text) {
    for (unsigned char c : text) key(c);
  }
  // Reads until the predicate holds, the door closes, or the time is up.
  template <typename Done>
  bool read_until(Done done, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || closed_) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      held_.append(buf, size_t(n));
      parse();
    }
    return true;
  }
  bool page_shows(const std::string &text, int timeoutMs = 10000) {
    return read_until([&] { return page_.find(text) != std::string::npos; }, timeoutMs);
  }
  bool said(const std::string &message, int timeoutMs = 10000) {
    return read_until([&] { return messages_.find(message + "\n") != std::string::npos; },
                      timeoutMs);
  }
  bool closed_by_door(int timeoutMs = 10000) {
    read_until([] { return false; }, timeoutMs);
    return closed_;
  }
  const std::string &page() const { return page_; }
  // The cursor of the last page, and the fields of the last node line.
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  std::vector<std::string> info() const {
    size_t at = messages_.rfind("\nI");
    if (messages_.compare(0, 1, "I") == 0 && at == std::string::npos) at = 0;
    else if (at == std::string::npos) return {};
    else at++;
    std::string line = messages_.substr(at + 1, messages_.find('\n', at) - at - 1);
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
  }
  // Reads until a node line's field (numbered from 0) is the value.
  bool info_says(size_t field, const std::string &value, int timeoutMs = 10000) {
    return read_until([&] {
      std::vector<std::string> f = info();
      return f.size() > field && f[field] == value;
    }, timeoutMs);
  }
  const std::string &messages() const { return messages_; }
  unsigned char status_attr() const { return statusAttr_; }

 private:
  void parse() {
    for (;;) {
      if (held_.empty()) return;
      char kind = held_[0];
      if (kind == 'P') {
        if (held_.size() < 4003) return;
        page_.clear();
        for (int i = 0; i < 2000; i++) {
          page_ += held_[3 + 2 * i];
          if (i % 80 == 79) page_ += '\n';
        }
        statusAttr_ = (unsigned char)held_[4];
        row_ = (unsigned char)held_[1];
        col_ = (unsigned char)held_[2];
        held_.erase(0, 4003);
      } else if (kind == 'B') {
        held_.erase(0, 1);
      } else {
        size_t nl = held_.find('\n');
        if (nl == std::string::npos) return;
        messages_ += held_.substr(0, nl + 1);
        held_.erase(0, nl + 1);
      }
    }
  }
  int fd_;
  bool closed_ = false;
  std::string held_, page_, messages_;
  unsigned char statusAttr_ = 0;
  int row_ = -1, col_ = -1;
};


// A door on the socket path whose standard error goes to the file.
std::unique_ptr<e2e::Door> door_with_stderr(const std::string &path, const std::string &errFile) {
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto door = std::make_unique<e2e::Door>(board(), ",raw", on_socket(path, err));
  close(err);
  return door;
}

TEST(AttachEndToEnd, TheAttachedSysopSeesThePageAndChatsWithTheCaller) {
  e2e::Door door(board(), ",raw", on_socket("node.sock"));
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  std::string socketPath = door.dir() + "/node.sock";
  Watcher sysop(socketPath);
  ASSERT_TRUE(sysop.connected());
  struct stat st {};
  ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only";
  sysop.send("attach\n");
  ASSERT_TRUE(sysop.page_shows(PROMPT));
  EXPECT_TRUE(sysop.said("Mdriving"));
  // The status row as the door draws it: its name, the menu and the caller.
  std::string status = sysop.page().substr(0, 80);
  EXPECT_NE(status.find("PELLORA"), std::string::npos);
  EXPECT_NE(status.find("MAIN"), std::string::npos);
  EXPECT_NE(status.find("ANN CALLER"), std::string::npos);
  EXPECT_EQ(sysop.status_attr(), 0x30);

  size_t before = door.read_until(PROMPT).size();
  sysop.key(F10);
  door.read_until("Sysop is now online", before);
  sysop.keys("Hi Ann\r");
  door.read_until("Hi Ann", before);
  sysop.key(27);
  std::string seen = door.read_until("Sysop is now offline", before);
  EXPECT_NE(seen.find("Hi Ann", before), std::string::npos);
  EXPECT_NE(seen.find("Sysop is now offline", before), std::string::npos);
  EXPECT_TRUE(sysop.page_shows("Sysop is now offline"));

  // Detaching leaves the call running: the caller still chooses.
  sysop.drop();
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_NE(lstat(socketPath.c_str(), &st), 0) << "the socket is removed at exit";
}

// A program run from the menu shows on the attached sysop's page as on the
// caller's screen, and the sysop's keys reach it as the caller's do.
TEST(AttachEndToEnd, TheAttachedSysopSeesAndTypesIntoAProgram) {
  Fixture files = board();
  files["MAIN.MNU"] = "R,RUN,./ask.sh\r\nQ,QUIT\r\n";
  files["ask.sh"] =
      "#!/bin/sh\necho 'PROGRAM ON THE PAGE'\nread -r line\necho \"SYSOP TYPED[$line]\"\n";
  e2e::Door door(files, ",raw", on_socket("node.sock"));
  ASSERT_TRUE(door.connected());
  door.read_until("]?");
  Watcher sysop(door.dir() + "/node.sock");
  ASSERT_TRUE(sysop.connected());
  sysop.send("attach\n");
  ASSERT_TRUE(sysop.page_shows("]?"));
  size_t before = door.read_until("]?").size();
  door.send("R");
  door.read_until("PROGRAM ON THE PAGE", before);
  EXPECT_TRUE(sysop.page_shows("PROGRAM ON THE PAGE")) << sysop.page();
  sysop.keys("from the sysop\r");
  std::string seen = door.read_until("SYSOP TYPED[from the sysop]", before);
  EXPECT_NE(seen.find("SYSOP TYPED[from the sysop]\r\n", before), std::string::npos) << seen;
  EXPECT_TRUE(sysop.page_shows("SYSOP TYPED[from the sysop]")) << sysop.page();
  door.read_until("]?", seen.size());
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// Where the text ends on the page: the row and the column after it.
bool text_end(const std::string &page, const std::string &text, int *row, int *col) {
  size_t at = page.rfind(text);
  if (at == std::string::npos) return false;
  *row = int(at / 81);
  *col = int(at % 81 + text.size());
  return true;
}

// The node spy: a watcher that has the page is sent the node line whenever
// it changes (what the caller is in, their time, terminal and who holds
// the keyboard), and the page's cursor is where the caller's terminal has
// it, at a menu, in a program and in chat.
TEST(AttachEndToEnd, TheWatchersAreToldWhatTheCallerIsDoingAndWhereTheCursorIs) {
  enum { NODE, CALLER, MENU, MINUTES, IDLE, LINE, SIZE, LEFT, IN, TEXT, KEYS, VIEWERS };
  Fixture files = board();
  files["MAIN.MNU"] = "R,RUN,./ask.sh\r\nQ,QUIT\r\n";
  files["ask.sh"] = "#!/bin/sh\necho 'PROGRAM ON THE PAGE'\nprintf 'Name? '\nread -r line\n";
  e2e::Door door(files, ",raw", on_socket("node.sock"));
  ASSERT_TRUE(door.connected());
  door.read_until("]?");
  Watcher watcher(door.dir() + "/node.sock");
  Watcher sysop(door.dir() + "/node.sock");
  ASSERT_TRUE(watcher.connected() && sysop.connected());
  sysop.send("attach\n");
  ASSERT_TRUE(sysop.said("Mdriving"));
  watcher.send("watch\n");
  ASSERT_TRUE(watcher.info_says(VIEWERS, "2")) << watcher.messages();
  std::vector<std::string> f = watcher.info();
  ASSERT_EQ(f.size(), 12u) << watcher.messages();
  EXPECT_EQ(f[CALLER], "ANN CALLER");
  EXPECT_EQ(f[MENU], "MAIN");
  EXPECT_EQ(f[LINE], "COM1:tcp-listen");
  EXPECT_EQ(f[SIZE], "80x25");
  EXPECT_TRUE(f[LEFT] == "29" || f[LEFT] == "30") << f[LEFT];
  EXPECT_EQ(f[IN], "menu MAIN");
  EXPECT_EQ(f[TEXT], "cp437");
  EXPECT_EQ(f[KEYS], "sysop");  // an attached viewer holds the keyboard
  int row = -1, col = -1;
  ASSERT_TRUE(watcher.page_shows("]?"));
  ASSERT_TRUE(text_end(watcher.page(), "]?", &row, &col));
  EXPECT_EQ(watcher.cursor_row(), row);
  EXPECT_EQ(watcher.cursor_col(), col);

  // In a program: its name, and the cursor after its prompt.
  size_t before = door.read_until("]?").size();
  door.send("R");
  door.read_until("Name? ", before);
  ASSERT_TRUE(watcher.info_says(IN, "program ask.sh")) << watcher.messages();
  ASSERT_TRUE(watcher.page_shows("Name? "));
  ASSERT_TRUE(text_end(watcher.page(), "Name? ", &row, &col));
  ASSERT_TRUE(watcher.read_until([&] { return watcher.cursor_row() == row; }));
  EXPECT_EQ(watcher.cursor_col(), col);
  door.send("Ann\r");
  before = door.read_until("]?", before).size();
  ASSERT_TRUE(watcher.info_says(IN, "menu MAIN")) << watcher.messages();

  // In chat, and back; the viewer that drove leaves the keyboard free.
  sysop.key(F10);
  door.read_until("Sysop is now online", before);
  ASSERT_TRUE(watcher.info_says(IN, "chat")) << watcher.messages();
  sysop.key(27);
  door.read_until("Sysop is now offline", before);
  ASSERT_TRUE(watcher.info_says(IN, "menu MAIN")) << watcher.messages();
  sysop.drop();
  ASSERT_TRUE(watcher.info_says(VIEWERS, "1")) << watcher.messages();
  EXPECT_EQ(watcher.info()[KEYS], "-");
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(AttachEndToEnd, TheFirstWatcherDrivesAndTheNextTakesOverWhenItGoes) {
  e2e::Door door(board(), ",raw", on_socket("node.sock"));
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  std::string socketPath = door.dir() + "/node.sock";
  Watcher first(socketPath), second(socketPath);
  first.send("attach\n");
  ASSERT_TRUE(first.said("Mdriving"));
  second.send("attach\n");
  ASSERT_TRUE(second.said("Mwatching"));
  ASSERT_TRUE(second.page_shows(PROMPT));

  // A watcher's keys do nothing while another drives.
  size_t before = door.read_until(PROMPT).size();
  second.key(F10);
  // Watched for as long as the sleep and the look after it took, ending
  // at once when the key does reach the door.
  EXPECT_EQ(door.read_until("Sysop is now online", before, 700).find("Sysop", before),
            std::string::npos);

  first.drop();  // as a killed viewer's socket closes
  ASSERT_TRUE(second.said("Mdriving"));
  second.key(F10);
  door.read_until("Sysop is now online", before);
  second.key(27);
  EXPECT_NE(door.read_until("Sysop is now offline", before).find("Sysop is now offline", before),
            std::string::npos);
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// Watchers that misbehave are let go or ignored; the caller sees nothing of
// them and the call runs on.
TEST(AttachEndToEnd, BadWatchersNeverDisturbTheCall) {
  e2e::Door door(board(20000), ",raw", on_socket("node.sock"));  // about 300 KB to page
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  std::string socketPath = door.dir() + "/node.sock";

  Watcher garbage(socketPath);
  garbage.send("\x01\x02 not a request\n");
  EXPECT_TRUE(garbage.said("Mthe door let this watcher go: it sent something that is not a request"));
  EXPECT_TRUE(garbage.closed_by_door());
  Watcher endless(socketPath);
  endless.send(std::string(1000, 'k'));
  EXPECT_TRUE(endless.said("Mthe door let this watcher go: a request was too long"));
  Watcher sysop(socketPath);
  sysop.send("attach\n");
  ASSERT_TRUE(sysop.said("Mdriving"));
  // Never reads a byte: its socket fills with pages while the caller pages.
  Watcher asleep(socketPath);
  asleep.send("attach\n");
  // Floods the keyboard with keys it may not use (the sysop drives).
  Watcher flood(socketPath);
  flood.send("attach\n");
  std::string keys;
  for (int i = 0; i < 5000; i++) keys += "key 66\n";
  flood.send(keys);

  size_t before = door.read_until(PROMPT).size();
  door.send("bn");  // the whole text without stopping
  auto start = std::chrono::steady_clock::now();
  std::string seen = door.read_until("Hit ENTER", before, 60000);
  EXPECT_NE(seen.find("Text line 20000\r\n", before), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  EXPECT_TRUE(flood.page_shows("Hit ENTER"));
  EXPECT_EQ(seen.find("Sysop", before), std::string::npos) << "no key of the flood counted";
  door.send("\r");
  door.read_until(PROMPT, seen.size());
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0) << door.read_until("never", seen.size(), 100).substr(seen.size());
}

// Under a low descriptor limit watchers may not take the door's last
// descriptors (the text file still opens), a queued one that cannot be
// accepted makes the listener rest instead of spin, and the call goes on.
TEST(AttachEndToEnd, OutOfDescriptorsTheDoorNeitherSpinsNorStops) {
  e2e::Door door(board(), ",raw", on_socket("node.sock"));
  ASSERT_TRUE(door.connected());
  size_t before = door.read_until(PROMPT).size();
  std::string socketPath = door.dir() + "/node.sock";
  rlimit few{16, 16};
  ASSERT_EQ(prlimit(door.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  // Attached watchers keep their places; the later ones wait in the queue.
  std::vector<std::unique_ptr<Watcher>> watchers;
  for (int i = 0; i < 12; i++) {
    watchers.push_back(std::make_unique<Watcher>(socketPath));
    ASSERT_TRUE(watchers.back()->connected());
    watchers.back()->send("attach\n");
  }
  // Time for the door to meet the full table, then the window the
  // processor time is measured over: pauses, not waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double start = cpu_seconds(door.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double used = cpu_seconds(door.pid()) - start;
  // A door polling a readable listener in a loop uses all of a core.
  EXPECT_LT(used, 0.2) << "CPU seconds in 2 s out of descriptors";
  std::fprintf(stderr, "[ figures ] out of descriptors: %.2f s CPU in 2 s\n", used);

  door.send("bn");  // the whole text without stopping
  std::string seen = door.read_until("Hit ENTER", before);
  EXPECT_NE(seen.find("Text line 1\r\n", before), std::string::npos);
  EXPECT_NE(seen.find("Text line 30\r\n", before), std::string::npos);
  door.send("\r");
  door.read_until(PROMPT, seen.size());
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// A connection that never says what it wants is let go, so eight of them
// cannot hold every place.
TEST(AttachEndToEnd, AWatcherThatSaysNothingLosesItsPlace) {
  e2e::Door door(board(), ",raw", on_socket("node.sock"));
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  std::string socketPath = door.dir() + "/node.sock";
  std::vector<std::unique_ptr<Watcher>> silent;
  for (int i = 0; i < 8; i++) silent.push_back(std::make_unique<Watcher>(socketPath));
  auto start = std::chrono::steady_clock::now();
  for (auto &w : silent) {
    EXPECT_TRUE(w->said("Mthe door let this watcher go: it did not say what it wants in time"));
    EXPECT_TRUE(w->closed_by_door());
  }
  std::fprintf(stderr, "[ figures ] silent watchers let go after %lld ms\n",
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start).count());
  Watcher sysop(socketPath);
  sysop.send("attach\n");
  EXPECT_TRUE(sysop.said("Mdriving"));
  EXPECT_TRUE(sysop.page_shows(PROMPT));
  // Past the silent ones' time, watching all along for the door to close it.
  EXPECT_FALSE(sysop.closed_by_door(2510)) << "a watcher that asked keeps its place";
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// Keys pasted into the viewer arrive all, however many come in one read.
TEST(AttachEndToEnd, PastedKeysAllReachTheCaller) {
  e2e::Door door(board(), ",raw", on_socket("node.sock"));
  ASSERT_TRUE(door.connected());
  size_t before = door.read_until(PROMPT).size();
  Watcher sysop(door.dir() + "/node.sock");
  sysop.send("attach\n");
  ASSERT_TRUE(sysop.said("Mdriving"));
  sysop.key(F10);
  size_t online = door.read_until("Sysop is now online", before).size();
  std::string paste;
  for (int i = 0; i < 200; i++) paste += "key 120\n";  // 'x'
  sysop.send(paste);
  sysop.key(27);
  std::string seen = door.read_until("Sysop is now offline", online);
  size_t offline = seen.find("Sysop is now offline", online);
  ASSERT_NE(offline, std::string::npos);
  std::string chat = std::regex_replace(seen.substr(online, offline - online),
                                        std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  EXPECT_EQ(std::count(chat.begin(), chat.end(), 'x'), 200) << chat;
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(AttachEndToEnd, AStaleSocketIsReplacedAndALiveOneIsLeftAlone) {
  TempDir scratch("attach");
  std::string dir = scratch.path();
  std::string path = dir + "/shared.sock";
  // A dead door's socket: bound, never listened on again.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr;
  ASSERT_TRUE(kit_unix_address(path.c_str(), &addr));
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(stale);

  e2e::Door first(board(), ",raw", on_socket(path));
  ASSERT_TRUE(first.connected());
  first.read_until(PROMPT);
  Watcher watcher(path);
  watcher.send("attach\n");
  ASSERT_TRUE(watcher.page_shows(PROMPT));

  // A second door on the same socket (two doors given one node number)
  // says so and runs its call without a socket; the first keeps its own.
  std::string errFile = dir + "/second.err";
  auto secondDoor = door_with_stderr(path, errFile);
  e2e::Door &second = *secondDoor;
  ASSERT_TRUE(second.connected());
  second.read_until(PROMPT);
  second.send("q");
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_NE(read_whole_file(errFile).find("is in use: another door runs as node"), std::string::npos)
      << read_whole_file(errFile);

  Watcher again(path);
  again.send("attach\n");
  EXPECT_TRUE(again.page_shows(PROMPT)) << "the second door removed the first one's socket";
  first.send("q");
  EXPECT_EQ(first.wait_exit(), 0);
}

// A socket path that cannot be used is one warning; the call goes on.
TEST(AttachEndToEnd, AnUnusableSocketPathIsAWarningAndTheCallGoesOn) {
  TempDir scratch("attach");
  std::string dir = scratch.path();
  struct Case {
    const char *name;
    std::string path;
    const char *warning;
  } cases[] = {
      {"a regular file", dir + "/file", "exists and is not a socket"},
      {"a directory", dir + "/directory", "exists and is not a socket"},
      {"a missing directory", dir + "/missing/node.sock", "No such file or directory"},
  };
  std::ofstream(dir + "/file") << "not a socket";
  mkdir((dir + "/directory").c_str(), 0700);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string errFile = dir + "/door.err";
    auto started = door_with_stderr(c.path, errFile);
    e2e::Door &door = *started;
    ASSERT_TRUE(door.connected());
    std::string seen = door.read_until(PROMPT);
    door.send("q");
    EXPECT_EQ(door.wait_exit(), 0);
    std::string warning = read_whole_file(errFile);
    EXPECT_NE(warning.find("pellora: no sysop attach socket: "), std::string::npos) << warning;
    EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    EXPECT_EQ(seen.find("socket"), std::string::npos) << "nothing of it reaches the caller";
  }
  EXPECT_EQ(read_whole_file(dir + "/file"), "not a socket");
}

}  // namespace
