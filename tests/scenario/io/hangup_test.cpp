// No stuck node: the end of a call is seen in every state the door can
// stand in, and nothing the sysop leaves in the door's directory can hold
// it: files that are not files, files that never end, a chat with nobody.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "scenario.h"
#include "session_files.h"

namespace {

using testhost::START_CLOCK;

constexpr int F10 = 256 + 68;

// A test name from a case's label.
template <typename Case>
std::string label_name(const ::testing::TestParamInfo<Case> &info) {
  std::string name = info.param.label;
  for (char &ch : name)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return name;
}

Fixture board(const std::string &menu, bool ansi = true, const std::string &port = "COM1:") {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys(port, 60, ansi)},
                 {"MAIN.MNU", menu}};
}

// What the sysop might leave in place of a file, made in the door's
// directory before the door starts.
enum class Special { Fifo, DevZero, Directory };

void make_special(const char *name, Special kind) {
  unlink(name);
  switch (kind) {
    case Special::Fifo: mkfifo(name, 0600); break;
    case Special::DevZero: (void)symlink("/dev/zero", name); break;
    case Special::Directory: mkdir(name, 0700); break;
  }
}

struct SpecialCase {
  const char *label;
  const char *file;   // the name replaced by the special file
  Special kind;
  const char *keys;   // the caller's keys, one at each idle
  int exitCode;       // the file counts as missing
};

const SpecialCase SPECIAL_CASES[] = {
    {"display file FIFO", "NEWS.ANS", Special::Fifo, "TQ", 0},
    {"display file on /dev/zero", "NEWS.ANS", Special::DevZero, "TQ", 0},
    {"display file a directory", "NEWS.ANS", Special::Directory, "TQ", 0},
    {"text file FIFO", "BULLETIN", Special::Fifo, "MQ", 0},
    {"text file on /dev/zero", "BULLETIN", Special::DevZero, "MQ", 0},
    {"menu FIFO", "MAIN.MNU", Special::Fifo, "", 99},
    {"menu on /dev/zero", "MAIN.MNU", Special::DevZero, "", 99},
    {"configuration FIFO", "PELLORA.CFG", Special::Fifo, "", 0},
    {"drop file FIFO", "DOOR.SYS", Special::Fifo, "", 1},
    {"drop file on /dev/zero", "DOOR.SYS", Special::DevZero, "", 1},
};

class SpecialFile : public ::testing::TestWithParam<SpecialCase> {};

// Only regular files are opened; anything else is a missing file and never
// holds the door in open() or in a read that does not end.
TEST_P(SpecialFile, CountsAsMissing) {
  const SpecialCase &c = GetParam();
  Fixture f = board("T,TYPE,NEWS\r\nM,MORE,BULLETIN\r\nQ,QUIT\r\n");
  ScenarioResult r = run_scenario(
      f,
      [&] {
        make_special(c.file, c.kind);
        for (const char *k = c.keys; *k; k++) testhost::caller_at_idle(std::string(1, *k));
      },
      5);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.caller[0].find("Hit ENTER"), std::string::npos) << "a file was shown";
  EXPECT_LT(r.elapsed, 3);
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialFile, ::testing::ValuesIn(SPECIAL_CASES),
                         label_name<SpecialCase>);

// A file far longer than a screen, its last line a mark.
std::string long_text() {
  std::string text;
  for (int line = 0; line < 20000; line++) text += "line " + std::to_string(line) + "\r\n";
  return text + "THE END\r\n";
}

struct EndedCase {
  const char *label;
  const char *menu;
  const char *keys;     // sent one at each idle
  const char *fileName;
};

const EndedCase ENDED_CASES[] = {
    {"TYPE", "T,TYPE,LONG\r\nQ,QUIT\r\n", "T", "LONG.BBS"},
    {"MORE non-stop", "M,MORE,LONG\r\nQ,QUIT\r\n", "MN", "LONG"},
};

class CallEndedDuringFile : public ::testing::TestWithParam<EndedCase> {};

// The carrier lost early in a long file: the sysop sees the rest of the
// screen, but the file is not read to its end for nobody.
TEST_P(CallEndedDuringFile, StopsReadingAndEnds99) {
  const EndedCase &c = GetParam();
  Fixture f = board(c.menu, false);
  f[c.fileName] = long_text();
  ScenarioResult r = run_scenario(f, [&] {
    for (const char *k = c.keys; *k; k++) testhost::caller_at_idle(std::string(1, *k));
    testhost::carrier_after_output(2000, false);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.text().find("THE END"), std::string::npos) << "read to the end after the hang-up";
  EXPECT_NE(r.text().find("Enter Selection"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, CallEndedDuringFile, ::testing::ValuesIn(ENDED_CASES),
                         label_name<EndedCase>);

struct ChatEndCase {
  const char *label;
  std::function<void()> end;
};

class ChatWithNobody : public ::testing::TestWithParam<ChatEndCase> {};

// The chat ends when the caller is gone, whether the caller hung up or the
// board did; the call then ends at the menu.
TEST_P(ChatWithNobody, EndsTheChatAndTheCall) {
  ScenarioResult r = run_scenario(board("Q,QUIT\r\n"), [&] {
    testhost::key_at_idle(F10);
    GetParam().end();
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_LE(r.elapsed, 1);
  EXPECT_NE(r.text().find("Sysop is now online"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Chat, ChatWithNobody,
    ::testing::Values(ChatEndCase{"CarrierLost", [] { testhost::carrier_at_idle(false); }},
                      ChatEndCase{"SIGHUP", [] { testhost::signal_at_idle(SIGHUP); }},
                      ChatEndCase{"SIGTERM", [] { testhost::signal_at_idle(SIGTERM); }}),
    [](const ::testing::TestParamInfo<ChatEndCase> &info) { return info.param.label; });

// A drop file that names a real port with a speed of 0 (as some boards
// write for a telnet node): the carrier is not watched, yet the board's
// hang-up still ends the call, in every wait.
struct SpeedZeroCase {
  const char *label;
  int key;  // where the door stands when the signal comes (0: the menu)
  int signal;
};

class SpeedZero : public ::testing::TestWithParam<SpeedZeroCase> {};

TEST_P(SpeedZero, TheBoardsHangUpEndsTheCall) {
  const SpeedZeroCase &c = GetParam();
  Fixture f = board("T,TYPE,NEWS\r\nQ,QUIT\r\n");
  f["DOOR.SYS"] = door_sys_file({{1, "COM1:"}, {2, "0"}});
  f["NEWS.BBS"] = "News\r\n";
  ScenarioResult r = run_scenario(f, [&] {
    if (c.key) testhost::key_at_idle(c.key);
    testhost::signal_at_idle(c.signal);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_LE(r.elapsed, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SpeedZero,
    ::testing::Values(SpeedZeroCase{"MenuHup", 0, SIGHUP}, SpeedZeroCase{"MenuTerm", 0, SIGTERM},
                      SpeedZeroCase{"HitEnterHup", 'T', SIGHUP},
                      SpeedZeroCase{"ChatHup", F10, SIGHUP}),
    [](const ::testing::TestParamInfo<SpeedZeroCase> &info) { return info.param.label; });

}  // namespace

namespace {

// CTS held off while the menu prompt goes out: whichever byte of the prompt
// the caller's side stops at, the idle hang-up comes at 181 seconds; the
// bell must not wait for the held line itself.
TEST(IdleWithCtsHeld, HangsUpAt181Seconds) {
  Fixture f = board("Q,QUIT\r\n", false);
  ScenarioResult clean = run_scenario(f);
  size_t promptEnd = clean.caller[0].size();
  ASSERT_GT(promptEnd, 40u);
  for (size_t stop = promptEnd - 24; stop <= promptEnd; stop++) {
    ScenarioResult r = run_scenario(f, [stop] {
      testhost::Step cts{};
      cts.trigger = testhost::Trigger::Output;
      cts.outputBytes = stop;
      cts.action = testhost::Action::Cts;
      cts.value = 0;
      testhost::add(cts);
    });
    EXPECT_EQ(r.exitCode, 99) << "CTS off after byte " << stop;
    // When the ring fills before the prompt is out, the prompt waits out
    // the stall time (180) and hangs up; else the idle time-out does (181).
    EXPECT_TRUE(r.elapsed == 180 || r.elapsed == 181)
        << "CTS off after byte " << stop << ": hung up at " << r.elapsed;
  }
}

}  // namespace

namespace {

// A TYPE of numbered news lines that ends with "END OF NEWS".
Fixture news_board(int lines) {
  std::string news;
  for (int i = 0; i < lines; i++) news += "news line " + std::to_string(i) + "\r\n";
  Fixture f = board("T,TYPE,NEWS\r\nQ,QUIT\r\n", false);
  f["NEWS.BBS"] = news + "END OF NEWS\r\n";
  return f;
}

// A caller who stops reading during a long TYPE: the sysop's F10 opens the
// chat on the local screen at once and ESC ends it, without waiting for
// the caller's line; Ctrl-C then ends the display under way.
TEST(StalledCallerHotKeys, ChatOpensAndAbortEndsTheDisplay) {
  Fixture f = news_board(4000);
  ScenarioResult r = run_scenario(f, [] {
    testhost::set_output_limit(0, 3000);  // takes the menu, then nothing
    testhost::caller_at_idle("T");
    testhost::mark_at_time(START_CLOCK + 9);
    testhost::key_at_time(START_CLOCK + 10, F10);
    testhost::mark_at_time(START_CLOCK + 13);
    testhost::key_at_time(START_CLOCK + 14, 'h');
    testhost::key_at_time(START_CLOCK + 15, 'i');
    testhost::key_at_time(START_CLOCK + 20, 27);
    testhost::mark_at_time(START_CLOCK + 22);
    testhost::key_at_time(START_CLOCK + 30, 3);
  });
  ASSERT_EQ(r.marks.size(), 3u);
  EXPECT_EQ(r.marks[0].bells, 0u);
  EXPECT_EQ(r.marks[1].bells, 1u) << "no chat 2 s after F10";
  EXPECT_EQ(r.marks[2].bells, 2u) << "the chat did not end 2 s after ESC";
  std::string text = r.text();
  EXPECT_NE(text.find("Sysop is now online"), std::string::npos) << text;
  EXPECT_NE(text.find("hi"), std::string::npos) << text;
  EXPECT_NE(text.find("Sysop is now offline"), std::string::npos) << text;
  EXPECT_NE(text.find("Hit ENTER"), std::string::npos) << text;
  EXPECT_EQ(text.find("END OF NEWS"), std::string::npos) << "the display went on after Ctrl-C";
  // The prompt after the display waits out the stall time for the caller.
  EXPECT_EQ(r.exitCode, 99);
}

// A caller who reads slowly: the sysop's Ctrl-C while the display waits for
// the line ends it; the caller gets no more of the file.
struct SlowAbortCase {
  const char *label;
  const char *menu;
  const char *keys;    // the caller's, one step at each idle
  int32_t ctrlCAt;     // seconds after the start
};

class SlowDisplayAbort : public ::testing::TestWithParam<SlowAbortCase> {};

TEST_P(SlowDisplayAbort, EndsTheDisplay) {
  const SlowAbortCase &c = GetParam();
  Fixture f = news_board(300);
  f["MAIN.MNU"] = c.menu;
  ScenarioResult r = run_scenario(f, [&c] {
    testhost::set_output_limit(0, 500);
    testhost::set_drain_per_idle(0, 20);
    for (const char *k = c.keys; *k; k++) testhost::caller_at_idle(std::string(1, *k));
    testhost::key_at_time(START_CLOCK + c.ctrlCAt, 3);
    testhost::caller_at_idle("\rQ");
  });
  EXPECT_EQ(r.caller[0].find("END OF NEWS"), std::string::npos) << "the display went on";
  EXPECT_NE(r.caller[0].find("news line 10"), std::string::npos);
  EXPECT_EQ(r.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    StalledCallerHotKeys, SlowDisplayAbort,
    ::testing::Values(SlowAbortCase{"TYPE", "T,TYPE,NEWS\r\nQ,QUIT\r\n", "T", 10},
                      SlowAbortCase{"MORE non-stop", "M,MORE,NEWS.BBS\r\nQ,QUIT\r\n", "MN", 60}),
    label_name<SlowAbortCase>);

}  // namespace
