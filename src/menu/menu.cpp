// Placeholder: replaced when this subsystem lands.
#include "menu/menu.h"
int run_menu(const char *) { return 0; }
void draw_status_row(const char *) {}
