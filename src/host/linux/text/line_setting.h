// The line-setting parser, on its own: no descriptors, no host services.
#pragma once

#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"

// Fills spec from a line setting; false when it is not one. Telnet takes
// the kind's default unless ,telnet or ,raw is given; utf8 is set only by
// ,utf8 (--utf8 is the wiring's to add).
bool line_setting_parse(const char *text, LineSpec *spec);
// The charset a program runs with on a UTF-8 line (lines_charset_of):
// Raw when rawList names the command, else Cp437 when cp437List does, else
// Guess. Each list is RUN targets separated by blanks, each matching the
// command as the menu writes it or its file name.
LineCharset line_charset_from(const char *command, const char *cp437List, const char *rawList);
