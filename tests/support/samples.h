// Real files written by others (boards and artists), kept in tests/samples
// with their origin and licence in its README.
#pragma once

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

inline std::string read_sample(const std::string &name) {
  std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/tests/samples/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test name for a sample file's name (gtest allows letters, digits, '_').
inline std::string sample_test_name(const std::string &file) {
  std::string name = file;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}
