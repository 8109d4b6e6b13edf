// The real pellora binary started as a board starts it, headless, in a
// directory of fixture files: its standard output and exit code when
// start-up fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "session/session.h"
#include "session_files.h"

namespace {

struct DoorRun {
  std::string out;
  int exitCode = -1;  // -2: killed or timed out
};

DoorRun run_door(const TempDir &dir) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int in = open("/dev/null", O_RDONLY);
    int err = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(fds[1], 1);
    dup2(err, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(120);
    setenv("PELLORA_SCREEN", "none", 1);
    for (const char *name :
         {"PELLORA_COM1", "PELLORA_COM2", "PELLORA_COM3", "PELLORA_COM4"})
      unsetenv(name);
    alarm(20);
    execl(PELLORA_BINARY, PELLORA_BINARY, static_cast<char *>(nullptr));
    _exit(121);
  }
  close(fds[1]);
  DoorRun run;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return run;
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
    DoorRun run = run_door(dir);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
}

}  // namespace
