// Text display: "@X" colour codes, display files and the paged viewer.
#pragma once

#include <cstdint>

// --- colour codes (colour.cpp) ----------------------------------------------
void colour_putc(int ch);
void colour_puts(const char *text);
// The last "@X" code seen, as "@Xbf" (two characters as they came).
const char *colour_current_code();
// No code open, "@X07" as the last code.
void colour_reset();

// For tests and fuzz targets: the translator's state.
struct ColourView {
  const char (&CurrentColourCode)[5];
  const uint8_t &colourState;  // 0 plain, 1 after "@", 2 background, 3 foreground
  const uint8_t &colourBlink;
};
ColourView colour_view();

// --- display files (dispfile.cpp) -------------------------------------------
int show_display_file(const char *name);
// The file a caller gets for the screen name: NAME.ANS or else NAME.BBS with
// ANSI, NAME.BBS without. A handle, or -1 when there is none.
int open_display_file(const char *name, bool ansi);

// --- paged viewer (pager.cpp) -----------------------------------------------
void page_text_file(const char *name);
