// Text display: "@X" colour codes, display files and the paged viewer.
#pragma once

#include <cstdint>

// --- colour codes (colour.cpp) ----------------------------------------------
extern char CurrentColourCode[5];
extern uint8_t colourState;
extern uint8_t colourBlink;
extern uint8_t colourOpen;  // a background piece went out, its tail has not

void colour_putc(int ch);
void colour_puts(const char *text);

// --- display files (dispfile.cpp) -------------------------------------------
int show_display_file(const char *name);

// --- paged viewer (pager.cpp) -----------------------------------------------
void page_text_file(const char *name);
