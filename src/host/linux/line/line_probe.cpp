// Asking the caller's terminal what the board did not say: one write that
// saves the cursor, asks where it is (ESC[6n), writes é in UTF-8 and asks
// again (one column on: UTF-8; two: a terminal of single bytes), moves as
// far as it can and asks (the size), then puts the cursor back and erases
// what it wrote. A terminal that does not answer shows nothing of it. Only
// cursor reports are taken out of what comes back; keys typed meanwhile
// stay, in order.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/linux/line/line.h"
#include "host/linux/line/stream/cursor_report.h"
#include "host/linux/node/caller_size.h"
#include "host/linux/node/node.h"
#include "kit/posix/clock.h"

static void append(Line &line, const char *text) {
  line_append_output(line, reinterpret_cast<const uint8_t *>(text), strlen(text));
}

// The reports out of the line's input ring, the rest left in order.
static void take_reports(Line &line, CursorReport *reports, size_t max, size_t *found) {
  uint8_t flat[LINE_IN_SIZE];
  for (size_t i = 0; i < line.inCount; i++) flat[i] = line.in[(line.inHead + i) % LINE_IN_SIZE];
  size_t kept = cursor_reports_take(flat, line.inCount, reports, max, found);
  memcpy(line.in, flat, kept);
  line.inHead = 0;
  line.inCount = kept;
}

// What arrives within the time left: false when the line gave out.
static bool read_some(Line &line, int leftMs) {
  struct pollfd look = {line.inFd, POLLIN, 0};
  if (poll(&look, 1, leftMs) <= 0) return true;
  if (line.inCount == LINE_IN_SIZE) return false;
  ssize_t n = line_receive(line, LINE_READ_CHUNK);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;  // the door's own wait sees the hang-up
  return line_flush(line);  // telnet's answers go at once
}

void line_probe(Line &line) {
  if (!line.spec.probe || !line.carrier) return;
  bool askSize = !caller_size_known();
  bool askUtf8 = !line.spec.utf8;
  if (!askSize && !askUtf8) return;
  append(line, "\x1b[s\x1b[6n");
  if (askUtf8) append(line, "\xC3\xA9\x1b[6n");
  if (askSize) append(line, "\x1b[999;999H\x1b[6n");
  append(line, "\x1b[u\x1b[K");
  if (!line_flush(line)) return;
  size_t want = 1 + (askUtf8 ? 1 : 0) + (askSize ? 1 : 0);
  CursorReport got[3] = {};
  size_t found = 0;
  for (long end = kit_now_ms() + PROBE_MS; found < want && line.carrier;) {
    long left = end - kit_now_ms();
    if (left <= 0 || !read_some(line, int(left))) break;
    take_reports(line, got, want, &found);
  }
  if (found < want) return;  // a terminal that does not answer, or only some
  if (askUtf8 && got[1].row == got[0].row && got[1].col == got[0].col + 1) {
    line_become_utf8(line);
  }
  const CursorReport &corner = got[want - 1];
  if (askSize && corner.col >= 20 && corner.row >= 5) caller_size_from_report(corner.col, corner.row);
}
