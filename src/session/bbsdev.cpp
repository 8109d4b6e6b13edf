// BBSDEV.DRP, the drop file newer boards write beside DOOR32.SYS: 19 lines
// of UTF-8 that say what DOOR32.SYS cannot (the caller's encoding, screen
// size, a logoff deadline, whether the sysop wants a local display). The
// file is read whole first and checked strictly: a board that writes it
// means every line, so a line that is not what it should be refuses the
// file with the line and what was expected, instead of a guess.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "machine/callnote.h"
#include "machine/dos.h"
#include "machine/uart.h"
#include "session/options.h"
#include "session/session.h"
#include "kit/ascii.h"
#include "kit/number.h"
#include "kit/quote.h"

enum : size_t {
  // A real file is a few hundred bytes; reading stops here, so a huge file
  // or one without line ends costs no more than this.
  BBSDEV_READ_MAX = 65536,
};

// The fields by line number, as the format numbers them.
enum : int {
  L_VERSION = 1, L_COMM = 2, L_PARAM = 3, L_ALIAS = 4, L_WIDTH = 6, L_HEIGHT = 7,
  L_ANSI = 8, L_RIP = 9, L_DEADLINE = 11, L_ENCODING = 12, L_ACCESS = 17, L_NODE = 18,
  L_LOCAL = 19,
};

static bool bbsdev_fail(char *why, size_t size, int line, const char *what) {
  std::snprintf(why, size, "line %d: %s", line, what);
  return false;
}

// The line without case, and without '-' and '_' when loose (IANA names
// are written UTF-8, utf8, UTF_8 alike).
static bool bbsdev_same(const char *text, const char *word, bool loose = false) {
  for (;; text++) {
    if (loose && (*text == '-' || *text == '_')) continue;
    if (kit_upper(*text) != *word) return false;
    if (*word == '\0') return true;
    word++;
  }
}

static bool bbsdev_yes_no(const char *text, bool *yes) {
  if (bbsdev_same(text, "Y")) return *yes = true, true;
  if (bbsdev_same(text, "N")) return *yes = false, true;
  return false;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
static int64_t bbsdev_days(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// YYYY-MM-DDTHH:MM:SSZ as calendar seconds; false when malformed.
static bool bbsdev_deadline(const char *text, int64_t *seconds) {
  static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (std::strlen(text) != sizeof shape - 1) return false;
  for (size_t i = 0; shape[i]; i++) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  auto field = [&](int at, int length) {
    int64_t n = 0;
    for (int i = 0; i < length; i++) n = n * 10 + (text[at + i] - '0');
    return n;
  };
  int64_t year = field(0, 4), month = field(5, 2), day = field(8, 2);
  int64_t hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]) return false;
  if (month == 2 && day == 29 && !leap) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;
  *seconds = bbsdev_days(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// Shows a value in a reason: cut short, and only printable ASCII, so a
// board's bytes never reach the sysop's terminal raw.
static void bbsdev_quote(const char *text, char *out, size_t size) {
  kit_quote(out, size, text, size_t(-1), KIT_QUOTE_VALUE);
}

static bool bbsdev_fail_value(char *why, size_t size, int line, const char *value,
                              const char *expected) {
  char shown[32], what[160];
  bbsdev_quote(value, shown, sizeof shown);
  std::snprintf(what, sizeof what, "\"%s\", %s expected", shown, expected);
  return bbsdev_fail(why, size, line, what);
}

// A digit, then a few letters, digits and dots: the shape of a version
// ("2.0", "1.x"). Only then is the file taken for a BBSDEV.DRP and its
// first line quoted, so BBSDEV_DRP set to some other file (a password
// file) never shows a byte of it.
static bool bbsdev_version_shaped(const char *text) {
  if (*text < '0' || *text > '9' || std::strlen(text) > 16) return false;
  for (; *text; text++) {
    char c = kit_upper(*text);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '.')) return false;
  }
  return true;
}

// Cuts the data into its first 19 lines, each without its line end.
static bool bbsdev_lines(const char *data, size_t size, char (*lines)[BBSDEV_LINE_MAX],
                         char *why, size_t whySize) {
  size_t at = 0;
  // A byte-order mark is not to be written; one that is says nothing.
  if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) at = 3;
  for (int line = 1; line <= BBSDEV_LINES; line++) {
    if (at >= size) {
      char what[80];
      std::snprintf(what, sizeof what, "missing: the file has %d lines, %d expected", line - 1,
                    int(BBSDEV_LINES));
      return bbsdev_fail(why, whySize, line, what);
    }
    size_t n = 0;
    for (; at < size && data[at] != '\n'; at++) {
      char c = data[at];
      if (c == '\r' && !(at + 1 < size && data[at + 1] == '\n'))
        return bbsdev_fail(why, whySize, line, "a bare CR; lines end in CRLF or LF");
      if (c == '\r') continue;
      if (c == '\0') return bbsdev_fail(why, whySize, line, "a NUL byte; text expected");
      if (n + 1 < BBSDEV_LINE_MAX) lines[line - 1][n++] = c;
    }
    lines[line - 1][n] = '\0';
    at++;  // the LF
  }
  return true;
}

bool bbsdev_parse(const char *data, size_t size, int32_t now, BbsdevDrop *drop, char *why,
                  size_t whySize) {
  *drop = BbsdevDrop{};
  static char lines[BBSDEV_LINES][BBSDEV_LINE_MAX];
  if (!bbsdev_lines(data, size, lines, why, whySize)) return false;
  auto line = [&](int number) { return lines[number - 1]; };

  // Version 1.x: a later minor version only adds lines after these.
  const char *version = line(L_VERSION);
  int64_t minor = 0;
  bool v1 = version[0] == '1' &&
            (version[1] == '\0' || (version[1] == '.' && kit_digits(version + 2, 0, INT64_MAX / 20, &minor)));
  if (!v1 && !bbsdev_version_shaped(version))
    return bbsdev_fail(why, whySize, L_VERSION,
                       "not a BBSDEV.DRP: no version (1.x expected), so nothing of the file "
                       "is shown");
  if (!v1) return bbsdev_fail_value(why, whySize, L_VERSION, version, "version 1.x");

  const char *comm = line(L_COMM);
  static const char *const dosOnly[] = {"SERIAL", "WINSERIAL", "UART", "FOSSIL"};
  for (const char *type : dosOnly)
    if (bbsdev_same(comm, type)) {
      char what[120];
      std::snprintf(what, sizeof what,
                    "comm type %.16s is not supported here (local, stdio or socket expected)",
                    comm);
      for (char *c = what; *c; c++) *c = kit_lower(*c);
      return bbsdev_fail(why, whySize, L_COMM, what);
    }
  if (bbsdev_same(comm, "LOCAL")) {
    drop->comm = BBSDEV_LOCAL;
  } else if (bbsdev_same(comm, "STDIO")) {
    drop->comm = BBSDEV_STDIO;
  } else if (bbsdev_same(comm, "SOCKET")) {
    drop->comm = BBSDEV_SOCKET;
    int64_t fd = 0;
    if (!kit_digits(line(L_PARAM), 0, 65535, &fd))
      return bbsdev_fail_value(why, whySize, L_PARAM, line(L_PARAM),
                               "the socket's descriptor number (0-65535)");
    drop->socketFd = int32_t(fd);
  } else {
    return bbsdev_fail_value(why, whySize, L_COMM, comm, "comm type local, stdio or socket");
  }

  std::snprintf(drop->alias, sizeof drop->alias, "%s", line(L_ALIAS));

  int64_t cols = 0, rows = 0;
  if (!kit_digits(line(L_WIDTH), 1, 65535, &cols))
    return bbsdev_fail_value(why, whySize, L_WIDTH, line(L_WIDTH), "a screen width of 1-65535");
  if (!kit_digits(line(L_HEIGHT), 1, 65535, &rows))
    return bbsdev_fail_value(why, whySize, L_HEIGHT, line(L_HEIGHT),
                             "a screen height of 1-65535");
  drop->cols = int32_t(cols);
  drop->rows = int32_t(rows);

  bool rip = false;
  if (!bbsdev_yes_no(line(L_ANSI), &drop->ansi))
    return bbsdev_fail_value(why, whySize, L_ANSI, line(L_ANSI), "ANSI Y or N");
  if (!bbsdev_yes_no(line(L_RIP), &rip))
    return bbsdev_fail_value(why, whySize, L_RIP, line(L_RIP), "RIP Y or N");

  // Whole minutes to the deadline, none when it has passed; no deadline is
  // the most time any drop file gives.
  const char *deadline = line(L_DEADLINE);
  if (deadline[0] == '\0') {
    drop->seconds = INT32_MAX;
  } else {
    int64_t at = 0;
    if (!bbsdev_deadline(deadline, &at))
      return bbsdev_fail_value(why, whySize, L_DEADLINE, deadline,
                               "a UTC deadline YYYY-MM-DDTHH:MM:SSZ or nothing");
    int64_t minutes = (at - now) / 60;
    if (minutes < 0) minutes = 0;
    drop->seconds = minutes > INT32_MAX / 60 ? INT32_MAX : int32_t(minutes * 60);
  }

  const char *encoding = line(L_ENCODING);
  if (bbsdev_same(encoding, "UTF8", true)) {
    drop->encoding = BBSDEV_UTF8;
  } else if (bbsdev_same(encoding, "IBM437", true) || bbsdev_same(encoding, "CP437", true) ||
             bbsdev_same(encoding, "437") || bbsdev_same(encoding, "USASCII", true) ||
             bbsdev_same(encoding, "ASCII")) {
    drop->encoding = BBSDEV_CP437;
  } else {
    drop->encoding = BBSDEV_OTHER;
  }

  int64_t level = 0;
  const char *access = line(L_ACCESS);
  if (!bbsdev_same(access, "SYSOP") && !bbsdev_same(access, "COSYSOP") &&
      !kit_digits(access, 0, INT64_MAX / 20, &level))
    return bbsdev_fail_value(why, whySize, L_ACCESS, access,
                             "an access level (a number, sysop or cosysop)");

  int64_t node = 0;
  if (!kit_digits(line(L_NODE), 0, INT64_MAX / 20, &node))
    return bbsdev_fail_value(why, whySize, L_NODE, line(L_NODE), "a node number");
  drop->node = node >= 1 && node <= 65535 ? int32_t(node) : 0;

  if (!bbsdev_yes_no(line(L_LOCAL), &drop->localDisplay))
    return bbsdev_fail_value(why, whySize, L_LOCAL, line(L_LOCAL), "local display Y or N");
  std::snprintf(drop->encodingName, sizeof drop->encodingName, "%.63s", encoding);
  return true;
}

// --- the reader ----------------------------------------------------------------

// The last file read, kept until the caller's line is wired; its reason
// when it was refused.
static BbsdevDrop bbsdevDrop;
static bool bbsdevRead;
static char bbsdevWhy[160];

const char *bbsdev_refusal() { return bbsdevWhy; }

// The file's first BBSDEV_READ_MAX bytes, up to its 19th line end.
static size_t bbsdev_slurp(int handle, char *data) {
  size_t size = 0;
  int lineEnds = 0;
  while (size < BBSDEV_READ_MAX && lineEnds < BBSDEV_LINES) {
    int c = dos_getb(handle);
    if (c < 0) break;
    data[size++] = char(c);
    if (c == '\n') lineEnds++;
  }
  return size;
}

int read_bbsdev_drp(const char *path) {
  bbsdevRead = false;
  bbsdevWhy[0] = '\0';
  options_set_drop_node(0);
  int handle = dos_open(path);
  if (handle < 0) {
    std::snprintf(bbsdevWhy, sizeof bbsdevWhy, "no such file, or not a regular file");
    return 1;
  }
  static char data[BBSDEV_READ_MAX];
  size_t size = bbsdev_slurp(handle, data);
  dos_close(handle);
  if (!bbsdev_parse(data, size, dos_time(), &bbsdevDrop, bbsdevWhy, sizeof bbsdevWhy)) {
    if (size == BBSDEV_READ_MAX)
      std::snprintf(bbsdevWhy, sizeof bbsdevWhy, "no 19 lines in its first %zu bytes",
                    size_t(BBSDEV_READ_MAX));
    return 1;
  }
  const BbsdevDrop &drop = bbsdevDrop;
  call_note_text_from_utf8(drop.alias, DoorSession.callerName, sizeof DoorSession.callerName);
  call_set_ansi(drop.ansi ? 1 : 0);
  call_set_seconds_left(drop.seconds);
  bool remote = drop.comm != BBSDEV_LOCAL;
  DoorSession.comPort = remote ? 1 : 0;
  call_set_speed(remote ? REMOTE_BAUD : 0);
  options_set_drop_node(drop.node);
  bbsdevRead = true;
  return 0;
}

bool bbsdev_wire(char *why, size_t size) {
  if (!bbsdevRead) return true;
  const BbsdevDrop &drop = bbsdevDrop;
  call_note_size(drop.cols, drop.rows);
  if (drop.comm == BBSDEV_STDIO) call_note_caller_on_stdio();  // before the warning below
  if (drop.encoding == BBSDEV_OTHER) {
    char shown[32], warning[160];
    bbsdev_quote(drop.encodingName, shown, sizeof shown);
    std::snprintf(warning, sizeof warning,
                  "pellora: warning: BBSDEV.DRP line 12: encoding \"%s\" is not known here; "
                  "the caller gets CP437\n",
                  shown);
    dos_print_error(warning);
  }
  // The caller on standard input and output is on this terminal: no
  // local screen can share it.
  if (!drop.localDisplay || drop.comm == BBSDEV_STDIO) call_note_no_local_screen();
  // The command line's -H or --line names the caller's line instead.
  if (!options_line_given() && drop.comm != BBSDEV_LOCAL) {
    char setting[32];
    // The boards that write this file hand over a socket with telnet
    // already handled; --telnet says otherwise.
    if (drop.comm == BBSDEV_STDIO)
      std::snprintf(setting, sizeof setting, "stdio");
    else
      std::snprintf(setting, sizeof setting, "fd:%ld,raw", long(drop.socketFd));
    char wrong[OPTIONS_ERROR_SIZE];
    if (!uart_wire(0, setting, drop.comm == BBSDEV_SOCKET ? LineNeed::Socket : LineNeed::Any, wrong, int(sizeof wrong))) {
      std::snprintf(why, size, "line 3: %s", wrong);
      return false;
    }
  }
  if (drop.encoding == BBSDEV_UTF8) uart_utf8(-1);
  return true;
}
