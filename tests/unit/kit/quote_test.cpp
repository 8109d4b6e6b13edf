// The one filter for outside text, under each caller's rules: which bytes
// are kept off a terminal, where a text stops, and how a cut is marked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/quote.h"

namespace {

constexpr size_t WHOLE = size_t(-1);

struct Case {
  const char *what;
  const KitQuote &rules;
  std::string text;
  size_t fromLen, size;
  std::string expected;
};

const std::string forty(40, 'x');

const Case cases[] = {
    {"C0 shown as a space", KIT_QUOTE_SHOWN, "a\x1b[2Jb\tc", WHOLE, 64, "a [2Jb c"},
    {"C0 in a drop line", KIT_QUOTE_DROP_LINE, "a\x1b[2J\rb", WHOLE, 48, "a?[2J?b"},
    {"C0 in a value", KIT_QUOTE_VALUE, "\x07x", WHOLE, 32, "?x"},
    {"C0 in a DOS field", KIT_QUOTE_DOS_FIELD, "Jo\x0d\x0aSmith", WHOLE, 64, "Jo??Smith"},
    {"DEL", KIT_QUOTE_SHOWN, "a\x7f" "b", WHOLE, 64, "a b"},
    {"DEL in a drop line", KIT_QUOTE_DROP_LINE, "a\x7f" "b", WHOLE, 48, "a?b"},
    {"C1 raw", KIT_QUOTE_SHOWN, "a\x9b" "2Jb\x80", WHOLE, 64, "a?2Jb?"},
    {"C1 raw in a drop line", KIT_QUOTE_DROP_LINE, "\x9b" "2J", WHOLE, 48, "?2J"},
    {"C1 raw is a letter in a DOS field", KIT_QUOTE_DOS_FIELD, "\x80\x9b", WHOLE, 64, "\x80\x9b"},
    {"C1 in UTF-8 is one '?'", KIT_QUOTE_SHOWN, "a\xc2\x9b" "2J", WHOLE, 64, "a?2J"},
    {"C1 in UTF-8 in a drop line", KIT_QUOTE_DROP_LINE, "\xc2\x85!", WHOLE, 48, "?!"},
    {"C1 in UTF-8 in a value, byte by byte", KIT_QUOTE_VALUE, "\xc2\x9b", WHOLE, 32, "??"},
    {"a UTF-8 letter passes", KIT_QUOTE_SHOWN, "caf\xc3\xa9 \xc2\xa0", WHOLE, 64,
     "caf\xc3\xa9 \xc2\xa0"},
    {"a code-page letter passes a drop line", KIT_QUOTE_DROP_LINE, "\xc2\xb3\xe9", WHOLE, 48,
     "\xc2\xb3\xe9"},
    {"no byte from 0x80 in a value", KIT_QUOTE_VALUE, "caf\xc3\xa9", WHOLE, 32, "caf??"},
    {"a pair is not read past the length", KIT_QUOTE_SHOWN, "a\xc2\x9b", 2, 64, "a\xc2"},
    {"the length stops the text", KIT_QUOTE_SHOWN, "abcdef", 3, 64, "abc"},
    {"at the limit, no mark", KIT_QUOTE_DROP_LINE, forty, WHOLE, 48, forty},
    {"past the limit, cut and marked", KIT_QUOTE_DROP_LINE, forty + "yz", WHOLE, 48,
     forty + "..."},
    {"the value's limit", KIT_QUOTE_VALUE, std::string(30, '9'), WHOLE, 32,
     "999999999999999999999999..."},
    {"the buffer cuts before the limit, marked", KIT_QUOTE_DROP_LINE, "abcdefghij", WHOLE, 8,
     "abcd..."},
    {"a full buffer, no mark kept", KIT_QUOTE_SHOWN, "abcdefghij", WHOLE, 5, "abcd"},
    {"a line end ends the drop line unmarked", KIT_QUOTE_DROP_LINE, "abc\ndef", WHOLE, 48, "abc"},
    {"a line end elsewhere is a control", KIT_QUOTE_SHOWN, "abc\ndef", WHOLE, 64, "abc def"},
    {"trailing spaces dropped, controls too", KIT_QUOTE_SHOWN, "ab \x01 \x7f", WHOLE, 64, "ab"},
    {"trailing spaces kept in a drop line", KIT_QUOTE_DROP_LINE, "ab  ", WHOLE, 48, "ab  "},
    {"all blank", KIT_QUOTE_SHOWN, "  \t ", WHOLE, 64, ""},
    {"a NUL ends the text", KIT_QUOTE_DROP_LINE, std::string("ab\0cd", 5), 5, 48, "ab"},
    {"a size of 1", KIT_QUOTE_DROP_LINE, "abc", WHOLE, 1, ""},
    {"a size of 1, shown", KIT_QUOTE_SHOWN, "abc", WHOLE, 1, ""},
};

TEST(KitQuote, EachCallersRules) {
  for (const Case &c : cases) {
    char out[80];
    std::memset(out, 'X', sizeof out);
    size_t n = kit_quote(out, c.size, c.text.data(), c.fromLen, c.rules);
    EXPECT_EQ(std::string(out), c.expected) << c.what;
    EXPECT_EQ(n, c.expected.size()) << c.what;
    EXPECT_EQ(out[c.size], 'X') << c.what << ": written past the buffer";
  }
}

TEST(KitQuote, SizeZeroWritesNothing) {
  char out[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(kit_quote(out, 0, "abc", WHOLE, KIT_QUOTE_DROP_LINE), 0u);
  EXPECT_EQ(out[0], 'X');
}

// The trace cleans its line where it was formatted.
TEST(KitQuote, InPlace) {
  char line[16] = "a\x1b\xc2\x9b" "b\x9b\xc3\xa9";
  kit_quote(line, sizeof line, line, WHOLE, KIT_QUOTE_DROP_LINE);
  EXPECT_STREQ(line, "a??b?\xc3\xa9");
}

}  // namespace
