// Telnet on a line, spoken through libtelnet: IAC doubled on the way out,
// negotiation answered and stripped on the way in. The caller is asked for
// character mode (we echo, no go-ahead), an 8-bit clean binary path and
// its window size.
#include <cstddef>

#include <libtelnet.h>

#include "host/linux/line/line.h"
#include "host/linux/line/naws.h"
#include "host/linux/node/caller_size.h"

static_assert(TELNET_IAC_BYTE == TELNET_IAC);

static const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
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
    case TELNET_EV_ERROR:
      // The stream can no longer be trusted; the call ends, the door goes on.
      line_hang_up(line);
      break;
    default:
      break;
  }
}

bool line_telnet_start(Line &line) {
  line.telnet = telnet_init(options, on_event, 0, &line);
  if (line.telnet == nullptr) return false;
  telnet_negotiate(line.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(line.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(line.telnet, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(line.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(line.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(line.telnet, TELNET_DO, TELNET_TELOPT_NAWS);
  return true;
}

void line_telnet_stop(Line &line) {
  if (line.telnet) telnet_free(line.telnet);
  line.telnet = nullptr;
}

void line_telnet_recv(Line &line, const uint8_t *data, size_t n) {
  telnet_recv(line.telnet, reinterpret_cast<const char *>(data), n);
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
