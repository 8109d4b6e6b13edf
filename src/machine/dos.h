// DOS services: text files, paths, the clock, the command interpreter, the
// exit list and standard output.
#pragma once

#include <cstddef>
#include <cstdint>

// --- text files -------------------------------------------------------------
// Text mode as DOS reads it: every CR byte is dropped and a Ctrl-Z (1Ah) ends
// the file. A handle is a small number >= 0; at most DOS_MAX_FILES are open.
enum { DOS_MAX_FILES = 8 };

// Opens an existing file for reading; the path is resolved as DOS would on a
// case-blind disk (see dos_resolve). -1 when it cannot be opened.
int dos_open(const char *path);
// Why the last dos_open failed, as one short text for the sysop: the
// system's error ("No such file or directory", "Permission denied") or
// what stands there instead of a file ("a directory", "a FIFO").
void dos_open_trouble(char *out, int size);
// The full path the last failed dos_open looked at ("" when it never got as
// far as a path): a relative name means little in a board's log.
void dos_open_trouble_path(char *out, int size);
// fgets: reads up to size - 1 bytes, stopping after an LF, and terminates.
// Returns buf, or nullptr at the end of the file (nothing read) or on error.
char *dos_gets(char *buf, int size, int handle);
// The next byte 0..255, or -1 at the end of the file or on error.
int dos_getc(int handle);
// The next byte as it stands in the file (binary mode: a CR is kept and a
// Ctrl-Z is a byte like any other), or -1 at the end of the file or on error.
int dos_getb(int handle);
// Whether a read has run into the end of the file (or a Ctrl-Z), as feof.
int dos_eof(int handle);
void dos_close(int handle);
void dos_close_all();
// Which content a handle reads: two handles with the same number read the
// same bytes, and a file that changes gets a new number when it is next
// opened. 0 for a file read through a stream (large, or changed within the
// last second), which has no such number: it may change as it is read.
uint32_t dos_content_id(int handle);
// The position of the next byte as the file stands on disk, and a move back
// to a position taken before (LSEEK from the start). Only a file with a
// content id can move; dos_seek says false for any other.
long dos_tell(int handle);
bool dos_seek(int handle, long position);

// --- paths ------------------------------------------------------------------
// Path pieces, sized for Linux directories rather than DOS's 8.3 limits so a
// sysop's /home/bbs/node1 fits; every piece is cut to its buffer.
enum {
  DOS_MAX_PATH = 160,
  DOS_MAX_DRIVE = 3,    // "C:" and NUL
  DOS_MAX_DIR = 128,
  DOS_MAX_FNAME = 64,
  DOS_MAX_EXT = 16,
};

// Splits into drive ("C:" or ""), directory (up to and including the last
// separator), name and extension (from the last dot of the last component).
void dos_split_path(const char *path, char *drive, char *dir, char *name,
                    char *ext);
// Joins the four pieces, cut to DOS_MAX_PATH - 1 characters.
void dos_join_path(char *path, const char *drive, const char *dir,
                   const char *name, const char *ext);

// The Linux path for a DOS path: backslash or slash separate, a drive letter
// stands for the directory the host maps it to (the root by default), and
// each component matches a directory entry exactly or, failing that, without
// regard to case. false when the result would not fit.
bool dos_resolve(const char *dos_path, char *out, int out_size);

// Upper-cases a to z in place.
char *dos_strupr(char *text);

// --- clock, programs, exit, output -----------------------------------------
int32_t dos_time();

// Runs the command line through the command interpreter and waits.
int dos_system(const char *command);

// What a program run in a remote call talks to: the door's output and keys,
// as it registers them. Without them (a local session) a program has the
// sysop's terminal. unread gets at most DOS_PROGRAM_UNREAD_MAX bytes in all
// when a program ends: what its terminal held of the keys typed at it.
constexpr size_t DOS_PROGRAM_UNREAD_MAX = 96 * 1024;
// key's value for an extended key: this and the key's scan code.
constexpr int DOS_KEY_EXTENDED = 256;
struct DosProgramHooks {
  int port;   // the caller's COM port, 0..3
  bool ansi;  // the caller's terminal takes ANSI
  void (*output)(const uint8_t *bytes, size_t count);
  int (*key)();
  void (*unread)(const uint8_t *bytes, size_t count);
  bool (*over)();
  void (*begin)();  // a program is about to start; may be nullptr
  // What the host put on the caller's line itself: the local screen only.
  void (*show)(const uint8_t *bytes, size_t count);
  bool (*held)();   // the door's bytes still wait to reach the line
  void (*typed)();  // a caller's key reached the program past key
};
// nullptr: none (the program gets the sysop's terminal).
void dos_set_program_hooks(const DosProgramHooks *hooks);

using dos_exit_handler = void (*)();
// Registers a handler; the list runs last registered first. 0, or -1 full.
int dos_atexit(dos_exit_handler handler);
// Runs the exit list, closes every file, and ends the program with the code.
[[noreturn]] void dos_exit(int code);

// Prints text on standard output.
void dos_print(const char *text);
// Prints text on standard error (DOS handle 2).
void dos_print_error(const char *text);
// Whether standard error is the file standard output is.
bool dos_error_is_output();

void dos_reset();
