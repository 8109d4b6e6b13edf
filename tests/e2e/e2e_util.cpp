/*
 * Starts the door binary as a child process and gives tests the sockets, terminals, pipes and
 * waits to drive it from outside. Launches meet in exec_door, which runs in a forked child:
 * take_streams sets the descriptors first, then directory, environment and alarm follow, and execv
 * ends it. Tests then read until a text or a deadline, and collect the exit code through waitpid,
 * which yields it once per child. Door ties these steps together for one caller over loopback TCP,
 * keeping the received bytes and the exit code between calls.
 */
#include "e2e_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "kit/posix/unix_address.h"
#include "kit/posix/write_ignored.h"

namespace e2e {

// Appends to seen, which keeps its earlier content. A text that never comes, as "\001never" in the
// tests, turns this into a plain drain that lasts timeoutMs or until the other end closes.
bool read_fd_until(int fd, std::string &seen, size_t from, const std::string &text,
                   int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (seen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char chunk[8192];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, size_t(n));
  }
  return seen.find(text, from) != std::string::npos;
}

// 127.0.0.1:port (0: any free port, as bind picks).
static sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  return addr;
}

// Binding port 0 makes the kernel choose, and getsockname tells the choice. The socket is closed
// again so that the door can bind the port itself.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback_address(0);
  bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

// The retries cover the time a newly started door needs before it listens; each attempt takes a
// new socket. Returns -1 once the attempts are used up.
int connect_loopback(int port, int attempts) {
  sockaddr_in addr = loopback_address(port);
  for (int attempt = 0; attempt < attempts; attempt++) {
    // Close-on-exec: a process the test starts later (another door, a
    // tool) must not hold the caller's connection open after a hang-up.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return s;
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

int connect_unix(const std::string &path, int attempts) {
  sockaddr_un addr;
  if (!kit_unix_address(path.c_str(), &addr)) return -1;
  for (int attempt = 0; attempt < attempts; attempt++) {
    // Pausing before each attempt but the first means the last failure returns without a wait.
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
    close(fd);
  }
  return -1;
}

bool loopback_pair(int &board, int &door) {
  int listener = listen_tcp(0);
  if (listener < 0) return false;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(listener);
    return false;
  }
  board = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen queue, so one thread can connect first and
  // accept afterwards.
  bool ok = connect(board, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  // Plain accept leaves close-on-exec off, so this end can pass through exec to a door, while the
  // board's end cannot.
  door = ok ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  return door >= 0;
}

bool open_terminal(int &caller, int &door, unsigned short rows, unsigned short cols) {
  winsize size{rows, cols, 0, 0};
  if (openpty(&caller, &door, nullptr, nullptr, &size) != 0) return false;
  // A door holding a copy of the caller's end would keep the terminal up after the test closes it,
  // and no hang-up would be seen.
  fcntl(caller, F_SETFD, FD_CLOEXEC);
  return true;
}

int listen_tcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // Lets a port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a = loopback_address(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int listen_unix(const std::string &path) {
  sockaddr_un a;
  if (!kit_unix_address(path.c_str(), &a)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int accept_within(int listener, int timeoutMs) {
  struct pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

namespace {

// /proc/PID/stat from the state field on (the command name before it may
// hold anything); empty once the process is gone. Read with read(2), not
// a stream: a process that ends between the open and the read makes the
// read fail with ESRCH, which a stream turns into an exception.
std::string stat_fields(pid_t pid) {
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return {};
  std::string text(buf, size_t(n));
  // The last parenthesis counts, since the name may hold some itself: "12 (a) b) S 1" gives "S 1".
  size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? std::string()
                                                               : text.substr(paren + 2);
}

}  // namespace

// A zombie counts as gone, so this works for a process that has ended but that its parent has not
// reaped. A kill refused with EPERM means the process exists.
bool process_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::string fields = stat_fields(pid);
  return fields.empty() || fields[0] == 'Z';
}

bool wait_until(const std::function<bool()> &done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // One more check after the deadline, so a condition met during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool wait_gone(pid_t pid, int timeoutMs) {
  return wait_until([pid] { return process_gone(pid); }, timeoutMs);
}

char process_state(pid_t pid) {
  std::string fields = stat_fields(pid);
  return fields.empty() ? '?' : fields[0];
}

// User plus system time in clock ticks, or -1 when the process is gone. The first word of
// stat_fields is field 3, so field 14 is the twelfth word.
long cpu_ticks(pid_t pid) {
  std::istringstream fields(stat_fields(pid));
  std::string field;
  long user = -1, system = 0;
  // Fields 14 and 15 of the file, counting the state as field 3.
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user < 0 ? -1 : user + system;
}

double cpu_seconds(pid_t pid) {
  long ticks = cpu_ticks(pid);
  return ticks < 0 ? -1 : double(ticks) / double(sysconf(_SC_CLK_TCK));
}


bool wait_for_file(const std::string &path, int timeoutMs) {
  return wait_until(
      [&path] {
        // lstat does not follow links, so a symbolic link counts as present even when its target
        // is missing.
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
      },
      timeoutMs);
}

pid_t read_pid_file(const std::string &path, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::string text = read_whole_file(path);
    // The closing newline shows that the number is whole: "12" may be the start of "1234\n" and is
    // read again later.
    if (!text.empty() && text.back() == '\n') return pid_t(std::stoi(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

// In the child: a session of its own on how.terminal, and the standard
// streams how gives them. Only those three go on to the door and its
// programs.
static void take_streams(const Launch &how) {
  if (how.terminal >= 0) {
    // Only a session leader can take a controlling terminal, so setsid must come before TIOCSCTTY.
    setsid();
    ioctl(how.terminal, TIOCSCTTY, 0);
  }
  const int targets[3] = {0, 1, 2};
  const int from[3] = {how.in, how.out, how.err};
  // Opened before the loop closes anything, so it cannot land on the number of a stream that is to
  // stay CLOSED.
  int null = open("/dev/null", O_RDWR);
  for (int i = 0; i < 3; i++) {
    if (from[i] == INHERIT) continue;
    if (from[i] == CLOSED) {
      close(targets[i]);
      continue;
    }
    dup2(from[i] == DEV_NULL ? null : from[i], targets[i]);
  }
  if (null > 2) close(null);
  // One descriptor may serve several streams and the terminal too; a repeated close then merely
  // fails, as nothing is opened in between.
  for (int fd : from)
    if (fd > 2) close(fd);
  if (how.terminal > 2) close(how.terminal);
}

// Never returns: 120 means the directory could not be entered, 121 that exec failed. _exit keeps
// the child from running the test program's exit handlers.
void exec_door(const Launch &how) {
  take_streams(how);
  if (!how.dir.empty() && chdir(how.dir.c_str()) != 0) _exit(120);
  if (how.ownGroup) setpgid(0, 0);
  // Names are gathered first because unsetenv changes environ during a walk. "PELLORA_COM1=stdio"
  // yields its first 12 characters. Settings from how.env come after the removal, so they survive
  // it.
  std::vector<std::string> dropped;
  for (char **e = environ; *e; e++)
    if (std::strncmp(*e, "PELLORA_", 8) == 0)
      dropped.emplace_back(*e, std::strcspn(*e, "="));
  for (const std::string &name : dropped) unsetenv(name.c_str());
  for (const auto &[name, value] : how.env) setenv(name.c_str(), value.c_str(), 1);
  const char *binary = how.binary.empty() ? PELLORA_BINARY : how.binary.c_str();
  std::vector<char *> argv{const_cast<char *>(binary)};
  for (const std::string &arg : how.args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  // The alarm outlasts exec, so SIGALRM ends a hung door unless the door handles it; 0 sets none.
  alarm(how.alarmSeconds);
  execv(binary, argv.data());
  _exit(121);
}

pid_t start_door(const Launch &how) {
  pid_t pid = fork();
  if (pid == 0) exec_door(how);
  return pid;
}

pid_t start_viewer(Launch how, const std::string &target, int cols, int rows, int *master) {
  how.args = {"--attach", target};
  // forkpty has already put the new terminal on the child's three streams, so take_streams must
  // leave them alone.
  how.in = how.out = how.err = INHERIT;
  how.env["TERM"] = "xterm";
  winsize size{};
  size.ws_row = uint16_t(rows);
  size.ws_col = uint16_t(cols);
  pid_t pid = forkpty(master, nullptr, nullptr, &size);
  if (pid == 0) exec_door(how);
  return pid;
}

// Returns the board's pid and sets door to its child's, or -1. The door is the test's grandchild,
// so only the board can wait for it; the board exits with the door's code, or 125 if a signal
// ended it.
pid_t start_door_under_board(const Launch &how, pid_t &door) {
  door = -1;
  int told[2];
  if (pipe2(told, O_CLOEXEC) != 0) return -1;
  pid_t board = fork();
  if (board == 0) {
    take_streams(how);
    // The board holds nothing else of the test's: the caller's end of the
    // terminal closed by the test is a hang-up.
    for (int fd = 3; fd < 1024; fd++)
      if (fd != told[1]) close(fd);
    Launch door_how = how;
    // The board already has the streams and terminal in place and has closed the originals, so the
    // door just inherits them.
    door_how.in = door_how.out = door_how.err = INHERIT;
    door_how.terminal = -1;
    pid_t started = start_door(door_how);
    kit_write_ignored(told[1], &started, sizeof started);
    int status = 0;
    waitpid(started, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  // Without this the read below would never see end of file if the board died before writing the
  // pid.
  close(told[1]);
  if (board < 0 || read(told[0], &door, sizeof door) != sizeof door) door = -1;
  close(told[0]);
  return board;
}

// True at most once per child, as waitpid then forgets it; code stays untouched until then. A
// death by signal gives -2.
bool reap(pid_t pid, int &code) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return true;
}

// The callback gets 10 ms slices, in which tests drain the terminal so the door cannot block on a
// full one. A timeout also gives -2.
int wait_exit(pid_t pid, int timeoutMs, const std::function<void(int)> &meanwhile) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int code = -2;
  do {
    if (reap(pid, code)) return code;
    if (meanwhile)
      meanwhile(10);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return -2;
}

DoorRun run_door(Launch how) {
  DoorRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  how.out = fds[1];
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    exec_door(how);
  }
  // The read loop ends only when no write end is left open, this copy included. Reading precedes
  // waitpid because a door blocked on a full pipe would never exit.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return run;
}

DoorRun run_door_with_errors(Launch how) {
  // A file needs no reader while run_door is busy with the output pipe. The child shares its
  // offset, hence the rewind.
  FILE *err = tmpfile();
  if (err == nullptr) return DoorRun{};
  how.err = fileno(err);
  DoorRun run = run_door(how);
  rewind(err);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, err)) > 0) run.err.append(buf, n);
  fclose(err);
  return run;
}

Door::Door(const Fixture &files, const std::string &suffix, Launch how) {
  write_files(dir_.path(), files);
  int port = free_port();
  how.dir = dir_.path();
  how.env["PELLORA_COM1"] = "tcp-listen:127.0.0.1:" + std::to_string(port) + suffix;
  pid_ = start_door(how);
  sock_ = connect_loopback(port);
}

Door::~Door() {
  if (sock_ >= 0) close(sock_);
  // After a reap the pid may belong to another process, so ended_ guards the kill.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Door::send(const std::string &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test.
    ssize_t n = ::send(sock_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += size_t(n);
  }
}

// Returns everything received so far, whether the text came, time ran out or the door closed, so
// callers check the content themselves.
const std::string &Door::read_until(const std::string &text, size_t from, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received_.find(text, from) == std::string::npos && !closed_) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd fd{sock_, POLLIN, 0};
    if (poll(&fd, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(sock_, buf, sizeof buf, 0);
    if (n <= 0)
      closed_ = true;
    else
      received_.append(buf, size_t(n));
  }
  return received_;
}

bool Door::closed_by_door(int timeoutMs) {
  // The explicit length keeps the leading NUL in the search text; starting at the current end
  // ignores older bytes.
  read_until(std::string("\0never", 6), received_.size(), timeoutMs);
  return closed_;
}

void Door::hang_up() {
  close(sock_);
  sock_ = -1;
}

bool Door::alive() {
  // The result is kept because a second waitpid could not fetch it again.
  if (!ended_) ended_ = reap(pid_, exitCode_);
  return !ended_;
}

int Door::wait_exit(int timeoutMs) {
  for (int waited = 0; alive() && waited < timeoutMs; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return alive() ? -2 : exitCode_;
}

}  // namespace e2e
