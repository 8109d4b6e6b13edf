// The door's own local screen: characters and attributes stored straight
// into the colour text page, a status row on top that ordinary output never
// touches, and the 24 rows below it that scroll; in front of its writers the
// ANSI interpreter, so escape sequences sent to the caller take effect on
// the local screen too. All of it is one record, Console, and its
// interpreter's part, AnsiParser.
//
//   con_* writers         the cursor, the text attribute, drawing, scrolling
//   ansi_feed             one byte through the interpreter's state machine
//   ansi_get_pos/set_pos  cursor offset <-> ANSI row and column (1-based)
//   ansi_* actions        one per known final byte, in the ansiFinals table
#include "console/console.h"

#include "machine/video.h"

enum : uint8_t { TEXT_ATTR_FIRST = 0x07, STATUS_ATTR_FIRST = 0x30 };
enum : uint8_t { ANSI_NORMAL = 0, ANSI_ESCAPE = 1, ANSI_SEQUENCE = 2 };
enum : uint8_t { ESC = 0x1B };
enum : uint16_t { ROW_BYTES = 2 * VIDEO_COLS };

struct AnsiParser {
  uint8_t state = ANSI_NORMAL;
  uint16_t params[8] = {};
  uint16_t paramIndex = 0;
  uint16_t savedCursor = CON_HOME;
  uint8_t brightFlag = 0;  // 0x08 while SGR 1 holds: colours come bright
};

struct Console {
  // Always an even offset in CON_HOME..CON_PENDING: every writer below
  // keeps it there and con_set_cursor pulls any row and column into that
  // range, so the writers never reach a cell outside rows 1 to 24.
  uint16_t cursorOffset = CON_HOME;
  uint8_t textAttr = TEXT_ATTR_FIRST;
  uint8_t statusAttr = STATUS_ATTR_FIRST;
  char capturedLine[VIDEO_COLS] = {};
  AnsiParser ansi;
};

static Console con;

static uint16_t text_cursor() { return con.cursorOffset; }

// The machine asks the console where the caller's cursor is from the
// start: the door never resets the console, it begins in its first state.
static const bool textCursorGiven = (video_text_cursor_from(text_cursor), true);

void console_reset() {
  con = Console{};
  video_text_cursor_from(text_cursor);
}

ConsoleView console_view() {
  return ConsoleView{con.cursorOffset, con.textAttr, con.statusAttr};
}

AnsiView ansi_view() {
  return AnsiView{con.ansi.state, con.ansi.params, con.ansi.paramIndex, con.ansi.brightFlag};
}

static bool ansi_idle() { return con.ansi.state == ANSI_NORMAL; }

// The window scrolls from row 1: the status row above it never moves.
void con_scroll() { bios_scroll_up(1, con.textAttr, 1, 0, 24, 79); }

// The pending-scroll position: the window scrolls and the cursor goes back
// to the start of row 24. Out of line, so the drawing path stays short.
[[gnu::noinline]] static uint16_t con_scroll_pending() {
  con_scroll();
  return uint16_t(con.cursorOffset - ROW_BYTES);
}

static inline void con_draw(uint8_t ch) {
  uint16_t offset = con.cursorOffset;
  if (offset >= CON_PENDING) [[unlikely]]
    offset = con_scroll_pending();
  video_page[offset / 2] = uint16_t(ch | con.textAttr << 8);
  con.cursorOffset = uint16_t(offset + 2);
}

// Control bytes and everything the interpreter may take.
[[gnu::noinline]] static void con_write_special(uint8_t ch) {
  if (ansi_feed(ch)) return;
  switch (ch) {
    case 0x07:
      bios_teletype(0x07);
      return;
    case 0x0A:
      con.cursorOffset += ROW_BYTES;
      if (con.cursorOffset >= CON_PENDING) {
        con.cursorOffset -= ROW_BYTES;
        con_scroll();
      }
      return;
    case 0x0C:
      con_clear_window();
      con.cursorOffset = CON_HOME;
      return;
    case 0x0D:
      con.cursorOffset = uint16_t(con.cursorOffset / ROW_BYTES * ROW_BYTES);
      return;
    default:
      con_draw(ch);
  }
}

// Plain text goes first: it is nearly every byte of a screen. Every byte
// from 20h up is drawn unless it belongs to a sequence; only bytes below
// 20h mean something of their own.
static inline void con_write_byte(uint8_t ch) {
  if (ch >= 0x20 && ansi_idle()) [[likely]]
    con_draw(ch);
  else
    con_write_special(ch);
}

void con_clear_window() {
  uint16_t blank = uint16_t(0x20 | con.textAttr << 8);
  for (int cell = VIDEO_COLS; cell < VIDEO_CELLS; cell++) video_page[cell] = blank;
}

void con_putc(int ch) { con_write_byte(uint8_t(ch)); }

void con_puts(const char *text) {
  while (*text) con_write_byte(uint8_t(*text++));
}

void status_write(int column, const char *text) {
  for (; *text && column < VIDEO_COLS; text++, column++) {
    if (column >= 0) video_page[column] = uint16_t(uint8_t(*text) | con.statusAttr << 8);
  }
}

void status_clear() {
  for (int column = 0; column < VIDEO_COLS; column++)
    video_page[column] = uint16_t(0x20 | con.statusAttr << 8);
}

int con_cursor_col() { return (con.cursorOffset % ROW_BYTES) / 2; }

int con_cursor_row() { return con.cursorOffset / ROW_BYTES; }

// Only the low 8 bits of the row and column count; a column past 79 runs on
// into the following rows, and a cell outside rows 1 to 24 is pulled back
// to the first cell or to the pending-scroll position.
void con_set_cursor(int column, int row) {
  int32_t offset = (row & 0xFF) * ROW_BYTES + (column & 0xFF) * 2;
  if (offset < CON_HOME) offset = CON_HOME;
  if (offset > CON_PENDING) offset = CON_PENDING;
  con.cursorOffset = uint16_t(offset);
  bios_set_cursor(uint8_t(con.cursorOffset / ROW_BYTES),
                  uint8_t(con.cursorOffset % ROW_BYTES / 2));
}

const char *con_capture_line() {
  int rowStart = con.cursorOffset / ROW_BYTES * VIDEO_COLS;
  int length = con_cursor_col();
  for (int i = 0; i < length; i++) con.capturedLine[i] = char(video_page[rowStart + i] & 0xFF);
  con.capturedLine[length] = 0;
  return con.capturedLine;
}

void con_set_text_attr(int foreground, int background) {
  con.textAttr = uint8_t((background & 7) * 16 + (foreground & 15));
}

void con_set_status_attr(int foreground, int background) {
  con.statusAttr = uint8_t((background & 7) * 16 + (foreground & 15));
}

// --- the ANSI interpreter ---------------------------------------------------

struct AnsiPos {
  int row;
  int column;
};

static AnsiPos ansi_get_pos() {
  int cells = (con.cursorOffset - CON_HOME) / 2;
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
  con.cursorOffset = uint16_t(offset);
}

static uint8_t ansi_colour(int index) { return ansiColourMap[index & 7]; }

// A zero count moves one; a non-zero multiple of 256 moves nothing.
static int ansi_count() { return con.ansi.params[0] == 0 ? 1 : con.ansi.params[0] & 0xFF; }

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
  ansi_set_pos(ansi_coordinate(con.ansi.params[0]), ansi_coordinate(con.ansi.params[1]));
  return true;
}

static bool ansi_erase_display() {
  con_clear_window();
  con.cursorOffset = CON_HOME;
  return true;
}

// At the pending-scroll position the cursor's "row" is below the page, so
// there is nothing to erase.
static bool ansi_erase_line() {
  uint16_t cursor = con.cursorOffset;
  if (cursor >= CON_PENDING) return true;
  uint16_t blank = uint16_t(0x20 | con.textAttr << 8);
  int cell = cursor / 2;
  int rowEnd = (cell / VIDEO_COLS + 1) * VIDEO_COLS;
  for (; cell < rowEnd; cell++) video_page[cell] = blank;
  return true;
}

// Past the eighth parameter the separator is ignored, so later digits run
// on into the eighth instead of writing past the array.
static bool ansi_separator() {
  if (con.ansi.paramIndex < 7) con.ansi.paramIndex++;
  con.ansi.state = ANSI_SEQUENCE;
  return true;
}

// Applies one SGR value; false stops the rest of the sequence.
static bool ansi_sgr_one(uint16_t value, uint8_t &attr) {
  if (value >= 48) return false;
  if (value == 0) {
    attr = 0x07;
    con.ansi.brightFlag = 0;
  } else if (value == 1) {
    attr |= 0x08;
    con.ansi.brightFlag = 0x08;
  } else if (value == 4) {
    attr = uint8_t((attr & 0xF0) | con.ansi.brightFlag | ansi_colour(34 - 30));
  } else if (value == 5) {
    attr |= 0x80;
  } else if (value == 7 || (value >= 9 && value <= 29)) {
    attr = 0x70;
  } else if (value == 8) {
    attr = 0x00;
  } else if (value >= 30 && value <= 37) {
    attr = uint8_t((attr & 0xF0) | con.ansi.brightFlag | ansi_colour(value - 30));
  } else if (value >= 40 && value <= 47) {
    attr = uint8_t((attr & 0x8F) | ansi_colour(value - 40) << 4);
  }
  return true;
}

static bool ansi_sgr() {
  uint8_t attr = con.textAttr;
  for (int i = 0; i <= con.ansi.paramIndex && i < 8; i++) {
    if (!ansi_sgr_one(con.ansi.params[i], attr)) break;
  }
  con.textAttr = attr;
  return true;
}

static bool ansi_save() {
  con.ansi.savedCursor = con.cursorOffset;
  return true;
}

static bool ansi_restore() {
  con.cursorOffset = con.ansi.savedCursor;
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
  con.ansi.state = ANSI_NORMAL;  // the separator puts Sequence back
  return ansiDispatch.byByte[ch]();
}

bool ansi_feed(uint8_t ch) {
  switch (con.ansi.state) {
    case ANSI_NORMAL:
      if (ch != ESC) return false;
      con.ansi.state = ANSI_ESCAPE;
      return true;
    case ANSI_ESCAPE:
      if (ch != '[') {
        con.ansi.state = ANSI_NORMAL;
        return false;
      }
      for (uint16_t &param : con.ansi.params) param = 0;
      con.ansi.paramIndex = 0;
      con.ansi.state = ANSI_SEQUENCE;
      return true;
    case ANSI_SEQUENCE:
      if (ch >= '0' && ch <= '9') {
        uint16_t &param = con.ansi.params[con.ansi.paramIndex & 7];
        param = uint16_t(param * 10 + (ch - '0'));
        return true;
      }
      return ansi_dispatch(ch);
    default:
      // A state value no transition produces (set from outside): start over.
      con.ansi.state = ANSI_NORMAL;
      return false;
  }
}
