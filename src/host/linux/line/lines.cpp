// The lines behind COM1..COM4: the host_line_* services the UART model
// calls, and the hooks the idle poll, exit and signals use.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/record/record.h"
#include "host/linux/trace/trace.h"

static Line lineTable[LINE_COUNT];
// Each line's address, read with one load where the index would otherwise
// be multiplied by the size of a line.
static Line *const lineAddress[LINE_COUNT] = {&lineTable[0], &lineTable[1], &lineTable[2],
                                              &lineTable[3]};
// Each line's input and output descriptors in the loop, and what the last
// wait said of them.
struct LineWatch {
  int inFile, outFile;
  short inEvents, outEvents;
  bool onlyHangUp;  // input has no room: the last wait looked for a hang-up only
};
static LineWatch lineWatch[LINE_COUNT];
static size_t inputAllowed = LINES_INPUT_FREE;  // see lines_allow_input
static void lines_join_loop();
static void line_watch_held(size_t port);

void lines_allow_input(size_t bytes) { inputAllowed = bytes; }

// The machine takes no byte: a program's terminal is carried and has no
// room for more keys, or the driver has RTS down. The line acts as a modem
// with RTS/CTS flow control would: it keeps what the caller sends.
static bool input_held(const Line &line) { return inputAllowed == 0 || !line.rts; }

Line *line_at(int port) {
  if (port < 0 || port >= int(LINE_COUNT)) return nullptr;
  return &lineTable[port];
}

bool lines_configure() {
  lines_join_loop();
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    line.inFd = line.outFd = -1;
    line.savedInFlags = line.savedOutFlags = -1;
    if (line.wired) continue;
    char name[] = "PELLORA_COMx";
    name[sizeof name - 2] = char('1' + port);
    const char *text = getenv(name);
    if (text == nullptr || *text == 0) text = "stdio";
    if (!wiring_parse(text, &line.spec)) {
      fprintf(stderr, "pellora: %s=%s: not a line (stdio, fd:N, "
              "tcp-listen:[HOST:]PORT, tcp:HOST:PORT, unix:PATH or /dev/..., optionally "
              ",telnet or ,raw, ,utf8, ,probe and, for a device, ,clocal)\n",
              name, text);
      return false;
    }
  }
  return true;
}

// Whether what the caller types goes to the door or program as it came: a
// transfer under way, or a program that takes the caller's UTF-8 itself.
static bool input_untouched(const Line &line) {
  return line.transfer ||
         (line.program && LineCharset(line.programCharset) != LineCharset::Cp437);
}

void line_take_input(Line &line, const uint8_t *data, size_t n) {
  for (size_t i = 0; i < n && line.carrier; i++) {
    uint8_t byte = data[i];
    if (line.spec.utf8) {
      line_utf8_watch_input(line, byte);
      if (!input_untouched(line)) {
        int code = utf8_decode(line.utf8In, byte);
        if (code < 0) continue;
        byte = uint8_t(code);
      }
    }
    bool fold = line.spec.telnet && !line.binaryIn && line.afterCR && (byte == 0 || byte == '\n');
    line.afterCR = byte == '\r';
    if (fold || line.inCount == LINE_IN_SIZE) continue;
    line.in[(line.inHead + line.inCount) % LINE_IN_SIZE] = byte;
    line.inCount++;
  }
}

void line_append_output(Line &line, const uint8_t *data, size_t n) {
  if (!line.carrier) return;
  if (n > LINE_OUT_SIZE - line.outLen) n = LINE_OUT_SIZE - line.outLen;
  memcpy(line.out + line.outLen, data, n);
  line.outLen += n;
}

static volatile sig_atomic_t callerLost;  // some line has lost its caller

void line_lose_carrier(Line &line) {
  if (trace_on() && line.carrier) trace_event("line COM%td carrier lost", &line - lineTable + 1);
  callerLost = 1;
  line.carrier = false;
  line.outLen = 0;
  line.inCount = 0;
  line_refresh_modem(line);  // a serial device's DCD reads as down from now
}

// A serial device whose DCD the door cannot watch (no modem lines, or
// ,clocal): its hang-up is the only sign that the caller is gone.
static bool line_watches_hang_up(const Line &line) {
  return line.spec.kind != LineKind::Device || line.noModemLines || line.spec.clocal;
}

// What can go out now goes; false when the caller is gone.
bool line_flush(Line &line) {
  size_t sent = 0;
  bool full = false;
  while (sent < line.outLen) {
    ssize_t n = line.isSocket
                    ? send(line.outFd, line.out + sent, line.outLen - sent,
                           MSG_DONTWAIT | MSG_NOSIGNAL)
                    : write(line.outFd, line.out + sent, line.outLen - sent);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      full = true;
      break;
    } else {
      line_lose_carrier(line);
      return false;
    }
  }
  record_line_sent(line.out, sent, line.telnet != nullptr, line.spec.utf8);
  memmove(line.out, line.out + sent, line.outLen - sent);
  line.outLen -= sent;
  line.outFull = full;
  return true;
}

static Line *draining;  // the line whose output a flush waits out

// Everything held goes out, waiting a little for a slow caller.
static void line_flush_waiting(Line &line, int timeoutMs) {
  for (int waited = 0; line.carrier && line.outLen > 0 && waited < timeoutMs;
       waited += 50) {
    if (!line_flush(line) || line.outLen == 0) return;
    draining = &line;
    loop_wait(LOOP_FLUSH, 50);
    draining = nullptr;
  }
}

void line_hang_up(Line &line) {
  if (!line.carrier) return;
  if (trace_on()) trace_event("line COM%td hang-up by the board", &line - lineTable + 1);
  line_flush_waiting(line, 500);  // the last words reach the caller
  if (line.isSocket && line.inFd >= 0) shutdown(line.inFd, SHUT_RDWR);
  line_lose_carrier(line);
}

// --- host.h: the lines as the UART model sees them --------------------------

// Ports of a local session: their lines stay closed, and the chip finds
// no caller (no carrier, output goes nowhere, nothing comes in).
static bool portLocal[LINE_COUNT];

void host_line_local(int port) {
  if (port >= 0 && port < int(LINE_COUNT)) portLocal[port] = true;
}

bool host_line_open(int port) {
  Line *line = line_at(port);
  if (line == nullptr) return false;
  if (line->open || portLocal[port]) return true;
  if (!line_connect(*line, port)) return false;
  if (line->spec.kind == LineKind::Stdio) error_channel_caller_on_stdio();
  line_probe(*line);
  return true;
}

bool lines_stdio_wired() {
  for (const Line &line : lineTable)
    if (line.wired && line.spec.kind == LineKind::Stdio) return true;
  return false;
}


bool lines_is_stdio(int port) {
  Line *line = line_at(port);
  return line != nullptr && line->open && line->spec.kind == LineKind::Stdio;
}

int host_line_getc(int port) {
  Line *line = line_at(port);
  if (line == nullptr || !line->carrier || line->inCount == 0 || input_held(*line)) return -1;
  if (inputAllowed != LINES_INPUT_FREE) inputAllowed--;
  int byte = line->in[line->inHead];
  line->inHead = (line->inHead + 1) % LINE_IN_SIZE;
  line->inCount--;
  record_key(uint8_t(byte));
  node_note_input();
  return byte;
}

// Room for the most any byte can take is room for this one: the usual
// answer, with the buffer flushed long before it fills.
bool line_has_room(const Line &line) {
  static_assert(int(LINE_OUT_RESERVE) >= int(LINE_PUT_MOST));
  if (LINE_OUT_SIZE - line.outLen >= size_t(LINE_OUT_RESERVE)) return true;
  size_t need = line.spec.telnet ? size_t(LINE_OUT_RESERVE)
                : line.clearHomes ? size_t(LINE_PUT_MOST)
                                  : 1;
  return LINE_OUT_SIZE - line.outLen >= need;
}

// The door's clear, ESC[2J, followed by a home for a terminal whose clear
// leaves the cursor where it was.
static void line_watch_clear(Line &line, uint8_t byte) {
  static const uint8_t clear[] = {0x1B, '[', '2', 'J'};
  static const uint8_t home[] = {0x1B, '[', 'H'};
  static_assert(sizeof clear + sizeof home <= LINE_PUT_MOST);
  if (byte != clear[line.clearMatched]) {
    line.clearMatched = byte == clear[0] ? 1 : 0;
  } else if (++line.clearMatched == sizeof clear) {
    line.clearMatched = 0;
    line_append_output(line, home, sizeof home);
  }
}

[[gnu::noinline]] static HostPut line_put_general(Line *line, uint8_t byte) {
  if (!line_has_room(*line)) return HostPut::Full;
  if (line->spec.utf8)
    line_utf8_send(*line, byte);
  else if (line->telnet)
    line_telnet_send(*line, byte);
  else if (line->outLen < LINE_OUT_SIZE)
    line->out[line->outLen++] = byte;
  if (line->clearHomes && !line->program) line_watch_clear(*line, byte);
  // Output gathers until the door waits (the idle poll flushes it) or past
  // the mark: a key's answer, a whole menu, leaves in one send, and the
  // caller wakes once for it instead of once for a first byte and again
  // for the rest. Once the socket has taken all it will, trying again for
  // every byte would only fail: the buffer fills, the line refuses bytes,
  // THRE stays off, and the door waits in the idle poll for the socket
  // instead.
  if (line->outLen >= LINE_FLUSH_AT && !line->outFull) {
    line_flush(*line);
    return HostPut::Moved;
  }
  return HostPut::Taken;
}

// Nearly every byte goes to a raw or telnet line whose buffer stays short
// of the mark, far from full: appended here, with nothing else to decide.
// Telnet changes only IAC on the way out (see line_telnet_send).
HostPut host_line_put(int port, uint8_t byte) {
  if (port < 0 || port >= int(LINE_COUNT)) return HostPut::Taken;  // goes nowhere
  Line *line = lineAddress[port];
  if (!line->carrier) return HostPut::Taken;  // goes nowhere
  static_assert(LINE_OUT_SIZE - LINE_FLUSH_AT >= LINE_OUT_RESERVE);
  if (!line->clearHomes && line->outLen + 1 < LINE_FLUSH_AT &&
      !(byte == TELNET_IAC_BYTE && line->telnet)) {
    line->out[line->outLen++] = byte;
    return HostPut::Taken;
  }
  return line_put_general(line, byte);
}

HostModemLines host_line_status(int port) {
  Line *line = line_at(port);
  if (line == nullptr || !line->open) return HostModemLines{};
  if (line->spec.kind == LineKind::Device) {
    int bits = line->modemBits;
    return HostModemLines{(bits & TIOCM_CAR) != 0, (bits & TIOCM_CTS) != 0,
                          (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0};
  }
  // A full buffer holds THRE off instead of CTS.
  return HostModemLines{line->carrier, true, line->carrier, false};
}

void host_line_control(int port, bool dtr, bool rts) {
  Line *line = line_at(port);
  if (line == nullptr || !line->open) return;
  bool dropped = line->dtr && !dtr;
  line->dtr = dtr;
  line->rts = rts;
  if (line->spec.kind == LineKind::Device) {
    line_set_modem(*line, dtr, rts);  // the modem hangs up and DCD follows
    return;
  }
  if (dropped) line_hang_up(*line);
}

bool lines_any_open() {
  for (size_t p = 0; p < LINE_COUNT; p++)
    if (lineTable[p].open) return true;
  return false;
}

// --- the loop: served in the door's wait, watched in a program's ---------------

// The door is about to sleep: idle output goes out, and each line with its
// caller there waits for input while it has room for it and for output
// while it holds some. A program's wait reads nothing (the caller's bytes
// are the program's): a socket shows the caller's close as POLLRDHUP, a
// terminal or a pipe as POLLHUP.
static void lines_before_sleep(unsigned wait, void *) {
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    LineWatch &watch = lineWatch[port];
    watch.inEvents = watch.outEvents = 0;
    watch.onlyHangUp = false;
    loop_file_watch(watch.inFile, -1, 0);
    loop_file_watch(watch.outFile, -1, 0);
    if (!line.carrier) continue;
    line_watch_held(port);
    if (wait == LOOP_FLUSH) {
      if (&line == draining) loop_file_watch(watch.outFile, line.outFd, POLLOUT);
      continue;
    }
    if (wait == LOOP_PROGRAM) {
      if (line.inFd >= 0 && line_watches_hang_up(line))
        loop_file_watch(watch.inFile, line.inFd, line.isSocket ? POLLRDHUP : POLLHUP);
      continue;
    }
    line_flush(line);
    if (!line.carrier) continue;
    bool inRoom = LINE_IN_SIZE - line.inCount >= LINE_READ_CHUNK &&
                  LINE_OUT_SIZE - line.outLen >= LINE_OUT_RESERVE;
    if (inRoom) {
      loop_file_watch(watch.inFile, line.inFd, POLLIN);
    } else if (input_held(line) && line_watches_hang_up(line)) {
      // Held keys fill the line (a program that reads nothing, or the
      // driver's RTS): the caller's close or reset must still be seen,
      // without reading a key there is no room for.
      loop_file_watch(watch.inFile, line.inFd, line.isSocket ? POLLRDHUP : 0);
      watch.onlyHangUp = true;
    }
    if (line.outLen) loop_file_watch(watch.outFile, line.outFd, POLLOUT);
  }
}

// --- a program's bytes on a UTF-8 line ------------------------------------------

// A program that stops writing in the middle of a UTF-8 sequence, or just
// after "**" and a ZDLE, has not written a character: after this long the
// bytes held go out as CP437. A sequence split between two writes joins
// long before.
enum : int { HELD_RELEASE_MS = 60 };

struct HeldTimer {
  int id = -1;
  unsigned serial;  // the line's heldSerial when it was set
};
static HeldTimer heldTimer[LINE_COUNT];

static void line_held_due(void *data) {
  size_t port = size_t(static_cast<HeldTimer *>(data) - heldTimer);
  Line &line = lineTable[port];
  heldTimer[port].id = -1;
  if (line.carrier && line_utf8_holds(line) && line.heldSerial == heldTimer[port].serial)
    line_utf8_release(line);
}

// Before a wait: bytes held since this wait's turn began get their time.
static void line_watch_held(size_t port) {
  Line &line = lineTable[port];
  HeldTimer &timer = heldTimer[port];
  if (!line_utf8_holds(line)) return;
  if (timer.id >= 0 && timer.serial == line.heldSerial) return;
  if (timer.id >= 0) loop_timer_cancel(timer.id);
  timer.serial = line.heldSerial;
  timer.id = loop_timer_add(LOOP_ANY, HELD_RELEASE_MS, line_held_due, &timer);
}

void line_derive(Line &line) {
  const char *term = line.termType[0] ? line.termType : nullptr;
  // Only the board's own terminal, a standard-I/O line, is described by
  // the door's TERM.
  if (term == nullptr && line.spec.kind == LineKind::Stdio) term = getenv("TERM");
  line.clearHomes = line.spec.utf8 || term_clear_stays(term);
  line.clearMatched = 0;
}

void line_become_utf8(Line &line) {
  line.spec.utf8 = true;
  line_derive(line);
  if (line.open) node_note_encoding("utf8");
}

// A program's transfer and its UTF-8 output start and end afresh.
static void line_program_forget(Line &line) {
  line.transfer = line.transferEnding = line.zdleHeld = false;
  line.utf8Out = Utf8Pass{};
}

void lines_program_start(LineCharset charset) {
  for (Line &line : lineTable) {
    line.program = true;
    line.programCharset = uint8_t(charset);
    line_program_forget(line);
    line.watchOut = line.watchIn = TransferWatch{};
  }
}

void lines_program_end() {
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    if (line.carrier) line_utf8_release(line);
    if (heldTimer[port].id >= 0) loop_timer_cancel(heldTimer[port].id);
    heldTimer[port].id = -1;
    line.program = false;
    line_program_forget(line);
    line.utf8In = Utf8Decoder{};  // a key cut short by a transfer starts nothing
    line.clearMatched = 0;
  }
}

bool lines_caller_utf8(int port) {
  const Line *line = line_at(port);
  return line != nullptr && line->spec.utf8;
}

bool lines_program_utf8(int port) {
  const Line *line = line_at(port);
  return line != nullptr && line->spec.utf8 &&
         line->programCharset != uint8_t(LineCharset::Cp437);
}

// Where terminfo keeps an entry: dir/n/name or, as some systems file them,
// dir/6e/name.
static bool terminfo_in(const char *dir, const char *name) {
  if (dir == nullptr || *dir == 0) return false;
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/%c/%s", dir, name[0], name);
  if (n > 0 && size_t(n) < sizeof path && access(path, R_OK) == 0) return true;
  n = snprintf(path, sizeof path, "%s/%02x/%s", dir, unsigned(uint8_t(name[0])), name);
  return n > 0 && size_t(n) < sizeof path && access(path, R_OK) == 0;
}

static bool terminfo_has(const char *name) {
  if (terminfo_in(getenv("TERMINFO"), name)) return true;
  if (const char *home = getenv("HOME")) {
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s/.terminfo", home);
    if (terminfo_in(dir, name)) return true;
  }
  if (const char *dirs = getenv("TERMINFO_DIRS")) {
    char copy[PATH_MAX];
    snprintf(copy, sizeof copy, "%s", dirs);
    for (char *save = nullptr, *dir = strtok_r(copy, ":", &save); dir;
         dir = strtok_r(nullptr, ":", &save))
      if (terminfo_in(dir, name)) return true;
  }
  static const char *const systemDirs[] = {"/etc/terminfo", "/lib/terminfo",
                                           "/usr/share/terminfo"};
  for (const char *dir : systemDirs)
    if (terminfo_in(dir, name)) return true;
  return false;
}

const char *lines_caller_term(int port) {
  static char term[TERM_NAME_MAX];
  const Line *line = line_at(port);
  term_name_choose(line != nullptr ? line->termType : nullptr, terminfo_has, term, sizeof term);
  return term;
}

static void line_in_came(short revents, void *data) {
  static_cast<LineWatch *>(data)->inEvents = revents;
}

static void line_out_came(short revents, void *data) {
  static_cast<LineWatch *>(data)->outEvents = revents;
}

// No more is read than the line has room for: telnet and UTF-8 make no
// byte into more than one, so nothing read is ever dropped. What there is
// no room for waits where it is, and the caller's side holds it back. All
// the room is read at once: a caller's paste into a program comes a
// buffer a wait, not a kilobyte.
ssize_t line_receive(Line &line, size_t most) {
  uint8_t chunk[LINE_IN_SIZE];
  size_t room = LINE_IN_SIZE - line.inCount;
  if (room > most) room = most;
  ssize_t n = line.isSocket ? recv(line.inFd, chunk, room, MSG_DONTWAIT)
                            : read(line.inFd, chunk, room);
  if (n <= 0) return n;
  if (line.telnet)
    line_telnet_recv(line, chunk, size_t(n));
  else
    line_take_input(line, chunk, size_t(n));
  return n;
}

// hungUp: the poll said POLLHUP or POLLERR.
static void line_read(Line &line, bool hungUp) {
  size_t room = LINE_IN_SIZE - line.inCount;
  if (room == 0) return;
  ssize_t n = line_receive(line, room);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    // End of input or an error: the caller is gone. A serial device
    // reports that through DCD instead, unless the device itself hung up:
    // EIO, or a read of 0 while the poll says hung up (a pseudo-terminal
    // whose other side closed, an unplugged adapter). Otherwise its read of
    // 0 is only "nothing yet" (raw mode with VMIN 0).
    if (line.spec.kind != LineKind::Device || (n < 0 && errno == EIO) || (n == 0 && hungUp))
      line_lose_carrier(line);
  }
}

// After the door's wait: read what arrived, write what was held, notice
// hang-ups.
static void lines_after_sleep(unsigned, void *) {
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    if (!line.open) continue;
    line_refresh_modem(line);
    short in = lineWatch[port].inEvents, out = lineWatch[port].outEvents;
    if (line.carrier && lineWatch[port].onlyHangUp && (in & (POLLRDHUP | POLLHUP | POLLERR))) {
      line_lose_carrier(line);  // gone with keys still unread: no one is left to type them
      continue;
    }
    if (line.carrier && (in & (POLLIN | POLLHUP | POLLERR)))
      line_read(line, (in & (POLLHUP | POLLERR)) != 0);
    if (line.carrier && (out & (POLLERR | POLLHUP)) && line.spec.kind != LineKind::Device &&
        !(out & POLLIN))
      line_lose_carrier(line);
    if (line.carrier && line.spec.kind == LineKind::Device && (in & POLLHUP) && !(in & POLLIN))
      line_lose_carrier(line);
    if (line.carrier) line_flush(line);
  }
}

static void lines_join_loop() {
  static bool joined;
  if (joined) return;
  joined = true;
  for (LineWatch &watch : lineWatch) {
    watch.inFile = loop_file_add(LOOP_DOOR | LOOP_PROGRAM, line_in_came, &watch);
    watch.outFile = loop_file_add(LOOP_DOOR | LOOP_FLUSH, line_out_came, &watch);
    loop_file_name(watch.inFile, "line in");
    loop_file_name(watch.outFile, "line out");
  }
  loop_hook_add(LOOP_DOOR | LOOP_PROGRAM | LOOP_FLUSH, lines_before_sleep, nullptr, nullptr);
  loop_hook_add(LOOP_DOOR, nullptr, lines_after_sleep, nullptr);
}

void lines_flush_all() {
  for (Line &line : lineTable)
    if (line.open) line_flush_waiting(line, 2000);
}

void lines_flush_ready() {
  for (Line &line : lineTable)
    if (line.carrier && line.outLen > 0 && !line.outFull) line_flush(line);
}

void lines_close_all() {
  for (Line &line : lineTable)
    if (line.open) line_restore(line);
}

void lines_hang_up_all() {
  for (Line &line : lineTable)
    if (line.open) line_lose_carrier(line);
}

bool host_line_is_stdio(int port) {
  const Line *line = line_at(port);
  return line && line->spec.kind == LineKind::Stdio;
}

bool lines_on_terminal() {
  for (const Line &line : lineTable)
    if (line.open && line.spec.kind == LineKind::Stdio && isatty(STDOUT_FILENO)) return true;
  return false;
}

// --- while a program owns the lines ------------------------------------------

bool lines_watch_lost() {
  bool lost = false;
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    if (!line.carrier) continue;
    if (!line_watches_hang_up(line)) {
      line_refresh_modem(line);
      if (line.modemBits & TIOCM_CAR) continue;
    } else if (!(lineWatch[port].inEvents & (POLLRDHUP | POLLHUP | POLLERR))) {
      continue;
    }
    line_lose_carrier(line);
    lost = true;
  }
  return lost;
}

// Signal-safe, changing nothing: a line has lost its caller, or shows the
// signs of it that the door has not yet read.
bool lines_caller_gone_now() {
  if (callerLost) return true;
  for (const Line &line : lineTable) {
    if (!line.carrier || line.inFd < 0 || !line_watches_hang_up(line)) continue;
    struct pollfd look = {line.inFd, short(line.isSocket ? POLLRDHUP : 0), 0};
    if (poll(&look, 1, 0) == 1 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
  }
  return false;
}

// --- the call log's view -------------------------------------------------------

static const char *line_kind(const LineSpec &spec) {
  switch (spec.kind) {
    case LineKind::Stdio: return "stdio";
    case LineKind::Fd: return "fd";
    case LineKind::TcpListen: return "tcp-listen";
    case LineKind::TcpConnect: return "tcp";
    case LineKind::UnixConnect: return "unix";
    case LineKind::Device: return spec.path;
  }
  return "?";
}

// The first line the door opened.
void lines_describe(char *out, size_t size) {
  for (size_t port = 0; port < LINE_COUNT; port++) {
    const Line &line = lineTable[port];
    if (!line.open) continue;
    snprintf(out, size, "COM%zu:%s", port + 1, line_kind(line.spec));
    return;
  }
  snprintf(out, size, "local");
}
