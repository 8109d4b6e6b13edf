// Door start-up: the program entry, the configuration file and the
// drop-file readers that fill the call record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "door/door.h"
#include "host/host.h"

// --- program entry (door_main.cpp) -----------------------------------------
[[noreturn]] void door_main();

// --- configuration file (config.cpp) ----------------------------------------
int load_config(const char *path);
// Where a reader stands in the configuration file, for the menu checker:
// the line the next read starts on (1 at the start) and the line the
// content line returned last came from.
struct ConfigPlace {
  int next = 1;
  int line = 0;
};
// The next content line of the open configuration file, trimmed, or nullptr
// at its end (the file is then closed). Valid until the next call.
char *read_config_line(int handle, ConfigPlace *place = nullptr);
// The drop file's path from content lines 3 and 4 (line 4 is upper-cased
// in place, as the reader picks it by that form).
void config_drop_path(const char *dirLine, char *nameLine, char *dropPath);

// --- drop files (dropfile.cpp) -----------------------------------------------
// Each reader fills DoorSession from the file; 0, or 1 when the file cannot
// be opened, is too short or is refused (drop_failure then says why). A
// reader that finds the node (DOOR.SYS line 4, DOOR32.SYS line 11, the
// DORINFO file's own number) leaves it in DoorOptions.dropNode.
int read_chain_txt(const char *path);
int read_door_sys(const char *path);
int read_dorinfo(const char *path);
int read_door32_sys(const char *path);
// The line the last DOOR32.SYS read puts the caller on, as a line setting
// (stdio, or fd:N for its handle, which must be a socket for telnet and a
// terminal for a serial line), or false when it names none (a local session).
bool drop_caller_line(char *setting, size_t size, LineNeed *need);
// The last DOOR32.SYS read said comm type 0 with handle 0: a local session
// to older boards, the caller on standard input (descriptor 0) and output
// to newer ones.
bool drop_local_or_stdio();
// The last DOOR32.SYS read said comm type 0 with handle -1: what a board
// that sets SBBSNODE writes for a door on standard input and output.
bool drop_local_handle_is_stdio();
// Why the last reader refused its file: "line N: expected ...", or the
// system's reason it could not be opened.
const char *drop_failure();
char *strip_newline(char *text);

// --- BBSDEV.DRP (bbsdev.cpp) ----------------------------------------------------
enum : int { BBSDEV_LINES = 19 };
// What a line of the file keeps; the rest of a longer line is dropped.
enum : size_t { BBSDEV_LINE_MAX = 1024 };
enum BbsdevComm : uint8_t { BBSDEV_LOCAL, BBSDEV_STDIO, BBSDEV_SOCKET };
enum BbsdevEncoding : uint8_t { BBSDEV_CP437, BBSDEV_UTF8, BBSDEV_OTHER };
struct BbsdevDrop {
  BbsdevComm comm;
  int32_t socketFd;               // line 3 for a socket
  char alias[BBSDEV_LINE_MAX];    // line 4, UTF-8 as the board wrote it
  int32_t cols, rows;             // lines 6-7
  bool ansi;                      // line 8
  int32_t seconds;                // whole minutes to line 11's deadline, in seconds
  BbsdevEncoding encoding;        // line 12
  char encodingName[64];
  int32_t node;                   // line 18; 0 when outside 1-65535
  bool localDisplay;              // line 19
};
// Reads the file's bytes as the board wrote them, now being the calendar
// second the deadline is counted from. false with the line and what was
// expected in why ("line 1: \"2.0\", version 1.x expected").
bool bbsdev_parse(const char *data, size_t size, int32_t now, BbsdevDrop *drop, char *why,
                  size_t whySize);
// Fills DoorSession and the drop file's node; 1 when refused (see
// bbsdev_refusal).
int read_bbsdev_drp(const char *path);
// Why the last read_bbsdev_drp refused its file.
const char *bbsdev_refusal();
// After a BBSDEV.DRP read: the caller's size, encoding and line go to the
// host, and the local screen leaves the terminal when the board says so.
// false with why when the line it names cannot be used.
bool bbsdev_wire(char *why, size_t size);

// The drop-file formats by the name PELLORA.CFG gives them.
struct DropFormat {
  const char *name;
  int (*read)(const char *path);
};
// The format of that name (upper case, as in the table), or nullptr.
const DropFormat *drop_format(const char *name);
// Format i of the table (every name a configuration's line 4 may give);
// nullptr past the last.
const DropFormat *drop_format_at(size_t i);
// The drop files the door reads, in the order -D looks for them in a
// directory, for the sysop's messages.
#define DROP_FILE_NAMES "BBSDEV.DRP, DOOR32.SYS, DOOR.SYS, CHAIN.TXT or DORINFO1.DEF"
#define DROP_FILE_KINDS "BBSDEV.DRP, DOOR32.SYS, DOOR.SYS, CHAIN.TXT or DORINFOx.DEF"

// --- finding the drop file that -D names (dropfind.cpp) ----------------------
// The format a drop file's name says, without regard to case (DORINFOx.DEF
// for any x is DORINFO1.DEF's), or nullptr.
const DropFormat *drop_type_of(const char *path);
// given is a drop file, or a directory searched for BBSDEV.DRP, DOOR32.SYS, DOOR.SYS,
// CHAIN.TXT, DORINFO<node>.DEF, DORINFO1.DEF. Fills path and format; false
// when no drop file is there or the path does not fit, with why (when
// given) saying which.
bool drop_find(const char *given, int32_t node, char *path, size_t size,
               const DropFormat **format, char *why = nullptr, size_t whySize = 0);
