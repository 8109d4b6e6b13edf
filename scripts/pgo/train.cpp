// The training run of a profile-guided build: drives an instrumented door
// through what callers do most, on a caller's line made of two pipes, so
// the profile says which code is hot. No terminal, no network, no timing:
// each key is sent once the door shows the prompt that waits for it, so
// every run takes the same paths.
//
//   pellora_train DOOR EXAMPLE_BOARD WORK_DIR
//
// WORK_DIR receives the boards the door runs on (a copy of the example
// board and a generated one with a large colour screen). Any door that
// hangs, stops early or exits with an error fails the training.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The longest one door run may take before training is called hung; an
// instrumented door shows the largest screen in well under a second.
static const int kRunSeconds = 60;

[[noreturn]] static void fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("pellora_train: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

static void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
    fail("cannot write %s: %s", path.c_str(), strerror(errno));
}

static void make_dir(const std::string &path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    fail("cannot make %s: %s", path.c_str(), strerror(errno));
}

static void copy_board(const std::string &from, const std::string &to) {
  make_dir(to);
  DIR *dir = opendir(from.c_str());
  if (!dir) fail("cannot read %s: %s", from.c_str(), strerror(errno));
  while (dirent *entry = readdir(dir)) {
    std::string source = from + "/" + entry->d_name;
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FILE *f = fopen(source.c_str(), "rb");
    if (!f) fail("cannot read %s: %s", source.c_str(), strerror(errno));
    std::string bytes;
    char buffer[1 << 14];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    fclose(f);
    write_file(to + "/" + entry->d_name, bytes);
  }
  closedir(dir);
}

// A drop file for a caller on COM1 at 19200 with ANSI, as a board writes it.
static std::string door_sys() {
  std::string text = "COM1:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nC:\\BBS\r\nTRAINING CALLER\r\n";
  for (int i = 0; i < 8; i++) text += "0\r\n";
  return text + "60\r\nGR\r\n";
}

// A board whose menu shows ART.ANS (T): MiB mebibytes of colour art as
// boards carry it, "@X" colours, SGR colours, cursor moves, block glyphs
// and plain text, the same bytes on every run.
static void make_display_board(const std::string &dir, int mib) {
  make_dir(dir);
  uint32_t seed = 7;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  const char *hex = "0123456789ABCDEF";
  const char *words = "The quick brown fox jumps over the lazy dog at the board ";
  std::string art;
  size_t size = size_t(mib) << 20;
  while (art.size() < size) {
    char code[32];
    switch (next(4)) {
      case 0:
        snprintf(code, sizeof code, "@X%c%c", hex[next(16)], hex[next(16)]);
        break;
      case 1:
        snprintf(code, sizeof code, "\x1b[%u;%u;%um", next(2), 30 + next(8), 40 + next(8));
        break;
      case 2:
        snprintf(code, sizeof code, "\x1b[%u;%uH", 1 + next(24), 1 + next(10));
        break;
      default:
        snprintf(code, sizeof code, "\x1b[0m");
    }
    art += code;
    for (int i = 0; i < 70; i++) {
      if (next(8) == 0) {
        art += "@X";
        art += hex[next(16)];
        art += hex[next(16)];
      }
      art += next(3) == 0 ? words[next(57)] : char(0xB0 + next(4) + 8 * next(2) * 3);
    }
    art += "\r\n";
  }
  art.resize(size);
  write_file(dir + "/ART.ANS", art);
  write_file(dir + "/PELLORA.CFG", "Training board\nSysop\n.\nDOOR.SYS\n");
  write_file(dir + "/DOOR.SYS", door_sys());
  write_file(dir + "/MAIN.MNU", "T,TYPE,ART\r\nQ,QUIT\r\n");
}

// What waits for a key, and what a caller presses there: the next menu key
// at a menu, Enter at a pause or at the pager's prompt.
struct Prompt {
  const char *text;
  bool menu;
};
static const Prompt kPrompts[] = {
    {"]?", true}, {"Hit ENTER:", false}, {"for more?", false}};

// Runs DOOR in DIR with LINE (for PELLORA_COM1, or --line when ON_COMMAND)
// as the caller's line on a pair of pipes, presses each of KEYS at a menu
// prompt in turn and Q after the last, and reads until the door closes.
static void run_door(const char *door, const std::string &dir, const char *line,
                     bool onCommand, const std::string &keys) {
  int toDoor[2], fromDoor[2];
  if (pipe(toDoor) != 0 || pipe(fromDoor) != 0) fail("pipe: %s", strerror(errno));
  pid_t pid = fork();
  if (pid < 0) fail("fork: %s", strerror(errno));
  if (pid == 0) {
    dup2(toDoor[0], 0);
    dup2(fromDoor[1], 1);
    close(toDoor[0]);
    close(toDoor[1]);
    close(fromDoor[0]);
    close(fromDoor[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("PELLORA_SCREEN", "none", 1);
    if (!onCommand) setenv("PELLORA_COM1", line, 1);
    if (onCommand)
      execl(door, door, "--line", line, (char *)nullptr);
    else
      execl(door, door, (char *)nullptr);
    _exit(127);
  }
  close(toDoor[0]);
  close(fromDoor[1]);

  time_t deadline = time(nullptr) + kRunSeconds;
  std::string tail;  // the last bytes received, where a prompt is looked for
  size_t nextKey = 0, received = 0;
  bool quit = false;
  for (;;) {
    pollfd p = {fromDoor[0], POLLIN, 0};
    int left = int(deadline - time(nullptr));
    if (left <= 0 || poll(&p, 1, left * 1000) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      fail("the door in %s on %s showed no prompt for %d s (hung; %zu bytes received)",
           dir.c_str(), line, kRunSeconds, received);
    }
    char buffer[1 << 16];
    ssize_t n = read(fromDoor[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += size_t(n);
    tail.append(buffer, size_t(n));
    for (;;) {
      size_t at = std::string::npos;
      const Prompt *found = nullptr;
      for (const Prompt &prompt : kPrompts) {
        size_t where = tail.find(prompt.text);
        if (where < at) at = where, found = &prompt;
      }
      if (!found) break;
      tail.erase(0, at + strlen(found->text));
      if (quit) continue;
      char key = '\r';
      if (found->menu) {
        quit = nextKey == keys.size();
        key = quit ? 'Q' : keys[nextKey++];
      }
      if (write(toDoor[1], &key, 1) != 1) fail("writing to the door: %s", strerror(errno));
    }
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
  }
  close(toDoor[1]);
  close(fromDoor[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!quit) fail("the door in %s on %s closed before its last key", dir.c_str(), line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("the door in %s on %s ended with status %d", dir.c_str(), line, status);
  printf("pellora_train: %s on %s: %zu keys, %zu bytes\n", dir.c_str(), line,
         keys.size() + 1, received);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pellora_train DOOR EXAMPLE_BOARD WORK_DIR\n");
    return 2;
  }
  const char *door = argv[1];
  std::string work = argv[3];
  signal(SIGPIPE, SIG_IGN);
  make_dir(work);
  // Whatever the door keeps per user (the sysop's attach socket) stays in
  // the training's own directory.
  std::string runtime = work + "/runtime";
  make_dir(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  std::string display = work + "/display";
  make_display_board(display, 1);
  std::string menu = work + "/menu";
  copy_board(argv[2], menu);

  // A large colour screen shown twice over a raw line, once over telnet.
  run_door(door, display, "stdio,raw", false, "TT");
  run_door(door, display, "stdio,telnet", false, "T");
  // Whole-menu redraws, a display file, the pager and a second menu on the
  // example board, then the same menu for a caller whose terminal takes
  // UTF-8.
  run_door(door, menu, "stdio,raw", true, "HHHHHHHHHHHHHHHHHHHHNBGTPHHHHH");
  run_door(door, menu, "stdio,raw,utf8", true, "HHHHHN");
  return 0;
}
