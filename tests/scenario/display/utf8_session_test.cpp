// A whole call on the test machine whose caller has a UTF-8 terminal: the
// sample screens, as the door sends them and the line turns them into
// UTF-8, must show on that terminal the characters the sysop's screen shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "display_stream.h"
#include "host/linux/screen/screen.h"
#include "host/linux/text/utf8.h"
#include "samples.h"
#include "scenario.h"
#include "vterm_reference.h"

namespace {

std::string as_utf8(const std::string &cp437) {
  std::string out;
  for (unsigned char byte : cp437) {
    uint8_t form[UTF8_MAX_FROM_CP437];
    out.append(reinterpret_cast<const char *>(form), utf8_from_cp437(byte, form));
  }
  return out;
}

// Rows 1 to 24 of the page as the sysop's screen draws them (through the
// local screen's code page) against the terminal's characters.
std::string compare_text(const uint16_t *page, const VtermReference &terminal) {
  std::string report;
  int shown = 0;
  for (int row = 0; row < 24; row++) {
    for (int col = 0; col < 80; col++) {
      uint32_t sysop = cp437Unicode[page[(row + 1) * 80 + col] & 0xFF];
      uint32_t caller = terminal.code_point(row, col);
      if (sysop == caller || shown++ >= 8) continue;
      char line[96];
      snprintf(line, sizeof line, "  row %d col %d: sysop U+%04X caller U+%04X\n", row + 1, col,
               unsigned(sysop), unsigned(caller));
      report += line;
    }
  }
  return report;
}

class Utf8Caller : public ::testing::TestWithParam<const char *> {};

TEST_P(Utf8Caller, SeesTheCharactersOfTheSysopsScreen) {
  std::string art = read_display_sample(GetParam());
  ASSERT_GT(art.size(), 500u) << "sample missing: " << GetParam();
  Fixture files{{"PELLORA.CFG", config_for("DOOR.SYS")},
                {"DOOR.SYS", door_sys("COM1:", 60, true)},
                {"MAIN.MNU", "Q,QUIT\r\n"},
                {"MAIN.ANS", art}};
  ScenarioResult r = run_scenario(files, [] { testhost::caller_at_idle("Q"); });
  ASSERT_EQ(r.exitCode, 0);
  std::string sent = as_utf8(r.caller[0]);
  ASSERT_NE(sent.find("Enter Selection - [ Q ]?"), std::string::npos);

  VtermReference terminal;
  terminal.feed_utf8(sent);
  EXPECT_EQ(compare_text(r.screen, terminal), "");
}

INSTANTIATE_TEST_SUITE_P(Samples, Utf8Caller,
                         ::testing::Values("bs-alove.ans", "n-silove.ans", "MMENU.ANS"),
                         [](const auto &info) { return sample_test_name(info.param); });

}  // namespace
