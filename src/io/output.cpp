// Placeholder: replaced when this subsystem lands.
#include "io/io.h"
#include "console/console.h"
int16_t hangUp, abortRequested, flushRequested, chatRequested, inChat;
void door_newline() { con_putc(13); con_putc(10); }
int hit_enter() { return 0; }
