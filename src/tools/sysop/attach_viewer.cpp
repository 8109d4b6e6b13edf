// `pellora --attach [N|PATH]`: the sysop's terminal shows a headless node's
// page with the same renderer as the local screen, and the sysop's keys go
// to the door as its local keyboard. Ctrl-] detaches and never reaches the
// door; the call goes on.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/host.h"
#include "host/linux/loop/loop.h"
#include "host/linux/screen/screen.h"
#include "tools/sysop/nodes.h"
#include "kit/number.h"
#include "kit/posix/clock.h"

enum {
  DETACH_KEY = 0x1D,  // Ctrl-], as telnet's escape
  NOTICE_MS = 2000,
  ATTACH_CONNECT_MS = 2000,  // a node that cannot take the connection by then is not waited on
  NODES_MAX = 256,
};

static volatile sig_atomic_t viewerStop;
static void on_stop(int) { viewerStop = 1; }

// The socket a target names: a node number, a path, or (nullptr) the only
// node running. false after saying why.
static bool resolve_target(const char *target, char *path, size_t size, char *label,
                           size_t labelSize) {
  if (target && strchr(target, '/')) {
    snprintf(path, size, "%s", target);
    // The notice has one row: the socket's own name is enough there.
    snprintf(label, labelSize, "%s", strrchr(target, '/') + 1);
    return true;
  }
  if (target) {
    int64_t number = 0;
    if (!kit_digits(target, 0, 99999, &number)) {
      fprintf(stderr, "pellora: --attach wants a node number or a socket path, not \"%s\"\n",
              target);
      return false;
    }
    // The node's socket wherever a door may have put it (the first place
    // when it is in none, for the error to name).
    char dir[300], reason[400], firstReason[400] = "";
    path[0] = 0;
    for (int which = 0; which < ATTACH_DIR_CHOICES; which++) {
      char there[300];
      struct stat st {};
      if (!attach_socket_dir_choice(which, dir, sizeof dir, false, reason, sizeof reason)) {
        if (firstReason[0] == 0) snprintf(firstReason, sizeof firstReason, "%s", reason);
        continue;
      }
      if (!attach_node_path(dir, int(number), there, sizeof there)) continue;
      bool there_now = lstat(there, &st) == 0;
      if (path[0] == 0 || there_now) snprintf(path, size, "%s", there);
      if (there_now) break;
    }
    if (path[0] == 0) {
      fprintf(stderr, "pellora: %s\n", firstReason[0] ? firstReason : "no socket directory");
      return false;
    }
    snprintf(label, labelSize, "node %ld", number);
    return true;
  }
  static NodeSeen nodes[NODES_MAX];
  int count = node_find_all(nodes, NODES_MAX);
  if (count < 0) return false;
  if (count == 0) {
    fprintf(stderr, "pellora: no node is running\n");
    return false;
  }
  if (count > 1) {
    node_print_list(nodes, count);
    fprintf(stderr, "pellora: several nodes are running: pellora --attach N\n");
    return false;
  }
  snprintf(path, size, "%s", nodes[0].path);
  snprintf(label, labelSize, "node %d", nodes[0].number);
  return true;
}

struct View {
  uint16_t cells[ATTACH_WIDE_COLS_MAX * ATTACH_WIDE_ROWS_MAX];
  int cols, rows;  // 80x25, or a program's screen at its caller's size
  int row, col;
  bool havePage;
  bool watching;          // another sysop drives the keyboard
  long long noticeUntil;  // the detach notice shows until then
  char label[120];
  char message[ATTACH_TEXT_MAX];  // the door's last word, shown after detaching
  bool haveInfo;
  AttachInfo info;  // the node line, as the door last sent it
  uint16_t shown[ATTACH_WIDE_COLS_MAX * (ATTACH_WIDE_ROWS_MAX + 1)];  // as last drawn
  int fd;  // the connection to the door
  uint8_t held[2 * ATTACH_WIDE_FRAME_MAX];  // what came of a frame not yet whole
  size_t heldLen;
  bool ended;         // the door closed the connection
  bool keyboardGone;  // the sysop's terminal hung up
};

static View viewer;  // the process's one viewer: too large for the stack

// The top row is the viewer's header once the door has described its
// call (the door's own status row says less): who is on, what they are
// in, their time, the line and terminal, and whose keys reach them.
static void header_draw(const View &v, uint16_t *top) {
  const AttachInfo &i = v.info;
  char text[sizeof v.label + sizeof(AttachInfo) + 64];
  // What matters most first: a long name cuts the line off the end.
  snprintf(text, sizeof text, " %s %s  %s  %sm on, %sm left  idle %ss  %s %s  %s  %s",
           v.label, i.caller, i.doing, i.minutesOn, i.minutesLeft, i.idle, i.size, i.encoding,
           v.watching ? "watching" : "your keys", i.line);
  size_t length = strlen(text);
  for (int c = 0; c < 80; c++) {
    uint8_t ch = size_t(c) < length ? uint8_t(text[c]) : ' ';
    top[c] = uint16_t(ch | 0x30 << 8);
  }
}

// The notice, on the row given: its text on the first 80 columns, the rest
// of a wider row blank.
static void notice_draw(const View &v, uint16_t *row) {
  char notice[ATTACH_WIDE_COLS_MAX + 1];
  snprintf(notice, sizeof notice,
           v.watching ? " Watching %s; another sysop has the keyboard. Ctrl-] detaches."
                      : " Attached to %s. Ctrl-] detaches; the call goes on.",
           v.label);
  int length = int(strlen(notice));
  for (int c = 0; c < v.cols; c++) {
    uint8_t ch = c < length && c < 80 ? uint8_t(notice[c]) : ' ';
    row[c] = uint16_t(ch | (c < 80 ? 0x70 : 0x07) << 8);
  }
}

// The page, or a program's screen at its caller's size, and while it lasts
// the notice: on a row of its own below the screen when the terminal has
// one to spare, else over the bottom row the terminal shows (for those two
// seconds only; the row is drawn again as it is once they are over). The
// status row on top stays as the door draws it.
static void view_draw(View &v) {
  if (!v.havePage) return;
  uint16_t *shown = v.shown;
  size_t cells = size_t(v.cols) * size_t(v.rows);
  memcpy(shown, v.cells, cells * sizeof *shown);
  bool page = v.cols == 80 && v.rows == 25;
  // The header takes the page's status row; a program's screen has none
  // to spare, so it is shown whole.
  if (v.haveInfo && page) header_draw(v, shown);
  int rows = v.rows;
  if (kit_now_ms() < v.noticeUntil) {
    int terminalCols, terminalRows;
    screen_size(&terminalCols, &terminalRows);
    int at = v.rows - 1;
    if (terminalRows > v.rows)
      at = rows++;
    else if (terminalRows > 0 && terminalRows < v.rows)
      at = terminalRows - 1;  // what lies below is cut off
    notice_draw(v, shown + at * v.cols);
  }
  if (page && rows == v.rows)
    screen_show(shown, v.row, v.col);
  else
    screen_show_sized(shown, v.cols, rows, v.row, v.col);
}

// Takes whole frames off the front of the buffer; returns bytes used.
static size_t view_take(View &v, const uint8_t *data, size_t n) {
  size_t used = 0;
  AttachFrame frame;
  while (size_t took = attach_frame_next(data + used, n - used, &frame)) {
    used += took;
    if (frame.kind == 'P' || frame.kind == 'W') {
      v.row = frame.row;
      v.col = frame.col;
      v.cols = frame.cols;
      v.rows = frame.rows;
      for (int i = 0; i < frame.cols * frame.rows; i++)
        v.cells[i] = uint16_t(frame.cells[2 * i] | frame.cells[2 * i + 1] << 8);
      // The notice's time counts from the first screen: a door slow to
      // send one does not use it up unseen.
      if (!v.havePage) v.noticeUntil = kit_now_ms() + NOTICE_MS;
      v.havePage = true;
    } else if (frame.kind == 'B') {
      host_screen_bell();
    } else if (frame.kind == 'I') {
      attach_info_parse(frame.text, &v.info);
      v.haveInfo = true;
    } else if (frame.kind == 'M') {
      if (strcmp(frame.text, "watching") == 0) {
        v.watching = true;
      } else if (strcmp(frame.text, "driving") == 0) {
        if (v.watching) v.noticeUntil = kit_now_ms() + NOTICE_MS;  // the keyboard is ours now
        v.watching = false;
      } else {
        snprintf(v.message, sizeof v.message, "%s", frame.text);
      }
    }
  }
  return used;
}

// What the door sent: its whole frames taken, the rest held for the next.
static void door_came(short revents, void *data) {
  View &v = *static_cast<View *>(data);
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
  ssize_t got = recv(v.fd, v.held + v.heldLen, sizeof v.held - v.heldLen, 0);
  if (got <= 0) {
    v.ended = true;
    return;
  }
  v.heldLen += size_t(got);
  size_t used = view_take(v, v.held, v.heldLen);
  memmove(v.held, v.held + used, v.heldLen - used);
  v.heldLen -= used;
}

static void keyboard_came(short revents, void *data) {
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) static_cast<View *>(data)->keyboardGone = true;
}

static bool send_key(int fd, int key) {
  char request[24];
  int n = snprintf(request, sizeof request, "key %d\n", key);
  return send(fd, request, size_t(n), MSG_NOSIGNAL) == n;
}

int host_attach(const char *target) {
  char path[300];
  View &v = viewer;
  if (!resolve_target(target, path, sizeof path, v.label, sizeof v.label)) return 1;
  int fd = node_connect_within(path, ATTACH_CONNECT_MS);
  if (fd < 0) {
    fprintf(stderr, "pellora: cannot reach %s at %s: %s\n", v.label, path, strerror(errno));
    return 1;
  }
  static const char request[] = "attach\n";
  if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != ssize_t(sizeof request - 1)) {
    fprintf(stderr, "pellora: %s: %s\n", path, strerror(errno));
    close(fd);
    return 1;
  }
  if (!screen_open()) {
    if (!screen_module_failed()) fprintf(stderr, "pellora: --attach needs a terminal\n");
    close(fd);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  v.fd = fd;
  v.heldLen = 0;
  v.ended = v.keyboardGone = false;
  LoopStore<2, 1, 1> waits;
  loop_file_watch(waits.loop, loop_file_add(waits.loop, LOOP_ANY, door_came, &v), fd, POLLIN);
  int keyboardFile = loop_file_add(waits.loop, LOOP_ANY, keyboard_came, &v);
  bool detached = false;
  while (!viewerStop && !detached && !v.ended) {
    loop_file_watch(waits.loop, keyboardFile, screen_keyboard_fd(), POLLIN);
    long long left = v.noticeUntil - kit_now_ms();
    int timeout = left > 0 ? int(left) + 10 : -1;
    loop_wait(waits.loop, LOOP_ANY, timeout);
    if (waits.loop.failed || v.keyboardGone) break;
    for (int key; (key = host_key_read()) >= 0;) {
      if (key == DETACH_KEY) {
        detached = true;
        break;
      }
      if (!v.watching && !send_key(fd, key)) v.ended = true;
    }
    view_draw(v);
  }
  bool ended = v.ended;
  close(fd);
  screen_stop();
  if (v.message[0]) fprintf(stderr, "pellora: %s\n", v.message);
  if (detached)
    printf("Detached from %s; the call goes on.\n", v.label);
  else if (ended)
    printf("The door on %s has ended the connection.\n", v.label);
  return 0;
}
