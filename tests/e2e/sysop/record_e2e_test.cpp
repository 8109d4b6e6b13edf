// Calls recorded by the real binary and read back as a player reads them:
// the header, the caller's screen as UTF-8 whatever the line, the size and
// its changes, the markers, the call's end, the keys only when asked for,
// the call log's naming of the file; the directories refused; a full disk
// and the size limit cutting the recording short while the call goes on.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"
#include "tools/cast/cast_read.h"

namespace {

namespace fs = std::filesystem;

const std::string MAIN_PROMPT = "Enter Selection - [ G B W N Q ]?";
const std::string GAMES_PROMPT = "Enter Selection - [ T P ]?";
const std::string PAGE_PROMPT = "<S>top, <N>onstop, <ENTER> for more?";

Fixture board() {
  std::string bulletin;
  for (int i = 1; i <= 30; i++) bulletin += "Bulletin line " + std::to_string(i) + "\r\n";
  return Fixture{
      {"PELLORA.CFG", config_for("door.sys")},
      {"door.sys", door_sys("COM1:", 30, true, "ANN CALLER")},
      {"WELCOME.ANS", "@X1FWelcome \xC9\xCD\xBB@X07\r\n"},
      {"MAIN.MNU",
       "G,MENU,GAMES\r\nB,MORE,BULLETIN.TXT\r\nW,RUN,./who.sh\r\nN,TYPE,NEWS\r\nQ,QUIT\r\n"},
      {"MAIN.BBS", "Main menu screen\r\n"},
      {"GAMES.MNU", "T,TYPE,TRIVIA\r\nP,PREV\r\n"},
      {"TRIVIA.ANS", "\x1b[1;33mTrivia \xB0\xB1\xB2\x1b[0m\r\n"},
      {"NEWS.BBS", "News of the day \xFF\xFF twice\r\n"},
      {"BULLETIN.TXT", bulletin},
      {"who.sh", "#!/bin/sh\necho 'a program was here'\nexit 3\n"},
  };
}

class Caller {
 public:
  explicit Caller(e2e::Door &door) : door_(door) {}
  std::string next(const std::string &text) {
    std::string all = door_.read_until(text, seen_);
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    EXPECT_NE(fresh.find(text), std::string::npos) << "never came: " << text;
    return fresh;
  }

 private:
  e2e::Door &door_;
  size_t seen_ = 0;
};

struct Recording {
  std::string path;
  CastHeader header;
  std::vector<CastEvent> events;
  bool wellFormed = true;

  std::string output() const {
    std::string all;
    for (const CastEvent &e : events)
      if (e.code == 'o') all += e.text;
    return all;
  }
  std::vector<std::string> texts(char code) const {
    std::vector<std::string> out;
    for (const CastEvent &e : events)
      if (e.code == code) out.push_back(e.text);
    return out;
  }
};

std::vector<std::string> recordings_in(const std::string &dir) {
  std::vector<std::string> files;
  for (const auto &entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".cast") files.push_back(entry.path().string());
  return files;
}

Recording read_recording(const std::string &path) {
  Recording r;
  r.path = path;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || !cast_read_header(line, r.header)) {
    r.wellFormed = false;
    return r;
  }
  while (std::getline(in, line)) {
    CastEvent e;
    if (!cast_read_event(line, e)) {
      r.wellFormed = false;
      continue;
    }
    r.events.push_back(e);
  }
  return r;
}

// Everything a recording must be, whatever the call: one header line, then
// events with times that never go back.
void expect_sound(const Recording &r) {
  EXPECT_TRUE(r.wellFormed) << r.path;
  EXPECT_EQ(r.header.version, 2);
  double last = 0;
  for (const CastEvent &e : r.events) {
    EXPECT_GE(e.time + 1e-9, last) << "time goes back at " << e.text;
    last = e.time;
    EXPECT_NE(std::string("oimr").find(e.code), std::string::npos);
  }
}

std::string read_log(const std::string &path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool contains(const std::vector<std::string> &list, const std::string &item) {
  for (const std::string &s : list)
    if (s == item) return true;
  return false;
}

// The sysop at the node's attach socket, driving its keyboard.
int attach_keyboard(const std::string &path) {
  int fd = e2e::connect_unix(path, 250);
  if (fd >= 0 && send(fd, "attach\n", 7, MSG_NOSIGNAL) == 7) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

void sysop_key(int fd, int key) {
  std::string line = "key " + std::to_string(key) + "\n";
  ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
}

TEST(RecordEndToEnd, ACallWithMenusScreensAProgramAndAHangUp) {
  TempDir recordings("rec"), runtime("run");
  e2e::Launch how;
  how.args = {"--record", recordings.path(), "--log", "calls.log"};
  how.env.erase("PELLORA_SCREEN");  // headless: the node's socket for the sysop's keys
  how.env["XDG_RUNTIME_DIR"] = runtime.path();
  e2e::Door door(board(), "", how);
  ASSERT_TRUE(door.connected());
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.send("\r\n");
  caller.next(MAIN_PROMPT);
  door.send(std::string("\xff\xfb\x1f\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0", 12));  // 100x30
  door.send("G");
  caller.next(GAMES_PROMPT);
  door.send("T");
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(GAMES_PROMPT);
  door.send("P");
  caller.next(MAIN_PROMPT);
  door.send("N");
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(MAIN_PROMPT);
  door.send("B");
  caller.next(PAGE_PROMPT);
  door.send("S");
  caller.next(MAIN_PROMPT);
  door.send("W");
  caller.next("a program was here");
  caller.next(MAIN_PROMPT);
  int sysop = attach_keyboard(runtime.path() + "/pellora-node1.sock");
  ASSERT_GE(sysop, 0);
  sysop_key(sysop, 0x100 | 68);  // F10
  caller.next("Sysop is now online");
  sysop_key(sysop, 27);
  caller.next("Sysop is now offline");
  close(sysop);
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 99);

  std::vector<std::string> files = recordings_in(recordings.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = fs::path(files[0]).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(node1-\d{4}-\d\d-\d\d-\d{6}\.cast)"))) << name;
  struct stat st {};
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Recording r = read_recording(files[0]);
  expect_sound(r);
  EXPECT_EQ(r.header.width, 80);
  EXPECT_EQ(r.header.height, 25);
  EXPECT_NE(r.header.title.find("ANN CALLER"), std::string::npos);
  EXPECT_LT(std::abs(double(r.header.timestamp) - double(time(nullptr))), 120.0);
  std::vector<std::string> marks = r.texts('m');
  for (const char *m : {"display WELCOME", "menu MAIN", "menu GAMES", "display TRIVIA",
                        "display NEWS", "page BULLETIN.TXT", "program: ./who.sh",
                        "program ended: exit status 3", "chat", "chat ends", "end: lost carrier"})
    EXPECT_TRUE(contains(marks, m)) << "no marker " << m;
  EXPECT_EQ(marks.back(), "end: lost carrier");
  EXPECT_EQ(r.texts('r'), std::vector<std::string>{"100x30"});
  EXPECT_TRUE(r.texts('i').empty()) << "keys are kept only when asked for";

  // What the caller saw, CP437 as UTF-8; the telnet framing is not part
  // of it, and the doubled IAC is one character again.
  std::string seen = r.output();
  EXPECT_NE(seen.find("Welcome \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"), std::string::npos);
  EXPECT_NE(seen.find("\x1b[1;33mTrivia \xe2\x96\x91\xe2\x96\x92\xe2\x96\x93"), std::string::npos);
  EXPECT_NE(seen.find("News of the day \xc2\xa0\xc2\xa0 twice"), std::string::npos);
  EXPECT_NE(seen.find("Bulletin line 23"), std::string::npos);
  EXPECT_NE(seen.find("a program was here"), std::string::npos);
  EXPECT_EQ(seen.find("\xc3\xbf\xc3\xbb"), std::string::npos) << "IAC WILL leaked";
  EXPECT_EQ(seen.find("\xef\xbf\xbd"), std::string::npos);

  // The markers sit where they happened: the trivia screen comes after its
  // marker, the program's output between its two.
  auto first_output_after = [&](const std::string &mark, const std::string &text) {
    bool past = false;
    for (const CastEvent &e : r.events) {
      if (e.code == 'm' && e.text == mark) past = true;
      if (past && e.code == 'o' && e.text.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(first_output_after("display TRIVIA", "Trivia"));
  EXPECT_TRUE(first_output_after("program: ./who.sh", "a program was here"));

  std::string log = read_log(door.dir() + "/calls.log");
  EXPECT_NE(log.find("recording=\"" + files[0] + "\""), std::string::npos) << log;
}

// The directory from PELLORA_RECORD, the keys asked for by the variable or
// by --record-keys: either way the call is recorded with its keys.
void record_by_the_variable(bool keysByOption) {
  TempDir recordings("rec");
  e2e::Launch how;
  how.env["PELLORA_RECORD"] = recordings.path();
  if (keysByOption)
    how.args.push_back("--record-keys");
  else
    how.env["PELLORA_RECORD_KEYS"] = "1";
  e2e::Door door(board(), ",raw,utf8", how);
  ASSERT_TRUE(door.connected());
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(MAIN_PROMPT);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  std::vector<std::string> files = recordings_in(recordings.path());
  ASSERT_EQ(files.size(), 1u);
  Recording r = read_recording(files[0]);
  expect_sound(r);
  EXPECT_EQ(r.texts('i'), (std::vector<std::string>{"\r", "Q"}));
  EXPECT_NE(r.output().find("Welcome \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"), std::string::npos)
      << "a UTF-8 line's characters as they were sent";
  EXPECT_EQ(r.texts('m').back(), "end: quit");
}

TEST(RecordEndToEnd, TheVariablesTurnItOnAndKeysOnlyWhenAskedFor) {
  record_by_the_variable(false);
}

TEST(RecordEndToEnd, TheDirectoryByTheVariableTheKeysByTheOption) {
  record_by_the_variable(true);
}

TEST(RecordEndToEnd, OffUnlessAskedFor) {
  TempDir recordings("rec");
  e2e::Door door(board(), ",raw");
  ASSERT_TRUE(door.connected());
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 99);
  EXPECT_TRUE(recordings_in(door.dir()).empty());
  EXPECT_EQ(read_log(door.dir() + "/PELLORA.LOG").find("recording="), std::string::npos);
}

// A directory the recordings must not go to: the call goes on unrecorded
// with a warning for the sysop.
struct RefusedCase {
  const char *name;
  void (*make)(const std::string &dir);  // dir exists (0700) when called
  const char *warning;
};

const RefusedCase REFUSED[] = {
    {"SymbolicLink",
     [](const std::string &dir) {
       fs::create_directory(dir + "/real");
       fs::create_directory_symlink(dir + "/real", dir + "/target");
     },
     "not a directory (a symbolic link is not followed)"},
    {"OthersMayWrite",
     [](const std::string &dir) {
       fs::create_directory(dir + "/target");
       chmod((dir + "/target").c_str(), 0777);
     },
     "others may write in it"},
    {"AnotherUsers",
     [](const std::string &dir) {
       fs::create_directory(dir + "/target");
       if (chown((dir + "/target").c_str(), 65534, 65534) != 0) perror("chown");
     },
     "belongs to another user"},
    {"Missing", [](const std::string &) {}, "No such file or directory"},
};

class RecordRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RecordRefused, TheCallGoesOnUnrecorded) {
  const RefusedCase &c = GetParam();
  if (std::string(c.name) == "AnotherUsers" && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  TempDir scratch("rec");
  c.make(scratch.path());
  std::string target = scratch.path() + "/target";
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  e2e::Launch how;
  how.args = {"--record", target};
  how.err = err[1];
  e2e::Door door(board(), ",raw", how);
  close(err[1]);
  ASSERT_TRUE(door.connected());
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(MAIN_PROMPT);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  std::string errors;
  e2e::read_fd_until(err[0], errors, 0, "\n", 2000);
  close(err[0]);
  EXPECT_NE(errors.find("pellora: warning: calls are not recorded: " + target + ": " + c.warning),
            std::string::npos)
      << errors;
  if (fs::is_directory(scratch.path() + "/real")) {
    EXPECT_TRUE(fs::is_empty(scratch.path() + "/real"));
  }
}

INSTANTIATE_TEST_SUITE_P(Record, RecordRefused, ::testing::ValuesIn(REFUSED),
                         [](const auto &info) { return std::string(info.param.name); });

// A board with one big screen: far more than a small disk or limit holds.
Fixture big_board() {
  Fixture f = board();
  std::string big;
  for (int i = 0; i < 4000; i++) big += "Line " + std::to_string(i) + " of a long screen \xB2\xB2\r\n";
  big += "THE LAST LINE\r\n";
  f["NEWS.BBS"] = big;
  return f;
}

// Through the long screen and out; the caller sees all of it.
void call_through_big_screen(e2e::Door &door) {
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(MAIN_PROMPT);
  door.send("N");
  EXPECT_NE(caller.next("Hit ENTER: ").find("THE LAST LINE"), std::string::npos);
  door.send("\r");
  caller.next(MAIN_PROMPT);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(RecordEndToEnd, TheSizeLimitCutsTheRecordingShortAndSaysSo) {
  TempDir recordings("rec");
  e2e::Launch how;
  how.args = {"--record", recordings.path(), "--log", "calls.log"};
  how.env["PELLORA_RECORD_MAX"] = "20K";
  e2e::Door door(big_board(), ",raw", how);
  ASSERT_TRUE(door.connected());
  call_through_big_screen(door);
  std::vector<std::string> files = recordings_in(recordings.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_LE(fs::file_size(files[0]), 20u * 1024 + 4096);
  Recording r = read_recording(files[0]);
  expect_sound(r);
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back().code, 'm');
  EXPECT_EQ(r.events.back().text,
            "recording cut short: the size limit (20480 bytes) was reached");
  EXPECT_EQ(r.output().find("THE LAST LINE"), std::string::npos);
  EXPECT_NE(read_log(door.dir() + "/calls.log").find("(cut short: the size limit"), std::string::npos);
}

// A small file system of its own, when this machine lets the test mount one.
class SmallDisk {
 public:
  SmallDisk(const std::string &dir, const char *options) : dir_(dir) {
    mounted_ = geteuid() == 0 && mount("pellora-test", dir.c_str(), "tmpfs", 0, options) == 0;
    if (mounted_) chmod(dir.c_str(), 0700);
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(RecordEndToEnd, AFullDiskCutsTheRecordingShortAndTheCallGoesOn) {
  TempDir recordings("rec");
  SmallDisk disk(recordings.path(), "size=16k,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  e2e::Launch how;
  how.args = {"--record", recordings.path(), "--log", "calls.log"};
  e2e::Door door(big_board(), ",raw", how);
  ASSERT_TRUE(door.connected());
  call_through_big_screen(door);
  std::vector<std::string> files = recordings_in(recordings.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_LE(fs::file_size(files[0]), 16u * 1024);
  std::string log = read_log(door.dir() + "/calls.log");
  EXPECT_NE(log.find("(cut short: No space left on device)"), std::string::npos) << log;
  EXPECT_NE(log.find("end=\"quit\""), std::string::npos) << log;
}

TEST(RecordEndToEnd, AReadOnlyDirectoryIsSaidAtTheStart) {
  TempDir recordings("rec");
  SmallDisk disk(recordings.path(), "size=16k,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  ASSERT_EQ(mount(nullptr, recordings.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  e2e::Launch how;
  how.args = {"--record", recordings.path()};
  how.err = err[1];
  e2e::Door door(board(), ",raw", how);
  close(err[1]);
  ASSERT_TRUE(door.connected());
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(MAIN_PROMPT);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  std::string errors;
  e2e::read_fd_until(err[0], errors, 0, "\n", 2000);
  close(err[0]);
  EXPECT_NE(errors.find("calls are not recorded: " + recordings.path() + ": Read-only file system"),
            std::string::npos)
      << errors;
}

// The door's threads other than its main one: the recording's writer.
std::vector<pid_t> other_threads(pid_t pid) {
  std::vector<pid_t> tids;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &entry : fs::directory_iterator(dir)) {
    pid_t tid = std::stoi(entry.path().filename().string());
    if (tid != pid) tids.push_back(tid);
  }
  return tids;
}

// A disk that takes nothing for a while: the writer thread is stopped (by
// ptrace, which stops that thread alone) while the caller is sent far more
// than the buffer holds. The call goes through all of it unheld; the
// recording ends where the buffer filled and says so.
TEST(RecordEndToEnd, ADiskThatStallsNeverHoldsTheCall) {
  TempDir recordings("rec");
  e2e::Launch how;
  how.args = {"--record", recordings.path(), "--log", "calls.log"};
  Fixture f = board();
  std::string big;
  for (int i = 0; i < 12000; i++) big += std::string(70, '\xDB') + "\r\n";  // 3 bytes each in UTF-8
  big += "THE LAST LINE\r\n";
  f["NEWS.BBS"] = big;
  e2e::Door door(f, ",raw", how);
  ASSERT_TRUE(door.connected());
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(MAIN_PROMPT);
  std::vector<pid_t> writers = other_threads(door.pid());
  ASSERT_EQ(writers.size(), 1u) << "one writer thread once the recording is open";
  pid_t writer = writers[0];
  ASSERT_EQ(ptrace(PTRACE_SEIZE, writer, nullptr, nullptr), 0) << strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, writer, nullptr, nullptr), 0);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, __WALL), writer);

  door.send("N");
  EXPECT_NE(caller.next("Hit ENTER: ").find("THE LAST LINE"), std::string::npos);
  door.send("\r");
  caller.next(MAIN_PROMPT);

  ASSERT_EQ(ptrace(PTRACE_DETACH, writer, nullptr, nullptr), 0);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  std::vector<std::string> files = recordings_in(recordings.path());
  ASSERT_EQ(files.size(), 1u);
  Recording r = read_recording(files[0]);
  expect_sound(r);
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back().code, 'm');
  EXPECT_EQ(r.events.back().text, "recording cut short: the disk did not keep up");
  EXPECT_EQ(r.output().find("THE LAST LINE"), std::string::npos);
  EXPECT_NE(r.output().find(MAIN_PROMPT), std::string::npos) << "what came before the stall is kept";
  EXPECT_NE(read_log(door.dir() + "/calls.log").find("(cut short: the disk did not keep up)"),
            std::string::npos);
}

}  // namespace
