// What the driver's three files share, as functions, so each keeps its own
// state: the install state and the UART's registers belong to com.cpp, the
// rings to com_ring.cpp. Internal to serial/.
#pragma once

#include <cstdint>

#include "serial/com.h"

// 1 while the driver holds a port, else 0.
uint16_t com_installed();
// The address of one register (UART_RBR .. UART_MSR) of the installed UART.
uint16_t com_port(uint8_t reg);

// The interrupt handler's side of the rings. com_rx_put drops the byte and
// returns false when the receive ring is full; com_tx_take is called only
// when com_tx_pending.
bool com_rx_put(uint8_t ch);
bool com_tx_pending();
uint8_t com_tx_take();

// The rings as com_view shows them.
struct ComRings {
  const uint8_t (&rxRing)[COM_RX_SIZE];
  const uint16_t &rxWriteIndex, &rxReadIndex, &rxCount;
  const uint16_t &txWriteIndex, &txReadIndex, &txCount;
};
ComRings com_rings();
