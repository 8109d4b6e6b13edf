// Door start-up: the program entry, the configuration file and the
// drop-file readers that fill the call record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "door/door.h"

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
// (stdio, or fd:N for its handle; socketOnly for a telnet handle), or false
// when it names none (a local session).
bool drop_caller_line(char *setting, size_t size, bool *socketOnly);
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

// The drop-file formats by the name PELLORA.CFG gives them.
struct DropFormat {
  const char *name;
  int (*read)(const char *path);
};
// The format of that name (upper case, as in the table), or nullptr.
const DropFormat *drop_format(const char *name);

// --- finding the drop file that -D names (dropfind.cpp) ----------------------
// The format a drop file's name says, without regard to case (DORINFOx.DEF
// for any x is DORINFO1.DEF's), or nullptr.
const DropFormat *drop_type_of(const char *path);
// given is a drop file, or a directory searched for DOOR32.SYS, DOOR.SYS,
// CHAIN.TXT, DORINFO<node>.DEF, DORINFO1.DEF. Fills path and format; false
// when no drop file is there or the path does not fit, with why (when
// given) saying which.
bool drop_find(const char *given, int32_t node, char *path, size_t size,
               const DropFormat **format, char *why = nullptr, size_t whySize = 0);
