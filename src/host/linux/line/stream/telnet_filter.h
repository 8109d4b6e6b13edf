// What a caller's telnet stream may carry, sorted before the telnet library
// reads it: a subnegotiation of an option the door asks for (the window
// size, the terminal type) passes; every other one is taken out whole, so
// a caller cannot start what the door never offered or agreed to
// (compression above all, which the library would otherwise switch on for
// any caller who asks). Everything else passes as it came. The filter
// follows the library's own reading of the stream, broken sequences
// included, so both always agree on where a command starts. Pure code, so
// the tests and the fuzz target take it alone.
#pragma once

#include <cstddef>
#include <cstdint>

struct TelnetFilter {
  uint8_t state;  // where in a command the last byte left the stream
};

// At most one byte more than came in goes out (an IAC SB held back at the
// end of the last piece comes out once its option is known).
enum : size_t { TELNET_FILTER_GROWTH = 1 };

// The subnegotiations that pass: the options the door asks the caller for.
bool telnet_filter_allows(uint8_t option);

// Sorts n bytes of the stream into out (room for n + TELNET_FILTER_GROWTH);
// returns how many went out. A stream cut anywhere gives the same bytes.
size_t telnet_filter(TelnetFilter &filter, const uint8_t *data, size_t n, uint8_t *out);
