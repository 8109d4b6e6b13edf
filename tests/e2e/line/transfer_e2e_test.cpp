// ZMODEM through the real binary with lrzsz at both ends, both ways, on
// every kind of caller's line: a board's pseudo-terminal, a raw socket, a
// telnet socket whose client agrees BINARY (and escapes IAC), and UTF-8
// lines raw and telnet, where the door must carry the transfer's bytes
// untouched. The file is random bytes with every pair telnet and UTF-8
// care about (CR LF, CR NUL, IAC, valid UTF-8, ZMODEM's own markers);
// what arrives must be the same bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Pty, Raw, Telnet, Utf8Raw, Utf8Telnet };

struct LineCase {
  const char *name;
  Kind kind;
};

bool is_telnet(Kind kind) { return kind == Kind::Telnet || kind == Kind::Utf8Telnet; }

// Random bytes with the pairs that lines have been known to change.
std::string payload(size_t size) {
  std::mt19937 random(20270105);
  std::string bytes;
  const std::string pairs[] = {"\r\n", std::string("\r\0", 2), "\xFF\xFF", "\xFF",
                               "caf\xC3\xA9", "\xE2\x94\x80", "**\x18" "B00", "\x18\x18",
                               "OO", "\r", "\n"};
  while (bytes.size() < size) {
    if (random() % 16 == 0)
      bytes += pairs[random() % (sizeof pairs / sizeof *pairs)];
    else
      bytes += char(random() & 0xFF);
  }
  bytes.resize(size);
  return bytes;
}

// A caller's end: what the door sends is read here, through telnet when the
// line speaks it (the client agrees to BINARY both ways and to nothing it
// is not asked for, and names its terminal), and goes to a program of the
// caller's (lrzsz) when one runs.
class Caller {
 public:
  Caller(int fd, bool telnet) : fd_(fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (telnet) telnet_ = telnet_init(options, on_event, 0, this);
  }
  ~Caller() {
    if (telnet_) telnet_free(telnet_);
  }
  Caller(const Caller &) = delete;
  Caller &operator=(const Caller &) = delete;

  void type(const std::string &keys) { send_line(keys, true); }

  // Reads until the text shows up after the mark; true when it did.
  bool read_until(const std::string &text, int timeoutMs = 10000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t at = seen_.find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())
                         .count());
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      if (!take_line()) return false;
    }
  }

  // Runs a program of the caller's on this line until it ends; its exit
  // status, -1 when it had to be killed after timeoutMs.
  int run(const std::vector<std::string> &argv, const std::string &dir, int timeoutMs) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(ends[1], 0);
      dup2(ends[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char *> args;
      for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(ends[1]);
    program_ = ends[0];
    fcntl(program_, F_SETFL, fcntl(program_, F_GETFL) | O_NONBLOCK);
    programGone_ = false;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = -1;
    bool reaped = false;
    while (!reaped && Clock::now() < end) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {program_, short(programGone_ ? 0 : POLLIN), 0}};
      if (!toLine_.empty()) p[0].events |= POLLOUT;
      if (!toProgram_.empty() && !programGone_) p[1].events |= POLLOUT;
      poll(p, 2, 50);
      if (p[0].revents & POLLIN) take_line();
      if (p[1].revents & (POLLIN | POLLHUP)) take_program();
      pump();
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        reaped = true;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
    }
    if (!reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // What the program wrote last goes to the door, whatever it was.
    take_program();
    pump();
    close(program_);
    program_ = -1;
    toProgram_.clear();
    return status;
  }

 private:
  static constexpr telnet_telopt_t options[] = {
      {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
      {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
      {-1, 0, 0},
  };

  static void on_event(telnet_t *t, telnet_event_t *event, void *user) {
    Caller &c = *static_cast<Caller *>(user);
    switch (event->type) {
      case TELNET_EV_DATA: c.from_door(event->data.buffer, event->data.size); break;
      case TELNET_EV_SEND: c.toLine_.append(event->data.buffer, event->data.size); break;
      case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(t, "XTERM");
        break;
      default: break;
    }
  }

  void from_door(const char *bytes, size_t n) {
    seen_.append(bytes, n);
    if (program_ >= 0) toProgram_.append(bytes, n);
  }

  void send_line(const std::string &bytes, bool now) {
    if (telnet_)
      telnet_send(telnet_, bytes.data(), bytes.size());
    else
      toLine_ += bytes;
    if (now) {
      while (!toLine_.empty()) {
        pump();
        if (!toLine_.empty()) {
          pollfd p{fd_, POLLOUT, 0};
          poll(&p, 1, 100);
        }
      }
    }
  }

  bool take_line() {
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return n < 0 && errno == EAGAIN;
    if (telnet_)
      telnet_recv(telnet_, chunk, size_t(n));
    else
      from_door(chunk, size_t(n));
    pump();
    return true;
  }

  void take_program() {
    if (program_ < 0 || programGone_) return;
    char chunk[65536];
    for (;;) {
      ssize_t n = read(program_, chunk, sizeof chunk);
      if (n > 0) {
        send_line(std::string(chunk, size_t(n)), false);
        if (toLine_.size() > (1 << 20)) break;
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) programGone_ = true;
      break;
    }
  }

  void pump() {
    while (!toLine_.empty()) {
      ssize_t n = write(fd_, toLine_.data(), toLine_.size());
      if (n <= 0) break;
      toLine_.erase(0, size_t(n));
    }
    while (program_ >= 0 && !programGone_ && !toProgram_.empty()) {
      ssize_t n = write(program_, toProgram_.data(), toProgram_.size());
      if (n <= 0) break;
      toProgram_.erase(0, size_t(n));
    }
  }

  int fd_;
  telnet_t *telnet_ = nullptr;
  int program_ = -1;
  bool programGone_ = false;
  std::string seen_, toLine_, toProgram_;
  size_t mark_ = 0;
};

constexpr telnet_telopt_t Caller::options[];

// The door on one kind of line with a menu that sends a file (G) and takes
// one (P), and the caller's end of that line.
class TransferCall {
 public:
  explicit TransferCall(Kind kind) {
    write_files(dir_.path(),
                {{"MAIN.MNU", "G,RUN,./get.sh\nP,RUN,./put.sh\nQ,QUIT\n"},
                 {"get.sh", "#!/bin/sh\nexec sz -b get.bin\n"},
                 {"put.sh", "#!/bin/sh\nexec rz -b -E\n"},
                 {"get.bin", payload(1 << 20)}});
    e2e::Launch how;
    how.dir = dir_.path();
    int doorEnd = -1, listener = -1, callerFd = -1;
    if (kind == Kind::Pty) {
      winsize size{25, 80, 0, 0};
      if (openpty(&callerFd, &doorEnd, nullptr, nullptr, &size) != 0) return;
      fcntl(callerFd, F_SETFD, FD_CLOEXEC);
      dir_.write("node1/DOOR.SYS", door_sys("COM1:", 30, true));
      how.args = {"-D", dir_.path() + "/node1/DOOR.SYS"};
      how.in = how.out = doorEnd;
    } else if (kind == Kind::Raw || kind == Kind::Telnet) {
      if (!e2e::loopback_pair(callerFd, doorEnd)) return;
      dir_.write("node1/DOOR32.SYS", door32_sys(doorEnd));
      how.args = {"-D", dir_.path() + "/node1/DOOR32.SYS"};
      if (kind == Kind::Raw) how.env["SBBSNODE"] = dir_.path() + "/node1/";
    } else {
      int port = e2e::free_port();
      listener = e2e::listen_tcp(port);
      if (listener < 0) return;
      dir_.write("node1/DOOR32.SYS", door32_sys(0));
      how.args = {"-D", dir_.path() + "/node1/DOOR32.SYS", "--line",
                  "tcp:127.0.0.1:" + std::to_string(port) +
                      (kind == Kind::Utf8Raw ? ",raw,utf8" : ",telnet,utf8")};
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (kind == Kind::Pty) {
        setsid();
        ioctl(doorEnd, TIOCSCTTY, 0);
      }
      e2e::exec_door(how);
    }
    if (kind == Kind::Pty)
      board_ = doorEnd;
    else if (doorEnd >= 0)
      close(doorEnd);
    if (listener >= 0) {
      callerFd = e2e::accept_within(listener, 10000);
      close(listener);
    }
    fd_ = callerFd;
    if (fd_ >= 0) caller_ = std::make_unique<Caller>(fd_, is_telnet(kind));
  }
  ~TransferCall() {
    caller_.reset();
    if (fd_ >= 0) close(fd_);
    if (board_ >= 0) close(board_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && caller_ != nullptr; }
  Caller &caller() { return *caller_; }
  std::string dir() const { return dir_.path(); }
  int wait_exit() {
    int code = e2e::wait_exit(pid_, 10000, [this](int ms) { caller_->read_until("\001", ms); });
    if (code != -2) pid_ = -1;
    return code;
  }

 private:
  static std::string door32_sys(int fd) {
    return text_lines({{1, "2"}, {2, std::to_string(fd)}, {3, "38400"}, {4, "Board"},
                       {5, "7"}, {6, "JOHN SMITH"}, {7, "handle"}, {8, "90"}, {9, "60"},
                       {10, "1"}, {11, "1"}},
                      11, "\n");
  }

  TempDir dir_{"transfer"};
  pid_t pid_ = -1;
  int fd_ = -1;
  int board_ = -1;
  std::unique_ptr<Caller> caller_;
};

class TransferOnLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TransferOnLine, ZmodemBothWaysArrivesByteForByte) {
  TransferCall call(GetParam().kind);
  ASSERT_TRUE(call.started());
  Caller &caller = call.caller();
  ASSERT_TRUE(caller.read_until("]?"));
  TempDir mine{"caller"};
  const std::string sent = payload(1 << 20);

  // The door's sz to the caller's rz.
  caller.type("G");
  auto start = Clock::now();
  EXPECT_EQ(caller.run({"rz", "-b", "-y"}, mine.path(), 60000), 0);
  double down = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(read_whole_file(mine.path() + "/get.bin") == sent) << "download differs";
  ASSERT_TRUE(caller.read_until("]?"));

  // The caller's sz to the door's rz.
  mine.write("put.bin", sent);
  caller.type("P");
  start = Clock::now();
  EXPECT_EQ(caller.run({"sz", "-b", "put.bin"}, mine.path(), 60000), 0);
  double up = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(caller.read_until("]?"));
  EXPECT_TRUE(read_whole_file(call.dir() + "/put.bin") == sent) << "upload differs";
  printf("1 MiB down in %.3f s, up in %.3f s\n", down, up);

  caller.type("Q");
  EXPECT_EQ(call.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, TransferOnLine,
                         ::testing::Values(LineCase{"BoardPty", Kind::Pty},
                                           LineCase{"Raw", Kind::Raw},
                                           LineCase{"TelnetBinary", Kind::Telnet},
                                           LineCase{"Utf8Raw", Kind::Utf8Raw},
                                           LineCase{"Utf8Telnet", Kind::Utf8Telnet}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
