// Placeholder: replaced when this subsystem lands.
#include "session/session.h"
int read_chain_txt(const char *) { return 1; }
int read_door_sys(const char *) { return 1; }
int read_dorinfo(const char *) { return 1; }
char *strip_newline(char *text) { return text; }
