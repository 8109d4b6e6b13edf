// Puts the door, and with it the console, the interpreter and the video
// page, back to power-on before each test, and reads cells back out of the
// page.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "door_state.h"
#include "machine/video.h"

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { door_power_on(); }

  static uint16_t cell(int row, int col) { return video_page[row * 80 + col]; }
  static uint8_t ch(int row, int col) { return uint8_t(cell(row, col)); }
  static uint8_t attr(int row, int col) { return uint8_t(cell(row, col) >> 8); }
  // Characters of a row, trailing blanks cut.
  static std::string row_text(int row) {
    std::string text;
    for (int col = 0; col < 80; col++) text += char(ch(row, col));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // Every cell of a row holds the same character and attribute.
  static bool row_is(int row, uint16_t value) {
    for (int col = 0; col < 80; col++)
      if (cell(row, col) != value) return false;
    return true;
  }
  // Fills rows 1..24 with a distinct letter per row so scrolls show.
  static void fill_rows() {
    for (int row = 1; row <= 24; row++)
      for (int col = 0; col < 80; col++)
        video_page[row * 80 + col] = uint16_t(('A' + row - 1) | 0x07 << 8);
  }
  // The cursor at a byte offset of the window (even, CON_HOME..CON_PENDING),
  // placed as a caller's cursor position does it: the hardware cursor
  // stays where it is.
  static void place_cursor(uint16_t offset) {
    int cells = (offset - CON_HOME) / 2;
    std::string sequence = "\x1b[" + std::to_string(cells / 80 + 1) + ";" +
                           std::to_string(cells % 80 + 1) + "H";
    con_puts(sequence.c_str());
  }
  // The text attribute, and the interpreter's bright flag (0 or 0x08), set
  // as the door's colour call and a caller's sequences set them.
  static void set_text(uint8_t attr, uint8_t bright = 0) {
    if (bright) con_puts("\x1b[1m");
    con_set_text_attr(attr & 15, (attr >> 4) & 7);
    if (attr & 0x80) con_puts("\x1b[5m");
  }
  static void put(const std::string &bytes) {
    for (char c : bytes) con_putc(uint8_t(c));
  }
};
