// The keys between the door and a program. The sysop's extended keys (a
// PC scan code each) become what the program's terminal sends for them,
// by its TERM's terminfo and the cursor-key mode the program has set; and
// what a program left unread is sorted before it goes back to the menu:
// escape sequences (an arrow typed at a program that read nothing) and
// ZMODEM frames (a transfer's last words from the caller's side) are no
// menu choices, while plain keys typed ahead still are.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "host/linux/program/program.h"
#include "host/linux/screen/screen_curses.h"
#include "kit/posix/write_ignored.h"

struct KeyName {
  uint8_t scan;
  const char *capability;
  const char *fallback;  // a VT220-style terminal's, when terminfo has none
  bool cursor;           // follows the cursor-key mode
};

static const KeyName KEY_NAMES[] = {
    {59, "kf1", "\033OP", false},     {60, "kf2", "\033OQ", false},
    {61, "kf3", "\033OR", false},     {62, "kf4", "\033OS", false},
    {63, "kf5", "\033[15~", false},   {64, "kf6", "\033[17~", false},
    {65, "kf7", "\033[18~", false},   {66, "kf8", "\033[19~", false},
    {67, "kf9", "\033[20~", false},   {68, "kf10", "\033[21~", false},
    {133, "kf11", "\033[23~", false}, {134, "kf12", "\033[24~", false},
    {71, "khome", "\033[H", true},    {72, "kcuu1", "\033[A", true},
    {73, "kpp", "\033[5~", false},    {75, "kcub1", "\033[D", true},
    {76, "kb2", "\033[E", true},      {77, "kcuf1", "\033[C", true},
    {79, "kend", "\033[F", true},     {80, "kcud1", "\033[B", true},
    {81, "knp", "\033[6~", false},    {82, "kich1", "\033[2~", false},
    {83, "kdch1", "\033[3~", false},
};
enum : size_t { KEY_COUNT = sizeof KEY_NAMES / sizeof KEY_NAMES[0], KEY_BYTES_MAX = 15 };

// What the program's terminal sends for each key; none at all for a
// terminal whose terminfo names no key (dumb, or a TERM it does not know).
static char keyBytes[KEY_COUNT][KEY_BYTES_MAX + 1];
static bool terminalHasKeys;

// In a child of the door's: looking a terminal up sets ncurses' state (the
// current terminal, the screen's size), which the sysop's screen uses; and
// curses is the screen's module, which a headless door has not loaded. A
// door without the module knows no keys, as for a terminal terminfo does
// not know (the module's absence is said when a screen opens).
[[noreturn]] static void keys_look_up(const char *term, int toDoor) {
  int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
  char table[KEY_COUNT][KEY_BYTES_MAX + 1] = {};
  const ScreenCurses *curses = screen_curses(true);
  if (curses != nullptr && curses->terminal(term, quiet)) {
    for (size_t i = 0; i < KEY_COUNT; i++) {
      const char *value = curses->capability(KEY_NAMES[i].capability);
      if (value != nullptr && strlen(value) <= KEY_BYTES_MAX) strcpy(table[i], value);
    }
  }
  kit_write_ignored(toDoor, table, sizeof table);
  _exit(0);
}

void sysop_keys_load(const char *term) {
  memset(keyBytes, 0, sizeof keyBytes);
  terminalHasKeys = false;
  if (term == nullptr || *term == 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    keys_look_up(term, ends[1]);
  }
  close(ends[1]);
  if (child > 0) {
    size_t got = 0;
    char *into = &keyBytes[0][0];
    // Bounded: a terminfo look-up takes microseconds.
    while (got < sizeof keyBytes) {
      struct pollfd ready = {ends[0], POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) break;
      ssize_t n = read(ends[0], into + got, sizeof keyBytes - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != sizeof keyBytes) memset(keyBytes, 0, sizeof keyBytes);
    kill(child, SIGKILL);  // gone already, unless it hung
    waitpid(child, nullptr, 0);
  }
  close(ends[0]);
  for (size_t i = 0; i < KEY_COUNT; i++) {
    keyBytes[i][KEY_BYTES_MAX] = 0;
    if (keyBytes[i][0]) terminalHasKeys = true;
  }
}

size_t sysop_key_bytes(int scan, bool cursorKeys, uint8_t *out) {
  if (scan == 3) {  // Ctrl-@
    out[0] = 0;
    return 1;
  }
  if (!terminalHasKeys) return 0;
  for (size_t i = 0; i < KEY_COUNT; i++) {
    if (KEY_NAMES[i].scan != scan) continue;
    const char *bytes = keyBytes[i][0] ? keyBytes[i] : KEY_NAMES[i].fallback;
    size_t length = strlen(bytes);
    memcpy(out, bytes, length);
    // A VT100's cursor keys say ESC [ in the normal mode and ESC O in the
    // application mode, whichever one terminfo writes down.
    if (KEY_NAMES[i].cursor && length == 3 && out[0] == 0x1B && (out[1] == '[' || out[1] == 'O'))
      out[1] = cursorKeys ? 'O' : '[';
    return length;
  }
  return 0;
}

// --- what a program left unread ------------------------------------------------

enum : uint8_t { ZPAD = '*', ZDLE = TRANSFER_ZDLE, ESC = 0x1B };

// One ZMODEM frame from its ZDLE on: how many bytes it takes. A hex header
// is ZDLE B and fourteen hex digits, then CR, LF (or LF with the high bit)
// and XON; a binary header is ZDLE A (or C) and its ZDLE-escaped header
// and check; any other ZDLE pair (a data frame's end, a cancel) is two.
static size_t zmodem_frame(const uint8_t *b, size_t n) {
  if (n < 2) return n;
  size_t at = 2;
  if (b[1] == 'B') {
    while (at < n && at < 16 && transfer_hex(b[at]) >= 0) at++;
    while (at < n && (b[at] == '\r' || b[at] == '\n' || b[at] == 0x8A || b[at] == 0x11)) at++;
    return at;
  }
  if (b[1] == 'A' || b[1] == 'C') {
    size_t want = b[1] == 'A' ? 7 : 9;  // type, four bytes, the check
    for (size_t got = 0; got < want && at < n; got++) at += b[at] == ZDLE && at + 1 < n ? 2 : 1;
    return at;
  }
  return at;
}

// One escape sequence from its ESC on: ESC [ ... final, ESC O and one,
// or ESC and one (Alt and a key).
static size_t escape_sequence(const uint8_t *b, size_t n) {
  if (n < 2) return n;
  if (b[1] == '[') {
    size_t at = 2;
    while (at < n && b[at] >= 0x20 && b[at] <= 0x3F) at++;  // parameters, intermediates
    return at < n && b[at] >= 0x40 && b[at] <= 0x7E ? at + 1 : at;
  }
  if (b[1] == 'O') return n < 3 ? n : 3;
  return 2;
}

size_t unread_keys_sort(uint8_t *keys, size_t count) {
  size_t kept = 0;
  size_t i = 0;
  bool afterFrame = false;
  while (i < count) {
    uint8_t b = keys[i];
    if (b == ZDLE) {
      while (kept > 0 && keys[kept - 1] == ZPAD) kept--;  // the frame's ZPADs
      i += zmodem_frame(keys + i, count - i);
      afterFrame = true;
      continue;
    }
    if (b == ESC) {
      i += escape_sequence(keys + i, count - i);
      continue;
    }
    // The sender's "over and out" after the last frame.
    if (afterFrame && b == 'O' && i + 1 < count && keys[i + 1] == 'O') {
      i += 2;
      continue;
    }
    afterFrame = false;
    keys[kept++] = b;
    i++;
  }
  return kept;
}
