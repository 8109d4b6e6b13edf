// The test machine's outside world: a scripted caller line on each COM
// port, a scripted local keyboard and a virtual clock that idle advances.
//
// A script is a list of steps taken in order. Each step waits for its
// trigger (the door going idle, the virtual clock reaching a time, or the
// caller having received a number of bytes) and then acts (the caller sends
// bytes, the sysop presses a key, a modem line changes, a signal arrives).
// When the door idles with no step due, the clock moves on to the next
// timed step or by one second, so a three-minute time-out runs in
// microseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace testhost {

enum class Trigger { Idle, Time, Output };
enum class Action { CallerBytes, LocalKey, Carrier, Cts, Dsr, Signal, Mark };

struct Step {
  Trigger trigger;
  int32_t time;        // Trigger::Time: absolute virtual second
  size_t outputBytes;  // Trigger::Output: caller bytes received so far
  Action action;
  int port;            // COM index 0..3 for line actions
  std::string bytes;   // Action::CallerBytes
  int value;           // key code, line level (0/1) or signal number
};

constexpr int32_t START_CLOCK = 1000000;

// Power-on: all lines idle with carrier and CTS on, no script, clock at
// START_CLOCK.
void reset();

// The script, appended in order.
void add(const Step &step);
void caller_at_idle(const std::string &bytes, int port = 0);
void key_at_idle(int key);
void keys_at_idle(const std::string &keys);  // one step per character
void caller_at_time(int32_t time, const std::string &bytes, int port = 0);
void key_at_time(int32_t time, int key);
void carrier_at_idle(bool on, int port = 0);
void carrier_after_output(size_t bytes, bool on, int port = 0);
void cts_at_idle(bool on, int port = 0);
void signal_at_idle(int signal);

// Records what the sides had seen when the step fired (see marks()).
void mark_at_time(int32_t time);

// Wiring: a port that cannot be opened, a port whose output buffer holds at
// most n bytes before the line stops taking more (0: unbounded).
void set_port_missing(int port, bool missing);
void set_output_limit(int port, size_t n);
// Drains that many bytes of held output each idle (with an output limit).
void set_drain_per_idle(int port, size_t n);
void set_drive_root(char letter, const std::string &dir);
// What host_stdio_is_caller answers (false at power-on: the sysop's terminal).
void set_stdio_caller(bool caller);
// What host_local_console answers (true at power-on: a sysop is there).
void set_no_local_console(bool none);

// A program of a remote call as the test machine runs it in place of the
// command: host_run with a HostProgramCall carries its bytes through the
// call's hooks on the virtual clock, as the Linux host's bridge carries a
// real program's terminal.
struct ProgramWrite {
  int32_t at;         // virtual seconds after the program's start
  std::string bytes;  // what it writes then
};
struct ScriptedProgram {
  std::vector<ProgramWrite> writes;  // in order of time
  // Keys it reads, the first ones to come; later keys wait on its terminal
  // and go back to the door when it ends.
  size_t reads = 0;
  // When it ends, seconds after its start (after its last write); -1:
  // once it has read its keys and written all.
  int32_t endsAt = 0;
  int status = 0;  // its exit status
  // Its bytes carried at the host, as the Linux host carries a program's
  // terminal: onto the caller's line itself while the door holds none of
  // its own back and the line takes them (the local screen's copy through
  // show), through output otherwise; the caller's keys taken from the line
  // once key gives none (typed said).
  bool atHost = false;
};
// Every host_run of a remote call from now on runs this program.
void set_program(const ScriptedProgram &program);
// What the last scripted program did.
struct ProgramSeen {
  bool ran = false;
  std::vector<int> keys;  // read, in order (HOST_KEY_EXTENDED + scan for the sysop's)
  std::string unread;     // handed back to the door as it ended
  size_t writes = 0;      // writes made
  bool endedByCall = false;  // the call's end (its over hook) ended it
  int32_t endedAt = 0;       // the virtual clock then
};
const ProgramSeen &program_seen();

// What happened.
const std::string &caller_output(int port = 0);
const std::string &printed();
// What went to standard error.
const std::string &printed_errors();
bool line_opened(int port);
// What host_line_wire put behind the port ("" for nothing).
const std::string &wiring(int port);
// Whether host_line_utf8 made the port's caller a UTF-8 one.
bool line_utf8(int port);
// Whether the door said the call on the port is a local session.
bool line_local(int port);
// What the door told as its last program started, nullptr before any.
const HostCallFacts *call_facts();
// What the door wrote on standard error.
// Whether the door took its local screen off the terminal.
bool local_screen_off();
// The size the caller's line reports (a telnet window-size report); 0x0
// for none.
void set_line_size(int cols, int rows);
bool dtr(int port);
// Times the door dropped DTR on the line (each one hangs it up).
unsigned dtr_drops(int port);
bool rts(int port);
int32_t clock_now();
// Puts the virtual clock at a time, for a door reading it directly (not
// through a scripted wait).
void set_clock(int32_t time);
size_t steps_left();
const std::vector<std::string> &commands_run();
unsigned bell_count();

// What a Mark step saw: the virtual time, the bytes the caller on COM1 had
// received and the bells the local screen had sounded.
struct MarkSeen {
  int32_t time;
  size_t callerBytes;
  unsigned bells;
};
const std::vector<MarkSeen> &marks();

// What the door said of its call (the call log's record): the caller, the
// last menu, and the first end it gave ("" when none).
int call_node();
const std::string &call_caller();
const std::string &call_menu();
// What the door said the caller was in, in order (a program's name,
// "menu" when it ended, "chat", "chat over"), the second their time runs out, and where the caller's cursor was
// at the last show (-1 before any).
const std::vector<std::string> &call_doing();
int32_t call_end_time();
int caller_cursor_row();
int caller_cursor_col();
const std::string &call_end();
// The moments noted for a recording (host_call_mark), in order.
const std::vector<std::string> &call_marks();

// Called by host_exit before the process ends; the scenario harness and
// the fuzz targets jump back from it to run the next door.
using ExitHook = void (*)(int code);
void set_exit_hook(ExitHook hook);

// Virtual time beyond which a run is stopped as runaway (exit code 250).
constexpr int32_t RUNAWAY_SECONDS = 48 * 3600;

}  // namespace testhost
