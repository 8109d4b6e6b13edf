// The 8250 model on its own: register side effects, the interrupt line and
// the host line behind it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/test/test_host.h"
#include "machine/activity.h"
#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/ports.h"
#include "machine/uart.h"

namespace {

class Uart8250 : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    machine_reset();
  }
  static bool irq_raised(int irq) { return pic_read(PIC_CMD) & (1u << irq); }
};

TEST_F(Uart8250, IirReportsCausesByPriorityAndEachReadClearsItsOwn) {
  // Loopback gives every cause at once without a line: two bytes written
  // and none read is an overrun, the second byte waits, THR is empty again
  // and the MCR change moved the modem inputs.
  uart_write(0, UART_MCR, UART_MCR_LOOP | UART_MCR_OUT2 | UART_MCR_RTS);
  uart_write(0, UART_IER, 0x0F);
  uart_write(0, UART_RBR, 'a');
  uart_write(0, UART_RBR, 'b');

  EXPECT_EQ(uart_read(0, UART_IIR), UART_IIR_RLSI);
  EXPECT_EQ(uart_read(0, UART_LSR) & UART_LSR_OE, UART_LSR_OE);
  EXPECT_EQ(uart_read(0, UART_LSR) & UART_LSR_OE, 0);
  EXPECT_EQ(uart_read(0, UART_IIR), UART_IIR_RDI);
  EXPECT_EQ(uart_read(0, UART_RBR), 'b');
  EXPECT_EQ(uart_read(0, UART_IIR), UART_IIR_THRI);
  EXPECT_EQ(uart_read(0, UART_IIR), UART_IIR_MSI);  // reading IIR took THRE
  // RTS feeds CTS and OUT2 feeds DCD, as the line had them; DSR fell.
  EXPECT_EQ(uart_read(0, UART_MSR) & UART_MSR_DELTAS, UART_MSR_DDSR);
  EXPECT_EQ(uart_read(0, UART_IIR), UART_IIR_NO_INT);
  EXPECT_FALSE(irq_raised(4));
  EXPECT_TRUE(testhost::caller_output(0).empty());  // loopback stays inside
}

// With every cause pending, IIR reports the highest one whose IER bit is
// set, for each of the sixteen IER values.
TEST_F(Uart8250, IirPicksTheHighestEnabledCauseForEveryIer) {
  for (uint8_t ier = 0; ier < 16; ier++) {
    testhost::reset();
    machine_reset();
    uart_write(0, UART_MCR, UART_MCR_LOOP | UART_MCR_OUT2 | UART_MCR_RTS);
    uart_write(0, UART_IER, ier);
    uart_write(0, UART_RBR, 'a');
    uart_write(0, UART_RBR, 'b');  // overrun, data waiting, THR empty again
    uint8_t expected = (ier & UART_IER_RLSI)  ? UART_IIR_RLSI
                       : (ier & UART_IER_RDI) ? UART_IIR_RDI
                       : (ier & UART_IER_THRI) ? UART_IIR_THRI
                       : (ier & UART_IER_MSI) ? UART_IIR_MSI
                                              : UART_IIR_NO_INT;
    EXPECT_EQ(irq_raised(4), expected != UART_IIR_NO_INT) << "IER " << int(ier);
    EXPECT_EQ(uart_read(0, UART_IIR), expected) << "IER " << int(ier);
  }
}

TEST_F(Uart8250, IerReadsBackLowBitsAndEnablingThreRaisesItAtOnce) {
  uart_write(1, UART_MCR, UART_MCR_OUT2);
  uart_write(1, UART_IER, 0xF2);
  EXPECT_EQ(uart_read(1, UART_IER), 0x02);
  EXPECT_TRUE(irq_raised(3));
  uart_write(1, UART_RBR, 'x');  // writing THR takes the cause
  EXPECT_FALSE(irq_raised(3));
  EXPECT_EQ(uart_read(1, UART_LSR) & UART_LSR_THRE, 0);
  uart_service_all();  // the line takes the byte
  EXPECT_EQ(testhost::caller_output(1), "x");
  EXPECT_TRUE(irq_raised(3));
}

TEST_F(Uart8250, Out2GatesTheLineAndSharingPortsOrTheirLevels) {
  testhost::caller_at_idle("k", 2);  // COM3
  uart_write(2, UART_IER, UART_IER_RDI);
  uart_write(2, UART_MCR, UART_MCR_RTS);  // RTS up: the line hands its byte over
  cpu_disable();  // nobody takes the interrupt; only the line matters here
  cpu_idle();
  EXPECT_EQ(uart_read(2, UART_LSR) & UART_LSR_DR, UART_LSR_DR);
  EXPECT_FALSE(irq_raised(4));
  uart_write(2, UART_MCR, UART_MCR_OUT2 | UART_MCR_RTS);
  EXPECT_TRUE(irq_raised(4));
  // COM1 on the same IRQ with OUT2 on but nothing pending keeps it raised.
  uart_write(0, UART_MCR, UART_MCR_OUT2);
  EXPECT_TRUE(irq_raised(4));
  EXPECT_FALSE(irq_raised(3));
  EXPECT_EQ(uart_read(2, UART_RBR), 'k');
  EXPECT_FALSE(irq_raised(4));
  cpu_enable();
}

TEST_F(Uart8250, ModemStatusChangesSetDeltasUntilMsrIsRead) {
  struct Case {
    testhost::Action action;
    uint8_t level, delta;
  } cases[] = {
      {testhost::Action::Cts, UART_MSR_CTS, UART_MSR_DCTS},
      {testhost::Action::Dsr, UART_MSR_DSR, UART_MSR_DDSR},
      {testhost::Action::Carrier, UART_MSR_DCD, UART_MSR_DDCD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.delta));
    SetUp();
    EXPECT_EQ(uart_read(0, UART_MSR), UART_MSR_CTS | UART_MSR_DSR | UART_MSR_DCD);
    testhost::Step off{};
    off.trigger = testhost::Trigger::Idle;
    off.action = c.action;
    off.value = 0;
    testhost::add(off);
    cpu_idle();
    uint8_t msr = uart_read(0, UART_MSR);
    EXPECT_EQ(msr & c.level, 0);
    EXPECT_EQ(msr & UART_MSR_DELTAS, c.delta);
    EXPECT_EQ(uart_read(0, UART_MSR) & UART_MSR_DELTAS, 0);
  }
}

TEST_F(Uart8250, DivisorLatchSitsBehindLcrBit7) {
  uart_write(0, UART_IER, 0x05);
  uart_write(0, UART_LCR, 0x83);
  uart_write(0, UART_RBR, 0x80);
  uart_write(0, UART_IER, 0x01);
  EXPECT_EQ(uart_read(0, UART_RBR), 0x80);
  EXPECT_EQ(uart_read(0, UART_IER), 0x01);
  uart_write(0, UART_LCR, 0x03);
  EXPECT_EQ(uart_read(0, UART_IER), 0x05);
  EXPECT_EQ(uart_registers(0).divisor, 0x0180);
  EXPECT_TRUE(testhost::caller_output(0).empty());  // no byte was sent
}

TEST_F(Uart8250, LoopbackFeedsModemOutputsToInputsAndHoldsTheLineOff) {
  uart_write(0, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
  EXPECT_TRUE(testhost::dtr(0));
  struct Case {
    uint8_t mcr, msr;
  } cases[] = {
      {UART_MCR_RTS, UART_MSR_CTS},
      {UART_MCR_DTR, UART_MSR_DSR},
      {UART_MCR_OUT1, UART_MSR_RI},
      {UART_MCR_OUT2, UART_MSR_DCD},
  };
  for (const Case &c : cases) {
    uart_write(0, UART_MCR, uint8_t(UART_MCR_LOOP | c.mcr));
    EXPECT_EQ(uart_read(0, UART_MSR) & 0xF0, c.msr) << int(c.mcr);
  }
  EXPECT_FALSE(testhost::dtr(0));  // outputs inactive while looped back
  uart_write(0, UART_RBR, 'q');
  EXPECT_EQ(uart_read(0, UART_RBR), 'q');
  // Back on the line: the modem saw DTR fall during the loop and hung up.
  uart_write(0, UART_MCR, UART_MCR_DTR);
  EXPECT_EQ(uart_read(0, UART_MSR) & (UART_MSR_DCD | UART_MSR_DDCD), UART_MSR_DDCD);
}

TEST_F(Uart8250, AFullLineHoldsThreOff) {
  testhost::set_output_limit(0, 1);
  uart_write(0, UART_RBR, '1');
  uart_service_all();
  uart_write(0, UART_RBR, '2');
  for (int i = 0; i < 5; i++) uart_service_all();
  EXPECT_EQ(uart_read(0, UART_LSR) & UART_LSR_THRE, 0);
  EXPECT_EQ(testhost::caller_output(0), "1");
  testhost::set_drain_per_idle(0, 1);
  cpu_idle();
  EXPECT_EQ(uart_read(0, UART_LSR) & UART_LSR_THRE, UART_LSR_THRE);
  EXPECT_EQ(testhost::caller_output(0), "12");
}

// An idle transmitter takes a byte written to THR at once, as the 8250
// moves it on to its shift register: with the line taking output THRE is
// back before the next access, and a handler that sends a byte finds the
// next THRE in the same interrupt rather than in one more.
uint8_t iirBeforeSend, iirAfterSend;
int transmitInterrupts;
void send_one_byte_handler() {
  transmitInterrupts++;
  iirBeforeSend = inp(0x3F8 + UART_IIR);
  outp(0x3F8 + UART_RBR, 'b');
  iirAfterSend = inp(0x3F8 + UART_IIR);
  outp(0x3F8 + UART_IER, 0);
  outp(PIC_CMD, PIC_EOI);
}

TEST_F(Uart8250, AByteWrittenToThrMovesOnAtOnceWhenTheLineTakesIt) {
  uart_read(0, UART_LSR);  // the first access opens the line
  cpu_entry();             // which is looked at once
  uart_write(0, UART_RBR, 'a');
  EXPECT_EQ(uart_read(0, UART_LSR) & UART_LSR_THRE, UART_LSR_THRE);
  EXPECT_EQ(testhost::caller_output(0), "a");

  transmitInterrupts = 0;
  cpu_set_vector(PIC_VECTOR_BASE + 4, send_one_byte_handler);
  outp(PIC_DATA, uint8_t(PIC_POWER_ON_MASK & ~0x10));
  outp(0x3F8 + UART_IER, UART_IER_THRI);  // THRE is pending: the handler runs
  EXPECT_EQ(transmitInterrupts, 1);
  EXPECT_EQ(iirBeforeSend & 0x0F, UART_IIR_THRI);
  EXPECT_EQ(iirAfterSend & 0x0F, UART_IIR_THRI);
  EXPECT_EQ(testhost::caller_output(0), "ab");
  EXPECT_EQ(pic_in_service(), 0);
}

TEST_F(Uart8250, ReceivedByteWaitsInRbrAndCountsAsActivityWhenRead) {
  testhost::caller_at_idle("ab");
  uart_read(0, UART_LSR);  // opens the line
  cpu_idle();
  unsigned before = machine_activity();
  EXPECT_EQ(uart_read(0, UART_RBR), 'a');
  EXPECT_EQ(machine_activity(), before + 1);
  EXPECT_EQ(uart_read(0, UART_RBR), 'a');  // a stale read takes nothing
  EXPECT_EQ(machine_activity(), before + 1);
  uart_service_all();
  EXPECT_EQ(uart_read(0, UART_RBR), 'b');
  EXPECT_EQ(uart_read(0, UART_LSR) & UART_LSR_DR, 0);
}

TEST_F(Uart8250, AnAbsentLineLeavesTheAddressFloating) {
  testhost::set_port_missing(3, true);
  for (int offset = 0; offset < 8; offset++) EXPECT_EQ(uart_read(3, offset), 0xFF);
  uart_write(3, UART_IER, 0);
  EXPECT_EQ(uart_read(3, UART_IER), 0xFF);
  EXPECT_EQ(uart_registers(3).lcr, 0xFF);
  EXPECT_FALSE(uart_any_line_open());
  uart_read(0, UART_LSR);
  EXPECT_TRUE(uart_any_line_open());
}

// Whether a chip drives its IRQ line, by a fresh derivation.
bool drives_irq(int com) {
  UartRegisters r = uart_registers(com);
  return (r.mcr & UART_MCR_OUT2) && !(r.iir & UART_IIR_NO_INT);
}

// Runs 8 seeds x 4000 steps of traffic(rng, com, where) on the two chips
// that share IRQ 4 (com 0 or 2 drawn first), with no handler: the chips
// are looked at, not served. After every step the kept cause, IRQ level
// and fast reads must equal a fresh derivation and the register model on
// both chips, and the PIC must see IRQ 4 raised exactly when either chip
// drives it.
template <class Traffic>
void run_random_traffic(Traffic traffic) {
  for (unsigned seed = 1; seed <= 8; seed++) {
    testhost::reset();
    machine_reset();
    cpu_disable();
    std::mt19937 rng(seed);
    for (int step = 0; step < 4000; step++) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      traffic(rng, (rng() & 1) ? 2 : 0, where);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(uart_cache_agrees(0)) << where;
      ASSERT_TRUE(uart_cache_agrees(2)) << where;
      ASSERT_EQ(pic_read(PIC_CMD) & 0x10, drives_irq(0) || drives_irq(2) ? 0x10 : 0) << where;
    }
  }
}

// The cause, the IRQ level and the fast reads are kept up to date in place
// rather than derived at each access. Random register traffic, with the
// line moving under the chips, must leave all of it equal to a fresh
// derivation after every step, and every read must return what the
// registers hold.
TEST_F(Uart8250, KeptCauseAndFastReadsMatchAFreshDerivationUnderRandomTraffic) {
  run_random_traffic([](std::mt19937 &rng, int com, const std::string &where) {
    int offset = int(rng() % 8);
    unsigned op = rng() % 16;
    if (op < 6) {
      UartRegisters before = uart_registers(com);
      bool dlab = before.lcr & UART_LCR_DLAB;
      uint8_t value = uart_read(com, offset);
      uint8_t expected = offset == UART_IIR   ? before.iir
                         : offset == UART_LCR ? before.lcr
                         : offset == UART_MCR ? before.mcr
                         : offset == UART_LSR ? before.lsr
                         : offset == UART_MSR ? before.msr
                         : offset == UART_SCR ? before.scr
                         : offset == UART_IER && !dlab ? before.ier
                         : offset == UART_IER ? uint8_t(before.divisor >> 8)
                         : dlab ? uint8_t(before.divisor & 0xFF)
                                : value;  // RBR: what the line sent
      ASSERT_EQ(value, expected) << where << " offset " << offset;
    } else if (op < 12) {
      uint8_t value = uint8_t(rng());
      if (offset == UART_LCR && (rng() % 4)) value &= uint8_t(~UART_LCR_DLAB);
      if (offset == UART_MCR && (rng() % 4)) value &= uint8_t(~UART_MCR_LOOP);
      if (offset == UART_IIR && (rng() % 2)) uart_set_fifo_bits(com, true);
      uart_write(com, offset, value);
    } else if (op < 14) {
      cpu_entry();
    } else if (op == 14) {
      testhost::caller_at_idle(std::string(1 + rng() % 3, char('a' + rng() % 26)), com);
      cpu_idle();
    } else {
      testhost::cts_at_idle(rng() & 1, com);
      testhost::carrier_at_idle(rng() % 8 != 0, com);
      cpu_idle();
    }
  });
}

// The same under the traffic of a driver sending bytes: IER turning THRE's
// interrupt on and off alone, THR written, IIR taking THRE, entries moving
// the byte out, with the rare changes (the other IER bits, the divisor
// latch, loopback, OUT2, the FIFO bits, the line moving) in between. Every
// IIR read must return the cause as derived.
TEST_F(Uart8250, ThrePathsStayFreshUnderDriverTraffic) {
  run_random_traffic([](std::mt19937 &rng, int com, const std::string &where) {
    UartRegisters before = uart_registers(com);
    unsigned op = rng() % 32;
    if (op < 8) {
      uart_write(com, UART_IER, uint8_t(before.ier ^ UART_IER_THRI));
    } else if (op < 14) {
      uart_write(com, UART_RBR, uint8_t(rng()));
    } else if (op < 20) {
      ASSERT_EQ(uart_read(com, UART_IIR), before.iir) << where;
    } else if (op < 25) {
      cpu_entry();
    } else if (op == 25) {
      uart_write(com, UART_IER, uint8_t(rng()));
    } else if (op == 26) {
      uart_write(com, UART_LCR, uint8_t(before.lcr ^ UART_LCR_DLAB));
    } else if (op == 27) {
      uart_write(com, UART_MCR, uint8_t(before.mcr ^ ((rng() & 1) ? UART_MCR_LOOP : UART_MCR_OUT2)));
    } else if (op == 28) {
      uart_set_fifo_bits(com, rng() & 1);
    } else if (op == 29) {
      uart_read(com, int(rng() % 8));
    } else if (op == 30) {
      testhost::caller_at_idle(std::string(1, char('a' + rng() % 26)), com);
      cpu_idle();
    } else {
      testhost::cts_at_idle(rng() & 1, com);
      cpu_idle();
    }
  });
}

}  // namespace
