#pragma once

// ASCII only, whatever the C locale says: the door's names, keys and drop
// files are DOS text, where a byte above 127 is a code-page character and
// never has a case.

inline char kit_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline char kit_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The same text but for the case of its letters.
inline bool kit_same_blind(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (kit_upper(*a) != kit_upper(*b)) return false;
  return *a == *b;
}
