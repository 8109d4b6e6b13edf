// The serial driver against the 8250 model, through the real machine with
// the scripted caller line.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "door_state.h"
#include "host/test/test_host.h"
#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/ports.h"
#include "machine/uart.h"
#include "serial/com.h"

namespace {

void other_handler() {}

class ComDriver : public ::testing::Test {
 protected:
  void SetUp() override { door_power_on(); }
  void TearDown() override { com_remove(); }

  // Machine entries let the model pass one byte each way per entry.
  static void run_entries(int n) {
    for (int i = 0; i < n; i++) cpu_entry();
  }
  static std::string drain_rx() {
    std::string s;
    for (int c; (c = com_getc()) >= 0;) s += char(c);
    return s;
  }
};

TEST_F(ComDriver, InstallRefusesBadPortsAndASecondInstall) {
  for (int16_t port : {int16_t(0), int16_t(5), int16_t(-1)})
    EXPECT_EQ(com_install(port), 1) << port;
  EXPECT_EQ(comInstalled, 0);
  ASSERT_EQ(com_install(2), 0);
  for (int16_t port = 1; port <= 4; port++) EXPECT_EQ(com_install(port), 3);
  EXPECT_EQ(com_remove(), 0);
  EXPECT_EQ(com_remove(), 1);
  EXPECT_EQ(com_install(1), 0);  // installable again after removal
}

TEST_F(ComDriver, NoUartAtTheAddressLeavesVectorAndMaskAlone) {
  testhost::set_port_missing(0, true);
  cpu_set_vector(0x0C, other_handler);
  uint8_t mask = inp(PIC_DATA);
  EXPECT_EQ(com_install(1), 2);
  EXPECT_EQ(comInstalled, 0);
  EXPECT_EQ(cpu_get_vector(0x0C), other_handler);
  EXPECT_EQ(inp(PIC_DATA), mask);
}

struct PortCase {
  int16_t port;
  uint8_t mcrFound;  // what the board left in MCR
};

class ComInstallRegisters : public ComDriver,
                            public ::testing::WithParamInterface<PortCase> {};

TEST_P(ComInstallRegisters, InstallTakesThePortOverAndRemoveHandsItBack) {
  const PortCase c = GetParam();
  int com = c.port - 1;
  uint16_t base = comPortTable.base[c.port];
  uint8_t vector = comPortTable.vector[c.port];
  uint8_t bit = uint8_t(1u << comPortTable.irq[c.port]);
  // A board's state: its own framing, speed, MCR and an enabled interrupt.
  outp(uint16_t(base + UART_LCR), 0x9A);
  outpw(base, 0x0180);
  outp(uint16_t(base + UART_LCR), 0x1A);
  outp(uint16_t(base + UART_MCR), c.mcrFound);
  outp(uint16_t(base + UART_IER), 0x04);
  outp(PIC_DATA, uint8_t(0xB8 | bit));
  cpu_set_vector(vector, other_handler);

  ASSERT_EQ(com_install(c.port), 0);
  UartRegisters r = uart_registers(com);
  EXPECT_EQ(r.lcr, 0x03);
  EXPECT_EQ(r.divisor, 0x0180);
  EXPECT_EQ(r.mcr, (c.mcrFound & UART_MCR_DTR) | UART_MCR_RTS | UART_MCR_OUT2);
  EXPECT_EQ(r.ier, UART_IER_RDI | UART_IER_MSI);
  EXPECT_EQ(inp(PIC_DATA), 0xB8 & ~bit);
  EXPECT_EQ(cpu_get_vector(vector), com_isr);

  outp(PIC_DATA, uint8_t(inp(PIC_DATA) ^ 0x01));  // another IRQ changes meanwhile
  ASSERT_EQ(com_remove(), 0);
  r = uart_registers(com);
  EXPECT_EQ(r.mcr, c.mcrFound);
  EXPECT_EQ(r.ier, 0x04);
  EXPECT_EQ(r.lcr, 0x03);
  EXPECT_EQ(r.divisor, 0x0180);
  EXPECT_EQ(inp(PIC_DATA), (0xB8 ^ 0x01) | bit);
  EXPECT_EQ(cpu_get_vector(vector), other_handler);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ComInstallRegisters,
    ::testing::Values(PortCase{1, 0x0B}, PortCase{2, 0x00}, PortCase{3, 0x05},
                      PortCase{4, 0x03}));

TEST_F(ComDriver, OperationsWithoutADriverTouchNothing) {
  testhost::caller_at_idle("zz");
  EXPECT_EQ(com_getc(), -1);
  EXPECT_EQ(com_carrier(), 0);
  EXPECT_EQ(com_rx_empty(), 0);
  EXPECT_EQ(com_tx_room(), 0);
  EXPECT_EQ(com_putc('x'), 1);
  EXPECT_EQ(com_puts("x"), 0);
  EXPECT_EQ(com_drop_dtr(), 1);
  EXPECT_EQ(com_hold_input(1), 1);
  EXPECT_FALSE(testhost::line_opened(0));  // not even the line was touched
}

TEST_F(ComDriver, ReceiveRingKeepsTheFirst2048BytesInOrder) {
  std::string sent;
  for (int i = 0; i < COM_RX_SIZE + 100; i++) sent += char('A' + i % 53);
  testhost::caller_at_idle(sent);
  ASSERT_EQ(com_install(1), 0);
  cpu_idle();
  run_entries(3 * int(sent.size()));
  EXPECT_EQ(rxCount, COM_RX_SIZE);
  EXPECT_EQ(drain_rx(), sent.substr(0, COM_RX_SIZE));
  EXPECT_EQ(com_rx_empty(), 1);
  testhost::caller_at_idle("after");
  cpu_idle();
  run_entries(10);
  EXPECT_EQ(drain_rx(), "after");  // the overflow was dropped, not kept
}

// The ring's size is what a caller may type ahead while a screen goes out,
// so it is pinned by its number: a test written with the constant would
// shrink along with it.
TEST_F(ComDriver, ReceiveRingHolds2048BytesOfTypeAhead) {
  std::string sent;
  for (int i = 0; i < 3000; i++) sent += char('a' + i % 26);
  testhost::caller_at_idle(sent);
  ASSERT_EQ(com_install(1), 0);
  cpu_idle();
  run_entries(3 * int(sent.size()));
  std::string kept = drain_rx();
  EXPECT_EQ(kept.size(), 2048u);
  EXPECT_EQ(kept, sent.substr(0, 2048));
}

TEST_F(ComDriver, QueuedBytesWaitForCtsAndGoWithoutAnotherCall) {
  ASSERT_EQ(com_install(1), 0);
  testhost::cts_at_idle(false);
  cpu_idle();
  EXPECT_EQ(inp(uint16_t(comPortTable.base[1] + UART_MSR)) & UART_MSR_CTS, 0);
  EXPECT_EQ(com_puts("held"), 4);
  run_entries(20);
  EXPECT_EQ(testhost::caller_output(0), "");
  testhost::cts_at_idle(true);
  cpu_idle();
  run_entries(20);
  EXPECT_EQ(testhost::caller_output(0), "held");
  EXPECT_EQ(com_view().txCount, 0);
}

// The main flow's own MSR read can take the CTS change before the handler
// sees it; a full ring must still drain.
TEST_F(ComDriver, FullRingDrainsWhenTheMainFlowAteTheCtsChange) {
  ASSERT_EQ(com_install(1), 0);
  testhost::cts_at_idle(false);
  cpu_idle();
  for (int i = 0; i < COM_TX_SIZE; i++) ASSERT_EQ(com_putc(uint8_t('a' + i)), 0);
  testhost::cts_at_idle(true);
  cpu_disable();
  cpu_idle();            // CTS returns while the handler cannot run
  EXPECT_EQ(com_carrier(), 1);  // and this read takes the change
  cpu_enable();
  EXPECT_EQ(com_putc('!'), 0);
  run_entries(40);
  EXPECT_EQ(testhost::caller_output(0), "abcdefghijklmnop!");
}

// The door's fast path: a byte goes only with room in the ring, and a full
// ring refuses it at once instead of waiting.
TEST_F(ComDriver, PutIfRoomQueuesWithRoomAndRefusesAFullRingAtOnce) {
  ASSERT_EQ(com_install(1), 0);
  testhost::cts_at_idle(false);
  cpu_idle();
  for (int i = 0; i < COM_TX_SIZE; i++) ASSERT_EQ(com_putc_if_room(uint8_t('a' + i)), 1);
  EXPECT_EQ(com_putc_if_room('?'), 0);
  EXPECT_EQ(com_view().txCount, COM_TX_SIZE);
  testhost::cts_at_idle(true);
  cpu_idle();
  run_entries(40);
  EXPECT_EQ(com_putc_if_room('!'), 1);
  run_entries(40);
  EXPECT_EQ(testhost::caller_output(0), "abcdefghijklmnop!");
}

// A run queued with the interrupts held off stays queued, the flag as the
// caller left it, and goes out in the one interrupt that comes when they
// are on again.
TEST_F(ComDriver, QueueingKeepsInterruptsOffAndTheRunGoesWhenTheyComeOn) {
  ASSERT_EQ(com_install(1), 0);
  cpu_disable();
  for (int i = 0; i < COM_TX_SIZE; i++) ASSERT_EQ(com_putc_if_room(uint8_t('a' + i)), 1);
  EXPECT_FALSE(cpu_interrupts_enabled());
  EXPECT_EQ(testhost::caller_output(0), "");
  EXPECT_EQ(com_view().txCount, COM_TX_SIZE);
  cpu_enable();
  EXPECT_EQ(com_view().txCount, 0);
  EXPECT_EQ(testhost::caller_output(0), "abcdefghijklmnop");
  EXPECT_EQ(com_putc_if_room('!'), 1);  // with them on, a byte goes at once
  EXPECT_TRUE(cpu_interrupts_enabled());
  EXPECT_EQ(testhost::caller_output(0), "abcdefghijklmnop!");
}

// A run takes what room the ring has, in order, and says how much; with
// CTS off it stays queued until CTS comes back, as a byte would; the
// interrupt flag is left as the caller had it.
TEST_F(ComDriver, PutRunQueuesWhatFitsInOrderAndWaitsForCts) {
  ASSERT_EQ(com_install(1), 0);
  const uint8_t text[] = "0123456789abcdefghij";  // 20 bytes, more than the ring
  testhost::cts_at_idle(false);
  cpu_idle();
  EXPECT_EQ(com_put_run(text, 5), 5);
  EXPECT_EQ(com_put_run(text + 5, 15), COM_TX_SIZE - 5);
  EXPECT_EQ(com_put_run(text + 16, 4), 0);  // full
  EXPECT_EQ(com_view().txCount, COM_TX_SIZE);
  run_entries(20);
  EXPECT_EQ(testhost::caller_output(0), "");  // CTS holds it
  EXPECT_TRUE(cpu_interrupts_enabled());
  testhost::cts_at_idle(true);
  cpu_idle();
  run_entries(40);
  EXPECT_EQ(testhost::caller_output(0), "0123456789abcdef");
  cpu_disable();
  EXPECT_EQ(com_put_run(text + 16, 4), 4);
  EXPECT_FALSE(cpu_interrupts_enabled());
  EXPECT_EQ(testhost::caller_output(0), "0123456789abcdef");  // not before they are on
  cpu_enable();
  EXPECT_EQ(testhost::caller_output(0), "0123456789abcdefghij");
  EXPECT_EQ(com_view().txCount, 0);
}

TEST_F(ComDriver, FullRingWaitsForASlowLineAndKeepsOrder) {
  testhost::set_output_limit(0, 1);
  testhost::set_drain_per_idle(0, 1);
  ASSERT_EQ(com_install(1), 0);
  std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(com_puts(text.c_str()), int(text.size()));
  while (com_view().txCount != 0 || uart_registers(0).lsr != (UART_LSR_THRE | UART_LSR_TEMT))
    cpu_idle();
  EXPECT_EQ(testhost::caller_output(0), text);
}

TEST_F(ComDriver, AFullRingGivesUpOnAGoneOrSilentCaller) {
  struct Case {
    const char *name;
    bool carrierDrops;
    int32_t minSeconds, maxSeconds;
  } cases[] = {
      {"carrier lost", true, 0, 2},
      {"caller stopped reading", false, COM_TX_STALL_SECONDS,
       COM_TX_STALL_SECONDS + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    testhost::set_output_limit(0, 1);  // takes one byte, then nothing
    ASSERT_EQ(com_install(1), 0);
    if (c.carrierDrops) testhost::carrier_at_idle(false);
    int32_t start = testhost::clock_now();
    int result = 0;
    for (int i = 0; i < 40 && result == 0; i++) result = com_putc('x');
    EXPECT_EQ(result, COM_GAVE_UP);
    EXPECT_GE(testhost::clock_now() - start, c.minSeconds);
    EXPECT_LE(testhost::clock_now() - start, c.maxSeconds);
    EXPECT_EQ(com_carrier(), 0);
    if (!c.carrierDrops) {
      EXPECT_FALSE(testhost::dtr(0));  // hung up on purpose
    }
    TearDown();
  }
}

// Holding input drops RTS alone, and the line keeps what the caller sends
// however long the machine runs; once RTS is back it all comes, in order.
TEST_F(ComDriver, HoldingInputKeepsTheCallersBytesOnTheLineUntilReleased) {
  ASSERT_EQ(com_install(1), 0);
  uint8_t mcr = uart_registers(0).mcr;
  ASSERT_EQ(com_hold_input(1), 0);
  EXPECT_EQ(uart_registers(0).mcr, mcr & ~UART_MCR_RTS);
  EXPECT_FALSE(testhost::rts(0));
  std::string sent;
  for (int i = 0; i < COM_RX_SIZE + 500; i++) sent += char('a' + i % 26);
  testhost::caller_at_idle(sent);
  cpu_idle();
  run_entries(3 * int(sent.size()));
  EXPECT_EQ(com_rx_empty(), 1) << "a byte came in while RTS was down";
  ASSERT_EQ(com_hold_input(0), 0);
  EXPECT_EQ(uart_registers(0).mcr, mcr);
  EXPECT_TRUE(testhost::rts(0));
  std::string got;
  for (int i = 0; i < 3 * int(sent.size()) && got.size() < sent.size(); i++) {
    cpu_entry();
    got += drain_rx();
  }
  EXPECT_EQ(got, sent);
}

TEST_F(ComDriver, DropDtrClearsMcrBit0Alone) {
  ASSERT_EQ(com_install(1), 0);
  uint8_t mcr = uart_registers(0).mcr;
  ASSERT_EQ(mcr & UART_MCR_DTR, UART_MCR_DTR);
  EXPECT_EQ(com_drop_dtr(), 0);
  EXPECT_EQ(uart_registers(0).mcr, mcr & ~UART_MCR_DTR);
  EXPECT_FALSE(testhost::dtr(0));
  EXPECT_EQ(com_carrier(), 0);  // the line hung up
}

// A 16550 left with its FIFOs on reports IIR 0xC0 | cause.
TEST_F(ComDriver, A16550WithFifosLeftOnStillMovesBytesBothWays) {
  uart_set_fifo_bits(0, true);
  ASSERT_EQ(com_install(1), 0);
  testhost::caller_at_idle("in");
  cpu_idle();
  run_entries(10);
  EXPECT_EQ(com_puts("out"), 3);
  run_entries(10);
  EXPECT_EQ(drain_rx(), "in");
  EXPECT_EQ(testhost::caller_output(0), "out");
  EXPECT_EQ(pic_in_service(), 0);  // every interrupt was acknowledged
}

// A caller flooding the line while the door reads slowly: the ring stays
// in bounds and what the door reads is the caller's bytes in order.
TEST_F(ComDriver, MegabyteFloodKeepsTheRingInBounds) {
  std::mt19937 random(7);
  std::string flood(1 << 20, '\0');
  for (char &c : flood) c = char(random());
  for (size_t i = 0; i < flood.size(); i += 4096) flood.replace(i, 3, "\xFF\xFA\x18");
  testhost::caller_at_idle(flood);
  ASSERT_EQ(com_install(1), 0);
  cpu_idle();
  std::string read;
  size_t at = 0;
  bool inOrder = true;
  for (size_t turn = 0; turn < flood.size() + 4096; turn++) {
    cpu_entry();
    ASSERT_LE(rxCount, COM_RX_SIZE);
    ASSERT_LT(rxWriteIndex, COM_RX_SIZE);
    if (turn % 3 == 0) {
      int c = com_getc();
      if (c < 0) continue;
      at = flood.find(char(c), at);  // a subsequence: drops, never reorders
      if (at == std::string::npos) inOrder = false;
      if (!inOrder) break;
      at++;
      read += char(c);
    }
  }
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(read.substr(0, COM_RX_SIZE), flood.substr(0, COM_RX_SIZE));
  EXPECT_GT(read.size(), flood.size() / 4);
}

}  // namespace
