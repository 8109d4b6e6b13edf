// What the sysop's watchers see of a program on a caller larger than the
// page: the door's page is 80x25, as the menus are, but the program draws
// for the caller's terminal, so a terminal model of that size follows the
// program's output and its screen is published in place of the page while
// the program runs.
//
// The model runs only while someone watches: a binary transfer nobody
// looks at costs a copy of its bytes, not their reading. Until then the
// program's latest output is kept (a ring of PROGRAM_VIEW_RECENT bytes),
// and a watcher who comes while the program runs gets a model that has
// read it, so it sees what the caller sees (a program that wrote more than
// that since it last drew its whole screen shows in part until it draws
// again). Nothing of this runs for a caller of 80x25 or less, nor without
// an attach socket.
#include <cstring>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/program/program.h"
#include "host/linux/vt/vt.h"

static_assert(int(VT_COLS_MAX) <= int(ATTACH_WIDE_COLS_MAX) &&
                  int(VT_ROWS_MAX) <= int(ATTACH_WIDE_ROWS_MAX),
              "every screen the model keeps fits a frame");

enum { PROGRAM_VIEW_RECENT = 256 * 1024 };

static bool running;    // a program has written since it started
static bool utf8Line;   // its caller's line is UTF-8
static bool following;  // the model follows it
static bool changed;    // the model has taken output since it was last published
static unsigned sizeSeen;

static uint8_t recent[PROGRAM_VIEW_RECENT];
static size_t recentEnd;  // where the next byte goes
static bool recentFull;   // the ring has wrapped: all of it is output

static bool larger_than_page(int cols, int rows) { return cols > 80 || rows > 25; }

static void keep(const uint8_t *bytes, size_t count) {
  if (count >= PROGRAM_VIEW_RECENT) {
    memcpy(recent, bytes + count - PROGRAM_VIEW_RECENT, PROGRAM_VIEW_RECENT);
    recentEnd = 0;
    recentFull = true;
    return;
  }
  size_t first = PROGRAM_VIEW_RECENT - recentEnd < count ? PROGRAM_VIEW_RECENT - recentEnd : count;
  memcpy(recent + recentEnd, bytes, first);
  memcpy(recent, bytes + first, count - first);
  if (recentEnd + count >= PROGRAM_VIEW_RECENT) recentFull = true;
  recentEnd = (recentEnd + count) % PROGRAM_VIEW_RECENT;
}

static void stop_following() {
  if (!following) return;
  following = changed = false;
  attach_show_program(nullptr, 0, 0, -1, -1);
}

// The model starts, or follows a resize, or stops when the caller is no
// longer larger than the page or nobody watches.
static void settle_model() {
  int cols, rows;
  unsigned generation = 0;
  host_caller_size(&cols, &rows, &generation);
  if (!running || !larger_than_page(cols, rows) || !attach_watched()) {
    stop_following();
    return;
  }
  if (following) {
    if (generation != sizeSeen) {
      vt_resize(cols, rows);
      changed = true;  // the watchers see the new size before the program redraws
    }
    sizeSeen = generation;
    return;
  }
  vt_reset(cols, rows, utf8Line);
  if (recentFull) vt_feed(recent + recentEnd, PROGRAM_VIEW_RECENT - recentEnd);
  vt_feed(recent, recentEnd);
  following = changed = true;
  sizeSeen = generation;
}

static void publish_if_changed() {
  if (!running) return;
  settle_model();
  if (!following || !changed) return;
  changed = false;
  VtView v = vt_view();
  attach_show_program(v.cells, v.cols, v.rows, v.cursorRow, v.cursorCol);
}

// Published before the door sleeps: once per wait, however many chunks;
// and at once for a watcher who comes, whose first frame is then the
// program's screen rather than the page.
static void view_before_sleep(unsigned, void *) { publish_if_changed(); }

void program_view_output(int port, const uint8_t *bytes, size_t count) {
  if (!attach_listening()) return;
  if (!running) {
    static bool joined;
    if (!joined) {
      loop_hook_add(LOOP_DOOR, view_before_sleep, nullptr, nullptr);
      attach_set_watch_hook(publish_if_changed);
    }
    joined = true;
    const Line *line = line_at(port);
    utf8Line = line != nullptr && line->spec.utf8;
    running = true;
    recentEnd = 0;
    recentFull = false;
  }
  keep(bytes, count);
  if (!following) return;
  settle_model();
  if (!following) return;
  vt_feed(bytes, count);
  changed = true;
}

void program_view_end() {
  running = false;
  stop_following();
}
