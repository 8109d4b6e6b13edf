// DOS services beside files and paths: the clock, the command interpreter
// and the door's hooks around a program, the exit list and standard output.
#include "machine/dos.h"

#include <cstdio>

#include "host/host.h"
#include "machine/cpu.h"
#include "machine/dos_parts.h"
#include "machine/uart.h"
#include "machine/video.h"


int32_t dos_time() {
  cpu_entry();
  return host_clock();
}

static const DosProgramHooks *programHooks;

void dos_set_program_hooks(const DosProgramHooks *hooks) { programHooks = hooks; }

// The door's hooks as the host calls them while a program runs: each is a
// machine entry, so the caller's bytes move between the line and the
// driver's ring around it.
static void program_output(const uint8_t *bytes, size_t count) {
  cpu_entry();
  programHooks->output(bytes, count);
  cpu_entry();
}

// The last ask for a key found none. A host that lets the line hand the
// machine more while a program runs does so only between runs of asks
// that end in none, so the chips look at their lines again on the first
// ask after such an end; while keys come, each byte the driver takes from
// RBR has its chip look at the line anyway, and a paste costs no look at
// every chip a byte.
static bool programKeysDry = true;

static int program_key() {
  if (programKeysDry) uart_lines_moved();  // the host may have read the line
  cpu_entry();
  int key = programHooks->key();
  programKeysDry = key < 0;
  return key;
}

static_assert(HOST_KEY_EXTENDED == DOS_KEY_EXTENDED, "an extended key reaches the host as it is");
static_assert(HOST_PROGRAM_UNREAD_MAX <= DOS_PROGRAM_UNREAD_MAX,
              "the door takes back all a program's terminal held");

static void program_unread(const uint8_t *bytes, size_t count) {
  programHooks->unread(bytes, count);
}

static bool program_over() {
  // The host may have seen the line hang up while it took no key (a
  // program that reads nothing holds every key back): the chip looks.
  uart_lines_moved();
  cpu_entry();
  return programHooks->over();
}

static void program_show(const uint8_t *bytes, size_t count) {
  cpu_entry();
  programHooks->show(bytes, count);
}

// The machine is entered first, so what the UART can still hand the line
// goes before the answer.
static bool program_held() {
  cpu_entry();
  return programHooks->held();
}

static void program_typed() { programHooks->typed(); }

static void program_settle() {
  cpu_entry();
  video_show();
}

// A program's name as the node list shows it: its first word's last part
// ("nethack" of "/usr/games/nethack -u ann"), never its arguments.
static void program_name(const char *command, char *out, size_t size) {
  while (*command == ' ' || *command == '\t') command++;
  const char *end = command;
  while (*end && *end != ' ' && *end != '\t') end++;
  const char *start = command;
  for (const char *p = command; p < end; p++)
    if (*p == '/' || *p == '\\') start = p + 1;
  std::snprintf(out, size, "%.*s", int(end - start), start);
}

int dos_system(const char *command) {
  cpu_entry();
  char name[48];
  program_name(command, name, sizeof name);
  host_call_program(name[0] ? name : "program");
  if (programHooks && programHooks->begin) programHooks->begin();
  programKeysDry = true;
  video_show();
  HostProgramCall call{};
  if (programHooks) {
    call = HostProgramCall{programHooks->port, programHooks->ansi, program_output,
                           program_key,        program_unread,     program_over,
                           program_settle,     program_show,       program_held,
                           program_typed};
  }
  int status = host_run(command, programHooks ? &call : nullptr);
  host_call_program(nullptr);
  uart_lines_moved();  // the caller may have hung up meanwhile
  return status;
}

static dos_exit_handler exitList[8];
static int exitCount;
static bool exiting;

int dos_atexit(dos_exit_handler handler) {
  if (exitCount == 8) return -1;
  exitList[exitCount++] = handler;
  return 0;
}

void dos_exit(int code) {
  // A handler that ends the program again, or a signal during the list,
  // must not run the list twice.
  if (!exiting) {
    exiting = true;
    while (exitCount > 0) exitList[--exitCount]();
    dos_close_all();
  }
  video_show();
  host_exit(code);
}

void dos_print(const char *text) { host_print(text); }
void dos_print_error(const char *text) { host_print_error(text); }
bool dos_error_is_output() { return host_error_is_output(); }

void dos_reset() {
  dos_files_reset();
  dos_paths_reset();
  exitCount = 0;
  exiting = false;
}
