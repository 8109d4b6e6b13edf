// Drop files for the programs the door runs: before each program the five
// formats the door itself reads are written afresh into a directory of the
// call's own (owner-only), so a door started from the menu is told the
// caller, the node and the time left as of that moment, as under a board.
// The directory goes when the call ends. The program's environment names
// it (PELLORA_DROPDIR, BBSDEV_DRP) and says the caller's encoding (LANG).
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/text/drop_text.h"
#include "host/linux/program/program.h"

static char dropDir[PATH_MAX];  // "" until the first program of the call
static bool dropDirFailed;      // said once; programs then run without
static HostCallFacts callFacts;
static char callName[50];
static bool factsGiven;
// What the next program's environment says, set before it is started.
static bool envCaller;  // a remote call: the locale is the caller's
static bool envUtf8;

void host_call_facts(const HostCallFacts &facts) {
  callFacts = facts;
  snprintf(callName, sizeof callName, "%s", facts.callerName ? facts.callerName : "");
  callFacts.callerName = callName;
  factsGiven = true;
}

static int drops_remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// The janitor: a small process of the door's, in a group of its own and
// holding nothing but a pipe whose write end only the door holds
// (close-on-exec, and closed by every keeper). However the door
// ends, SIGKILL from a board included, the pipe reaches end-of-file and
// the janitor removes the directory, again while what a program left
// behind is still being ended and writes into it.
[[noreturn]] static void drops_janitor(int fromDoor) {
  setpgid(0, 0);
  for (int s = 1; s < NSIG; s++)
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_IGN);
  if (dup2(fromDoor, STDIN_FILENO) < 0) _exit(1);
  if (close_range(STDOUT_FILENO, ~0U, 0) != 0)
    for (int fd = STDOUT_FILENO; fd < 1024; fd++) close(fd);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
  struct stat st {};
  for (int round = 0; round < 30 && lstat(dropDir, &st) == 0; round++) {
    nftw(dropDir, drops_remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (lstat(dropDir, &st) == 0) usleep(100 * 1000);
  }
  _exit(0);
}

static void drops_start_janitor() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  pid_t pid = fork();
  if (pid == 0) drops_janitor(ends[0]);
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return;
  }
  setpgid(pid, pid);  // both sides, whichever runs first
  // The write end stays open, unused, until the door's end closes it.
  loop_own_fd(ends[1]);
}

// The directory, made owner-only on first use beside the other temporary
// files (TMPDIR, else /tmp).
static bool drops_directory() {
  if (dropDir[0]) return true;
  if (dropDirFailed) return false;
  const char *tmp = getenv("TMPDIR");
  if (tmp == nullptr || tmp[0] != '/') tmp = "/tmp";
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%.*s/pellora-node%d-XXXXXX", PATH_MAX - 40, tmp,
               node_number()) >= int(sizeof path))
    return false;
  if (mkdtemp(path) == nullptr) {
    fprintf(stderr, "pellora: warning: no drop files for programs: %s: %s\n", path,
            strerror(errno));
    dropDirFailed = true;
    return false;
  }
  snprintf(dropDir, sizeof dropDir, "%s", path);
  drops_start_janitor();
  return true;
}

static void drops_write_file(const char *name, const char *text, size_t length) {
  char path[PATH_MAX + 16];
  snprintf(path, sizeof path, "%s/%s", dropDir, name);
  // A program may have changed or replaced the file: it is written anew,
  // never through a link, and owner-only again.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    unlink(path);
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return;
  fchmod(fd, 0600);
  for (size_t sent = 0; sent < length;) {
    ssize_t n = write(fd, text + sent, length - sent);
    if (n <= 0) break;
    sent += size_t(n);
  }
  close(fd);
}

void drops_before_program(const HostProgramCall *call, int socket) {
  envCaller = call != nullptr;
  envUtf8 = call != nullptr && lines_program_utf8(call->port);
  if (!factsGiven || !drops_directory()) return;
  chmod(dropDir, 0700);
  DropFacts facts{};
  snprintf(facts.name, sizeof facts.name, "%s", callFacts.callerName);
  facts.ansi = callFacts.ansi;
  facts.remote = call != nullptr;
  facts.speed = facts.remote ? callFacts.speed : 0;
  facts.secondsLeft = callFacts.secondsLeft;
  facts.node = node_number();
  unsigned generation = 0;
  host_caller_size(&facts.cols, &facts.rows, &generation);
  facts.utf8 = envUtf8;
  facts.socket = socket;
  facts.now = int64_t(time(nullptr));
  facts.dir = dropDir;
  static char text[8192];
  for (int kind = 0; kind < DROP_KINDS; kind++) {
    size_t length = drop_text(DropKind(kind), facts, text, sizeof text);
    drops_write_file(dropKindNames[kind], text, length);
  }
}

// The locale variables a board's environment may carry; each would stand
// over LANG for some part of the program's locale.
static const char *const localeOverrides[] = {
    "LC_ALL",      "LC_CTYPE", "LC_NUMERIC",   "LC_TIME",      "LC_COLLATE",
    "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",  "LC_NAME",      "LC_ADDRESS",
    "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

void drops_program_env() {
  if (dropDir[0]) {
    char path[PATH_MAX + 16];
    setenv("PELLORA_DROPDIR", dropDir, 1);
    snprintf(path, sizeof path, "%s/BBSDEV.DRP", dropDir);
    setenv("BBSDEV_DRP", path, 1);
  } else {
    unsetenv("PELLORA_DROPDIR");  // none could be made: the board's BBSDEV_DRP stays
  }
  if (!envCaller) return;  // a local program runs on the sysop's terminal, in the sysop's locale
  // The caller's terminal, not the board's: UTF-8 on a UTF-8 line, else a
  // locale without it, so a program writes what the door carries right.
  for (const char *name : localeOverrides) unsetenv(name);
  setenv("LANG", envUtf8 ? "C.UTF-8" : "C", 1);
}

void drops_remove() {
  if (!dropDir[0]) return;
  nftw(dropDir, drops_remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  dropDir[0] = '\0';
}

// Signal-safe: the door's own files and the directory when nothing else
// is in it.
void drops_emergency_remove() {
  if (!dropDir[0]) return;
  for (const char *name : dropKindNames) {
    char path[PATH_MAX];
    size_t n = strlen(dropDir), m = strlen(name);
    if (n + m + 2 > sizeof path) return;
    memcpy(path, dropDir, n);
    path[n] = '/';
    memcpy(path + n + 1, name, m + 1);
    unlink(path);
  }
  rmdir(dropDir);
}
