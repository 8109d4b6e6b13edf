// ZMODEM's markers as the line watches a program's bytes for them: a hex
// header's start, a ZFIN, the sender's "OO".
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

}  // namespace
