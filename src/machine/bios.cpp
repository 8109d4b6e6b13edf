// The BIOS's two devices at the local console: the keyboard, a type-ahead
// of key codes from the host read DOS-fashion (an extended key as 0 and
// then its scan code), and the colour text page with the three video
// services the door calls.
#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "machine/activity.h"
#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/video.h"

// --- the keyboard ---------------------------------------------------------------

static unsigned machineActivity;

void machine_note_activity() { ++machineActivity; }

unsigned machine_activity() { return machineActivity; }

static int heldKey = -1;     // a key taken from the host, not yet read
static int pendingScan = -1;  // second half of an extended key
static unsigned activityAtLastEmptyHit = ~0u;

static bool key_waiting() {
  if (pendingScan >= 0 || heldKey >= 0) return true;
  heldKey = host_key_read();
  return heldKey >= 0;
}

int kbd_hit() {
  cpu_entry();
  if (key_waiting()) return 1;
  // Nothing happened since the last empty look: the door is waiting.
  if (machineActivity == activityAtLastEmptyHit) {
    cpu_idle();
    if (key_waiting()) return 1;
  }
  activityAtLastEmptyHit = machineActivity;
  return 0;
}

int kbd_key_ready() { return key_waiting() ? 1 : 0; }

int kbd_getch() {
  while (!key_waiting()) cpu_idle();
  machine_note_activity();
  if (pendingScan >= 0) {
    int scan = pendingScan;
    pendingScan = -1;
    return scan;
  }
  int key = heldKey;
  heldKey = -1;
  if (key >= 0x100) {
    pendingScan = key & 0xFF;
    return 0;
  }
  return key;
}

void keyboard_reset() {
  heldKey = -1;
  pendingScan = -1;
  activityAtLastEmptyHit = ~0u;
  machineActivity = 0;
}

bool kbd_attended() { return host_local_console(); }

// --- the colour text page -------------------------------------------------------

uint16_t video_page[VIDEO_CELLS];

static int cursorRow;
static int cursorCol;
static unsigned bellCount;
static uint16_t (*textCursor)();

void video_text_cursor_from(uint16_t (*offset)()) { textCursor = offset; }

void video_show() {
  if (textCursor) {
    // Past the last cell, the next character scrolls: the terminal's cursor
    // waits in the last column.
    int cell = textCursor() / 2;
    if (cell >= VIDEO_CELLS) cell = VIDEO_CELLS - 1;
    host_caller_cursor(cell / VIDEO_COLS, cell % VIDEO_COLS);
  }
  host_screen_show(video_page, cursorRow, cursorCol);
}

enum : uint16_t { BLANK_CELL = 0x0720 };  // space in light grey on black

void bios_set_cursor(uint8_t row, uint8_t column) {
  cursorRow = row;
  cursorCol = column;
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                    uint8_t bottom, uint8_t right) {
  // The BIOS clips a window that runs off the page.
  if (bottom >= VIDEO_ROWS) bottom = VIDEO_ROWS - 1;
  if (right >= VIDEO_COLS) right = VIDEO_COLS - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = uint8_t(height);
  uint16_t blank = uint16_t(0x20 | attr << 8);
  // Row by row, a block copy each: every line of text that reaches the
  // bottom of the window scrolls it, so this runs once per line shown.
  size_t width = size_t(right - left + 1);
  for (int row = top; row <= bottom; row++) {
    uint16_t *cells = &video_page[row * VIDEO_COLS + left];
    int from = row + lines;
    if (from <= bottom)
      std::memcpy(cells, &video_page[from * VIDEO_COLS + left], width * sizeof *cells);
    else
      std::fill_n(cells, width, blank);
  }
}

void bios_teletype(uint8_t ch) {
  // The door sends only BEL this way; other characters would be drawn at
  // the hardware cursor, which the door never relies on.
  if (ch == 7) {
    bellCount++;
    host_screen_bell();
    return;
  }
  if (cursorRow < VIDEO_ROWS && cursorCol < VIDEO_COLS)
    video_page[cursorRow * VIDEO_COLS + cursorCol] =
        uint16_t((video_page[cursorRow * VIDEO_COLS + cursorCol] & 0xFF00) | ch);
}

void video_clear_screen() {
  for (uint16_t &cell : video_page) cell = BLANK_CELL;
  cursorRow = 0;
  cursorCol = 0;
  host_screen_clear();
}

int video_cursor_row() { return cursorRow; }
int video_cursor_col() { return cursorCol; }
unsigned video_bell_count() { return bellCount; }

void video_reset() {
  for (uint16_t &cell : video_page) cell = BLANK_CELL;
  cursorRow = 0;
  cursorCol = 0;
  bellCount = 0;
}
