// Line input fed arbitrary keys from both sides: local keys (hot keys and
// extended keys among them), caller bytes, gaps long enough for the idle
// bell and time-out, and carrier and CTS changes. Whatever arrives, the
// line stays terminated inside the max + 1 bytes it was given, nothing
// beyond them is written, a null result means a hang-up, and a prompt's
// answer is upper case with its length as the result.
//
// Input: mode byte (bits 0-1: input_line, prompt_line, hit_enter or
// prompt_yes_no; bit 2: local session), max (signed), prompt length and
// text, default answer, then two-byte key events.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "door_fuzz.h"

namespace {

using doorfuzz::check;

enum { GUARD = 16, FILL = 0xA5, KEY_ESC = 27 };

struct Input {
  const uint8_t *at, *end;
  uint8_t byte() { return at < end ? *at++ : 0; }
};

// Carrier and CTS coming up: each lets one more stall happen.
int lineUps;

// The script; returns its last virtual second.
int32_t script_keys(Input &in) {
  lineUps = 0;
  int32_t time = testhost::START_CLOCK;
  while (in.at + 1 < in.end) {
    uint8_t kind = in.byte(), value = in.byte();
    switch (kind & 7) {
      case 0:
      case 1:
        // The keyboard never hands over a bare 0: that is the first half
        // of an extended key.
        if (value) testhost::key_at_idle(value);
        break;
      case 2:
        testhost::key_at_idle(0x100 + value);
        break;
      case 3:
      case 4:
        testhost::caller_at_idle(std::string(1, char(value)));
        break;
      case 5:
        testhost::carrier_at_idle(value & 1);
        lineUps += value & 1;
        break;
      case 6:
        time += value * 2;
        testhost::caller_at_time(time, std::string(1, char(kind >> 3)));
        break;
      case 7:
        testhost::cts_at_idle(value & 1);
        lineUps += value & 1;
        break;
    }
  }
  // A chat that F10 opened ends with ESC, as a sysop would end it; the
  // chat itself has no time-out.
  testhost::key_at_idle(KEY_ESC);
  return time;
}

void check_line(const char *buf, int16_t max, const char *what) {
  size_t room = max > 0 ? size_t(max) + 1 : 1;
  check(std::memchr(buf, 0, room) != nullptr, what);
  for (size_t i = room; i < room + GUARD; i++)
    check(uint8_t(buf[i]) == FILL, "written past max + 1");
}

void check_answer(const char *buf, int result) {
  for (const char *p = buf; *p; p++) check(!(*p >= 'a' && *p <= 'z'), "lower case left");
  if (std::strcmp(buf, "OFF") == 0)
    check(result == 0 && hangUp == 1, "OFF did not hang up");
  else
    check(result == int(std::strlen(buf)), "prompt_line length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, data + size};
  uint8_t mode = in.byte();
  int16_t max = int16_t(int8_t(in.byte()));
  char prompt[101] = {};
  size_t promptLength = in.byte() % 101;
  for (size_t i = 0; i < promptLength; i++) prompt[i] = char(in.byte() | 1);
  int defaultAnswer = in.byte();

  doorfuzz::fresh_door();
  bool local = mode & 4;
  if (!local) {
    call_set_speed(19200);
    DoorSession.comPort = 1;
    check(com_install(1) == 0, "install");
  }
  int32_t scriptEnd = script_keys(in);

  static char buf[128 + GUARD];
  for (int round = 0; round < 4 && hangUp == 0; round++) {
    std::memset(buf, FILL, sizeof buf);
    int32_t before = testhost::clock_now();
    switch (mode & 3) {
      case 0: {
        char *line = input_line(buf, max);
        check(line == buf || (line == nullptr && hangUp == 1), "input_line result");
        check_line(buf, max, "input_line left the line unterminated");
        break;
      }
      case 1:
        check_answer(buf, prompt_line(prompt, buf, max));
        check_line(buf, max, "prompt_line left the line unterminated");
        break;
      case 2: {
        int result = hit_enter();
        check(result >= 0 && result <= 20, "hit_enter result");
        break;
      }
      case 3: {
        int answer = prompt_yes_no(prompt, defaultAnswer);
        check(answer == 0 || answer == 1, "prompt_yes_no result");
        break;
      }
    }
    check(hangUp == 0 || hangUp == 1, "hangUp not 0 or 1");
    int32_t waited = testhost::clock_now() - before;
    int32_t scripted = scriptEnd > before ? scriptEnd - before : 0;
    // Past the script a wait ends at the idle time-out, and a hang-up is
    // noticed at once. A caller holding CTS off can stall one byte (the
    // bell, an echo) for the driver's stall time first, and once more only
    // after the carrier or CTS came back.
    int32_t bound = scripted + int32_t(size) +
                    (1 + lineUps) * (182 + COM_TX_STALL_SECONDS);
    check(waited <= bound, "a wait outlived its time-out");
  }
  doorfuzz::end_run();
  return 0;
}
