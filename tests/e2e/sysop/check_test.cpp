// pellora --check on board directories: a board with a fault of every kind
// planted on a known line (tests/boards/planted), the example board, which
// must be clean, PELLORA.CFG and drop-file faults, and junk that must be
// reported without a crash or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"

namespace {

// Runs the real binary with --check on board directories and judges it by its exit code and its
// printed lines. Fixed boards come from the source tree; the parameterised cases start from one
// small clean board in a temporary directory, apply their change and run the checker there. Output
// is split into lines, findings are matched by position prefix and text, and the last line must be
// the summary. Exit code 1 goes with at least one error, while warnings alone leave it at 0. Board
// files must be complete before the checker starts, since it reads them from disk.
const std::string SOURCE = PELLORA_SOURCE_DIR;

// The checker run from `cwd`, on `dir` when it is given.
e2e::DoorRun run_check(const std::string &cwd, const std::string &dir = "") {
  // With an empty `dir` no argument follows --check, so the board under test is `cwd` itself;
  // otherwise `cwd` only shows that the checker finds the board by its argument.
  e2e::Launch how;
  how.dir = cwd;
  how.args = {"--check"};
  if (!dir.empty()) how.args.push_back(dir);
  // Bounds the run: a menu loop or a FIFO could make a faulty checker run or wait for ever, and
  // the suite with it.
  how.alarmSeconds = 30;
  return e2e::run_door(how);
}

// Whether a line starts with "FILE:LINE: severity: " and holds the text.
bool has_finding(const std::vector<std::string> &lines, const std::string &where,
                 const std::string &what) {
  // rfind with position 0 can match only at the start, so it is a prefix test. The colon and blank
  // that end `where` matter: "MAIN.MNU:1: " does not match a line that begins "MAIN.MNU:10: ". The
  // text may stand anywhere in the line, so a piece of the message is enough.
  for (const std::string &line : lines)
    if (line.rfind(where, 0) == 0 && line.find(what) != std::string::npos) return true;
  return false;
}

// Every file's name, size and modification time, to show nothing changed.
std::string snapshot(const std::string &dir) {
  // Access times are left out on purpose, as merely reading a file may change them. The
  // nanoseconds catch a rewrite within the same second that keeps the size. New, removed or
  // renamed files show up through their paths.
  std::string s;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    stat(entry.path().c_str(), &st);
    s += entry.path().string() + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return s;
}

TEST(MenuChecker, PlantedFaultsAreEachReportedOnTheirLine) {
  const std::string board = SOURCE + "/tests/boards/planted";
  // Must be taken before the run; the comparison afterwards is what proves that checking only
  // reads.
  std::string before = snapshot(board);
  e2e::DoorRun run = run_check("/", board);
  EXPECT_EQ(run.exitCode, 1) << run.out;  // one error: the missing menu
  EXPECT_EQ(snapshot(board), before) << "the checker changed the board";

  // "FILE:LINE: severity: " and a piece of the text that says what it is.
  const struct {
    // Ends in a blank and includes the severity, so a finding reported as an error instead of a
    // warning counts as missing.
    const char *where;
    const char *what;
  } expected[] = {
      {"MAIN.MNU:1: warning: ", "no display file: neither MAIN.ANS nor MAIN.BBS"},
      {"MAIN.MNU:2: warning: ", "unknown command word \"HLEP\""},
      {"MAIN.MNU:3: warning: ", "key A is already taken by line 1"},
      {"MAIN.MNU:4: warning: ", "RUN without its argument"},
      {"MAIN.MNU:5: error: ", "there is no NOSUCH.MNU"},
      {"MAIN.MNU:6: warning: ", "TYPE NOSCREEN: neither NOSCREEN.ANS nor .BBS exists"},
      {"MAIN.MNU:7: warning: ", "MORE NOFILE.TXT: there is no such file"},
      {"MAIN.MNU:9: warning: ", "begins with ' ', which the prompt lists for it, but its key is H"},
      {"MAIN.MNU:10: warning: ", "no command word"},
      {"MAIN.MNU:11: warning: ", "MENU MAIN leads back into a menu that is already open"},
      {"MAIN.MNU:14: warning: ", "longer than 249 characters: the reader cuts it, and the rest is "
                                 "read as a line of its own, with the key Z and the command word "
                                 "\"QUIT\""},
      {"MAIN.MNU:16: warning: ", "key L is not in the prompt's key list, which ends at line 15 (a "
                                 "blank line)"},
      {"MAIN.MNU:17: warning: ", "byte 233, not a printable character: the line is never chosen"},
      {"MAIN.MNU:18: warning: ", "control code 1, not a printable character"},
      {"GAMES.MNU:46: warning: ", "key / is not in the prompt's key list, which holds the first 45"},
  };
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  // The totals must agree with the table: 15 entries, of which the NOSUCH.MNU one is the error and
  // the other 14 are warnings. A newly planted fault changes this line as well as the table.
  EXPECT_EQ(lines.back(), "PELLORA.CFG and 2 menus checked: 1 error, 14 warnings");
  // One line per finding plus the summary, here 15 + 1 = 16. This catches surplus findings, which
  // the search below would not notice.
  EXPECT_EQ(lines.size(), std::size(expected) + 1) << run.out;
  for (const auto &finding : expected)
    EXPECT_TRUE(has_finding(lines, finding.where, finding.what))
        << "missing: " << finding.where << finding.what << "\nin:\n" << run.out;
}

TEST(MenuChecker, TheExampleBoardIsClean) {
  // No directory argument here, so this also covers checking the current directory.
  e2e::DoorRun run = run_check(SOURCE + "/examples/board");
  EXPECT_EQ(run.out, "PELLORA.CFG and 2 menus checked: 0 errors, 0 warnings\n");
  EXPECT_EQ(run.exitCode, 0);
}

// A small board that is clean but for what a case changes.
Fixture clean_board() {
  // The four configuration lines are the least the door needs, with "." as the drop file's
  // directory and DOOR.SYS as its name. MAIN.BBS is there because a menu without a screen file
  // draws a warning, which would spoil the cases that expect none.
  return Fixture{{"PELLORA.CFG", "Board\nSysop\n.\nDOOR.SYS\n"},
                    {"DOOR.SYS", door_sys("COM1:", 30, true)},
                    {"MAIN.MNU", "Q,QUIT\n"},
                    {"MAIN.BBS", "Main menu\n"}};
}

struct BoardCase {
  // Serves three ends: the test's name, so it must be unique and made of letters, digits or
  // underscores; the failure label; and the key by which the test body picks its extra setup.
  const char *name;
  Fixture change;  // an empty content removes the file
  int exitCode;                        // -1: 0 or 1, as the junk falls
  std::vector<std::string> findings;  // "FILE:LINE: severity: " and a piece
};

class CheckedBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(CheckedBoard, FindsWhatTheDoorWouldDo) {
  const BoardCase &c = GetParam();
  TempDir dir;
  Fixture files = clean_board();
  // A name already on the clean board is replaced, a new one added, an empty one dropped.
  // CaseBlindNames needs the dropping: MAIN.MNU has to go so that main.mnu is the only main menu.
  for (const auto &[name, content] : c.change) {
    if (content.empty())
      files.erase(name);
    else
      files[name] = content;
  }
  write_files(dir.path(), files);
  // A fixture holds names with contents, so an empty directory or a FIFO has to be made by hand
  // after the files are written. The match is on the case's name: rename a case in the table and
  // its setup here is silently skipped.
  if (std::string(c.name) == "DirectoryNamedLikeAMenu")
    std::filesystem::create_directory(dir.path() + "/GAMES.MNU");
  if (std::string(c.name) == "MoreFileIsAFifo") {
    ASSERT_EQ(mkfifo((dir.path() + "/BULL.TXT").c_str(), 0600), 0);
  }
  if (std::string(c.name) == "MainMenuIsADirectory") {
    // The clean board has already written MAIN.MNU as a file, and a directory cannot be created
    // while that name is taken.
    std::filesystem::remove(dir.path() + "/MAIN.MNU");
    std::filesystem::create_directory(dir.path() + "/MAIN.MNU");
  }

  e2e::DoorRun run = run_check(dir.path());
  if (c.exitCode >= 0)
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
  else
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  // The summary comes last, so finding it there shows that the checker got to its end, even on
  // junk.
  EXPECT_NE(lines.back().find(" checked: "), std::string::npos) << "no summary:\n" << run.out;
  for (const std::string &finding : c.findings) {
    // Finds the second ": ", which closes the severity. In "MAIN.MNU:1: error: TYPE NEWS: ..." the
    // first is at 10, the search resumes at 12 and stops at 17, so the first 19 characters are the
    // prefix and "TYPE NEWS: ..." is the text. Later colons in the message do no harm.
    size_t colon = finding.find(": ", finding.find(": ") + 2);
    EXPECT_TRUE(has_finding(lines, finding.substr(0, colon + 2), finding.substr(colon + 2)))
        << "missing: " << finding << "\nin:\n" << run.out;
  }
  // A case that lists no findings claims a clean board, so only the summary may be printed. Cases
  // that do list some are not checked for extras, and junk (-1) may print anything before its
  // summary.
  if (c.findings.empty() && c.exitCode >= 0) {
    EXPECT_EQ(lines.size(), 1u) << run.out;
  }
}

// Random bytes without a Ctrl-Z, which would end the file at once.
std::string junk(size_t size, unsigned seed) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure on
  // junk can be repeated with the same bytes.
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char &c : s) {
    c = char(random());
    if (c == 0x1A) c = 0;
  }
  return s;
}


INSTANTIATE_TEST_SUITE_P(
    Boards, CheckedBoard,
    ::testing::Values(
        BoardCase{"Clean", {}, 0, {}},
        BoardCase{"CaseBlindNames",
                  {{"PELLORA.CFG", "Board\nSysop\nnode1\ndoor.sys\n"},
                   {"DOOR.SYS", ""},
                   {"Node1/Door.Sys", door_sys("COM0:", 30, false)},
                   {"MAIN.MNU", ""},
                   {"main.mnu", "G,MENU,games\nQ,QUIT\n"},
                   {"Games.Mnu", "P,PREV\n"},
                   {"GAMES.ans", "x\n"}},
                  0,
                  {}},
        BoardCase{"NoConfig",
                  {{"PELLORA.CFG", ""}},
                  1,
                  {"PELLORA.CFG:1: error: cannot be opened"}},
        BoardCase{"ThreeContentLines",
                  {{"PELLORA.CFG", "; node 1\nBoard\n\nSysop\n.\n"}},
                  1,
                  {"PELLORA.CFG:5: error: 3 content lines where the door needs 4"}},
        BoardCase{"UnknownDropFile",
                  {{"PELLORA.CFG", "Board\nSysop\n.\nDOOR.SYS ; the board's file\n"}},
                  1,
                  {"PELLORA.CFG:4: error: \"DOOR.SYS ; THE BOARD'S FILE\" is not BBSDEV.DRP, DOOR32.SYS"}},
        BoardCase{"DropDirectoryMissing",
                  {{"PELLORA.CFG", "Board\nSysop\n\n/no/such/node\nDOOR.SYS\n"}},
                  1,
                  {"PELLORA.CFG:4: error: the drop file's directory does not exist"}},
        BoardCase{"DropFileNotWrittenYet",
                  {{"DOOR.SYS", ""}},
                  0,
                  {"PELLORA.CFG:4: warning: .\\DOOR.SYS does not exist (yet)"}},
        BoardCase{"DropFileTooShort",
                  {{"DOOR.SYS", "COM1:\r\n19200\r\n"}},
                  1,
                  {".\\DOOR.SYS:1: error: the DOOR.SYS reader refuses this file"}},
        BoardCase{"LongConfigLineShiftsTheRest",
                  {{"PELLORA.CFG", std::string(100, 'B') + "\nSysop\n.\nDOOR.SYS\n"}},
                  1,
                  {"PELLORA.CFG:1: warning: longer than 81 characters",
                   "PELLORA.CFG:3: error: \".\" is not BBSDEV.DRP, DOOR32.SYS"}},
        BoardCase{"BinaryJunkMenu", {{"MAIN.MNU", junk(64 << 10, 1)}}, -1, {}},
        BoardCase{"NulBytes",
                  {{"MAIN.MNU", std::string("A,HELP\0junk\r\nQ,QUIT\r\n", 21)}},
                  0,
                  {"MAIN.MNU:1: warning: holds a NUL byte"}},
        BoardCase{"HundredKilobyteLine",
                  {{"MAIN.MNU", "Q,QUIT " + std::string(100 << 10, 'x') + "\n"}},
                  0,
                  {"MAIN.MNU:1: warning: longer than 249 characters",
                   "MAIN.MNU:1: warning: more findings in this file are not shown"}},
        BoardCase{"MenusInALoop",
                  {{"MAIN.MNU", "A,MENU,ALPHA\nQ,QUIT\n"},
                   {"ALPHA.MNU", "B,MENU,BETA\n"},
                   {"ALPHA.BBS", "a\n"},
                   {"BETA.MNU", "M,MENU,MAIN\n"},
                   {"BETA.BBS", "b\n"}},
                  0,
                  {"BETA.MNU:1: warning: MENU MAIN leads back into a menu that is already open"}},
        BoardCase{"DirectoryNamedLikeAMenu",
                  {{"MAIN.MNU", "G,MENU,GAMES\n"}},
                  1,
                  {"MAIN.MNU:1: error: MENU GAMES: there is no GAMES.MNU (or it is not a file)"}},
        BoardCase{"MainMenuIsADirectory",
                  {},
                  1,
                  {"MAIN.MNU:1: error: cannot be opened (missing, or not a file)"}},
        // RUN targets: what the shell would not find or could not start.
        BoardCase{"RunTargetMissing",
                  {{"MAIN.MNU", "R,RUN,./nosuch.sh\nQ,QUIT\n"}},
                  0,
                  {"MAIN.MNU:1: warning: RUN ./nosuch.sh: there is no such file"}},
        BoardCase{"RunTargetNotExecutable",
                  {{"MAIN.MNU", "R,RUN,./game.txt\nQ,QUIT\n"}, {"game.txt", "echo hi\n"}},
                  0,
                  {"MAIN.MNU:1: warning: RUN ./game.txt: not an executable file"}},
        BoardCase{"RunTargetAbsoluteMissing",
                  {{"MAIN.MNU", "R,RUN,/no/such/game\nQ,QUIT\n"}},
                  0,
                  {"MAIN.MNU:1: warning: RUN /no/such/game: there is no such file"}},
        BoardCase{"RunCommandNotOnPath",
                  {{"MAIN.MNU", "R,RUN,nosuch-game-xyz\nQ,QUIT\n"}},
                  0,
                  {"MAIN.MNU:1: warning: RUN nosuch-game-xyz: no such command on PATH"}},
        BoardCase{"RunTargetsThatWork",
                  {{"MAIN.MNU", "R,RUN,./ok.sh\nL,RUN,ls\nE,RUN,echo\nQ,QUIT\n"},
                   {"ok.sh", "#!/bin/sh\necho ok\n"}},
                  0,
                  {}},
        // Screens and text files that are there but are no file.
        BoardCase{"TypeScreenIsADirectory",
                  {{"MAIN.MNU", "N,TYPE,NEWS\nQ,QUIT\n"}, {"NEWS.ANS/x", "x"}},
                  1,
                  {"MAIN.MNU:1: error: TYPE NEWS: NEWS.ANS is a directory, not a file"}},
        BoardCase{"MoreFileIsAFifo",
                  {{"MAIN.MNU", "B,MORE,BULL.TXT\nQ,QUIT\n"}},
                  1,
                  {"MAIN.MNU:1: error: MORE BULL.TXT: it is a FIFO, not a file"}},
        BoardCase{"MoreFileIsADevice",
                  {{"MAIN.MNU", "B,MORE,/dev/null\nQ,QUIT\n"}},
                  1,
                  {"MAIN.MNU:1: error: MORE /dev/null: it is a device, not a file"}},
        BoardCase{"MenuScreenIsADirectory",
                  {{"MAIN.BBS", ""}, {"MAIN.ANS/x", "x"}},
                  1,
                  {"MAIN.MNU:1: error: the menu's screen MAIN.ANS is a directory, not a file"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A board directory that is not there: one line on standard error, exit 1.
TEST(MenuChecker, MissingBoardDirectory) {
  e2e::Launch how;
  // A directory that exists, so the failure can come only from the argument.
  how.dir = "/";
  how.args = {"--check", "/no/such/board"};
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  EXPECT_EQ(run.exitCode, 1);
  // Nothing on standard output, not even a summary: the checker gives up before it looks at any
  // file.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "pellora: --check: cannot enter the board directory /no/such/board: No such file or "
            "directory\n");
}

// More menus than the checker keeps (each enters the next): it reads all
// it can hold, says where it stopped, and ends.
TEST(MenuChecker, AChainOfManyMenusEnds) {
  TempDir dir;
  Fixture files = clean_board();
  files["MAIN.MNU"] = "N,MENU,M0\n";
  // M0 to M299 each lead to the next, well past the limit. The last one names M300, which does not
  // exist and would be an error if the checker ever got that far.
  for (int i = 0; i < 300; i++)
    files["M" + std::to_string(i) + ".MNU"] = "N,MENU,M" + std::to_string(i + 1) + "\nP,PREV\n";
  write_files(dir.path(), files);
  e2e::DoorRun run = run_check(dir.path());
  // Reaching the limit is only a warning, as are the missing screens of these menus.
  EXPECT_EQ(run.exitCode, 0);
  // MAIN is the first menu and M0 to M254 are the next 255, which makes 256. The line in M254 that
  // leads to M255 is therefore the first one refused.
  EXPECT_NE(run.out.find("M254.MNU:1: warning: MENU M255: the checker reads at most 256 menus"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("and 256 menus checked: "), std::string::npos) << run.out;
}

}  // namespace
