#include "vterm_reference.h"

#include <cstdio>

#include "console/console.h"

namespace {

bool drawn_as_glyph(uint8_t byte) {
  if (byte >= 0x80 || byte == 0x7F) return true;
  return byte < 0x20 && byte != 0x07 && byte != 0x0A && byte != 0x0C && byte != 0x0D &&
         byte != 0x1B;
}

}  // namespace

VtermReference::VtermReference() : vt_(vterm_new(24, 80)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

VtermReference::~VtermReference() { vterm_free(vt_); }

void VtermReference::feed(const std::string &bytes) {
  for (uint8_t b : bytes) {
    bool glyph = drawn_as_glyph(b);
    if (!glyph && (escape_ != 0 || b < 0x20)) {
      control(b);
    } else if (glyph) {
      uint32_t cp = 0x100 + b;
      draw(std::string{char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))});
    } else {
      draw(std::string(1, char(b)));
    }
  }
}

void VtermReference::feed_utf8(const std::string &bytes) {
  for (size_t i = 0; i < bytes.size();) {
    uint8_t b = uint8_t(bytes[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (b == 0)
      draw(" ");
    else if (n == 1 && (escape_ != 0 || b < 0x20))
      control(b);
    else
      draw(bytes.substr(i, n));
    i += n;
  }
}

void VtermReference::control(uint8_t b) {
  write(std::string(1, char(b)));
  if (b == 0x1B) {
    escape_ = 1;
  } else if (escape_ == 1) {
    escape_ = b == '[' ? 2 : 0;
  } else if (escape_ == 2 && b >= 0x40 && b <= 0x7E) {
    escape_ = 0;
    if (b == 'J') write("\x1b[H");
  }
}

void VtermReference::draw(const std::string &form) {
  escape_ = 0;  // a drawn character ends any sequence on the console's side
  bool lastColumn = cursor_col() == 79;
  write(form);
  if (lastColumn) write("\r\n");
}

int VtermReference::cell(int row, int col) const {
  VTermScreenCell c;
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
  uint32_t cp = c.chars[0] == 0 ? ' ' : c.chars[0];
  int ch = cp >= 0x20 && cp < 0x7F ? int(cp) : cp >= 0x100 && cp < 0x200 ? int(cp - 0x100) : -1;
  if (ch < 0) return -1;
  int fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? 7 : c.fg.indexed.idx;
  int bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? 0 : c.bg.indexed.idx;
  int attr = ansiColourMap[fg & 7] | (fg & 8) | ansiColourMap[bg & 7] << 4;
  if (c.attrs.bold && fg < 8) attr |= 0x08;
  if (c.attrs.reverse) attr = (attr & 0x0F) << 4 | (attr & 0x70) >> 4;
  if (c.attrs.blink) attr |= 0x80;
  return ch | attr << 8;
}

uint32_t VtermReference::code_point(int row, int col) const {
  VTermScreenCell c;
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
  return c.chars[0] == 0 ? ' ' : c.chars[0];
}

int VtermReference::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

void VtermReference::write(const std::string &bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::string compare_with_reference(const uint16_t *page, const VtermReference &reference) {
  std::string report;
  int shown = 0;
  for (int row = 0; row < 24; row++) {
    for (int col = 0; col < 80; col++) {
      uint16_t ours = page[(row + 1) * 80 + col];
      int theirs = reference.cell(row, col);
      bool blank = theirs >= 0 && (theirs & 0xFF) == ' ';
      bool same = theirs >= 0 && (blank ? (ours & 0x70FF) == (theirs & 0x70FF)
                                        : ours == uint16_t(theirs));
      if (same || shown++ >= 8) continue;
      char line[96];
      snprintf(line, sizeof line, "  row %d col %d: console %04X reference %04X\n", row + 1, col,
               ours, unsigned(theirs));
      report += line;
    }
  }
  return report;
}
