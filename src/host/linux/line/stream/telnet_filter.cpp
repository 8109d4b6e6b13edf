// Sorting a caller's telnet stream: the states are the library's own
// (plain data, after IAC, after a negotiation verb, a subnegotiation's
// option, its data, an IAC inside it), with two more for a subnegotiation
// being taken out. One taken out leaves an IAC NOP in its place, a command
// the library reads as nothing, so an IAC already passed never pairs with
// what follows the removed part.
#include "host/linux/line/stream/telnet_filter.h"

namespace {

enum : uint8_t {
  IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, NOP = 241, SE = 240,
  OPTION_TTYPE = 24, OPTION_NAWS = 31,
};

enum : uint8_t { DATA, AFTER_IAC, VERB, OPTION, SUB, SUB_IAC, SKIP, SKIP_IAC };

}  // namespace

bool telnet_filter_allows(uint8_t option) {
  return option == OPTION_NAWS || option == OPTION_TTYPE;
}

// The byte after an IAC (the IAC itself has gone out already).
static uint8_t after_iac(uint8_t byte, uint8_t *out, size_t &n) {
  if (byte == SB) return OPTION;  // held until the option is known
  out[n++] = byte;
  return byte == WILL || byte == WONT || byte == DO || byte == DONT ? VERB : DATA;
}

size_t telnet_filter(TelnetFilter &filter, const uint8_t *data, size_t size, uint8_t *out) {
  size_t n = 0;
  uint8_t state = filter.state;
  for (size_t i = 0; i < size; i++) {
    uint8_t byte = data[i];
    switch (state) {
      case DATA:
        out[n++] = byte;
        if (byte == IAC) state = AFTER_IAC;
        break;
      case AFTER_IAC:
        state = after_iac(byte, out, n);
        break;
      case VERB:
        out[n++] = byte;
        state = DATA;
        break;
      case OPTION:
        if (telnet_filter_allows(byte)) {
          out[n++] = SB;
          out[n++] = byte;
          state = SUB;
        } else {
          out[n++] = NOP;
          state = SKIP;
        }
        break;
      case SUB:
        out[n++] = byte;
        if (byte == IAC) state = SUB_IAC;
        break;
      case SUB_IAC:
        // IAC SE ends it and IAC IAC is a data byte; anything else ends it
        // too and is read as the command after an IAC.
        if (byte == SE) {
          out[n++] = byte;
          state = DATA;
        } else if (byte == IAC) {
          out[n++] = byte;
          state = SUB;
        } else {
          state = after_iac(byte, out, n);
        }
        break;
      case SKIP:
        if (byte == IAC) state = SKIP_IAC;
        break;
      case SKIP_IAC:
        if (byte == SE) {
          state = DATA;
        } else if (byte == IAC) {
          state = SKIP;
        } else {
          out[n++] = IAC;  // the library reads this as a command again
          state = after_iac(byte, out, n);
        }
        break;
    }
  }
  filter.state = state;
  return n;
}
