// The caller's lines as the rooms above them use them: start-up, the flushes
// before a program and at exit, a hang-up from the board, and the watch
// for a hang-up while a program owns the lines. The lines take part in the
// loop themselves (served in the door's wait, watched in a program's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/linux/text/line_setting.h"

// Reads PELLORA_COM1..4 and joins the loop; false after printing a
// one-line error.
bool lines_configure();
// How the process ends (host_exit): a line that finds the board's standard
// input or output closed is a failed start and ends it with 1. host_start
// sets it; the lines stand below the process and never call up to it.
void lines_set_process_end(void (*end)(int code));
// Whether any caller's line is open: none in a local session.
bool lines_any_open();
// Every line's held output goes out now (before a program runs, at exit).
void lines_flush_all();
// What the lines' sockets take now goes, without waiting: the caller's bytes
// leave before the sysop's terminal is drawn. A line whose socket was full
// waits for the idle poll.
void lines_flush_ready();
// Lines put back as found (terminal modes, serial modem lines), closed.
void lines_close_all();
// A terminating signal: every open line loses its carrier.
void lines_hang_up_all();
// After a wait of the program watch: whether a line lost its carrier. A
// serial device is asked for DCD on every call.
bool lines_watch_lost();
// From a signal handler, changing nothing: a line has lost its caller, or
// shows a hang-up the door has not read yet.
bool lines_caller_gone_now();
// The port the call came in on, for the call log: "COM1:tcp-listen", a
// device's path, or "local" when no line was opened.
void lines_describe(char *out, size_t size);
// Whether an open stdio line runs on the terminal standard output is: the
// caller's terminal, which the local screen must never open on.
bool lines_on_terminal();

// How many more bytes the lines may give the machine (host_line_getc),
// LINES_INPUT_FREE for no limit. At 0 what the caller types waits on the
// line: while a program's terminal is carried the machine gets none, and
// the bridge takes the caller's bytes itself (lines_program_take).
enum : size_t { LINES_INPUT_FREE = SIZE_MAX };
void lines_allow_input(size_t bytes);
// Whether the line of the port is the board's standard input and output.
bool lines_is_stdio(int port);
// Whether the command line (or a drop file already read) put a line on
// standard input and output.
bool lines_stdio_wired();

// A program run from the menu owns the caller's bytes from
// lines_program_start to lines_program_end, carried as its LineCharset says.
void lines_program_start(LineCharset charset);
void lines_program_end();
// The charset the sysop gave a RUN target: PELLORA_RAW and PELLORA_CP437
// each list RUN targets (blank-separated, as the menu writes them or by
// file name); Guess for one neither names.
LineCharset lines_charset_of(const char *command);
// Whether the caller on the port's line has a UTF-8 terminal (,utf8,
// --utf8, or the drop file says so): the program's locale follows it.
bool lines_caller_utf8(int port);
// Whether the program running now on the port's line is carried as UTF-8:
// a UTF-8 caller, and the sysop has not named the program in PELLORA_CP437.
// Its terminal and locale follow.
bool lines_program_utf8(int port);
// The TERM a program on the port's line gets: the terminal type a telnet
// caller named, as this system's terminfo has it; "ansi" otherwise.
const char *lines_caller_term(int port);

// A program's bytes carried at the host while it runs in a remote call:
// they meet the caller's line as the door's own bytes do after the UART
// (telnet, UTF-8 with the program's charset and the transfer watch, the
// recording, the node's note of input), without crossing the machine.
// How many of the program's bytes the port's line surely takes now.
size_t lines_program_room(int port);
// The program's bytes to the line, in order, as many as it has room for;
// returns their number (all of them when the caller is gone: they go
// nowhere, as the door's own would).
size_t lines_program_put(int port, const uint8_t *bytes, size_t count);
// Up to room of the caller's bytes for the program, as the machine would
// have taken them one by one; their number. None while the driver holds
// the caller back (RTS) or the caller is gone.
size_t lines_program_take(int port, uint8_t *out, size_t room);
