// Fault injection: one remote call through the welcome screen, TYPE, MORE,
// a sub-menu and back, and QUIT, with the carrier dropping after every byte
// the caller receives and right after every key. Wherever the call stands
// when the line goes, the door must notice at once, end with the code for
// that place and hand the port back as it found it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/uart.h"
#include "scenario.h"
#include "serial/com.h"

namespace {

// The caller's keys, one for each wait of the fault-free call.
const std::string KEYS = "\r"  // the welcome screen's Hit ENTER
                         "T"   // MAIN: TYPE NEWS
                         "\r"  // its Hit ENTER
                         "M"   // MAIN: MORE BULLETIN
                         "\r"  // the pager's prompt: one more page
                         "\r"  // Hit ENTER at the end of the text
                         "S"   // MAIN: MENU SUB
                         "P"   // SUB: PREV
                         "Q";  // MAIN: QUIT

Fixture board() {
  std::string bulletin;
  for (int line = 1; line <= 30; line++) bulletin += "B" + std::to_string(line) + "\r\n";
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 60, false)},
                 {"WELCOME.BBS", "Welcome\r\n"},
                 {"MAIN.MNU", "T,TYPE,NEWS\r\nM,MORE,BULLETIN\r\nS,MENU,SUB\r\nQ,QUIT\r\n"},
                 {"SUB.MNU", "P,PREV\r\n"},
                 {"NEWS.BBS", "News\r\n"},
                 {"BULLETIN", bulletin}};
}

enum class Wait { Menu, HitEnter, Pager };

struct WaitAt {
  size_t end;  // caller bytes sent when the door waits here
  Wait kind;
};

// The door's waits in the order the caller meets them, found by their
// prompts in the transcript.
std::vector<WaitAt> find_waits(const std::string &out) {
  const struct {
    const char *prompt;
    Wait kind;
  } prompts[] = {{"]?", Wait::Menu},
                 {"Hit ENTER: ", Wait::HitEnter},
                 {"<S>top, <N>onstop, <ENTER> for more?", Wait::Pager}};
  std::vector<WaitAt> waits;
  size_t from = 0;
  for (;;) {
    size_t best = std::string::npos;
    WaitAt next{};
    for (const auto &p : prompts) {
      size_t at = out.find(p.prompt, from);
      if (at < best) {
        best = at;
        next = WaitAt{at + std::string(p.prompt).size(), p.kind};
      }
    }
    if (best == std::string::npos) return waits;
    waits.push_back(next);
    from = next.end;
  }
}

// A lost carrier is seen at the next wait that can end the call: a menu
// (99) or the pager's prompt (0). Hit ENTER returns empty-handed and the
// call goes on to the wait after it. Past the last wait the door was
// already carrying out QUIT.
int expected_code(const std::vector<WaitAt> &waits, size_t k) {
  for (const WaitAt &w : waits) {
    if (w.end < k || w.kind == Wait::HitEnter) continue;
    return w.kind == Wait::Menu ? 99 : 0;
  }
  return 0;
}

// Script steps are taken in order, so the drop goes in after the keys of
// the waits that come before byte k.
ScenarioResult call_with_drop(const std::vector<WaitAt> &waits, size_t k) {
  size_t keysBefore = 0;
  while (keysBefore < waits.size() && waits[keysBefore].end < k) keysBefore++;
  return run_scenario(board(), [&] {
    for (size_t i = 0; i < KEYS.size(); i++) {
      if (i == keysBefore) testhost::carrier_after_output(k, false);
      testhost::caller_at_idle(KEYS.substr(i, 1));
    }
    if (keysBefore == KEYS.size()) testhost::carrier_after_output(k, false);
  });
}

class CarrierDrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_reset();
    powerOn = uart_registers(0);
    picPowerOn = pic_read(PIC_DATA);
    clean = run_scenario(board(), [] {
      for (char key : KEYS) testhost::caller_at_idle(std::string(1, key));
    });
    waits = find_waits(clean.caller[0]);
  }

  // Checks one faulty call; false (after reporting) when it went wrong.
  static bool check_call(size_t k, const char *how) {
    ScenarioResult r = call_with_drop(waits, k);
    const std::string &out = r.caller[0];
    int expected = expected_code(waits, k);
    bool ok = r.exitCode == expected &&
              r.elapsed <= clean.elapsed + 1 &&
              out == clean.caller[0].substr(0, out.size()) &&
              (k == 0 || k > clean.caller[0].size() || out.size() == k) &&
              r.uart[0].mcr == powerOn.mcr && r.uart[0].ier == powerOn.ier &&
              (r.picMask & 0x10) == (picPowerOn & 0x10) &&
              !r.vectorHooked[0] && !r.vectorHooked[1];
    if (!ok)
      ADD_FAILURE() << how << " k=" << k << ": exit " << r.exitCode << " (want "
                    << expected << "), elapsed " << r.elapsed << "s, caller got "
                    << out.size() << " bytes, MCR " << int(r.uart[0].mcr) << " IER "
                    << int(r.uart[0].ier) << " PIC " << int(r.picMask)
                    << " hooked " << r.vectorHooked[1];
    return ok;
  }

  static inline UartRegisters powerOn;
  static inline uint8_t picPowerOn;
  static inline ScenarioResult clean;
  static inline std::vector<WaitAt> waits;
};

// Every other byte under the sanitizers, whose start-up makes each call
// several times dearer; the drops right after each key still cover every
// wait's first byte.
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
constexpr size_t BYTE_STEP = 2;
#else
constexpr size_t BYTE_STEP = 1;
#endif
#else
constexpr size_t BYTE_STEP = 1;
#endif

TEST_F(CarrierDrop, TheFaultFreeCallMeetsEveryWaitAndQuits) {
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.stepsLeft, 0u);
  ASSERT_EQ(waits.size(), KEYS.size()) << clean.caller[0];
  const Wait kinds[] = {Wait::HitEnter, Wait::Menu,     Wait::HitEnter,
                        Wait::Menu,     Wait::Pager,    Wait::HitEnter,
                        Wait::Menu,     Wait::Menu,     Wait::Menu};
  for (size_t i = 0; i < waits.size(); i++)
    EXPECT_EQ(int(waits[i].kind), int(kinds[i])) << "wait " << i;
  EXPECT_EQ(waits.back().end, clean.caller[0].size()) << "QUIT sends nothing";
  EXPECT_LT(clean.elapsed, 5);
}

TEST_F(CarrierDrop, AfterEveryByteEndsWhereTheCallStood) {
  ASSERT_EQ(waits.size(), KEYS.size());
  int failures = 0;
  size_t n = clean.caller[0].size();
  for (size_t k = 0; k <= n && failures < 10; k += BYTE_STEP)
    failures += !check_call(k, "drop after byte");
  if (n % BYTE_STEP) failures += !check_call(n, "drop after byte");
}

TEST_F(CarrierDrop, RightAfterEveryKeyEndsWhereTheCallStood) {
  ASSERT_EQ(waits.size(), KEYS.size());
  // The door's first byte in answer to key i is byte end + 1; QUIT answers
  // with none, so that drop never comes and the call ends with 0.
  for (const WaitAt &w : waits) check_call(w.end + 1, "drop after key");
}

// A caller who stops reading (CTS held off) while the carrier stays up, as
// with a modem that ignores DTR: the driver gives up once, after the stall
// time, and must not wait the stall time again for every later byte, or a
// menu of a hundred bytes would hold the door for five hours.
TEST(StalledCaller, TheDriverWaitsOutTheStallOnceNotForEveryByte) {
  testhost::reset();
  machine_reset();
  ASSERT_EQ(com_install(1), 0);
  testhost::cts_at_idle(false);
  cpu_idle();
  for (int i = 0; i < COM_TX_SIZE; i++) ASSERT_EQ(com_putc('x'), 0) << i;
  int32_t start = testhost::clock_now();
  EXPECT_EQ(com_putc('y'), COM_GAVE_UP);
  EXPECT_EQ(testhost::clock_now() - start, COM_TX_STALL_SECONDS);
  EXPECT_EQ(testhost::dtr_drops(0), 1u);

  testhost::carrier_at_idle(true);  // the modem keeps the line up
  cpu_idle();
  ASSERT_EQ(com_carrier(), 1);
  int32_t again = testhost::clock_now();
  EXPECT_EQ(com_putc('z'), COM_GAVE_UP);
  EXPECT_EQ(com_putc('z'), COM_GAVE_UP);
  EXPECT_EQ(testhost::clock_now(), again) << "waited out the stall once more";

  // A caller who reads again is served again.
  testhost::cts_at_idle(true);
  cpu_idle();
  EXPECT_EQ(com_putc('w'), 0);
  for (int i = 0; i < 4 * COM_TX_SIZE; i++) cpu_entry();
  EXPECT_EQ(testhost::caller_output(0).back(), 'w');
  com_remove();
}

}  // namespace
