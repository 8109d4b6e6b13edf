// The menu checker (pellora --check): reads a board's PELLORA.CFG, its drop
// file and every menu reachable from MAIN through the door's own readers,
// changes nothing, runs nothing, and prints one line per finding.
#pragma once

// Checks the board in the current directory. Prints "FILE:LINE: warning:
// ..." or "FILE:LINE: error: ..." per finding (line 1 for a finding about
// a whole file) and a summary line. Returns 0 without errors, 1 with.
int check_board();

// --- shared by the checker's files -------------------------------------------
enum CheckSeverity { CHECK_WARNING, CHECK_ERROR };

// One finding (check.cpp). At most CHECK_SHOWN_PER_FILE are printed for one
// file, so a file of junk cannot flood the sysop; all are counted.
enum { CHECK_SHOWN_PER_FILE = 100 };
void check_report(const char *file, int line, CheckSeverity severity, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// A word from a file as it can be printed: bytes outside 32..126 as \xNN,
// cut to about 40 characters. One of two buffers, so two can stand in one
// finding.
const char *check_visible(const char *word);

// Every menu reachable from MAIN (check_menu.cpp); returns how many were read.
int check_menus();
