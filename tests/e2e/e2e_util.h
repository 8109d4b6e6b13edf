// The real door binary as a board starts it: one launcher for every test
// that runs the whole program, and the caller's end of each kind of line a
// board hands it: a pipe (run_door), a loopback socket handed over
// (loopback_pair) or listened on by the door (Door), a pseudo-terminal that
// is the door's controlling terminal (open_terminal, Launch::terminal,
// start_door_under_board), and a board's listener the door connects out to
// (listen_tcp, listen_unix, accept_within).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace e2e {

// Where a standard stream of the door goes when it is not a descriptor:
// CLOSED leaves it not open at all, as a careless board may.
enum : int { DEV_NULL = -1, INHERIT = -2, CLOSED = -3 };

// How the binary is started. Every PELLORA_ variable of the test's own
// environment is dropped first, so a test runs the same wherever it is
// started; env then sets what the test means.
struct Launch {
  std::string dir;                  // the board directory it starts in
  std::vector<std::string> args;    // after the program name
  std::map<std::string, std::string> env{{"PELLORA_SCREEN", "none"}};
  int in = DEV_NULL, out = DEV_NULL, err = INHERIT;
  unsigned alarmSeconds = 60;       // a hung door dies with the test
  bool ownGroup = false;            // leads a process group, as under job control
  // The door's end of a pseudo-terminal (open_terminal): the door leads a
  // session of its own with it as its controlling terminal, as a board's
  // pseudo-terminal is. in, out and err still say which streams it is.
  int terminal = -1;
  // Another copy of the door's binary to run (empty: the one built).
  std::string binary;
};

// Becomes the door; for a process that is already the door's own child.
[[noreturn]] void exec_door(const Launch &how);
// Starts the door in a child process and returns its pid.
pid_t start_door(const Launch &how);
// `pellora --attach target` (with how's directory, environment and binary)
// on a pseudo-terminal of cols x rows, TERM=xterm, as a sysop's terminal;
// its pid, and master set to the terminal's master side.
pid_t start_viewer(Launch how, const std::string &target, int cols, int rows, int *master);
// A stand-in for a board that leads how.terminal's session and starts the
// door as its child, so the door's end is no hang-up of the terminal: the
// door's streams are the board's own. Returns the board's pid (it exits
// with the door's exit code, 125 when a signal ended the door) and sets
// door to the door's pid (-1 when it did not start).
pid_t start_door_under_board(const Launch &how, pid_t &door);

// True once the process has ended (reaped here); code is its exit code,
// or -2 when a signal ended it.
bool reap(pid_t pid, int &code);
// The exit code, or -2 when the process died of a signal or is still
// running after timeoutMs. meanwhile(ms) runs between looks instead of a
// sleep of that long.
int wait_exit(pid_t pid, int timeoutMs,
              const std::function<void(int)> &meanwhile = {});

// A door run to its end with its standard output collected.
struct DoorRun {
  std::string out;
  std::string err;  // run_door_with_errors only
  int exitCode = -1;  // -2: killed or timed out
};
DoorRun run_door(Launch how);
// The same, with its standard error collected too.
DoorRun run_door_with_errors(Launch how);

// The door in a scratch board directory with COM1 on a loopback
// tcp-listen line, and one caller connected to it.
class Door {
 public:
  // suffix: ",raw" or ",telnet" or "" for the line's default. how gives
  // arguments and variables of the test's own; its dir and PELLORA_COM1
  // are the door's scratch directory and line.
  Door(const Fixture &files, const std::string &suffix, Launch how = {});
  ~Door();
  Door(const Door &) = delete;
  Door &operator=(const Door &) = delete;

  bool connected() const { return sock_ >= 0; }
  // The caller's end of the line, for a program of the caller's own (a
  // transfer's receiver) to talk through.
  int fd() const { return sock_; }
  void send(const std::string &bytes);
  // Everything received so far, read until the text shows up after offset
  // `from`, the door closes the connection, or the time runs out.
  const std::string &read_until(const std::string &text, size_t from = 0,
                                int timeoutMs = 10000);
  bool closed() const { return closed_; }
  // Reads until the door closes the connection; true when it did.
  bool closed_by_door(int timeoutMs = 10000);
  // The caller goes away.
  void hang_up();
  pid_t pid() const { return pid_; }
  // Still running (an ended door's exit code is kept for wait_exit).
  bool alive();
  std::string dir() const { return dir_.path(); }
  // The exit code, or -2 when the process died otherwise or hung.
  int wait_exit(int timeoutMs = 10000);

 private:
  TempDir dir_{"e2e"};
  pid_t pid_ = -1;
  int sock_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  std::string received_;
  bool closed_ = false;
};

// Looks at done every 10 ms until it holds or timeoutMs runs out; true when
// it held. The one wait for a condition no other helper here names.
bool wait_until(const std::function<bool()> &done, int timeoutMs);
// A process that ended is gone even while nobody has reaped it yet.
bool process_gone(pid_t pid);
// Polls every 10 ms until the process is gone or timeoutMs runs out; true
// when it is gone. A survivor is left as it is, for the test to judge.
bool wait_gone(pid_t pid, int timeoutMs);
// The process's state letter from /proc ('T' while stopped, 'Z' ended but
// not reaped), '?' once it is gone.
char process_state(pid_t pid);
// CPU time the process has used (user and system), in clock ticks and in
// seconds; -1 once it is gone.
long cpu_ticks(pid_t pid);
double cpu_seconds(pid_t pid);
// True once something stands at path (a socket, a file, a link), polled
// every 10 ms for up to timeoutMs.
bool wait_for_file(const std::string &path, int timeoutMs = 5000);
// The process id a script wrote into path as a line, waiting up to
// timeoutMs for it to appear; -1 when it never did.
pid_t read_pid_file(const std::string &path, int timeoutMs = 5000);

// Reads fd into seen until text shows up at or after from, the other side
// closes, or timeoutMs runs out; true when the text was seen.
bool read_fd_until(int fd, std::string &seen, size_t from, const std::string &text,
                   int timeoutMs);
// A loopback port that was free a moment ago.
int free_port();
// A socket connected to the loopback port, retried while the listener
// starts; -1 when it never came up.
int connect_loopback(int port, int attempts = 500);
// A socket connected to the Unix socket at path, retried every 20 ms while
// the door makes it; -1 when it never came up.
int connect_unix(const std::string &path, int attempts = 300);

// A connected loopback TCP pair: the board keeps one end (close-on-exec, so
// only the board holds it) and hands the other to the door.
bool loopback_pair(int &board, int &door);
// A pseudo-terminal of rows x cols: the caller's (or sysop's) end, kept
// close-on-exec so that closing it hangs the terminal up, and the door's.
bool open_terminal(int &caller, int &door, unsigned short rows, unsigned short cols);

// A board's listener for a door that connects out (--line tcp: or unix:):
// TCP on a loopback port, or a Unix socket; -1 when it cannot listen.
int listen_tcp(int port);
int listen_unix(const std::string &path);
// The door's connection to the listener, or -1 when none came in time.
int accept_within(int listener, int timeoutMs);

}  // namespace e2e
