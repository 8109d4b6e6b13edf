// The real pellora binary started as a board starts it, headless, in a
// directory of fixture files: its standard output and exit code when
// start-up fails.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "session/session.h"
#include "session_files.h"

namespace {

e2e::DoorRun run_door(const TempDir &dir) {
  e2e::Launch how;
  how.dir = dir.path();
  how.err = e2e::DEV_NULL;
  how.alarmSeconds = 20;
  return e2e::run_door(how);
}

TEST(StartupBinary, FailuresAsTheBoardSeesThem) {
  const struct {
    const char *label;
    const char *config;    // nullptr: no PELLORA.CFG
    const char *dropName;  // nullptr: no drop file
    std::string drop;
    std::string out;
    int exitCode;
  } cases[] = {
      {"no configuration", nullptr, nullptr, "",
       "Can't open config file PELLORA.CFG\n", EXIT_NORMAL},
      {"three content lines", "Board\nSysop\n.\n", nullptr, "",
       "Error reading PELLORA.CFG\n", EXIT_NORMAL},
      {"unknown type", "Board\nSysop\n.\nDOOR\n", nullptr, "",
       "Unknown BBS type.\n", EXIT_NORMAL},
      {"missing drop file", "Board\nSysop\n.\ndoor.sys\n", nullptr, "",
       "Trouble reading file .\\DOOR.SYS\n", EXIT_DROP_FILE},
      {"short drop file", "Board\nSysop\n.\nCHAIN.TXT\n", "chain.txt",
       chain_txt({}, 20), "Trouble reading file .\\CHAIN.TXT\n",
       EXIT_DROP_FILE},
      {"bad port line", "Board\nSysop\n.\nDORINFO1.DEF\n", "DORINFO1.DEF",
       dorinfo_def({{4, "2"}}), "Trouble reading file .\\DORINFO1.DEF\n",
       EXIT_DROP_FILE},
      {"refused port", "Board\nSysop\n.\nDOOR.SYS\n", "DOOR.SYS",
       door_sys_file({{1, "COM5:"}}), "Can't install comm driver.\n",
       EXIT_NORMAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.config) dir.write("PELLORA.CFG", c.config);
    if (c.dropName) dir.write(c.dropName, c.drop);
    e2e::DoorRun run = run_door(dir);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
}

}  // namespace

// Bad input on the command line or from the board: one clear line (on
// standard error for the command line; the drop-file line on standard
// output as before, and on standard error with its reason) and exit code 1,
// before the call starts.
TEST(StartupBinary, BadInputFromTheBoardIsOneLineAndExitOne) {
  const struct {
    const char *label;
    std::vector<std::string> args;  // {dir} is the node directory
    const char *door32;             // DOOR32.SYS in the node directory, or none
    std::string err;                // standard error
    std::string out;                // standard output, {dir} as above
  } cases[] = {
      {"option repeated", {"-N", "3", "--node=4"}, nullptr, "pellora: --node: given twice\n", ""},
      {"value missing", {"-D", "{dir}", "-H"}, nullptr, "pellora: -H: needs a value (see --help)\n", ""},
      {"not a number", {"-N", "three"}, nullptr,
       "pellora: -N: not a node number (1-65535): three\n", ""},
      {"descriptor not open", {"-H", "999"}, nullptr,
       "pellora: --socket: fd:999: no such descriptor is open\n", ""},
      {"descriptor not a socket", {"-H", "0"}, nullptr,
       "pellora: --socket: fd:0: the descriptor is not a socket\n", ""},
      {"line descriptor not open", {"--line", "fd:999"}, nullptr,
       "pellora: --line: fd:999: no such descriptor is open\n", ""},
      {"line setting refused", {"--line", "tcp:2323"}, nullptr,
       "pellora: --line: tcp:2323: not a line setting (see --help)\n", ""},
      {"directory with no drop file", {"-D", "{dir}"}, nullptr,
       "pellora: Trouble reading file {dir}: the directory holds no BBSDEV.DRP, DOOR32.SYS, "
       "DOOR.SYS, CHAIN.TXT or DORINFO file\n",
       "Trouble reading file {dir}\n"},
      {"DOOR32.SYS handle not a number", {"-D", "{dir}"}, "2\nsocket\n38400\nB\n1\nA\nA\n9\n9\n1\n",
       "pellora: Trouble reading file {dir}/DOOR32.SYS: line 2: expected the handle, a number, "
       "not \"socket\"\n",
       "Trouble reading file {dir}/DOOR32.SYS\n"},
      {"DOOR32.SYS handle not open", {"-D", "{dir}"}, "2\n999\n38400\nB\n1\nA\nA\n9\n9\n1\n",
       "pellora: Trouble reading file {dir}/DOOR32.SYS: fd:999: no such descriptor is open: "
       "line 2: expected a descriptor open for the caller (when the board puts the caller on "
       "standard input and output, start the door with --line stdio)\n",
       "Trouble reading file {dir}/DOOR32.SYS: fd:999: no such descriptor is open\n"},
      // The door's own descriptors are never the caller's line: the low
      // numbers a board may name are free of them, and one named anyway is
      // refused, as is a serial handle that is no terminal.
      {"DOOR32.SYS serial handle where the door's pipe was", {"-D", "{dir}"},
       "1\n4\n38400\nB\n1\nA\nA\n9\n9\n1\n",
       "pellora: Trouble reading file {dir}/DOOR32.SYS: fd:4,raw: no such descriptor is open: line 2: expected a descriptor "
       "open for the caller (when the board puts the caller on standard input and output, "
       "start the door with --line stdio)\n",
       "Trouble reading file {dir}/DOOR32.SYS: fd:4,raw: no such descriptor is open\n"},
      {"DOOR32.SYS serial handle where the door's log was", {"-D", "{dir}"},
       "1\n5\n38400\nB\n1\nA\nA\n9\n9\n1\n",
       "pellora: Trouble reading file {dir}/DOOR32.SYS: fd:5,raw: no such descriptor is open: line 2: expected a descriptor "
       "open for the caller (when the board puts the caller on standard input and output, "
       "start the door with --line stdio)\n",
       "Trouble reading file {dir}/DOOR32.SYS: fd:5,raw: no such descriptor is open\n"},
      {"DOOR32.SYS serial handle the door's own", {"-D", "{dir}"},
       "1\n100\n38400\nB\n1\nA\nA\n9\n9\n1\n",
       "pellora: Trouble reading file {dir}/DOOR32.SYS: fd:100,raw: the descriptor is the door's own: line 2: expected a descriptor "
       "open for the caller (when the board puts the caller on standard input and output, "
       "start the door with --line stdio)\n",
       "Trouble reading file {dir}/DOOR32.SYS: fd:100,raw: the descriptor is the door's own\n"},
      {"DOOR32.SYS telnet handle the door's own", {"-D", "{dir}"},
       "2\n101\n38400\nB\n1\nA\nA\n9\n9\n1\n",
       "pellora: Trouble reading file {dir}/DOOR32.SYS: fd:101: the descriptor is the door's own: line 2: expected a descriptor "
       "open for the caller (when the board puts the caller on standard input and output, "
       "start the door with --line stdio)\n",
       "Trouble reading file {dir}/DOOR32.SYS: fd:101: the descriptor is the door's own\n"},
      {"DOOR32.SYS serial handle not a terminal", {"-D", "{dir}"},
       "1\n0\n38400\nB\n1\nA\nA\n9\n9\n1\n",
       "pellora: Trouble reading file {dir}/DOOR32.SYS: fd:0,raw: the descriptor is not a terminal: line 2: expected a descriptor "
       "open for the caller (when the board puts the caller on standard input and output, "
       "start the door with --line stdio)\n",
       "Trouble reading file {dir}/DOOR32.SYS: fd:0,raw: the descriptor is not a terminal\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string node = dir.path() + "/node1";
    dir.write("node1/.keep", "");
    if (c.door32) dir.write("node1/DOOR32.SYS", c.door32);
    auto place = [&](std::string text) {
      size_t at = text.find("{dir}");
      if (at != std::string::npos) text.replace(at, 5, node);
      return text;
    };
    e2e::Launch how;
    how.dir = dir.path();
    for (const std::string &arg : c.args) how.args.push_back(place(arg));
    how.alarmSeconds = 20;
    e2e::DoorRun run = e2e::run_door_with_errors(how);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, place(c.err));
    EXPECT_EQ(run.out, place(c.out));
  }
}

// A board's launch that names no usable caller's line: a PELLORA_COMn that
// is no line setting, a --line that names a device no caller can be on,
// standard input closed under a standard-I/O caller. One line on standard
// error, exit 1 (never the 0 a board takes for a normal end), and the
// failed start in the call log.
TEST(StartupBinary, NoUsableLineIsAFailedStartInTheLog) {
  const struct {
    const char *label;
    std::vector<std::string> args;
    const char *com1;  // PELLORA_COM1, or none
    int in;            // the door's standard input
    std::string err;
  } cases[] = {
      {"PELLORA_COM1 no line setting", {}, "tcp-listen:nowhere:x", e2e::DEV_NULL,
       "pellora: PELLORA_COM1=tcp-listen:nowhere:x: not a line (stdio, fd:N, "
       "tcp-listen:[HOST:]PORT, tcp:HOST:PORT, unix:PATH or /dev/..., optionally ,telnet or "
       ",raw, ,utf8, ,probe and, for a device, ,clocal)\n"},
      {"--line a new pseudo-terminal", {"--line", "/dev/ptmx"}, nullptr, e2e::DEV_NULL,
       "pellora: Can't install comm driver. COM1: /dev/ptmx: a new pseudo-terminal's master side, "
       "not a line\n"},
      {"standard input closed", {}, "stdio", e2e::CLOSED,
       "pellora: COM1: stdio: standard input is closed\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("PELLORA.CFG", config_for("DOOR.SYS"));
    dir.write("DOOR.SYS", door_sys("COM1:", 30, true));
    dir.write("MAIN.MNU", "Q,QUIT\r\n");
    e2e::Launch how;
    how.dir = dir.path();
    how.args = c.args;
    if (c.com1) how.env["PELLORA_COM1"] = c.com1;
    how.in = c.in;
    how.alarmSeconds = 20;
    e2e::DoorRun run = e2e::run_door_with_errors(how);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
    std::string logged = read_whole_file(dir.path() + "/PELLORA.LOG");
    EXPECT_NE(logged.find("end=\"start-up failure"), std::string::npos) << logged;
    EXPECT_NE(logged.find("exit=1\n"), std::string::npos) << logged;
  }
}
