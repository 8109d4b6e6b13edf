// The door's messages when standard error is the caller's line: a board or
// inetd that gives the door one terminal or socket for all three streams
// would otherwise show the caller the door's warnings and server paths,
// outside any telnet framing. Standard error is then moved, once, to the
// call log's channel: the log's file, else the system log (/dev/log, which
// the journal serves where it runs), else nowhere. Every message of the
// door, whoever prints it, follows.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "host/linux/loop/loop.h"
#include "host/linux/node/call_log_file.h"
#include "host/linux/node/node.h"

static bool channelStarted;  // the call log's place is known
static bool callerAsked;     // the caller is on standard input and output
static bool diverted;

static bool same_file(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

static bool stderr_on_stdio() {
  return same_file(STDERR_FILENO, STDIN_FILENO) || same_file(STDERR_FILENO, STDOUT_FILENO);
}

static int system_log() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/dev/log");
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

static void divert() {
  if (diverted || !stderr_on_stdio()) return;
  diverted = true;
  int fd = call_log_channel_file();
  if (fd < 0) fd = system_log();
  if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDERR_FILENO);  // the copy at 2 is not close-on-exec: it is standard error
  close(fd);
}

void error_channel_start(bool callerOnStdio) {
  channelStarted = true;
  struct stat st {};
  // A socket on standard error is never the sysop's terminal: shared with
  // standard input or output it is the caller's.
  bool socket = fstat(STDERR_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
  if (socket || callerOnStdio || callerAsked) divert();
}

void error_channel_caller_on_stdio() {
  callerAsked = true;
  if (channelStarted) divert();
}

bool error_channel_diverted() { return diverted; }
