// The driver's state, shared by the interrupt handler (com.cpp), the rings
// (com_ring.cpp) and the modem lines (com_modem.cpp). Internal to serial/.
#pragma once

#include <cstdint>

#include "machine/cpu.h"
#include "serial/com.h"

extern uint16_t comInstalled;
extern uint16_t portData, portIER, portIIR, portLCR, portMCR, portLSR, portMSR;
extern uint8_t vectorNumber, irqBit;
extern uint8_t savedIER, savedMCR, savedPicMask;
extern cpu_handler savedVector;
extern uint8_t rxRing[COM_RX_SIZE];
extern uint16_t rxWriteIndex, rxReadIndex, rxCount;
extern uint8_t txRing[COM_TX_SIZE];
extern uint16_t txWriteIndex, txReadIndex, txCount;
