// Placeholder: replaced when this subsystem lands.
#include "display/display.h"
char CurrentColourCode[5];
int show_display_file(const char *) { return 0; }
