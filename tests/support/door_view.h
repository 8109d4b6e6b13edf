// The modules keep their state to themselves; tests and fuzz targets look at
// it, read only, through each module's view, under the names the modules use. Each test
// file has its own references, so none clashes with a name a folder shares
// among its own files (the serial driver's rings).
#pragma once

#include <cstdint>

#include "console/console.h"
#include "display/display.h"
#include "serial/com.h"

[[maybe_unused]] static const uint16_t &cursorOffset = console_view().cursorOffset;
[[maybe_unused]] static const uint8_t &textAttr = console_view().textAttr;
[[maybe_unused]] static const uint8_t &statusAttr = console_view().statusAttr;

[[maybe_unused]] static const uint8_t &ansiState = ansi_view().ansiState;
[[maybe_unused]] static const uint16_t (&ansiParams)[8] = ansi_view().ansiParams;
[[maybe_unused]] static const uint16_t &ansiParamIndex = ansi_view().ansiParamIndex;
[[maybe_unused]] static const uint8_t &brightFlag = ansi_view().brightFlag;

[[maybe_unused]] static const char (&CurrentColourCode)[5] = colour_view().CurrentColourCode;
[[maybe_unused]] static const uint8_t &colourState = colour_view().colourState;
[[maybe_unused]] static const uint8_t &colourBlink = colour_view().colourBlink;

[[maybe_unused]] static const uint16_t &comInstalled = com_view().comInstalled;
[[maybe_unused]] static const uint8_t (&rxRing)[COM_RX_SIZE] = com_view().rxRing;
[[maybe_unused]] static const uint16_t &rxWriteIndex = com_view().rxWriteIndex;
[[maybe_unused]] static const uint16_t &rxReadIndex = com_view().rxReadIndex;
[[maybe_unused]] static const uint16_t &rxCount = com_view().rxCount;
[[maybe_unused]] static const uint16_t &txWriteIndex = com_view().txWriteIndex;
[[maybe_unused]] static const uint16_t &txReadIndex = com_view().txReadIndex;
[[maybe_unused]] static const uint16_t &txCount = com_view().txCount;
