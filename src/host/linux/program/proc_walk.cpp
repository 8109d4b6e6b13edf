// The processes the system runs, as /proc lists them: what the door's
// programs left running is found here by parent and by group.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/linux/program/program.h"

// pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
static bool proc_read_stat(const char *pid, ProcInfo *info) {
  char path[300], text[512];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  const char *close = strrchr(text, ')');
  char state = 0;
  int ppid = 0, pgrp = 0;
  if (close == nullptr || sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 ||
      state == 'Z' || state == 'X')
    return false;
  *info = ProcInfo{pid_t(atoi(pid)), pid_t(ppid), pid_t(pgrp), state};
  return true;
}

bool proc_walk(bool (*visit)(const ProcInfo &info, void *context), void *context) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return false;
  while (struct dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    ProcInfo info{};
    if (!proc_read_stat(entry->d_name, &info)) continue;
    if (!visit(info, context)) break;
  }
  closedir(proc);
  return true;
}

// The children of every thread of one process, each visited and then its
// own below it. Only the tree is read, not every process of the system.
static bool proc_walk_children(pid_t parent, int depth,
                               bool (*visit)(const ProcInfo &info, void *context),
                               void *context) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", int(parent));
  DIR *tasks = opendir(path);
  if (tasks == nullptr) return true;  // gone meanwhile
  bool going = true;
  while (going) {
    struct dirent *task = readdir(tasks);
    if (task == nullptr) break;
    if (task->d_name[0] < '1' || task->d_name[0] > '9') continue;
    char list[300], text[4096];
    snprintf(list, sizeof list, "/proc/%d/task/%s/children", int(parent), task->d_name);
    int fd = open(list, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = 0;
    char *rest = nullptr;
    for (char *word = strtok_r(text, " \n", &rest); word && going;
         word = strtok_r(nullptr, " \n", &rest)) {
      ProcInfo info{};
      if (!proc_read_stat(word, &info)) continue;
      going = visit(info, context);
      // A tree deeper than any program makes is a loop of reused ids.
      if (going && depth < 64) going = proc_walk_children(info.pid, depth + 1, visit, context);
    }
  }
  closedir(tasks);
  return going;
}

bool proc_walk_below(pid_t root, bool (*visit)(const ProcInfo &info, void *context),
                     void *context) {
  char self[64];
  snprintf(self, sizeof self, "/proc/%d/task/%d/children", int(root), int(root));
  if (access(self, R_OK) != 0) return false;
  proc_walk_children(root, 0, visit, context);
  return true;
}
