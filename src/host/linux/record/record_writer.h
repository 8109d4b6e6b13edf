// The recording's bounded buffer and the thread that empties it to the
// file: the call only copies into the buffer, so a slow or stalled disk
// never holds it. Nothing here allocates, locks or prints: the process may
// fork at any moment, and a child must not inherit a held lock.
#pragma once

#include <cstddef>

enum : size_t {
  RECORD_RING_SIZE = 1u << 20,      // what may wait for the disk
  RECORD_WAKE_AT = 64u * 1024,      // the writer is woken once this much waits
  RECORD_RING_RESERVE = 4096,       // kept for the closing lines
};

// Starts the writer on the open file; false when no thread can be made.
bool record_writer_start(int fd);
// Room in the buffer now.
size_t record_writer_room();
// Appends (the caller checked the room); wakes the writer once enough
// waits and returns whether it did.
bool record_writer_put(const char *data, size_t count);
// Wakes the writer for whatever waits (the loop's timer, the end).
void record_writer_wake();
// The error that stopped the writer (errno), 0 while it writes.
int record_writer_error();
// The writer takes what waits, closes the file and ends; false when it has
// not within waitMs (the disk holds it: the call does not wait longer).
bool record_writer_finish(int waitMs);
