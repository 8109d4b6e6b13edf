// A program's bytes between its terminal and the caller's line, while a
// program runs in a remote call: the same per-byte line work the door's
// bytes meet behind the UART, a run at a time.
#include <cstring>

#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"
#include "host/linux/node/node.h"
#include "host/linux/record/record.h"

// The most a program's byte becomes on the way out, taken over a run: a
// CP437 character's UTF-8 form has at most three bytes (a UTF-8 pass gives
// out what it held no larger), and telnet doubles IAC, in a transfer too.
// What is kept back covers held bytes and telnet's answers.
static size_t line_program_growth(const Line &line) {
  if (line.spec.utf8) return 3;
  return line.telnet ? 2 : 1;
}

size_t lines_program_room(int port) {
  const Line *line = line_at(port);
  if (line == nullptr || !line->carrier) return SIZE_MAX;  // goes nowhere
  size_t free = LINE_OUT_SIZE - line->outLen;
  size_t keep = size_t(LINE_OUT_RESERVE) + size_t(LINE_PUT_MOST);
  if (free <= keep) return 0;
  return (free - keep) / line_program_growth(*line);
}

// A raw or telnet line: the run is copied as it is up to the next IAC,
// which telnet doubles. Telnet keeps its reserve for its answers; a raw
// line fills to the end, as it does byte by byte.
static size_t line_program_copy(Line &line, const uint8_t *bytes, size_t count) {
  size_t keep = line.telnet ? size_t(LINE_OUT_RESERVE) : 0;
  size_t put = 0;
  while (put < count && LINE_OUT_SIZE - line.outLen > keep) {
    size_t room = LINE_OUT_SIZE - line.outLen - keep;
    size_t run = count - put < room ? count - put : room;
    if (line.telnet) {
      const void *iac = memchr(bytes + put, TELNET_IAC_BYTE, run);
      if (iac == bytes + put) {
        line_telnet_send(line, TELNET_IAC_BYTE);
        put++;
        continue;
      }
      if (iac) run = size_t(static_cast<const uint8_t *>(iac) - (bytes + put));
    }
    memcpy(line.out + line.outLen, bytes + put, run);
    line.outLen += run;
    put += run;
  }
  return put;
}

size_t lines_program_put(int port, const uint8_t *bytes, size_t count) {
  Line *line = line_at(port);
  if (line == nullptr || !line->carrier) return count;  // goes nowhere
  size_t put = 0;
  if (!line->spec.utf8) {
    put = line_program_copy(*line, bytes, count);
  } else {
    for (; put < count && line_has_room(*line); put++) line_utf8_send(*line, bytes[put]);
  }
  // As the door's bytes: the run waits for the door's wait, unless it is
  // past the mark, or the socket took all it would the last time.
  if (line->outLen >= LINE_FLUSH_AT && !line->outFull) line_flush(*line);
  return put;
}

size_t lines_program_take(int port, uint8_t *out, size_t room) {
  Line *line = line_at(port);
  if (line == nullptr || !line->carrier || !line->rts || line->inCount == 0) return 0;
  size_t n = line->inCount < room ? line->inCount : room;
  for (size_t i = 0; i < n; i++) {
    out[i] = line->in[line->inHead];
    line->inHead = (line->inHead + 1) % LINE_IN_SIZE;
    record_key(out[i]);
  }
  line->inCount -= n;
  if (n) node_note_input();
  return n;
}
