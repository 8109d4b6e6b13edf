// The caller's telnet stream as the filter sorts it before the library
// reads it: offered subnegotiations pass, every other one leaves nothing
// behind (an IAC NOP where it began), however the stream is cut.
#include "host/linux/line/stream/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string IAC = "\xFF", SB = "\xFA", SE = "\xF0", NOP = "\xF1";
const std::string NAWS = "\x1F", TTYPE = "\x18", COMPRESS2 = "\x56", COMPRESS = "\x55";
const std::string WILL = "\xFB", DO = "\xFD";

std::string sort(const std::string &in, size_t cut = std::string::npos) {
  TelnetFilter filter{};
  std::string out;
  auto feed = [&](const std::string &piece) {
    std::string sorted(piece.size() + TELNET_FILTER_GROWTH, '\0');
    size_t n = telnet_filter(filter, reinterpret_cast<const uint8_t *>(piece.data()),
                             piece.size(), reinterpret_cast<uint8_t *>(sorted.data()));
    EXPECT_LE(n, piece.size() + TELNET_FILTER_GROWTH);
    out += sorted.substr(0, n);
  };
  if (cut > in.size()) cut = in.size();
  feed(in.substr(0, cut));
  feed(in.substr(cut));
  return out;
}

struct FilterCase {
  const char *label;
  std::string in, out;
};

class Filter : public ::testing::TestWithParam<FilterCase> {};

// Every cut of the stream gives the same bytes.
TEST_P(Filter, SortsTheStreamWhereverItIsCut) {
  const FilterCase &c = GetParam();
  for (size_t cut = 0; cut <= c.in.size(); cut++) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(sort(c.in, cut), c.out);
  }
}

const std::string sizeReport = IAC + SB + NAWS + "\x00\x64\x00\x1E" + IAC + SE;
const std::string typeReport = IAC + SB + TTYPE + "\x00" "XTERM" + IAC + SE;

INSTANTIATE_TEST_SUITE_P(
    Streams, Filter,
    ::testing::Values(
        FilterCase{"PlainKeys", "hello\r\n", "hello\r\n"},
        FilterCase{"EscapedIac", "a" + IAC + IAC + "b", "a" + IAC + IAC + "b"},
        FilterCase{"Negotiation", IAC + WILL + COMPRESS2 + IAC + DO + "\x01" "x",
                   IAC + WILL + COMPRESS2 + IAC + DO + "\x01" "x"},
        FilterCase{"WindowSizePasses", "a" + sizeReport + "b", "a" + sizeReport + "b"},
        FilterCase{"TerminalTypePasses", typeReport + "q", typeReport + "q"},
        // Compression's start marker, the whole of it, is taken out: what
        // follows is read as plain bytes, never inflated.
        FilterCase{"CompressionRefused", "H" + IAC + SB + COMPRESS2 + IAC + SE + "Q",
                   "H" + IAC + NOP + "Q"},
        FilterCase{"OldCompressionRefused", IAC + SB + COMPRESS + IAC + SE + "Q",
                   IAC + NOP + "Q"},
        // An escaped IAC inside a refused one does not end it.
        FilterCase{"RefusedWithEscapedIac",
                   IAC + SB + "\x45" "ab" + IAC + IAC + SE + "cd" + IAC + SE + "z",
                   IAC + NOP + "z"},
        // A subnegotiation broken off by another command ends there, as
        // the library reads it: the command is kept.
        FilterCase{"RefusedBrokenOffByCommand",
                   IAC + SB + COMPRESS2 + "xx" + IAC + WILL + "\x01" "k",
                   IAC + NOP + IAC + WILL + "\x01" "k"},
        FilterCase{"RefusedBrokenOffBySizeReport",
                   IAC + SB + COMPRESS2 + IAC + SB + NAWS + "\x00\x50\x00\x19" + IAC + SE,
                   IAC + NOP + IAC + SB + NAWS + "\x00\x50\x00\x19" + IAC + SE},
        FilterCase{"AllowedBrokenOffByRefused",
                   IAC + SB + NAWS + "\x00" + IAC + SB + COMPRESS2 + IAC + SE + "k",
                   IAC + SB + NAWS + "\x00" + IAC + NOP + "k"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(FilterAllows, OnlyTheOptionsTheDoorAsksFor) {
  for (int option = 0; option < 256; option++)
    EXPECT_EQ(telnet_filter_allows(uint8_t(option)), option == 24 || option == 31) << option;
}

}  // namespace
