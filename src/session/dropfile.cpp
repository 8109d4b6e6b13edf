// The three drop-file formats a board may leave for the door: CHAIN.TXT,
// DOOR.SYS and DORINFO1.DEF. Each reader takes only the lines it needs, by
// position, and stores each field as soon as its line is read.
#include <cstdint>
#include <cstring>

#include "machine/dos.h"
#include "session/session.h"

enum { DROP_LINE_SIZE = 82 };  // 81 characters and a terminator
enum { DROP_NAME_MAX = sizeof DoorSession.callerName - 1 };

static char dropLine[DROP_LINE_SIZE];

char *strip_newline(char *text) {
  char *lf = std::strchr(text, '\n');
  if (lf) *lf = '\0';
  return text;
}

// Reads the next piece of a line; the rest of a longer line is the next one.
static bool drop_next(int handle) {
  return dos_gets(dropLine, DROP_LINE_SIZE, handle) != nullptr;
}

// Reads and throws away count lines; false when the file ends first.
static bool drop_skip(int handle, int count) {
  for (int i = 0; i < count; i++)
    if (!drop_next(handle)) return false;
  return true;
}

// atol's reading of a decimal number. A board's number too large for 32
// bits is capped at the nearest end of the range, as any other large time
// is capped, instead of wrapping into a small or negative one.
static int32_t drop_number(const char *text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  int64_t value = 0;
  const int64_t limit = negative ? -int64_t(INT32_MIN) : INT32_MAX;
  for (; *text >= '0' && *text <= '9'; text++)
    if (value < limit) value = value * 10 + (*text - '0');
  if (value > limit) value = limit;
  return int32_t(negative ? -value : value);
}

// Minutes to seconds, capped like the number itself.
static int32_t drop_minutes_to_seconds(int32_t minutes) {
  int64_t seconds = int64_t(minutes) * 60;
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return int32_t(seconds);
}

// "COMn" with a capital COM; any n is kept and left to the driver to refuse.
static bool drop_port(const char *text) {
  if (std::strncmp(text, "COM", 3) != 0) return false;
  DoorSession.comPort = int16_t((unsigned char)text[3] - '0');
  return true;
}

static void drop_speed(const char *text) {
  DoorSession.baudRate = uint16_t(uint32_t(drop_number(text)));
  if (DoorSession.comPort == 0) DoorSession.baudRate = 0;
}

// Appends text to callerName, keeping it within its 49 characters.
static void drop_name_append(const char *text) {
  size_t n = std::strlen(DoorSession.callerName);
  while (n < DROP_NAME_MAX && *text) DoorSession.callerName[n++] = *text++;
  DoorSession.callerName[n] = '\0';
}

static void drop_name(const char *text) {
  DoorSession.callerName[0] = '\0';
  drop_name_append(text);
}

static int drop_fail(int handle) {
  dos_close(handle);
  return 1;
}

int read_chain_txt(const char *path) {
  int handle = dos_open(path);
  if (handle < 0) return 1;
  if (!drop_skip(handle, 2)) return drop_fail(handle);
  drop_name(strip_newline(dropLine));
  if (!drop_skip(handle, 12)) return drop_fail(handle);
  DoorSession.ansiGraphics = std::strcmp(strip_newline(dropLine), "1") == 0;
  if (!drop_skip(handle, 2)) return drop_fail(handle);
  DoorSession.endTime = drop_number(dropLine);
  if (!drop_skip(handle, 4)) return drop_fail(handle);
  DoorSession.baudRate = uint16_t(uint32_t(drop_number(dropLine)));
  if (!drop_skip(handle, 1)) return drop_fail(handle);
  DoorSession.comPort = int16_t(uint16_t(uint32_t(drop_number(dropLine))));
  if (DoorSession.comPort == 0) DoorSession.baudRate = 0;
  dos_close(handle);
  return 0;
}

int read_door_sys(const char *path) {
  int handle = dos_open(path);
  if (handle < 0) return 1;
  if (!drop_skip(handle, 1) || !drop_port(dropLine)) return drop_fail(handle);
  if (!drop_skip(handle, 1)) return drop_fail(handle);
  drop_speed(dropLine);
  if (!drop_skip(handle, 8)) return drop_fail(handle);
  drop_name(strip_newline(dropLine));
  if (!drop_skip(handle, 9)) return drop_fail(handle);
  DoorSession.endTime = drop_minutes_to_seconds(drop_number(dropLine));
  if (!drop_skip(handle, 1)) return drop_fail(handle);
  DoorSession.ansiGraphics = std::strstr(dropLine, "GR") != nullptr;
  dos_close(handle);
  return 0;
}

int read_dorinfo(const char *path) {
  int handle = dos_open(path);
  if (handle < 0) return 1;
  if (!drop_skip(handle, 4) || !drop_port(dropLine)) return drop_fail(handle);
  if (!drop_skip(handle, 1)) return drop_fail(handle);
  drop_speed(dropLine);
  if (!drop_skip(handle, 2)) return drop_fail(handle);
  drop_name(strip_newline(dropLine));
  if (!drop_skip(handle, 1)) return drop_fail(handle);
  drop_name_append(" ");
  drop_name_append(strip_newline(dropLine));
  if (!drop_skip(handle, 2)) return drop_fail(handle);
  DoorSession.ansiGraphics = std::strchr(dropLine, '1') != nullptr;
  if (!drop_skip(handle, 2)) return drop_fail(handle);
  DoorSession.endTime = drop_minutes_to_seconds(drop_number(dropLine));
  dos_close(handle);
  return 0;
}
