// The door's console rules, cell for cell: a character past the last cell
// scrolls the window first, LF scrolls at the bottom, FF and ESC[J clear
// the window and home the cursor, BS erases as the local screen does, and
// the ANSI sequences the door's interpreter knows (cursor moves, position,
// erase, SGR, save and restore) with its limits; any other sequence is
// dropped and its final byte drawn, as there.
#include "tools/cast/cast_screen.h"

#include "host/linux/text/cp437.h"

constexpr int HOME = CAST_COLS;                   // row 1, column 0
constexpr int PENDING = CAST_COLS * CAST_ROWS;    // one past the last cell
constexpr int LAST_ROW = PENDING - CAST_COLS;
enum : uint8_t { NORMAL, ESCAPE, SEQUENCE };

static const uint8_t colourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void cast_screen_reset(CastScreen &s) {
  s = CastScreen{};
  s.attr = 0x07;
  s.cursor = HOME;
  s.saved = HOME;
  for (int i = 0; i < CAST_COLS * CAST_ROWS; i++) s.cells[i] = uint16_t(0x20 | 0x07 << 8);
}

static void scroll(CastScreen &s) {
  for (int i = HOME; i < LAST_ROW; i++) s.cells[i] = s.cells[i + CAST_COLS];
  for (int i = LAST_ROW; i < PENDING; i++) s.cells[i] = uint16_t(0x20 | s.attr << 8);
}

static void clear_window(CastScreen &s) {
  for (int i = HOME; i < PENDING; i++) s.cells[i] = uint16_t(0x20 | s.attr << 8);
  s.cursor = HOME;
}

static void draw(CastScreen &s, uint8_t ch) {
  if (s.cursor >= PENDING) {
    scroll(s);
    s.cursor -= CAST_COLS;
  }
  s.cells[s.cursor++] = uint16_t(ch | s.attr << 8);
}

static void set_pos(CastScreen &s, int row, int column) {
  int cell = HOME + CAST_COLS * (row - 1) + (column - 1);
  s.cursor = cell < HOME ? HOME : cell > PENDING ? PENDING : cell;
}

static int count(const CastScreen &s) { return s.params[0] == 0 ? 1 : s.params[0] & 0xFF; }
static int coordinate(uint16_t p) { return (p & 0xFF) == 0 ? 1 : p & 0xFF; }

static bool sgr_one(CastScreen &s, uint16_t v, uint8_t &attr) {
  if (v >= 48) return false;
  if (v == 0) {
    attr = 0x07;
    s.bright = 0;
  } else if (v == 1) {
    attr |= 0x08;
    s.bright = 0x08;
  } else if (v == 4) {
    attr = uint8_t((attr & 0xF0) | s.bright | colourMap[4]);
  } else if (v == 5) {
    attr |= 0x80;
  } else if (v == 7 || (v >= 9 && v <= 29)) {
    attr = 0x70;
  } else if (v == 8) {
    attr = 0x00;
  } else if (v >= 30 && v <= 37) {
    attr = uint8_t((attr & 0xF0) | s.bright | colourMap[v - 30]);
  } else if (v >= 40 && v <= 47) {
    attr = uint8_t((attr & 0x8F) | colourMap[v - 40] << 4);
  }
  return true;
}

// The final byte of a sequence; false when the byte is to be drawn.
static bool dispatch(CastScreen &s, uint8_t ch) {
  s.state = NORMAL;
  int row = (s.cursor - HOME) / CAST_COLS + 1, column = (s.cursor - HOME) % CAST_COLS + 1;
  switch (ch) {
    case 'A': row -= count(s); set_pos(s, row < 1 ? 1 : row, column); return true;
    case 'B': row += count(s); set_pos(s, row > 24 ? 24 : row, column); return true;
    case 'C': column += count(s); set_pos(s, row, column > CAST_COLS ? CAST_COLS : column); return true;
    case 'D': column -= count(s); set_pos(s, row, column < 1 ? 1 : column); return true;
    case 'H': case 'f': set_pos(s, coordinate(s.params[0]), coordinate(s.params[1])); return true;
    case 'J': clear_window(s); return true;
    case 'K':
      if (s.cursor < PENDING)
        for (int cell = s.cursor, end = (s.cursor / CAST_COLS + 1) * CAST_COLS; cell < end; cell++)
          s.cells[cell] = uint16_t(0x20 | s.attr << 8);
      return true;
    case ';':
      if (s.paramIndex < 7) s.paramIndex++;
      s.state = SEQUENCE;
      return true;
    case 'm': {
      uint8_t attr = s.attr;
      for (int i = 0; i <= s.paramIndex && i < 8; i++)
        if (!sgr_one(s, s.params[i], attr)) break;
      s.attr = attr;
      return true;
    }
    case 's': s.saved = s.cursor; return true;
    case 'u': s.cursor = s.saved; return true;
    default: return false;
  }
}

// One byte of the PC's character set, as the door's console takes it.
static void put(CastScreen &s, uint8_t ch) {
  switch (s.state) {
    case ESCAPE:
      if (ch == '[') {
        for (uint16_t &p : s.params) p = 0;
        s.paramIndex = 0;
        s.state = SEQUENCE;
        return;
      }
      s.state = NORMAL;
      break;
    case SEQUENCE:
      if (ch >= '0' && ch <= '9') {
        uint16_t &p = s.params[s.paramIndex & 7];
        p = uint16_t(p * 10 + (ch - '0'));
        return;
      }
      if (dispatch(s, ch)) return;
      break;
    default:
      if (ch == 0x1B) {
        s.state = ESCAPE;
        return;
      }
  }
  switch (ch) {
    case 0x07: return;
    case 0x0A:
      s.cursor += CAST_COLS;
      if (s.cursor >= PENDING) {
        s.cursor -= CAST_COLS;
        scroll(s);
      }
      return;
    case 0x0C: clear_window(s); return;
    case 0x0D: s.cursor = s.cursor / CAST_COLS * CAST_COLS; return;
    case 0x08: {
      int column = s.cursor % CAST_COLS;
      if (s.cursor >= PENDING || column == 0) return;
      s.cells[s.cursor - 1] = uint16_t(0x20 | s.attr << 8);
      s.cursor--;
      return;
    }
    default: draw(s, ch);
  }
}

static void put_code_point(CastScreen &s, uint32_t cp) {
  if (cp < 0x80) {
    put(s, uint8_t(cp));
    return;
  }
  int code = cp437_from_unicode(cp);
  put(s, code < 0 ? uint8_t('?') : uint8_t(code));
}

void cast_screen_feed(CastScreen &s, const std::string &text) {
  for (unsigned char c : text) {
    if (s.missing > 0 && (c & 0xC0) == 0x80) {
      s.codePoint = s.codePoint << 6 | (c & 0x3F);
      if (--s.missing == 0) put_code_point(s, s.codePoint);
      continue;
    }
    if (s.missing > 0) {
      s.missing = 0;
      put_code_point(s, 0xFFFD);
    }
    if (c < 0x80) {
      put(s, c);
    } else if (c >= 0xC0 && c < 0xF8) {
      s.missing = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      s.codePoint = c & (0x3F >> s.missing);
    } else {
      put_code_point(s, 0xFFFD);
    }
  }
}

void frame_base64(std::string &out, const uint8_t *bytes, size_t n) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = unsigned(bytes[i]) << 16 | (i + 1 < n ? unsigned(bytes[i + 1]) << 8 : 0) |
                 (i + 2 < n ? bytes[i + 2] : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < n ? digits[v >> 6 & 63] : '=';
    out += i + 2 < n ? digits[v & 63] : '=';
  }
}

std::string cast_screen_frame(const CastScreen &s) {
  int cursor = s.cursor >= PENDING ? PENDING - 1 : s.cursor;
  std::string out = std::to_string(cursor / CAST_COLS) + " " + std::to_string(cursor % CAST_COLS) + " ";
  uint8_t bytes[2 * CAST_COLS * CAST_ROWS];
  for (int i = 0; i < CAST_COLS * CAST_ROWS; i++) {
    bytes[2 * i] = uint8_t(s.cells[i] & 0xFF);
    bytes[2 * i + 1] = uint8_t(s.cells[i] >> 8);
  }
  frame_base64(out, bytes, sizeof bytes);
  return out;
}
