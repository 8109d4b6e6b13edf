// The UTF-8 caller's translation, both ways, as tables: what a CP437 byte
// becomes on the wire, and what a caller's bytes become as keys, split,
// broken and malformed input included.
#include "host/linux/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "host/linux/screen/screen.h"

namespace {

std::string encode(const std::string &cp437) {
  std::string out;
  for (unsigned char byte : cp437) {
    uint8_t form[UTF8_MAX_FROM_CP437];
    size_t n = utf8_from_cp437(byte, form);
    out.append(reinterpret_cast<const char *>(form), n);
  }
  return out;
}

// Every code the decoder gives for the bytes, in order.
std::string decode(const std::string &utf8, Utf8Decoder &d) {
  std::string keys;
  for (unsigned char byte : utf8) {
    int code = utf8_decode(d, byte);
    if (code >= 0) keys += char(code);
  }
  return keys;
}

std::string decode(const std::string &utf8) {
  Utf8Decoder d{};
  return decode(utf8, d);
}

TEST(Utf8Encode, EachKindOfByte) {
  const struct {
    std::string cp437, utf8;
    const char *why;
  } rows[] = {
      {"Hello, 1~", "Hello, 1~", "printable ASCII as it is"},
      {std::string("\0\a\b\t\n\r\x1b", 7), std::string("\0\a\b\t\n\r\x1b", 7),
       "the controls a terminal acts on"},
      {"\x1b[1;37m", "\x1b[1;37m", "an ANSI sequence"},
      {"\x01\x0e\x10", "\xE2\x98\xBA\xE2\x99\xAB\xE2\x96\xBA", "glyphs below 20h: face, notes, triangle"},
      {"\x0c\x1a\x7f", "\xE2\x99\x80\xE2\x86\x92\xE2\x8C\x82", "FF, Ctrl-Z and DEL are glyphs too"},
      {"\x80\x82", "\xC3\x87\xC3\xA9", "accented letters: two bytes"},
      {"\xB0\xC4\xDB", "\xE2\x96\x91\xE2\x94\x80\xE2\x96\x88", "shades, lines, blocks: three bytes"},
      {"\xFF", "\xC2\xA0", "FFh is the no-break space"},
  };
  for (const auto &row : rows) EXPECT_EQ(encode(row.cp437), row.utf8) << row.why;
}

// Every byte's form is the local screen's glyph, decodes back to the byte
// where a caller could type it, and is at most three bytes.
TEST(Utf8Encode, EveryByteMatchesTheLocalScreenTable) {
  for (int byte = 0; byte < 256; byte++) {
    uint8_t form[UTF8_MAX_FROM_CP437] = {};
    size_t n = utf8_from_cp437(uint8_t(byte), form);
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 3u);
    std::string text(reinterpret_cast<const char *>(form), n);
    bool control = std::string("\0\a\b\t\n\r\x1b", 7).find(char(byte)) != std::string::npos;
    if (control) {
      EXPECT_EQ(text, std::string(1, char(byte)));
      continue;
    }
    Utf8Decoder d{};
    uint32_t cp = 0;
    for (size_t i = 0; i < n; i++) {
      cp = i == 0 ? form[0] & (n == 1 ? 0x7F : n == 2 ? 0x1F : 0x0F) : cp << 6 | (form[i] & 0x3F);
      utf8_decode(d, form[i]);
    }
    EXPECT_EQ(cp, cp437Unicode[byte]) << "byte " << byte;
    if (byte >= 0x20 && byte != 0x7F) {
      EXPECT_EQ(decode(text), std::string(1, char(byte)));
    }
  }
}

TEST(Utf8Decode, WhatTheCallerTypes) {
  const struct {
    std::string utf8, keys;
    const char *why;
  } rows[] = {
      {"Q\r", "Q\r", "ASCII keys and Enter"},
      {std::string("\x03\x1b\x08\0", 4), std::string("\x03\x1b\x08\0", 4), "control keys"},
      {"\xC3\xA9\xC3\x87", "\x82\x80", "letters with CP437 codes"},
      {"\xE2\x96\x91", "\xB0", "a three-byte character with a CP437 code"},
      {"\xC2\xA0", "\xFF", "no-break space"},
      {"\xE2\x82\xAC" "A", "A", "the euro has no CP437 code: dropped"},
      {"\xE2\x98\xBA" "A", "A", "a control glyph typed is not a control key"},
      {"\xC2\x85" "A", "A", "a C1 control: no CP437 code"},
      {"\xF0\x9F\x98\x80" "A", "A", "four bytes: beyond CP437, dropped whole"},
      {"\xC3" "\r", "\r", "a sequence cut short by Enter: Enter still counts"},
      {"\xE2\x96" "B\xC3\xA9", "B\x82", "cut short by a letter, then a whole one"},
      {"\xE2\xC3\xA9", "\x82", "cut short by the lead of another sequence"},
      {"\x80\xBF" "C", "C", "lone continuation bytes"},
      {"\xC0\x8D\xC1\xBF" "D", "D", "overlong two-byte forms (C0, C1)"},
      {"\xE0\x80\x8D\xE0\x9F\xBF" "E", "E", "overlong three-byte forms"},
      {"\xF0\x80\x80\x8D" "F", "F", "overlong four-byte form"},
      {"\xED\xA0\x80\xED\xBF\xBF" "G", "G", "UTF-16 surrogates"},
      {"\xF5\xF8\xFC\xFE\xFF" "H", "H", "bytes that start nothing"},
      {"\xF4\x90\x80\x80" "I", "I", "past U+10FFFF"},
  };
  for (const auto &row : rows) EXPECT_EQ(decode(row.utf8), row.keys) << row.why;
}

// A character split across reads comes out once, whatever the cut.
TEST(Utf8Decode, SplitAcrossReadsComesOutOnce) {
  const std::string text = "a\xC3\xA9" "b\xE2\x96\x91" "c";
  for (size_t cut = 0; cut <= text.size(); cut++) {
    Utf8Decoder d{};
    std::string keys = decode(text.substr(0, cut), d);
    keys += decode(text.substr(cut), d);
    EXPECT_EQ(keys, "a\x82" "b\xB0" "c") << "cut at " << cut;
  }
}

}  // namespace

namespace {

// What a UTF-8 caller gets of a program's bytes, with what is still held
// given up at the end.
std::string pass(const std::string &bytes) {
  Utf8Pass p{};
  std::string out;
  uint8_t form[UTF8_PASS_MAX];
  for (unsigned char byte : bytes)
    out.append(reinterpret_cast<const char *>(form), utf8_pass(p, byte, form));
  out.append(reinterpret_cast<const char *>(form), utf8_pass_flush(p, form));
  return out;
}

TEST(Utf8Pass, ValidUtf8PassesAndTheRestIsCp437) {
  const struct {
    const char *label;
    std::string program, caller;
  } cases[] = {
      {"ascii", "plain text\r\n", "plain text\r\n"},
      {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three bytes", "\xE2\x94\x80\xE2\x82\xAC", "\xE2\x94\x80\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"CP437 box", "\xC9\xCD\xBB", encode("\xC9\xCD\xBB")},
      {"CP437 shade", "\xB0\xB1\xB2", encode("\xB0\xB1\xB2")},
      {"CP437 lead then ASCII", "\xDAx", encode("\xDAx")},
      {"CP437 at the end", "abc\xC9", encode("abc\xC9")},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", encode("\xC0\xAF\xE0\x80\xAF")},
      {"surrogate", "\xED\xA0\x80", encode("\xED\xA0\x80")},
      {"past U+10FFFF", "\xF4\x90\x80\x80", encode("\xF4\x90\x80\x80")},
      // From the first byte that is not UTF-8 on, the program writes CP437:
      // CD BB would be U+037B, but after C9 it is the rest of a box.
      {"cut short: CP437 from there", "\xE2\x94\xC3\xA9", encode("\xE2\x94\xC3\xA9")},
      {"UTF-8, then CP437 for good", "caf\xC3\xA9 \xB0 \xC3\xA9\xCD\xBB",
       "caf\xC3\xA9 " + encode("\xB0 \xC3\xA9\xCD\xBB")},
      {"controls as the door's", "\x01\x0E\x1B[0m\x7F", encode("\x01\x0E\x1B[0m\x7F")},
      {"lone continuation", "\x80\xBF", encode("\x80\xBF")},
  };
  for (const auto &c : cases) EXPECT_EQ(pass(c.program), c.caller) << c.label;
}

// A character split between two writes joins: nothing of it goes out as
// CP437 while it waits.
TEST(Utf8Pass, HoldsASplitCharacterUntilItIsWhole) {
  Utf8Pass p{};
  uint8_t form[UTF8_PASS_MAX];
  EXPECT_EQ(utf8_pass(p, 0xE2, form), 0u);
  EXPECT_EQ(utf8_pass(p, 0x82, form), 0u);
  EXPECT_EQ(p.count, 2);
  ASSERT_EQ(utf8_pass(p, 0xAC, form), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(form), 3), "\xE2\x82\xAC");
  EXPECT_EQ(p.count, 0);
  // Given up half-way: the held bytes are the CP437 glyphs of Γ and é.
  utf8_pass(p, 0xE2, form);
  utf8_pass(p, 0x82, form);
  size_t n = utf8_pass_flush(p, form);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(form), n), encode("\xE2\x82"));
  EXPECT_EQ(p.count, 0);
}

}  // namespace
