// Real files written by others (boards and artists), kept in tests/samples
// with their origin and licence in its README.
#pragma once

#include <cctype>
#include <string>

#include "fixture.h"

inline std::string read_sample(const std::string &name) {
  return read_whole_file(std::string(PELLORA_SOURCE_DIR) + "/tests/samples/" + name);
}

// A test name for a sample file's name (gtest allows letters, digits, '_').
inline std::string sample_test_name(const std::string &file) {
  std::string name = file;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}
