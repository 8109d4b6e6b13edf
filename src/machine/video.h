// Colour text video: the 80x25 page at B800:0000 and the BIOS video
// services of interrupt 10h that the door calls.
#pragma once

#include <cstdint>

enum { VIDEO_COLS = 80, VIDEO_ROWS = 25, VIDEO_CELLS = VIDEO_COLS * VIDEO_ROWS };

// The page: one 16-bit cell per position, character in the low byte and
// attribute in the high byte, as a 16-bit store into B800h lays them out.
extern uint16_t video_page[VIDEO_CELLS];

// INT 10h AH=02h: set the cursor position of page 0.
void bios_set_cursor(uint8_t row, uint8_t column);
// INT 10h AH=06h: scroll a window up; lines 0 blanks the whole window.
void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                    uint8_t bottom, uint8_t right);
// INT 10h AH=0Eh: teletype output; the door uses it only for BEL.
void bios_teletype(uint8_t ch);

// The DOS clear-screen: every row blank in light grey, cursor home.
void video_clear_screen();

// The hardware cursor, for the host's renderer and for tests.
int video_cursor_row();
int video_cursor_col();
// Where text goes next on the page, as the caller's terminal has its
// cursor: the byte offset of a cell (the video page's), one past the last
// cell while the next character scrolls. The console says where.
void video_text_cursor_from(uint16_t (*offset)());
// The page, the hardware cursor and the caller's cursor to the host.
void video_show();
// Bells sounded since power-on (tests count them).
unsigned video_bell_count();

void video_reset();
