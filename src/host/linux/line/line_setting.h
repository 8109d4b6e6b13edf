// The line-setting parser, on its own: no descriptors, no host services.
#pragma once

#include "host/linux/line/line.h"

// Fills spec from a line setting; false when it is not one. Telnet takes
// the kind's default unless ,telnet or ,raw is given; utf8 is set only by
// ,utf8 (--utf8 is the wiring's to add).
bool line_setting_parse(const char *text, LineSpec *spec);
