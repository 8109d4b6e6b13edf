// What the ANSI interpreter shares with the console's writers: the cursor
// and the text attribute, which console.cpp keeps. Internal to console/.
#pragma once

#include <cstdint>

// The cursor's byte offset; con_put_cursor takes only an even offset in
// CON_HOME..CON_PENDING.
uint16_t con_cursor_offset();
void con_put_cursor(uint16_t offset);
uint8_t con_text_attr();
void con_put_text_attr(uint8_t attr);

// The interpreter's first state (console_reset calls it).
void ansi_reset();
// No sequence is open: a byte other than ESC would be handed back.
bool ansi_idle();
