// A recording's strings: what the caller was sent, escaped for JSON and
// made valid UTF-8, read back by the player's reader as it was written.
#include <gtest/gtest.h>

#include <string>

#include "host/linux/text/cast_text.h"
#include "tools/cast/cast_read.h"

namespace {

// One call per byte, as the recorder makes them across sends.
std::string escape_all(const std::string &in) {
  CastUtf8 state{};
  std::string out;
  char piece[CAST_TEXT_MAX_PER_BYTE];
  for (size_t i = 0; i < in.size(); i++) {
    size_t n = cast_text_utf8(state, uint8_t(in[i]), piece);
    EXPECT_LE(n, sizeof piece);
    out.append(piece, n);
  }
  size_t n = cast_text_finish(state, piece);
  out.append(piece, n);
  return out;
}

struct EscapeCase {
  const char *name;
  std::string in, json, readBack;
};

const EscapeCase ESCAPES[] = {
    {"Plain", "hello", "hello", "hello"},
    {"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c", "a\"b\\c"},
    {"ShortControls", "\r\n\t\b", "\\r\\n\\t\\b", "\r\n\t\b"},
    {"OtherControls", std::string("\x1b[0m\x07\x00\x7f", 7), "\\u001b[0m\\u0007\\u0000\\u007f",
     std::string("\x1b[0m\x07\x00\x7f", 7)},
    {"WellFormedUtf8", "\xe2\x95\x94\xc3\xa9\xf0\x9f\x98\x80", "\xe2\x95\x94\xc3\xa9\xf0\x9f\x98\x80",
     "\xe2\x95\x94\xc3\xa9\xf0\x9f\x98\x80"},
    {"LoneContinuation", "a\x80z", "a\xef\xbf\xbdz", "a\xef\xbf\xbdz"},
    {"BrokenOffSequence", "\xe2\x95z", "\xef\xbf\xbdz", "\xef\xbf\xbdz"},
    {"UnfinishedAtTheEnd", "ab\xe2", "ab\xef\xbf\xbd", "ab\xef\xbf\xbd"},
    {"Overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"Surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"ByteFF", "\xff", "\xef\xbf\xbd", "\xef\xbf\xbd"},
};

class CastText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(CastText, EscapesAndReadsBack) {
  const EscapeCase &c = GetParam();
  std::string json = escape_all(c.in);
  EXPECT_EQ(json, c.json);
  // Whatever went in, the string is valid JSON with no raw control byte.
  for (unsigned char ch : json) EXPECT_GE(ch, 0x20);
  std::string quoted = "\"" + json + "\"";
  const char *p = quoted.data();
  std::string back;
  ASSERT_TRUE(cast_read_string(p, quoted.data() + quoted.size(), back)) << quoted;
  EXPECT_EQ(back, c.readBack);
}

INSTANTIATE_TEST_SUITE_P(Record, CastText, ::testing::ValuesIn(ESCAPES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CastText, CopyNeverEndsInHalfAnEscape) {
  char out[8];
  size_t n = cast_text_copy("ab\x1b", out, sizeof out);  // "ab\u001b" is 8 bytes: no room
  EXPECT_EQ(std::string(out, n), "ab");
  n = cast_text_copy("a\"", out, sizeof out);
  EXPECT_EQ(std::string(out, n), "a\\\"");
}

struct ReadCase {
  const char *name;
  std::string line;
  bool ok;
};

const ReadCase EVENTS[] = {
    {"Output", "[1.5, \"o\", \"hi\"]", true},
    {"Marker", "[0, \"m\", \"menu MAIN\"]", true},
    {"NegativeTime", "[-1, \"o\", \"x\"]", false},
    {"NotAString", "[1, \"o\", 5]", false},
    {"Trailing", "[1, \"o\", \"x\"] x", false},
    {"RawControl", "[1, \"o\", \"a\x01\"]", false},
    {"BadEscape", "[1, \"o\", \"\\q\"]", false},
    {"Unterminated", "[1, \"o\", \"abc", false},
    {"LongCode", "[1, \"oo\", \"x\"]", false},
};

class CastReadEvent : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CastReadEvent, TakesOnlyWellFormedEvents) {
  CastEvent e;
  EXPECT_EQ(cast_read_event(GetParam().line, e), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(Record, CastReadEvent, ::testing::ValuesIn(EVENTS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CastRead, HeaderWithNestedFieldsAndSurrogatePairs) {
  CastHeader h;
  ASSERT_TRUE(cast_read_header(
      "{\"version\": 2, \"width\": 100, \"height\": 30, \"timestamp\": 1799110453, "
      "\"env\": {\"TERM\": \"ansi\", \"x\": [1, {\"y\": null}]}, \"title\": \"\\ud83d\\ude00 \\udc00\"}",
      h));
  EXPECT_EQ(h.width, 100);
  EXPECT_EQ(h.height, 30);
  EXPECT_EQ(h.timestamp, 1799110453);
  EXPECT_EQ(h.title, "\xf0\x9f\x98\x80 \xef\xbf\xbd");
  EXPECT_FALSE(cast_read_header("{\"version\": 1, \"width\": 80}", h));
  EXPECT_FALSE(cast_read_header("[\"version\", 2]", h));
}

}  // namespace
