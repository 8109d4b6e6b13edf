#pragma once

#include <stddef.h>

// A file that comes with the door (pellora-web, the screen's module): found
// beside the running binary first (a build tree), then where the install
// puts it relative to the binary (libexec/pellora under any prefix, DESTDIR,
// an unpacked package), then at the install's own path when /proc cannot
// say. True with its path; false with where it was looked for ("A or B",
// or "C") for the message.
bool kit_companion_find(const char *name, char *path, size_t pathSize, char *where,
                        size_t whereSize);
