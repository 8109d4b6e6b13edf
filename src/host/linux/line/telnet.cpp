// Telnet on a line, spoken through libtelnet: IAC doubled on the way out,
// negotiation answered and stripped on the way in. The caller is asked for
// character mode (we echo, no go-ahead), an 8-bit clean binary path, its
// window size and its terminal type. Every other option is refused, and
// the stream is sorted before the library reads it (telnet_filter.h), so
// nothing the door did not offer is ever switched on.
#include <cstddef>
#include <cstdio>

#include <libtelnet.h>

#include "host/linux/line/line.h"
#include "host/linux/text/naws.h"
#include "host/linux/node/caller_size.h"

static_assert(TELNET_IAC_BYTE == TELNET_IAC);

static const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

static void on_event(telnet_t *, telnet_event_t *event, void *user) {
  Line &line = *static_cast<Line *>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      line_take_input(line, reinterpret_cast<const uint8_t *>(event->data.buffer),
                      event->data.size);
      break;
    case TELNET_EV_SEND:
      line_append_output(line, reinterpret_cast<const uint8_t *>(event->data.buffer),
                         event->data.size);
      break;
    // The caller's window size, now and after every resize; a report the
    // door cannot use leaves the size as it was.
    case TELNET_EV_SUBNEGOTIATION: {
      int cols = 0, rows = 0;
      if (event->sub.telopt == TELNET_TELOPT_NAWS &&
          naws_parse(reinterpret_cast<const uint8_t *>(event->sub.buffer), event->sub.size,
                     &cols, &rows))
        caller_size_from_telnet(cols, rows);
      break;
    }
    // BINARY from the caller: its CR LF and CR NUL are bytes of their own
    // from now on (a file being sent), not a way of writing Enter.
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) line.binaryIn = true;
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(line.telnet);
      break;
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) line.binaryIn = false;
      break;
    // The first name the caller's terminal gives; a name that would not
    // fit is no name.
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS && event->ttype.name != nullptr &&
          line.termType[0] == 0) {
        int n = snprintf(line.termType, sizeof line.termType, "%s", event->ttype.name);
        if (n < 0 || size_t(n) >= sizeof line.termType) line.termType[0] = 0;
        line_derive(line);
      }
      break;
    case TELNET_EV_ERROR:
      // The stream can no longer be trusted; the call ends, the door goes on.
      line_hang_up(line);
      break;
    default:
      break;
  }
}

bool line_telnet_start(Line &line) {
  line.telnetFilter = TelnetFilter{};
  line.binaryIn = false;
  line.termType[0] = 0;
  line.telnet = telnet_init(options, on_event, 0, &line);
  if (line.telnet == nullptr) return false;
  telnet_negotiate(line.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(line.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(line.telnet, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(line.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(line.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(line.telnet, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(line.telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
  return true;
}

void line_telnet_stop(Line &line) {
  if (line.telnet) telnet_free(line.telnet);
  line.telnet = nullptr;
}

void line_telnet_recv(Line &line, const uint8_t *data, size_t n) {
  uint8_t sorted[size_t(LINE_READ_CHUNK) + size_t(TELNET_FILTER_GROWTH)];
  while (n > 0) {
    size_t piece = n < size_t(LINE_READ_CHUNK) ? n : size_t(LINE_READ_CHUNK);
    size_t kept = telnet_filter(line.telnetFilter, data, piece, sorted);
    if (kept > 0) telnet_recv(line.telnet, reinterpret_cast<const char *>(sorted), kept);
    data += piece;
    n -= piece;
  }
}

void line_telnet_send(Line &line, uint8_t byte) {
  // telnet_send escapes only IAC and hands every other byte back unchanged
  // as a send event (this door never starts outbound compression): a byte
  // of a display goes straight into the buffer instead of through a
  // library call and its callback.
  if (byte != TELNET_IAC_BYTE) {
    line_append_output(line, &byte, 1);
    return;
  }
  char c = char(byte);
  telnet_send(line.telnet, &c, 1);
}
