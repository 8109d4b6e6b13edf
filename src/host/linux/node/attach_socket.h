// The attach socket as both of its sides know it: where the nodes' sockets
// live and what goes over one. The door's side is the attach server
// (node.h); the sysop's tools (--attach, --nodes, --web) are the other.
#pragma once

#include <cstddef>
#include <cstdint>

// --- where sockets live (attach_path.cpp) ----------------------------------------
// The directory of the nodes' sockets: $XDG_RUNTIME_DIR, else
// /tmp/pellora-<uid>, or when that is not this user's alone (another user
// made it first) ~/.pellora. With create, a missing one is made 0700 and a
// fall back to ~/.pellora is a warning on standard error. false after
// writing why into reason (errno ENOENT: none exists yet) when neither is
// a directory of this user's alone.
bool attach_socket_dir(char *out, size_t size, bool create, char *reason, size_t reasonSize);
// One of those places: 0 the first choice, 1 the fall-back; false (errno
// ENOENT, reason empty) when there is no such choice or it does not exist.
bool attach_socket_dir_choice(int which, char *out, size_t size, bool create, char *reason,
                              size_t reasonSize);
enum { ATTACH_DIR_CHOICES = 2 };
// The socket path of a node in that directory.
bool attach_node_path(const char *dir, int node, char *out, size_t size);

// --- what goes over the socket -----------------------------------------------------
// A watcher sends lines of at most ATTACH_REQUEST_MAX bytes: "attach" (send
// me the page), "watch" (the same, but never hand me the keyboard), "info"
// (the node line, then the door closes), "key N" (a PC key as
// host_key_read gives it). The door sends frames led by one byte:
// 'P' cursor row, cursor column, then the 80x25 cells as character and
// attribute bytes, the cursor being where the caller's terminal has it;
// 'B' the bell; 'M' a text line for the sysop (the watcher's part, or why
// the door let it go); 'I' the node line (node_describe's fields), the
// answer to "info" and, to a watcher that asked for the page, again each
// time it changes.
// While a program runs on a caller larger than 80x25 the page frames give
// way to 'W': the program's screen at the caller's size, columns, rows,
// cursor row and cursor column (two bytes each, high byte first, 0xFFFF
// for a cursor off the screen), then the cells row by row as 'P' has
// them. Once the program ends, 'P' frames come again.
enum {
  ATTACH_PAGE_CELLS = 80 * 25,
  ATTACH_PAGE_FRAME = 3 + 2 * ATTACH_PAGE_CELLS,
  ATTACH_WIDE_COLS_MAX = 255,
  ATTACH_WIDE_ROWS_MAX = 127,
  ATTACH_WIDE_HEAD = 9,
  ATTACH_WIDE_FRAME_MAX = ATTACH_WIDE_HEAD + 2 * ATTACH_WIDE_COLS_MAX * ATTACH_WIDE_ROWS_MAX,
  ATTACH_REQUEST_MAX = 32,
  ATTACH_KEY_MAX = 0x1FF,
  ATTACH_TEXT_MAX = 256,  // an 'M' or 'I' line with its newline, at most
};

// --- reading what the door sends (attach_frames.cpp) -------------------------------
struct AttachFrame {
  char kind;              // 'P', 'W', 'B', 'M', 'I'; 0: bytes out of step, dropped
  int row, col;           // 'P', 'W': the cursor, -1 when it is off the screen
  int cols, rows;         // 'P': 80x25; 'W': the program's screen
  const uint8_t *cells;   // 'P', 'W': cols x rows character and attribute byte pairs, in data
  char text[ATTACH_TEXT_MAX];  // 'M', 'I': the line without kind and newline
};
// The frame at the front of data: the bytes it takes, 0 while it is not
// all there yet.
size_t attach_frame_next(const uint8_t *data, size_t n, AttachFrame *frame);

// An 'I' line's fields by name, each "-" where the door sent none (an
// older door sends only the first seven).
struct AttachInfo {
  char node[8], caller[64], menu[16], minutesOn[12], idle[24], line[48], size[16];
  char minutesLeft[24];  // "-" before the caller's clock starts
  char doing[64];        // "menu NAME", "program NAME" or "chat"
  char encoding[8];      // "utf8" or "cp437"
  char keyboard[8];      // "sysop" when an attached viewer holds it, else "-"
  char watchers[8];      // how many viewers have the page
};
void attach_info_parse(const char *text, AttachInfo *info);
