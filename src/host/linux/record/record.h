// The recording of a call, for the sysop: what the caller's terminal was
// sent, as the characters the caller saw, with the caller's screen size and
// markers for the moments worth finding again, one asciicast v2 file a call
// in the directory the sysop names (--record, PELLORA_RECORD). Off unless
// asked for. Below the lines, which hand it every byte they send; above the
// node, whose record names the caller and how the call ended.
#pragma once

#include <cstddef>
#include <cstdint>

// The directory recordings go to and whether the caller's keys go in too;
// read before host_start (a command line's --record over PELLORA_RECORD).
void record_set(const char *dir, bool keys);
// At start-up: the directory is looked at once so a mistake is said at
// once, as a warning; the call then goes on unrecorded.
void record_begin();
// What a line sent (as it left the door: telnet framing and all) to a
// caller whose terminal speaks UTF-8 or CP437. The first byte of a call
// opens its file.
void record_line_sent(const uint8_t *data, size_t count, bool telnet, bool utf8);
// A key the caller typed, as the door took it (CP437); kept only when keys
// are recorded.
void record_key(uint8_t byte);
// A moment of the call: "menu MAIN", "program: ...", "chat" ...
void record_mark(const char *text);
// The call is ending: its last marker, with how it ended.
void record_end(const char *how);
// After the last send: what is held goes to the file, waiting a little for
// the disk; the file is closed.
void record_close();
