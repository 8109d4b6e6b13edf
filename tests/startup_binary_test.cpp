// The real pellora binary started as a board starts it, headless, in a
// directory of fixture files: its standard output and exit code when
// start-up fails.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "session/session.h"
#include "session_files.h"

namespace {

e2e::DoorRun run_door(const TempDir &dir) {
  e2e::Launch how;
  how.dir = dir.path();
  // The door also gives a longer reason on standard error; dropping it here leaves only the short
  // standard output line to compare.
  how.err = e2e::DEV_NULL;
  how.alarmSeconds = 20;
  return e2e::run_door(how);
}

TEST(StartupBinary, FailuresAsTheBoardSeesThem) {
  const struct {
    const char *label;
    const char *config;    // nullptr: no PELLORA.CFG
    // The name's case may differ from the configuration's: chain.txt on disk must still be found
    // for CHAIN.TXT, or the short file case would not test its length.
    const char *dropName;  // nullptr: no drop file
    std::string drop;
    std::string out;
    // Only drop file trouble has its own code. A refused port or a bad configuration exits with
    // EXIT_NORMAL, so there the text alone shows the failure.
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
    // A new directory for each case, so a drop file written for one cannot satisfy a later one.
    TempDir dir;
    if (c.config) dir.write("PELLORA.CFG", c.config);
    // The name decides, not the content: an empty drop with a name would still write an empty
    // file.
    if (c.dropName) dir.write(c.dropName, c.drop);
    e2e::DoorRun run = run_door(dir);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
}

}  // namespace
