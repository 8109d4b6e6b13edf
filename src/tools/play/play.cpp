// The terminal player. The recording's output goes through the safe
// filter (safe_ansi.h) on its way to this terminal; markers are shown on
// the row below the recorded screen when the terminal has one, as plain
// text; input and resize events are not replayed.
#include "tools/play/play.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/linux/loop/loop.h"
#include "tools/cast/cast_read.h"
#include "tools/cast/safe_ansi.h"
#include "kit/posix/clock.h"
#include "kit/posix/write_ignored.h"

static struct termios savedTerm;
static bool termSaved;

static void put(const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n > 0) {
      p += n;
      left -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

static const char *const resetModes = "\x1b[0m\x1b[?25h\r\n";

static void restore_terminal() {
  if (termSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerm);
  termSaved = false;
}

static void on_signal(int signal) {
  if (termSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerm);
  kit_write_ignored(STDOUT_FILENO, resetModes, strlen(resetModes));
  _exit(128 + signal);
}

static void raw_keys() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerm) != 0) return;
  termSaved = true;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(s, &action, nullptr);
  struct termios raw = savedTerm;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}

static double now_seconds() { return double(kit_now_us()) / 1e6; }

struct Player {
  bool paced;           // a terminal: events wait for their time
  bool paused = false;
  bool skipping = false;  // to the next marker, without waiting
  bool quit = false;
  double speed = 1;
  double origin = 0;    // the wall time the recording's time 0 stands at (speed 1)
  double at = 0;        // the recording's time reached
  int markerRow = 0;    // the row markers are shown on, 0 for none
  std::string marker;
  LoopStore<1, 1, 1> keys;  // the wait for a key or the next event's time
};

static void show_marker(Player &player) {
  if (player.markerRow == 0) return;
  char place[32];
  snprintf(place, sizeof place, "\x1b" "7\x1b[%d;1H\x1b[0;7m", player.markerRow);
  std::string text = place;
  char speed[32];
  snprintf(speed, sizeof speed, " x%g%s ", player.speed, player.paused ? " paused" : "");
  text += speed;
  // A marker is shown as text: whatever control it holds is dropped.
  SafeAnsi plain;
  std::string shown;
  safe_ansi_filter(plain, player.marker.substr(0, 70), shown);
  for (char c : shown)
    if (static_cast<unsigned char>(c) >= 0x20) text += c;
  text += " \x1b[0m\x1b[K\x1b" "8";
  put(text);
}

static void take_key(Player &player, char key) {
  double was = player.at;
  switch (key) {
    case ' ': case 'p': player.paused = !player.paused; break;
    case 'n': player.skipping = true; player.paused = false; break;
    case '+': case 'f': if (player.speed < 64) player.speed *= 2; break;
    case '-': case 's': if (player.speed > 0.25) player.speed /= 2; break;
    case 'q': case 3: case 27: player.quit = true; return;
    default: return;
  }
  // The wall clock is put where the recording stands, at the new speed.
  player.origin = now_seconds() - was / player.speed;
  show_marker(player);
}

static void key_came(short, void *data) {
  char key = 0;
  if (read(STDIN_FILENO, &key, 1) == 1) take_key(*static_cast<Player *>(data), key);
}

// Waits until the recording's time t is due, taking keys meanwhile.
static void wait_until(Player &player, double t) {
  while (player.paced && !player.quit && !player.skipping) {
    double left = player.paused ? 1.0 : player.origin + t / player.speed - now_seconds();
    if (left <= 0) break;
    int ms = left > 1 ? 1000 : int(left * 1000) + 1;
    loop_wait(player.keys.loop, LOOP_ANY, ms);
    if (player.paused) player.origin = now_seconds() - player.at / player.speed;
  }
  player.at = t;
}

int play_run(const char *path) {
  FILE *file = fopen(path, "r");
  if (file == nullptr) {
    fprintf(stderr, "pellora: --play: %s: %s\n", path, strerror(errno));
    return 1;
  }
  std::string line;
  auto read_line = [&]() {
    line.clear();
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') line += char(c);
    return c != EOF || !line.empty();
  };
  CastHeader header;
  if (!read_line() || !cast_read_header(line, header)) {
    fprintf(stderr, "pellora: --play: %s: not a recording (an asciicast version 2 file)\n", path);
    fclose(file);
    return 1;
  }
  Player player;
  player.paced = isatty(STDOUT_FILENO);
  if (player.paced) {
    raw_keys();
    // Keys are read only from a terminal; without one the wait just sleeps.
    int slot = loop_file_add(player.keys.loop, LOOP_ANY, key_came, &player);
    loop_file_watch(player.keys.loop, slot, termSaved ? STDIN_FILENO : -1, POLLIN);
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > header.height)
      player.markerRow = header.height + 1;
    put("\x1b[0m\x1b[2J\x1b[H");
  }
  player.origin = now_seconds();
  SafeAnsi filter;
  std::string out;
  int bad = 0;
  while (!player.quit && read_line()) {
    CastEvent event;
    if (!cast_read_event(line, event)) {
      bad++;
      continue;
    }
    if (event.code == 'o') {
      wait_until(player, event.time);
      if (player.quit) break;
      out.clear();
      safe_ansi_filter(filter, event.text, out);
      put(out);
    } else if (event.code == 'm') {
      wait_until(player, event.time);
      player.marker = event.text;
      if (player.skipping) {
        player.skipping = false;
        player.origin = now_seconds() - event.time / player.speed;
      }
      show_marker(player);
    }
  }
  fclose(file);
  if (player.paced) {
    restore_terminal();
    put(resetModes);
  }
  if (bad) fprintf(stderr, "pellora: --play: %s: %d line(s) were not events and were skipped\n", path, bad);
  return 0;
}
