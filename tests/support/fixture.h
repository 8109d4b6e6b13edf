// A board's files and the scratch directory they are written into: the one
// fixture type and the one temporary directory of every kind of test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// File name (may hold subdirectories, '/'-separated) to content.
using Fixture = std::map<std::string, std::string>;

// Writes a board's files into dir; scripts (*.sh) are made executable as
// the programs of RUN entries.
inline void write_files(const std::filesystem::path &dir, const Fixture &files) {
  for (const auto &[name, content] : files) {
    std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (path.extension() == ".sh")
      std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
  }
}

// What a file holds, byte for byte; empty when it cannot be read.
inline std::string read_whole_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text's lines, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A directory of its own under /tmp (/tmp/pellora-KIND-XXXXXX, mode 0700),
// removed with everything in it when the test is done with it, whether the
// test passed or not.
class TempDir {
 public:
  explicit TempDir(const std::string &kind = "session") {
    std::string name = "/tmp/pellora-" + kind + "-XXXXXX";
    path_ = mkdtemp(name.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string path() const { return path_.string(); }
  // Writes the file (creating its directories) and returns its full path.
  std::string write(const std::string &name, const std::string &content) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};
