// The PC keyboard through the BIOS/DOS console services: a test for a
// waiting key and a read without echo. Ctrl-C arrives as 3 and never breaks
// the program; an extended key arrives as 0 followed by its scan code.
#pragma once

// A key is waiting. A machine entry; a door that keeps asking while nothing
// else happens is idle, so this is where the machine sleeps.
int kbd_hit();
// A key is waiting; never sleeps, for waits that sleep on their own.
int kbd_key_ready();
// The next key, waiting for one if none is there.
int kbd_getch();

// Whether anyone sits at the local console: its screen shows on a
// terminal, or standard input is one.
bool kbd_attended();

void keyboard_reset();
