// The interrupt-driven driver for the 8250-family UART on COM1..COM4.
#pragma once

#include <cstdint>

#include "machine/cpu.h"

// Port table, indexed by port number 1..4 (entry 0 unused).
struct ComPortTable {
  uint16_t base[5];
  uint8_t vector[5];
  uint8_t irq[5];
};
extern const ComPortTable comPortTable;

// Results of com_install.
enum : int {
  COM_INSTALL_OK = 0,
  COM_INSTALL_NO_PORT = 1,    // not 1..4
  COM_INSTALL_NO_UART = 2,    // nothing answers at the port's address
  COM_INSTALL_ALREADY = 3,    // the driver holds a port already
};
int com_install(int16_t port);
int com_remove();
void com_isr();
int com_getc();
int com_rx_empty();
void com_rx_reset();
void com_tx_reset();
int com_tx_room();
// 1 when all that was queued has left: the ring and the UART's
// transmitter are empty.
int com_tx_idle();
int com_putc(uint8_t ch);
// com_putc without the wait, for a caller that knows the driver is
// installed: 1 when the byte was queued, 0 when the ring is full.
int com_putc_if_room(uint8_t ch);
// A run of bytes queued as com_putc_if_room queues each, but with one look
// at CTS and one turn of the transmit interrupt for the whole run, so a
// run that comes in one piece (a program's output) costs the modem
// registers once a ring rather than once a byte. Queues as many as the
// ring has room for and returns their number (0 when it is full).
// Interrupts are put back as found. Only for a caller that knows the
// driver is installed.
int com_put_run(const uint8_t *bytes, int count);
int com_puts(const char *text);
int com_carrier();
int com_drop_dtr();
// held: RTS goes down and the modem keeps the caller's bytes until it comes
// back up, so bytes the door is not ready to take wait on the line instead
// of overflowing the ring. 1 when no driver is installed.
int com_hold_input(int held);

// Results of com_putc beyond 0 (queued) and 1 (not installed).
enum : int {
  COM_GAVE_UP = 2,   // carrier lost or the caller stopped reading
  COM_WAIT_CUT = 3,  // the wait hook ended the wait; the byte was not queued
};

// Called on each turn of a wait for room in a full transmit ring, before
// the machine sleeps, with the seconds the ring has not moved in this wait.
// A non-zero result ends the wait and the byte is not queued. The door's
// keys are read here while its output waits for a caller who takes
// nothing. com_reset leaves no hook.
using ComTxWaitHook = int (*)(int32_t stalledSeconds);
void com_set_tx_wait_hook(ComTxWaitHook hook);

// Seconds com_putc waits for the transmit ring to move before it takes the
// caller for gone and hangs up.
enum : int32_t { COM_TX_STALL_SECONDS = 180 };

enum : uint16_t { COM_RX_SIZE = 2048, COM_TX_SIZE = 16 };

// The driver as before any install: a driver still installed is removed
// first, so the port, the vector and the PIC mask go back as they were found.
void com_reset();

// For tests and fuzz targets: the driver's state, read only.
struct ComView {
  const uint16_t &comInstalled;
  const uint8_t (&rxRing)[COM_RX_SIZE];
  const uint16_t &rxWriteIndex, &rxReadIndex, &rxCount;
  const uint16_t &txWriteIndex, &txReadIndex, &txCount;
};
ComView com_view();
