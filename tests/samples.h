// Real files written by others (boards and artists), kept in tests/samples
// with their origin and licence in its README.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

inline std::string read_sample(const std::string &name) {
  std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/tests/samples/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
