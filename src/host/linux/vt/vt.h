// A terminal model of a program's screen: what a caller's ANSI/VT terminal
// of some size shows after the bytes a program wrote, kept as cells of a
// CP437 character and a PC attribute so the sysop's viewers draw it as
// they draw the page. Pure code, no system headers: the tests compare it
// with a reference terminal and the fuzz target feeds it alone.
//
// What it follows: printable text with the terminal's deferred wrap,
// C0 controls (BS, HT, LF, VT, FF, CR, SO, SI), cursor moves (CUU, CUD,
// CUF, CUB, CNL, CPL, CHA, HPA, VPA, CUP, HVP, HPR, VPR), erases (ED, EL,
// ECH), insert and delete of lines and characters, scroll regions and
// their scrolls (DECSTBM, IND, RI, NEL, SU, SD), tab stops (HTS, TBC, CHT,
// CBT), REP, SGR colours with bold, blink and reverse, save and restore of the
// cursor (DECSC, DECRC, SCOSC, SCORC), origin mode, autowrap, cursor
// visibility, the alternate screen, the DEC line-drawing set, and a reset.
// OSC, DCS, SOS, PM and APC strings are skipped whatever their length;
// other sequences are taken whole and ignored.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest screen followed; a larger caller is followed at this size.
enum { VT_COLS_MAX = 255, VT_ROWS_MAX = 127 };

struct VtView {
  int cols, rows;
  int cursorRow, cursorCol;  // -1, -1 while the program hides the cursor
  const uint16_t *cells;     // rows x cols, row by row: character | attribute << 8
};

// A fresh terminal of that size (clamped to 1..VT_*_MAX): blank, white on
// black, the cursor home. utf8: the bytes are read as UTF-8, and those
// that are not valid UTF-8 as CP437; otherwise every byte is CP437.
void vt_reset(int cols, int rows, bool utf8);
// The terminal is resized as a terminal emulator is: what fits stays where
// it is, the margins become the whole screen, the cursor stays on it.
void vt_resize(int cols, int rows);
void vt_feed(const uint8_t *data, size_t n);
VtView vt_view();
