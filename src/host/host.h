// The seam between the emulated PC and the world outside it.
//
// The machine (src/machine) reaches the caller's lines, the sysop's screen
// and keyboard, the clock, signals and programs through these alone. Files
// are the one exception: its DOS file services open and list them with the
// C++ standard library (std::fopen, std::filesystem), under the directory
// that host_drive_root gives for the drive letter, alike on both backends.
// Two backends implement these, chosen at link time: host/linux (the real
// caller line, the sysop's terminal, the wall clock) and host/test (a
// scripted line and keyboard on a virtual clock). No code outside host/
// includes a Linux header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- lifetime -------------------------------------------------------------

// Reads the wiring (PELLORA_COM1..4, PELLORA_SCREEN, PELLORA_DRIVE_x),
// sets up signal handling and the local screen. Called once, before the door.
void host_start();

// A tool run of the binary (--check): the drive letters are read and the
// current directory becomes dir (nullptr: stays); no line, screen or
// signal is touched. false, with a one-line reason on standard error, when
// dir cannot be entered.
bool host_start_tool(const char *dir);

// The caller on every line speaks UTF-8, whatever PELLORA_COMn says
// (--utf8). Called before host_start.
void host_set_utf8_callers();

// Ends the process with the code: flushes every line, puts the sysop's
// terminal and any serial device back as found. The machine has already run
// the door's exit list.
[[noreturn]] void host_exit(int code);

// A terminating signal (SIGHUP, SIGTERM, SIGINT) taken since the last call:
// its number, else 0.
int host_signal_taken();

// Whether a terminating signal was taken long enough ago that the program
// should have ended by now (half a second; one second on the test clock).
bool host_hang_up_overdue();

// Whether a terminating signal has arrived: set by the signal's handler and
// never cleared again. While false, host_signal_taken is 0 and
// host_hang_up_overdue false, so a machine entry asks this one flag instead
// of calling out to both at every port access.
bool host_signal_seen();

// --- clock ----------------------------------------------------------------

// Calendar seconds.
int32_t host_clock();

// --- idle -----------------------------------------------------------------

// Sleeps until a line or the keyboard has input, a line that has output
// waiting can take it, a signal arrives, or the clock reads at least
// until_second. Flushes line output and repaints the local screen first.
// May return early; callers loop.
void host_wait(int32_t until_second);

// --- lines: what stands behind COM1..COM4 (port 0..3) ---------------------

// Opens the line wired to the port if it is not open yet (a tcp-listen line
// waits here for its caller). false when it cannot be opened;
// host_line_trouble then says why.
bool host_line_open(int port);
// Why the last line failed to open ("COM1: tcp:HOST:PORT: nobody answered
// ..."), "" when none has; the door says it with its own message.
const char *host_line_trouble();

// Puts a line behind the port (0..3, or -1 for every port) instead of what
// PELLORA_COMn says, for a caller's line that the command line or the drop
// file names. The setting is PELLORA_COMn's. An fd:N must be open, none of
// the door's own, and of the kind needed; an fd:N without ,raw or ,telnet
// is raw under a board that sets SBBSNODE (its sockets carry no telnet).
// Called before host_start or before the port's line opens. false with one
// line in why.
enum class LineNeed : uint8_t { Any, Socket, Terminal };
bool host_line_wire(int port, const char *setting, LineNeed need, char *why,
                    int size);

// Telnet on (1) or off (0) on every line whatever its setting says, or -1
// for each line's own.
void host_line_telnet(int on);

// Whether standard input and output can be a caller's line rather than the
// sysop's: no local screen is shown on the terminal, and standard input is
// a terminal or a socket. Asked once the drop file is read.
bool host_stdio_is_caller();

// Start-up has found the caller on standard input and output (a failure
// is about to be said): standard error, when it is that terminal or
// socket, goes to the call log's channel from now on.
void host_caller_on_stdio();

// Whether the line behind the port (0..3) is standard input and output, as
// wired now (PELLORA_COMn, the command line or a DOOR32.SYS handle).
bool host_line_is_stdio(int port);

// Whether a local session has anyone to take it: the local screen shows on
// the door's terminal, or standard input is a terminal.
bool host_local_console();

// Next received byte, or -1 when none is waiting.
int host_line_getc(int port);

// What host_line_put did with a byte.
enum class HostPut : uint8_t {
  Full,   // the output buffer has no room: the byte was not taken
  Taken,  // queued for the caller (or dropped: nobody is there)
  // Queued, and the line may have changed meanwhile (a flush can find the
  // caller gone; on the test line a scripted step fired), so its input and
  // modem lines are worth a look. A byte that only joined the buffer
  // changes neither.
  Moved,
};

// One byte for the caller when the line takes another (its output buffer
// has room); flushed at idle, when the buffer is large, before a program
// runs and at exit. The usual byte only joins the buffer and is Taken; the
// host keeps that case first and short, as it is every byte shown.
HostPut host_line_put(int port, uint8_t byte);

// The caller on the port (-1: every port) speaks UTF-8, as ,utf8 in its
// setting says; for a line not open yet (a drop file says so).
void host_line_utf8(int port);

// The call on the port (0..3) is a local session (the drop file's speed is
// 0): its line is never opened, whatever stands behind the port, so the
// driver finds a chip with nothing on its far side and the door's terminal
// stays the sysop's. Before the port's line opens.
void host_line_local(int port);

// Modem status lines as the caller's side presents them.
struct HostModemLines {
  bool dcd;  // the connection is up
  bool cts;  // the line takes output
  bool dsr;
  bool ri;
};
HostModemLines host_line_status(int port);

// Modem control lines from the UART. Dropping DTR hangs the line up.
void host_line_control(int port, bool dtr, bool rts);

// --- local keyboard -------------------------------------------------------

// Next key from the sysop's keyboard: 1..255 for a character (Ctrl-C is 3),
// 0x100 | scan code for an extended key (F10 is 0x100 | 68), -1 for none.
int host_key_read();

// --- local screen ---------------------------------------------------------

// Shows the 80x25 page (cells: character | attribute << 8) and the hardware
// cursor on the sysop's screen, repainting only what changed.
void host_screen_show(const uint16_t *cells, int cursor_row, int cursor_col);

// Where the caller's terminal has its cursor on that page (row, column),
// as the door's own text and a program's output left it: what the sysop's
// viewers show (the local screen shows the hardware cursor). Given before
// each host_screen_show.
void host_caller_cursor(int row, int col);

// Sounds the local bell.
void host_screen_bell();

// The board wants no local display for this call (or the caller is on the
// terminal): the screen leaves the door's terminal for good, put back as
// found, and is published for --attach as a headless door's is.
void host_screen_local_off();

// Clears the sysop's whole screen now (the DOS clear before a program runs).
void host_screen_clear();

// --- programs -------------------------------------------------------------

// What a program's terminal and the door's carrying of it can hold of the
// keys typed at a program that reads none: the terminal's line and the
// kernel's buffers behind it (64 KiB at most) and the 8 KiB held back for it.
constexpr size_t HOST_PROGRAM_UNREAD_MAX = 96 * 1024;
constexpr int HOST_KEY_EXTENDED = 256;

// What a program run from the menu talks to in a remote call: the caller's
// line and the sysop's keyboard as the door carries them.
struct HostProgramCall {
  int port;    // the caller's line, 0..3
  bool ansi;   // the caller's terminal takes ANSI (TERM=ansi, else dumb)
  // What the program wrote, shown as the door's own output: the caller's
  // line, the local screen and its viewers. May wait while the caller takes
  // nothing, which holds the program back.
  void (*output)(const uint8_t *bytes, size_t count);
  // The next key typed for the program, by the caller or the sysop: 0..255,
  // HOST_KEY_EXTENDED + a PC scan code for the sysop's extended key (an
  // arrow, F1), -1 when none waits.
  int (*key)();
  // Keys the program left unread when it ended, in order: the door takes
  // them before anything typed later. At most HOST_PROGRAM_UNREAD_MAX bytes
  // in all.
  void (*unread)(const uint8_t *bytes, size_t count);
  // The call is over (the carrier went): the program ends with it.
  bool (*over)();
  // Before the wait sleeps: the local screen is brought up to date.
  void (*settle)();
  // What the program wrote that the host has put on the caller's line
  // itself: shown on the local screen only (and its viewers), as output
  // shows it.
  void (*show)(const uint8_t *bytes, size_t count);
  // Whether the door's own bytes still wait to reach the caller's line:
  // until they have, the program's go through output, behind them.
  bool (*held)();
  // A key of the caller's has reached the program from the line itself,
  // not through key: the program is not idle.
  void (*typed)();
};

// Runs a command line through /bin/sh -c in the current directory and waits
// for it. Returns the exit status, -1 when it could not run or was ended by
// the call's end. call nullptr (a local session): the sysop's terminal is
// handed to the program meanwhile. Otherwise the program runs on a terminal
// of its own whose bytes the door carries to and from the caller (call's
// hooks), or, with host_set_run_direct, on the caller's line itself.
int host_run(const char *command, const HostProgramCall *call);

// --run-direct: a program of a remote call gets the caller's line itself
// (a socket as its standard input, output and error and at the board's
// descriptor number; the board's terminal in the modes found at start).
void host_set_run_direct(bool on);

// The drop file the door read, for the environment of the programs it runs
// (PELLORA_DROPFILE); nullptr or never called: none.
void host_set_drop_file(const char *path);

// What the door knows of its call as it starts a program. host_run writes
// the drop files a door reads (DOOR.SYS, DOOR32.SYS, CHAIN.TXT,
// DORINFO1.DEF, BBSDEV.DRP) from these into a directory of the call's own,
// with the node, the caller's size and encoding the host knows, and names
// it to the program (PELLORA_DROPDIR); the directory goes with the call.
struct HostCallFacts {
  const char *callerName;  // CP437, as the door shows it
  bool ansi;
  uint16_t speed;          // the caller's speed as the door has it
  int32_t secondsLeft;     // the board's time less what the door has used
};
void host_call_facts(const HostCallFacts &facts);

// --- files and output -----------------------------------------------------

// The directory that a DOS drive letter (A..Z, upper case) stands for.
const char *host_drive_root(char letter);

// A count that moves whenever the world outside may have changed under the
// program: the machine waited, a program ran, the sysop typed a key. While
// it stands still, every byte and key the program takes arrived before any
// file it looked at last could have changed.
unsigned host_outside_moves();

// What tells one version of a file from another: the same stamp means the
// same file with the same content, as far as the file system says.
struct HostFileStamp {
  uint64_t device, inode, size;
  int64_t modifiedNs, changedNs;
  bool regular;    // a regular file (after following symbolic links)
  bool directory;
  // Last changed over a second ago. File times move in clock ticks, so a
  // change made within the tick of the one before could leave the stamp as
  // it was; only a settled stamp tells a later change for certain.
  bool settled;
};
bool operator==(const HostFileStamp &a, const HostFileStamp &b);

// The stamp of what the path names; false when nothing is there.
bool host_file_stamp(const char *path, HostFileStamp *stamp);

// Opens a regular file for reading; a FIFO, a device, a directory or a
// socket is treated as missing, and the open never blocks on one. The
// stamp is that of the file opened. nullptr on failure.
FILE *host_open_regular(const char *path, HostFileStamp *stamp);

// Why the path cannot be opened as a regular file for reading, as one short
// text: the system's error, or what it is instead ("a directory", "a FIFO",
// "a device", "a socket"). "" when it can be.
void host_path_trouble(const char *path, char *out, int size);
// What stands at the path when it is no regular file ("a directory", "a
// FIFO", "a device", "a socket"), or nullptr (a regular file, or nothing).
const char *host_path_kind(const char *path);
// The path from the root: a relative one joined to the working directory.
void host_full_path(const char *path, char *out, int size);

// Writes text on standard output (shown after the local screen closes when
// the screen is on the same terminal).
void host_print(const char *text);
// Writes text on standard error, for the sysop: never the caller's screen.
void host_print_error(const char *text);
// Whether standard error is the same file as standard output (a board's
// pseudo-terminal on all three): when the caller is there, a note for the
// sysop on standard error would reach the caller.
bool host_error_is_output();

// A board's UTF-8 text as the PC's characters (CP437), cut to size - 1
// bytes: a character the PC has no glyph for and a malformed sequence are
// each a '?', so nothing the board wrote reaches a terminal raw.
void host_text_from_utf8(const char *text, char *out, size_t size);

// --- the call's record: what the board's side keeps of a call -------------

// What the door says of its call, for the call log and the node list: the
// caller's name once the drop file is read, the menu the caller is in, and
// how the call ends ("quit", "idle time-out", ...). The first end given
// stands; a terminating signal taken before it is the end instead.
void host_call_caller(const char *name);
void host_call_menu(const char *name);
void host_call_end(const char *how);
// What the caller is in besides a menu: a program (its name while it runs,
// nullptr once it has ended) and the sysop's chat (which may come during a
// program).
void host_call_program(const char *name);
void host_call_chat(bool on);
// The clock's second (host_clock) at which the caller's time runs out, once
// the clock starts and again when a chat gives time back.
void host_call_end_time(int32_t second);

// A moment of the call for its recording (a menu entered, a screen or a
// file shown, the sysop's chat); the same moment noted twice running is
// kept once.
void host_call_mark(const char *what);

// The caller's screen size as the drop file gives it (columns, rows, each
// 1..65535); it stands over what the line reports.
void host_call_size(int cols, int rows);

// The caller's terminal size: the drop file's, else the last telnet
// window-size report, else the board's pseudo-terminal's on a standard-I/O
// line, else 80x25. generation goes up whenever the size changes, so a
// caller of this can tell a new size from the one it last saw. The door's
// own screens stay 80x25; this is what a program run from the menu gets.
void host_caller_size(int *cols, int *rows, unsigned *generation);

// --- the sysop's tools for a board of many nodes --------------------------

// --record DIR (and --record-keys): each call is recorded in DIR, the keys
// typed too when keys is set. Before host_start; PELLORA_RECORD and
// PELLORA_RECORD_KEYS say the same when it is not called.
void host_set_recording(const char *dir, bool keys);

// This node's number (else SBBSNNUM, else TASK, else 1; before the first
// wait, which names the attach socket after it) and where the call log goes
// (a file, "-" for standard error, "none"; nullptr for PELLORA.LOG in the
// door's directory; before host_start).
void host_set_node(int number);
void host_set_call_log(const char *where);

// `pellora --attach [N|PATH]`: shows a headless node's screen on this
// terminal and drives its keyboard until Ctrl-]. nullptr: the only node
// running. Returns the exit code.
int host_attach(const char *target);

// `pellora --nodes`: one line for each node that answers on its socket.
int host_list_nodes();
