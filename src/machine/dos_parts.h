// What the DOS services' files give each other: dos_files.cpp opens what
// dos_paths.cpp resolves, and dos_reset (dos.cpp) sets both back.
#pragma once

#include "host/host.h"

// dos_resolve for an open, with the resolved file's stamp when it has one
// (*stamped).
bool dos_resolve_for_open(const char *dos_path, char *out, int out_size,
                          HostFileStamp *stamp, bool *stamped);

// Closes every file and empties the file cache.
void dos_files_reset();
// Forgets the case-blind lookups.
void dos_paths_reset();
