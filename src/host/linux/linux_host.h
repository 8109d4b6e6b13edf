// What the pieces of the Linux host tell each other: the idle poll gathers
// descriptors from the lines and the terminal, start-up and exit pass
// through each piece. Internal to host/linux.
#pragma once

#include <poll.h>

#include <cstdint>

enum { HOST_MAX_POLL = 24 };  // the lines, the keyboard, the attach socket and its watchers

// --- lines (lines.cpp) ------------------------------------------------------
// Reads PELLORA_COM1..4; false after printing a one-line error.
bool lines_configure();
// Descriptors that the idle poll watches for the lines; returns the count.
int lines_poll_fds(struct pollfd *fds, int max);
// After poll(): read what arrived, write what was held, notice hang-ups.
void lines_poll_done(const struct pollfd *fds, int n);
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
// Whether an open line runs on the terminal that shows the local screen.
bool lines_use_terminal();
// While a program owns the lines: the descriptors that show a caller
// hanging up (nothing is read from them), and after poll() whether a line
// lost its carrier. A serial device is asked for DCD on every call.
int lines_watch_fds(struct pollfd *fds, int max);
bool lines_watch_done(const struct pollfd *fds, int n);

// --- sysop's terminal (screen.cpp) -------------------------------------------
// Opens the local screen on the terminal unless PELLORA_SCREEN=none or
// standard output is no terminal.
void screen_start();
bool screen_active();
// Hands the terminal back (before a program runs) and takes it again.
void screen_suspend();
void screen_resume();
// Closes the local screen for good; the terminal is left sane.
void screen_stop();
// Async-signal-safe restore for a crash.
void screen_emergency_restore();
// Puts back the terminal modes a program may have changed (cursor, mouse
// reporting, autowrap, origin, keypad, alternate screen) while the screen
// is handed back.
void screen_reset_modes();
int screen_poll_fds(struct pollfd *fds, int max);
void screen_poll_done(const struct pollfd *fds, int n);

// --- process (process.cpp) ---------------------------------------------------
// Milliseconds until the calendar clock reaches the given second.
int process_ms_until(int32_t second);
// A terminating signal has come and not yet been taken by the machine.
bool process_hang_up_pending();
// The read end of the pipe that the signal handler writes to, and its drain.
int process_wake_fd();
// The outside world may have changed (see host_outside_moves).
void process_outside_moved();
void process_drain_wake();

// --- programs run from the menu (program.cpp) ---------------------------------
// Ends, at the end of the call, whatever programs run from the menu left
// running: each group gets SIGHUP and, after a short grace, SIGKILL.
void programs_end_all();
// From a fatal signal's handler: SIGKILL to every such group at once.
void programs_emergency_kill();
