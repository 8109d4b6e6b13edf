// The door's command line: what the board says about the call beyond the
// drop file (where the drop file is, the node, the caller's line). It is
// parsed before anything is shown; a mistake is one line naming the option.
//
// Adding an option: a field in DoorOptionsRecord, its first value in
// options_reset, a row in optionTable (options.cpp) with the function that
// stores its value. The row gives --help its line; long options take
// --opt=VALUE; a repeated option is refused by the parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/exit_codes.h"

enum : size_t {
  OPTIONS_TEXT_SIZE = 160,   // a path or a line setting and its terminator
  OPTIONS_ERROR_SIZE = 256,  // one line naming the option and what is wrong
  OPTIONS_HELP_SIZE = 4096,
  OPTIONS_GUEST_SIZE = 50,   // a caller's name as the call record holds it
};

// A guest's time when --minutes is not given, and the most it may be (the
// door caps any caller's time at a day).
enum : int32_t { GUEST_MINUTES = 60, GUEST_MINUTES_MAX = 1440 };
// The longest --program-idle bound: a day.
enum : int32_t { PROGRAM_IDLE_MAX = 86400 };

// The speed a remote caller is taken to have when the drop file says 0 but
// the command line or a DOOR32.SYS handle names the caller's line (boards
// write 0 for a telnet node): any speed but 0 means remote.
enum : uint16_t { REMOTE_BAUD = 38400 };

struct DoorOptionsRecord {
  char dropPath[OPTIONS_TEXT_SIZE];    // -D: a drop file or its directory
  int32_t node;                        // -N: 1.., 0 when not given
  int32_t socketFd = -1;               // -H: the caller's socket, -1 when not given
  char line[OPTIONS_TEXT_SIZE];        // --line: a line setting
  int8_t telnet = -1;                  // --telnet 1, --raw 0, -1 not given
  char configPath[OPTIONS_TEXT_SIZE];  // -c: instead of PELLORA.CFG
  bool utf8;  // --utf8: every line's caller speaks UTF-8
  bool runDirect;  // --run-direct: a program gets the caller's line itself
  bool check;                          // --check: the menu checker instead of a call
  char checkDir[OPTIONS_TEXT_SIZE];    // its board directory, "" for the current one
  bool attach;                         // --attach: the viewer instead of a call
  char attachTo[OPTIONS_TEXT_SIZE];    // a node number or socket path, "" for the only one
  bool nodes;                          // --nodes: list the nodes running and end
  char web[OPTIONS_TEXT_SIZE];         // --web: [ADDR:]PORT or unix:PATH, "" when not given
  char webDir[OPTIONS_TEXT_SIZE];      // --web-dir: the nodes' sockets, "" for the usual place
  bool webPublic;                      // --web-public: may listen beyond loopback
  bool webKeys;                        // --web-keys: node pages take the sysop's keys
  char logTo[OPTIONS_TEXT_SIZE];       // --log: a file, "-" or "none"; "" for the default
  char record[OPTIONS_TEXT_SIZE];      // --record: the directory calls are recorded in
  bool recordKeys;                     // --record-keys: the caller's keys are recorded too
  char play[OPTIONS_TEXT_SIZE];        // --play: a recording to play, "" when not given
  char guest[OPTIONS_GUEST_SIZE];      // --guest: the caller's name, no drop file read
  int32_t minutes;                     // --minutes: the guest's time, 0 when not given
  bool enforceTime;                    // --enforce-time: the call ends when the time is up
  int32_t programIdle;                 // --program-idle: seconds, 0 when not given
  bool help;
  bool version;
  int32_t dropNode;  // not an option: the drop file's node, 0 when it names none
};
// Read by every module; written only by the parser below and, for
// dropNode, by options_set_drop_node.
extern const DoorOptionsRecord &DoorOptions;
// The node DOOR32.SYS names (line 11), 0 for none: the drop file's reader
// hands it over here.
void options_set_drop_node(int32_t node);
// The drop file's node line held text, not a number: where and what
// ("PATH line 4 is \"three\""), for options_node_trouble.
void options_set_drop_node_note(const char *note);

// Every field back to "not given": the door with no arguments.
void options_reset();

// Reads argv[1..argc-1] into DoorOptions. false when something is wrong;
// error then holds one line (no newline) naming the option.
bool options_parse(int argc, const char *const *argv, char *error, size_t size);

// The --help text, one option a line, ending in a newline.
void options_help(char *out, size_t size);

// One row of the option table as --help shows it; the manual's entry for
// the option begins with its help text.
struct OptionDoc {
  const char *shortName;  // "-D", or nullptr
  const char *longName;   // "--dropfile"
  const char *valueName;  // "PATH", or nullptr
  const char *help;
};
// Row i of the table; false past the last.
bool options_doc(size_t i, OptionDoc *out);

// The --version line, ending in a newline.
const char *options_version();

// Whether the command line chose the caller's line (-H or --line): such a
// caller is remote whatever port and speed the drop file names.
bool options_line_given();

// The guest's minutes: --minutes, else GUEST_MINUTES.
int32_t options_guest_minutes();

// The node: -N, else SBBSNNUM, else TASK from the environment, else the
// drop file's (DOOR.SYS line 4, DOOR32.SYS line 11, the DORINFO file's
// number), else 1.
int32_t options_node();

// Whether a source options_node consulted held something other than a node
// number (SBBSNNUM=abc, TASK=x7, DOOR.SYS line 4 "three"); out then says
// which and what, e.g. SBBSNNUM is "abc". A source after the one that gave
// the node is never consulted and never named.
bool options_node_trouble(char *out, size_t size);
