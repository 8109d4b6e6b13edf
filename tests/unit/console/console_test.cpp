// The direct-video console: where bytes land in the page, when the window
// scrolls, and the status row that ordinary output never reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_fixture.h"

TEST_F(ConsoleTest, FreshConsoleDrawsAtRowOneInLightGrey) {
  uint16_t status = cell(0, 0);
  con_putc('X');
  EXPECT_EQ(cell(1, 0), 0x0758);
  EXPECT_EQ(cursorOffset, 162);
  EXPECT_EQ(cell(0, 0), status);
}

TEST_F(ConsoleTest, EightyCharactersRunOnToTheNextRow) {
  con_set_cursor(0, 5);
  con_puts(std::string(80, 'x').c_str());
  EXPECT_EQ(con_cursor_row(), 6);
  EXPECT_EQ(con_cursor_col(), 0);
  EXPECT_EQ(row_text(5), std::string(80, 'x'));
}

TEST_F(ConsoleTest, LastCellLeavesScrollPendingUntilTheNextCharacter) {
  fill_rows();
  place_cursor(3998);  // row 24, column 79
  con_putc('z');
  EXPECT_EQ(cursorOffset, 4000);
  EXPECT_EQ(ch(1, 0), 'A') << "nothing scrolls on the last cell";
  EXPECT_EQ(ch(24, 79), 'z');

  set_text(0x1E);
  con_putc('n');
  EXPECT_EQ(ch(1, 0), 'B');
  EXPECT_EQ(ch(23, 79), 'z');
  EXPECT_EQ(cell(24, 0), 0x1E6E);
  EXPECT_EQ(cell(24, 1), 0x1E20) << "the new bottom row is blank in textAttr";
  EXPECT_EQ(cursorOffset, 3842);
}

// One control byte from a given cursor: where the cursor ends and whether
// the window moved.
struct ControlCase {
  const char *name;
  uint16_t from;
  uint8_t byte;
  uint16_t to;
  bool scrolls;
  bool draws;
};

class ConsoleControl : public ConsoleTest,
                       public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ConsoleControl, MovesAndScrollsAsThePcDoes) {
  const ControlCase &c = GetParam();
  fill_rows();
  place_cursor(c.from);
  unsigned bells = video_bell_count();
  con_putc(c.byte);
  EXPECT_EQ(cursorOffset, c.to);
  EXPECT_EQ(ch(1, 0), c.scrolls ? 'B' : 'A');
  if (c.draws) {
    int drawnAt = (c.from >= 4000 ? 3840 : c.from) / 2;
    EXPECT_EQ(video_page[drawnAt], uint16_t(c.byte | 0x07 << 8));
  }
  EXPECT_EQ(video_bell_count() - bells, c.byte == 7 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ConsoleControl,
    ::testing::Values(
        ControlCase{"LfKeepsColumn", 160 + 10, 0x0A, 320 + 10, false, false},
        ControlCase{"LfOnRow23", 23 * 160 + 6, 0x0A, 24 * 160 + 6, false, false},
        ControlCase{"LfOnRow24Scrolls", 24 * 160 + 14, 0x0A, 24 * 160 + 14, true, false},
        ControlCase{"LfAtPendingScrolls", 4000, 0x0A, 4000, true, false},
        ControlCase{"CrToColumnZero", 3 * 160 + 24, 0x0D, 3 * 160, false, false},
        ControlCase{"CrAtPendingStays", 4000, 0x0D, 4000, false, false},
        ControlCase{"BelDrawsNothing", 5 * 160 + 8, 0x07, 5 * 160 + 8, false, false},
        ControlCase{"BackspaceIsAGlyph", 5 * 160 + 8, 0x08, 5 * 160 + 10, false, true},
        ControlCase{"TabIsAGlyph", 5 * 160 + 8, 0x09, 5 * 160 + 10, false, true},
        ControlCase{"NulIsAGlyph", 5 * 160 + 8, 0x00, 5 * 160 + 10, false, true},
        ControlCase{"GlyphAtPendingScrolls", 4000, 0x01, 3842, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, BelDoesNotChangeAnyCell) {
  fill_rows();
  uint16_t before[2000];
  memcpy(before, video_page, sizeof before);
  con_putc(7);
  EXPECT_EQ(memcmp(before, video_page, sizeof before), 0);
}

TEST_F(ConsoleTest, CrLfAtPendingScrollsOnceAndFullLineThenCrLfLeavesABlankRow) {
  fill_rows();
  place_cursor(24 * 160);
  con_puts(std::string(80, 'q').c_str());
  con_puts("\r\nok");
  EXPECT_EQ(row_text(22), std::string(80, 'q'));
  EXPECT_EQ(row_text(23), "");
  EXPECT_EQ(row_text(24), "ok");
  EXPECT_EQ(ch(1, 0), 'C') << "two scrolls";
}

TEST_F(ConsoleTest, FormFeedClearsTheWindowOnlyInTextAttr) {
  status_write(0, "STATUS");
  fill_rows();
  place_cursor(2000);
  set_text(0x1F);
  con_putc(0x0C);
  EXPECT_EQ(row_text(0), "STATUS");
  for (int row = 1; row <= 24; row++) EXPECT_TRUE(row_is(row, 0x1F20)) << "row " << row;
  EXPECT_EQ(cursorOffset, 160);
}

TEST_F(ConsoleTest, PutsMatchesPutcByteByByte) {
  const char *text = "plain \x1b[1;33;44mcolour\x1b[0m\r\nnext\x1b[5;10Hthere\x0c!\x1b[K";
  con_puts(text);
  uint16_t viaPuts[2000];
  memcpy(viaPuts, video_page, sizeof viaPuts);
  uint16_t putsCursor = cursorOffset;
  uint8_t putsAttr = textAttr;

  SetUp();
  put(text);
  EXPECT_EQ(memcmp(viaPuts, video_page, sizeof viaPuts), 0);
  EXPECT_EQ(cursorOffset, putsCursor);
  EXPECT_EQ(textAttr, putsAttr);
}

TEST_F(ConsoleTest, ColourSequenceTakesEffectForTheRestOfTheString) {
  con_puts("a\x1b[1;31mb");
  EXPECT_EQ(cell(1, 0), 0x0761);
  EXPECT_EQ(cell(1, 1), 0x0C62);
}

TEST_F(ConsoleTest, StatusWriteClipsAtColumn79AndNeverReachesRowOne) {
  fill_rows();
  status_write(55, "abcdefghijklmnopqrstuvwxyz0123");
  EXPECT_EQ(cell(0, 55), 0x3061);
  EXPECT_EQ(cell(0, 79), 0x3079) << "the 25th character";
  EXPECT_TRUE(row_is(1, 0x0741)) << "row 1 untouched";
  EXPECT_EQ(cursorOffset, 160);
}

TEST_F(ConsoleTest, StatusWriteStoresControlBytesWithoutInterpreting) {
  status_write(0, "\x1b[2J\x07\x0a");
  EXPECT_EQ(cell(0, 0), 0x301B);
  EXPECT_EQ(cell(0, 3), 0x304A);
  EXPECT_EQ(cell(0, 4), 0x3007);
  EXPECT_EQ(cell(0, 5), 0x300A);
  EXPECT_EQ(ansiState, 0);
  EXPECT_EQ(video_bell_count(), 0u);
}

TEST_F(ConsoleTest, StatusWriteFromOutsideTheRowWritesOnlyInsideIt) {
  fill_rows();
  status_clear();
  status_write(80, "xyz");
  status_write(200, "xyz");
  EXPECT_TRUE(row_is(0, 0x3020));
  status_write(-2, "abcd");
  EXPECT_EQ(cell(0, 0), 0x3063);
  EXPECT_EQ(cell(0, 1), 0x3064);
  EXPECT_EQ(cell(0, 2), 0x3020);
  EXPECT_TRUE(row_is(1, 0x0741));
}

TEST_F(ConsoleTest, StatusClearBlanksRowZeroInStatusAttr) {
  con_set_status_attr(15, 1);
  status_clear();
  EXPECT_TRUE(row_is(0, 0x1F20));
  EXPECT_TRUE(row_is(1, 0x0720));
}

TEST_F(ConsoleTest, CaptureLineTakesTheTextLeftOfTheCursor) {
  fill_rows();
  con_set_cursor(12, 3);
  EXPECT_STREQ(con_capture_line(), "CCCCCCCCCCCC");
  con_set_cursor(0, 3);
  EXPECT_STREQ(con_capture_line(), "");
  con_set_cursor(79, 24);
  EXPECT_EQ(strlen(con_capture_line()), 79u);
  place_cursor(4000);
  EXPECT_STREQ(con_capture_line(), "") << "the pending-scroll row lies below the page";
}

TEST_F(ConsoleTest, SetCursorPlacesBothCursors) {
  con_set_cursor(9, 5);
  EXPECT_EQ(cursorOffset, 818);
  EXPECT_EQ(video_cursor_row(), 5);
  EXPECT_EQ(video_cursor_col(), 9);
  con_putc('#');
  EXPECT_EQ(cell(5, 9), 0x0723);
  EXPECT_EQ(video_cursor_col(), 9) << "writers leave the hardware cursor alone";
}

TEST_F(ConsoleTest, SetCursorOutsideTheWindowStaysOnThePage) {
  struct {
    int column, row;
    uint16_t offset;
  } cases[] = {
      {5, 0, 160},       // the status row is not the console's
      {0, 200, 4000},    // far below the page
      {300, 24, 3928},   // only the low 8 bits count: column 44
      {85, 3, 650},      // a column past 79 runs on into the next row
      {-1, 24, 4000},    // -1 is column 255, which runs past the last cell
  };
  for (const auto &c : cases) {
    con_set_cursor(c.column, c.row);
    EXPECT_EQ(cursorOffset, c.offset) << c.column << "," << c.row;
  }
}

TEST_F(ConsoleTest, AttributeSettersDropBlink) {
  con_set_text_attr(14, 9);
  EXPECT_EQ(textAttr, 0x1E);
  con_set_status_attr(0x1F, 0xF);
  EXPECT_EQ(statusAttr, 0x7F);
}

// The cursor is the console's own: whatever row and column it is set to,
// from the status row to far past the page, no writer reaches a cell
// outside rows 1-24.
TEST_F(ConsoleTest, WritersStayInTheWindowWhereverTheCursorIsSet) {
  status_write(0, "KEEP");
  const struct {
    int column, row;
  } places[] = {{0, 0},    {79, 0},   {-1, -1}, {0, 25},
                {80, 24},  {255, 255}, {300, -300}, {79, 24}};
  for (const auto &place : places) {
    con_set_cursor(place.column, place.row);
    con_puts("ab\n\r\x1b[K");
    EXPECT_GE(cursorOffset, 160) << place.column << "," << place.row;
    EXPECT_LE(cursorOffset, 4000) << place.column << "," << place.row;
    EXPECT_EQ(cursorOffset % 2, 0) << place.column << "," << place.row;
    con_set_cursor(place.column, place.row);
    con_capture_line();
  }
  EXPECT_EQ(row_text(0).substr(0, 4), "KEEP");
}
