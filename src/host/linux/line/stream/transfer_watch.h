// A ZMODEM transfer seen from the middle of a byte stream, as terminals that
// start downloads on their own see it: its hex headers begin ** ZDLE B (ZDLE
// is CAN, 18h) and two hex digits give the header's type; a session ends with
// a ZFIN header (type 08) and, from the sender, "OO". One reader serves the
// caller's line (when a transfer runs) and a program's output (whether it
// sent files and still owes its "OO"). Pure code, so the tests and the fuzz
// target take it alone.
#pragma once

#include <cstdint>

struct TransferWatch {
  uint8_t matched;  // bytes of "**\x18B" and then of the type's two digits seen
  uint8_t high;     // the type's first digit, once read
  uint8_t type;     // the type of the header the last byte completed, else TRANSFER_NO_TYPE
  bool o;           // the last byte was an O
};

enum class TransferSign : uint8_t { None, Header, Finish, Over };

// The ZDLE of a header: after it, matched says so and only a B is missing.
enum : uint8_t { TRANSFER_ZDLE = 0x18, TRANSFER_AFTER_ZDLE = 3 };
// Header types: a sender opens with ZRQINIT, a receiver with ZRINIT, and
// either ends the session with ZFIN. 0, as a fresh watch holds, is a real
// type, so "none" is a value no header has.
enum : uint8_t { TRANSFER_ZRQINIT = 0, TRANSFER_ZRINIT = 1, TRANSFER_ZFIN = 8 };
enum : uint8_t { TRANSFER_NO_TYPE = 0xFF };

// The value of a digit of a hex header (written in lower case), or -1.
int transfer_hex(uint8_t byte);

// Feeds one byte of one direction: Header on the B of "**\x18B", Finish on
// the last digit of a ZFIN header's type, Over on the second O of "OO".
// After any header's last type digit, watch.type holds its type.
TransferSign transfer_watch(TransferWatch &watch, uint8_t byte);
