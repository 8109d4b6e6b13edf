// The ANSI interpreter in front of the console's writers: escape sequences
// sent to the caller take effect on the local screen too.
//
//   ansi_feed             one byte through the state machine
//   ansi_get_pos/set_pos  cursor offset <-> ANSI row and column (1-based)
//   ansi_colour           ANSI colour index -> PC colour number
//   ansi_* actions        one per known final byte, in the ansiFinals table
#include "console/console.h"

#include "console/screen.h"
#include "machine/video.h"

enum : uint8_t { ANSI_NORMAL = 0, ANSI_ESCAPE = 1, ANSI_SEQUENCE = 2 };
enum : uint8_t { ESC = 0x1B };

static uint8_t ansiState = ANSI_NORMAL;
static uint16_t ansiParams[8];
static uint16_t ansiParamIndex;
static uint16_t savedCursor = CON_HOME;
static uint8_t brightFlag;
const uint8_t ansiColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void ansi_reset() {
  ansiState = ANSI_NORMAL;
  for (uint16_t &param : ansiParams) param = 0;
  ansiParamIndex = 0;
  savedCursor = CON_HOME;
  brightFlag = 0;
}

bool ansi_idle() { return ansiState == ANSI_NORMAL; }

AnsiView ansi_view() { return AnsiView{ansiState, ansiParams, ansiParamIndex, brightFlag}; }

struct AnsiPos {
  int row;
  int column;
};

static AnsiPos ansi_get_pos() {
  int cells = (con_cursor_offset() - CON_HOME) / 2;
  return AnsiPos{cells / VIDEO_COLS + 1, cells % VIDEO_COLS + 1};
}

// A column past 80 runs on into the following rows. Anything beyond the
// last cell of row 24 parks the cursor at the pending-scroll position, so
// the next character drawn scrolls and lands in row 24, column 0, and no
// cell outside the page is ever reached through the cursor.
static void ansi_set_pos(int row, int column) {
  int32_t offset = CON_HOME + 2 * (VIDEO_COLS * (row - 1) + (column - 1));
  if (offset < CON_HOME) offset = CON_HOME;
  if (offset > CON_PENDING) offset = CON_PENDING;
  con_put_cursor(uint16_t(offset));
}

static uint8_t ansi_colour(int index) { return ansiColourMap[index & 7]; }

// A zero count moves one; a non-zero multiple of 256 moves nothing.
static int ansi_count() { return ansiParams[0] == 0 ? 1 : ansiParams[0] & 0xFF; }

static int ansi_coordinate(uint16_t param) {
  int value = param & 0xFF;
  return value == 0 ? 1 : value;
}

static bool ansi_up() {
  AnsiPos pos = ansi_get_pos();
  int row = pos.row - ansi_count();
  ansi_set_pos(row < 1 ? 1 : row, pos.column);
  return true;
}

static bool ansi_down() {
  AnsiPos pos = ansi_get_pos();
  int row = pos.row + ansi_count();
  ansi_set_pos(row > 24 ? 24 : row, pos.column);
  return true;
}

static bool ansi_right() {
  AnsiPos pos = ansi_get_pos();
  int column = pos.column + ansi_count();
  ansi_set_pos(pos.row, column > VIDEO_COLS ? VIDEO_COLS : column);
  return true;
}

static bool ansi_left() {
  AnsiPos pos = ansi_get_pos();
  int column = pos.column - ansi_count();
  ansi_set_pos(pos.row, column < 1 ? 1 : column);
  return true;
}

static bool ansi_position() {
  ansi_set_pos(ansi_coordinate(ansiParams[0]), ansi_coordinate(ansiParams[1]));
  return true;
}

static bool ansi_erase_display() {
  con_clear_window();
  con_put_cursor(CON_HOME);
  return true;
}

// At the pending-scroll position the cursor's "row" is below the page, so
// there is nothing to erase.
static bool ansi_erase_line() {
  uint16_t cursor = con_cursor_offset();
  if (cursor >= CON_PENDING) return true;
  uint16_t blank = uint16_t(0x20 | con_text_attr() << 8);
  int cell = cursor / 2;
  int rowEnd = (cell / VIDEO_COLS + 1) * VIDEO_COLS;
  for (; cell < rowEnd; cell++) video_page[cell] = blank;
  return true;
}

// Past the eighth parameter the separator is ignored, so later digits run
// on into the eighth instead of writing past the array.
static bool ansi_separator() {
  if (ansiParamIndex < 7) ansiParamIndex++;
  ansiState = ANSI_SEQUENCE;
  return true;
}

// Applies one SGR value; false stops the rest of the sequence.
static bool ansi_sgr_one(uint16_t value, uint8_t &attr) {
  if (value >= 48) return false;
  if (value == 0) {
    attr = 0x07;
    brightFlag = 0;
  } else if (value == 1) {
    attr |= 0x08;
    brightFlag = 0x08;
  } else if (value == 4) {
    attr = uint8_t((attr & 0xF0) | brightFlag | ansi_colour(34 - 30));
  } else if (value == 5) {
    attr |= 0x80;
  } else if (value == 7 || (value >= 9 && value <= 29)) {
    attr = 0x70;
  } else if (value == 8) {
    attr = 0x00;
  } else if (value >= 30 && value <= 37) {
    attr = uint8_t((attr & 0xF0) | brightFlag | ansi_colour(value - 30));
  } else if (value >= 40 && value <= 47) {
    attr = uint8_t((attr & 0x8F) | ansi_colour(value - 40) << 4);
  }
  return true;
}

static bool ansi_sgr() {
  uint8_t attr = con_text_attr();
  for (int i = 0; i <= ansiParamIndex && i < 8; i++) {
    if (!ansi_sgr_one(ansiParams[i], attr)) break;
  }
  con_put_text_attr(attr);
  return true;
}

static bool ansi_save() {
  savedCursor = con_cursor_offset();
  return true;
}

static bool ansi_restore() {
  con_put_cursor(savedCursor);
  return true;
}

// Nothing of the sequence takes effect and the byte goes back to be drawn.
static bool ansi_abandon() { return false; }

// What each final byte of a sequence does; false gives the byte back to be
// drawn. Any byte not listed abandons the sequence.
using AnsiAction = bool (*)();
struct AnsiFinal {
  char final;
  AnsiAction action;
};
static constexpr AnsiFinal ansiFinals[] = {
    {'A', ansi_up},
    {'B', ansi_down},
    {'C', ansi_right},
    {'D', ansi_left},
    {'H', ansi_position},
    {'f', ansi_position},
    {'J', ansi_erase_display},
    {'K', ansi_erase_line},
    {';', ansi_separator},
    {'m', ansi_sgr},
    {'s', ansi_save},
    {'u', ansi_restore},
};

// The rows above, indexed by byte.
static constexpr auto ansiDispatch = [] {
  struct {
    AnsiAction byByte[256];
  } table{};
  for (AnsiAction &action : table.byByte) action = ansi_abandon;
  for (const AnsiFinal &row : ansiFinals) table.byByte[uint8_t(row.final)] = row.action;
  return table;
}();

static bool ansi_dispatch(uint8_t ch) {
  ansiState = ANSI_NORMAL;  // the separator puts Sequence back
  return ansiDispatch.byByte[ch]();
}

bool ansi_feed(uint8_t ch) {
  switch (ansiState) {
    case ANSI_NORMAL:
      if (ch != ESC) return false;
      ansiState = ANSI_ESCAPE;
      return true;
    case ANSI_ESCAPE:
      if (ch != '[') {
        ansiState = ANSI_NORMAL;
        return false;
      }
      for (uint16_t &param : ansiParams) param = 0;
      ansiParamIndex = 0;
      ansiState = ANSI_SEQUENCE;
      return true;
    case ANSI_SEQUENCE:
      if (ch >= '0' && ch <= '9') {
        uint16_t &param = ansiParams[ansiParamIndex & 7];
        param = uint16_t(param * 10 + (ch - '0'));
        return true;
      }
      return ansi_dispatch(ch);
    default:
      // A state value no transition produces (set from outside): start over.
      ansiState = ANSI_NORMAL;
      return false;
  }
}
