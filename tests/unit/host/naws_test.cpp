// The two pieces a caller's size and a board's text pass through: the
// telnet window-size report and UTF-8 text shown in CP437.
#include <gtest/gtest.h>

#include <string>

#include "host/linux/text/naws.h"
#include "host/linux/text/utf8.h"

namespace {

struct NawsCase {
  const char *label;
  std::string data;
  bool ok;
  int cols, rows;
};

class Naws : public ::testing::TestWithParam<NawsCase> {};

TEST_P(Naws, ReadsTheReport) {
  const NawsCase &c = GetParam();
  int cols = -1, rows = -1;
  EXPECT_EQ(naws_parse(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size(), &cols,
                       &rows),
            c.ok);
  EXPECT_EQ(cols, c.ok ? c.cols : -1);
  EXPECT_EQ(rows, c.ok ? c.rows : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, Naws,
    ::testing::Values(NawsCase{"Usual", std::string("\0\x50\0\x19", 4), true, 80, 25},
                      NawsCase{"Wide", std::string("\x01\x00\x00\x40", 4), true, 256, 64},
                      NawsCase{"Largest", std::string("\xFF\xFF\xFF\xFF", 4), true, 65535, 65535},
                      NawsCase{"Unknown", std::string("\0\0\0\0", 4), false, 0, 0},
                      NawsCase{"HeightUnknown", std::string("\0\x50\0\0", 4), false, 0, 0},
                      NawsCase{"CutShort", std::string("\0\x50\0", 3), false, 0, 0},
                      NawsCase{"Empty", std::string(), false, 0, 0},
                      NawsCase{"TooLong", std::string("\0\x50\0\x19\0", 5), false, 0, 0}),
    [](const auto &info) { return std::string(info.param.label); });

struct TextCase {
  const char *label;
  const char *utf8;
  const char *cp437;
};

class Utf8Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf8Text, ShowsAsCp437) {
  char out[50];
  utf8_text_to_cp437(GetParam().utf8, out, sizeof out);
  EXPECT_STREQ(out, GetParam().cp437);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Text,
    ::testing::Values(TextCase{"Ascii", "Ann Caller", "Ann Caller"},
                      TextCase{"Latin", "J\xC3\xBCrgen", "J\x81rgen"},
                      TextCase{"BoxDrawing", "\xE2\x95\x90", "\xCD"},
                      TextCase{"NoGlyph", "a\xE2\x98\x83z", "a?z"},
                      TextCase{"BeyondTheBmp", "a\xF0\x9F\x98\x80z", "a?z"},
                      TextCase{"LoneContinuation", "a\x80z", "a?z"},
                      TextCase{"CutShortThenAscii", "a\xC3z", "a?z"},
                      TextCase{"CutShortAtTheEnd", "az\xE2\x95", "az?"},
                      TextCase{"Overlong", "a\xC0\xAFz", "a??z"},
                      TextCase{"Control", "a\x1B[31mz", "a?[31mz"},
                      TextCase{"Cut", "0123456789012345678901234567890123456789012345678901234",
                               "0123456789012345678901234567890123456789012345678"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
