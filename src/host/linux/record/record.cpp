// One recording a call: opened at the first byte sent to the caller, every
// send one output event, markers and size changes between them, and the
// end said in the file however it comes (the call's end, the size limit,
// a disk that did not keep up).
#include "host/linux/record/record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/text/cast_text.h"
#include "host/linux/record/record_writer.h"
#include "host/linux/text/cp437.h"
#include "host/linux/text/utf8.h"
#include "kit/posix/clock.h"

enum : size_t {
  RECORD_DIR_MAX = 512,
  RECORD_STAGE_SIZE = 16 * 1024,  // one event is built here, then queued
  RECORD_EARLY_SIZE = 2048,       // markers noted before the first byte sent
  RECORD_MARK_MAX = 400,
};
enum : int { RECORD_WAKE_MS = 500, RECORD_FINISH_MS = 1000 };
// A recording stops here unless PELLORA_RECORD_MAX says otherwise.
constexpr size_t RECORD_LIMIT_DEFAULT = size_t(64) << 20, RECORD_LIMIT_LEAST = 4096;

enum class RecordState : uint8_t { Off, Waiting, On, Stopped };

// Telnet framing on the way out: commands and subnegotiations are the
// line's business, not the caller's screen.
enum class TelnetOut : uint8_t { Data, Iac, Option, Sub, SubIac };
enum : uint8_t { TELNET_IAC_OUT = 255 };

static char recordDir[RECORD_DIR_MAX];
static bool recordKeys, recordGiven;
static RecordState state = RecordState::Off;
static int dirFd = -1;
static char fileName[96];
static char cutWhy[96];  // why the recording stopped before the call did
static size_t limitBytes = RECORD_LIMIT_DEFAULT, queued;
static long long startedAt;  // microseconds on the monotonic clock
static unsigned sizeSeen;
static TelnetOut telnetOut;
static CastUtf8 textState;
static char stage[RECORD_STAGE_SIZE + 64];
static size_t stageUsed;
static char early[RECORD_EARLY_SIZE];
static size_t earlyUsed;
static int timerId = -1;
static bool writerRunning;
static char lastMark[RECORD_MARK_MAX];

static void make_cp437_forms();

// The UTF-8 form of a byte the door sent a CP437 terminal: its glyph, as
// the local screen draws it; the control codes stay what they are.
static size_t utf8_of_cp437(uint8_t byte, uint8_t *out) {
  return utf8_encode(byte < 0x20 ? byte : cp437Unicode[byte], out);
}

void record_set(const char *dir, bool keys) {
  snprintf(recordDir, sizeof recordDir, "%s", dir);
  recordKeys = keys;
  recordGiven = true;
}

static bool env_on(const char *name) {
  const char *value = getenv(name);
  return value && *value && strcmp(value, "0") != 0;
}

// PELLORA_RECORD_MAX: bytes, or with K or M after the number.
static void read_limit() {
  const char *text = getenv("PELLORA_RECORD_MAX");
  if (text == nullptr || *text == 0) return;
  char *end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  unsigned long long unit = *end == 'K' || *end == 'k' ? 1024ull
                            : *end == 'M' || *end == 'm' ? 1024ull * 1024 : 1ull;
  if (unit != 1) end++;
  if (*end != 0 || value == 0 || value > (1ull << 40) / unit) {
    fprintf(stderr, "pellora: warning: PELLORA_RECORD_MAX=%s is not a size; recordings stop at %zu MiB\n",
            text, RECORD_LIMIT_DEFAULT >> 20);
    return;
  }
  // Room for the header and the first screen at the least: a file that
  // stops before its header would be no recording.
  limitBytes = value * unit < RECORD_LIMIT_LEAST ? size_t(RECORD_LIMIT_LEAST) : size_t(value * unit);
}

// The directory as the nodes' socket directory is taken: a directory of
// the door's own user (a symbolic link is not followed), written by no one
// else, and one the door can write in.
static int open_dir(char *why, size_t size) {
  int fd = open(recordDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    snprintf(why, size, "%s", errno == ELOOP || errno == ENOTDIR
                                  ? "not a directory (a symbolic link is not followed)"
                                  : strerror(errno));
    return -1;
  }
  struct stat st {};
  const char *wrong = nullptr;
  if (fstat(fd, &st) != 0)
    wrong = strerror(errno);
  else if (st.st_uid != geteuid())
    wrong = "belongs to another user";
  else if (st.st_mode & 022)
    wrong = "others may write in it";
  else if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
    wrong = strerror(errno);
  if (wrong) {
    snprintf(why, size, "%s", wrong);
    close(fd);
    return -1;
  }
  return fd;
}

void record_begin() {
  if (!recordGiven) {
    const char *dir = getenv("PELLORA_RECORD");
    if (dir == nullptr || *dir == 0) return;
    record_set(dir, env_on("PELLORA_RECORD_KEYS"));
  } else if (env_on("PELLORA_RECORD_KEYS")) {
    recordKeys = true;
  }
  if (recordDir[0] == 0 || state != RecordState::Off) return;
  read_limit();
  make_cp437_forms();
  char why[160];
  dirFd = loop_own_fd(open_dir(why, sizeof why));
  if (dirFd < 0) {
    fprintf(stderr, "pellora: warning: calls are not recorded: %s: %s\n", recordDir, why);
    return;
  }
  state = RecordState::Waiting;
}

static double seconds_on() {
  return double(kit_now_us() - startedAt) / 1e6;
}

static void on_timer(void *) {
  timerId = -1;
  if (state == RecordState::On) record_writer_wake();
}

static void note_for_log() {
  char text[RECORD_DIR_MAX + sizeof fileName + sizeof cutWhy + 16];
  if (cutWhy[0])
    snprintf(text, sizeof text, "%s/%s (cut short: %s)", recordDir, fileName, cutWhy);
  else
    snprintf(text, sizeof text, "%s/%s", recordDir, fileName);
  call_log_note_recording(text);
}

// The marker that says why the file ends early, in the room kept for it.
static void cut_short(const char *why) {
  snprintf(cutWhy, sizeof cutWhy, "%s", why);
  char line[200];
  int n = snprintf(line, sizeof line, "[%.6f, \"m\", \"recording cut short: %s\"]\n", seconds_on(), why);
  if (n > 0 && size_t(n) < sizeof line && record_writer_room() >= size_t(n))
    record_writer_put(line, size_t(n));
  record_writer_wake();
  state = RecordState::Stopped;
  note_for_log();
}

// Queues one whole line of the file, or cuts the recording short when the
// disk has fallen behind, the writer stopped or the limit is reached.
static void queue_line(const char *text, size_t length) {
  if (state != RecordState::On) return;
  if (int error = record_writer_error()) {
    cut_short(strerror(error));
    return;
  }
  if (queued + length > limitBytes) {
    char why[64];
    snprintf(why, sizeof why, "the size limit (%zu bytes) was reached", limitBytes);
    cut_short(why);
    return;
  }
  if (record_writer_room() < length + RECORD_RING_RESERVE) {
    cut_short("the disk did not keep up");
    return;
  }
  queued += length;
  if (!record_writer_put(text, length) && timerId < 0)
    timerId = loop_timer_add(LOOP_ANY, RECORD_WAKE_MS, on_timer, nullptr);
}

static void queue_text(const char *text) { queue_line(text, strlen(text)); }

// A marker's line: the text cut to RECORD_MARK_MAX and escaped.
static int mark_line(char *out, size_t size, double at, const char *text) {
  char escaped[RECORD_MARK_MAX * 3];
  char cut[RECORD_MARK_MAX];
  snprintf(cut, sizeof cut, "%s", text);
  cast_text_copy(cut, escaped, sizeof escaped);
  return snprintf(out, size, "[%.6f, \"m\", \"%s\"]\n", at, escaped);
}

// The caller's name is CP437, as the door shows it.
static void caller_utf8(char *out, size_t size) {
  size_t used = 0;
  for (const char *p = node_caller(); *p && used + UTF8_MAX_FROM_CP437 < size; p++)
    used += utf8_of_cp437(uint8_t(*p), reinterpret_cast<uint8_t *>(out + used));
  out[used] = 0;
}

static bool record_open() {
  state = RecordState::Stopped;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d-%H%M%S", &local);
  int fd = -1;
  for (int attempt = 1; attempt < 10 && fd < 0; attempt++) {
    if (attempt == 1)
      snprintf(fileName, sizeof fileName, "node%d-%s.cast", node_number(), when);
    else
      snprintf(fileName, sizeof fileName, "node%d-%s-%d.cast", node_number(), when, attempt);
    fd = openat(dirFd, fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    fprintf(stderr, "pellora: warning: the call is not recorded: %s/%s: %s\n", recordDir,
            fileName, strerror(errno));
    return false;
  }
  fd = loop_own_fd(fd);
  if (!record_writer_start(fd)) {
    close(fd);
    unlinkat(dirFd, fileName, 0);
    fprintf(stderr, "pellora: warning: the call is not recorded: no writer thread\n");
    return false;
  }
  writerRunning = true;
  startedAt = kit_now_us();
  state = RecordState::On;
  int cols = 0, rows = 0;
  host_caller_size(&cols, &rows, &sizeSeen);
  char caller[200], title[400], header[600];
  caller_utf8(caller, sizeof caller);
  char plain[260];
  snprintf(plain, sizeof plain, "node %d: %s", node_number(), caller[0] ? caller : "-");
  cast_text_copy(plain, title, sizeof title);
  snprintf(header, sizeof header,
           "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, "
           "\"title\": \"%s\", \"env\": {\"TERM\": \"ansi\"}}\n",
           cols, rows, (long long)now, title);
  queue_text(header);
  if (earlyUsed) queue_line(early, earlyUsed);
  earlyUsed = 0;
  note_for_log();
  return true;
}

static void size_event() {
  int cols = 0, rows = 0;
  unsigned generation = sizeSeen;
  host_caller_size(&cols, &rows, &generation);
  if (generation == sizeSeen) return;
  sizeSeen = generation;
  char line[80];
  snprintf(line, sizeof line, "[%.6f, \"r\", \"%dx%d\"]\n", seconds_on(), cols, rows);
  queue_text(line);
}

static void stage_start(double at, char code) {
  int n = snprintf(stage, sizeof stage, "[%.6f, \"%c\", \"", at, code);
  stageUsed = size_t(n);
}

// A character split between two sends is held and goes out whole in the
// next event.
static void stage_end() {
  memcpy(stage + stageUsed, "\"]\n", 3);
  stageUsed += 3;
  queue_line(stage, stageUsed);
}

// One character as the caller saw it, into the event being built; a full
// stage becomes an event of its own and the next goes on at the same time.
static inline void stage_char(double at, char code, const uint8_t *utf8, size_t n) {
  if (stageUsed + n * CAST_TEXT_MAX_PER_BYTE > RECORD_STAGE_SIZE) {
    stage_end();
    stage_start(at, code);
  }
  for (size_t i = 0; i < n; i++) {
    uint8_t byte = utf8[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && textState.count == 0)
      stage[stageUsed++] = char(byte);
    else
      stageUsed += cast_text_utf8(textState, byte, stage + stageUsed);
  }
}

// Every byte of a CP437 line as it goes into the file, escaped: the UTF-8
// form of its glyph, a control as its escape. Made once; a byte shown then
// costs one copy.
struct Cp437Form {
  char text[8];
  uint8_t length;
};
static Cp437Form cp437Forms[256];

static void make_cp437_forms() {
  for (int byte = 0; byte < 256; byte++) {
    uint8_t utf8[UTF8_MAX_FROM_CP437];
    size_t n = utf8_of_cp437(uint8_t(byte), utf8);
    CastUtf8 state{};
    char piece[size_t(CAST_TEXT_MAX_PER_BYTE) * UTF8_MAX_FROM_CP437];
    size_t used = 0;
    for (size_t i = 0; i < n; i++) used += cast_text_utf8(state, utf8[i], piece + used);
    memcpy(cp437Forms[byte].text, piece, used);
    cp437Forms[byte].length = uint8_t(used);
  }
}

static bool telnet_data(uint8_t byte) {
  switch (telnetOut) {
    case TelnetOut::Data:
      if (byte != TELNET_IAC_OUT) return true;
      telnetOut = TelnetOut::Iac;
      return false;
    case TelnetOut::Iac:
      telnetOut = byte == 250 ? TelnetOut::Sub
                  : byte >= 251 && byte <= 254 ? TelnetOut::Option
                                               : TelnetOut::Data;
      return byte == TELNET_IAC_OUT;
    case TelnetOut::Option:
      telnetOut = TelnetOut::Data;
      return false;
    case TelnetOut::Sub:
      if (byte == TELNET_IAC_OUT) telnetOut = TelnetOut::SubIac;
      return false;
    case TelnetOut::SubIac:
      telnetOut = byte == 240 ? TelnetOut::Data : TelnetOut::Sub;
      return false;
  }
  return false;
}

// A CP437 line's bytes, the usual case: each byte's form copied whole (a
// CP437 terminal takes the control codes as controls: a form feed clears
// it). The form is at most 6 bytes; 8 are copied, the stage has the room.
static void stage_cp437(double at, const uint8_t *data, size_t count, bool telnet) {
  for (size_t i = 0; i < count; i++) {
    uint8_t byte = data[i];
    if (telnet && !telnet_data(byte)) continue;
    if (stageUsed > RECORD_STAGE_SIZE) [[unlikely]] {
      stage_end();
      stage_start(at, 'o');
    }
    const Cp437Form &form = cp437Forms[byte];
    memcpy(stage + stageUsed, form.text, 8);
    stageUsed += form.length;
  }
}

void record_line_sent(const uint8_t *data, size_t count, bool telnet, bool utf8) {
  if (count == 0 || state == RecordState::Off || state == RecordState::Stopped) return;
  if (state == RecordState::Waiting && !record_open()) return;
  size_event();
  double at = seconds_on();
  stage_start(at, 'o');
  size_t start = stageUsed;
  if (!utf8) {
    stage_cp437(at, data, count, telnet);
  } else {
    // A UTF-8 line's bytes are already what the caller was sent.
    for (size_t i = 0; i < count; i++) {
      uint8_t byte = data[i];
      if (telnet && !telnet_data(byte)) continue;
      stage_char(at, 'o', &byte, 1);
    }
  }
  if (stageUsed > start) stage_end();
}

void record_key(uint8_t byte) {
  if (!recordKeys || state != RecordState::On) return;
  uint8_t form[UTF8_MAX_FROM_CP437];
  size_t n = utf8_of_cp437(byte, form);
  CastUtf8 saved = textState;
  textState = CastUtf8{};
  double at = seconds_on();
  stage_start(at, 'i');
  stage_char(at, 'i', form, n);
  stage_end();
  textState = saved;
}

void record_mark(const char *text) {
  char cut[RECORD_MARK_MAX];
  snprintf(cut, sizeof cut, "%s", text);
  if (strcmp(cut, lastMark) == 0) return;  // a menu drawn again is no new moment
  memcpy(lastMark, cut, sizeof cut);
  if (state == RecordState::Waiting) {
    char line[RECORD_MARK_MAX * 3 + 64];
    int n = mark_line(line, sizeof line, 0.0, text);
    if (n > 0 && earlyUsed + size_t(n) <= sizeof early) {
      memcpy(early + earlyUsed, line, size_t(n));
      earlyUsed += size_t(n);
    }
    return;
  }
  if (state != RecordState::On) return;
  char line[RECORD_MARK_MAX * 3 + 64];
  int n = mark_line(line, sizeof line, seconds_on(), text);
  if (n > 0 && size_t(n) < sizeof line) queue_line(line, size_t(n));
}

void record_end(const char *how) {
  char text[RECORD_MARK_MAX];
  snprintf(text, sizeof text, "end: %s", how);
  record_mark(text);
}

void record_close() {
  if (timerId >= 0) loop_timer_cancel(timerId);
  timerId = -1;
  if (state == RecordState::On && record_writer_error()) cut_short(strerror(record_writer_error()));
  state = RecordState::Off;
  if (!writerRunning) return;
  writerRunning = false;
  record_writer_finish(RECORD_FINISH_MS);
}

// --- host.h ----------------------------------------------------------------

void host_set_recording(const char *dir, bool keys) { record_set(dir, keys); }
void host_call_mark(const char *text) { record_mark(text); }
