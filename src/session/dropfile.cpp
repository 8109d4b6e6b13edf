// The drop-file formats a board may leave for the door: CHAIN.TXT,
// DOOR.SYS, DORINFO1.DEF and DOOR32.SYS. Each reader is a table of the lines it needs,
// by position, and how each is read; a field is stored as soon as its line
// is read.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "machine/dos.h"
#include "session/options.h"
#include "session/session.h"
#include "kit/ascii.h"
#include "kit/number.h"
#include "kit/quote.h"

enum { DROP_LINE_SIZE = 82 };  // 81 characters and a terminator
enum { DROP_NAME_MAX = sizeof DoorSession.callerName - 1 };

static char dropLine[DROP_LINE_SIZE];
// Why the last reader refused its file, for the sysop: "line N: expected
// ...", or the path's own trouble when it could not be opened.
static char dropWhy[DOS_MAX_PATH + 96];

char *strip_newline(char *text) {
  char *lf = std::strchr(text, '\n');
  if (lf) *lf = '\0';
  return text;
}

// Reads the next piece of a line; the rest of a longer line is the next one.
static bool drop_next(int handle) {
  return dos_gets(dropLine, DROP_LINE_SIZE, handle) != nullptr;
}

static int drop_fail(int handle) {
  dos_close(handle);
  return 1;
}

const char *drop_failure() { return dropWhy; }

// atol's reading of a decimal number. A board's number too large for 32
// bits is capped at the nearest end of the range, as any other large time
// is capped, instead of wrapping into a small or negative one.
static int32_t drop_number(const char *text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  bool plus = *text == '+';  // a '+' is taken, but no '-' after it
  int64_t value = 0;
  kit_number(text + plus, !plus, true, INT32_MIN, INT32_MAX, &value);
  return int32_t(value);
}

// Minutes to seconds, capped like the number itself.
static int32_t drop_minutes_to_seconds(int32_t minutes) {
  int64_t seconds = int64_t(minutes) * 60;
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return int32_t(seconds);
}

// Appends text to callerName, keeping it within its 49 characters.
static void drop_name_append(const char *text) {
  size_t n = std::strlen(DoorSession.callerName);
  while (n < DROP_NAME_MAX && *text) DoorSession.callerName[n++] = *text++;
  DoorSession.callerName[n] = '\0';
}

// The part of the call record a line fills. DOOR32.SYS names the caller's
// line by a comm type and a handle, and the node.
enum DropField : uint8_t { NAME, ANSI, TIME_LEFT, SPEED, PORT, COMM_TYPE, HANDLE, NODE };

enum : int16_t { DOOR32_LOCAL_TYPE = 0, DOOR32_SERIAL_TYPE = 1, DOOR32_TELNET_TYPE = 2 };

// How the line is read.
enum DropHow : uint8_t {
  TEXT,           // the line as it stands, without its line end
  AFTER_A_SPACE,  // the line, joined to what the field holds by a space
  IS_1,           // 1 when the line is exactly "1"
  HAS_GR,         // 1 when "GR" occurs in the line
  HAS_1,          // 1 when a '1' occurs in the line
  NUMBER,         // a decimal number, capped to 32 bits as drop_number does
  LEADS_NUMBER,   // NUMBER, but the line must start with one (after blanks
                  // and a sign): a line of text where a time, a speed or a
                  // port belongs would read as 0 and quietly make the call
                  // local or timeless, so it refuses the file. What follows
                  // the number ("3600.000", "38400 BAUD,N,8,1") is a
                  // board's habit and stays.
  MINUTES,        // a decimal number of minutes, stored as seconds; the line
                  // must start with it, as for LEADS_NUMBER
  COM_N,          // "COMn" with a capital COM gives n, any n (the driver
                  // refuses a port it has not); anything else refuses the file
  IF_BLANK,       // the line, when the field is still empty
  EXACT_NUMBER,   // a whole line of digits with an optional minus; anything
                  // else refuses the file (a handle must be exact, since the
                  // wrong descriptor would put the caller on another's line)
  ANSI_WORD,      // 0 when the line is "0" or the word ASCII in any case, else
                  // 1: Avatar, RIP and the other numbers are shown as ANSI
  COMM_WORD,      // 0, 1 or 2 and nothing else: another number would put the
                  // caller on a line the board did not mean
  NODE_OR_BLANK,  // a whole number, or a blank line for none; anything else
                  // refuses the file
  NODE_IF_NUMBER, // a whole number 1-65535, else no node (a line the older
                  // formats never meant for the door)
};

// One line a reader takes: lines count from 1 and a line longer than the
// buffer counts as more than one.
struct DropRow {
  int16_t line;
  DropField field;
  DropHow how;
  bool mayEnd = false;  // the file may end before this line: it is skipped
};

// What a row expects, for the sysop's message.
static const char *drop_expected(const DropRow &row) {
  switch (row.how) {
    case COM_N: return "the port as COMn";
    case COMM_WORD: return "the comm type 0, 1 or 2";
    case EXACT_NUMBER: return "the handle, a number";
    case NODE_OR_BLANK: return "the node number";
    case MINUTES: return "the minutes left, a number";
    default: break;
  }
  switch (row.field) {
    case TIME_LEFT: return "the seconds left, a number";
    case SPEED: return "the speed, a number";
    case PORT: return "the port number";
    case NAME: return "the caller's name";
    case ANSI: return "the terminal's graphics";
    default: return "a line";
  }
}

static const DropRow chainTxtRows[] = {
    {2, NAME, TEXT},
    {14, ANSI, IS_1},
    {16, TIME_LEFT, LEADS_NUMBER},
    {20, SPEED, LEADS_NUMBER},
    {21, PORT, LEADS_NUMBER},
};

static const DropRow doorSysRows[] = {
    {1, PORT, COM_N},
    {2, SPEED, LEADS_NUMBER},
    {4, NODE, NODE_IF_NUMBER},
    {10, NAME, TEXT},
    {19, TIME_LEFT, MINUTES},
    {20, ANSI, HAS_GR},
};

static const DropRow dorinfoRows[] = {
    {4, PORT, COM_N},
    {5, SPEED, LEADS_NUMBER},
    {7, NAME, TEXT},
    {8, NAME, AFTER_A_SPACE},
    {10, ANSI, HAS_1},
    {12, TIME_LEFT, MINUTES},
};

// Boards write DOOR32.SYS line 11 or stop at line 10.
static const DropRow door32SysRows[] = {
    {1, COMM_TYPE, COMM_WORD},  {2, HANDLE, EXACT_NUMBER},
    {3, SPEED, NUMBER},
    // The real name, as the other formats give the door; the alias when a
    // board leaves the real name blank.
    {6, NAME, TEXT},         {7, NAME, IF_BLANK},
    {9, TIME_LEFT, MINUTES}, {10, ANSI, ANSI_WORD},
    {11, NODE, NODE_OR_BLANK, true},
};

static bool drop_word_is(const char *text, const char *word) {
  while (*text == ' ' || *text == '\t') text++;
  for (; *word; text++, word++) {
    char c = kit_upper(*text);
    if (c != *word) return false;
  }
  while (*text == ' ' || *text == '\t' || *text == '\n') text++;
  return *text == '\0';
}

static bool drop_is_blank(const char *text) {
  while (*text == ' ' || *text == '\t' || *text == '\n') text++;
  return *text == '\0';
}

// Blanks, an optional sign and at least one digit.
static bool drop_leads_number(const char *text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  if (*text == '-' || *text == '+') text++;
  return *text >= '0' && *text <= '9';
}

static bool drop_exact_number(const char *text, int32_t *value) {
  while (*text == ' ' || *text == '\t') text++;
  int64_t n = 0;
  text = kit_number(text, true, true, INT32_MIN, INT32_MAX, &n);
  if (text == nullptr) return false;
  while (*text == ' ' || *text == '\t' || *text == '\n') text++;
  if (*text != '\0') return false;
  *value = int32_t(n);
  return true;
}

// The value of the line in dropLine as the row reads it; false when the
// line is not what the row expects.
static bool drop_value(DropHow how, int32_t *value) {
  switch (how) {
    case TEXT:
    case AFTER_A_SPACE:
    case IF_BLANK:
      strip_newline(dropLine);
      return true;
    case EXACT_NUMBER:
      return drop_exact_number(dropLine, value);
    case ANSI_WORD:
      *value = !drop_word_is(dropLine, "0") && !drop_word_is(dropLine, "ASCII");
      return true;
    case IS_1:
      *value = std::strcmp(strip_newline(dropLine), "1") == 0;
      return true;
    case HAS_GR:
      *value = std::strstr(dropLine, "GR") != nullptr;
      return true;
    case HAS_1:
      *value = std::strchr(dropLine, '1') != nullptr;
      return true;
    case NUMBER:
      *value = drop_number(dropLine);
      return true;
    case LEADS_NUMBER:
      *value = drop_number(dropLine);
      return drop_leads_number(dropLine);
    case MINUTES:
      *value = drop_minutes_to_seconds(drop_number(dropLine));
      return drop_leads_number(dropLine);
    case COMM_WORD:
      return drop_exact_number(dropLine, value) && *value >= DOOR32_LOCAL_TYPE &&
             *value <= DOOR32_TELNET_TYPE;
    case NODE_OR_BLANK:
      if (drop_is_blank(dropLine)) return true;
      return drop_exact_number(dropLine, value);
    case NODE_IF_NUMBER:
      if (!drop_exact_number(dropLine, value)) *value = 0;
      return true;
    case COM_N:
      if (std::strncmp(dropLine, "COM", 3) != 0) return false;
      *value = (unsigned char)dropLine[3] - '0';
      return true;
  }
  return false;
}

// What one reader has stored so far.
struct DropRead {
  bool port;
  bool speed;
};


// The caller's line as the last DOOR32.SYS read names it; kept until the
// driver is installed. A comm type of -1: no DOOR32.SYS was read.
static int16_t door32CommType = -1;
static int32_t door32Handle;
static bool door32HandleRead;

// Stores the line in dropLine as the row says; false refuses the file. A
// local call (port 0) has no speed, once both are read.
static bool drop_store(const DropRow &row, DropRead *read) {
  int32_t value = 0;
  if (!drop_value(row.how, &value)) return false;
  switch (row.field) {
    case NAME:
      if (row.how == IF_BLANK && DoorSession.callerName[0] != '\0') break;
      if (row.how == AFTER_A_SPACE)
        drop_name_append(" ");
      else
        DoorSession.callerName[0] = '\0';
      drop_name_append(dropLine);
      break;
    case ANSI:
      call_set_ansi(int16_t(value));
      break;
    case TIME_LEFT:
      call_set_seconds_left(value);
      break;
    case SPEED:
      // A speed that is a multiple of 65536 (65536, 131072) is a caller on
      // a fast line, not the 0 of a local session it would wrap to.
      call_set_speed(value != 0 && uint16_t(uint32_t(value)) == 0 ? uint16_t(REMOTE_BAUD)
                                                                  : uint16_t(uint32_t(value)));
      read->speed = true;
      break;
    case PORT:
      DoorSession.comPort = int16_t(uint16_t(uint32_t(value)));
      read->port = true;
      break;
    case COMM_TYPE:
      door32CommType = int16_t(value);
      DoorSession.comPort = door32CommType == DOOR32_LOCAL_TYPE ? 0 : 1;
      read->port = true;
      break;
    case HANDLE:
      door32Handle = value;
      door32HandleRead = true;
      break;
    case NODE:
      options_set_drop_node(value > 0 && value <= 65535 ? value : 0);
      break;
  }
  if (read->port && read->speed && DoorSession.comPort == 0)
    call_set_speed(0);
  return true;
}

// The line as the sysop should see it in a message: without its line end,
// control bytes (C1 too, which a terminal taking 8-bit controls obeys) as
// '?', cut short.
static void drop_quote(char *out, size_t size, const char *text) {
  kit_quote(out, size, text, size_t(-1), KIT_QUOTE_DROP_LINE);
}

// A node line that holds text rather than a number: the node is then not
// the drop file's, and the sysop is told which line said what.
static void drop_note_node_text(const char *path, const DropRow &row) {
  if (row.how != NODE_IF_NUMBER || drop_is_blank(dropLine)) return;
  int32_t unused = 0;
  if (drop_exact_number(dropLine, &unused)) return;
  char shown[48], note[DOS_MAX_PATH + 96];
  drop_quote(shown, sizeof shown, dropLine);
  std::snprintf(note, sizeof note, "%s line %d is \"%s\"", path, int(row.line), shown);
  options_set_drop_node_note(note);
}

// The line that shows a file to be of its format, and its shape there.
// Looser than what the reader takes ("com2" has a port's shape), yet no
// line of some other file has it by chance: a refusal quotes a line only
// once the file has shown it, so a drop-file name or BBSDEV_DRP put on
// another file (a password file) never shows a byte of it.
enum DropShape : uint8_t {
  SHAPE_COM,     // "COM" in any case: DOOR.SYS line 1, DORINFO1.DEF line 4
  SHAPE_NUMBER,  // a whole number: DOOR32.SYS's comm type
  SHAPE_LEADS,   // a number first: CHAIN.TXT's user number
};
struct DropSign {
  const char *format;
  int16_t line;
  DropShape shape;
};

static bool drop_has_shape(DropShape shape, const char *text) {
  int32_t unused = 0;
  switch (shape) {
    case SHAPE_COM:
      return kit_upper(text[0]) == 'C' && kit_upper(text[1]) == 'O' && kit_upper(text[2]) == 'M';
    case SHAPE_NUMBER:
      return drop_exact_number(text, &unused);
    case SHAPE_LEADS:
      return drop_leads_number(text);
  }
  return false;
}

static int drop_refuse(int handle, int line, const DropRow &row, const DropSign &sign,
                       bool shown) {
  if (!shown) {
    std::snprintf(dropWhy, sizeof dropWhy,
                  "line %d: expected %s; line %d is not a %s's, so nothing of the file is shown",
                  line, drop_expected(row), int(sign.line), sign.format);
    return drop_fail(handle);
  }
  char quoted[48];
  drop_quote(quoted, sizeof quoted, dropLine);
  std::snprintf(dropWhy, sizeof dropWhy, "line %d: expected %s, not \"%s\"", line,
                drop_expected(row), quoted);
  return drop_fail(handle);
}

// A UTF-8 byte-order mark some editors and boards put before line 1.
static void drop_skip_mark() {
  static const char mark[] = "\xEF\xBB\xBF";
  if (std::strncmp(dropLine, mark, 3) == 0)
    std::memmove(dropLine, dropLine + 3, std::strlen(dropLine + 3) + 1);
}

// Reads the rows' lines in order and stores each as soon as it is read; 1
// when the file cannot be opened, ends before the last row, or a row
// refuses it, with drop_failure saying which.
template <int N>
static int drop_read(const char *path, const DropRow (&rows)[N], const DropSign &sign) {
  dropWhy[0] = '\0';
  options_set_drop_node(0);
  int handle = dos_open(path);
  if (handle < 0) {
    dos_open_trouble(dropWhy, sizeof dropWhy);
    return 1;
  }
  DropRead read = {};
  int line = 0;
  bool shown = false;  // the sign's line has the format's shape
  for (const DropRow &row : rows) {
    bool ended = false;
    for (; line < row.line && !ended; line++) {
      ended = !drop_next(handle);
      if (!ended && line == 0) drop_skip_mark();
      if (!ended && line + 1 == sign.line) shown = drop_has_shape(sign.shape, dropLine);
    }
    if (ended && row.mayEnd) break;
    if (ended) {
      std::snprintf(dropWhy, sizeof dropWhy, "line %d: expected %s, but the file ends",
                    int(row.line), drop_expected(row));
      return drop_fail(handle);
    }
    if (!drop_store(row, &read)) return drop_refuse(handle, line, row, sign, shown);
    if (shown) drop_note_node_text(path, row);
  }
  dos_close(handle);
  return 0;
}

int read_chain_txt(const char *path) {
  return drop_read(path, chainTxtRows, DropSign{"CHAIN.TXT", 1, SHAPE_LEADS});
}
int read_door_sys(const char *path) {
  return drop_read(path, doorSysRows, DropSign{"DOOR.SYS", 1, SHAPE_COM});
}
// DORINFOx.DEF names its node: x is 1-9, or a letter from A for node 10.
int read_dorinfo(const char *path) {
  if (drop_read(path, dorinfoRows, DropSign{"DORINFO1.DEF", 4, SHAPE_COM}) != 0) return 1;
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  char x = std::strlen(base) == 12 ? base[7] : '\0';
  x = kit_upper(x);
  if (x >= '1' && x <= '9') options_set_drop_node(x - '0');
  if (x >= 'A' && x <= 'Z') options_set_drop_node(10 + (x - 'A'));
  return 0;
}

int read_door32_sys(const char *path) {
  door32CommType = -1;
  door32HandleRead = false;
  if (drop_read(path, door32SysRows, DropSign{"DOOR32.SYS", 1, SHAPE_NUMBER}) != 0) return 1;
  // A serial or telnet caller is remote even when the board writes speed 0.
  if (DoorSession.comPort != 0 && !call_is_remote()) call_set_speed(REMOTE_BAUD);
  return 0;
}

bool drop_caller_line(char *setting, size_t size, LineNeed *need) {
  *need = LineNeed::Any;
  if (door32CommType <= DOOR32_LOCAL_TYPE || !door32HandleRead) return false;
  if (door32Handle < 0) {
    std::snprintf(setting, size, "stdio");
  } else if (door32CommType == DOOR32_SERIAL_TYPE) {
    std::snprintf(setting, size, "fd:%ld,raw", long(door32Handle));
    *need = LineNeed::Terminal;
  } else {
    std::snprintf(setting, size, "fd:%ld", long(door32Handle));
    *need = LineNeed::Socket;
  }
  return true;
}

bool drop_local_or_stdio() {
  return door32CommType == DOOR32_LOCAL_TYPE && door32HandleRead && door32Handle == 0;
}

bool drop_local_handle_is_stdio() {
  return door32CommType == DOOR32_LOCAL_TYPE && door32HandleRead && door32Handle == -1;
}

static const DropFormat dropFormats[] = {
    {"CHAIN.TXT", read_chain_txt},
    {"DOOR.SYS", read_door_sys},
    {"DORINFO1.DEF", read_dorinfo},
    {"DOOR32.SYS", read_door32_sys},
    {"BBSDEV.DRP", read_bbsdev_drp},
};

const DropFormat *drop_format_at(size_t i) {
  return i < sizeof dropFormats / sizeof dropFormats[0] ? &dropFormats[i] : nullptr;
}

const DropFormat *drop_format(const char *name) {
  for (const DropFormat &format : dropFormats)
    if (std::strcmp(format.name, name) == 0) return &format;
  return nullptr;
}
