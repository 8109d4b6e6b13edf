// Throughput of the local console on real ANSI art: the sample files, cut
// at their Ctrl-Z, repeated to about 4 MiB and written with con_puts; beside
// it the same bytes through libvterm's parser and screen as a yardstick.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.h"
#include "display/display.h"
#include "door/door.h"
#include "host/linux/vt/vt.h"
#include "machine/cpu.h"

namespace {

const char *const samples[] = {"bs-alove.ans", "n-silove.ans", "MMENU.ANS", "MAINMENU.ANS"};

std::string read_art(const std::string &name) {
  std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/tests/samples/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string data = buffer.str();
  data = data.substr(0, data.find('\x1a'));
  // con_puts stops at a zero byte; the art holds a few.
  for (char &c : data)
    if (c == 0) c = ' ';
  return data;
}

const std::string &art() {
  static std::string all = [] {
    std::string one;
    for (const char *name : samples) one += read_art(name);
    std::string many;
    if (one.empty()) return many;
    while (many.size() < (4u << 20)) many += one;
    return many;
  }();
  return all;
}

// Calls of their own, so a profiler can count the instructions inside them
// alone (bench/console_callgrind.sh) even where the link inlines the rest.
[[gnu::noinline]] void measured_con_puts(const char *text) { con_puts(text); }
[[gnu::noinline]] void measured_colour_puts(const char *text) { colour_puts(text); }

void BM_ConPuts(benchmark::State &state) {
  const std::string &input = art();
  if (input.empty()) {
    state.SkipWithError("samples not found");
    return;
  }
  machine_reset();
  for (auto _ : state) {
    measured_con_puts(input.c_str());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.counters["input"] = double(input.size());
}
BENCHMARK(BM_ConPuts)->Unit(benchmark::kMillisecond);

// In UTF-8 mode each byte 80h-FFh of the art is a malformed sequence that
// libvterm places as one replacement character, so both sides place one
// cell per byte; the work is parse, place and scroll.
void BM_VtermInputWrite(benchmark::State &state) {
  const std::string &input = art();
  if (input.empty()) {
    state.SkipWithError("samples not found");
    return;
  }
  VTerm *vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen *screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  // libvterm sizes a stack buffer by the length of one write; a 4 MiB write
  // overflows the stack, so it gets the input in 64 KiB pieces.
  const size_t piece = 64 * 1024;
  for (auto _ : state) {
    for (size_t at = 0; at < input.size(); at += piece)
      vterm_input_write(vt, input.data() + at, std::min(piece, input.size() - at));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.counters["input"] = double(input.size());
  vterm_free(vt);
}
BENCHMARK(BM_VtermInputWrite)->Unit(benchmark::kMillisecond);

// The terminal model that follows a program on a caller of 100x30 for the
// sysop's watchers, on the art (in UTF-8 mode, so each byte 80h-FFh is
// looked at as a possible sequence first) and on 4 MiB of random bytes, as
// a binary transfer's would be: what the model adds to each byte a
// program writes while someone may watch.
void BM_ProgramViewFeed(benchmark::State &state) {
  static const std::string randomBytes = [] {
    std::string bytes(4u << 20, '\0');
    uint32_t seed = 11;
    for (char &c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = char(seed >> 16);
    }
    return bytes;
  }();
  const std::string &input = state.range(0) == 0 ? art() : randomBytes;
  if (input.empty()) {
    state.SkipWithError("samples not found");
    return;
  }
  vt_reset(100, 30, true);
  for (auto _ : state) {
    vt_feed(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.SetLabel(state.range(0) == 0 ? "art" : "random bytes");
}
BENCHMARK(BM_ProgramViewFeed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A display file as the TYPE benchmark makes it (bench/tools/display_board.sh):
// lines of a colour code, a cursor move and 70 block glyphs, about 4 MiB.
const std::string &coloured_art() {
  static std::string all = [] {
    std::string many;
    uint32_t seed = 7;
    auto next = [&seed](uint32_t range) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % range;
    };
    const char hex[] = "0123456789ABCDEF";
    while (many.size() < (4u << 20)) {
      many += "@X";
      many += hex[next(16)];
      many += hex[next(16)];
      many += "\x1b[" + std::to_string(1 + next(24)) + ";1H";
      for (int i = 0; i < 70; i++) many += char(0xB0 + next(4));
      many += "\r\n";
    }
    return many;
  }();
  return all;
}

// The colour-code translator and the output to both sides in a local
// session (no modem copy), so the figure is the translator, the ANSI
// interpreter and the console without the serial path.
void BM_ColourPuts(benchmark::State &state) {
  const std::string &input = coloured_art();
  machine_reset();
  console_reset();
  colour_reset();
  call_set_ansi(1);
  call_set_speed(0);
  for (auto _ : state) {
    measured_colour_puts(input.c_str());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.counters["input"] = double(input.size());
}
BENCHMARK(BM_ColourPuts)->Unit(benchmark::kMillisecond);

}  // namespace
