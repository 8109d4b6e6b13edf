// Programs run from the menu and the process's signals. Above the lines and
// the screen: a program gets the terminal from the screen and the lines
// are watched for a hang-up while it runs; a signal hangs the lines up.
#pragma once

// --- programs run from the menu (program.cpp) ---------------------------------
// Runs a command as host_run does.
int program_run(const char *command);
// Ends, at the end of the call, whatever programs run from the menu left
// running: each group gets SIGHUP and, after a short grace, SIGKILL.
void programs_end_all();
// From a fatal signal's handler: SIGKILL to every such group at once.
void programs_emergency_kill();

// --- signals (signals.cpp) ------------------------------------------------------
// Installs the handlers: a terminating signal is a hang-up from the board
// and wakes every wait of the loop, which it stops before it sleeps; a
// fatal one puts the terminal back and ends the programs first.
void signals_install();
// A terminating signal has come and not yet been taken by the machine.
bool signals_hang_up_pending();
