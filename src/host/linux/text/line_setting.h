// The line-setting parser, on its own: no descriptors, no host services.
// The lines (host/linux/line/) keep what it fills in.
#pragma once

#include <cstddef>
#include <cstdint>

enum class LineKind : uint8_t { Stdio, Fd, TcpListen, TcpConnect, UnixConnect, Device };

enum : size_t { LINE_TEXT_MAX = 160 };

struct LineSpec {
  LineKind kind;
  bool telnet;
  bool utf8;                 // the caller's terminal speaks UTF-8
  bool telnetGiven;          // ,telnet or ,raw was written
  int fd;                    // fd:N
  bool clocal;               // serial device: DCD is not wired, ignore it
  bool probe;                // ask the caller's terminal its size and UTF-8 at the start
  char host[64];             // tcp-listen, tcp
  uint16_t port;             // tcp-listen, tcp
  char path[LINE_TEXT_MAX];  // serial device, unix socket
  char text[LINE_TEXT_MAX];  // as written, for messages
};

// A program run from the menu owns the caller's bytes from
// lines_program_start to lines_program_end. On a UTF-8 line what it writes
// as valid UTF-8 reaches the caller as it is and every other byte is CP437
// as the door's own (Guess); Cp437 takes every byte as CP437, Raw passes
// every byte as it is. A ZMODEM transfer passes untouched both ways while
// it lasts. Other lines carry a program's bytes as they are, as always.
enum class LineCharset : uint8_t { Guess, Cp437, Raw };

// Fills spec from a line setting; false when it is not one. Telnet takes
// the kind's default unless ,telnet or ,raw is given; utf8 is set only by
// ,utf8 (--utf8 is the wiring's to add).
bool line_setting_parse(const char *text, LineSpec *spec);
// The charset a program runs with on a UTF-8 line (lines_charset_of):
// Raw when rawList names the command, else Cp437 when cp437List does, else
// Guess. Each list is RUN targets separated by blanks, each matching the
// command as the menu writes it or its file name.
LineCharset line_charset_from(const char *command, const char *cp437List, const char *rawList);
