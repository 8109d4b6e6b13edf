// The caller's terminal by name: what a telnet caller's terminal type says
// as a TERM this system's terminfo has, and whether a terminal is one of
// the xterm-like kind whose clear leaves the cursor where it was. Pure
// code (terminfo is asked through has), so the tests take it alone.
#pragma once

#include <cstddef>

enum : size_t { TERM_NAME_MAX = 64 };

// The TERM for a terminal type a caller named: the name in lower case when
// terminfo has it, else its family (the part before the first '-') when
// terminfo has that, else "ansi". A name with anything but letters, digits
// and ". _ + -" in it, or an empty or over-long one, is "ansi" too. has(name)
// says whether terminfo has an entry of that name.
void term_name_choose(const char *named, bool (*has)(const char *name), char *out,
                      size_t size);

// Whether a terminal of that TERM is known to leave the cursor in place on
// a whole-screen clear (ESC[2J), as xterm and the VT100 do, where the PC's
// ANSI.SYS and the BBS terminals home it. Case does not matter.
bool term_clear_stays(const char *name);
