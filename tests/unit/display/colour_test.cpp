// The "@X" colour-code translator in process, on the test machine with the
// serial driver installed: what the caller receives, what the translator
// remembers, and what the local screen shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "display/display.h"
#include "host/test/test_host.h"
#include "io/io.h"
#include "machine/cpu.h"
#include "door_state.h"
#include "machine/uart.h"
#include "machine/video.h"
#include "serial/com.h"
#include "session/session.h"

namespace {

const std::string ESC = "\x1b";

class ColourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door_power_on();
    ASSERT_TRUE(door_remote_call(false));
  }
  void TearDown() override { com_remove(); }

  // Everything the caller has received so far, once the ring and the UART
  // have both run dry.
  static std::string caller() {
    while (com_view().txCount != 0 ||
           uart_registers(0).lsr != (UART_LSR_THRE | UART_LSR_TEMT))
      cpu_idle();
    return testhost::caller_output(0);
  }
};

struct Text {
  const char *text;
  const char *seen;  // what the caller has received after this text
};

struct TranslatorCase {
  const char *name;
  bool ansi;
  std::vector<Text> texts;  // each through its own colour_puts
  const char *code;         // CurrentColourCode afterwards
  int blink;                // colourBlink afterwards
  int state;                // colourState afterwards
};

class Translator : public ColourTest,
                   public ::testing::WithParamInterface<TranslatorCase> {};

TEST_P(Translator, SendsAndRemembers) {
  const TranslatorCase &c = GetParam();
  call_set_ansi(c.ansi ? 1 : 0);
  for (const Text &t : c.texts) {
    colour_puts(t.text);
    EXPECT_EQ(caller(), t.seen) << "after " << t.text;
  }
  EXPECT_STREQ(CurrentColourCode, c.code);
  EXPECT_EQ(colourBlink, c.blink);
  EXPECT_EQ(colourState, c.state);
}

const TranslatorCase TRANSLATOR_CASES[] = {
    {"AtHeldUntilTheNextCharacter", true, {{"a@", "a"}, {"b", "a@b"}}, "@X07", 0, 0},
    {"LowerCaseXIsNoCode", true, {{"@x07", "@x07"}}, "@X07", 0, 0},
    {"DoubledAtThenCode", true, {{"@@X1F", "@\x1b[0;44;1;37m"}}, "@X1F", 0, 0},
    {"LightGreyOnBlack", true, {{"@X07", "\x1b[0;40;37m"}}, "@X07", 0, 0},
    {"BrightOnRed", true, {{"@X4E", "\x1b[0;41;1;33m"}}, "@X4E", 0, 0},
    {"BlinkingYellowOnBlue", true, {{"@X9E", "\x1b[0;44;1;33m\x1b[5m"}}, "@X9E", 1, 0},
    {"BlinkingWhiteOnBlack", true, {{"@X8F", "\x1b[0;40;1;37m\x1b[5m"}}, "@X8F", 1, 0},
    {"LowerCaseBackgroundBlinks",
     true,
     {{"@X1F", "\x1b[0;44;1;37m"}, {"@Xf1", "\x1b[0;44;1;37m\x1b[0;47;34m\x1b[5m"}},
     "@Xf1", 1, 0},
    {"AtAtA", true, {{"@@a", "@@a"}}, "@X07", 0, 0},
    {"ThreeAtsAndASpace", true, {{"@@@ ", "@@@ "}}, "@X07", 0, 0},
    {"CodeSplitAcrossThreeTexts",
     true,
     {{"x@", "x"}, {"X1", "x\x1b[0;44;"}, {"Fy", "x\x1b[0;44;1;37my"}},
     "@X1F", 0, 0},
    {"TrailingAtThenAt", true, {{"ab@", "ab"}, {"@", "ab@"}, {"c", "ab@@c"}}, "@X07", 0, 0},
    {"TrailingAtThenX", true, {{"ab@", "ab"}, {"X", "ab"}}, "@X07", 0, 2},
    {"WithoutAnsiCodesVanish", false, {{"Hello @X1FWorld", "Hello World"}}, "@X1F", 0, 0},
    {"WithoutAnsiBlinkStillTaken", false, {{"@X9E!", "!"}}, "@X9E", 1, 0},
    {"EscSequencePassesThrough", true, {{"\x1b[5m", "\x1b[5m"}}, "@X07", 0, 0},
    // Digit positions take whatever comes, at-signs included.
    {"AtSignsAsDigits", true, {{"@X@@a", "a"}}, "@X@@", 0, 0},
    // A background that is no digit: nothing at all goes out, and the blink
    // of the code before stays.
    {"InvalidBackgroundSendsNothing",
     true,
     {{"@X8F", "\x1b[0;40;1;37m\x1b[5m"}, {"@XG1z", "\x1b[0;40;1;37m\x1b[5mz"}},
     "@XG1", 1, 0},
    {"InvalidBackgroundAndForeground", true, {{"@X\x1b\x07q", "q"}}, "@X\x1b\x07", 0, 0},
    // A valid background whose foreground is no digit is closed in light
    // grey, so the caller's terminal is never left inside a sequence.
    {"InvalidForegroundClosesInGrey", true, {{"@X1Zok", "\x1b[0;44;37mok"}}, "@X1Z", 0, 0},
    {"InvalidForegroundKeepsBlink",
     true,
     {{"@XC-ok", "\x1b[0;41;37m\x1b[5mok"}},
     "@XC-", 1, 0},
    {"InvalidForegroundWithoutAnsi", false, {{"@X1Zok", "ok"}}, "@X1Z", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Codes, Translator, ::testing::ValuesIn(TRANSLATOR_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The same codes drive the local screen through the console's interpreter,
// and only for a caller who takes ANSI.
struct ScreenCase {
  const char *name;
  bool ansi;
  const char *text;
  uint8_t attr;  // of the first cell, where the 'A' lands
};

class LocalScreen : public ColourTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(LocalScreen, CellAttributeFollowsTheCode) {
  const ScreenCase &c = GetParam();
  call_set_ansi(c.ansi ? 1 : 0);
  colour_puts(c.text);
  EXPECT_EQ(video_page[80] & 0xFF, 'A');
  EXPECT_EQ(video_page[80] >> 8, c.attr);
  EXPECT_EQ(cursorOffset, 162);
}

INSTANTIATE_TEST_SUITE_P(Codes, LocalScreen,
                         ::testing::Values(ScreenCase{"BrightWhiteOnBlue", true, "@X1FA", 0x1F},
                                           ScreenCase{"BlinkYellowOnBlue", true, "@X9EA", 0x9E},
                                           ScreenCase{"GreyAfterBadForeground", true, "@X4ZA", 0x47},
                                           ScreenCase{"NoAnsiNoColour", false, "@X1FA", 0x07}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every hexadecimal digit in both places of a code: as the background (on
// a light grey foreground) and as the foreground (on black), what the
// caller receives and the attribute the local screen takes. A background
// of 8 to F blinks; a foreground of 8 to F is bright.
struct DigitCase {
  const char *name;
  char digit;
  const char *asBackground;  // for "@X" digit "7"
  const char *asForeground;  // for "@X0" digit
};

class ColourDigits : public ColourTest, public ::testing::WithParamInterface<DigitCase> {};

TEST_P(ColourDigits, BothPlaces) {
  const DigitCase &c = GetParam();
  int value = c.digit <= '9' ? c.digit - '0' : (c.digit | 0x20) - 'a' + 10;
  call_set_ansi(1);
  colour_puts((std::string("@X") + c.digit + "7A").c_str());
  std::string background = caller();
  EXPECT_EQ(background, std::string(c.asBackground) + "A");
  colour_puts((std::string("@X0") + c.digit + "B").c_str());
  EXPECT_EQ(caller().substr(background.size()), std::string(c.asForeground) + "B");
  EXPECT_EQ(video_page[80] >> 8, value << 4 | 7) << "background " << c.digit;
  EXPECT_EQ(video_page[81] >> 8, value) << "foreground " << c.digit;
}

const DigitCase DIGIT_CASES[] = {
    {"Digit0", '0', "\x1b[0;40;37m", "\x1b[0;40;30m"},
    {"Digit1", '1', "\x1b[0;44;37m", "\x1b[0;40;34m"},
    {"Digit2", '2', "\x1b[0;42;37m", "\x1b[0;40;32m"},
    {"Digit3", '3', "\x1b[0;46;37m", "\x1b[0;40;36m"},
    {"Digit4", '4', "\x1b[0;41;37m", "\x1b[0;40;31m"},
    {"Digit5", '5', "\x1b[0;45;37m", "\x1b[0;40;35m"},
    {"Digit6", '6', "\x1b[0;43;37m", "\x1b[0;40;33m"},
    {"Digit7", '7', "\x1b[0;47;37m", "\x1b[0;40;37m"},
    {"Digit8", '8', "\x1b[0;40;37m\x1b[5m", "\x1b[0;40;1;30m"},
    {"Digit9", '9', "\x1b[0;44;37m\x1b[5m", "\x1b[0;40;1;34m"},
    {"UpperA", 'A', "\x1b[0;42;37m\x1b[5m", "\x1b[0;40;1;32m"},
    {"Lowera", 'a', "\x1b[0;42;37m\x1b[5m", "\x1b[0;40;1;32m"},
    {"UpperB", 'B', "\x1b[0;46;37m\x1b[5m", "\x1b[0;40;1;36m"},
    {"Lowerb", 'b', "\x1b[0;46;37m\x1b[5m", "\x1b[0;40;1;36m"},
    {"UpperC", 'C', "\x1b[0;41;37m\x1b[5m", "\x1b[0;40;1;31m"},
    {"Lowerc", 'c', "\x1b[0;41;37m\x1b[5m", "\x1b[0;40;1;31m"},
    {"UpperD", 'D', "\x1b[0;45;37m\x1b[5m", "\x1b[0;40;1;35m"},
    {"Lowerd", 'd', "\x1b[0;45;37m\x1b[5m", "\x1b[0;40;1;35m"},
    {"UpperE", 'E', "\x1b[0;43;37m\x1b[5m", "\x1b[0;40;1;33m"},
    {"Lowere", 'e', "\x1b[0;43;37m\x1b[5m", "\x1b[0;40;1;33m"},
    {"UpperF", 'F', "\x1b[0;47;37m\x1b[5m", "\x1b[0;40;1;37m"},
    {"Lowerf", 'f', "\x1b[0;47;37m\x1b[5m", "\x1b[0;40;1;37m"},
};

INSTANTIATE_TEST_SUITE_P(Codes, ColourDigits, ::testing::ValuesIn(DIGIT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A DEL in the text is a backspace for both sides; locally it erases.
TEST_F(ColourTest, DelIsABackspaceOnBothSides) {
  call_set_ansi(1);
  colour_puts("ab\x7f" "c");
  EXPECT_EQ(caller(), "ab\bc");
  EXPECT_EQ(video_page[80] & 0xFF, 'a');
  EXPECT_EQ(video_page[81] & 0xFF, 'c');
  EXPECT_EQ(cursorOffset, 164);
}

}  // namespace
