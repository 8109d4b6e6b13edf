// Placeholder: replaced when this subsystem lands.
#include "session/session.h"
int load_config(const char *) { return 1; }
char *read_config_line(int) { return nullptr; }
