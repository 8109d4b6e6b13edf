// What the door tells the board's side about its call: who is on, where
// they are, and how the call ended. Not a DOS service: the board keeps a
// call log and lists its nodes from these.
#pragma once

#include <cstddef>
#include <cstdint>

// The node the call is on, once the drop file is read: the command line's,
// else the board's environment's, else the drop file's.
void call_note_node(int number);
// The drop file read for the call (its path as opened), for the programs
// the door runs.
void call_note_drop_file(const char *path);
// The caller's name, once known.
void call_note_caller(const char *name);
// The menu the caller is in now.
void call_note_menu(const char *name);
// The sysop's chat begins (true) or ends; the programs the door runs are
// noted by the machine itself.
void call_note_chat(bool on);
// The clock's second at which the caller's time runs out.
void call_note_end_time(int32_t second);
// What the door knows of its call as a program starts (the caller, ANSI,
// the speed, the seconds left now), for the drop files the program gets.
void call_note_program(const char *name, bool ansi, uint16_t speed, int32_t secondsLeft);
// Start-up has found the caller on standard input and output: what the door
// says on standard error must not reach the caller there.
void call_note_caller_on_stdio();
// A moment of the call the sysop may want to find again in its recording:
// "menu MAIN", "display NEWS", "page BULLETIN.TXT", "chat", "chat ends".
void call_note_mark(const char *what);
// The caller's screen size as the drop file gives it.
void call_note_size(int cols, int rows);
// The board wants no local display, or the caller is on the terminal.
void call_note_no_local_screen();
// Text the board wrote in UTF-8 (a caller's name) as the PC's characters,
// '?' for what it has no glyph for or what is malformed.
void call_note_text_from_utf8(const char *text, char *out, size_t size);
// How the call is ending ("quit", "lost carrier", "idle time-out", "OFF",
// "start-up failure: <message>: <reason>", "menu file missing: NAME.MNU",
// ...). The first end noted stands.
void call_note_end(const char *how);
