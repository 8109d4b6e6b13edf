// ZMODEM's markers as the line and a program's modes watch a program's bytes
// for them: a hex header's start and type, a ZFIN, the sender's "OO".
#include "host/linux/line/stream/transfer_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Where in the bytes each sign came (the index of the byte that gave it).
std::vector<std::pair<size_t, TransferSign>> signs(const std::string &bytes) {
  TransferWatch watch{};
  std::vector<std::pair<size_t, TransferSign>> seen;
  for (size_t i = 0; i < bytes.size(); i++) {
    TransferSign sign = transfer_watch(watch, uint8_t(bytes[i]));
    if (sign != TransferSign::None) seen.emplace_back(i, sign);
  }
  return seen;
}

using Seen = std::vector<std::pair<size_t, TransferSign>>;

TEST(TransferWatch, FindsTheMarkers) {
  const struct {
    const char *label;
    std::string bytes;
    Seen want;
  } cases[] = {
      {"sz's first header", "rz\r**\x18" "B00000000000000\r\x8a\x11",
       {{6, TransferSign::Header}}},
      {"rz's answer", "**\x18" "B0100000023be50\r\x8a", {{3, TransferSign::Header}}},
      {"ZFIN", "**\x18" "B0800000000022d\r\x8a", {{3, TransferSign::Header}, {5, TransferSign::Finish}}},
      {"three stars", "***\x18" "B08", {{4, TransferSign::Header}, {6, TransferSign::Finish}}},
      {"over and out", "OO", {{1, TransferSign::Over}}},
      {"OOO is one OO", "OOO", {{1, TransferSign::Over}}},
      {"OOOO is two", "OOOO", {{1, TransferSign::Over}, {3, TransferSign::Over}}},
      {"one star", "*\x18" "B", {}},
      {"no ZDLE", "**B08", {}},
      {"text", "Game over. Press **any** key\x18", {}},
      {"header broken off", "**\x18*\x18" "B", {}},
      {"header after a star", "*x**\x18" "B", {{5, TransferSign::Header}}},
  };
  for (const auto &c : cases) EXPECT_EQ(signs(c.bytes), c.want) << c.label;
}

TEST(TransferWatch, SaysWhenOnlyTheBIsMissing) {
  TransferWatch watch{};
  for (char c : std::string("**\x18")) transfer_watch(watch, uint8_t(c));
  EXPECT_EQ(watch.matched, TRANSFER_AFTER_ZDLE);
  EXPECT_EQ(transfer_watch(watch, 'B'), TransferSign::Header);
}

// The type of each header, on its last type digit and there only: what tells
// a program that sends files from one that receives them.
TEST(TransferWatch, ReadsEachHeadersType) {
  const struct {
    const char *label;
    std::string bytes;
    std::vector<std::pair<size_t, int>> want;  // index of the digit, type
  } cases[] = {
      {"sz's first header", "rz\r**\x18" "B00000000000000\r", {{8, TRANSFER_ZRQINIT}}},
      {"rz's answer", "**\x18" "B0100000023be50\r", {{5, TRANSFER_ZRINIT}}},
      {"ZFIN", "**\x18" "B0800000000022d", {{5, TRANSFER_ZFIN}}},
      {"hex digits", "**\x18" "B0a", {{5, 0x0a}}},
      {"two headers", "**\x18" "B01**\x18" "B08", {{5, 1}, {11, 8}}},
      {"no digit", "**\x18" "Bx08", {}},
      {"one digit", "**\x18" "B0x8", {}},
      {"upper case is no digit", "**\x18" "B0A", {}},
      {"one star", "*\x18" "B00", {}},
  };
  for (const auto &c : cases) {
    TransferWatch watch{};
    std::vector<std::pair<size_t, int>> seen;
    for (size_t i = 0; i < c.bytes.size(); i++) {
      transfer_watch(watch, uint8_t(c.bytes[i]));
      if (watch.type != TRANSFER_NO_TYPE) seen.emplace_back(i, watch.type);
    }
    EXPECT_EQ(seen, c.want) << c.label;
  }
}

}  // namespace
