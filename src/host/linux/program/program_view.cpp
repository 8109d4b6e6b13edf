// What the sysop's watchers see of a program on a caller larger than the
// page: the door's page is 80x25, as the menus are, but the program draws
// for the caller's terminal, so a terminal model of that size follows the
// program's output and its screen is published in place of the page while
// the program runs. Nothing of this runs for a caller of 80x25 or less, or
// while nobody can watch (no attach socket).
#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/program/program.h"
#include "host/linux/vt/vt.h"

static_assert(int(VT_COLS_MAX) <= int(ATTACH_WIDE_COLS_MAX) &&
                  int(VT_ROWS_MAX) <= int(ATTACH_WIDE_ROWS_MAX),
              "every screen the model keeps fits a frame");

static bool following;  // the model follows the running program
static bool changed;    // it has taken output since it was last published
static unsigned sizeSeen;

static bool larger_than_page(int cols, int rows) { return cols > 80 || rows > 25; }

// Published before the door sleeps: once per wait, however many chunks.
static void view_before_sleep(unsigned, void *) {
  if (!following || !changed) return;
  changed = false;
  VtView v = vt_view();
  attach_show_program(v.cells, v.cols, v.rows, v.cursorRow, v.cursorCol);
}

void program_view_output(int port, const uint8_t *bytes, size_t count) {
  if (!following && !attach_listening()) return;
  int cols, rows;
  unsigned generation = 0;
  host_caller_size(&cols, &rows, &generation);
  if (!following) {
    if (!larger_than_page(cols, rows)) return;
    static bool joined;
    if (!joined) loop_hook_add(LOOP_DOOR, view_before_sleep, nullptr, nullptr);
    joined = true;
    const Line *line = line_at(port);
    vt_reset(cols, rows, line != nullptr && line->spec.utf8);
    following = true;
    sizeSeen = generation;
  } else if (generation != sizeSeen) {
    sizeSeen = generation;
    if (!larger_than_page(cols, rows)) {
      program_view_end();
      return;
    }
    vt_resize(cols, rows);
  }
  vt_feed(bytes, count);
  changed = true;
}

void program_view_end() {
  if (!following) return;
  following = changed = false;
  attach_show_program(nullptr, 0, 0, -1, -1);
}
