// The receive and transmit rings that the main flow shares with com_isr.
#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/ports.h"
#include "machine/uart.h"
#include "serial/com.h"
#include "serial/com_driver.h"

static uint8_t rxRing[COM_RX_SIZE];
static uint16_t rxWriteIndex, rxReadIndex, rxCount;
static uint8_t txRing[COM_TX_SIZE];
static uint16_t txWriteIndex, txReadIndex, txCount;

ComRings com_rings() {
  return ComRings{rxRing,       rxWriteIndex, rxReadIndex, rxCount,
                  txWriteIndex, txReadIndex,  txCount};
}

bool com_rx_put(uint8_t ch) {
  if (rxCount >= COM_RX_SIZE) return false;
  rxRing[rxWriteIndex] = ch;
  rxWriteIndex = uint16_t((rxWriteIndex + 1) % COM_RX_SIZE);
  rxCount++;
  return true;
}

bool com_tx_pending() { return txCount != 0; }

uint8_t com_tx_take() {
  uint8_t ch = txRing[txReadIndex];
  txCount--;
  txReadIndex = uint16_t((txReadIndex + 1) % COM_TX_SIZE);
  return ch;
}

void com_rx_reset() {
  cpu_disable();
  rxCount = 0;
  rxWriteIndex = 0;
  rxReadIndex = 0;
  cpu_enable();
}

// Set when a stalled caller was given up on; cleared once the ring moves
// again. Waiting the stall time anew for every later byte would hold the
// door for hours when the carrier stays up after DTR drops.
static bool txGivenUp;
static ComTxWaitHook txWaitHook;

void com_set_tx_wait_hook(ComTxWaitHook hook) { txWaitHook = hook; }

void com_tx_reset() {
  txGivenUp = false;
  txWaitHook = nullptr;
  cpu_disable();
  txCount = 0;
  txWriteIndex = 0;
  txReadIndex = 0;
  cpu_enable();
}

int com_rx_empty() { return com_installed() == 1 && rxCount == 0; }

int com_tx_idle() {
  if (com_installed() != 1) return 1;
  return txCount == 0 && (inp(com_port(UART_LSR)) & UART_LSR_TEMT) != 0;
}

int com_tx_room() { return com_installed() == 1 && txCount < COM_TX_SIZE; }

int com_getc() {
  if (com_installed() == 0 || rxCount == 0) return -1;
  cpu_disable();
  uint8_t ch = rxRing[rxReadIndex];
  rxReadIndex = uint16_t((rxReadIndex + 1) % COM_RX_SIZE);
  rxCount--;
  cpu_enable();
  return ch;
}

// Turns the transmit interrupt on; the UART raises it at once when its
// holding register is empty.
static void com_arm_transmit() {
  cpu_disable();
  uint8_t ier = inp(com_port(UART_IER));
  if (!(ier & UART_IER_THRI)) outp(com_port(UART_IER), uint8_t(ier | UART_IER_THRI));
  cpu_enable();
}

// The wait for room in a full transmit ring. Reading MSR each turn is a
// machine entry, so the handler drains the ring meanwhile; the machine only
// sleeps when that freed nothing. Every MSR read here or in com_carrier
// takes the CTS change before the handler can see it, so with CTS on the
// transmit interrupt is armed again or the ring would never move. A caller
// whose carrier is gone, or who has taken nothing for the stall time while
// the carrier stays up, is given up on so the door never hangs. The wait
// hook may end the wait sooner. 0 when there is room.
static int com_wait_tx_room() {
  if (com_tx_room()) {  // the common case reads no clock
    txGivenUp = false;
    return 0;
  }
  if (txGivenUp) {
    // One look, no wait: a caller who reads again is served again.
    if (inp(com_port(UART_MSR)) & UART_MSR_CTS) com_arm_transmit();
    if (!com_tx_room()) return COM_GAVE_UP;
    txGivenUp = false;
    return 0;
  }
  uint16_t lastReadIndex = txReadIndex;
  int32_t lastMove = dos_time();
  while (!com_tx_room()) {
    uint8_t msr = inp(com_port(UART_MSR));
    if (!(msr & UART_MSR_DCD)) return COM_GAVE_UP;
    if (msr & UART_MSR_CTS) com_arm_transmit();
    if (com_tx_room()) break;
    if (txReadIndex != lastReadIndex) {
      lastReadIndex = txReadIndex;
      lastMove = dos_time();
    } else if (int32_t(uint32_t(dos_time()) - uint32_t(lastMove)) >=
               COM_TX_STALL_SECONDS) {
      com_drop_dtr();
      txGivenUp = true;
      return COM_GAVE_UP;
    }
    if (txWaitHook != nullptr &&
        txWaitHook(int32_t(uint32_t(dos_time()) - uint32_t(lastMove))) != 0)
      return COM_WAIT_CUT;
    cpu_idle();
  }
  txGivenUp = false;
  return 0;
}

// What is queued goes: the transmit interrupt is turned on while CTS
// allows. Called with interrupts held off.
static inline void com_start_tx() {
  if (inp(com_port(UART_MSR)) & UART_MSR_CTS) {
    uint8_t ier = inp(com_port(UART_IER));
    outp(com_port(UART_IER), uint8_t(ier | UART_IER_THRI));
  }
}

// Queues a byte in a ring with room and turns the transmit interrupt on
// while CTS allows.
// Interrupts are put back as they were found (PUSHF, CLI ... POPF), so a
// caller that holds them off queues a run that goes in one interrupt.
static inline void com_queue(uint8_t ch) {
  bool enabled = cpu_interrupts_enabled();
  cpu_disable();
  txRing[txWriteIndex] = ch;
  txCount++;
  txWriteIndex = uint16_t((txWriteIndex + 1) % COM_TX_SIZE);
  com_start_tx();
  if (enabled) cpu_enable();
}

int com_putc(uint8_t ch) {
  if (com_installed() == 0) return 1;
  int waited = com_wait_tx_room();
  if (waited != 0) return waited;
  com_queue(ch);
  return 0;
}

int com_putc_if_room(uint8_t ch) {
  if (txCount >= COM_TX_SIZE) return 0;
  txGivenUp = false;
  com_queue(ch);
  return 1;
}

int com_put_run(const uint8_t *bytes, int count) {
  // The handler only takes from the ring, so the room seen here is there.
  int room = COM_TX_SIZE - txCount;
  if (count > room) count = room;
  if (count <= 0) return 0;
  txGivenUp = false;
  bool enabled = cpu_interrupts_enabled();
  cpu_disable();
  for (int i = 0; i < count; i++) {
    txRing[txWriteIndex] = bytes[i];
    txWriteIndex = uint16_t((txWriteIndex + 1) % COM_TX_SIZE);
  }
  txCount = uint16_t(txCount + count);
  com_start_tx();
  if (enabled) cpu_enable();
  return count;
}

// A byte with room in the ring is queued without the wait's call.
int com_puts(const char *text) {
  if (com_installed() == 0) return 0;
  int count = 0;
  for (; text[count] != 0; count++)
    if (!com_putc_if_room(uint8_t(text[count])) && com_putc(uint8_t(text[count])) != 0) break;
  return count;
}
