// A whole call through the real binary: a telnet caller on a loopback line
// walks a board's menus as a person would.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

// NOTE.BBS is absent at the start: who.sh, run by W, writes it, so N has its screen only after W.
// The bulletin's 50 lines are more than one page, which the paging steps need.
Fixture walk_board() {
  std::string bulletin;
  for (int i = 1; i <= 50; i++) bulletin += "Bulletin line " + std::to_string(i) + "\r\n";
  return Fixture{
      {"PELLORA.CFG", config_for("door.sys")},
      {"door.sys", door_sys("COM1:", 30, true, "ANN CALLER")},
      {"WELCOME.ANS", "@X1FWelcome@X07\r\n"},
      {"MAIN.MNU",
       "G,MENU,GAMES\r\nB,MORE,BULLETIN.TXT\r\nW,RUN,./who.sh\r\n"
       "N,TYPE,NOTE\r\nP,PREV\r\n"},
      {"MAIN.BBS", "Main menu screen\r\n"},
      {"GAMES.MNU", "T,TYPE,TRIVIA\r\nP,PREV\r\nQ,QUIT\r\n"},
      {"TRIVIA.ANS", "\x1b[1;33mTrivia\x1b[0m\r\n"},
      {"BULLETIN.TXT", bulletin},
      {"who.sh", "#!/bin/sh\necho 'written by the program' > NOTE.BBS\n"},
  };
}

// These prompts list the keys in the order of the entries in MAIN.MNU and GAMES.MNU above, so a
// changed entry there needs the same change here.
const std::string MAIN_PROMPT = "Enter Selection - [ G B W N P ]?";
const std::string GAMES_PROMPT = "Enter Selection - [ T P Q ]?";
const std::string PAGE_PROMPT = "<S>top, <N>onstop, <ENTER> for more?";

// Reads past what was already seen until the text arrives.
class Caller {
 public:
  explicit Caller(e2e::Door &door) : door_(door) {}
  // Returns what came since the last call, up to and including anything received after the text,
  // and moves the mark past all of it. If the text never comes the result lacks it, so a step that
  // matters has to check what it gets.
  std::string next(const std::string &text) {
    std::string all = door_.read_until(text, seen_);
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

 private:
  e2e::Door &door_;
  size_t seen_ = 0;
};

TEST(MenuEndToEnd, TelnetCallerWalksTheBoard) {
  e2e::Door door(walk_board(), "");
  ASSERT_TRUE(door.connected());
  Caller caller(door);
  // The colour code @X1F arrives as one ANSI sequence: 1 is the blue background (44), F the bright
  // white foreground (1;37).
  EXPECT_NE(caller.next("Hit ENTER: ").find("\x1b[0;44;1;37mWelcome"), std::string::npos);
  door.send("\r\n");  // a telnet client's Enter
  std::string menu = caller.next(MAIN_PROMPT);
  EXPECT_NE(menu.find("Main menu screen"), std::string::npos);
  EXPECT_NE(menu.find("You have been on 0 minutes with "), std::string::npos);

  door.send("g");
  EXPECT_NE(caller.next(GAMES_PROMPT).find("\x1b[2J"), std::string::npos);
  door.send("T");
  EXPECT_NE(caller.next("Hit ENTER: ").find("\x1b[1;33mTrivia"), std::string::npos);
  door.send("\r");
  caller.next(GAMES_PROMPT);
  door.send("P");
  caller.next(MAIN_PROMPT);

  door.send("B");
  std::string page = caller.next(PAGE_PROMPT);
  EXPECT_NE(page.find("Bulletin line 23\r\n"), std::string::npos);
  EXPECT_EQ(page.find("Bulletin line 24"), std::string::npos);
  door.send("S");
  std::string afterStop = caller.next(MAIN_PROMPT);
  EXPECT_EQ(afterStop.find("Bulletin line 24"), std::string::npos);
  // Stopping goes straight back to the menu, while a bulletin shown to its end pauses at Hit ENTER
  // first.
  EXPECT_EQ(afterStop.find("Hit ENTER"), std::string::npos);

  door.send("B");
  caller.next(PAGE_PROMPT);
  door.send("N");
  std::string rest = caller.next("Hit ENTER: ");
  EXPECT_NE(rest.find("Bulletin line 50\r\n"), std::string::npos);
  // The prompt that N answered was consumed by the call before, so one found here would be a
  // second.
  EXPECT_EQ(rest.find(PAGE_PROMPT), std::string::npos) << "non-stop shows no prompt";
  door.send("\r");
  caller.next(MAIN_PROMPT);

  door.send("W");  // the program writes the screen that N shows
  // The menu's return shows that the program has ended, so NOTE.BBS is written before N asks for
  // it.
  caller.next(MAIN_PROMPT);
  door.send("N");
  EXPECT_NE(caller.next("Hit ENTER: ").find("written by the program"), std::string::npos);
  door.send("\r");
  caller.next(MAIN_PROMPT);

  door.send("P");
  EXPECT_EQ(door.wait_exit(), 0) << "PREV in MAIN ends the door";
  EXPECT_TRUE(door.closed_by_door());
}

// Past the welcome screen into the GAMES menu of a raw line.
void enter_games(e2e::Door &door) {
  // The mark is lost on return: a new Caller on the same door would start at 0 and match old
  // prompts.
  Caller caller(door);
  caller.next("Hit ENTER: ");
  door.send("\r");
  caller.next(MAIN_PROMPT);
  door.send("G");
  EXPECT_NE(caller.next(GAMES_PROMPT).find(GAMES_PROMPT), std::string::npos);
}

TEST(MenuEndToEnd, DroppedConnectionInANestedMenuIs99) {
  e2e::Door door(walk_board(), ",raw");
  ASSERT_TRUE(door.connected());
  enter_games(door);
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 99);
}

TEST(MenuEndToEnd, QuitFromANestedMenuIsZero) {
  e2e::Door door(walk_board(), ",raw");
  ASSERT_TRUE(door.connected());
  enter_games(door);
  // QUIT in GAMES ends the whole call without passing through MAIN, with 0 where a hang-up at the
  // same prompt gives 99.
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
