// A recording's output drawn as the door's own screen draws what it sends:
// the 80x25 page of the PC (character and attribute a cell) with the
// status row on top left blank and the 24 rows below it that scroll, by
// the same rules as the door's ANSI interpreter. The web view plays a
// recording with it, as the same frames its live view shows.
#pragma once

#include <cstdint>
#include <string>

enum { CAST_COLS = 80, CAST_ROWS = 25 };

struct CastScreen {
  uint16_t cells[CAST_COLS * CAST_ROWS];  // character | attribute << 8
  int cursor;                              // cell index, CAST_COLS..CAST_COLS*CAST_ROWS
  uint8_t attr, bright;
  uint8_t state;
  uint16_t params[8];
  int paramIndex;
  int saved;
  uint32_t codePoint;  // a UTF-8 character being read
  int missing;
};

void cast_screen_reset(CastScreen &screen);
// The text of an output event (UTF-8).
void cast_screen_feed(CastScreen &screen, const std::string &text);
// "ROW COL BASE64" of the cells, character byte then attribute byte each:
// the live view's frame.
std::string cast_screen_frame(const CastScreen &screen);
// A frame's cells as the live view sends them: the page's bytes (each
// cell its character, then its attribute) in base64, appended to out.
void frame_base64(std::string &out, const uint8_t *bytes, size_t n);
