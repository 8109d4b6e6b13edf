// The test backend of host.h: scripted lines and keys on a virtual clock.
#include "host/test/test_host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "host/host.h"
#include "host/linux/text/utf8.h"

namespace testhost {
namespace {

struct Line {
  bool missing = false;
  bool opened = false;
  bool dcd = true;
  bool cts = true;
  bool dsr = true;
  bool dtr = false;
  bool rts = true;  // the board hands the port over with RTS up
  unsigned dtrDrops = 0;
  size_t outputLimit = 0;  // 0: the line always takes output
  size_t drainPerIdle = 0;
  size_t held = 0;         // bytes the caller has not read yet
  std::deque<uint8_t> input;
  std::string output;
  std::string wiring;  // what host_line_wire put behind the port
  bool utf8 = false;   // host_line_utf8 was called for the port
  bool local = false;  // host_line_local was called for the port
};

struct State {
  Line lines[4];
  std::deque<int> keys;
  std::vector<Step> script;
  size_t next = 0;
  int32_t clock = START_CLOCK;
  int signal = 0;
  int32_t signalTakenAt = 0;  // 0: none taken
  std::string printed;
  std::vector<std::string> commands;
  unsigned bells = 0;
  std::map<char, std::string> drives;
  ExitHook exitHook = nullptr;
  std::vector<MarkSeen> marks;
  std::string callCaller, callMenu, callEnd;
  std::vector<std::string> callMarks;  // host_call_mark, twice running kept once
  int callNode = 0;
  bool stdioCaller = false;
  bool noLocalConsole = false;
  std::string printedErrors;
  bool localScreenOff = false;
  int dropCols = 0, dropRows = 0;  // host_call_size; 0: not given
  // A program carried at the host runs: the lines give the machine no
  // byte, the program takes the caller's itself.
  bool linesToProgram = false;
  HostCallFacts facts{};           // the last host_call_facts
  std::string factsName;
  int factsGiven = 0;
  int lineCols = 0, lineRows = 0;  // set_line_size; 0: not given
  int shownCols = 80, shownRows = 25;
  unsigned sizeGeneration = 0;
  std::vector<std::string> callDoing;  // the programs' names, "menu", "chat", "chat over"
  int32_t callEndTime = 0;
  int callerCursorRow = -1, callerCursorCol = -1;
  bool programSet = false;
  ScriptedProgram program;
  ProgramSeen programSeen;
};

State state;
// Set by a scripted signal, cleared only by reset (see host_signal_seen).
volatile std::sig_atomic_t signalSeen;

void act(const Step &step) {
  Line &line = state.lines[step.port & 3];
  switch (step.action) {
    case Action::CallerBytes:
      for (unsigned char c : step.bytes) line.input.push_back(c);
      break;
    case Action::LocalKey:
      state.keys.push_back(step.value);
      break;
    case Action::Carrier:
      line.dcd = step.value != 0;
      break;
    case Action::Cts:
      line.cts = step.value != 0;
      break;
    case Action::Dsr:
      line.dsr = step.value != 0;
      break;
    case Action::Signal:
      state.signal = step.value;
      signalSeen = 1;
      break;
    case Action::Mark:
      state.marks.push_back(
          MarkSeen{state.clock, state.lines[0].output.size(), state.bells});
      break;
  }
}

bool due(const Step &step, bool idle) {
  switch (step.trigger) {
    case Trigger::Idle:
      return idle;
    case Trigger::Time:
      return state.clock >= step.time;
    case Trigger::Output:
      return state.lines[step.port & 3].output.size() >= step.outputBytes;
  }
  return false;
}

// Fires the steps that are due now, in order; true when any fired.
bool fire(bool idle) {
  bool fired = false;
  while (state.next < state.script.size() &&
         due(state.script[state.next], idle && !fired)) {
    act(state.script[state.next++]);
    fired = true;
  }
  return fired;
}

Step line_step(Trigger trigger, Action action, int port) {
  Step step{};
  step.trigger = trigger;
  step.action = action;
  step.port = port;
  return step;
}

}  // namespace

void reset() {
  ExitHook hook = state.exitHook;
  signalSeen = 0;
  state = State{};
  state.exitHook = hook;
}

void add(const Step &step) { state.script.push_back(step); }

void caller_at_idle(const std::string &bytes, int port) {
  Step step = line_step(Trigger::Idle, Action::CallerBytes, port);
  step.bytes = bytes;
  add(step);
}

void key_at_idle(int key) {
  Step step = line_step(Trigger::Idle, Action::LocalKey, 0);
  step.value = key;
  add(step);
}

void keys_at_idle(const std::string &keys) {
  for (unsigned char c : keys) key_at_idle(c);
}

void caller_at_time(int32_t time, const std::string &bytes, int port) {
  Step step = line_step(Trigger::Time, Action::CallerBytes, port);
  step.time = time;
  step.bytes = bytes;
  add(step);
}

void key_at_time(int32_t time, int key) {
  Step step = line_step(Trigger::Time, Action::LocalKey, 0);
  step.time = time;
  step.value = key;
  add(step);
}

void carrier_at_idle(bool on, int port) {
  Step step = line_step(Trigger::Idle, Action::Carrier, port);
  step.value = on;
  add(step);
}

void carrier_after_output(size_t bytes, bool on, int port) {
  Step step = line_step(Trigger::Output, Action::Carrier, port);
  step.outputBytes = bytes;
  step.value = on;
  add(step);
}

void cts_at_idle(bool on, int port) {
  Step step = line_step(Trigger::Idle, Action::Cts, port);
  step.value = on;
  add(step);
}

void mark_at_time(int32_t time) {
  Step step = line_step(Trigger::Time, Action::Mark, 0);
  step.time = time;
  add(step);
}

void signal_at_idle(int signal) {
  Step step = line_step(Trigger::Idle, Action::Signal, 0);
  step.value = signal;
  add(step);
}

void set_port_missing(int port, bool missing) {
  state.lines[port & 3].missing = missing;
}
void set_output_limit(int port, size_t n) { state.lines[port & 3].outputLimit = n; }
void set_drain_per_idle(int port, size_t n) {
  state.lines[port & 3].drainPerIdle = n;
}
void set_stdio_caller(bool caller) { state.stdioCaller = caller; }
void set_no_local_console(bool none) { state.noLocalConsole = none; }
const std::string &printed_errors() { return state.printedErrors; }

void set_drive_root(char letter, const std::string &dir) {
  state.drives[letter] = dir;
}

const std::string &caller_output(int port) { return state.lines[port & 3].output; }
const std::string &printed() { return state.printed; }
bool line_opened(int port) { return state.lines[port & 3].opened; }
const std::string &wiring(int port) { return state.lines[port & 3].wiring; }
bool line_utf8(int port) { return state.lines[port & 3].utf8; }
bool line_local(int port) { return state.lines[port & 3].local; }
bool local_screen_off() { return state.localScreenOff; }
void set_line_size(int cols, int rows) {
  state.lineCols = cols;
  state.lineRows = rows;
}
bool dtr(int port) { return state.lines[port & 3].dtr; }
unsigned dtr_drops(int port) { return state.lines[port & 3].dtrDrops; }
bool rts(int port) { return state.lines[port & 3].rts; }
int32_t clock_now() { return state.clock; }
void set_clock(int32_t time) { state.clock = time; }
size_t steps_left() { return state.script.size() - state.next; }
const std::vector<std::string> &commands_run() { return state.commands; }
unsigned bell_count() { return state.bells; }
const std::vector<MarkSeen> &marks() { return state.marks; }
int call_node() { return state.callNode; }
const std::string &call_caller() { return state.callCaller; }
const std::string &call_menu() { return state.callMenu; }
const std::vector<std::string> &call_doing() { return state.callDoing; }
int32_t call_end_time() { return state.callEndTime; }
int caller_cursor_row() { return state.callerCursorRow; }
int caller_cursor_col() { return state.callerCursorCol; }
const std::string &call_end() { return state.callEnd; }
const std::vector<std::string> &call_marks() { return state.callMarks; }
void set_exit_hook(ExitHook hook) { state.exitHook = hook; }
void set_program(const ScriptedProgram &program) {
  state.program = program;
  state.programSet = true;
}
const ProgramSeen &program_seen() { return state.programSeen; }

}  // namespace testhost

using namespace testhost;

static unsigned outsideMoves;

unsigned host_outside_moves() { return outsideMoves; }

void host_start() {}

void host_exit(int code) {
  if (state.exitHook) state.exitHook(code);
  _exit(code);
}

bool host_signal_seen() { return signalSeen != 0; }

int host_signal_taken() {
  int signal = state.signal;
  state.signal = 0;
  if (signal) {
    for (auto &line : state.lines) line.dcd = false;
    if (state.signalTakenAt == 0) state.signalTakenAt = state.clock;
  }
  return signal;
}

bool host_hang_up_overdue() {
  return state.signalTakenAt != 0 && state.clock - state.signalTakenAt >= 1;
}

int32_t host_clock() { return state.clock; }

void host_wait(int32_t until_second) {
  outsideMoves++;
  for (auto &line : state.lines) {
    size_t n = line.drainPerIdle < line.held ? line.drainPerIdle : line.held;
    line.held -= n;
  }
  if (fire(true)) return;
  if (state.clock - START_CLOCK > RUNAWAY_SECONDS) host_exit(250);
  int32_t target = until_second;
  if (state.next < state.script.size()) {
    const Step &step = state.script[state.next];
    if (step.trigger == Trigger::Time && step.time < target) target = step.time;
  }
  if (target > state.clock) state.clock = target;
  fire(false);
}

// A write of a program carried at the host: what the line takes goes onto
// it here, byte by byte as host_line_put would take each, and to the local
// screen; the rest, and all of it while the door's own bytes wait, through
// the door's output.
static void scripted_program_send(const HostProgramCall &call, const std::string &bytes) {
  const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data());
  size_t put = 0;
  if (!call.held()) {
    Line &line = state.lines[call.port & 3];
    for (; put < bytes.size() && !(line.outputLimit && line.held >= line.outputLimit); put++) {
      if (line.dcd) {
        line.output.push_back(bytes[put]);
        if (line.outputLimit) line.held++;
      }
      fire(false);
    }
  }
  if (put) call.show(data, put);
  if (put < bytes.size()) call.output(data + put, bytes.size() - put);
}

// The caller's keys a program carried at the host takes from the line.
static void scripted_program_line_keys(const HostProgramCall &call, ProgramSeen &seen) {
  Line &line = state.lines[call.port & 3];
  bool typed = false;
  while (line.dcd && line.rts && !line.input.empty() &&
         seen.unread.size() < HOST_PROGRAM_UNREAD_MAX) {
    int key = line.input.front();
    line.input.pop_front();
    typed = true;
    if (seen.keys.size() < state.program.reads)
      seen.keys.push_back(key);
    else
      seen.unread.push_back(char(key));
  }
  if (typed) call.typed();
}

// The scripted program's run: each turn takes the door's keys, asks
// whether the call is over, makes the writes that are due, and idles as
// the door's wait does until the program's next moment (or a second on,
// while it waits for keys). What it leaves unread goes back as it ends.
static int scripted_program_turns(const HostProgramCall &call) {
  const ScriptedProgram &program = state.program;
  ProgramSeen &seen = state.programSeen;
  seen = ProgramSeen{};
  seen.ran = true;
  int32_t start = state.clock;
  for (;;) {
    for (int key; seen.unread.size() < HOST_PROGRAM_UNREAD_MAX && (key = call.key()) >= 0;) {
      if (seen.keys.size() < program.reads)
        seen.keys.push_back(key);
      else if (key < HOST_KEY_EXTENDED)
        seen.unread.push_back(char(key));
    }
    if (program.atHost) scripted_program_line_keys(call, seen);
    if (call.over()) {
      seen.endedByCall = true;
      seen.endedAt = state.clock;
      return -1;
    }
    int32_t age = state.clock - start;
    while (seen.writes < program.writes.size() && program.writes[seen.writes].at <= age) {
      const std::string &bytes = program.writes[seen.writes++].bytes;
      if (program.atHost)
        scripted_program_send(call, bytes);
      else
        call.output(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    bool written = seen.writes == program.writes.size();
    bool keysRead = seen.keys.size() >= program.reads;
    if (written && (program.endsAt < 0 ? keysRead : age >= program.endsAt)) break;
    int32_t next = state.clock + 1;
    if (!written) next = start + program.writes[seen.writes].at;
    else if (program.endsAt >= 0) next = start + program.endsAt;
    if (next <= state.clock) next = state.clock + 1;
    call.settle();
    host_wait(next);
  }
  seen.endedAt = state.clock;
  call.unread(reinterpret_cast<const uint8_t *>(seen.unread.data()), seen.unread.size());
  return program.status;
}

static int scripted_program_run(const HostProgramCall &call) {
  state.linesToProgram = state.program.atHost;
  int status = scripted_program_turns(call);
  state.linesToProgram = false;
  return status;
}

// The scripted line stays what it is; the wiring is only recorded, and a
// setting starting with "bad" is refused so a test can take that path.
bool host_line_wire(int port, const char *setting, LineNeed, char *why, int size) {
  if (std::strncmp(setting, "bad", 3) == 0) {
    std::snprintf(why, size_t(size), "%s: refused", setting);
    return false;
  }
  for (int p = 0; p < 4; p++)
    if (port < 0 || p == port) state.lines[p].wiring = setting;
  return true;
}

// The scripted lines carry bytes as they are: no telnet to choose.
void host_line_telnet(int) {}

bool host_stdio_is_caller() { return state.stdioCaller; }

bool host_line_is_stdio(int port) { return state.lines[port & 3].wiring == "stdio"; }

bool host_local_console() { return !state.noLocalConsole; }
void host_caller_on_stdio() {}

const char *host_line_trouble() { return ""; }

bool host_line_open(int port) {
  Line &line = state.lines[port & 3];
  if (line.missing) return false;
  line.opened = true;
  return true;
}

int host_line_getc(int port) {
  Line &line = state.lines[port & 3];
  if (!line.opened || !line.dcd || !line.rts || line.input.empty() || state.linesToProgram)
    return -1;
  int c = line.input.front();
  line.input.pop_front();
  return c;
}

HostPut host_line_put(int port, uint8_t byte) {
  Line &line = state.lines[port & 3];
  if (line.outputLimit && line.held >= line.outputLimit) return HostPut::Full;
  if (!line.dcd) return HostPut::Taken;  // nobody is there to receive it
  line.output.push_back(char(byte));
  if (line.outputLimit) line.held++;
  return fire(false) ? HostPut::Moved : HostPut::Taken;
}

HostModemLines host_line_status(int port) {
  Line &line = state.lines[port & 3];
  if (!line.opened) return HostModemLines{};
  return HostModemLines{line.dcd, line.cts, line.dsr, false};
}

void host_line_control(int port, bool dtr, bool rts) {
  Line &line = state.lines[port & 3];
  if (line.dtr && !dtr) {  // dropping DTR hangs up
    line.dcd = false;
    line.dtrDrops++;
  }
  line.dtr = dtr;
  line.rts = rts;
}

int host_key_read() {
  if (state.keys.empty()) return -1;
  outsideMoves++;
  int key = state.keys.front();
  state.keys.pop_front();
  return key;
}

void host_screen_show(const uint16_t *, int, int) {}
void host_screen_bell() { state.bells++; }
void host_screen_clear() {}

int host_run(const char *command, const HostProgramCall *call) {
  outsideMoves++;
  state.commands.push_back(command);
  if (call && state.programSet) return scripted_program_run(*call);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char *host_drive_root(char letter) {
  auto it = state.drives.find(letter);
  return it == state.drives.end() ? "/" : it->second.c_str();
}

void host_print(const char *text) { state.printed += text; }
void host_print_error(const char *text) { state.printedErrors += text; }
bool host_error_is_output() { return false; }
void host_text_from_utf8(const char *text, char *out, size_t size) {
  utf8_text_to_cp437(text, out, size);
}
void host_screen_local_off() { state.localScreenOff = true; }
void host_line_local(int port) { state.lines[port & 3].local = true; }

void host_line_utf8(int port) {
  for (int p = 0; p < 4; p++)
    if (port < 0 || p == port) state.lines[p].utf8 = true;
}

// The drop file's size, else what the line reported, else 80x25.
void host_call_size(int cols, int rows) {
  state.dropCols = cols;
  state.dropRows = rows;
}
void host_caller_size(int *cols, int *rows, unsigned *generation) {
  int c = 80, r = 25;
  if (state.lineCols > 0) c = state.lineCols, r = state.lineRows;
  if (state.dropCols > 0) c = state.dropCols, r = state.dropRows;
  if (c != state.shownCols || r != state.shownRows) {
    state.shownCols = c;
    state.shownRows = r;
    state.sizeGeneration++;
  }
  *cols = c;
  *rows = r;
  *generation = state.sizeGeneration;
}

void host_set_node(int number) { state.callNode = number; }
void host_set_run_direct(bool) {}
void host_set_drop_file(const char *) {}
void host_call_facts(const HostCallFacts &facts) {
  state.facts = facts;
  state.factsName = facts.callerName ? facts.callerName : "";
  state.facts.callerName = state.factsName.c_str();
  state.factsGiven++;
}
const HostCallFacts *testhost::call_facts() {
  return state.factsGiven ? &state.facts : nullptr;
}
void host_call_caller(const char *name) { state.callCaller = name; }
void host_call_menu(const char *name) { state.callMenu = name; }
void host_call_program(const char *name) { state.callDoing.push_back(name ? name : "menu"); }
void host_call_chat(bool on) { state.callDoing.push_back(on ? "chat" : "chat over"); }
void host_call_end_time(int32_t second) { state.callEndTime = second; }
void host_caller_cursor(int row, int col) {
  state.callerCursorRow = row;
  state.callerCursorCol = col;
}
void host_call_mark(const char *what) {
  if (state.callMarks.empty() || state.callMarks.back() != what) state.callMarks.push_back(what);
}
void host_set_recording(const char *, bool) {}
void host_call_end(const char *how) {
  if (state.callEnd.empty()) state.callEnd = how;
}
