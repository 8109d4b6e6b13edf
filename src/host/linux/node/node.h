// This node of the board: its number, the record of its call, the call log
// and the attach socket a sysop watches a headless door through. The
// lowest room of host/linux but the loop: the lines and the screen tell it
// of input, the process of signals and printed text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/linux/node/attach_socket.h"

// --- the call record (node_record.cpp) ----------------------------------------
// The node number the board gave (1 unless set).
void node_set_number(int number);
int node_number();
// The caller or the sysop pressed something: the idle count starts again.
void node_note_input();
// A terminating signal ends the call unless the door said otherwise first.
void node_note_signal(int signal);
// Text the door printed; its last line explains a start-up failure.
void node_note_printed(const char *text);
// The line the call came in on, as the call log names it ("COM1:tcp-listen").
void node_note_line(const char *text);
// What the caller's terminal speaks on that line: "utf8" or "cp437".
void node_note_encoding(const char *text);
// The call as the node list shows it, one line without a newline:
// node, caller, menu, minutes on, idle seconds, the line and the caller's
// screen size (COLSxROWS), then minutes left ("-" before the clock starts),
// what the caller is in ("menu NAME", "program NAME", "chat"), the
// encoding, who holds the node's keyboard ("sysop" when an attached
// viewer does, "-" for nobody but the caller and the local keyboard) and
// how many viewers watch, separated by tabs. Fields are only ever added at
// the end.
void node_describe(char *out, size_t size);
// How the call ended, for the log: what the door said, else the signal.
void node_end_text(char *out, size_t size, int exitCode);
const char *node_caller();
// Whole minutes since the door started.
int node_minutes_on();

// --- the call log (call_log.cpp) ------------------------------------------------
// Where the log goes: a file, "-" for standard error, "none" for nowhere;
// nullptr for PELLORA.LOG in the door's directory.
void call_log_set(const char *where);
// Opens the log when the door starts; a warning when it cannot be.
void call_log_begin();
// Appends the call's line with one write; line names the port the call
// came in on. A log that cannot be written is a warning on standard error.
void call_log_write(int exitCode, const char *line);
// The call's recording as its line names it (the file's name, and why it
// was cut short); "" or never called: no recording, and no field.
void call_log_note_recording(const char *text);

// The log's file opened for appending, for the door's messages; -1 when
// the log is standard error, none, or cannot be opened.
int call_log_channel_file();

// --- standard error when it is the caller's line (error_channel.cpp) ----------
// Standard error that is the same terminal or socket as standard input or
// output carries the caller's line when the caller is there: it is moved,
// once, to the call log's channel (the log's file, else /dev/log, else
// nowhere). At start (the log's place known): a socket there is always
// the caller's; callerOnStdio says a line on standard I/O is wired.
void error_channel_start(bool callerOnStdio);
// The caller is on standard input and output (a stdio line opened or wired,
// or the door found so at start-up).
void error_channel_caller_on_stdio();
bool error_channel_diverted();

// --- the attach socket (attach_server.cpp) --------------------------------------
// Publishes the page on the node's socket unless PELLORA_SCREEN says
// otherwise; a socket that cannot be made is a warning and the call goes on.
// The socket and its watchers then take part in the door's wait.
void attach_start();
// Closes every watcher and removes the socket.
void attach_stop();
// The page as the door shows it; watchers get it when they can take it.
void attach_show(const uint16_t *cells, int cursorRow, int cursorCol);
// Whether watchers may be there: the socket is up.
bool attach_listening();
// Whether a watcher has asked for the page (and so is shown it).
bool attach_watched();
// Called when a watcher asks for the page, before it is sent: what is
// shown only to watchers is brought up to date there.
void attach_set_watch_hook(void (*proc)());
// A program's screen at the caller's size (at most ATTACH_WIDE_*_MAX),
// which watchers get instead of the page until this is called with
// nullptr cells; the page then shows again.
void attach_show_program(const uint16_t *cells, int cols, int rows, int cursorRow,
                         int cursorCol);
void attach_bell();
// Next key from the watcher who drives the keyboard, -1 for none.
int attach_key_read();
// Where the caller's terminal has its cursor: the page frames carry it.
void attach_caller_cursor(int row, int col);
// Whether an attached viewer holds the keyboard, and how many watch.
bool attach_keyboard_held();
int attach_watcher_count();

