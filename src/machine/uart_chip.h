// The chip's state as both halves of the UART see it: the register model
// (uart.cpp), which says what each access does and what the chip signals,
// and its fast paths (uart_fast.cpp), which keep values derived from the
// registers so the driver's accesses for each byte take a few loads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/uart.h"

// The first eight fields sit at their register's offset, and eight bytes
// on, whether a read of that register must take the slow path: a read that
// takes nothing is one test and one load at the chip's byte slot, which the
// port table gives directly (see uart_read_slot). A chip takes 32 bytes,
// so finding it from its index is a shift.
//
// A slow-read flag is 0 (the read takes nothing), READ_TAKES_THRE (IIR of
// an open chip with THRE the cause: the read the driver's handler starts
// with for every byte sent, taken at once from the slot), or 1 (anything
// else: the slow path sorts it out).
//
// lineCauses, iir, slowRead, slowWrites, irqLevel and the chip's bit in
// uartDue are kept values: the fast paths derive them from the rest after
// every change (uart_update), and uart_cache_agrees holds them to the
// register model (uart_interrupt, uart_read_takes, uart_write_plain).
enum : uint8_t { READ_TAKES_THRE = 2 };
struct alignas(32) Uart {
  uint8_t rbr;  // receiver buffer register
  uint8_t ier;
  uint8_t iir;  // what a read of IIR returns: the cause (bits 0-3) and the FIFO bits
  uint8_t lcr;
  uint8_t mcr;
  uint8_t lsr;
  uint8_t msr;
  uint8_t scr;
  uint8_t slowRead[8];  // [n]: a read of offset n takes something or is rerouted
  uint8_t slowWrites;  // bit n: a write to offset n takes the general path
  uint8_t thr;  // transmitter holding register
  uint16_t divisor;
  // UART_IER_THRI while a THRE interrupt is pending (not yet taken by an
  // IIR read), else 0: the cause's bit among lineCauses'.
  uint8_t thrIPending;
  uint8_t fifoBits;  // test only: UART_IIR_FIFO on a 16550 with its FIFOs left on
  // The causes LSR and MSR raise, as their IER bits: data ready, line
  // errors, modem status deltas.
  uint8_t lineCauses;
  bool irqLevel;     // what this chip drives onto its IRQ line through OUT2
  bool lineDue;      // the line may have moved: look at it at the next entry
  // The line behind the chip: closed (1) until the chip's first access
  // opens it; absent when it could not be opened, and the address floats.
  uint8_t closed;
  bool absent;
  uint8_t irq;       // uart_irq[com]: the chip drives its line knowing only itself
};
static_assert(offsetof(Uart, rbr) == UART_RBR && offsetof(Uart, ier) == UART_IER &&
              offsetof(Uart, iir) == UART_IIR && offsetof(Uart, lcr) == UART_LCR &&
              offsetof(Uart, mcr) == UART_MCR && offsetof(Uart, lsr) == UART_LSR &&
              offsetof(Uart, msr) == UART_MSR && offsetof(Uart, scr) == UART_SCR &&
              offsetof(Uart, slowRead) == UART_SLOW_READ && sizeof(Uart) == UART_SLOT_SIZE);

// The state the board hands the port over in, not the chip's master-reset
// values (MCR 0, LCR 0): DTR and RTS must be on or the modem would already
// have dropped the call, and OUT2 was on for the board's own driver. The

// COM1..COM4. The real machine never runs uart_reset_all: the table starts
// as handed over.
extern Uart uarts[UART_PORTS];
// Bit n set: COM n+1 has work at the next machine entry (uart_fast.cpp).
extern uint8_t uartDue;

// The byte in THR has left: THRE, and its interrupt pending.
inline void uart_sent(Uart &u) {
  u.lsr |= UART_LSR_THRE | UART_LSR_TEMT;
  u.thrIPending = UART_IER_THRI;
}

// --- the register model (uart.cpp) -------------------------------------------

// What the chip signals, from its registers alone: IIR as a read returns it
// (the cause of highest priority among those raised and enabled, with the
// FIFO bits) and the level the chip drives on its IRQ line.
struct UartInterrupt {
  uint8_t iir;
  bool level;
};
UartInterrupt uart_interrupt(const Uart &u);
// Whether a read of the register at offset does more than return the byte
// at its slot: it takes something, is rerouted by DLAB, or opens the line.
bool uart_read_takes(const Uart &u, int offset);
// Whether a write to the register at offset is one of the two the driver
// makes for each byte it sends (THR, IER), with nothing else to decide.
bool uart_write_plain(const Uart &u, int offset);

uint8_t uart_read_slow(int com, int offset);
void uart_write_slow(int com, int offset, uint8_t value);
void uart_service(int com);

// --- the fast paths (uart_fast.cpp) ------------------------------------------

// Derives everything the chip keeps again, after a change that is rare.
void uart_update_all(unsigned com);
uint8_t uart_take_thre(unsigned com);
void uart_write_thr(Uart &u, unsigned com, uint8_t value);
void uart_write_ier(unsigned com, uint8_t value);
