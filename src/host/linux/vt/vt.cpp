// The terminal model's screen and its byte parser: text, the C0 controls
// and the escape sequences that are not CSI (vt_csi.cpp has those).
#include <cstring>

#include "host/linux/text/cp437.h"
#include "host/linux/vt/vt_state.h"

VtState vt;

// ANSI's colour numbers in the PC's order (red and blue swap places).
static const uint8_t pcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t vt_attribute(const VtPen &pen) {
  uint8_t fg = pen.reverse ? pen.bg : pen.fg;
  uint8_t bg = pen.reverse ? pen.fg : pen.bg;
  uint8_t attr = uint8_t(pcColour[fg & 7] | pcColour[bg & 7] << 4);
  if ((fg & 8) || pen.bold) attr |= 0x08;
  if (pen.blink) attr |= 0x80;
  return attr;
}

uint16_t vt_blank() {
  VtPen colours;
  colours.fg = vt.pen.fg;
  colours.bg = vt.pen.bg;
  colours.reverse = vt.pen.reverse;
  return uint16_t(' ' | vt_attribute(colours) << 8);
}

void vt_erase(int row, int fromCol, int toCol) {
  if (row < 0 || row >= vt.rows) return;
  if (fromCol < 0) fromCol = 0;
  if (toCol > vt.cols) toCol = vt.cols;
  uint16_t blank = vt_blank();
  uint16_t *line = vt_cells() + row * vt.cols;
  for (int c = fromCol; c < toCol; c++) line[c] = blank;
}

void vt_scroll_up(int top, int bottom, int n) {
  int height = bottom - top + 1;
  if (n > height) n = height;
  if (n <= 0) return;
  uint16_t *cells = vt_cells();
  memmove(cells + top * vt.cols, cells + (top + n) * vt.cols,
          size_t(height - n) * size_t(vt.cols) * sizeof *cells);
  for (int r = bottom - n + 1; r <= bottom; r++) vt_erase(r, 0, vt.cols);
}

void vt_scroll_down(int top, int bottom, int n) {
  int height = bottom - top + 1;
  if (n > height) n = height;
  if (n <= 0) return;
  uint16_t *cells = vt_cells();
  memmove(cells + (top + n) * vt.cols, cells + top * vt.cols,
          size_t(height - n) * size_t(vt.cols) * sizeof *cells);
  for (int r = top; r < top + n; r++) vt_erase(r, 0, vt.cols);
}

// A pending wrap ends when the cursor changes rows, not when the region
// scrolls under it.
void vt_index() {
  if (vt.row == vt.bottom) {
    vt_scroll_up(vt.top, vt.bottom, 1);
  } else if (vt.row < vt.rows - 1) {
    vt.row++;
    vt.wrapPending = false;
  }
}

void vt_reverse_index() {
  if (vt.row == vt.top) {
    vt_scroll_down(vt.top, vt.bottom, 1);
  } else if (vt.row > 0) {
    vt.row--;
    vt.wrapPending = false;
  }
}

// In origin mode the cursor stays in the scroll region, wherever a move
// would take it; otherwise on the screen, whatever the region.
void vt_move(int row, int col) {
  int top = vt.origin ? vt.top : 0, bottom = vt.origin ? vt.bottom : vt.rows - 1;
  vt.row = row < top ? top : row > bottom ? bottom : row;
  vt.col = col < 0 ? 0 : col >= vt.cols ? vt.cols - 1 : col;
  vt.wrapPending = false;
}

void vt_move_origin(int row, int col) {
  if (!vt.origin) {
    vt_move(row, col);
    return;
  }
  vt_move(row + vt.top, col);
}

// Origin mode is not part of it, as in the reference terminal.
void vt_save_cursor(VtSaved &into) {
  into.row = vt.row;
  into.col = vt.col;
  into.pen = vt.pen;
  memcpy(into.charset, vt.charset, sizeof into.charset);
  into.shift = vt.shift;
}

// Where it was saved, even outside the region in origin mode. A pending
// wrap stays only when the cursor does not move.
void vt_restore_cursor(const VtSaved &from) {
  int row = from.row < vt.rows ? from.row : vt.rows - 1;
  int col = from.col < vt.cols ? from.col : vt.cols - 1;
  if (row != vt.row || col != vt.col) vt.wrapPending = false;
  vt.row = row;
  vt.col = col;
  vt.pen = from.pen;
  memcpy(vt.charset, from.charset, sizeof vt.charset);
  vt.shift = from.shift;
}

void vt_default_tabs() {
  for (int c = 0; c < VT_COLS_MAX; c++) vt.tabs[c] = c % 8 == 0 && c != 0;
}

void vt_full_reset() {
  vt.row = vt.col = 0;
  vt.wrapPending = false;
  vt.top = 0;
  vt.bottom = vt.rows - 1;
  vt.origin = false;
  vt.autowrap = vt.cursorShown = true;
  vt.pen = VtPen{};
  vt.saved = VtSaved{};
  vt.charset[0] = vt.charset[1] = 'B';
  vt.shift = 0;
  vt.drewLast = false;
  vt.parse = VT_TEXT;
  vt.pendingLen = vt.pendingNeed = 0;
  vt_default_tabs();
  for (int screen = 0; screen < 2; screen++) {
    vt.shownScreen = screen;
    for (int r = 0; r < vt.rows; r++) vt_erase(r, 0, vt.cols);
  }
  vt.shownScreen = 0;
}

void vt_reset(int cols, int rows, bool utf8) {
  vt.cols = cols < 1 ? 1 : cols > VT_COLS_MAX ? VT_COLS_MAX : cols;
  vt.rows = rows < 1 ? 1 : rows > VT_ROWS_MAX ? VT_ROWS_MAX : rows;
  vt.utf8 = utf8;
  vt_full_reset();
}

void vt_resize(int cols, int rows) {
  cols = cols < 1 ? 1 : cols > VT_COLS_MAX ? VT_COLS_MAX : cols;
  rows = rows < 1 ? 1 : rows > VT_ROWS_MAX ? VT_ROWS_MAX : rows;
  if (cols == vt.cols && rows == vt.rows) return;
  static uint16_t old[VT_COLS_MAX * VT_ROWS_MAX];
  int oldCols = vt.cols, oldRows = vt.rows;
  for (int screen = 0; screen < 2; screen++) {
    uint16_t *cells = vt.screens[screen];
    memcpy(old, cells, sizeof old);
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < cols; c++)
        cells[r * cols + c] = r < oldRows && c < oldCols ? old[r * oldCols + c] : uint16_t(0x0720);
  }
  vt.cols = cols;
  vt.rows = rows;
  vt.top = 0;
  vt.bottom = rows - 1;
  vt_move(vt.row, vt.col);
  if (vt.saved.row >= rows) vt.saved.row = rows - 1;
  if (vt.saved.col >= cols) vt.saved.col = cols - 1;
  vt_default_tabs();
}

// --- text ------------------------------------------------------------------------

// DEC's line-drawing set, 0x60 to 0x7E, as the characters a terminal shows.
static const uint16_t decGraphics[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

static void vt_put(uint8_t ch) {
  if (vt.wrapPending && vt.autowrap) {
    vt.col = 0;
    vt_index();
  }
  vt.wrapPending = false;
  uint16_t cell = uint16_t(ch | vt_attribute(vt.pen) << 8);
  vt_cells()[vt.row * vt.cols + vt.col] = cell;
  vt.lastDrawn = ch;
  vt.drewLast = true;
  if (vt.col < vt.cols - 1)
    vt.col++;
  else
    vt.wrapPending = vt.autowrap;
}

void vt_repeat(int n) {
  if (!vt.drewLast) return;
  if (n > vt.cols * vt.rows) n = vt.cols * vt.rows;  // more changes nothing more
  while (n-- > 0) vt_put(vt.lastDrawn);
}

// Characters a terminal draws two columns wide, or none (combining marks).
static int vt_width(uint32_t cp) {
  if ((cp >= 0x300 && cp < 0x370) || (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF ||
      (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x20D0 && cp <= 0x20FF))
    return 0;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

static void vt_put_code_point(uint32_t cp) {
  int width = vt_width(cp);
  if (width == 0) return;
  int ch = cp < 0x80 ? int(cp) : cp >= 0x10000 ? -1 : cp437_from_unicode(cp);
  if (width == 2) {
    // Both halves on one row, as a terminal moves a wide character that
    // does not fit to the next.
    if (vt.col == vt.cols - 1 && vt.cols > 1 && !vt.wrapPending && vt.autowrap) {
      vt_put(' ');
    }
    vt_put(uint8_t(ch < 0 ? '?' : ch));
    if (!vt.wrapPending) vt_put(' ');
    return;
  }
  vt_put(uint8_t(ch < 0 ? '?' : ch));
}

static void vt_text_byte(uint8_t b);

static void vt_put_ascii(uint8_t ch) {
  if (vt.charset[vt.shift] == '0' && ch >= 0x60 && ch <= 0x7E)
    vt_put_code_point(decGraphics[ch - 0x60]);
  else
    vt_put(ch);
}

// The bytes gathered for a sequence that turned out not to be UTF-8 are
// CP437 characters.
static void vt_pending_as_cp437() {
  int n = vt.pendingLen;
  vt.pendingLen = vt.pendingNeed = 0;
  for (int i = 0; i < n; i++) vt_put(vt.pending[i]);
}

static void vt_utf8_byte(uint8_t b) {
  if (vt.pendingLen > 0) {
    if ((b & 0xC0) == 0x80) {
      vt.pending[vt.pendingLen++] = b;
      // The second byte decides an overlong form or a surrogate at once.
      if (vt.pendingLen == 2) {
        uint8_t lead = vt.pending[0];
        if ((lead == 0xE0 && b < 0xA0) || (lead == 0xED && b >= 0xA0) ||
            (lead == 0xF0 && b < 0x90) || (lead == 0xF4 && b >= 0x90)) {
          vt_pending_as_cp437();
          return;
        }
      }
      if (vt.pendingLen < vt.pendingNeed) return;
      uint32_t cp = vt.pending[0] & (vt.pendingNeed == 2 ? 0x1F : vt.pendingNeed == 3 ? 0x0F : 0x07);
      for (int i = 1; i < vt.pendingLen; i++) cp = cp << 6 | (vt.pending[i] & 0x3F);
      vt.pendingLen = vt.pendingNeed = 0;
      vt_put_code_point(cp);
      return;
    }
    vt_pending_as_cp437();
    vt_text_byte(b);
    return;
  }
  if (b >= 0xC2 && b <= 0xF4) {
    vt.pending[0] = b;
    vt.pendingLen = 1;
    vt.pendingNeed = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return;
  }
  vt_put(b);
}

// --- controls and escapes ------------------------------------------------------------

// A tab that cannot move (the last column) keeps a pending wrap.
static void vt_tab() {
  int c = vt.col + 1;
  while (c < vt.cols - 1 && !vt.tabs[c]) c++;
  if (c > vt.cols - 1) c = vt.cols - 1;
  if (c != vt.col) vt.wrapPending = false;
  vt.col = c;
}

static void vt_control(uint8_t b) {
  switch (b) {
    case 0x08:
      vt.wrapPending = false;
      if (vt.col > 0) vt.col--;
      break;
    case 0x09: vt_tab(); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: vt_index(); break;
    case 0x0D:
      vt.col = 0;
      vt.wrapPending = false;
      break;
    case 0x0E: vt.shift = 1; break;
    case 0x0F: vt.shift = 0; break;
    default: break;  // BEL, NUL and the rest draw nothing
  }
}

static void vt_escape_final(uint8_t b) {
  vt.parse = VT_TEXT;
  switch (b) {
    case '[':
      vt.parse = VT_CSI;
      vt.privateMark = 0;
      vt.intermediate = false;
      vt.paramCount = 0;
      vt.params[0] = -1;
      break;
    case ']':
      vt.parse = VT_STRING;
      vt.stringBel = true;
      break;
    case 'P':
    case 'X':
    case '^':
    case '_':
      vt.parse = VT_STRING;
      vt.stringBel = false;
      break;
    case '(':
    case ')':
      vt.parse = VT_CHARSET;
      vt.which = b == '(' ? 0 : 1;
      break;
    case '7': vt_save_cursor(vt.saved); break;
    case '8': vt_restore_cursor(vt.saved); break;
    case 'D': vt_index(); break;
    case 'E':
      vt.col = 0;
      vt.wrapPending = false;
      vt_index();
      break;
    case 'M': vt_reverse_index(); break;
    case 'H': vt.tabs[vt.col] = true; break;
    case 'c': vt_full_reset(); break;
    default:
      // ESC SP..'/' takes a final byte more; the rest (keypad modes,
      // single shifts) change nothing drawn.
      if (b >= 0x20 && b <= 0x2F) vt.parse = VT_ESC_INTER;
      break;
  }
}

static void vt_csi_byte(uint8_t b) {
  if (b >= '0' && b <= '9') {
    if (vt.intermediate) {
      vt.parse = VT_CSI_IGNORE;
      return;
    }
    if (vt.paramCount == 0) vt.paramCount = 1;
    int &p = vt.params[vt.paramCount - 1];
    p = p < 0 ? b - '0' : p > 9999 ? p : p * 10 + (b - '0');
    return;
  }
  if (b == ';' || b == ':') {
    if (vt.intermediate) {
      vt.parse = VT_CSI_IGNORE;
      return;
    }
    if (vt.paramCount == 0) vt.paramCount = 1;
    if (vt.paramCount < VT_PARAMS_MAX) vt.params[vt.paramCount++] = -1;
    return;
  }
  if (b >= '<' && b <= '?') {
    if (vt.paramCount != 0 || vt.privateMark || vt.intermediate) {
      vt.parse = VT_CSI_IGNORE;
      return;
    }
    vt.privateMark = b;
    return;
  }
  if (b >= 0x20 && b <= 0x2F) {
    vt.intermediate = true;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    vt.parse = VT_TEXT;
    if (!vt.intermediate) vt_csi_dispatch(b);
    return;
  }
  vt.parse = VT_TEXT;  // DEL or beyond: the sequence is broken off
}

static void vt_text_byte(uint8_t b) {
  if (b < 0x20) {
    if (b == 0x1B) {
      vt.parse = VT_ESC;
      return;
    }
    vt_control(b);
    return;
  }
  if (b < 0x7F) {
    vt_put_ascii(b);
    return;
  }
  if (b == 0x7F) return;
  if (vt.utf8)
    vt_utf8_byte(b);
  else
    vt_put(b);
}

static void vt_byte(uint8_t b) {
  // A character being gathered is broken off by whatever is not part of it.
  if (vt.pendingLen > 0 && (b & 0xC0) != 0x80) vt_pending_as_cp437();
  switch (vt.parse) {
    case VT_TEXT: vt_text_byte(b); return;
    case VT_ESC:
      if (b == 0x1B) return;
      if (b == 0x18 || b == 0x1A) {
        vt.parse = VT_TEXT;
        return;
      }
      if (b < 0x20) {
        vt_control(b);
        return;
      }
      vt_escape_final(b);
      return;
    case VT_ESC_INTER:
    case VT_CSI:
    case VT_CSI_IGNORE:
      if (b == 0x1B) {
        vt.parse = VT_ESC;
        return;
      }
      if (b == 0x18 || b == 0x1A) {
        vt.parse = VT_TEXT;
        return;
      }
      if (b < 0x20) {
        vt_control(b);  // a control inside a sequence acts and the sequence goes on
        return;
      }
      if (vt.parse == VT_CSI) {
        vt_csi_byte(b);
      } else if (b >= 0x30 && b <= 0x7E) {
        vt.parse = VT_TEXT;
      } else if (b > 0x7E) {
        vt.parse = VT_TEXT;
      }
      return;
    case VT_CHARSET:
      vt.parse = VT_TEXT;
      if (b == 0x1B) {
        vt.parse = VT_ESC;
        return;
      }
      if (b == '0' || b == 'B') vt.charset[vt.which] = b;
      else if (b >= 0x20 && b <= 0x7E) vt.charset[vt.which] = 'B';
      return;
    case VT_STRING:
      if (b == 0x1B)
        vt.parse = VT_STRING_ESC;
      else if (b == 0x18 || b == 0x1A || (b == 0x07 && vt.stringBel))
        vt.parse = VT_TEXT;
      return;
    case VT_STRING_ESC:
      // ST ends the string; any other escape ends it too and is taken.
      vt.parse = VT_TEXT;
      if (b != '\\') {
        vt.parse = VT_ESC;
        vt_byte(b);
      }
      return;
  }
}

void vt_feed(const uint8_t *data, size_t n) {
  for (size_t i = 0; i < n; i++) vt_byte(data[i]);
}

VtView vt_view() {
  bool onScreen = vt.cursorShown;
  return VtView{vt.cols, vt.rows, onScreen ? vt.row : -1, onScreen ? vt.col : -1, vt_cells()};
}
