// The caller's terminal by name and by what it answers: a telnet terminal
// type as a TERM terminfo has, which terminals leave the cursor in place on
// a clear, the sysop's per-program charset lists, cursor reports among keys.
#include "host/linux/line/stream/term_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/linux/text/line_setting.h"
#include "host/linux/line/stream/cursor_report.h"

namespace {

// A terminfo with a few entries.
bool has(const char *name) {
  for (const char *entry : {"ansi", "xterm", "xterm-256color", "vt100", "syncterm", "linux"})
    if (strcmp(name, entry) == 0) return true;
  return false;
}

std::string choose(const char *named) {
  char out[TERM_NAME_MAX];
  term_name_choose(named, has, out, sizeof out);
  return out;
}

TEST(TermName, MapsWhatTheCallerNamed) {
  const struct {
    const char *named, *term;
  } cases[] = {
      {"XTERM-256COLOR", "xterm-256color"},
      {"xterm", "xterm"},
      {"SyncTERM", "syncterm"},
      {"XTERM-KITTY", "xterm"},  // not here: its family
      {"ANSI-BBS", "ansi"},
      {"VT100", "vt100"},
      {"NETRUNNER", "ansi"},  // unknown
      {"", "ansi"},
      {nullptr, "ansi"},
      {"../../etc/passwd", "ansi"},  // never a path
      {"xterm/256", "ansi"},
      {".xterm", "ansi"},
      {"-xterm", "ansi"},
      {"x term", "ansi"},
      {"XTERM-256COLOR-AND-A-NAME-LONGER-THAN-ANY-TERMINFO-ENTRY-WOULD-HAVE", "ansi"},
  };
  for (const auto &c : cases) EXPECT_EQ(choose(c.named), c.term) << (c.named ? c.named : "null");
}

TEST(TermName, KnowsTheTerminalsWhoseClearDoesNotHome) {
  for (const char *stays : {"xterm", "XTERM-256COLOR", "xterm-kitty", "screen.xterm-256color",
                            "tmux-256color", "screen", "rxvt-unicode", "vt100", "linux", "putty",
                            "alacritty", "st-256color"})
    EXPECT_TRUE(term_clear_stays(stays)) << stays;
  for (const char *homes : {"ansi", "ANSI-BBS", "syncterm", "pcansi", "dumb", "", "xtermish",
                            "stx", "vt52x"})
    EXPECT_FALSE(term_clear_stays(homes)) << homes;
  EXPECT_FALSE(term_clear_stays(nullptr));
}

TEST(ProgramCharset, TheSysopsListsNameTheProgram) {
  const char *cp437 = "./doors/lord.sh  tw2002 ";
  const char *raw = "./kermit.sh\tzmodem";
  const struct {
    const char *command;
    LineCharset charset;
  } cases[] = {
      {"./doors/lord.sh", LineCharset::Cp437},
      {"/bbs/games/tw2002", LineCharset::Cp437},  // by its file name
      {"tw2002", LineCharset::Cp437},
      {"./kermit.sh", LineCharset::Raw},
      {"zmodem", LineCharset::Raw},
      {"./doors/lord", LineCharset::Guess},  // a word is a whole name
      {"lord.sh", LineCharset::Guess},       // not the file name of "./doors/lord.sh"
      {"tw200", LineCharset::Guess},
      {"./frotz.sh", LineCharset::Guess},
      {"", LineCharset::Guess},
      {nullptr, LineCharset::Guess},
  };
  for (const auto &c : cases)
    EXPECT_EQ(int(line_charset_from(c.command, cp437, raw)), int(c.charset))
        << (c.command ? c.command : "null");
  EXPECT_EQ(int(line_charset_from("./a.sh", "./a.sh", "./a.sh")), int(LineCharset::Raw));
  EXPECT_EQ(int(line_charset_from("./a.sh", nullptr, nullptr)), int(LineCharset::Guess));
}

}  // namespace


namespace {

TEST(CursorReports, TakenOutOfTheKeysInOrder) {
  const struct {
    const char *label;
    std::string in, kept;
    std::vector<std::pair<int, int>> reports;
  } cases[] = {
      {"one", "\x1b[12;40R", "", {{12, 40}}},
      {"among keys", "a\x1b[1;2Rb\x1b[30;100Rc", "abc", {{1, 2}, {30, 100}}},
      {"cut short stays", "x\x1b[12;4", "x\x1b[12;4", {}},
      {"not a report", "\x1b[A\x1b[12R\x1b[;3R\x1b[1;R", "\x1b[A\x1b[12R\x1b[;3R\x1b[1;R", {}},
      {"too many digits", "\x1b[123456;1R", "\x1b[123456;1R", {}},
      {"three", "\x1b[5;1R\x1b[5;2R\x1b[40;132R", "", {{5, 1}, {5, 2}, {40, 132}}},
  };
  for (const auto &c : cases) {
    std::string bytes = c.in;
    CursorReport got[2] = {};
    size_t found = 0;
    size_t n = cursor_reports_take(reinterpret_cast<uint8_t *>(bytes.data()), bytes.size(), got,
                                   2, &found);
    EXPECT_EQ(bytes.substr(0, n), c.kept) << c.label;
    EXPECT_EQ(found, c.reports.size()) << c.label;
    for (size_t i = 0; i < found && i < 2; i++)
      EXPECT_EQ(std::make_pair(got[i].row, got[i].col), c.reports[i]) << c.label;
  }
}

}  // namespace
