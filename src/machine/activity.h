// A count of what the door has done at its devices: a byte taken from or
// given to a UART, a key read, a section run with interrupts off. A door that polls the keyboard twice with no
// activity in between is spinning in a wait loop, and the machine lets it
// sleep there instead (see kbd_hit).
#pragma once

// Kept by bios.cpp, where kbd_hit compares it between two looks.
void machine_note_activity();
unsigned machine_activity();
