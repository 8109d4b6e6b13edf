// Programs run from the menu and the process's signals. Above the lines and
// the screen: a program gets the terminal from the screen and the lines
// are watched for a hang-up while it runs; a signal hangs the lines up.
#pragma once

// --- programs run from the menu (program.cpp) ---------------------------------
// Runs a command as host_run does.
int program_run(const char *command, const struct HostProgramCall *call);

struct Keeper;
// How a program's wait runs. Each turn: turn (false: the call is over),
// the keeper's report looked at when it has written, sleeping, one wait
// of the loop (wait, at most turnMs), woke (told whether a signal from the
// board stopped the wait; false: the call is over). Any hook may be
// nullptr.
struct ProgramWait {
  unsigned wait;  // LOOP_PROGRAM: the program owns what it talks to; LOOP_DOOR: the door carries it
  int turnMs;
  bool (*turn)(void *context);
  void (*sleeping)(void *context);
  bool (*woke)(bool stopped, void *context);
  void *context;
};
// The one wait of every program: until the keeper reports the program's
// end (true, code its exit status, -1 for a signal) or the call ends first
// (false, code -1). The keeper is the running one meanwhile
// (keeper_running) and after.
bool program_wait(Keeper &keeper, const ProgramWait &how, int *code);

// --- the program's screen for the sysop's watchers (program_view.cpp) ----------
#include <cstddef>
#include <cstdint>
// A chunk of the program's output on port's line: followed at the caller's
// size when the caller is larger than the page and watchers may look.
void program_view_output(int port, const uint8_t *bytes, size_t count);
// The program has ended: watchers get the door's page again.
void program_view_end();

// --- signals (signals.cpp) ------------------------------------------------------
// Installs the handlers: a terminating signal is a hang-up from the board
// and wakes every wait of the loop, which it stops before it sleeps; a
// fatal one puts the terminal back and ends the programs first.
void signals_install();
// A terminating signal has come and not yet been taken by the machine.
bool signals_hang_up_pending();

// --- processes (proc_walk.cpp) --------------------------------------------------
#include <sys/types.h>

struct ProcInfo {
  pid_t pid, ppid, pgrp;
  char state;  // as /proc says: 'R', 'S', 'T' stopped, ...
};
// Calls visit for every live process (not a zombie) until it returns
// false; false when /proc cannot be read.
bool proc_walk(bool (*visit)(const ProcInfo &info, void *context), void *context);
// The same for the live processes below root only, read from the kernel's
// lists of each process's children; false when it keeps none.
bool proc_walk_below(pid_t root, bool (*visit)(const ProcInfo &info, void *context),
                     void *context);

// --- the keeper of every program (program_keeper.cpp) -------------------------
// What the program is started with.
struct KeeperPlan {
  const char *command;   // for /bin/sh -c
  const char *term;      // TERM; nullptr leaves the door's environment as it is
  int node;              // PELLORA_NODE
  const char *dropFile;  // PELLORA_DROPFILE, nullptr or "" for none
  // The program's standard input, output and error: a terminal's slave side
  // the keeper makes its session's controlling terminal (ownTerminal), or
  // the caller's line handed over as it is; -1 for the door's own three.
  int io;
  bool ownTerminal;
  int keep;      // also left open at this number for the program, -1 for none
  int terminal;  // not ownTerminal: the door's terminal the program gets the foreground of, -1
  // The program ends when its leader does, whatever ended it; otherwise a
  // leader killed by a signal leaves the program to the last of its group.
  bool leaderEnds;
};
// The keeper of one program: its process, the pipe that tells it to end
// everything, the pipe that reports the program's exit status, and the
// terminal's master side while the keeper holds what the program left.
struct Keeper {
  pid_t pid;  // 0: none
  int control, report, master;
};
// Starts the keeper, which starts the program as the plan says. false when
// no process could be made.
bool keeper_start(const KeeperPlan &plan, Keeper *keeper);
// The keeper of the program running now, for a fatal signal; nullptr after.
void keeper_running(Keeper *keeper);
// Whether the program has ended; code is its exit status, -1 for a signal.
bool keeper_program_ended(Keeper &keeper, int *code);
// Everything the program started ends now (the call is over).
void keeper_end(Keeper &keeper);
// The program has ended: a keeper that still has processes of it is kept
// until the call ends, with the terminal's master side (keeper.master).
void keeper_finish(Keeper &keeper);
// At the call's end: every kept keeper ends what it keeps.
void keepers_end_all();
// From a fatal signal's handler: every keeper is told to end everything.
void keepers_emergency_end();

// --- drop files for the programs (drop_files.cpp) -----------------------------
// Writes the call's drop files afresh for the program about to start (call
// nullptr: a local session; socket: the caller's socket the program keeps
// at that number, -1 for none) and notes what its environment says.
void drops_before_program(const struct HostProgramCall *call, int socket);
// In the program's process before it runs: PELLORA_DROPDIR and BBSDEV_DRP
// name the files; in a remote call the locale is the caller's (LANG C.UTF-8
// on a UTF-8 line, else C, the board's LC_* taken away).
void drops_program_env();
// At the call's end: the directory and all in it go.
void drops_remove();
// From a fatal signal's handler: the door's files and the empty directory.
void drops_emergency_remove();

// --- what a program's output leaves on the terminal (program_modes.cpp) -------
#include <cstddef>
#include <cstdint>

#include "host/linux/line/stream/transfer_watch.h"

enum { PROGRAM_MODES_PARAMS = 8 };
// The modes the program's output has switched from a terminal's usual
// ones, what its ZMODEM headers say, and the reader's own state.
struct ProgramModes {
  bool attributes, scrollRegion, origin, cursorHidden, keypad, cursorKeys;
  // The program's last ZMODEM header was its end (ZFIN) and its "over and
  // out" (OO) has not followed: on a pseudo-terminal a sender that flushes
  // its terminal as it exits throws those two bytes away.
  bool overPending;
  bool sender;  // the program sends files (its first header was ZRQINIT)
  TransferWatch zmodem;  // the ZMODEM header reader
  uint8_t state;
  bool privateMark;
  int paramCount;
  uint16_t params[PROGRAM_MODES_PARAMS];
};
void modes_reset(ProgramModes &modes);
void modes_feed(ProgramModes &modes, const uint8_t *bytes, size_t count);
// The bytes that put back, for an ANSI terminal, what the program left
// switched; their length (0: nothing to put back).
size_t modes_restore(const ProgramModes &modes, char *out, size_t size);

// --- the keys between the door and a program (program_keys.cpp) ---------------
enum { SYSOP_KEY_BYTES_MAX = 16 };
// What the program's terminal (TERM) sends for each extended key.
void sysop_keys_load(const char *term);
// The bytes for the sysop's extended key (a PC scan code) in the cursor-key
// mode given, at most SYSOP_KEY_BYTES_MAX; 0 when the terminal has no such
// key.
size_t sysop_key_bytes(int scan, bool cursorKeys, uint8_t *out);
// Drops the escape sequences and ZMODEM frames from keys a program left
// unread, in place; returns how many keys are left.
size_t unread_keys_sort(uint8_t *keys, size_t count);

// --- the program's terminal, carried to the caller (program_bridge.cpp) -------
int bridge_run(const char *command, const struct HostProgramCall &call);
