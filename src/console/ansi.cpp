// Placeholder: replaced when this subsystem lands.
#include "console/console.h"
uint8_t ansiState;
uint16_t ansiParams[8];
uint16_t ansiParamIndex;
uint16_t savedCursor = 160;
uint8_t brightFlag;
bool ansi_feed(uint8_t) { return false; }
