// The drop files the door writes for a program it runs, as boards write
// them for a door on standard input and output: the text of each, from the
// facts of the call. Pure code: the tests read what it writes back with
// the door's own readers.
#pragma once

#include <cstddef>
#include <cstdint>

enum DropKind : uint8_t {
  DROP_DOOR_SYS,
  DROP_DOOR32_SYS,
  DROP_CHAIN_TXT,
  DROP_DORINFO1_DEF,
  DROP_BBSDEV_DRP,
  DROP_KINDS,
};

// Each file's name, as the readers and boards spell it.
extern const char *const dropKindNames[DROP_KINDS];

struct DropFacts {
  char name[50];        // the caller, in CP437 as the door shows it
  bool ansi;
  bool remote;          // a caller on a line; else a local session
  uint16_t speed;       // the drop file's speed (0 in a local session)
  int32_t secondsLeft;  // the board's time less what the door has used
  int node;
  int cols, rows;       // the caller's screen
  bool utf8;            // the caller's terminal speaks UTF-8
  int socket;           // the caller's socket kept for the program there, -1: standard I/O
  int64_t now;          // calendar seconds, for dates and BBSDEV.DRP's deadline
  const char *dir;      // the directory the files are in
};

// The file's text, cut to size - 1 bytes and terminated; its length.
size_t drop_text(DropKind kind, const DropFacts &facts, char *out, size_t size);
