// The processes the system runs, as /proc lists them: what the door's
// programs left running is found here by parent and by group.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/linux/program/program.h"

bool proc_walk(bool (*visit)(const ProcInfo &info, void *context), void *context) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return false;
  while (struct dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[300], text[512];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = 0;
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    const char *close = strrchr(text, ')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (close == nullptr || sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 ||
        state == 'Z' || state == 'X')
      continue;
    if (!visit(ProcInfo{pid_t(atoi(entry->d_name)), pid_t(ppid), pid_t(pgrp)}, context)) break;
  }
  closedir(proc);
  return true;
}
