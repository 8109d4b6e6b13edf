// The 8250/16450 UART model behind COM1..COM4, wired to a host line.
//
// Two layers. The register model (uart.cpp) is shaped like the datasheet:
// a struct of the registers, one read and one write function switching on
// the register offset with every side effect written out, and one function
// (uart_interrupt) that derives what the chip signals, IIR and its IRQ
// level, from IER, LSR, MSR and the pending THRE alone. The fast paths
// (uart_fast.cpp) take the accesses the driver makes for every byte; they
// keep values beside the registers (the cause in IIR, a flag for each
// register saying whether an access to it must go to the model, the
// interrupt line, whether an entry has work for the chip), derived again
// after every change by uart_update, told what the change moved, and held
// to the model by uart_cache_agrees in the tests and the fuzz target.
#pragma once

#include <cstdint>

#include "host/host.h"

enum { UART_PORTS = 4 };

// I/O base address of COM1..COM4 and the IRQ line each drives.
inline constexpr uint16_t uart_base[UART_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr uint8_t uart_irq[UART_PORTS] = {4, 3, 4, 3};

// Register offsets from the base address.
enum : uint8_t {
  UART_RBR = 0,  // receiver buffer (read), transmitter holding (write), DLL
  UART_IER = 1,  // interrupt enable, DLM when the divisor latch is open
  UART_IIR = 2,  // interrupt identification (read); FCR on a 16550 (write)
  UART_LCR = 3,
  UART_MCR = 4,
  UART_LSR = 5,
  UART_MSR = 6,
  UART_SCR = 7,
};

// Register bits, named as in the datasheet.
enum : uint8_t {
  UART_IER_RDI = 0x01,   // enable received data available interrupt
  UART_IER_THRI = 0x02,  // enable transmitter holding register empty interrupt
  UART_IER_RLSI = 0x04,  // enable receiver line status interrupt
  UART_IER_MSI = 0x08,   // enable modem status interrupt

  UART_IIR_NO_INT = 0x01,  // no interrupt pending
  UART_IIR_MSI = 0x00,     // modem status
  UART_IIR_THRI = 0x02,    // transmitter holding register empty
  UART_IIR_RDI = 0x04,     // received data available
  UART_IIR_RLSI = 0x06,    // receiver line status
  UART_IIR_FIFO = 0xC0,    // 16550: FIFOs enabled

  UART_LCR_DLAB = 0x80,  // divisor latch access bit

  UART_MCR_DTR = 0x01,
  UART_MCR_RTS = 0x02,
  UART_MCR_OUT1 = 0x04,
  UART_MCR_OUT2 = 0x08,  // on a PC: connects the interrupt line to the PIC
  UART_MCR_LOOP = 0x10,  // local loopback

  UART_LSR_DR = 0x01,    // data ready
  UART_LSR_OE = 0x02,    // overrun error
  UART_LSR_PE = 0x04,    // parity error
  UART_LSR_FE = 0x08,    // framing error
  UART_LSR_BI = 0x10,    // break interrupt
  UART_LSR_THRE = 0x20,  // transmitter holding register empty
  UART_LSR_TEMT = 0x40,  // transmitter empty
  UART_LSR_ERRORS = 0x1E,

  UART_MSR_DCTS = 0x01,  // delta clear to send
  UART_MSR_DDSR = 0x02,  // delta data set ready
  UART_MSR_TERI = 0x04,  // trailing edge ring indicator
  UART_MSR_DDCD = 0x08,  // delta data carrier detect
  UART_MSR_CTS = 0x10,
  UART_MSR_DSR = 0x20,
  UART_MSR_RI = 0x40,
  UART_MSR_DCD = 0x80,
  UART_MSR_DELTAS = 0x0F,
};

// Register access by COM index (0..3) and offset (0..7).
uint8_t uart_read(int com, int offset);
void uart_write(int com, int offset, uint8_t value);

// A register's byte slot among the chips' state: what the port table keeps
// for each UART port, so a read finds the chip and the register with one
// load (below UART_SLOTS; the chip is slot / UART_SLOT_SIZE, the offset
// slot & 7). Eight bytes after a register's slot sits whether a read of it
// takes something (0 when it takes nothing).
enum { UART_SLOT_SIZE = 32, UART_SLOW_READ = 8, UART_SLOTS = UART_PORTS * UART_SLOT_SIZE };
constexpr uint8_t uart_slot(int com, int offset) {
  return uint8_t(com * UART_SLOT_SIZE + (offset & 7));
}
uint8_t uart_read_slot(uint8_t slot);
void uart_write_slot(unsigned slot, uint8_t value);

// The registers as they stand, read without side effects (tests and the
// exit report use it). An absent UART reads 0xFF throughout.
struct UartRegisters {
  uint8_t ier, iir, lcr, mcr, lsr, msr, scr;
  uint16_t divisor;
};
UartRegisters uart_registers(int com);

// Puts a caller's line behind the UART before it is first touched (what a
// DOOR32.SYS handle names); see host_line_wire. false with a reason in why.
bool uart_wire(int com, const char *setting, LineNeed need, char *why, int size);
// The caller on the UART's line (-1: every line) speaks UTF-8; see
// host_line_utf8.
void uart_utf8(int com);
// The call on the port is local: nothing stands behind the chip
// (host_line_local).
void uart_line_local(int com);
// Whether standard input and output can carry the caller; see
// host_stdio_is_caller.
bool uart_stdio_is_caller();
// Whether the line behind the UART is the door's standard input and output;
// see host_line_is_stdio.
bool uart_line_is_stdio(int com);
// Why the last line failed to open; see host_line_trouble.
const char *uart_line_trouble();

// A machine entry: move bytes between each UART and its host line.
void uart_service_all();
// Whether uart_service_all has anything to do (a byte in a THR, a line
// that may have moved); false at most entries.
bool uart_service_due();
// The world outside may have changed every line (the machine idled, a
// signal came, a program ran): look at each at the next entry.
void uart_lines_moved();

// Whether the line behind any UART is open (the door touched the port): a
// terminating signal then drops its carrier instead of ending the program.
bool uart_any_line_open();

void uart_reset_all();

// Test only: what the chip keeps (the cause, the IRQ level, the fast-path
// flags, the due bit) is what a derivation of everything from its
// registers gives now (every change ran the update and named all it
// moved), and agrees with the register model: IIR and the level are what
// uart_interrupt derives, a register's flag sends an access to the model
// exactly when the model says it does more than the fast path would, and
// the PIC sees the level of the chip and of the one sharing its line.
bool uart_cache_agrees(int com);

// Test only: the chip is a 16550 whose FIFOs the board left on, so IIR
// carries bits 6-7 beside the cause. Cleared by uart_reset_all.
void uart_set_fifo_bits(int com, bool on);
