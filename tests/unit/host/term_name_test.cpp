// The caller's terminal by name: a telnet terminal type as a TERM terminfo
// has, and which terminals leave the cursor in place on a clear.
#include "host/linux/line/stream/term_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/linux/line/line_setting.h"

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
