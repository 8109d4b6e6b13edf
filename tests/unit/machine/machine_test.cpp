// The emulated PC's own parts: interrupt delivery through the 8259, the
// BIOS video services and the keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "host/test/test_host.h"
#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/pic.h"
#include "machine/ports.h"
#include "machine/video.h"

namespace {

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    machine_reset();
    delivered = 0;
    sawInterruptsEnabled = true;
  }
  static int delivered;
  static bool sawInterruptsEnabled;
  // Like a device's handler: serve the cause (the line drops), then EOI.
  static void handler_with_eoi() {
    delivered++;
    pic_set_irq(3, false);
    pic_set_irq(4, false);
    sawInterruptsEnabled = cpu_interrupts_enabled();
    outp(PIC_CMD, PIC_EOI);
  }
  static void handler_without_eoi() { delivered++; }
};
int Machine::delivered;
bool Machine::sawInterruptsEnabled;

TEST_F(Machine, InterruptWaitsForEnableAndRunsWithInterruptsOff) {
  cpu_set_vector(PIC_VECTOR_BASE + 4, handler_with_eoi);
  outp(PIC_DATA, 0x00);
  cpu_disable();
  pic_set_irq(4, true);
  cpu_entry();
  EXPECT_EQ(delivered, 0) << "delivered while interrupts were disabled";
  cpu_enable();
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(sawInterruptsEnabled);
  EXPECT_TRUE(cpu_interrupts_enabled());
  EXPECT_EQ(pic_in_service(), 0);
}

TEST_F(Machine, MaskedIrqIsHeldUntilUnmasked) {
  cpu_set_vector(PIC_VECTOR_BASE + 3, handler_with_eoi);
  outp(PIC_DATA, 0x08);
  pic_set_irq(3, true);
  cpu_entry();
  EXPECT_EQ(delivered, 0);
  outp(PIC_DATA, 0x00);  // the write itself is a machine entry
  EXPECT_EQ(delivered, 1);
}

TEST_F(Machine, MissingEndOfInterruptBlocksThatLevel) {
  cpu_set_vector(PIC_VECTOR_BASE + 4, handler_without_eoi);
  outp(PIC_DATA, 0x00);
  pic_set_irq(4, true);
  cpu_entry();
  cpu_entry();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(pic_in_service(), 0x10);
  pic_write(PIC_CMD, PIC_EOI);
  EXPECT_EQ(pic_in_service(), 0);
}

// Delivery runs IRQ 4's vector as last set: a handler replaced, a vector
// set back to null (the IRQ is taken and stays in service, nothing runs),
// and vectors beside the IRQ range, which are no IRQ's.
TEST_F(Machine, DeliveryRunsTheVectorAsLastSet) {
  struct Case {
    const char *what;
    uint8_t vectors[3];
    cpu_handler handlers[3];
    int delivered;
    uint8_t inService;
  };
  const uint8_t irq4 = PIC_VECTOR_BASE + 4;
  const Case cases[] = {
      {"replaced", {irq4, irq4, irq4}, {handler_without_eoi, nullptr, handler_with_eoi}, 1, 0},
      {"set back to null", {irq4, irq4, irq4}, {handler_with_eoi, handler_without_eoi, nullptr}, 0, 0x10},
      {"null, then set", {irq4, irq4, irq4}, {nullptr, handler_with_eoi, handler_without_eoi}, 1, 0x10},
      {"beside the IRQ range", {irq4, PIC_VECTOR_BASE - 4, PIC_VECTOR_BASE + 12},
       {handler_with_eoi, handler_without_eoi, handler_without_eoi}, 1, 0},
  };
  for (const Case &c : cases) {
    machine_reset();
    delivered = 0;
    for (int i = 0; i < 3; i++) cpu_set_vector(c.vectors[i], c.handlers[i]);
    outp(PIC_DATA, 0x00);
    pic_set_irq(4, true);
    cpu_entry();
    EXPECT_EQ(delivered, c.delivered) << c.what;
    EXPECT_EQ(pic_in_service(), c.inService) << c.what;
  }
}

TEST_F(Machine, HigherPriorityInServiceHoldsLowerOne) {
  cpu_disable();
  pic_write(PIC_DATA, 0x00);
  pic_set_irq(3, true);
  pic_set_irq(4, true);
  EXPECT_EQ(pic_take_irq(), 3);
  EXPECT_EQ(pic_take_irq(), -1) << "IRQ 4 must wait for IRQ 3's EOI";
  pic_write(PIC_CMD, PIC_EOI);
  pic_set_irq(3, false);
  EXPECT_EQ(pic_take_irq(), 4);
  cpu_enable();
}

TEST_F(Machine, UnknownPortsFloatHigh) {
  EXPECT_EQ(inp(0x300), 0xFF);
  EXPECT_EQ(inp(PIC_DATA), PIC_POWER_ON_MASK);
}

// The devices decode all sixteen address bits: a port above the ISA range
// whose low ten bits name a register is no alias of it.
TEST_F(Machine, PortsAboveTheIsaRangeAreNoAliases) {
  for (uint16_t port : {uint16_t(0x421), uint16_t(0x7F8), uint16_t(0xFFFD), uint16_t(0xFFFF)})
    EXPECT_EQ(inp(port), 0xFF) << std::hex << port;
  outp(0x421, 0x00);
  outp(0x8421, 0x00);
  EXPECT_EQ(inp(PIC_DATA), PIC_POWER_ON_MASK) << "the mask was written through an alias";
}

TEST_F(Machine, ScrollWindowUpFillsWithAttribute) {
  for (int r = 0; r < VIDEO_ROWS; r++)
    video_page[r * VIDEO_COLS] = uint16_t('A' + r);
  bios_scroll_up(1, 0x1F, 1, 0, 24, 79);
  EXPECT_EQ(video_page[0], 'A') << "row 0 is outside the window";
  EXPECT_EQ(video_page[1 * VIDEO_COLS], 'C');
  EXPECT_EQ(video_page[23 * VIDEO_COLS], 'Y');
  EXPECT_EQ(video_page[24 * VIDEO_COLS], 0x1F20);
  EXPECT_EQ(video_page[24 * VIDEO_COLS + 79], 0x1F20);
}

TEST_F(Machine, ScrollClipsWindowsOffThePage) {
  video_page[24 * VIDEO_COLS] = 'Z';
  bios_scroll_up(0, 0x07, 20, 70, 200, 200);  // must not write past the page
  EXPECT_EQ(video_page[24 * VIDEO_COLS], 'Z');
  EXPECT_EQ(video_page[24 * VIDEO_COLS + 79], 0x0720);
}

TEST_F(Machine, BellThroughTeletypeChangesNoCell) {
  uint16_t before[VIDEO_CELLS];
  std::copy(std::begin(video_page), std::end(video_page), before);
  bios_teletype(7);
  EXPECT_EQ(video_bell_count(), 1u);
  EXPECT_EQ(testhost::bell_count(), 1u);
  EXPECT_TRUE(std::equal(std::begin(video_page), std::end(video_page), before));
}

TEST_F(Machine, ExtendedKeyArrivesAsZeroThenScanCode) {
  testhost::key_at_idle(0x100 | 68);
  testhost::key_at_idle(3);
  while (!kbd_hit()) {
  }
  EXPECT_EQ(kbd_getch(), 0);
  EXPECT_EQ(kbd_getch(), 68);
  while (!kbd_hit()) {
  }
  EXPECT_EQ(kbd_getch(), 3);
}

TEST_F(Machine, KeyboardSleepsOnlyWhenTheDoorSpins) {
  int32_t start = testhost::clock_now();
  EXPECT_EQ(kbd_hit(), 0);
  EXPECT_EQ(testhost::clock_now(), start) << "first empty look must not sleep";
  EXPECT_EQ(kbd_hit(), 0);
  EXPECT_EQ(testhost::clock_now(), start + 1) << "second empty look idles";
}

// Between two empty looks at the keyboard, a section with interrupts off
// is work (the driver taking a byte from its ring), so the second look does
// not sleep; an STI with interrupts already on, or a bare machine entry, is
// not.
TEST_F(Machine, OnlyAnEndedCliSectionCountsAsWorkBetweenLooks) {
  struct Case {
    const char *name;
    void (*between)();
    int secondsSlept;
  } cases[] = {
      {"cli then sti", [] { cpu_disable(); cpu_enable(); }, 0},
      {"sti alone", [] { cpu_enable(); }, 1},
      {"machine entry", [] { cpu_entry(); }, 1},
  };
  for (const Case &c : cases) {
    testhost::reset();
    machine_reset();
    EXPECT_EQ(kbd_hit(), 0);
    int32_t start = testhost::clock_now();
    c.between();
    EXPECT_EQ(kbd_hit(), 0);
    EXPECT_EQ(testhost::clock_now(), start + c.secondsSlept) << c.name;
  }
}

}  // namespace
