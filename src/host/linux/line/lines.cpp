// The lines behind COM1..COM4: the host_line_* services the UART model
// calls, and the hooks the idle poll, exit and signals use.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/linux_host.h"
#include "host/linux/node/node.h"

static Line lineTable[LINE_COUNT];
// Each line's address, read with one load where the index would otherwise
// be multiplied by the size of a line.
static Line *const lineAddress[LINE_COUNT] = {&lineTable[0], &lineTable[1], &lineTable[2],
                                              &lineTable[3]};
static int pollSlot[LINE_COUNT][2];  // where each line's fds sit in the poll

Line *line_at(int port) {
  if (port < 0 || port >= int(LINE_COUNT)) return nullptr;
  return &lineTable[port];
}

bool lines_configure() {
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
              "tcp-listen:[HOST:]PORT or /dev/..., optionally ,telnet or ,raw and ,utf8)\n",
              name, text);
      return false;
    }
  }
  return true;
}

void line_take_input(Line &line, const uint8_t *data, size_t n) {
  for (size_t i = 0; i < n && line.carrier; i++) {
    uint8_t byte = data[i];
    if (line.spec.utf8) {
      int code = utf8_decode(line.utf8In, byte);
      if (code < 0) continue;
      byte = uint8_t(code);
    }
    bool fold = line.spec.telnet && line.afterCR && (byte == 0 || byte == '\n');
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

void line_lose_carrier(Line &line) {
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
static bool line_flush(Line &line) {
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
  memmove(line.out, line.out + sent, line.outLen - sent);
  line.outLen -= sent;
  line.outFull = full;
  return true;
}

// Everything held goes out, waiting a little for a slow caller.
static void line_flush_waiting(Line &line, int timeoutMs) {
  for (int waited = 0; line.carrier && line.outLen > 0 && waited < timeoutMs;
       waited += 50) {
    if (!line_flush(line) || line.outLen == 0) return;
    struct pollfd fd = {line.outFd, POLLOUT, 0};
    poll(&fd, 1, 50);
  }
}

void line_hang_up(Line &line) {
  if (!line.carrier) return;
  line_flush_waiting(line, 500);  // the last words reach the caller
  if (line.isSocket && line.inFd >= 0) shutdown(line.inFd, SHUT_RDWR);
  line_lose_carrier(line);
}

// --- host.h: the lines as the UART model sees them --------------------------

bool host_line_open(int port) {
  Line *line = line_at(port);
  if (line == nullptr) return false;
  if (line->open) return true;
  return line_connect(*line, port);
}

int host_line_getc(int port) {
  Line *line = line_at(port);
  if (line == nullptr || !line->carrier || line->inCount == 0) return -1;
  int byte = line->in[line->inHead];
  line->inHead = (line->inHead + 1) % LINE_IN_SIZE;
  line->inCount--;
  node_note_input();
  return byte;
}

// Room for the most any byte can take is room for this one: the usual
// answer, with the buffer flushed long before it fills.
static bool line_has_room(const Line &line) {
  static_assert(int(LINE_OUT_RESERVE) >= int(UTF8_MAX_FROM_CP437));
  if (LINE_OUT_SIZE - line.outLen >= size_t(LINE_OUT_RESERVE)) return true;
  size_t need = line.spec.telnet ? size_t(LINE_OUT_RESERVE)
                : line.spec.utf8  ? size_t(UTF8_MAX_FROM_CP437)
                                  : 1;
  return LINE_OUT_SIZE - line.outLen >= need;
}

[[gnu::noinline]] static HostPut line_put_general(Line *line, uint8_t byte) {
  if (!line_has_room(*line)) return HostPut::Full;
  if (line->spec.utf8)
    line_utf8_send(*line, byte);
  else if (line->telnet)
    line_telnet_send(*line, byte);
  else if (line->outLen < LINE_OUT_SIZE)
    line->out[line->outLen++] = byte;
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

HostPut host_line_put(int port, uint8_t byte) {
  Line *line = line_at(port);
  if (line == nullptr || !line->carrier) return HostPut::Taken;  // goes nowhere
  return line_put_general(line, byte);
}

// Nearly every byte goes to a raw or telnet line whose buffer stays short
// of the mark, far from full: appended here, with nothing else to decide.
// Telnet changes only IAC on the way out (see line_telnet_send).
bool host_line_put_plain(int port, uint8_t byte) {
  if (port < 0 || port >= int(LINE_COUNT)) return false;
  Line *line = lineAddress[port];
  static_assert(LINE_OUT_SIZE - LINE_FLUSH_AT >= LINE_OUT_RESERVE);
  if (!line->carrier || line->spec.utf8 || line->outLen + 1 >= LINE_FLUSH_AT ||
      (byte == TELNET_IAC_BYTE && line->telnet))
    return false;
  line->out[line->outLen++] = byte;
  return true;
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
  if (line->spec.kind == LineKind::Device) {
    line_set_modem(*line, dtr, rts);  // the modem hangs up and DCD follows
    return;
  }
  if (dropped) line_hang_up(*line);
}

// --- linux_host.h: idle, exit and signals ------------------------------------

static void add_poll(struct pollfd *fds, int max, int *n, int fd, short events,
                     int *slot) {
  *slot = -1;
  if (fd < 0 || events == 0) return;
  for (int i = 0; i < *n; i++) {
    if (fds[i].fd == fd) {
      fds[i].events |= events;
      *slot = i;
      return;
    }
  }
  if (*n >= max) return;
  fds[*n] = pollfd{fd, events, 0};
  *slot = (*n)++;
}

int lines_poll_fds(struct pollfd *fds, int max) {
  int n = 0;
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    pollSlot[port][0] = pollSlot[port][1] = -1;
    if (!line.carrier) continue;
    line_flush(line);  // idle output goes out before the machine sleeps
    if (!line.carrier) continue;
    bool inRoom = LINE_IN_SIZE - line.inCount >= LINE_READ_CHUNK &&
                  LINE_OUT_SIZE - line.outLen >= LINE_OUT_RESERVE;
    add_poll(fds, max, &n, line.inFd, inRoom ? POLLIN : 0, &pollSlot[port][0]);
    add_poll(fds, max, &n, line.outFd, line.outLen ? POLLOUT : 0, &pollSlot[port][1]);
  }
  return n;
}

// hungUp: the poll said POLLHUP or POLLERR.
static void line_read(Line &line, bool hungUp) {
  uint8_t chunk[LINE_READ_CHUNK];
  ssize_t n = line.isSocket ? recv(line.inFd, chunk, sizeof chunk, MSG_DONTWAIT)
                            : read(line.inFd, chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    // End of input or an error: the caller is gone. A serial device
    // reports that through DCD instead, unless the device itself hung up:
    // EIO, or a read of 0 while the poll says hung up (a pseudo-terminal
    // whose other side closed, an unplugged adapter). Otherwise its read of
    // 0 is only "nothing yet" (raw mode with VMIN 0).
    if (line.spec.kind != LineKind::Device || (n < 0 && errno == EIO) || (n == 0 && hungUp))
      line_lose_carrier(line);
    return;
  }
  if (line.telnet)
    line_telnet_recv(line, chunk, size_t(n));
  else
    line_take_input(line, chunk, size_t(n));
}

void lines_poll_done(const struct pollfd *fds, int n) {
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    if (!line.open) continue;
    line_refresh_modem(line);
    int in = pollSlot[port][0], out = pollSlot[port][1];
    if (line.carrier && in >= 0 && in < n && (fds[in].revents & (POLLIN | POLLHUP | POLLERR)))
      line_read(line, (fds[in].revents & (POLLHUP | POLLERR)) != 0);
    if (line.carrier && out >= 0 && out < n && (fds[out].revents & (POLLERR | POLLHUP)) &&
        line.spec.kind != LineKind::Device && !(fds[out].revents & POLLIN))
      line_lose_carrier(line);
    if (line.carrier && line.spec.kind == LineKind::Device && in >= 0 && in < n &&
        (fds[in].revents & POLLHUP) && !(fds[in].revents & POLLIN))
      line_lose_carrier(line);
    if (line.carrier) line_flush(line);
  }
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

bool host_stdio_is_caller() {
  if (screen_active()) return false;  // the terminal is the sysop's
  struct stat st {};
  return isatty(STDIN_FILENO) || (fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode));
}

bool lines_use_terminal() {
  for (const Line &line : lineTable)
    if (line.open && line.spec.kind == LineKind::Stdio && isatty(STDOUT_FILENO))
      return true;
  return false;
}

// --- while a program owns the lines ------------------------------------------

static int watchSlot[LINE_COUNT];

int lines_watch_fds(struct pollfd *fds, int max) {
  int n = 0;
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    watchSlot[port] = -1;
    if (!line.carrier || line.inFd < 0 || !line_watches_hang_up(line)) continue;
    // No POLLIN: the caller's bytes are the program's. A socket shows the
    // caller's close as POLLRDHUP, a terminal or a pipe as POLLHUP.
    add_poll(fds, max, &n, line.inFd, line.isSocket ? POLLRDHUP : POLLHUP, &watchSlot[port]);
  }
  return n;
}

bool lines_watch_done(const struct pollfd *fds, int n) {
  bool lost = false;
  for (size_t port = 0; port < LINE_COUNT; port++) {
    Line &line = lineTable[port];
    if (!line.carrier) continue;
    if (!line_watches_hang_up(line)) {
      line_refresh_modem(line);
      if (line.modemBits & TIOCM_CAR) continue;
    } else {
      int slot = watchSlot[port];
      if (slot < 0 || slot >= n || !(fds[slot].revents & (POLLRDHUP | POLLHUP | POLLERR)))
        continue;
    }
    line_lose_carrier(line);
    lost = true;
  }
  return lost;
}
