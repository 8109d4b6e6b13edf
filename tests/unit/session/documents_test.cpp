// The manuals against the door: every option of the option table has its
// entry in pellora(1), which begins with the table's own help text (the one
// source of what an option does), and nothing is documented that the table
// lacks; every variable the sources read or set, every drop-file format and
// every exit code is in pellora(1); every menu command and every name
// PELLORA.CFG's line 4 takes is in pellora-menus(5). The lists are read
// from the tables and the sources, so an option, variable or command added
// later without its documentation fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/exit_codes.h"
#include "session/options.h"
#include "session/session.h"

namespace {

std::string read_source(const std::string &relative) {
  return read_whole_file(std::string(PELLORA_SOURCE_DIR) + "/" + relative);
}

// A manual as a reader sees it: each section's text, and its tagged
// paragraphs (.TP) as tag and body, fonts and escapes gone.
struct Entry {
  std::string tag, body;
};
struct Manual {
  std::map<std::string, std::string> text;
  std::map<std::string, std::vector<Entry>> entries;
};

std::string unescape(std::string s) {
  static const std::pair<const char *, const char *> escapes[] = {
      {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}, {"\\-", "-"}, {"\\(dq", "\""},
      {"\\&", ""},  {"\\e", "\\"}, {"\\ ", " "}};
  for (const auto &[from, to] : escapes)
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, strlen(from), to);
  return s;
}

std::vector<std::string> macro_arguments(const std::string &rest) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') i++;
    if (i >= rest.size()) break;
    std::string arg;
    if (rest[i] == '"') {
      for (i++; i < rest.size() && rest[i] != '"'; i++) arg += rest[i];
      i++;
    } else {
      for (; i < rest.size() && rest[i] != ' '; i++) arg += rest[i];
    }
    args.push_back(arg);
  }
  return args;
}

std::string squeeze(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Manual read_manual(const std::string &relative) {
  std::string source = read_source(relative);
  EXPECT_FALSE(source.empty()) << relative;
  Manual m;
  std::string section;
  Entry *entry = nullptr;
  bool wantTag = false, joinNext = false;
  auto add = [&](std::string text) {
    bool join = joinNext;
    joinNext = text.size() >= 2 && text.compare(text.size() - 2, 2, "\\c") == 0;
    if (joinNext) text.resize(text.size() - 2);
    text = unescape(text);
    std::string &all = m.text[section];
    all += (join ? "" : " ") + text;
    if (wantTag && entry) {
      entry->tag += (join || entry->tag.empty() ? "" : " ") + text;
      if (!joinNext) wantTag = false;
    } else if (entry) {
      entry->body += (join ? "" : " ") + text;
    }
  };
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(start, end - start);
    start = end + 1;
    if (line.rfind(".\\\"", 0) == 0) continue;
    if (line.empty() || line[0] != '.') {
      add(line);
      continue;
    }
    size_t space = line.find(' ');
    std::string name = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    std::vector<std::string> args =
        macro_arguments(space == std::string::npos ? "" : line.substr(space + 1));
    if (name == "SH") {
      section.clear();
      for (const std::string &a : args) section += (section.empty() ? "" : " ") + a;
      entry = nullptr;
    } else if (name == "TP") {
      m.entries[section].push_back({});
      entry = &m.entries[section].back();
      wantTag = true;
    } else if (name == "PP") {
      entry = nullptr;
    } else if (name == "B" || name == "I") {
      std::string text;
      for (const std::string &a : args) text += (text.empty() ? "" : " ") + a;
      add(text);
    } else if (name.size() == 2 && std::string("BIR").find(name[0]) != std::string::npos &&
               std::string("BIR").find(name[1]) != std::string::npos) {
      std::string text;
      for (const std::string &a : args) text += a;
      add(text);
    }
  }
  for (auto &[name, list] : m.entries)
    for (Entry &e : list) {
      e.tag = squeeze(e.tag);
      e.body = squeeze(e.body);
    }
  return m;
}

// Whether text names the option as a word of its own: --web is not in
// "--web-dir", -D is not in "-DROPFILE".
bool names_option(const std::string &text, const std::string &option) {
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    bool startOk = at == 0 || !(std::isalnum((unsigned char)text[at - 1]) || text[at - 1] == '-');
    size_t after = at + option.size();
    bool endOk = after == text.size() ||
                 !(std::isalnum((unsigned char)text[after]) || text[after] == '-');
    if (startOk && endOk) return true;
  }
  return false;
}

std::vector<OptionDoc> option_table() {
  std::vector<OptionDoc> rows;
  OptionDoc doc{};
  for (size_t i = 0; options_doc(i, &doc); i++) rows.push_back(doc);
  return rows;
}

std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = char(std::toupper((unsigned char)s[0]));
  return s;
}

TEST(Manual, EveryOptionsEntryBeginsWithTheTablesHelpText) {
  Manual m = read_manual("man/pellora.1");
  const std::vector<Entry> &entries = m.entries["OPTIONS"];
  ASSERT_FALSE(entries.empty());
  for (const OptionDoc &row : option_table()) {
    SCOPED_TRACE(row.longName);
    const Entry *found = nullptr;
    for (const Entry &e : entries)
      if (names_option(e.tag, row.longName)) found = &e;
    ASSERT_NE(found, nullptr) << row.longName << " has no entry under OPTIONS";
    if (row.shortName) {
      EXPECT_TRUE(names_option(found->tag, row.shortName)) << found->tag;
    }
    if (row.valueName) {
      EXPECT_NE(found->tag.find(row.valueName), std::string::npos) << found->tag;
    }
    EXPECT_EQ(found->body.substr(0, std::strlen(row.help)), capitalised(row.help))
        << "the entry: " << found->body;
  }
}

TEST(Manual, DocumentsNoOptionTheTableLacks) {
  Manual m = read_manual("man/pellora.1");
  std::set<std::string> known;
  for (const OptionDoc &row : option_table()) known.insert(row.longName);
  const std::regex longOption("--[a-z][a-z0-9-]*");
  for (const Entry &e : m.entries["OPTIONS"])
    for (std::sregex_iterator it(e.tag.begin(), e.tag.end(), longOption), end; it != end; ++it)
      EXPECT_TRUE(known.count(it->str())) << it->str() << " is documented but not an option";
  std::string synopsis = m.text["SYNOPSIS"];
  for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), longOption), end; it != end;
       ++it)
    EXPECT_TRUE(known.count(it->str())) << it->str() << " is in the synopsis but not an option";
}

TEST(Manual, SynopsisShowsEveryOption) {
  std::string synopsis = read_manual("man/pellora.1").text["SYNOPSIS"];
  ASSERT_FALSE(synopsis.empty());
  for (const OptionDoc &row : option_table())
    EXPECT_TRUE(names_option(synopsis, row.longName) ||
                (row.shortName && names_option(synopsis, row.shortName)))
        << row.longName << " is not in the synopsis: " << synopsis;
}

// Every variable the door reads or sets: named in a getenv/setenv call, in
// a name buffer one of them is handed ("PELLORA_COMx", the x filled in),
// or in a list of names looped over in a file that reads the environment.
std::set<std::string> variables_in_sources() {
  std::set<std::string> names;
  const std::regex direct(R"re((?:get|set|unset)env\(\s*"([A-Z][A-Z0-9_]*)\")re");
  const std::regex buffer(R"re(char\s+\w+\[\]\s*=\s*"([A-Z][A-Z0-9_]*?)_?[xX]\")re");
  const std::regex list(R"re(\{\s*"([A-Z][A-Z0-9_]+)"(?:\s*,\s*"([A-Z][A-Z0-9_]+)")+\s*\})re");
  const std::regex quoted(R"re("([A-Z][A-Z0-9_]+)")re");
  const std::regex wrapper(R"re(\benv_\w+\(\s*"([A-Z][A-Z0-9_]*)\")re");
  for (const auto &file :
       std::filesystem::recursive_directory_iterator(std::string(PELLORA_SOURCE_DIR) + "/src")) {
    std::string path = file.path().string();
    if (path.find("/host/test/") != std::string::npos) continue;
    if (file.path().extension() != ".cpp" && file.path().extension() != ".h") continue;
    std::string text = read_whole_file(path);
    if (text.find("getenv(") == std::string::npos && text.find("setenv(") == std::string::npos)
      continue;
    for (const std::regex *r : {&direct, &buffer, &wrapper})
      for (std::sregex_iterator it(text.begin(), text.end(), *r), end; it != end; ++it)
        names.insert((*it)[1].str());
    for (std::sregex_iterator it(text.begin(), text.end(), list), end; it != end; ++it) {
      std::string braces = it->str();
      for (std::sregex_iterator q(braces.begin(), braces.end(), quoted); q != end; ++q)
        names.insert((*q)[1].str());
    }
  }
  return names;
}

TEST(Manual, EnvironmentNamesEveryVariableTheDoorReadsOrSets) {
  std::set<std::string> names = variables_in_sources();
  // The scan must see the variables everyone knows the door reads.
  for (const char *known : {"SBBSNNUM", "TASK", "BBSDEV_DRP", "PELLORA_COM", "PELLORA_SCREEN"})
    ASSERT_TRUE(names.count(known)) << known << " not found by the scan";
  std::string environment = read_manual("man/pellora.1").text["ENVIRONMENT"];
  ASSERT_FALSE(environment.empty());
  for (const std::string &name : names)
    EXPECT_NE(environment.find(name), std::string::npos) << name << " is not under ENVIRONMENT";
}

TEST(Manual, EveryDropFileFormatIsInBothManualsAndTheMessages) {
  Manual door = read_manual("man/pellora.1");
  Manual menus = read_manual("man/pellora-menus.5");
  std::string doorText;
  for (const auto &[name, text] : door.text) doorText += text;
  ASSERT_NE(drop_format_at(0), nullptr);
  for (size_t i = 0; const DropFormat *format = drop_format_at(i); i++) {
    std::string name = format->name;
    SCOPED_TRACE(name);
    EXPECT_NE(door.text["FILES"].find(name), std::string::npos) << "pellora(1) FILES";
    EXPECT_NE(door.text["OPTIONS"].find(name.substr(0, 7)), std::string::npos)
        << "pellora(1) -D";
    // Line 4 of PELLORA.CFG takes every name of the table.
    EXPECT_NE(menus.text["PELLORA.CFG"].find(name), std::string::npos) << "pellora-menus(5)";
    EXPECT_NE(std::string(DROP_FILE_NAMES).find(name), std::string::npos) << DROP_FILE_NAMES;
    EXPECT_NE(std::string(DROP_FILE_KINDS).find(name.substr(0, 7)), std::string::npos);
  }
}

std::string lower(std::string s) {
  for (char &c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

// What each of PELLORA.CFG's content lines holds, as the reader names it in
// its messages, and the lines it skips.
TEST(Manual, MenusManualGivesEveryLineOfPelloraCfg) {
  std::string source = read_source("src/session/config.cpp");
  size_t table = source.find("configLineMeaning[");
  ASSERT_NE(table, std::string::npos);
  std::string rows = source.substr(table, source.find("};", table) - table);
  std::vector<std::string> meanings;
  const std::regex quoted(R"re("([^"]+)")re");
  for (std::sregex_iterator it(rows.begin(), rows.end(), quoted), end; it != end; ++it)
    meanings.push_back((*it)[1].str());
  ASSERT_EQ(meanings.size(), 4u);
  std::string section = lower(read_manual("man/pellora-menus.5").text["PELLORA.CFG"]);
  EXPECT_NE(section.find("four content lines"), std::string::npos) << section;
  EXPECT_NE(section.find("start with ;"), std::string::npos) << "comment lines";
  EXPECT_NE(section.find("blank lines"), std::string::npos);
  for (const std::string &meaning : meanings)
    EXPECT_NE(section.find(lower(meaning)), std::string::npos) << meaning;
}

TEST(Manual, ExitStatusListsExactlyTheDoorsExitCodes) {
  std::string header = read_source("src/machine/exit_codes.h");
  std::set<std::string> codes;
  const std::regex value(R"re(EXIT_[A-Z_]+\s*=\s*([0-9]+))re");
  for (std::sregex_iterator it(header.begin(), header.end(), value), end; it != end; ++it)
    codes.insert((*it)[1].str());
  ASSERT_TRUE(codes.count(std::to_string(EXIT_HANG_UP)));
  std::set<std::string> documented;
  Manual m = read_manual("man/pellora.1");
  for (const Entry &e : m.entries["EXIT STATUS"])
    documented.insert(e.tag);
  EXPECT_EQ(documented, codes);
}

TEST(Manual, MenusManualHasAnEntryForEveryMenuCommand) {
  std::string source = read_source("src/menu/menu.cpp");
  size_t table = source.find("menuCommands[] = {");
  ASSERT_NE(table, std::string::npos);
  std::string rows = source.substr(table, source.find("};", table) - table);
  std::vector<std::string> words;
  const std::regex row(R"re(\{"([A-Z]+)",)re");
  for (std::sregex_iterator it(rows.begin(), rows.end(), row), end; it != end; ++it)
    words.push_back((*it)[1].str());
  ASSERT_FALSE(words.empty());
  Manual m = read_manual("man/pellora-menus.5");
  const std::vector<Entry> &entries = m.entries["MENU FILES"];
  for (const std::string &word : words) {
    bool found = false;
    for (const Entry &e : entries) found = found || e.tag.rfind(word, 0) == 0;
    EXPECT_TRUE(found) << word << " has no entry under MENU FILES";
  }
  EXPECT_EQ(entries.size(), words.size()) << "an entry for a command the door lacks";
}

}  // namespace
