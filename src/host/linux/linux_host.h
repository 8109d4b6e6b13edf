// What the pieces of the Linux host tell each other: the idle poll gathers
// descriptors from the lines and the terminal, start-up and exit pass
// through each piece. Internal to host/linux.
#pragma once

#include <poll.h>

#include <cstdint>

enum { HOST_MAX_POLL = 16 };

// --- lines (lines.cpp) ------------------------------------------------------
// Reads PELLORA_COM1..4; false after printing a one-line error.
bool lines_configure();
// Descriptors that the idle poll watches for the lines; returns the count.
int lines_poll_fds(struct pollfd *fds, int max);
// After poll(): read what arrived, write what was held, notice hang-ups.
void lines_poll_done(const struct pollfd *fds, int n);
// Every line's held output goes out now (before a program runs, at exit).
void lines_flush_all();
// Lines put back as found (terminal modes, serial modem lines), closed.
void lines_close_all();
// A terminating signal: every open line loses its carrier.
void lines_hang_up_all();
// Whether an open line runs on the terminal that shows the local screen.
bool lines_use_terminal();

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
int screen_poll_fds(struct pollfd *fds, int max);
void screen_poll_done(const struct pollfd *fds, int n);

// --- process (process.cpp) ---------------------------------------------------
// Milliseconds until the calendar clock reaches the given second.
int process_ms_until(int32_t second);
