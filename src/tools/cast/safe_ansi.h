// What of a recording may reach the sysop's terminal. The recording holds
// whatever the caller was sent, and a program run from the menu can send
// anything: a window title, the clipboard (OSC 52), a query the terminal
// answers as if typed, a character-set switch. Only text, the plain
// controls (BEL, BS, TAB, LF, CR) and the sequences that move the cursor,
// erase and set colours pass; every other sequence is dropped whole. A
// clear of the screen (ESC[2J) also homes the cursor, as the caller's BBS
// terminal does.
#pragma once

#include <cstdint>
#include <string>

struct SafeAnsi {
  uint8_t state = 0;
  std::string sequence;  // a CSI sequence being gathered
};

// Appends to out what of text (UTF-8) may be shown; a sequence split across
// two texts carries over in the state.
void safe_ansi_filter(SafeAnsi &filter, const std::string &text, std::string &out);
