// Reading a recording (asciicast v2): the header line and one event a
// line. Everything in the file is data: strings are decoded to UTF-8 (a
// malformed escape or sequence is U+FFFD) and nothing is acted on here.
#pragma once

#include <string>

struct CastHeader {
  int version = 0;
  int width = 80, height = 25;
  long long timestamp = 0;
  std::string title;
};

struct CastEvent {
  double time = 0;
  char code = 0;     // 'o' output, 'i' input, 'r' resize, 'm' marker
  std::string text;  // UTF-8
};

// false when the line is no JSON object or no version 2 header.
bool cast_read_header(const std::string &line, CastHeader &header);
// false when the line is not [time, "code", "text"] with a time of 0 or more.
bool cast_read_event(const std::string &line, CastEvent &event);
// A JSON string from the opening quote at p; p moves past it. false when
// malformed.
bool cast_read_string(const char *&p, const char *end, std::string &out);
