// The caller's terminal size as the line learns it (host_caller_size gives
// it to the rest of the door). Internal to host/linux.
#pragma once

// A telnet window-size report that naws_parse took.
void caller_size_from_telnet(int cols, int rows);
// A standard-I/O line opened on a terminal with no local screen on it: its
// size is the caller's, followed on SIGWINCH.
void caller_size_watch_terminal(int fd);
// The size the caller's terminal reported when the door asked it (a line's
// ,probe): a report from the caller's side, as a telnet one.
void caller_size_from_report(int cols, int rows);
// Whether any source knows the size: else it is the 80x25 default.
bool caller_size_known();
