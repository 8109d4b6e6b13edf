// The door's start-up as the board sees it: what it prints and the exit
// code, for every way PELLORA.CFG and the drop file can go wrong, and the
// forms of configuration that must get past start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "host/host.h"
#include "host/test/test_host.h"
#include "scenario.h"
#include "session/options.h"
#include "session/session.h"
#include "samples.h"
#include "session_files.h"

namespace {

struct StartupCase {
  const char *label;
  Fixture files;
  std::string printed;
  int exitCode;
};

const std::string kThreeLines = "Board\n; comment\nSysop\n\n.\n";

StartupCase trouble(const char *label, const char *type,
                    const std::string &content, const char *path) {
  Fixture files{{"PELLORA.CFG", config_for(type)}};
  if (!content.empty()) files[type] = content;
  return {label, files, std::string("Trouble reading file ") + path + "\n",
          EXIT_DROP_FILE};
}

TEST(Startup, FailuresPrintOneLineAndExit) {
  const StartupCase cases[] = {
      {"no configuration", {}, "Can't open config file PELLORA.CFG\n",
       EXIT_NORMAL},
      {"three content lines", {{"PELLORA.CFG", kThreeLines}},
       "Error reading PELLORA.CFG\n", EXIT_NORMAL},
      {"unknown type", {{"PELLORA.CFG", config_for("DOOR")}},
       "Unknown BBS type.\n", EXIT_NORMAL},
      {"refused port",
       {{"PELLORA.CFG", config_for("DOOR.SYS")},
        {"DOOR.SYS", door_sys_file({{1, "COM5:"}})}},
       "Can't install comm driver.\n", EXIT_NORMAL},
      trouble("no CHAIN.TXT", "CHAIN.TXT", "", ".\\CHAIN.TXT"),
      trouble("short CHAIN.TXT", "CHAIN.TXT", chain_txt({}, 20),
              ".\\CHAIN.TXT"),
      trouble("no DOOR.SYS", "DOOR.SYS", "", ".\\DOOR.SYS"),
      trouble("short DOOR.SYS", "DOOR.SYS", door_sys_file({}, 19),
              ".\\DOOR.SYS"),
      trouble("DOOR.SYS port com2", "DOOR.SYS", door_sys_file({{1, "com2"}}),
              ".\\DOOR.SYS"),
      trouble("no DORINFO1.DEF", "DORINFO1.DEF", "", ".\\DORINFO1.DEF"),
      trouble("short DORINFO1.DEF", "DORINFO1.DEF", dorinfo_def({}, 11),
              ".\\DORINFO1.DEF"),
      trouble("DORINFO1.DEF port 1", "DORINFO1.DEF", dorinfo_def({{4, "1"}}),
              ".\\DORINFO1.DEF"),
      {"drop directory with a drive",
       {{"PELLORA.CFG", "Board\nSysop\n  c:\\nowhere\\bbs  \ndoor.sys\n"}},
       "Trouble reading file C:\\NOWHERE\\BBS\\DOOR.SYS\n", EXIT_DROP_FILE},
      {"drop directory ending in a backslash",
       {{"PELLORA.CFG", "Board\nSysop\nc:\\nowhere\\bbs\\\nDOOR.SYS\n"}},
       "Trouble reading file C:\\NOWHERE\\BBS\\DOOR.SYS\n", EXIT_DROP_FILE},
  };
  for (const StartupCase &c : cases) {
    SCOPED_TRACE(c.label);
    ScenarioResult r = run_scenario(c.files);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_FALSE(r.vectorHooked[0] || r.vectorHooked[1]);
    EXPECT_EQ(r.caller[0], "") << "nothing reaches a caller at start-up";
  }
}

// Each failure tells the sysop why on standard error, and the call log's end
// carries the same words; standard output keeps the message as it was.
TEST(Startup, FailuresSayWhyOnStandardErrorAndInTheCallLog) {
  const struct {
    const char *label;
    Fixture files;
    std::string printed;
    std::string why;  // standard error, after "pellora: "
  } cases[] = {
      {"no configuration", {}, "Can't open config file PELLORA.CFG\n",
       "Can't open config file PELLORA.CFG: No such file or directory ({dir}/PELLORA.CFG)"},
      {"configuration is a directory", {{"PELLORA.CFG/x", ""}},
       "Can't open config file PELLORA.CFG\n",
       "Can't open config file PELLORA.CFG: it is a directory, not a file ({dir}/PELLORA.CFG)"},
      {"three content lines", {{"PELLORA.CFG", kThreeLines}}, "Error reading PELLORA.CFG\n",
       "Error reading PELLORA.CFG: line 6: expected content line 4 of 4 (the drop file's "
       "name), but the file ends"},
      {"unknown type", {{"PELLORA.CFG", config_for("DOOR")}}, "Unknown BBS type.\n",
       "Unknown BBS type. PELLORA.CFG line 4: expected BBSDEV.DRP, DOOR32.SYS, DOOR.SYS, "
       "CHAIN.TXT or DORINFO1.DEF, not \"DOOR\""},
      {"refused port",
       {{"PELLORA.CFG", config_for("DOOR.SYS")}, {"DOOR.SYS", door_sys_file({{1, "COM5:"}})}},
       "Can't install comm driver.\n", "Can't install comm driver. COM5 is no port (1-4)"},
      {"no DOOR.SYS", {{"PELLORA.CFG", config_for("DOOR.SYS")}},
       "Trouble reading file .\\DOOR.SYS\n",
       "Trouble reading file .\\DOOR.SYS: No such file or directory"},
      {"short DOOR.SYS",
       {{"PELLORA.CFG", config_for("DOOR.SYS")}, {"DOOR.SYS", door_sys_file({}, 19)}},
       "Trouble reading file .\\DOOR.SYS\n",
       "Trouble reading file .\\DOOR.SYS: line 20: expected the terminal's graphics, but the "
       "file ends"},
      {"DOOR.SYS port com2",
       {{"PELLORA.CFG", config_for("DOOR.SYS")}, {"DOOR.SYS", door_sys_file({{1, "com2"}})}},
       "Trouble reading file .\\DOOR.SYS\n",
       "Trouble reading file .\\DOOR.SYS: line 1: expected the port as COMn, not \"com2\""},
      {"DOOR.SYS time in words",
       {{"PELLORA.CFG", config_for("DOOR.SYS")},
        {"DOOR.SYS", door_sys_file({{19, "sixty"}})}},
       "Trouble reading file .\\DOOR.SYS\n",
       "Trouble reading file .\\DOOR.SYS: line 19: expected the minutes left, a number, not "
       "\"sixty\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ScenarioResult r = run_scenario(c.files);
    EXPECT_EQ(r.printed, c.printed);
    // {dir} is the board's directory, the scenario's scratch directory: the
    // sysop is shown the full path the door looked at.
    const std::regex scratch("/tmp/pellora-scenario-[A-Za-z0-9]+");
    EXPECT_EQ(std::regex_replace(r.errors, scratch, "{dir}"), "pellora: " + c.why + "\n");
    EXPECT_EQ(std::regex_replace(r.callEnd, scratch, "{dir}"), "start-up failure: " + c.why);
  }
}

// With the caller on standard output (here --line stdio), a start-up
// failure goes to standard error alone: not a byte of it is the caller's.
TEST(Startup, FailuresStayOffACallerOnStandardOutput) {
  const Fixture cases[] = {
      {{"PELLORA.CFG", config_for("DOOR.SYS")}, {"DOOR.SYS", door_sys_file({}, 19)}},
      {{"PELLORA.CFG", config_for("DOOR")}},
  };
  for (const Fixture &files : cases) {
    ScenarioResult r = run_scenario(files, [] {
      options_reset();
      const char *args[] = {"pellora", "--line", "stdio"};
      char error[128];
      options_parse(3, args, error, sizeof error);
      char why[64];
      host_line_wire(-1, "stdio", LineNeed::Any, why, sizeof why);
    });
    options_reset();
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.caller[0], "");
    EXPECT_NE(r.errors.find("pellora: "), std::string::npos) << r.errors;
    EXPECT_EQ(r.callEnd.rfind("start-up failure: ", 0), 0u) << r.callEnd;
  }
}

// A DOOR32.SYS that names standard input and output keeps a failure after
// its line 2 off standard output too; a local session's stays there.
TEST(Startup, Door32FailureAfterItsHandleKnowsWhereTheCallerIs) {
  for (const char *handle : {"-1", "5"}) {
    SCOPED_TRACE(handle);
    Fixture files{{"PELLORA.CFG", config_for("DOOR32.SYS")},
                  {"DOOR32.SYS", text_lines({{1, "2"}, {2, handle}, {3, "38400"},
                                             {6, "JOHN SMITH"}, {9, "ninety"}},
                                            11)}};
    ScenarioResult r = run_scenario(files);
    EXPECT_EQ(r.exitCode, EXIT_DROP_FILE);
    bool stdio = std::string(handle) == "-1";
    EXPECT_EQ(r.printed, stdio ? "" : "Trouble reading file .\\DOOR32.SYS\n");
    EXPECT_EQ(r.errors,
              "pellora: Trouble reading file .\\DOOR32.SYS: line 9: expected the minutes left, "
              "a number, not \"ninety\"\n");
  }
}

// No caller's line and nobody at the console: one line on standard error
// and exit 1 at once, instead of two idle time-outs with nobody there.
TEST(Startup, LocalSessionWithNobodyThereEndsAtOnce) {
  Fixture files{{"PELLORA.CFG", config_for("DOOR.SYS")},
                {"DOOR.SYS", door_sys_file({{1, "COM0:"}})},
                {"MAIN.MNU", "Q,QUIT\n"}};
  ScenarioResult r = run_scenario(files, [] { testhost::set_no_local_console(true); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.elapsed, 0);
  EXPECT_EQ(r.printed, "");
  EXPECT_NE(r.errors.find("nobody there"), std::string::npos) << r.errors;
  EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << "one line";
  EXPECT_EQ(r.callEnd, "local session with nobody there");
  // A remote caller does not need the console.
  Fixture remote = files;
  remote["DOOR.SYS"] = door_sys_file({{1, "COM1:"}});
  ScenarioResult call = run_scenario(remote, [] {
    testhost::set_no_local_console(true);
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(call.exitCode, EXIT_NORMAL);
  EXPECT_EQ(call.errors, "");
}

// The whole door after start-up is the menu engine's; here only that a
// good configuration gets past load_config quietly.
void expect_started(const ScenarioResult &r) {
  EXPECT_EQ(r.printed, "");
  EXPECT_NE(r.exitCode, EXIT_DROP_FILE);
  EXPECT_GE(r.exitCode, 0) << "the door died";
}

std::string sample_door_sys() {
  return read_sample("DOOR.SYS");
}

TEST(Startup, LocalSessionsGetPastTheConfiguration) {
  const struct {
    const char *label;
    Fixture files;
  } cases[] = {
      {"sample DOOR.SYS", {{"PELLORA.CFG", config_for("DOOR.SYS")},
                           {"DOOR.SYS", sample_door_sys()}}},
      {"lower-case names on disk",
       {{"pellora.cfg", config_for("door.sys")},
        {"door.sys", sample_door_sys()}}},
      {"relative drop directory",
       {{"PELLORA.CFG", "Board\nSysop\nnode1\\drop\nCHAIN.TXT\n"},
        {"node1/drop/chain.txt", chain_txt({{21, "0"}}, 21, "\n")}}},
      {"DORINFO1.DEF",
       {{"PELLORA.CFG", config_for("DORINFO1.DEF")},
        {"DORINFO1.DEF", dorinfo_def({{4, "COM0"}})}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    expect_started(run_scenario(c.files));
  }
}

TEST(Startup, PortWithoutAUartIsRefused) {
  Fixture files{{"PELLORA.CFG", config_for("DOOR.SYS")},
                {"DOOR.SYS", door_sys_file({{1, "COM2:"}})}};
  ScenarioResult r =
      run_scenario(files, [] { testhost::set_port_missing(1, true); });
  EXPECT_EQ(r.printed, "Can't install comm driver.\n");
  EXPECT_EQ(r.exitCode, EXIT_NORMAL);
  EXPECT_FALSE(r.vectorHooked[0]);
}

// The driver goes in last and its removal is the exit handler, so whatever
// ends the door hands the port back.
TEST(Startup, RemoteSessionHandsThePortBackAtExit) {
  Fixture files{{"PELLORA.CFG", config_for("DOOR.SYS")},
                {"DOOR.SYS", door_sys_file({{1, "COM1:"}})}};
  ScenarioResult r = run_scenario(files);
  expect_started(r);
  EXPECT_FALSE(r.vectorHooked[1]) << "COM1's vector still points at the driver";
}

// A Linux board names its drop directory by an absolute path; the door
// upper-cases it and still finds it because names match without case.
TEST(Startup, AbsoluteDropDirectory) {
  Fixture files{{"drop/DOOR.SYS", sample_door_sys()}};
  ScenarioResult r = run_scenario(files, [] {
    std::string here = std::filesystem::current_path().string();
    std::ofstream("PELLORA.CFG")
        << "Board\nSysop\n" << here << "/drop\nDOOR.SYS\n";
  });
  expect_started(r);
}

}  // namespace

// DOOR32.SYS comm type 0 with handle 0: a local session while the sysop's
// terminal shows the local screen; with none there, handle 0 is what it
// says, the caller on standard input and output.
TEST(Startup, Door32ZeroZeroIsLocalOnlyWithTheSysopsScreen) {
  Fixture files{{"PELLORA.CFG", config_for("DOOR32.SYS")},
                {"DOOR32.SYS", text_lines({{1, "0"}, {2, "0"}, {3, "38400"}, {6, "JOHN SMITH"},
                                           {9, "30"}, {10, "1"}, {11, "1"}},
                                          11)},
                {"MAIN.MNU", "Q,QUIT\n"},
                {"MAIN.BBS", "Zero zero menu\r\n"}};
  for (bool caller : {false, true}) {
    SCOPED_TRACE(caller ? "no local screen" : "the sysop's screen");
    ScenarioResult r = run_scenario(files, [caller] {
      testhost::set_stdio_caller(caller);
      if (caller)
        testhost::caller_at_idle("Q");
      else
        testhost::key_at_idle('Q');
    });
    EXPECT_EQ(r.exitCode, EXIT_NORMAL);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(testhost::wiring(0), caller ? "stdio" : "");
    EXPECT_EQ(testhost::line_opened(0), caller);
    EXPECT_EQ(r.caller[0].find("Zero zero menu") != std::string::npos, caller) << r.caller[0];
    EXPECT_NE(r.text().find("Zero zero menu"), std::string::npos) << "the page shows the call";
  }
}
