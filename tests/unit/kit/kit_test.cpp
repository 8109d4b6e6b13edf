// The shared number reader at the edges its callers depend on: the strict
// form refuses what the lenient one caps, a number too long for 64 bits
// stays out of the range instead of wrapping into it, and nothing is
// written on a refusal.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "kit/ascii.h"
#include "kit/number.h"

namespace {

struct Read {
  const char *text;
  bool sign, cap;
  int64_t low, high;
  bool taken;
  int64_t value;  // when taken
  int rest;       // bytes left after the digits, when taken
};

const Read reads[] = {
    {"42", false, false, 0, 99, true, 42, 0},
    {"007", false, false, 1, 9, true, 7, 0},
    {"", false, false, 0, 99, false, 0, 0},
    {"-5", false, false, 0, 99, false, 0, 0},
    {"-5", true, false, -9, 9, true, -5, 0},
    {"100", false, false, 0, 99, false, 0, 0},
    {"0", false, false, 1, 99, false, 0, 0},
    {"12ab", false, false, 0, 99, true, 12, 2},
    {"99999999999999999999999", false, false, 0, INT64_MAX / 20, false, 0, 0},
    {"18446744073709551626", false, false, 0, 65535, false, 0, 0},  // 2^64 + 10
    {"99999999999", true, true, INT32_MIN, INT32_MAX, true, INT32_MAX, 0},
    {"-99999999999", true, true, INT32_MIN, INT32_MAX, true, INT32_MIN, 0},
    {"-2147483648", true, true, INT32_MIN, INT32_MAX, true, INT32_MIN, 0},
    {"-0 ", true, true, INT32_MIN, INT32_MAX, true, 0, 1},
    {"+5", true, true, INT32_MIN, INT32_MAX, false, 0, 0},
    {"--5", true, true, INT32_MIN, INT32_MAX, false, 0, 0},
};

TEST(KitNumber, ReadsEachFormAsItsCallersNeed) {
  for (const Read &r : reads) {
    int64_t value = -77;
    const char *end = kit_number(r.text, r.sign, r.cap, r.low, r.high, &value);
    ASSERT_EQ(end != nullptr, r.taken) << r.text;
    if (!r.taken) {
      EXPECT_EQ(value, -77) << r.text << ": nothing written on a refusal";
      continue;
    }
    EXPECT_EQ(value, r.value) << r.text;
    EXPECT_EQ(int(strlen(end)), r.rest) << r.text;
  }
}

TEST(KitNumber, DigitsAreTheWholeTextOrNothing) {
  int64_t value = -77;
  EXPECT_FALSE(kit_digits("12ab", 0, 99, &value));
  EXPECT_FALSE(kit_digits(" 12", 0, 99, &value));
  EXPECT_FALSE(kit_digits("12 ", 0, 99, &value));
  EXPECT_EQ(value, -77);
  EXPECT_TRUE(kit_digits("65535", 1, 65535, &value));
  EXPECT_EQ(value, 65535);
}

TEST(KitAscii, FoldsAsciiLettersOnly) {
  EXPECT_EQ(kit_upper('a'), 'A');
  EXPECT_EQ(kit_upper('z'), 'Z');
  EXPECT_EQ(kit_upper('{'), '{');
  EXPECT_EQ(kit_upper('\xe9'), '\xe9') << "a code-page byte has no case";
  EXPECT_TRUE(kit_same_blind("Door.Sys", "DOOR.SYS"));
  EXPECT_FALSE(kit_same_blind("DOOR.SY", "DOOR.SYS"));
  EXPECT_FALSE(kit_same_blind("\xe9", "\xc9"));
}

}  // namespace
