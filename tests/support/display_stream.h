// What a caller with ANSI receives for a display file, worked out from the
// file's bytes independently of the door, and the shared sample screens.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "samples.h"

inline std::string read_display_sample(const std::string &name) { return read_sample(name); }

inline bool display_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The file read as DOS text (CR dropped, cut at Ctrl-Z), every LF as CR LF,
// DEL as backspace, and each "@X" code with two hexadecimal digits as its
// SGR sequence. Codes with other digits are not expected here.
inline std::string expected_display_stream(const std::string &file) {
  std::string text;
  for (char c : file.substr(0, file.find('\x1a')))
    if (c != '\r') text += c;
  static const char ansi[] = "04261537";
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '@' && text.compare(i, 2, "@X") == 0 && i + 3 < text.size() &&
               display_hex_digit(text[i + 2]) && display_hex_digit(text[i + 3])) {
      int bg = std::stoi(text.substr(i + 2, 1), nullptr, 16);
      int fg = std::stoi(text.substr(i + 3, 1), nullptr, 16);
      out += std::string("\x1b[0;4") + ansi[bg & 7] + ";";
      out += std::string(fg >= 8 ? "1;" : "") + "3" + ansi[fg & 7] + "m";
      if (bg >= 8) out += "\x1b[5m";
      i += 3;
    } else {
      out += c == '\x7f' ? '\b' : c;
    }
  }
  return out;
}
