// The terminal model of a program's screen: what it draws for sequences a
// program writes (golden screens, a table), and agreement with libvterm,
// cell by cell and cursor, on streams of text, controls and sequences
// made from a seeded generator at the sizes callers have.
#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/linux/screen/screen.h"
#include "host/linux/vt/vt.h"

namespace {

void feed(const std::string &bytes) {
  vt_feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// The screen's characters, one line a row with the cursor's cell marked
// by '_' when the cursor is shown; trailing blanks are kept so a cell
// that should be empty is seen to be.
std::string dump() {
  VtView v = vt_view();
  std::string out;
  for (int r = 0; r < v.rows; r++) {
    for (int c = 0; c < v.cols; c++) {
      uint8_t ch = uint8_t(v.cells[r * v.cols + c]);
      out += r == v.cursorRow && c == v.cursorCol && ch == ' ' ? '_' : char(ch);
    }
    out += '|';
  }
  return out;
}

int attr_at(int row, int col) {
  VtView v = vt_view();
  return v.cells[row * v.cols + col] >> 8;
}

struct Golden {
  const char *name;
  int cols, rows;
  const char *input;
  const char *screen;
};

const Golden GOLDEN[] = {
    {"TextWrapsOnlyWhenTheNextCharacterComes", 5, 3, "abcde", "abcde|     |     |"},
    {"TheDeferredWrapGoesOnAtTheNextCharacter", 5, 3, "abcdef", "abcde|f_   |     |"},
    {"CarriageReturnAtTheLastColumnCancelsTheWrap", 5, 3, "abcde\rX", "Xbcde|     |     |"},
    {"WithoutAutowrapTheLastColumnIsOverwritten", 5, 2, "\x1b[?7labcdefg", "abcdg|     |"},
    {"LineFeedAtTheBottomScrolls", 4, 3, "a\r\nb\r\nc\r\nd", "b   |c   |d_  |"},
    {"CursorPositionIsOneBased", 6, 3, "\x1b[2;3HX\x1b[HY", "Y     |  X   |      |"},
    {"HvpIsCup", 6, 3, "\x1b[3;6fZ", "      |      |     Z|"},
    {"MovesStopAtTheEdges", 4, 3, "\x1b[9A\x1b[9DA\x1b[9B\x1b[9CB", "A   |    |   B|"},
    {"EraseToEndOfLineAndDisplay", 5, 3, "aaaaa\r\nbbbbb\r\nccccc\x1b[2;3H\x1b[K\x1b[J",
     "aaaaa|bb_  |     |"},
    {"EraseToStartOfLineAndDisplay", 5, 3, "aaaaa\r\nbbbbb\r\nccccc\x1b[2;3H\x1b[1K\x1b[1J",
     "     |   bb|ccccc|"},
    {"ScrollRegionKeepsRowsOutside", 4, 4, "top\x1b[2;3r\x1b[3;1Hx\r\ny\r\nz\x1b[r\x1b[4;1Hend",
     "top |y   |z   |end_|"},
    {"ReverseIndexAtTheTopScrollsDown", 4, 3, "aaaa\r\nbbbb\x1b[H\x1bMn", "n   |aaaa|bbbb|"},
    {"NextLineIsCrLf", 4, 3, "ab\x1b" "Ecd", "ab  |cd_ |    |"},
    {"InsertAndDeleteLinesInTheRegion", 3, 4, "111\r\n222\r\n333\r\n444\x1b[2;1H\x1b[L",
     "111|   |222|333|"},
    {"DeleteLineMovesUpFromBelow", 3, 4, "111\r\n222\r\n333\r\n444\x1b[2;2H\x1b[2M",
     "111|444|   |   |"},
    {"InsertAndDeleteCharacters", 6, 1, "abcdef\x1b[1;2H\x1b[2@\x1b[1;5H\x1b[P", "a  bd |"},
    {"EraseCharactersLeavesTheCursor", 6, 1, "abcdef\x1b[1;2H\x1b[3X", "a   ef|"},
    {"TabsEveryEightColumnsAndSetOnes", 20, 2, "a\tb\r\n\x1b[3g\x1b[2;5H\x1bH\r\tc",
     "a       b           |    c_              |"},
    {"SaveAndRestoreTheCursor", 6, 2, "ab\x1b" "7\x1b[2;5Hx\x1b" "8y\x1b[s\x1b[2;1Hz\x1b[uw",
     "abyw  |z   x |"},
    {"OriginModeCountsFromTheRegion", 4, 4, "\x1b[2;3r\x1b[?6h\x1b[1;1HA\x1b[9;1HB\x1b[?6l",
     "_   |A   |B   |    |"},
    {"ControlsInsideASequenceStillAct", 6, 2, "\x1b[2\r;3HX", "      |  X   |"},
    {"OscAndDcsStringsAreSkipped", 8, 1,
     "a\x1b]0;a title here\x07" "b\x1b]2;more\x1b\\c\x1bPq#0;2;0;0;0#1!10~\x1b\\d", "abcd_   |"},
    {"CancelEndsASequence", 6, 1, "\x1b[1\x18" "2X", "2X_   |"},
    {"UnknownSequencesDrawNothing", 6, 1, "\x1b[>1c\x1b[6n\x1b[ q\x1b=\x1b>\x1b#8a", "a_    |"},
    {"Utf8DrawsItsCp437Glyph", 6, 1, "caf\xc3\xa9 \xe2\x94\x80", "caf\x82 \xc4|"},
    {"Utf8WithoutAGlyphIsAQuestionMark", 4, 1, "\xe2\x82\xac!", "?!_ |"},
    {"WideCharactersTakeTwoColumns", 6, 1, "\xe4\xb8\xad" "a", "? a_  |"},
    {"BytesThatAreNotUtf8AreCp437", 6, 1, "\xb0\xb1\xb2\xc9x", "\xb0\xb1\xb2\xc9x_|"},
    {"CombiningMarksTakeNoColumn", 4, 1, "e\xcc\x81x", "ex_ |"},
    {"LineDrawingSet", 5, 1, "\x1b(0lqk\x1b(Bq", "\xda\xc4\xbfq_|"},
    {"ShiftOutUsesG1", 4, 1, "\x1b)0\x0eq\x0fq", "\xc4q_ |"},
    {"AlternateScreenComesBackWithTheCursor", 4, 2,
     "main\x1b[2;2H\x1b[?1049halt\x1b[?1049lX", "main| X_ |"},
    {"RepeatDrawsTheLastCharacterAgain", 8, 1, "ab\x1b[3bc", "abbbbc_ |"},
    {"RepeatWrapsAsTheCharacterWould", 4, 2, "xy\x1b[4b", "xyyy|yy_ |"},
    {"HiddenCursorIsNotShown", 3, 1, "\x1b[?25l", "   |"},
    {"ResetClearsEverything", 3, 1, "abc\x1b[31m\x1b" "c", "_  |"},
};

class VtGolden : public testing::TestWithParam<Golden> {};

TEST_P(VtGolden, DrawsWhatATerminalShows) {
  const Golden &g = GetParam();
  vt_reset(g.cols, g.rows, true);
  feed(g.input);
  std::string expected = g.screen;
  std::string seen = dump();
  // '_' marks the cursor only where the golden text says so.
  for (size_t i = 0; i < seen.size() && i < expected.size(); i++)
    if (seen[i] == '_' && expected[i] == ' ') seen[i] = ' ';
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Screens, VtGolden, testing::ValuesIn(GOLDEN),
                         [](const testing::TestParamInfo<Golden> &info) {
                           return std::string(info.param.name);
                         });

TEST(Vt, ColoursBecomePcAttributes) {
  vt_reset(8, 1, true);
  feed("\x1b[31ma\x1b[1;44mb\x1b[0;7mc\x1b[0;5;93;41md\x1b[0;38;5;12;48;5;200me\x1b[0m\x1b[42m\x1b[K");
  EXPECT_EQ(attr_at(0, 0), 0x04);  // red is the PC's 4
  EXPECT_EQ(attr_at(0, 1), 0x1C);  // bold red on blue
  EXPECT_EQ(attr_at(0, 2), 0x70);  // reverse of the default
  EXPECT_EQ(attr_at(0, 3), 0xCE);  // blinking bright yellow on red
  EXPECT_EQ(attr_at(0, 4), 0x09);  // 256-colour 12 is bright blue; 200 has no PC colour
  EXPECT_EQ(attr_at(0, 5), 0x27);  // erased with the pen's background
}

TEST(Vt, CodePageLineTakesEveryByteAsCp437) {
  vt_reset(4, 1, false);
  feed("\xc3\xa9\xc4\xb3");
  EXPECT_EQ(dump(), "\xc3\xa9\xc4\xb3|");
}

TEST(Vt, AUtf8CharacterSplitAcrossFeedsIsJoined) {
  vt_reset(4, 1, true);
  feed("\xe2\x94");
  feed("\x80x");
  EXPECT_EQ(dump().substr(0, 2), "\xc4x");
}

TEST(Vt, ResizeKeepsWhatFitsAndTheCursorOnScreen) {
  vt_reset(6, 3, true);
  feed("abcdef\r\nghijkl\r\nmnop");
  vt_resize(4, 2);
  VtView v = vt_view();
  EXPECT_EQ(v.cols, 4);
  EXPECT_EQ(v.rows, 2);
  EXPECT_EQ(v.cursorRow, 1) << "the cursor stays on the screen where it was";
  EXPECT_EQ(v.cursorCol, 3);
  EXPECT_EQ(dump(), "abcd|ghij|");
  vt_resize(5, 3);
  feed("\x1b[3;5HZ");
  EXPECT_EQ(dump(), "abcd |ghij |    Z|");
}

TEST(Vt, SizesAreClampedToWhatIsFollowed) {
  vt_reset(1000, 0, true);
  VtView v = vt_view();
  EXPECT_EQ(v.cols, VT_COLS_MAX);
  EXPECT_EQ(v.rows, 1);
  feed("\x1b[999;999HX\x1b[99999999999999999999C\x1b[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;1m");
  EXPECT_EQ(uint8_t(vt_view().cells[VT_COLS_MAX - 1]), 'X');
}

// --- against libvterm ------------------------------------------------------------------

class Reference {
 public:
  Reference(int cols, int rows) : vt_(vterm_new(rows, cols)), rows_(rows), cols_(cols) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~Reference() { vterm_free(vt_); }
  Reference(const Reference &) = delete;
  Reference &operator=(const Reference &) = delete;
  void feed(const std::string &bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // The cell as the model stores it.
  uint16_t cell(int row, int col) const {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    uint32_t cp = c.chars[0] == 0 || c.chars[0] == uint32_t(-1) ? ' ' : c.chars[0];
    int ch = cp < 0x80 ? int(cp) : cp437_from_unicode(cp);
    if (ch < 0) ch = '?';
    static const uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? 7 : c.fg.indexed.idx;
    int bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? 0 : c.bg.indexed.idx;
    if (c.attrs.reverse) std::swap(fg, bg);
    int attr = pc[fg & 7] | pc[bg & 7] << 4;
    if ((fg & 8) || c.attrs.bold) attr |= 0x08;
    if (c.attrs.blink) attr |= 0x80;
    return uint16_t(ch | attr << 8);
  }
  void cursor(int *row, int *col) const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    *row = pos.row;
    *col = pos.col;
  }

 private:
  VTerm *vt_;
  VTermScreen *screen_;
  int rows_, cols_;
};

// Text, controls and the sequences the model follows, with parameters
// that often fall outside the screen. Left out, as libvterm differs from
// the terminals callers use: SCOSC and SCORC (ESC[s, ESC[u), which
// libvterm ignores; text mixing UTF-8 into the DEC line-drawing set,
// which it reads past the set; and autowrap off (ESC[?7l, in the golden
// screens), which libvterm still wraps at once after a pending wrap; and
// REP, which libvterm stops at the end of the line (the terminals callers
// use repeat as if the character were sent again, wrapping as it goes). Each stream starts with DECSC, since
// libvterm restores a cursor never saved with a pen of colour 0.
std::string random_stream(std::mt19937 &rng, int cols, int rows, size_t pieces) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto num = [&](int most) { return std::to_string(pick(most + 3)); };
  static const char *const text[] = {"hello", "x", "The quick brown fox", "  ", "#####",
                                     "\xc3\xa9", "\xe2\x94\x80\xe2\x94\x82", "\xe2\x96\x88",
                                     "\xc2\xb0", "0123456789"};
  static const char *const simple[] = {"\r", "\n", "\b", "\t", "\r\n", "\x1b" "7", "\x1b" "8",
                                       "\x1b" "D", "\x1b" "M", "\x1b" "E",
                                       "\x1b[?6h", "\x1b[?6l", "\x1b[?7h",
                                       "\x1b[?25l", "\x1b[?25h", "\x1b[r", "\x1b" "H",
                                       "\x1b[g", "\x1b[3g", "\x1b]0;title\x07",
                                       "\x1b[?1049h", "\x1b[?1049l", "\x1b(0lqqk\x1b(B"};
  static const char finals[] = "ABCDEFGHfJKLMP@XdSTmIZ`ae";
  std::string out;
  for (size_t i = 0; i < pieces; i++) {
    int kind = pick(10);
    if (kind < 4) {
      out += text[pick(int(sizeof text / sizeof *text))];
    } else if (kind < 6) {
      out += simple[pick(int(sizeof simple / sizeof *simple))];
    } else if (kind < 7) {
      // A bottom of 0 is the whole screen here and no region in libvterm.
      out += "\x1b[" + num(rows) + ";" + std::to_string(pick(rows + 2) + 1) + "r";
    } else if (kind < 8) {
      static const int sgr[] = {0, 1, 5, 7, 22, 25, 27, 31, 32, 34, 37, 39, 40, 43, 46, 49, 91, 96, 101};
      out += "\x1b[" + std::to_string(sgr[pick(int(sizeof sgr / sizeof *sgr))]) + "m";
    } else {
      char f = finals[pick(int(sizeof finals - 1))];
      if (f == 'm') continue;
      int most = f == 'H' || f == 'f' || f == 'd' ? rows : cols;
      std::string p = pick(4) == 0 ? "" : num(most);
      if (f == 'H' || f == 'f') p += ";" + num(cols);
      if (f == 'J' || f == 'K') p = std::to_string(pick(3));
      out += "\x1b[" + p + f;
    }
  }
  return out;
}

std::string compare(const Reference &ref, int cols, int rows) {
  VtView v = vt_view();
  std::string report;
  int shown = 0;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) {
      uint16_t ours = v.cells[r * cols + c], theirs = ref.cell(r, c);
      // A blank's foreground cannot be seen.
      bool blank = (theirs & 0xFF) == ' ' && (ours & 0xFF) == ' ';
      if ((blank ? (ours & 0x70FF) == (theirs & 0x70FF) : ours == theirs) || shown++ >= 6)
        continue;
      char line[96];
      snprintf(line, sizeof line, "  row %d col %d: model %04X libvterm %04X\n", r, c, ours,
               theirs);
      report += line;
    }
  int row, col;
  ref.cursor(&row, &col);
  if (v.cursorRow >= 0 && (v.cursorRow != row || v.cursorCol != col))
    report += "  cursor: model " + std::to_string(v.cursorRow) + "," +
              std::to_string(v.cursorCol) + " libvterm " + std::to_string(row) + "," +
              std::to_string(col) + "\n";
  return report;
}

struct Size {
  int cols, rows;
};

class VtAgainstLibvterm : public testing::TestWithParam<Size> {};

TEST_P(VtAgainstLibvterm, EveryCellAndTheCursorAgreeAlongTheWay) {
  const Size s = GetParam();
  for (unsigned seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed * 7919u + unsigned(s.cols));
    Reference ref(s.cols, s.rows);
    vt_reset(s.cols, s.rows, true);
    std::string done = "\x1b" "7";
    ref.feed(done);
    feed(done);
    for (int step = 0; step < 60; step++) {
      std::string piece = random_stream(rng, s.cols, s.rows, 8);
      done += piece;
      ref.feed(piece);
      feed(piece);
      std::string diff = compare(ref, s.cols, s.rows);
      if (!diff.empty()) {
        std::string shownInput;
        for (unsigned char ch : done.substr(done.size() > 300 ? done.size() - 300 : 0))
          shownInput += ch == 0x1b ? std::string("\\e") : ch < 0x20 ? "\\x" + std::to_string(ch) : std::string(1, char(ch));
        FAIL() << "seed " << seed << " step " << step << "\n" << diff << "after ..." << shownInput;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CallerSizes, VtAgainstLibvterm,
                         testing::Values(Size{100, 30}, Size{132, 43}, Size{80, 25}, Size{13, 7}),
                         [](const testing::TestParamInfo<Size> &info) {
                           return std::to_string(info.param.cols) + "x" +
                                  std::to_string(info.param.rows);
                         });

}  // namespace
