// The ANSI interpreter in front of the console: colours, cursor moves,
// erases, and what happens to sequences it does not know.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_fixture.h"

struct SgrCase {
  uint8_t fromAttr;
  uint8_t fromBright;
  const char *sequence;  // after ESC
  uint8_t attr;
  uint8_t bright;
};

class AnsiSgr : public ConsoleTest, public ::testing::WithParamInterface<SgrCase> {};

TEST_P(AnsiSgr, SetsTextAttrAndBrightFlag) {
  const SgrCase &c = GetParam();
  set_text(c.fromAttr, c.fromBright);
  con_puts((std::string("\x1b") + c.sequence).c_str());
  EXPECT_EQ(textAttr, c.attr) << c.sequence;
  EXPECT_EQ(brightFlag, c.bright) << c.sequence;
  EXPECT_EQ(cursorOffset, 160) << "nothing drawn";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnsiSgr,
    ::testing::Values(
        SgrCase{0x4E, 0x08, "[m", 0x07, 0},  // no digits is one parameter, 0
        SgrCase{0x4E, 0x08, "[0m", 0x07, 0},
        SgrCase{0x07, 0, "[1;31m", 0x0C, 0x08},
        SgrCase{0x0C, 0x08, "[32m", 0x0A, 0x08},  // bright lasts
        SgrCase{0x0C, 0x08, "[0;32m", 0x02, 0},
        SgrCase{0x0F, 0, "[32m", 0x02, 0},  // bright comes from the flag only
        SgrCase{0x07, 0, "[44m", 0x17, 0},
        SgrCase{0x17, 0, "[5m", 0x97, 0},
        SgrCase{0x9E, 0x08, "[41m", 0xCE, 0x08},  // background keeps blink and foreground
        SgrCase{0x1E, 0, "[7m", 0x70, 0},
        SgrCase{0x1E, 0, "[8m", 0x00, 0},
        SgrCase{0x1E, 0, "[22m", 0x70, 0},
        SgrCase{0x1E, 0, "[9m", 0x70, 0},
        SgrCase{0x1E, 0, "[29m", 0x70, 0},
        SgrCase{0x07, 0, "[4m", 0x01, 0},
        SgrCase{0x27, 0, "[2;3;6;38;39m", 0x27, 0},
        SgrCase{0x07, 0, "[1;50;31m", 0x0F, 0x08},  // 48 and above stops the rest
        SgrCase{0x07, 0, "[48;31m", 0x07, 0},
        SgrCase{0x07, 0, "[31;48m", 0x04, 0},
        SgrCase{0x07, 0, "[1;2;3;4;5;6;7;8;9m", 0x70, 0x08},  // ninth runs into the eighth: 89
        SgrCase{0x07, 0, "[65537m", 0x0F, 0x08},  // wraps to 1
        SgrCase{0x07, 0, "[65566m", 0x00, 0}),    // wraps to 30
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(ConsoleTest, ColourPairSplitOverTwoWritesAppliesOnlyAtTheFinalByte) {
  con_putc(0x1b);
  con_puts("[0;44;");
  EXPECT_EQ(textAttr, 0x07);
  con_puts("1;37m");
  EXPECT_EQ(textAttr, 0x1F);
}

struct MoveCase {
  const char *name;
  uint16_t from;
  const char *sequence;  // after ESC
  uint16_t to;
};

static constexpr uint16_t at(int row, int col) { return uint16_t(row * 160 + col * 2); }

class AnsiMove : public ConsoleTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(AnsiMove, EndsAtTheExpectedCell) {
  const MoveCase &c = GetParam();
  status_write(0, "STATUS");
  place_cursor(c.from);
  con_puts((std::string("\x1b") + c.sequence).c_str());
  EXPECT_EQ(cursorOffset, c.to);
  EXPECT_EQ(row_text(0), "STATUS");
  for (int row = 1; row <= 24; row++) EXPECT_TRUE(row_is(row, 0x0720)) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnsiMove,
    ::testing::Values(
        MoveCase{"HomeNoParameters", at(9, 9), "[H", at(1, 0)},
        MoveCase{"RowAndColumn", at(1, 0), "[10;20H", at(10, 19)},
        MoveCase{"RowOnly", at(1, 0), "[5H", at(5, 0)},
        MoveCase{"FIsH", at(1, 0), "[3;4f", at(3, 3)},
        MoveCase{"ZerosCountAsOne", at(9, 9), "[0;0H", at(1, 0)},
        MoveCase{"ColumnRunsOn", at(1, 0), "[3;85H", at(4, 4)},
        MoveCase{"Row24Column80", at(1, 0), "[24;80H", at(24, 79)},
        MoveCase{"PastLastCellParks", at(1, 0), "[24;81H", 4000},
        MoveCase{"Row25Parks", at(1, 0), "[25;1H", 4000},
        MoveCase{"Row25Column2Parks", at(1, 0), "[25;2H", 4000},
        MoveCase{"FarRowParks", at(1, 0), "[255;255H", 4000},
        MoveCase{"RowLow8Bits", at(1, 0), "[258;1H", at(2, 0)},
        MoveCase{"UpStopsAtRow1", at(1, 7), "[A", at(1, 7)},
        MoveCase{"UpZeroMovesOne", at(6, 7), "[0A", at(5, 7)},
        MoveCase{"UpMultipleOf256MovesNothing", at(6, 7), "[256A", at(6, 7)},
        MoveCase{"Up257MovesOne", at(6, 7), "[257A", at(5, 7)},
        MoveCase{"UpFromPending", 4000, "[A", at(24, 0)},
        MoveCase{"DownStopsAtRow24", at(22, 3), "[5B", at(24, 3)},
        MoveCase{"RightStopsAtColumn80", at(4, 0), "[100C", at(4, 79)},
        MoveCase{"RightOnPendingRowParks", 4000, "[5C", 4000},
        MoveCase{"LeftStopsAtColumn1", at(4, 29), "[60D", at(4, 0)},
        MoveCase{"LeftTwo", at(4, 29), "[2D", at(4, 27)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ParkedCursorDrawsNextCharacterOnRow24AfterOneScroll) {
  fill_rows();
  con_puts("\x1b[30;1H*");
  EXPECT_EQ(ch(1, 0), 'B');
  EXPECT_EQ(ch(24, 0), '*');
  EXPECT_EQ(cursorOffset, at(24, 1));
}

struct EraseLineCase {
  uint16_t from;
  int firstBlank;  // column of row 5 from which cells are blank, 80 for none
};

TEST_F(ConsoleTest, EraseToEndOfLineBlanksFromTheCursorInTextAttr) {
  const EraseLineCase cases[] = {{at(5, 0), 0}, {at(5, 79), 79}, {at(5, 33), 33}};
  for (const EraseLineCase &c : cases) {
    fill_rows();
    set_text(0x2E);
    place_cursor(c.from);
    con_puts("\x1b[K");
    for (int col = 0; col < 80; col++) {
      uint16_t expected = col >= c.firstBlank ? 0x2E20 : uint16_t(0x0745);
      ASSERT_EQ(cell(5, col), expected) << "from column " << c.firstBlank << " at " << col;
    }
    EXPECT_EQ(ch(6, 0), 'F');
    EXPECT_EQ(cursorOffset, c.from);
  }
}

TEST_F(ConsoleTest, EraseLineIgnoresItsParameter) {
  fill_rows();
  place_cursor(at(7, 40));
  con_puts("\x1b[1K");
  EXPECT_EQ(ch(7, 39), 'G');
  EXPECT_EQ(ch(7, 40), ' ');
  place_cursor(at(8, 40));
  con_puts("\x1b[2K");
  EXPECT_EQ(ch(8, 39), 'H');
  EXPECT_EQ(ch(8, 79), ' ');
}

TEST_F(ConsoleTest, EraseLineAtPendingChangesNothing) {
  fill_rows();
  status_write(0, "STATUS");
  uint16_t before[2000];
  memcpy(before, video_page, sizeof before);
  place_cursor(4000);
  con_puts("\x1b[K");
  EXPECT_EQ(memcmp(before, video_page, sizeof before), 0);
  EXPECT_EQ(cursorOffset, 4000);
}

TEST_F(ConsoleTest, EraseDisplayClearsRows1To24AndHomes) {
  for (const char *sequence : {"\x1b[2J", "\x1b[J", "\x1b[1J"}) {
    status_write(0, "STATUS");
    fill_rows();
    set_text(0x1F);
    place_cursor(at(12, 40));
    con_puts(sequence);
    EXPECT_EQ(row_text(0), "STATUS");
    for (int row = 1; row <= 24; row++) ASSERT_TRUE(row_is(row, 0x1F20)) << row;
    EXPECT_EQ(cursorOffset, 160);
  }
}

TEST_F(ConsoleTest, SaveAndRestoreTheCursorPositionOnly) {
  con_puts("\x1b[u");
  EXPECT_EQ(cursorOffset, 160) << "restore before any save";
  con_puts("\x1b[6;11H\x1b[s\x1b[31mabc\r\n\x1b[u");
  EXPECT_EQ(cursorOffset, at(6, 10));
  EXPECT_EQ(textAttr, 0x04) << "the colour is not restored";
}

struct AbandonCase {
  const char *name;
  const char *input;
  const char *row1;  // what row 1 shows afterwards
  uint8_t attr;      // textAttr afterwards
};

class AnsiAbandon : public ConsoleTest, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AnsiAbandon, DrawsTheByteThatBrokeTheSequence) {
  const AbandonCase &c = GetParam();
  con_puts(c.input);
  EXPECT_EQ(row_text(1), c.row1);
  EXPECT_EQ(textAttr, c.attr);
  EXPECT_EQ(ansiState, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnsiAbandon,
    ::testing::Values(
        AbandonCase{"UnknownFinal", "\x1b[5Z", "Z", 0x07},
        AbandonCase{"NotABracket", "\x1bx", "x", 0x07},
        AbandonCase{"EscEscBracket", "\x1b\x1b[", "\x1b[", 0x07},
        AbandonCase{"LowerCaseFinal", "\x1b[31h", "h", 0x07},
        AbandonCase{"UpperCaseM", "\x1b[31M", "M", 0x07},
        AbandonCase{"PrivateMode", "\x1b[?7h", "?7h", 0x07},
        AbandonCase{"NewSequenceAfterAbandon", "\x1b[1\x1b[32mq", "\x1b[32mq", 0x07}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, CrAbandonsASequenceAndReturnsToColumnZero) {
  place_cursor(at(7, 30));
  con_puts("\x1b[12\r");
  EXPECT_EQ(cursorOffset, at(7, 0));
  EXPECT_EQ(ansiState, 0);
  con_puts("x");
  EXPECT_EQ(ch(7, 0), 'x');
}

TEST_F(ConsoleTest, UnfinishedSequenceSwallowsDigitsUntilAnotherByte) {
  con_puts("\x1b[12;34;56");
  EXPECT_EQ(cursorOffset, 160);
  EXPECT_EQ(ansiState, 2);
  con_puts("7;8H");
  EXPECT_EQ(cursorOffset, at(12, 33)) << "the sequence went on across writes";
}

TEST_F(ConsoleTest, ManySeparatorsStayInTheEighthParameter) {
  con_puts("\x1b[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;7");
  EXPECT_EQ(ansiParamIndex, 7);
  EXPECT_EQ(ansiParams[7], 7);
  con_puts("m");
  EXPECT_EQ(textAttr, 0x70);
}

// Every byte of a sequence fed by its own write gives the same page as the
// whole input in one write.
TEST_F(ConsoleTest, SequencesSplitAtEveryByteBehaveAsWhole) {
  const std::string input =
      "\x1b[2J\x1b[1;33;44mHi\x1b[3;70H\x1b[s123456789012\x1b[u\x1b[2A\x1b[K"
      "\x1b[0;35mx\x1b[5Zy\x1b\x1b[z\x1b[24;80Hwrap!";
  con_puts(input.c_str());
  uint16_t whole[2000];
  memcpy(whole, video_page, sizeof whole);
  uint16_t wholeCursor = cursorOffset;
  SetUp();
  put(input);
  EXPECT_EQ(memcmp(whole, video_page, sizeof whole), 0);
  EXPECT_EQ(cursorOffset, wholeCursor);
}
