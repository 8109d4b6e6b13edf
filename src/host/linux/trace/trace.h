// The door's trace (PELLORA_TRACE=FILE): one line per event of the host,
// each after a monotonic time in seconds, for a sysop to see what a call
// did: why the loop woke, a line opened or lost, a program started and
// ended, the call's end. The bottom room of host/linux: it stands on
// nothing, and every room above may write to it.
#pragma once

// Whether a trace is being written. Off (the usual case) every hook costs
// this one test and nothing else: the hooks read
//   if (trace_on()) trace_event("...", ...);
extern bool traceOn;
inline bool trace_on() { return traceOn; }

// The file opened for the trace: created mode 0600, appended to, never
// through a symbolic link, and only a regular file; -1 with *why set when
// it cannot be used.
int trace_open(const char *path, const char **why);
// From now on events go to fd (a descriptor trace_open gave).
void trace_to(int fd);

// One event, printf-style, without a newline: written as one line, in one
// write, after the time. A line longer than TRACE_LINE_MAX is cut short.
enum { TRACE_LINE_MAX = 512 };
[[gnu::format(printf, 1, 2)]] void trace_event(const char *format, ...);
