// Real ANSI art drawn by the console beside libvterm, a reference terminal
// of 80 columns by 24 rows standing for our rows 1 to 24, compared cell by
// cell: character, foreground, background and blink.
//
// What differs by design, and how the comparison deals with it:
// - The console wraps as soon as a character lands in column 80, as the PC
//   console does; a VT100 defers the wrap until the next character. The
//   reference is therefore fed CR LF right after every character it draws in
//   its last column (on the bottom row that scrolls one character earlier
//   than the console, which catches up with its next character). None of
//   the samples fills column 80 just before a line end; the short inputs of
//   FullLinesThenLineEndsMatchTheReference do.
// - The console draws every control byte that is not BEL, LF, FF, CR or ESC
//   as its CP437 glyph, and bytes 80h-FFh are CP437 characters; libvterm
//   would act on them or read them as another character set. Both kinds go
//   to the reference as one printable code point per byte (U+0100 + byte),
//   which names the glyph without changing where it goes.
// - The console does not know ESC[?7h and draws "?7h" where libvterm sets a
//   mode; that sequence is taken out of the input for both sides.
// - The foreground colour of a space cannot be seen, and libvterm's erase
//   keeps the pen's foreground where the console's keeps textAttr's: spaces
//   are compared by character and background only.
#include <gtest/gtest.h>
#include <vterm.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "console_fixture.h"

namespace {

// The shared samples sit beside the work tree.
std::string read_sample(const std::string &name) {
  std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/../shared/samples/" + name,
                   std::ios::binary);
  if (!in) in.open("/work/shared/samples/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string data = buffer.str();
  // The SAUCE record after the Ctrl-Z is not art.
  size_t end = data.find('\x1a');
  return end == std::string::npos ? data : data.substr(0, end);
}

std::string without(std::string text, const std::string &sequence) {
  for (size_t at; (at = text.find(sequence)) != std::string::npos;) text.erase(at, sequence.size());
  return text;
}

bool drawn_as_glyph(uint8_t byte) {
  if (byte >= 0x80 || byte == 0x7F) return true;
  return byte < 0x20 && byte != 0x07 && byte != 0x0A && byte != 0x0C && byte != 0x0D &&
         byte != 0x1B;
}

std::string utf8(uint32_t codePoint) {
  std::string out;
  if (codePoint < 0x80) {
    out += char(codePoint);
  } else {
    out += char(0xC0 | codePoint >> 6);
    out += char(0x80 | (codePoint & 0x3F));
  }
  return out;
}

class Reference {
 public:
  Reference() : vt_(vterm_new(24, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Reference() { vterm_free(vt_); }

  void feed(const std::string &art) {
    for (uint8_t byte : art) {
      if (!drawn_as_glyph(byte) && !(byte >= 0x20 && byte < 0x7F && inText())) {
        write(std::string(1, char(byte)));
        trackEscape(byte);
        continue;
      }
      escape_ = 0;  // a glyph byte ends any sequence on the console's side
      bool lastColumn = cursor().col == 79;
      write(drawn_as_glyph(byte) ? utf8(0x100 + byte) : std::string(1, char(byte)));
      if (lastColumn) write("\r\n");
    }
  }

  // The cell as the console would store it: character | attribute << 8;
  // -1 for a character the console cannot have drawn.
  int cell(int row, int col, bool *isSpace) const {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    uint32_t cp = c.chars[0] == 0 ? ' ' : c.chars[0];
    int ch;
    if (cp >= 0x20 && cp < 0x7F)
      ch = int(cp);
    else if (cp >= 0x100 && cp < 0x200)
      ch = int(cp - 0x100);
    else
      return -1;
    int fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? 7 : c.fg.indexed.idx;
    int bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? 0 : c.bg.indexed.idx;
    int attr = ansiColourMap[fg & 7] | (fg & 8) | ansiColourMap[bg & 7] << 4;
    if (c.attrs.bold && fg < 8) attr |= 0x08;
    if (c.attrs.reverse) attr = (attr & 0x0F) << 4 | (attr & 0x70) >> 4;
    if (c.attrs.blink) attr |= 0x80;
    *isSpace = ch == ' ';
    return ch | attr << 8;
  }

 private:
  bool inText() const { return escape_ == 0; }
  void trackEscape(uint8_t byte) {
    if (byte == 0x1B) escape_ = 1;
    else if (escape_ == 1) escape_ = byte == '[' ? 2 : 0;
    else if (escape_ == 2 && byte >= 0x40 && byte <= 0x7E) escape_ = 0;
  }
  VTermPos cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  void write(const std::string &bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTerm *vt_;
  VTermScreen *screen_;
  int escape_ = 0;  // 0 text, 1 after ESC, 2 inside a CSI sequence
};

// Through the console's string writer; a NUL byte, which would end the
// string, goes by the character writer.
void draw_on_console(const std::string &art) {
  size_t start = 0;
  while (start <= art.size()) {
    size_t nul = art.find('\0', start);
    std::string piece = art.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    con_puts(piece.c_str());
    if (nul == std::string::npos) break;
    con_putc(0);
    start = nul + 1;
  }
}

// Cells of rows 1 to 24 where the console and the reference differ (the
// first few), or the empty string.
std::string compare(const Reference &reference) {
    std::string report;
    int shown = 0;
    for (int row = 0; row < 24; row++) {
      for (int col = 0; col < 80; col++) {
        uint16_t ours = video_page[(row + 1) * 80 + col];
        bool isSpace = false;
        int theirs = reference.cell(row, col, &isSpace);
        bool same = theirs >= 0 && (isSpace ? (ours & 0x70FF) == (theirs & 0x70FF)
                                            : ours == uint16_t(theirs));
        if (same || shown++ >= 8) continue;
        char line[96];
        snprintf(line, sizeof line, "  row %d col %d: console %04X reference %04X\n", row + 1,
                 col, ours, unsigned(theirs));
        report += line;
      }
    }
    return report;
}

class AnsiAgainstVterm : public ConsoleTest, public ::testing::WithParamInterface<const char *> {};

// The screens are compared at every line end, so rows that later scroll
// away are compared too.
TEST_P(AnsiAgainstVterm, RowsOneTo24MatchTheReferenceAtEveryLineEnd) {
  std::string art = without(read_sample(GetParam()), "\x1b[?7h");
  ASSERT_GT(art.size(), 500u) << "sample missing: " << GetParam();

  Reference reference;
  int line = 0;
  for (size_t start = 0; start < art.size(); line++) {
    size_t end = art.find('\n', start);
    end = end == std::string::npos ? art.size() : end + 1;
    std::string piece = art.substr(start, end - start);
    draw_on_console(piece);
    reference.feed(piece);
    std::string report = compare(reference);
    ASSERT_EQ(report, "") << "after line " << line + 1 << " of " << GetParam();
    start = end;
  }
  EXPECT_GT(line, 10);
}

// Short inputs that meet the two wrap rules where they differ: a line that
// fills column 80 and then ends, in the middle and at the bottom.
TEST_F(ConsoleTest, FullLinesThenLineEndsMatchTheReference) {
  const std::string full(80, '#');
  const std::string inputs[] = {
      full + "\r\nnext",
      "\x1b[1;31m" + full + "\r\n\x1b[44m" + full + full + "\r\nend",
      "\x1b[24;1H" + full + "\r\nbottom",
      "\x1b[24;1H" + full + full + "\r\n\r\nlast",
      "\x1b[3;75H" + std::string(6, 'x') + "\x1b[Ay",
  };
  for (const std::string &input : inputs) {
    SetUp();
    draw_on_console(input);
    Reference reference;
    reference.feed(input);
    EXPECT_EQ(compare(reference), "") << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, AnsiAgainstVterm,
                         ::testing::Values("bs-alove.ans", "n-silove.ans", "MMENU.ANS",
                                           "MAINMENU.ANS"),
                         [](const auto &info) {
                           std::string name = info.param;
                           for (char &c : name)
                             if (!isalnum(uint8_t(c))) c = '_';
                           return name;
                         });

}  // namespace
