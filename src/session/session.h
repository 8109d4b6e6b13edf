// Door start-up: the program entry, the configuration file and the
// drop-file readers that fill the call record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "door/door.h"

// --- program entry (main.cpp) ----------------------------------------------
[[noreturn]] void door_main();

// --- configuration file (config.cpp) ----------------------------------------
int load_config(const char *path);
// The next content line of the open configuration file, trimmed, or nullptr
// at its end (the file is then closed). Valid until the next call.
char *read_config_line(int handle);

// --- drop files (dropfile.cpp) -----------------------------------------------
int read_chain_txt(const char *path);
int read_door_sys(const char *path);
int read_dorinfo(const char *path);
char *strip_newline(char *text);
