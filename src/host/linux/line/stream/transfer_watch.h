// A ZMODEM transfer seen from the middle of a line, as terminals that start
// downloads on their own see it: its hex headers begin ** ZDLE B (ZDLE is
// CAN, 18h), a session ends with a ZFIN header (type 08) and, from the
// sender, "OO". Pure code, so the tests and the fuzz target take it alone.
#pragma once

#include <cstdint>

struct TransferWatch {
  uint8_t matched;  // bytes of "**\x18B" and then of the type "08" seen
  bool o;           // the last byte was an O
};

enum class TransferSign : uint8_t { None, Header, Finish, Over };

// The ZDLE of a header: after it, matched says so and only a B is missing.
enum : uint8_t { TRANSFER_ZDLE = 0x18, TRANSFER_AFTER_ZDLE = 3 };

// Feeds one byte of one direction: Header on the B of "**\x18B", Finish on
// the last digit of a ZFIN header's type, Over on the second O of "OO".
TransferSign transfer_watch(TransferWatch &watch, uint8_t byte);
