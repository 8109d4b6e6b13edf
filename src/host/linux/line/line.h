// One line behind a COM port, as the pieces of host/linux share it: the
// wiring it was given, its descriptors, its buffers in both directions and
// what has to be put back when the process ends.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "host/linux/line/stream/telnet_filter.h"
#include "host/linux/line/stream/term_name.h"
#include "host/linux/line/stream/transfer_watch.h"
#include "host/linux/text/line_setting.h"
#include "host/linux/text/utf8.h"

struct telnet_t;

enum : size_t {
  LINE_COUNT = 4,
  LINE_IN_SIZE = 4096,
  LINE_OUT_SIZE = 65536,
  LINE_FLUSH_AT = LINE_OUT_SIZE / 4,  // flush at once past this much
  LINE_READ_CHUNK = 1024,
  // Room kept for telnet answers: input is read only while this much is
  // free, so answering negotiation never overflows the output buffer.
  LINE_OUT_RESERVE = 4096,
  // The most one byte the door sends can become: a UTF-8 line's held bytes
  // and the byte itself as CP437, or a clear and the home after it.
  LINE_PUT_MOST = UTF8_PASS_MAX + 4,
};

// The one byte telnet escapes on the way out (IAC).
enum : uint8_t { TELNET_IAC_BYTE = 0xFF };

enum : int {
  // A line that connects out tries for this long: a board starts its
  // listener beside the door.
  CONNECT_RETRY_MS = 20000,
  CONNECT_PAUSE_MS = 250,
  // A socket's caller who went silent without a close is found within
  // LINE_SILENCE_MS: keep-alive probes after LINE_KEEPALIVE_IDLE_S of
  // silence, LINE_KEEPALIVE_COUNT of them LINE_KEEPALIVE_INTERVAL_S apart,
  // and the same bound on data sent and never acknowledged.
  LINE_KEEPALIVE_IDLE_S = 60,
  LINE_KEEPALIVE_INTERVAL_S = 10,
  LINE_KEEPALIVE_COUNT = 5,
  LINE_SILENCE_MS = 110000,
};

struct Line {
  LineSpec spec;
  bool wired;     // by host_line_wire: PELLORA_COMn does not apply
  bool open;      // host_line_open succeeded
  bool carrier;   // the caller is there
  bool isSocket;  // send/recv with per-call non-blocking flags
  bool dtr;
  bool rts;  // down: the driver holds the caller's bytes back
  int inFd, outFd;
  telnet_t *telnet;
  TelnetFilter telnetFilter;
  // The caller sends in telnet BINARY: CR LF and CR NUL are its bytes as
  // they are, not an Enter to fold.
  bool binaryIn;
  char termType[TERM_NAME_MAX];  // the terminal type a telnet caller named, "" for none
  bool afterCR;  // a client's Enter is CR NUL or CR LF: one CR for the door
  Utf8Decoder utf8In;  // a UTF-8 line: the character being typed
  // Derived by line_derive: the caller's terminal leaves the cursor in
  // place on a clear (a UTF-8 line always counts as such), so each ESC[2J
  // the door sends is followed by ESC[H; it is also what says a byte the
  // door sends may need more than appending.
  bool clearHomes;
  uint8_t clearMatched;  // bytes of ESC[2J the door has just sent
  // While a program run from the menu owns the line (a UTF-8 line only
  // looks): what it writes as UTF-8 passes, and a ZMODEM transfer passes
  // untouched both ways while it lasts.
  bool program;
  uint8_t programCharset;  // LineCharset
  bool transfer;
  bool transferEnding;  // a ZFIN has been seen: "OO" ends the transfer
  bool zdleHeld;        // "**" and a ZDLE written: a B makes it a header
  unsigned heldSerial;  // counts the times bytes began to be held
  Utf8Pass utf8Out;
  TransferWatch watchOut, watchIn;
  uint8_t in[LINE_IN_SIZE];
  size_t inHead, inCount;
  uint8_t out[LINE_OUT_SIZE];
  size_t outLen;
  bool outFull;  // the last flush left bytes the caller's side would not take
  int modemBits;  // serial device: TIOCMGET as last read
  bool noModemLines;  // serial device whose driver has no TIOCMGET
  // Put back at exit.
  bool termSaved;
  int termFd;
  struct termios savedTerm;
  bool modemSaved;
  int savedModem;
  int savedInFlags, savedOutFlags;
};

// lines.cpp: the line of port 0..LINE_COUNT-1 (COM1..), else nullptr.
Line *line_at(int port);

// wiring.cpp: a PELLORA_COMn value; false when it cannot be parsed.
bool wiring_parse(const char *text, LineSpec *spec);
// Telnet as --telnet/--raw chose it for every line: 1, 0, or -1 for none.
int wiring_telnet_choice();

// line_probe.cpp: ,probe: what the board did not say of the caller's
// terminal (its size, whether it speaks UTF-8) is asked of the terminal
// itself, for at most PROBE_MS, once the line is open.
enum : int { PROBE_MS = 1000 };
void line_probe(Line &line);

// line_open.cpp
bool line_connect(Line &line, int port);  // prints the reason on failure
void line_restore(Line &line);            // as found, descriptors closed
void line_refresh_modem(Line &line);
void line_set_modem(Line &line, bool dtr, bool rts);

// telnet.cpp
bool line_telnet_start(Line &line);
void line_telnet_stop(Line &line);
void line_telnet_recv(Line &line, const uint8_t *data, size_t n);
void line_telnet_send(Line &line, uint8_t byte);

// utf8.cpp's use on a line (line_utf8.cpp): one byte to the caller as its
// UTF-8 form, or, while a program runs, as the program's bytes go (see
// Line::program); what a program's byte says of a transfer the caller
// sends; whether bytes are held, and their release as CP437 (the program
// has stopped in the middle of a sequence, or has ended).
void line_utf8_send(Line &line, uint8_t byte);
void line_utf8_watch_input(Line &line, uint8_t byte);
bool line_utf8_holds(const Line &line);
void line_utf8_release(Line &line);

// lines.cpp: the fields derived from the line's settings and its caller's
// terminal, again after any of them changed.
void line_derive(Line &line);
// The caller's terminal turns out to speak UTF-8 (the board says so, or
// the probe finds it): the line converts from now on, and the node says so.
void line_become_utf8(Line &line);

// lines.cpp
void line_take_input(Line &line, const uint8_t *data, size_t n);
// One read of at most most bytes (no more than the room left in in, which
// the caller has found not empty), through telnet or straight into in;
// what the read returned.
ssize_t line_receive(Line &line, size_t most);
void line_append_output(Line &line, const uint8_t *data, size_t n);
void line_lose_carrier(Line &line);
void line_hang_up(Line &line);
// What can go out now goes; false when the caller is gone.
bool line_flush(Line &line);
// Whether the buffer has room for the most the next byte can become.
bool line_has_room(const Line &line);
