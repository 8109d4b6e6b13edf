// Real ANSI art drawn by the console beside a reference terminal, compared
// cell by cell at every line end (see vterm_reference.h for what differs by
// design). The console does not know ESC[?7h and draws "?7h" where libvterm
// sets a mode; that sequence is taken out of the input for both sides.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "console_fixture.h"
#include "samples.h"
#include "vterm_reference.h"

namespace {

// The art without the SAUCE record after its Ctrl-Z.
std::string read_art(const std::string &name) {
  std::string data = read_sample(name);
  return data.substr(0, data.find('\x1a'));
}

std::string without(std::string text, const std::string &sequence) {
  for (size_t at; (at = text.find(sequence)) != std::string::npos;) text.erase(at, sequence.size());
  return text;
}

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

class AnsiAgainstVterm : public ConsoleTest, public ::testing::WithParamInterface<const char *> {};

// The screens are compared at every line end, so rows that later scroll
// away are compared too.
TEST_P(AnsiAgainstVterm, RowsOneTo24MatchTheReferenceAtEveryLineEnd) {
  std::string art = without(read_art(GetParam()), "\x1b[?7h");
  ASSERT_GT(art.size(), 500u) << "sample missing: " << GetParam();

  VtermReference reference;
  int line = 0;
  for (size_t start = 0; start < art.size(); line++) {
    size_t end = art.find('\n', start);
    end = end == std::string::npos ? art.size() : end + 1;
    std::string piece = art.substr(start, end - start);
    draw_on_console(piece);
    reference.feed(piece);
    std::string report = compare_with_reference(video_page, reference);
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
    VtermReference reference;
    reference.feed(input);
    EXPECT_EQ(compare_with_reference(video_page, reference), "") << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, AnsiAgainstVterm,
                         ::testing::Values("bs-alove.ans", "n-silove.ans", "MMENU.ANS",
                                           "MAINMENU.ANS"),
                         [](const auto &info) { return sample_test_name(info.param); });

}  // namespace
