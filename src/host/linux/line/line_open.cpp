// Bringing a line up (stdio, an inherited socket, a listening port, a
// connection out to the board, a serial device) and putting everything it changed back at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/caller_size.h"
#include "host/linux/node/node.h"
#include "host/linux/screen/screen.h"
#include "host/linux/trace/trace.h"
#include "kit/posix/unix_address.h"

// Room for "COMn: ", the line as written and the longest reason given
// below, so the reason is never cut short.
static char lineTrouble[24 + LINE_TEXT_MAX + 160];

const char *host_line_trouble() { return lineTrouble; }

static bool fail(int port, const Line &line, const char *what) {
  snprintf(lineTrouble, sizeof lineTrouble, "COM%d: %s: %s", port + 1, line.spec.text, what);
  if (trace_on()) trace_event("line not opened %s", lineTrouble);
  return false;
}

static bool is_socket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Plain descriptors are made non-blocking so a stalled caller can never
// stop the door; sockets get that per call instead, leaving the board's
// shared descriptor as it is.
static int make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

// Output leaves when the door waits and, in a long display, at the buffer's
// mark: with Nagle's algorithm a send behind one not yet acknowledged would
// wait for the caller's delayed ACK. Not a TCP socket: the call fails and
// nothing changes.
static void send_without_delay(int fd) {
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// A caller whose connection dies without a close or a reset (a NAT's
// time-out, a pulled cable) would otherwise hold the node for as long as a
// program waits: keep-alive probes after a minute of silence, every 10 s,
// five of them, find them within LINE_SILENCE_MS, and so does the bound
// on data sent but never acknowledged. The socket then reads as reset and
// the call ends as a lost carrier.
static void find_silent_caller(int fd) {
  int yes = 1, idle = LINE_KEEPALIVE_IDLE_S, interval = LINE_KEEPALIVE_INTERVAL_S,
      count = LINE_KEEPALIVE_COUNT;
  unsigned timeout = LINE_SILENCE_MS;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// Every socket line, whoever opened it: not a TCP socket, the calls fail
// and nothing changes.
static void tune_socket(int fd) {
  send_without_delay(fd);
  find_silent_caller(fd);
}

static void (*processEnd)(int code) = _exit;  // until host_start sets host_exit

void lines_set_process_end(void (*end)(int code)) { processEnd = end; }

static bool open_stdio(Line &line, int port) {
  // A board that closed them left no caller to wait for: a failed start,
  // not a call that sits out the idle time.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    fail(port, line, fd == STDIN_FILENO ? "standard input is closed" : "standard output is closed");
    char message[sizeof lineTrouble + 32];
    snprintf(message, sizeof message, "pellora: %s\n", lineTrouble);
    fputs(message, stderr);
    fflush(stderr);
    snprintf(message, sizeof message, "start-up failure: %s", lineTrouble);
    host_call_end(message);
    processEnd(1);
  }
  line.inFd = STDIN_FILENO;
  line.outFd = STDOUT_FILENO;
  line.isSocket = is_socket(STDIN_FILENO) && is_socket(STDOUT_FILENO);
  if (line.isSocket) tune_socket(STDOUT_FILENO);
  if (isatty(STDOUT_FILENO)) screen_forgo();  // headless
  // The board's pseudo-terminal is the caller's: its size is theirs.
  caller_size_watch_terminal(isatty(STDIN_FILENO) ? STDIN_FILENO : STDOUT_FILENO);
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &line.savedTerm) == 0) {
    struct termios raw = line.savedTerm;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    line.termSaved = true;
    line.termFd = STDIN_FILENO;
  }
  if (!line.isSocket) {
    // Both as found before either changes: a board's terminal is usually
    // one open file behind both, and the second would otherwise be saved
    // as the first was left, non-blocking, and put back so at the end.
    int outFlags = fcntl(STDOUT_FILENO, F_GETFL);
    line.savedInFlags = make_nonblocking(STDIN_FILENO);
    make_nonblocking(STDOUT_FILENO);
    line.savedOutFlags = outFlags;
  }
  return true;
}

static bool open_fd(Line &line, int port) {
  if (fcntl(line.spec.fd, F_GETFD) < 0) return fail(port, line, "no such descriptor");
  line.inFd = line.outFd = line.spec.fd;
  line.isSocket = is_socket(line.spec.fd);
  if (line.isSocket) tune_socket(line.spec.fd);
  if (!line.isSocket) line.savedInFlags = make_nonblocking(line.spec.fd);
  return true;
}

// A listener as a participant of the loop while its line opens.
struct Listening {
  int listener;
  int caller;  // -1 until one came
  bool rest;   // the accept failed for want of descriptors or memory
};

enum { ACCEPT_REST_MS = 250 };

static void take_caller(short revents, void *data) {
  Listening &l = *static_cast<Listening *>(data);
  if (!(revents & POLLIN)) return;
  l.caller = accept4(l.listener, nullptr, nullptr, SOCK_CLOEXEC);
  // The caller stays queued and the listener readable: polled again at
  // once, the wait would spin until a descriptor is free.
  l.rest = l.caller < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                            errno == ENOMEM);
}

// Waits for one caller, still ending on SIGTERM, SIGINT or SIGHUP: the
// signal stays for the machine, which ends the program as for any hang-up
// from the board.
static bool open_listen(Line &line, int port) {
  struct addrinfo hints {}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  char service[8];
  snprintf(service, sizeof service, "%u", line.spec.port);
  int rc = getaddrinfo(line.spec.host, service, &hints, &found);
  if (rc != 0) return fail(port, line, gai_strerror(rc));
  int listener = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  int yes = 1;
  if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listener < 0 || bind(listener, found->ai_addr, found->ai_addrlen) != 0 ||
      listen(listener, 1) != 0) {
    int err = errno;
    freeaddrinfo(found);
    if (listener >= 0) close(listener);
    return fail(port, line, strerror(err));
  }
  freeaddrinfo(found);
  static Listening listening;
  static int listenFile = loop_file_add(LOOP_OPENING, take_caller, &listening);
  loop_file_name(listenFile, "line listener");
  listening = Listening{listener, -1, false};
  bool waiting = true;
  while (listening.caller < 0 && waiting) {
    loop_file_watch(listenFile, listening.rest ? -1 : listener, POLLIN);
    int timeout = listening.rest ? ACCEPT_REST_MS : -1;
    listening.rest = false;
    waiting = loop_wait(LOOP_OPENING, timeout);
  }
  loop_file_watch(listenFile, -1, 0);
  int caller = listening.caller;
  close(listener);
  if (caller < 0) return fail(port, line, "no caller came");
  line.inFd = line.outFd = caller;
  line.isSocket = true;
  tune_socket(caller);
  return true;
}


// One attempt at the board's address; the socket, or -1 with errno set.
static int connect_once(const struct sockaddr *address, socklen_t size) {
  int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, address, size) == 0) return fd;
  int err = errno;
  close(fd);
  errno = err;
  return -1;
}

// A connection out that is being tried, as the retry timer sees it.
struct Connecting {
  const struct sockaddr *address;
  socklen_t size;
  int fd;       // the socket once the board answered, else -1
  int err;      // why the last try failed
  int waited;   // milliseconds of pauses so far
  bool over;    // the retry time is over
  int timer;    // the pending retry
};

static void connect_attempt(void *data) {
  Connecting &c = *static_cast<Connecting *>(data);
  c.timer = -1;
  c.fd = connect_once(c.address, c.size);
  if (c.fd >= 0) return;
  c.err = errno;
  if (c.waited >= CONNECT_RETRY_MS) {
    c.over = true;
    return;
  }
  c.waited += CONNECT_PAUSE_MS;
  c.timer = loop_timer_add(LOOP_OPENING, CONNECT_PAUSE_MS, connect_attempt, &c);
}

// Connects out to a board that listens, trying again until it does or the
// retry time is over; a signal from the board ends the wait as for any
// hang-up.
static bool connect_with_retry(Line &line, int port, const struct sockaddr *address,
                               socklen_t size) {
  Connecting c = {address, size, -1, 0, 0, false, -1};
  c.timer = loop_timer_add(LOOP_OPENING, 0, connect_attempt, &c);
  while (c.fd < 0 && !c.over) {
    if (!loop_wait(LOOP_OPENING, -1)) {
      loop_timer_cancel(c.timer);
      return fail(port, line, "the board hung up");
    }
  }
  if (c.fd < 0) {
    char what[160];
    snprintf(what, sizeof what, "nobody answered within %d seconds (%s)",
             CONNECT_RETRY_MS / 1000, strerror(c.err));
    return fail(port, line, what);
  }
  line.inFd = line.outFd = c.fd;
  line.isSocket = true;
  return true;
}

static bool open_tcp_connect(Line &line, int port) {
  struct addrinfo hints {}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  char service[8];
  snprintf(service, sizeof service, "%u", line.spec.port);
  int rc = getaddrinfo(line.spec.host, service, &hints, &found);
  if (rc != 0) return fail(port, line, gai_strerror(rc));
  struct sockaddr_storage address {};
  socklen_t size = found->ai_addrlen;
  memcpy(&address, found->ai_addr, size);
  freeaddrinfo(found);
  if (!connect_with_retry(line, port, reinterpret_cast<struct sockaddr *>(&address), size))
    return false;
  tune_socket(line.inFd);
  return true;
}

static bool open_unix_connect(Line &line, int port) {
  struct sockaddr_un address;
  if (!kit_unix_address(line.spec.path, &address)) {
    char what[80];
    snprintf(what, sizeof what, "the path is too long for a Unix socket (at most %zu bytes)",
             sizeof address.sun_path - 1);
    return fail(port, line, what);
  }
  return connect_with_retry(line, port, reinterpret_cast<struct sockaddr *>(&address),
                            socklen_t(sizeof address));
}

static bool open_device(Line &line, int port) {
  int fd = open(line.spec.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(port, line, strerror(errno));
  if (tcgetattr(fd, &line.savedTerm) != 0) {
    close(fd);
    return fail(port, line, "not a serial device");
  }
  // /dev/ptmx opens a new pseudo-terminal's master side, with nobody on
  // its far side ever: no caller can come on it.
  int ptyNumber = 0;
  if (ioctl(fd, TIOCGPTN, &ptyNumber) == 0) {
    close(fd);
    return fail(port, line, "a new pseudo-terminal's master side, not a line");
  }
  line.termSaved = true;
  line.termFd = fd;
  struct termios raw = line.savedTerm;
  cfmakeraw(&raw);  // the speed stays as found
  raw.c_cflag |= CLOCAL | CREAD;  // the door watches DCD itself
  raw.c_cflag &= tcflag_t(~HUPCL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  line.modemSaved = ioctl(fd, TIOCMGET, &line.savedModem) == 0;
  // A pseudo-terminal (a bridge's or socat's) and some USB adapters have no
  // modem lines: the caller is there until the device hangs up.
  line.noModemLines = !line.modemSaved;
  line.inFd = line.outFd = fd;
  line_refresh_modem(line);
  return true;
}

bool line_connect(Line &line, int port) {
  if (wiring_telnet_choice() >= 0) line.spec.telnet = wiring_telnet_choice() == 1;
  bool ok = false;
  switch (line.spec.kind) {
    case LineKind::Stdio: ok = open_stdio(line, port); break;
    case LineKind::Fd: ok = open_fd(line, port); break;
    case LineKind::TcpListen: ok = open_listen(line, port); break;
    case LineKind::TcpConnect: ok = open_tcp_connect(line, port); break;
    case LineKind::UnixConnect: ok = open_unix_connect(line, port); break;
    case LineKind::Device: ok = open_device(line, port); break;
  }
  if (!ok) return false;
  line.open = true;
  line.carrier = true;
  line.dtr = line.rts = true;  // the board hands the port over with DTR and RTS up
  line_refresh_modem(line);
  if (line.spec.telnet && !line_telnet_start(line)) {
    line_restore(line);
    return fail(port, line, "telnet cannot start");
  }
  line_derive(line);
  // The node list names the line the call came in on (the first opened).
  char text[LINE_TEXT_MAX + 16];
  lines_describe(text, sizeof text);
  node_note_line(text);
  node_note_encoding(line.spec.utf8 ? "utf8" : "cp437");
  if (trace_on()) trace_event("line COM%d open %s fd %d", port + 1, line.spec.text, line.inFd);
  return true;
}

void line_refresh_modem(Line &line) {
  if (line.spec.kind != LineKind::Device || line.inFd < 0) return;
  int bits = 0;
  if (line.noModemLines)
    bits = TIOCM_CTS | TIOCM_DSR | (line.carrier ? TIOCM_CAR : 0);
  else if (ioctl(line.inFd, TIOCMGET, &bits) != 0)
    return;
  // ,clocal: the cable has no DCD; only a hang-up of the device ends the
  // call, and after one DCD stays down whatever the pins say.
  if (line.spec.clocal && line.carrier) bits |= TIOCM_CAR;
  if (!line.carrier) bits &= ~TIOCM_CAR;
  if (trace_on() && ((bits ^ line.modemBits) & TIOCM_CAR))
    trace_event("line %s DCD %s", line.spec.text, bits & TIOCM_CAR ? "up" : "down");
  line.modemBits = bits;
}

void line_set_modem(Line &line, bool dtr, bool rts) {
  if (line.spec.kind != LineKind::Device || line.inFd < 0 || line.noModemLines) return;
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on) ioctl(line.inFd, TIOCMBIS, &on);
  if (off) ioctl(line.inFd, TIOCMBIC, &off);
}

void line_restore(Line &line) {
  line_telnet_stop(line);
  if (line.termSaved) tcsetattr(line.termFd, TCSANOW, &line.savedTerm);
  line.termSaved = false;
  if (line.modemSaved) ioctl(line.inFd, TIOCMSET, &line.savedModem);
  line.modemSaved = false;
  if (line.savedInFlags >= 0 && line.inFd >= 0) fcntl(line.inFd, F_SETFL, line.savedInFlags);
  if (line.savedOutFlags >= 0 && line.outFd >= 0)
    fcntl(line.outFd, F_SETFL, line.savedOutFlags);
  line.savedInFlags = line.savedOutFlags = -1;
  bool ownsFd = line.spec.kind != LineKind::Stdio && line.spec.kind != LineKind::Fd;
  if (ownsFd && line.inFd >= 0) close(line.inFd);
  line.inFd = line.outFd = -1;
  line.open = false;
  line.carrier = false;
  line.noModemLines = false;
}
