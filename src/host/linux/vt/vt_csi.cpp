// The terminal model's CSI sequences: cursor moves, erases, inserts and
// deletes, scroll regions, modes and SGR.
#include "host/linux/vt/vt_state.h"

// A parameter, with def when it is missing or 0 (a count of 0 means 1).
static int param(int i, int def) {
  int p = i < vt.paramCount ? vt.params[i] : -1;
  return p <= 0 ? def : p;
}

// Parameter i as given, -1 when missing.
static int given(int i) { return i < vt.paramCount ? vt.params[i] : -1; }

static void vt_csi_act(uint8_t final);

static void move_rows(int n) { vt_move(vt.row + n, vt.col); }

static void erase_display(int how) {
  if (how == 0) {
    vt_erase(vt.row, vt.col, vt.cols);
    for (int r = vt.row + 1; r < vt.rows; r++) vt_erase(r, 0, vt.cols);
  } else if (how == 1) {
    for (int r = 0; r < vt.row; r++) vt_erase(r, 0, vt.cols);
    vt_erase(vt.row, 0, vt.col + 1);
  } else if (how == 2 || how == 3) {
    for (int r = 0; r < vt.rows; r++) vt_erase(r, 0, vt.cols);
  }
}

static void erase_line(int how) {
  if (how == 0) vt_erase(vt.row, vt.col, vt.cols);
  else if (how == 1) vt_erase(vt.row, 0, vt.col + 1);
  else if (how == 2) vt_erase(vt.row, 0, vt.cols);
}

// ICH and DCH act only on a row of the scroll region, as the reference
// terminal has them.
static bool in_region() { return vt.row >= vt.top && vt.row <= vt.bottom; }

static void insert_chars(int n) {
  if (!in_region()) return;
  uint16_t *line = vt_cells() + vt.row * vt.cols;
  int room = vt.cols - vt.col;
  if (n > room) n = room;
  for (int c = vt.cols - 1; c >= vt.col + n; c--) line[c] = line[c - n];
  vt_erase(vt.row, vt.col, vt.col + n);
}

static void delete_chars(int n) {
  if (!in_region()) return;
  uint16_t *line = vt_cells() + vt.row * vt.cols;
  int room = vt.cols - vt.col;
  if (n > room) n = room;
  for (int c = vt.col; c < vt.cols - n; c++) line[c] = line[c + n];
  vt_erase(vt.row, vt.cols - n, vt.cols);
}

// IL and DL too.
static void insert_lines(int n) {
  if (!in_region()) return;
  vt_scroll_down(vt.row, vt.bottom, n);
}

static void delete_lines(int n) {
  if (!in_region()) return;
  vt_scroll_up(vt.row, vt.bottom, n);
}

// A region of one row is a region; one that ends above its start is the
// whole screen. Either way the cursor goes home.
static void set_region() {
  int top = param(0, 1) - 1;
  int end = param(1, vt.rows);  // the row after the region
  if (top > vt.rows) top = vt.rows;
  if (end > vt.rows) end = vt.rows;
  if (end <= top) {
    top = 0;
    end = vt.rows;
  }
  vt.top = top;
  vt.bottom = end - 1;
  vt_move_origin(0, 0);
}

static void switch_screen(int screen, bool clear) {
  vt.shownScreen = screen;
  if (clear)
    for (int r = 0; r < vt.rows; r++) vt_erase(r, 0, vt.cols);
}

static void set_mode(bool on) {
  if (vt.privateMark != '?') return;  // ANSI modes (insert, LNM) are not followed
  for (int i = 0; i < (vt.paramCount ? vt.paramCount : 1); i++) {
    switch (given(i)) {
      case 6:
        vt.origin = on;
        vt_move_origin(0, 0);
        break;
      case 7: vt.autowrap = on; break;
      case 25: vt.cursorShown = on; break;
      case 47:
      case 1047: switch_screen(on ? 1 : 0, false); break;
      case 1049:
        // The cursor is saved and restored as by DECSC and DECRC, in the
        // same place.
        if (on) {
          vt_save_cursor(vt.saved);
          switch_screen(1, true);
        } else {
          switch_screen(0, false);
          vt_restore_cursor(vt.saved);
        }
        break;
      default: break;
    }
  }
}

// A colour of the 256 given as 38;5;N or 48;5;N: the 16 ANSI ones are
// kept, the rest have no PC colour and leave the pen as it was. The
// returned count is the parameters used after the first.
static int extended_colour(int i, uint8_t *colour) {
  int kind = given(i + 1);
  if (kind == 5) {
    int n = given(i + 2);
    if (n >= 0 && n < 16) *colour = uint8_t(n);
    return 2;
  }
  if (kind == 2) return 4;
  return 0;
}

static void select_graphics() {
  int count = vt.paramCount ? vt.paramCount : 1;
  for (int i = 0; i < count; i++) {
    int p = given(i);
    if (p < 0) p = 0;
    if (p == 0) vt.pen = VtPen{};
    else if (p == 1) vt.pen.bold = true;
    else if (p == 5 || p == 6) vt.pen.blink = true;
    else if (p == 7) vt.pen.reverse = true;
    else if (p == 22) vt.pen.bold = false;
    else if (p == 25) vt.pen.blink = false;
    else if (p == 27) vt.pen.reverse = false;
    else if (p >= 30 && p <= 37) vt.pen.fg = uint8_t(p - 30);
    else if (p == 38) i += extended_colour(i, &vt.pen.fg);
    else if (p == 39) vt.pen.fg = 7;
    else if (p >= 40 && p <= 47) vt.pen.bg = uint8_t(p - 40);
    else if (p == 48) i += extended_colour(i, &vt.pen.bg);
    else if (p == 49) vt.pen.bg = 0;
    else if (p >= 90 && p <= 97) vt.pen.fg = uint8_t(p - 90 + 8);
    else if (p >= 100 && p <= 107) vt.pen.bg = uint8_t(p - 100 + 8);
  }
}

static void tab_forward(int n) {
  while (n-- > 0) {
    int c = vt.col + 1;
    while (c < vt.cols - 1 && !vt.tabs[c]) c++;
    c = c > vt.cols - 1 ? vt.cols - 1 : c;
    if (c != vt.col) vt.wrapPending = false;
    vt.col = c;
  }
}

static void tab_back(int n) {
  while (n-- > 0 && vt.col > 0) {
    int c = vt.col - 1;
    while (c > 0 && !vt.tabs[c]) c--;
    vt.col = c;
  }
  vt.wrapPending = false;
}

// Only cursor moves end a pending wrap; erases, inserts and deletes keep it,
// as the reference terminal does. After any sequence a cursor left outside
// the region in origin mode (DECRC may put it there) is brought in.
void vt_csi_dispatch(uint8_t final) {
  vt_csi_act(final);
  if (vt.origin) {
    if (vt.row < vt.top) vt.row = vt.top;
    if (vt.row > vt.bottom) vt.row = vt.bottom;
  }
}

static void vt_csi_act(uint8_t final) {
  if (vt.privateMark && final != 'h' && final != 'l') return;
  int n = param(0, 1);
  switch (final) {
    case '@': insert_chars(n); break;
    case 'A': move_rows(-n); break;
    case 'B':
    case 'e': move_rows(n); break;
    case 'C':
    case 'a': vt_move(vt.row, vt.col + n); break;
    case 'D': vt_move(vt.row, vt.col - n); break;
    case 'E':
      move_rows(n);
      vt.col = 0;
      break;
    case 'F':
      move_rows(-n);
      vt.col = 0;
      break;
    case 'G':
    case '`': vt_move(vt.row, n - 1); break;
    case 'H':
    case 'f': vt_move_origin(n - 1, param(1, 1) - 1); break;
    case 'I': tab_forward(n); break;
    case 'J': erase_display(given(0) < 0 ? 0 : given(0)); break;
    case 'K': erase_line(given(0) < 0 ? 0 : given(0)); break;
    case 'L': insert_lines(n); break;
    case 'M': delete_lines(n); break;
    case 'P': delete_chars(n); break;
    case 'S': vt_scroll_up(vt.top, vt.bottom, n); break;
    case 'T': vt_scroll_down(vt.top, vt.bottom, n); break;
    case 'X': vt_erase(vt.row, vt.col, vt.col + n); break;
    case 'Z': tab_back(n); break;
    case 'b': vt_repeat(n); break;
    case 'd': vt_move_origin(n - 1, vt.col); break;
    case 'g':
      if (given(0) <= 0) vt.tabs[vt.col] = false;
      else if (given(0) == 3)
        for (bool &t : vt.tabs) t = false;
      break;
    case 'h': set_mode(true); break;
    case 'l': set_mode(false); break;
    case 'm': select_graphics(); break;
    case 'r': set_region(); break;
    case 's': vt_save_cursor(vt.saved); break;
    case 'u': vt_restore_cursor(vt.saved); break;
    default: break;  // reports and the rest: nothing drawn
  }
}
