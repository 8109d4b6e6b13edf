// The calls recorded in the recordings directory (--record DIR, else
// PELLORA_RECORD): listed for the browser by node and date with the
// caller, the length and how the call ended, and one played back as the
// frames the live view shows (cast_screen.h). A recording is data: it is
// read, drawn into cells and sent as JSON; nothing in it is run or put
// into a page as markup.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/linux/text/cast_text.h"
#include "host/linux/vt/vt.h"
#include "tools/cast/cast_read.h"
#include "tools/cast/cast_screen.h"
#include "tools/web/web_internal.h"

enum : size_t {
  HEAD_READ = 4096,               // the header line is within this
  TAIL_READ = 64 * 1024,          // the end marker and last time are within this
  PLAY_FILE_MAX = size_t(256) << 20,
  PLAY_FRAMES_MAX = 5000,
};
// A frame is sent once the screen has stood this long, or this often while
// output runs on.
constexpr double FRAME_SETTLE = 0.04, FRAME_EVERY = 0.2;

static int dirFd = -1;
static char dirPath[512];

bool web_recordings_start(const char *dir) {
  if (dir == nullptr || *dir == 0) dir = getenv("PELLORA_RECORD");
  if (dir == nullptr || *dir == 0) return true;
  snprintf(dirPath, sizeof dirPath, "%s", dir);
  dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) fprintf(stderr, "pellora: --web: warning: no recordings listed: %s: %s\n", dir, strerror(errno));
  return true;
}

bool web_recordings_on() { return dirFd >= 0; }

// Only the names the door gives its recordings: "node3-2027-01-05-004512.cast",
// with "-2" and so on for a second call in the same second.
bool web_recordings_name_ok(const char *name, int *node) {
  const char *p = name;
  if (strncmp(p, "node", 4) != 0) return false;
  p += 4;
  int number = 0, digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 6; p++, digits++) number = number * 10 + (*p - '0');
  if (digits == 0 || number == 0) return false;
  const char *shape = "-dddd-dd-dd-dddddd";
  for (const char *s = shape; *s; s++, p++) {
    if (*s == 'd' ? !(*p >= '0' && *p <= '9') : *p != *s) return false;
  }
  if (*p == '-' && p[1] >= '2' && p[1] <= '9') p += 2;
  if (strcmp(p, ".cast") != 0) return false;
  if (node) *node = number;
  return true;
}

static std::string json_text(const std::string &text) {
  std::string out = "\"";
  char piece[CAST_TEXT_MAX_PER_BYTE];
  CastUtf8 state{};
  // Markup's own characters go as escapes too, so no byte of a recording
  // reads as HTML whatever takes the answer for it; in a page's attribute
  // the text is escaped again (web_page_escape), and the script shows it
  // with textContent.
  for (unsigned char c : text) {
    if (c == '<' || c == '>' || c == '&' || c == '\'') {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      continue;
    }
    out.append(piece, cast_text_utf8(state, c, piece));
  }
  out.append(piece, cast_text_finish(state, piece));
  return out + "\"";
}

static int open_recording(const char *name, struct stat *st) {
  int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

static std::string read_at(int fd, off_t at, size_t length) {
  std::string out(length, '\0');
  ssize_t n = pread(fd, out.data(), length, at);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

struct Listed {
  std::string name;
  int node;
  CastHeader header;
  double length = 0;
  std::string end;
};

static bool describe(const char *name, int node, Listed &out) {
  struct stat st {};
  int fd = open_recording(name, &st);
  if (fd < 0) return false;
  std::string head = read_at(fd, 0, HEAD_READ);
  size_t newline = head.find('\n');
  bool ok = newline != std::string::npos && cast_read_header(head.substr(0, newline), out.header);
  if (ok) {
    off_t from = st.st_size > off_t(TAIL_READ) ? st.st_size - off_t(TAIL_READ) : 0;
    std::string tail = read_at(fd, from, TAIL_READ);
    size_t start = from == 0 ? 0 : tail.find('\n') + 1;  // the first line may be cut
    out.end = "unfinished";
    for (size_t at = start; at < tail.size();) {
      size_t stop = tail.find('\n', at);
      if (stop == std::string::npos) stop = tail.size();
      CastEvent event;
      if (cast_read_event(tail.substr(at, stop - at), event)) {
        out.length = std::max(out.length, event.time);
        if (event.code == 'm' && event.text.rfind("end: ", 0) == 0) out.end = event.text.substr(5);
        if (event.code == 'm' && event.text.rfind("recording cut short: ", 0) == 0)
          out.end = event.text;
      }
      at = stop + 1;
    }
  }
  close(fd);
  out.name = name;
  out.node = node;
  return ok;
}

std::string web_recordings_json() {
  std::vector<Listed> all;
  if (dirFd >= 0) {
    int fd = dup(dirFd);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir) {
      rewinddir(dir);
      for (dirent *entry; (entry = readdir(dir)) != nullptr && all.size() < 10000;) {
        int node = 0;
        Listed item;
        if (web_recordings_name_ok(entry->d_name, &node) && describe(entry->d_name, node, item))
          all.push_back(item);
      }
      closedir(dir);
    } else if (fd >= 0) {
      close(fd);
    }
  }
  std::sort(all.begin(), all.end(), [](const Listed &a, const Listed &b) {
    return a.node != b.node ? a.node < b.node : a.name > b.name;  // newest first in a node
  });
  std::string out = "[";
  for (const Listed &item : all) {
    char when[32] = "";
    time_t stamp = time_t(item.header.timestamp);
    struct tm local {};
    if (localtime_r(&stamp, &local)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::string caller = item.header.title;
    size_t colon = caller.find(": ");
    if (caller.rfind("node ", 0) == 0 && colon != std::string::npos) caller = caller.substr(colon + 2);
    char length[32];
    snprintf(length, sizeof length, "%.1f", item.length);
    if (out.size() > 1) out += ",";
    out += "{\"name\":" + json_text(item.name) + ",\"node\":" + std::to_string(item.node) +
           ",\"date\":" + json_text(when) + ",\"caller\":" + json_text(caller) +
           ",\"seconds\":" + length + ",\"end\":" + json_text(item.end) + "}";
  }
  return out + "]";
}

// A program's screen at the caller's size, as the live view shows a
// program on a caller larger than 80x25: "ROW COL BASE64 COLS ROWS".
static std::string vt_frame() {
  VtView view = vt_view();
  std::string out = std::to_string(view.cursorRow) + " " + std::to_string(view.cursorCol) + " ";
  size_t cells = size_t(view.cols) * size_t(view.rows), n = 2 * cells;
  std::string bytes(n, '\0');
  for (size_t i = 0; i < cells; i++) {
    bytes[2 * i] = char(view.cells[i] & 0xFF);
    bytes[2 * i + 1] = char(view.cells[i] >> 8);
  }
  frame_base64(out, reinterpret_cast<const uint8_t *>(bytes.data()), n);
  return out + " " + std::to_string(view.cols) + " " + std::to_string(view.rows);
}

// "COLSxROWS" of a resize event.
static bool read_size(const std::string &text, int &cols, int &rows) {
  return sscanf(text.c_str(), "%dx%d", &cols, &rows) == 2 && cols > 0 && rows > 0;
}

bool web_recordings_play_json(const char *name, std::string &out) {
  struct stat st {};
  int fd = dirFd >= 0 && web_recordings_name_ok(name, nullptr) ? open_recording(name, &st) : -1;
  if (fd < 0) return false;
  std::string all = read_at(fd, 0, size_t(st.st_size) < PLAY_FILE_MAX ? size_t(st.st_size) : PLAY_FILE_MAX);
  close(fd);
  size_t newline = all.find('\n');
  CastHeader header;
  if (newline == std::string::npos || !cast_read_header(all.substr(0, newline), header)) return false;
  static CastScreen screen;
  cast_screen_reset(screen);
  // The caller's size, and whether a program runs on a caller larger than
  // the door's page: its screen is then followed at that size, by the
  // terminal model the live view follows it with.
  int cols = header.width, rows = header.height;
  bool inProgram = false, programView = false;
  std::string frames = "[", markers = "[";
  size_t frameCount = 0;
  bool dirty = true, cut = false;
  double applied = 0, pushed = -1;
  auto push = [&](double at) {
    if (frameCount >= PLAY_FRAMES_MAX) {
      cut = true;
      return;
    }
    char time[32];
    snprintf(time, sizeof time, "%.3f", at);
    if (frameCount) frames += ",";
    frames += std::string("[") + time + ",\"" + (programView ? vt_frame() : cast_screen_frame(screen)) + "\"]";
    frameCount++;
    pushed = at;
    dirty = false;
  };
  push(0);
  size_t markerCount = 0;
  for (size_t at = newline + 1; at < all.size();) {
    size_t stop = all.find('\n', at);
    if (stop == std::string::npos) stop = all.size();
    CastEvent event;
    bool ok = cast_read_event(all.substr(at, stop - at), event);
    at = stop + 1;
    if (!ok) continue;
    if (dirty && (event.time - applied >= FRAME_SETTLE || applied - pushed >= FRAME_EVERY))
      push(applied);
    if (event.code == 'o') {
      cast_screen_feed(screen, event.text);
      if (programView) vt_feed(reinterpret_cast<const uint8_t *>(event.text.data()), event.text.size());
      applied = event.time;
      dirty = true;
    } else if (event.code == 'r' && read_size(event.text, cols, rows)) {
      if (programView) vt_resize(cols, rows);
      if (inProgram && !programView && (cols > CAST_COLS || rows > CAST_ROWS)) {
        vt_reset(cols, rows, true);
        programView = true;
      }
    } else if (event.code == 'm') {
      if (event.text.rfind("program: ", 0) == 0) {
        inProgram = true;
        programView = cols > CAST_COLS || rows > CAST_ROWS;
        if (programView) vt_reset(cols, rows, true);
      } else if (event.text.rfind("program ended", 0) == 0) {
        if (programView && dirty) push(applied);
        inProgram = programView = false;
        dirty = true;  // the page again
      }
      char time[32];
      // The marker's frame is the first one drawn after it.
      snprintf(time, sizeof time, "%.3f", event.time);
      if (markerCount++) markers += ",";
      markers += std::string("[") + time + "," + json_text(event.text) + "," +
                 std::to_string(frameCount + (dirty ? 1 : 0)) + "]";
    }
  }
  if (dirty) push(applied);
  char duration[32];
  snprintf(duration, sizeof duration, "%.3f", applied);
  out = "{\"title\":" + json_text(header.title) + ",\"duration\":" + duration +
        ",\"framesCut\":" + (cut ? "true" : "false") + ",\"frames\":" + frames +
        "],\"markers\":" + markers + "]}";
  return true;
}
