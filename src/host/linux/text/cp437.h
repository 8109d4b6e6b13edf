// The PC's character set (code page 437) as Unicode: the sysop's screen
// draws the page with it, the lines send it to a UTF-8 caller, the
// terminal model and the recording reader take a program's bytes through it.
#pragma once

#include <cstdint>

extern const uint16_t cp437Unicode[256];
// The CP437 code of a typed character, -1 when the PC has none for it.
int cp437_from_unicode(uint32_t codePoint);
