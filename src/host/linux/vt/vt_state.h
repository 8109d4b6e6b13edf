// What the terminal model's files share: its one state record and the
// screen operations the sequences are made of. Internal to vt/.
#pragma once

#include <cstdint>

#include "host/linux/vt/vt.h"

enum { VT_PARAMS_MAX = 16 };

struct VtPen {
  uint8_t fg = 7, bg = 0;  // ANSI colour numbers, 8-15 the bright ones
  bool bold = false, blink = false, reverse = false;
};

struct VtSaved {
  int row = 0, col = 0;
  VtPen pen;
  uint8_t charset[2] = {'B', 'B'};
  int shift = 0;
};

enum VtParse : uint8_t {
  VT_TEXT,
  VT_ESC,
  VT_ESC_INTER,   // ESC and intermediates: the final byte ends it
  VT_CHARSET,     // ESC ( or ESC ): the set's name follows
  VT_CSI,
  VT_CSI_IGNORE,  // a sequence taken whole and not acted on
  VT_STRING,      // OSC, DCS, SOS, PM, APC: skipped to its end
  VT_STRING_ESC,  // ESC inside a string: a backslash ends it
};

struct VtState {
  int cols, rows;
  bool utf8;
  uint16_t screens[2][VT_COLS_MAX * VT_ROWS_MAX];
  int shownScreen;  // 1: the alternate screen
  int row, col;
  bool wrapPending;  // the last column was written: the next character wraps first
  int top, bottom;   // the scroll region, rows inclusive
  bool origin, autowrap, cursorShown;
  VtPen pen;
  VtSaved saved;  // DECSC's, and the main screen's while the alternate one shows
  bool tabs[VT_COLS_MAX];
  uint8_t charset[2];  // 'B' ASCII or '0' line drawing, for G0 and G1
  int shift;           // 0: G0 in use, 1: G1 (SO)
  uint8_t lastDrawn;   // the last character drawn, for REP
  bool drewLast;
  // the parser
  VtParse parse;
  uint8_t which;      // ESC ( or ESC ): the set being named
  uint8_t privateMark;
  bool intermediate;
  int params[VT_PARAMS_MAX];
  int paramCount;
  bool stringBel;     // an OSC: BEL ends it too
  // UTF-8 being gathered
  uint8_t pending[4];
  int pendingLen, pendingNeed;
};

extern VtState vt;

inline uint16_t *vt_cells() { return vt.screens[vt.shownScreen]; }
uint8_t vt_attribute(const VtPen &pen);
// A blank as the terminal erases: the pen's colours, nothing else of it.
// A blank as the terminal erases: the pen's colours and reverse, not its
// bold or blink.
uint16_t vt_blank();
void vt_erase(int row, int fromCol, int toCol);  // toCol exclusive
void vt_scroll_up(int top, int bottom, int n);
void vt_scroll_down(int top, int bottom, int n);
void vt_index();
void vt_reverse_index();
void vt_move(int row, int col);          // clamped to the screen
void vt_move_origin(int row, int col);   // CUP: relative to the region in origin mode
void vt_save_cursor(VtSaved &into);
void vt_restore_cursor(const VtSaved &from);
void vt_default_tabs();
void vt_full_reset();
void vt_csi_dispatch(uint8_t final);
// REP: the last character drawn again, n times, in the pen of now.
void vt_repeat(int n);
