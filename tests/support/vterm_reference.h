// libvterm as a reference terminal of 80 columns by 24 rows, standing for
// rows 1 to 24 of the local screen, and a cell-by-cell comparison of the
// video page with it.
//
// What differs by design, and how the reference is fed to match:
// - The console wraps as soon as a character lands in column 80, as the PC
//   console does; a VT100 defers the wrap until the next character. The
//   reference gets CR LF right after every character it draws in its last
//   column.
// - The console draws every control byte that is not BEL, LF, FF, CR or ESC
//   as its CP437 glyph, and bytes 80h-FFh are CP437 characters; both go to
//   the reference as one printable code point per byte (U+0100 + byte),
//   which names the glyph without changing where it goes.
// - The console's erase-display also homes the cursor.
// - The foreground colour of a space cannot be seen, and libvterm's erase
//   keeps the pen's foreground where the console's keeps textAttr's: spaces
//   are compared by character and background only.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>

class VtermReference {
 public:
  VtermReference();
  ~VtermReference();
  VtermReference(const VtermReference &) = delete;
  VtermReference &operator=(const VtermReference &) = delete;

  void feed(const std::string &bytes);
  // What a caller's UTF-8 terminal receives: control bytes and escape
  // sequences as in feed, every character drawn as the Unicode character
  // it is. A NUL, which the console draws as a blank cell and a terminal
  // ignores, is given as a blank.
  void feed_utf8(const std::string &bytes);
  // The cell as the console would store it (character | attribute << 8),
  // or -1 for a character the console cannot have drawn.
  int cell(int row, int col) const;
  // The cell's character as Unicode (a space for an empty cell).
  uint32_t code_point(int row, int col) const;

 private:
  int cursor_col() const;
  void write(const std::string &bytes);
  // One byte the terminal acts on (a control or part of a sequence), or
  // one drawn character in the form the terminal gets it.
  void control(uint8_t byte);
  void draw(const std::string &form);

  VTerm *vt_;
  VTermScreen *screen_;
  int escape_ = 0;  // 0 text, 1 after ESC, 2 inside a CSI sequence
};

// The first few cells of rows 1 to 24 of the page that differ from the
// reference, one line each, or the empty string.
std::string compare_with_reference(const uint16_t *page, const VtermReference &reference);
