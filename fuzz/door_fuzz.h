// What the door-level fuzz targets share: every module variable back to its
// value at program start, and a way back from dos_exit so that the next
// input can run in the same process (libFuzzer only sees coverage of its
// own process, so forking each run would blind it).
#pragma once

#include <dirent.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/support/door_state.h"

namespace doorfuzz {

inline jmp_buf programEnd;
inline int exitCode = -1;

// host_exit calls this instead of ending the process. The door holds no
// heap and nothing with a destructor, so jumping over its frames is safe.
inline void catch_exit(int code) {
  exitCode = code;
  longjmp(programEnd, 1);
}

inline void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// The door as it stands when the program is loaded, on a powered-on
// machine and a test host with no script.
inline void fresh_door() {
  door_power_on();
  testhost::set_exit_hook(catch_exit);
  exitCode = -1;
}

// Frees what the run's script held. libFuzzer looks for leaks after every
// run that allocated more than it freed, and that look is slow.
inline void end_run() {
  com_reset();
  testhost::reset();
}

// The next piece of an input cut at NUL bytes; the last piece runs to the end.
inline std::string next_part(const uint8_t *&at, const uint8_t *end) {
  const uint8_t *stop = at;
  while (stop < end && *stop != 0) stop++;
  std::string part(reinterpret_cast<const char *>(at), size_t(stop - at));
  at = stop < end ? stop + 1 : end;
  return part;
}

// Each target runs in a scratch directory of its own, in memory where the
// system has a tmpfs at /dev/shm: a run rewrites the files it changed, and
// on a disk file system the truncation and write-back of those took a
// tenth of a menu run.
// The directory goes when the fuzzer exits, since memory holds it.
inline char scratchDir[96];

inline void remove_scratch_dir() {
  if (DIR *dir = opendir(scratchDir)) {
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
  }
  rmdir(scratchDir);
}

inline void enter_scratch_dir(const char *name) {
  const char *base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  std::snprintf(scratchDir, sizeof scratchDir, "%s/pellora-%s-XXXXXX", base, name);
  if (!mkdtemp(scratchDir) || chdir(scratchDir) != 0) std::abort();
  std::atexit(remove_scratch_dir);
}

}  // namespace doorfuzz
