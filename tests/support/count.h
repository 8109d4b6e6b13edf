// How often a text occurs in what a caller or the sysop was sent;
// occurrences may overlap.
#pragma once

#include <cstddef>
#include <string>

inline size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
    n++;
  return n;
}
