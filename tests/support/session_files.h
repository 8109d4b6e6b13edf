// The one builder of each drop file and of PELLORA.CFG that every test
// uses.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fixture.h"

// count lines, each "filler" unless given, each followed by eol.
inline std::string text_lines(const std::map<int, std::string> &lines,
                              int count, const char *eol = "\r\n") {
  std::string s;
  for (int n = 1; n <= count; n++) {
    auto it = lines.find(n);
    s += (it == lines.end() ? std::string("filler") : it->second) + eol;
  }
  return s;
}

// The usual fields of each format, with the given lines replaced. All three
// describe JOHN SMITH on COM1 at 19200 with ANSI and 60 minutes left.
inline std::map<int, std::string> with(std::map<int, std::string> base,
                                       const std::map<int, std::string> &over) {
  for (const auto &[n, text] : over) base[n] = text;
  return base;
}

inline std::string chain_txt(const std::map<int, std::string> &over = {},
                             int count = 21, const char *eol = "\r\n") {
  return text_lines(with({{1, "1"}, {2, "JOHN SMITH"}, {14, "1"}, {16, "3600"},
                          {20, "19200"}, {21, "1"}},
                         over),
                    count, eol);
}

// Every line of a DOOR.SYS is filled as a board fills it, not only the
// lines the door reads.
inline std::string door_sys_file(const std::map<int, std::string> &over = {},
                                 int count = 20, const char *eol = "\r\n") {
  std::map<int, std::string> lines{{1, "COM1:"}, {2, "19200"}, {3, "8"},  {4, "1"},
                                   {5, "N"},     {6, "Y"},     {7, "Y"},  {8, "Y"},
                                   {9, "C:\\BBS"}, {10, "JOHN SMITH"}, {19, "60"},
                                   {20, "GR"}};
  for (int n = 11; n <= 18; n++) lines[n] = "0";
  return text_lines(with(lines, over), count, eol);
}

// The DOOR.SYS of most tests: the port ("COM0:", "COM1:"), the minutes
// left, ANSI or not, and the caller's name.
inline std::string door_sys(const std::string &port, int minutes, bool ansi,
                            const std::string &name = "JOHN SMITH") {
  return door_sys_file(
      {{1, port}, {10, name}, {19, std::to_string(minutes)}, {20, ansi ? "GR" : "NG"}});
}

inline std::string dorinfo_def(const std::map<int, std::string> &over = {},
                               int count = 12, const char *eol = "\r\n") {
  return text_lines(with({{4, "COM1"}, {5, "19200 BAUD,N,8,1"}, {7, "JOHN"},
                          {8, "SMITH"}, {10, "1"}, {12, "60"}},
                         over),
                    count, eol);
}

// A PELLORA.CFG naming the drop-file type, with the drop file in the door's
// own directory.
inline std::string config_for(const std::string &dropFile) {
  return "Pellora test board\nSysop\n.\n" + dropFile + "\n";
}
