// The door's side of sysop attach: a headless door publishes its page on a
// Unix socket and takes keys from the sysop who attached first. The door
// never waits on a watcher: every socket is non-blocking, a watcher holds
// at most one page frame in flight, and one that falls behind is simply
// sent the newest page when it can take one. Nothing a watcher does holds
// the door either: one that does not say what it wants is let go, keys
// that do not fit the ring wait in the watcher's socket, and a listener
// that cannot accept for want of descriptors rests a moment.
#include <errno.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "kit/number.h"
#include "kit/posix/clock.h"
#include "kit/posix/unix_address.h"
#include "kit/posix/write_ignored.h"

enum {
  WATCHER_MAX = 8,
  KEY_RING = 64,
  WATCHER_OUT = ATTACH_WIDE_FRAME_MAX + 512,
  READ_BUDGET = 4096,  // bytes taken from one watcher per wake-up
  TEXT_MAX = 400,
  HELLO_MS = 2000,        // a watcher says "attach" or "info" within this
  ACCEPT_REST_MS = 250,   // a listener that could not accept is left alone so long
  FD_RESERVE = 8,         // descriptors no watcher may take: the call's files and programs
};

struct Watcher {
  bool used;           // the slot holds a watcher
  int fd;
  bool attached;       // asked for the page
  bool watchOnly;      // asked with "watch": never drives
  bool closing;        // let go once what is queued has gone
  unsigned order;      // attach order: the lowest attached one drives
  unsigned pageSeen;   // the page sequence last queued for it
  unsigned infoSeen;   // the node line's sequence last queued for it
  long long helloBy;   // when it is let go unless it has asked; 0 once it has
  char request[ATTACH_REQUEST_MAX + 1];
  size_t requestLen;
  char in[READ_BUDGET];  // read but not yet taken: keys wait here while the ring is full
  size_t inPos, inLen;
  uint8_t out[WATCHER_OUT];
  size_t outLen, outSent;
};

static Watcher watchers[WATCHER_MAX];
static int listenFd = -1;
static char socketPath[sizeof(sockaddr_un::sun_path)];
static ino_t socketInode;
static unsigned nextOrder;
static int driverOrder = -1;  // order of the driving watcher, -1 none

// The frame watchers get: the page, or a program's wider screen.
static uint8_t pageFrame[ATTACH_WIDE_FRAME_MAX];
static size_t pageFrameLen;
static unsigned pageSeq;  // 0: no page yet
static char infoLine[ATTACH_TEXT_MAX];
static unsigned infoSeq;  // 0: not described yet
// The page as the door last drew it, kept while a program's screen shows.
static uint8_t doorPage[ATTACH_PAGE_FRAME];
static bool doorPageSeen, programShown;

static int keyRing[KEY_RING];
static int keyHead, keyCount;

// The socket and each watcher's slot in the loop.
static int listenLoopFile = -1;
static int watcherLoopFile[WATCHER_MAX];
static void attach_join_loop();
static long long listenRestUntil;  // the listener is not polled before this
static int attachTimer = -1;

// --- the socket ----------------------------------------------------------------

static void warn(const char *what) {
  fprintf(stderr, "pellora: no sysop attach socket: %s\n", what);
}

// A socket left by a dead door is replaced; a live one means another door
// already serves this node.
static bool clear_old_socket(const char *path) {
  struct stat st {};
  if (lstat(path, &st) != 0) return errno == ENOENT;
  char reason[TEXT_MAX];
  if (!S_ISSOCK(st.st_mode)) {
    snprintf(reason, sizeof reason, "%s exists and is not a socket", path);
    warn(reason);
    return false;
  }
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un addr;
  kit_unix_address(path, &addr);  // chosen to fit (socketPath)
  int result = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  int error = errno;
  close(probe);
  if (result == 0) {
    snprintf(reason, sizeof reason,
             "%s is in use: another door runs as node %d (two doors with one node number?)",
             path, node_number());
    warn(reason);
    return false;
  }
  if (error != ECONNREFUSED) {
    snprintf(reason, sizeof reason, "%s: %s", path, strerror(error));
    warn(reason);
    return false;
  }
  if (unlink(path) != 0 && errno != ENOENT) {
    snprintf(reason, sizeof reason, "cannot remove the stale %s: %s", path, strerror(errno));
    warn(reason);
    return false;
  }
  return true;
}

static bool choose_path(char *path, size_t size) {
  const char *wiring = getenv("PELLORA_SCREEN");
  if (wiring && strcmp(wiring, "none") == 0) return false;
  if (wiring && strncmp(wiring, "socket:", 7) == 0) {
    if (wiring[7] == 0 || snprintf(path, size, "%s", wiring + 7) >= int(size)) {
      warn("PELLORA_SCREEN=socket: wants a path of at most 107 bytes");
      return false;
    }
    return true;
  }
  char dir[TEXT_MAX], reason[TEXT_MAX + 64];
  if (!attach_socket_dir(dir, sizeof dir, true, reason, sizeof reason)) {
    warn(reason);
    return false;
  }
  if (!attach_node_path(dir, node_number(), path, size)) {
    warn("the runtime directory's path is too long for a socket");
    return false;
  }
  return true;
}

static bool startTried;

void attach_start() {
  if (startTried) return;
  startTried = true;
  char path[sizeof socketPath];
  if (!choose_path(path, sizeof path)) return;
  if (!clear_old_socket(path)) return;
  int fd = loop_own_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd < 0) {
    warn(strerror(errno));
    return;
  }
  sockaddr_un addr;
  kit_unix_address(path, &addr);  // chosen to fit (socketPath)
  // Created owner-only from the start: no moment where others may connect.
  mode_t oldMask = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  int error = errno;
  umask(oldMask);
  struct stat st {};
  if (bound != 0 || listen(fd, WATCHER_MAX) != 0 || stat(path, &st) != 0) {
    char reason[TEXT_MAX + 64];
    snprintf(reason, sizeof reason, "%s: %s", path, strerror(bound != 0 ? error : errno));
    warn(reason);
    if (bound == 0) unlink(path);
    close(fd);
    return;
  }
  chmod(path, 0600);
  attach_join_loop();
  listenFd = fd;
  socketInode = st.st_ino;
  snprintf(socketPath, sizeof socketPath, "%s", path);
}

static void watcher_close(Watcher &w) {
  if (!w.used) return;
  close(w.fd);
  w.used = false;
  w.fd = -1;
}

void attach_stop() {
  for (Watcher &w : watchers) watcher_close(w);
  if (listenFd < 0) return;
  close(listenFd);
  listenFd = -1;
  // Only our own socket: a door started after us may have put its own there.
  struct stat st {};
  if (lstat(socketPath, &st) == 0 && st.st_ino == socketInode) unlink(socketPath);
}

// --- what a watcher is sent ----------------------------------------------------------

static bool queue(Watcher &w, const void *data, size_t n) {
  if (w.outLen + n > sizeof w.out) return false;  // a full queue drops messages, never pages
  memcpy(w.out + w.outLen, data, n);
  w.outLen += n;
  return true;
}

static bool queue_text(Watcher &w, char kind, const char *text) {
  char line[ATTACH_TEXT_MAX];
  int n = snprintf(line, sizeof line, "%c%s\n", kind, text);
  if (n <= 0) return false;
  // Cut to fit, a line still ends in its newline.
  if (size_t(n) >= sizeof line) {
    n = int(sizeof line - 1);
    line[n - 1] = '\n';
  }
  return queue(w, line, size_t(n));
}

// The node line goes to every watcher that has the page when it changes
// (the idle count moves each second): a viewer shows what the caller is
// doing without asking on a second connection.
static void attach_describe() {
  if (attach_watcher_count() == 0) return;
  char text[ATTACH_TEXT_MAX];
  node_describe(text, sizeof text);
  if (infoSeq == 0 || strcmp(text, infoLine) != 0) {
    snprintf(infoLine, sizeof infoLine, "%s", text);
    if (++infoSeq == 0) infoSeq = 1;
  }
  for (Watcher &w : watchers) {
    if (!w.used || !w.attached || w.closing || w.infoSeen == infoSeq) continue;
    if (queue_text(w, 'I', infoLine)) w.infoSeen = infoSeq;
  }
}

// Sends what it can now; a page is queued only when the last one has gone,
// so a slow watcher is always handed the newest page, never a backlog.
static void watcher_pump(Watcher &w) {
  for (;;) {
    if (w.outSent < w.outLen) {
      ssize_t n = send(w.fd, w.out + w.outSent, w.outLen - w.outSent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (n <= 0) {
        watcher_close(w);
        return;
      }
      w.outSent += size_t(n);
      if (w.outSent < w.outLen) return;
      w.outLen = w.outSent = 0;
    }
    if (w.closing) {
      watcher_close(w);
      return;
    }
    if (!w.attached || pageSeq == 0 || w.pageSeen == pageSeq) return;
    queue(w, pageFrame, pageFrameLen);
    w.pageSeen = pageSeq;
  }
}

static Watcher *driver() {
  Watcher *best = nullptr;
  for (Watcher &w : watchers)
    if (w.used && w.attached && !w.watchOnly && !w.closing &&
        (best == nullptr || w.order < best->order))
      best = &w;
  return best;
}

// The keyboard passes to the next watcher in order when its driver leaves.
static void hand_keyboard_on() {
  Watcher *d = driver();
  int order = d ? int(d->order) : -1;
  if (order == driverOrder) return;
  driverOrder = order;
  if (d) {
    queue_text(*d, 'M', "driving");
    watcher_pump(*d);
  }
}

static void drop(Watcher &w, const char *why) {
  char text[120];
  snprintf(text, sizeof text, "the door let this watcher go: %s", why);
  w.outLen = w.outSent = 0;  // the message replaces a half-sent page: the watcher is leaving
  queue_text(w, 'M', text);
  w.closing = true;
  w.attached = false;
  watcher_pump(w);
  watcher_close(w);
}

// A frame unlike the last goes to every watcher that can take it.
static void publish(const uint8_t *frame, size_t length) {
  if (pageSeq != 0 && length == pageFrameLen && memcmp(frame, pageFrame, length) == 0) return;
  memcpy(pageFrame, frame, length);
  pageFrameLen = length;
  if (++pageSeq == 0) pageSeq = 1;
  for (Watcher &w : watchers)
    if (w.used && w.attached) watcher_pump(w);
}

static bool callerCursorKnown;
static int callerCursorRow, callerCursorCol;

void attach_caller_cursor(int row, int col) {
  callerCursorKnown = true;
  callerCursorRow = row;
  callerCursorCol = col;
}

bool attach_keyboard_held() { return listenFd >= 0 && driver() != nullptr; }

int attach_watcher_count() {
  int count = 0;
  for (const Watcher &w : watchers)
    if (w.used && w.attached && !w.closing) count++;
  return count;
}

// The viewers are shown the cursor where the caller's terminal has it, not
// the hardware cursor the local screen keeps.
void attach_show(const uint16_t *cells, int cursorRow, int cursorCol) {
  if (listenFd < 0) return;
  if (callerCursorKnown) {
    cursorRow = callerCursorRow;
    cursorCol = callerCursorCol;
  }
  uint8_t *frame = doorPage;
  frame[0] = 'P';
  frame[1] = uint8_t(cursorRow >= 0 && cursorRow < 25 ? cursorRow : 255);
  frame[2] = uint8_t(cursorCol >= 0 && cursorCol < 80 ? cursorCol : 255);
  for (int i = 0; i < ATTACH_PAGE_CELLS; i++) {
    frame[3 + 2 * i] = uint8_t(cells[i]);
    frame[4 + 2 * i] = uint8_t(cells[i] >> 8);
  }
  doorPageSeen = true;
  if (!programShown) publish(frame, ATTACH_PAGE_FRAME);
}

bool attach_listening() { return listenFd >= 0; }

static void (*watchHook)();

void attach_set_watch_hook(void (*proc)()) { watchHook = proc; }

bool attach_watched() { return listenFd >= 0 && attach_watcher_count() > 0; }

static void put_word(uint8_t *at, int value) {
  at[0] = uint8_t(value >> 8);
  at[1] = uint8_t(value);
}

void attach_show_program(const uint16_t *cells, int cols, int rows, int cursorRow,
                         int cursorCol) {
  if (cells == nullptr) {
    programShown = false;
    if (listenFd >= 0 && doorPageSeen) publish(doorPage, ATTACH_PAGE_FRAME);
    return;
  }
  if (listenFd < 0 || cols < 1 || cols > ATTACH_WIDE_COLS_MAX || rows < 1 ||
      rows > ATTACH_WIDE_ROWS_MAX)
    return;
  programShown = true;
  static uint8_t frame[ATTACH_WIDE_FRAME_MAX];
  bool onScreen = cursorRow >= 0 && cursorRow < rows && cursorCol >= 0 && cursorCol < cols;
  frame[0] = 'W';
  put_word(frame + 1, cols);
  put_word(frame + 3, rows);
  put_word(frame + 5, onScreen ? cursorRow : 0xFFFF);
  put_word(frame + 7, onScreen ? cursorCol : 0xFFFF);
  uint8_t *out = frame + ATTACH_WIDE_HEAD;
  for (int i = 0; i < cols * rows; i++) {
    *out++ = uint8_t(cells[i]);
    *out++ = uint8_t(cells[i] >> 8);
  }
  publish(frame, size_t(out - frame));
}

void attach_bell() {
  for (Watcher &w : watchers) {
    if (!w.used || !w.attached) continue;
    queue(w, "B", 1);
    watcher_pump(w);
  }
}

// --- what a watcher sends ------------------------------------------------------------

static bool parse_key(const char *text, int *key) {
  if (*text < '1' || *text > '9') return false;
  int64_t value = 0;
  if (!kit_digits(text, 1, ATTACH_KEY_MAX, &value)) return false;
  *key = int(value);
  return true;
}

// false when the request was garbage and the watcher is gone.
static bool take_request(Watcher &w) {
  const char *line = w.request;
  int key = 0;
  bool watch = strcmp(line, "watch") == 0;
  if (watch || strcmp(line, "attach") == 0) {
    w.helloBy = 0;
    if (!w.attached) {
      w.attached = true;
      w.watchOnly = watch;
      w.order = nextOrder++;
      if (driver() != &w) queue_text(w, 'M', "watching");
      hand_keyboard_on();
      if (watchHook) watchHook();
      watcher_pump(w);
    }
  } else if (strcmp(line, "info") == 0) {
    w.helloBy = 0;
    char text[ATTACH_TEXT_MAX];
    node_describe(text, sizeof text);
    queue_text(w, 'I', text);
    w.closing = true;
    watcher_pump(w);
  } else if (strncmp(line, "key ", 4) == 0 && parse_key(line + 4, &key)) {
    // Only the driving watcher's keys count; the others only watch.
    if (&w == driver()) {
      keyRing[(keyHead + keyCount) % KEY_RING] = key;
      keyCount++;
      node_note_input();
    }
  } else {
    drop(w, "it sent something that is not a request");
    return false;
  }
  return true;
}

// The driver's keys are taken only while the ring has room: the rest stay
// read here, and the socket behind them fills, until the door takes keys.
static bool ring_full_for(const Watcher &w) { return keyCount == KEY_RING && &w == driver(); }

static void watcher_take(Watcher &w) {
  while (w.used && w.inPos < w.inLen && !ring_full_for(w)) {
    char c = w.in[w.inPos++];
    if (c == '\n') {
      w.request[w.requestLen] = 0;
      w.requestLen = 0;
      if (!take_request(w)) return;
      continue;
    }
    if (w.requestLen == ATTACH_REQUEST_MAX) {
      drop(w, "a request was too long");
      return;
    }
    w.request[w.requestLen++] = c;
  }
}

static void watcher_read(Watcher &w) {
  if (w.inPos < w.inLen) return;  // what was read before is not taken yet
  ssize_t n = recv(w.fd, w.in, sizeof w.in, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    watcher_close(w);
    return;
  }
  w.inPos = 0;
  w.inLen = size_t(n);
  watcher_take(w);
}

// Watchers may not use the last descriptors the door may open: a display
// file or a program still opens when the places are taken under a low
// limit. Descriptors are numbered from the lowest free, so a number at the
// ceiling means that few are left.
static int descriptor_ceiling() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 65536)
    return 65536;
  return int(limit.rlim_cur) - FD_RESERVE;
}

static void accept_watchers() {
  int ceiling = descriptor_ceiling();
  for (;;) {
    int fd = loop_own_fd(accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd < 0) {
      // Out of descriptors (or memory) the connection stays queued and the
      // listener stays readable: polled again at once it would spin.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        listenRestUntil = kit_now_ms() + ACCEPT_REST_MS;
      return;
    }
    Watcher *slot = nullptr;
    for (Watcher &w : watchers)
      if (!w.used && slot == nullptr) slot = &w;
    if (slot == nullptr || fd >= ceiling) {
      static const char full[] = "Mthe door has as many watchers as it takes\n";
      kit_send_ignored(fd, full, sizeof full - 1, MSG_DONTWAIT);
      close(fd);
      continue;
    }
    *slot = Watcher{};
    slot->used = true;
    slot->fd = fd;
    slot->helloBy = kit_now_ms() + HELLO_MS;
  }
}

// --- the socket and its watchers in the door's wait ----------------------------------

// Lets go the watchers that have not asked for anything in time; the time
// of the next such end or of the listener's rest, 0 for none.
static long long attach_deadlines(long long now) {
  long long next = listenRestUntil > now ? listenRestUntil : 0;
  for (Watcher &w : watchers) {
    if (!w.used || w.helloBy == 0 || w.closing) continue;
    if (w.helloBy <= now) {
      drop(w, "it did not say what it wants in time");
      continue;
    }
    if (next == 0 || w.helloBy < next) next = w.helloBy;
  }
  return next;
}

static void attach_timer_rang(void *) {
  attachTimer = -1;
  attach_deadlines(kit_now_ms());
}

static void attach_before_sleep(unsigned, void *) {
  long long now = kit_now_ms();
  long long next = listenFd >= 0 ? attach_deadlines(now) : 0;
  if (listenFd >= 0) {
    attach_describe();
    for (Watcher &w : watchers)
      if (w.used && w.outSent < w.outLen) watcher_pump(w);
  }
  loop_timer_cancel(attachTimer);
  attachTimer = next ? loop_timer_add(LOOP_DOOR, int(next - now), attach_timer_rang, nullptr) : -1;
  loop_file_watch(listenLoopFile, listenRestUntil > now ? -1 : listenFd, POLLIN);
  Watcher *d = listenFd >= 0 ? driver() : nullptr;
  for (int i = 0; i < WATCHER_MAX; i++) {
    Watcher &w = watchers[i];
    if (listenFd < 0 || !w.used) {
      loop_file_watch(watcherLoopFile[i], -1, 0);
      continue;
    }
    // The driver's keys wait in its socket while the ring is full, and
    // nobody's socket is read while keys read before are still untaken.
    short events = (w.inPos < w.inLen || (&w == d && keyCount == KEY_RING)) ? 0 : POLLIN;
    if (w.outSent < w.outLen) events |= POLLOUT;
    loop_file_watch(watcherLoopFile[i], w.fd, events);
  }
}

static void watcher_came(short revents, void *data) {
  Watcher &w = *static_cast<Watcher *>(data);
  if (!w.used) return;
  if (revents & (POLLIN | POLLHUP | POLLERR)) watcher_read(w);
  if (w.used && (revents & POLLOUT)) watcher_pump(w);
  if (w.used && (revents & POLLNVAL)) watcher_close(w);
}

static void listener_came(short revents, void *) {
  if (revents & POLLIN) accept_watchers();
}

static void attach_after_sleep(unsigned, void *) {
  if (listenFd >= 0) hand_keyboard_on();
}

// The watchers come first, as a watcher that left frees its slot for one
// waiting to be accepted.
static void attach_join_loop() {
  if (listenLoopFile >= 0) return;
  for (int i = 0; i < WATCHER_MAX; i++) {
    watcherLoopFile[i] = loop_file_add(LOOP_DOOR, watcher_came, &watchers[i]);
    loop_file_name(watcherLoopFile[i], "node watcher");
  }
  listenLoopFile = loop_file_add(LOOP_DOOR, listener_came, nullptr);
  loop_file_name(listenLoopFile, "node socket");
  loop_hook_add(LOOP_DOOR, attach_before_sleep, attach_after_sleep, nullptr);
}

int attach_key_read() {
  if (keyCount == 0) return -1;
  int key = keyRing[keyHead];
  keyHead = (keyHead + 1) % KEY_RING;
  keyCount--;
  // Keys the driver sent past a full ring are taken now there is room.
  if (Watcher *d = driver()) watcher_take(*d);
  return key;
}
