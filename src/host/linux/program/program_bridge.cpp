// A program run in a remote call talks to the caller through the door: it
// runs on a pseudo-terminal of its own (canonical input, echo, CR LF on
// output), and the door carries the terminal's bytes both ways. Its output
// goes onto the caller's line here, through the line's own work on every
// byte (telnet, UTF-8, the transfer watch, the recording), and to the local
// screen and attached viewers through the door's console; the keys the door
// holds (typed ahead, given back, the sysop's) reach it first, then the
// caller's from the line itself. Each side is read only while the other can
// take what is read, so a program that floods a caller who reads nothing
// waits on its terminal, and a caller who types at a program that never
// reads waits on the line.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/linux/program/program.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/trace/trace.h"

enum : size_t {
  BRIDGE_CHUNK = 4096,  // read from the program at once
  // The most one turn of the bridge carries of the program's output. A
  // terminal hands over at most its line discipline's 4 KiB a read and
  // refills while the door carries what it read, so a program that floods
  // is read a few times a wait: one wait, one look at the keys and one send
  // to the caller for 16 KiB, not for each 4 KiB. The caller's keys wait
  // at most one turn.
  BRIDGE_TURN_OUTPUT = 16 * 1024,
  // Keys taken from the door and not yet taken by the terminal.
  BRIDGE_KEYS_MAX = 8192,
  // The least room on the caller's line worth a read of the terminal: less
  // is a line whose caller is behind, and the read waits for a send.
  BRIDGE_LINE_ROOM_LEAST = 1024,
  // What is still read from the terminal once the program has ended: its
  // last words, not an endless stream from a child that goes on writing.
  BRIDGE_LAST_WORDS = 256 * 1024,
};
enum {
  // How long the program's last bytes may take to cross its terminal.
  BRIDGE_LAST_WAIT_MS = 10,
};
static_assert(BRIDGE_KEYS_MAX < HOST_PROGRAM_UNREAD_MAX, "the held keys go back with the rest");

static char dropFilePath[PATH_MAX];

void host_set_drop_file(const char *path) {
  dropFilePath[0] = 0;
  if (path == nullptr || realpath(path, dropFilePath) == nullptr) dropFilePath[0] = 0;
}

struct Bridge {
  // The terminal's sides: the master the door carries, the slave the
  // program gets (blocking, as a terminal is), and the door's own look at
  // the slave, non-blocking so that nothing a leftover process does to the
  // terminal's modes can make a read of it wait.
  int master, slave, look;
  Keeper keeper;
  uint8_t keys[BRIDGE_KEYS_MAX];
  size_t keyCount;
  bool masterGone;  // nothing holds the terminal open any more (EIO)
  unsigned sizeGeneration;
  ProgramModes modes;  // what the program's output has switched on
};

static Bridge bridge;

static void bridge_set_size(int master) {
  int cols = 80, rows = 25;
  host_caller_size(&cols, &rows, &bridge.sizeGeneration);
  struct winsize size {};
  size.ws_col = uint16_t(cols);
  size.ws_row = uint16_t(rows);
  ioctl(master, TIOCSWINSZ, &size);  // the program's group gets SIGWINCH
}

// The usual interactive modes of a fresh terminal, said outright.
static void bridge_set_modes(int slave, bool utf8) {
  struct termios modes {};
  if (tcgetattr(slave, &modes) != 0) return;
  // A UTF-8 caller's keys reach the program as UTF-8, so an erase in a line
  // being typed takes a whole character; otherwise they are CP437 bytes.
  modes.c_iflag = ICRNL | IXON | (utf8 ? IUTF8 : 0);
  modes.c_oflag = OPOST | ONLCR;
  modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  modes.c_cflag = (modes.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD;
  tcsetattr(slave, TCSANOW, &modes);
}

static bool bridge_open_terminal(bool utf8) {
  bridge.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (bridge.master < 0) return false;
  char name[64];
  if (grantpt(bridge.master) != 0 || unlockpt(bridge.master) != 0 ||
      ptsname_r(bridge.master, name, sizeof name) != 0) {
    close(bridge.master);
    return false;
  }
  // The program's descriptors share the flags of the open file they come
  // from, so the door's look is another open of the same terminal.
  bridge.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  bridge.look = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (bridge.slave < 0 || bridge.look < 0) {
    if (bridge.slave >= 0) close(bridge.slave);
    if (bridge.look >= 0) close(bridge.look);
    close(bridge.master);
    return false;
  }
  bridge_set_modes(bridge.slave, utf8);
  bridge_set_size(bridge.master);
  return true;
}

static void bridge_say(const HostProgramCall &call, const char *text) {
  call.output(reinterpret_cast<const uint8_t *>(text), strlen(text));
}

// The program's bytes to the caller's line here and to the local screen.
// While the door's own bytes still wait in the machine, and for what the
// line has no room for, the door's output carries them, behind its own and
// waiting as its own wait. held: call.held() as asked for this output.
static void bridge_send(const HostProgramCall &call, const uint8_t *bytes, size_t count,
                        bool held) {
  size_t put = held ? 0 : lines_program_put(call.port, bytes, count);
  if (put) call.show(bytes, put);
  if (put < count) call.output(bytes + put, count - put);
}

// How much of the program's output may be read now: what the line takes at
// once, or a chunk for the door's output while its bytes wait (which then
// waits as today). 0: the terminal waits for the line.
static size_t bridge_output_room(const HostProgramCall &call, bool held) {
  if (held) return BRIDGE_CHUNK;
  size_t room = lines_program_room(call.port);
  if (room < BRIDGE_LINE_ROOM_LEAST) return 0;
  return room < BRIDGE_CHUNK ? room : BRIDGE_CHUNK;
}

// A caller's backspace key sends BS or DEL, as the caller's terminal is
// set, but a line the program is reading is erased only by its terminal's
// erase character (DEL). While the program reads lines, BS becomes that
// character, so both erase; a program that takes keys one by one gets BS
// as it came. erase caches the look at the terminal for one pass: -2 not
// looked yet, -1 BS stays BS.
static uint8_t bridge_key(int key, int *erase) {
  if (key != '\b') return uint8_t(key);
  if (*erase == -2) {
    struct termios modes {};
    bool lines = tcgetattr(bridge.look, &modes) == 0 && (modes.c_lflag & ICANON) &&
                 modes.c_cc[VERASE] != _POSIX_VDISABLE;
    *erase = lines ? modes.c_cc[VERASE] : -1;
  }
  return *erase >= 0 ? uint8_t(*erase) : uint8_t(key);
}

// The door's keys while there is room for them here; false when it had
// none left (the driver's ring is empty). The sysop's extended keys become
// what the program's terminal sends for them.
static bool bridge_take_keys(const HostProgramCall &call, int *erase) {
  while (bridge.keyCount + SYSOP_KEY_BYTES_MAX <= BRIDGE_KEYS_MAX) {
    int key = call.key();
    if (key < 0) return false;
    if (key >= HOST_KEY_EXTENDED)
      bridge.keyCount += sysop_key_bytes(key - HOST_KEY_EXTENDED, bridge.modes.cursorKeys,
                                         bridge.keys + bridge.keyCount);
    else
      bridge.keys[bridge.keyCount++] = bridge_key(key, erase);
  }
  return true;
}

// The held keys into the terminal, as many as it takes now.
static void bridge_write_keys() {
  size_t sent = 0;
  while (sent < bridge.keyCount) {
    ssize_t n = write(bridge.master, bridge.keys + sent, bridge.keyCount - sent);
    if (n > 0)
      sent += size_t(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;  // full (the program reads nothing), or gone
  }
  memmove(bridge.keys, bridge.keys + sent, bridge.keyCount - sent);
  bridge.keyCount -= sent;
}

// The caller's keys from the line itself, as many as there is room for
// here; the door's idle watch hears of them.
static void bridge_take_line_keys(const HostProgramCall &call, int *erase) {
  uint8_t *at = bridge.keys + bridge.keyCount;
  size_t n = lines_program_take(call.port, at, BRIDGE_KEYS_MAX - bridge.keyCount);
  for (size_t i = 0; i < n; i++) at[i] = bridge_key(at[i], erase);
  bridge.keyCount += n;
  if (n) call.typed();
}

// Keys from the door into the terminal while it takes them. The line gives
// the machine nothing while a program runs: first what the machine already
// holds is taken (the driver's ring, keys given back, the sysop's); then,
// with none left there, the line's own, never more than there is room for
// here.
static void bridge_pass_keys(const HostProgramCall &call) {
  int erase = -2;
  for (;;) {
    size_t before = bridge.keyCount;
    bool machineDry = !bridge_take_keys(call, &erase);
    if (machineDry && bridge.keyCount < BRIDGE_KEYS_MAX) bridge_take_line_keys(call, &erase);
    size_t taken = bridge.keyCount;
    bridge_write_keys();
    // Again while the terminal took all and this round moved something.
    if (bridge.keyCount != 0 || (taken == before && bridge.keyCount == taken)) return;
  }
}

// The program's output to the caller: one read of at most want bytes; its
// size, 0 when there was none.
static size_t bridge_pass_output(const HostProgramCall &call, size_t want, bool held) {
  uint8_t chunk[BRIDGE_CHUNK];
  ssize_t n = read(bridge.master, chunk, want < sizeof chunk ? want : sizeof chunk);
  if (n > 0) {
    modes_feed(bridge.modes, chunk, size_t(n));
    bridge_send(call, chunk, size_t(n), held);  // may wait: the caller's keys wait on the line
    program_view_output(call.port, chunk, size_t(n));
    return size_t(n);
  }
  if (n == 0 || (n < 0 && errno == EIO)) bridge.masterGone = true;
  return 0;
}

// The program's output of one turn: read again while a read came full (the
// terminal had more than it could hand over at once), up to the turn's
// most. A short read is the program pausing: the turn ends without
// another read that would find nothing, so a key's echo costs no more
// system calls than before.
static void bridge_pass_turn_output(const HostProgramCall &call) {
  for (size_t carried = 0; carried < BRIDGE_TURN_OUTPUT && !bridge.masterGone;) {
    bool held = call.held();
    size_t want = bridge_output_room(call, held);
    if (want == 0) return;  // the line's socket is waited for
    size_t n = bridge_pass_output(call, want, held);
    carried += n;
    if (n < want || n <= BRIDGE_CHUNK / 2) return;
  }
}

static bool bridgeOutput;  // the program has written something since the wait began
// The last wait did not look at the terminal's output: the line had no
// room. The wake looks, once the wait has sent what it could.
static bool bridgeLineFull;

static void bridge_master_ready(short revents, void *) {
  if (revents & (POLLIN | POLLHUP | POLLERR)) bridgeOutput = true;
}

static int bridgeMasterFile = -1;

// Before the report is looked at: the keys both ways, the call's end, the
// caller's size.
static bool bridge_turn(void *context) {
  const HostProgramCall &call = *static_cast<const HostProgramCall *>(context);
  bridge_pass_keys(call);
  if (call.over()) return false;
  unsigned generation = bridge.sizeGeneration;
  int cols, rows;
  host_caller_size(&cols, &rows, &generation);
  if (generation != bridge.sizeGeneration) bridge_set_size(bridge.master);
  return true;
}

// The bridge sleeps in the door's own wait (the caller's lines served, the
// sysop's keyboard and the attach socket read, the signal pipe) with the
// program's terminal joined to it.
static void bridge_sleeping(void *context) {
  const HostProgramCall &call = *static_cast<const HostProgramCall *>(context);
  if (bridgeMasterFile < 0) {
    bridgeMasterFile = loop_file_add(LOOP_DOOR, bridge_master_ready, nullptr);
    loop_file_name(bridgeMasterFile, "program terminal");
  }
  // Output is waited for only while the line takes it; otherwise the wait
  // is for the line's socket, which the lines watch themselves.
  bridgeLineFull = !bridge.masterGone && bridge_output_room(call, call.held()) == 0;
  bool output = !bridge.masterGone && !bridgeLineFull;
  short masterEvents = short((output ? POLLIN : 0) | (bridge.keyCount ? POLLOUT : 0));
  loop_file_watch(bridgeMasterFile, masterEvents ? bridge.master : -1, masterEvents);
  bridgeOutput = false;
  call.settle();
}

static bool bridge_woke(bool stopped, void *context) {
  const HostProgramCall &call = *static_cast<const HostProgramCall *>(context);
  loop_file_watch(bridgeMasterFile, -1, 0);
  if (!stopped && (bridgeOutput || bridgeLineFull)) bridge_pass_turn_output(call);
  return true;
}

// What the program left unread and the keys still held here, in order, to
// be sorted before the door takes them.
static uint8_t bridge_unread[HOST_PROGRAM_UNREAD_MAX];

// The program has ended: what it still wrote goes to the caller, and what
// it left unread goes back to the door, before any key still held here,
// without what was no key for the menu. An ANSI caller's terminal gets
// back the modes the program left switched.
static void bridge_take_back(const HostProgramCall &call) {
  // The master is non-blocking. What the program wrote just before its end
  // may not have reached the master yet (the kernel moves a terminal's
  // bytes from one side to the other a moment later): a read that finds
  // nothing ends the look once a short wait brings nothing either.
  for (size_t read = 0; read < BRIDGE_LAST_WORDS && !bridge.masterGone; read += BRIDGE_CHUNK) {
    if (bridge_pass_output(call, BRIDGE_CHUNK, call.held())) continue;
    struct pollfd more = {bridge.master, POLLIN, 0};
    if (bridge.masterGone || poll(&more, 1, BRIDGE_LAST_WAIT_MS) <= 0) break;
  }
  // The sender's "over and out" that its terminal's flush threw away: the
  // receiver on the caller's side waits for it before it lets the line go.
  if (bridge.modes.overPending) bridge_send(call, reinterpret_cast<const uint8_t *>("OO"), 2, call.held());
  if (call.ansi) {
    char restore[64];
    size_t length = modes_restore(bridge.modes, restore, sizeof restore);
    if (length) bridge_send(call, reinterpret_cast<const uint8_t *>(restore), length, call.held());
  }
  struct termios modes {};
  if (tcgetattr(bridge.look, &modes) == 0) {
    modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    modes.c_iflag &= ~(ICRNL | IXON);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(bridge.look, TCSANOW, &modes);
  }
  size_t count = 0;
  // Room is left for the keys still held here, which go back last.
  for (size_t room = HOST_PROGRAM_UNREAD_MAX - BRIDGE_KEYS_MAX; room > 0;) {
    // A process left behind may have put the terminal back into lines
    // meanwhile: a read that finds no whole line finds nothing.
    ssize_t n = read(bridge.look, bridge_unread + count, room < BRIDGE_CHUNK ? room : BRIDGE_CHUNK);
    if (n <= 0) break;
    count += size_t(n);
    room -= size_t(n);
  }
  memcpy(bridge_unread + count, bridge.keys, bridge.keyCount);
  count += bridge.keyCount;
  bridge.keyCount = 0;
  count = unread_keys_sort(bridge_unread, count);
  if (trace_on() && count > 0) trace_event("program keys given back %zu", count);
  call.unread(bridge_unread, count);
}

static KeeperPlan bridge_plan(const char *command, const HostProgramCall &call) {
  // Only the board's own terminal, the caller's on a standard-I/O line,
  // has a TERM the door can pass on.
  const char *term = call.ansi ? lines_caller_term(call.port) : "dumb";
  const char *given = getenv("TERM");
  if (lines_is_stdio(call.port) && given && *given) term = given;
  return KeeperPlan{command, term, node_number(), dropFilePath, bridge.slave, true, -1, -1, false};
}

int bridge_run(const char *command, const HostProgramCall &call) {
  bridge.keyCount = 0;
  bridge.masterGone = false;
  modes_reset(bridge.modes);
  if (!bridge_open_terminal(lines_program_utf8(call.port))) {
    char text[160];
    snprintf(text, sizeof text, "\r\nCan't run %.60s: no terminal for it (%s).\r\n", command,
             strerror(errno));
    bridge_say(call, text);
    fprintf(stderr, "pellora: %s", text + 2);
    return -1;
  }
  KeeperPlan plan = bridge_plan(command, call);
  sysop_keys_load(plan.term);
  if (!keeper_start(plan, &bridge.keeper)) {
    char text[160];
    snprintf(text, sizeof text, "\r\nCan't run %.60s: %s.\r\n", command, strerror(errno));
    bridge_say(call, text);
    close(bridge.master);
    close(bridge.slave);
    close(bridge.look);
    return -1;
  }
  close(bridge.slave);  // the keeper has its own
  int result = -1;
  ProgramWait how{LOOP_DOOR, 1000, bridge_turn, bridge_sleeping, bridge_woke,
                  const_cast<HostProgramCall *>(&call)};
  // The line hands the machine nothing while the program runs: its keys
  // are taken here.
  lines_allow_input(0);
  bool ended = program_wait(bridge.keeper, how, &result);
  lines_allow_input(LINES_INPUT_FREE);
  bridge.keeper.master = bridge.master;
  if (ended) {
    bridge_take_back(call);
    keeper_finish(bridge.keeper);
  } else {
    keeper_end(bridge.keeper);  // hung up first, then everything ends
  }
  keeper_running(nullptr);
  program_view_end();
  close(bridge.look);
  return result;
}
