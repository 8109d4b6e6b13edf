// PELLORA.CFG: finds the drop file, has its reader fill DoorSession, fixes
// the caller's end time and installs the serial driver for the caller's port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/io.h"
#include "machine/callnote.h"
#include "machine/dos.h"
#include "machine/uart.h"
#include "serial/com.h"
#include "session/options.h"
#include "session/session.h"

enum { CONFIG_LINE_SIZE = 82 };     // 81 characters and a terminator

static char configLine[CONFIG_LINE_SIZE];

// Bytes 128..255 are never blank: a CP437 name may begin or end with one.
static bool config_is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

char *read_config_line(int handle, ConfigPlace *place) {
  for (;;) {
    if (!dos_gets(configLine, CONFIG_LINE_SIZE, handle)) {
      dos_close(handle);
      return nullptr;
    }
    size_t end = std::strlen(configLine);
    if (place) {
      place->line = place->next;
      if (end > 0 && configLine[end - 1] == '\n') place->next++;
    }
    while (end > 0 && config_is_blank(configLine[end - 1])) end--;
    configLine[end] = '\0';
    size_t start = 0;
    while (config_is_blank(configLine[start])) start++;
    std::memmove(configLine, configLine + start, end - start + 1);
    if (configLine[0] != '\0' && configLine[0] != ';') return configLine;
  }
}

// Whether the DOOR32.SYS being read is the drop file: its own lines then
// say where the caller is, even when it is refused halfway.
static bool configDoor32;

// The caller's line a DOOR32.SYS names, as a line setting; false for a local
// session. Comm type 0 with handle 0 is a local session while the sysop's
// terminal shows the local screen; with no local screen there (a board's
// pseudo-terminal or socket on standard input) it is the caller on
// standard input and output, as newer boards mean it. Comm type 0 with
// handle -1 under a board that sets SBBSNODE is its door on standard input
// and output.
static bool config_door32_line(char *setting, size_t size, LineNeed *need) {
  *need = LineNeed::Any;
  if (drop_local_or_stdio() && uart_stdio_is_caller()) {
    std::snprintf(setting, size, "stdio");
    return true;
  }
  if (drop_local_handle_is_stdio() && std::getenv("SBBSNODE") != nullptr) {
    std::snprintf(setting, size, "stdio");
    return true;
  }
  return drop_caller_line(setting, size, need);
}

// Whether standard output carries the caller, as far as start-up has
// found out: then a start-up message must not go there.
static bool config_caller_on_stdout() {
  if (options_line_given()) return uart_line_is_stdio(0);
  if (configDoor32) {
    char setting[32];
    LineNeed need = LineNeed::Any;
    return config_door32_line(setting, sizeof setting, &need) &&
           std::strcmp(setting, "stdio") == 0;
  }
  int port = DoorSession.comPort;
  return port >= 1 && port <= 4 && uart_line_is_stdio(port - 1);
}

// A start-up failure. Standard output gets the message as the door has
// always printed it, unless standard output is the caller's line; standard
// error always gets it with the reason, and so does the call log.
static void config_fail(const char *message, const char *why) {
  if (config_caller_on_stdout())
    call_note_caller_on_stdio();  // standard error may be the same terminal
  else
    dos_print(message);
  char text[DOS_MAX_PATH * 2 + 160];
  size_t n = std::strlen(message);
  if (n > 0 && message[n - 1] == '\n') n--;
  const char *joint = n > 0 && message[n - 1] == '.' ? " " : ": ";
  std::snprintf(text, sizeof text, "start-up failure: %.*s%s%s", int(n), message, joint, why);
  call_note_end(text);
  char line[sizeof text + 16];
  std::snprintf(line, sizeof line, "pellora: %s\n", text + std::strlen("start-up failure: "));
  dos_print_error(line);
}

// A node source that held no number is passed over; the sysop hears which
// one, once, where the caller does not.
static void config_warn_node() {
  char trouble[OPTIONS_TEXT_SIZE + 96];
  if (!options_node_trouble(trouble, sizeof trouble)) return;
  if (config_caller_on_stdout() && dos_error_is_output()) return;
  char line[sizeof trouble + 96];
  std::snprintf(line, sizeof line,
                "pellora: warning: %s, not a node number (1-65535): ignored, node %d\n", trouble,
                int(options_node()));
  dos_print_error(line);
}

static void config_print(const char *format, const char *text, const char *why) {
  char message[DOS_MAX_PATH + 64];
  std::snprintf(message, sizeof message, format, text);
  config_fail(message, why);
}

// The exit list takes handlers without a result.
static void config_remove_driver() { com_remove(); }

// Line 3 with its closing backslash, split into drive and directory. The
// buffer holds any line the reader can return plus the backslash, so a long
// Linux directory works as a short DOS one does.
static void config_drop_dir(const char *line, char *drive, char *dir) {
  char path[DOS_MAX_PATH];
  size_t n = std::strlen(line);
  if (n > DOS_MAX_PATH - 2) n = DOS_MAX_PATH - 2;
  std::memcpy(path, line, n);
  path[n] = '\0';
  dos_strupr(path);
  if (n == 0 || path[n - 1] != '\\') {
    path[n++] = '\\';
    path[n] = '\0';
  }
  char name[DOS_MAX_FNAME], ext[DOS_MAX_EXT];
  dos_split_path(path, drive, dir, name, ext);
}

void config_drop_path(const char *dirLine, char *nameLine, char *dropPath) {
  char drive[DOS_MAX_DRIVE], dir[DOS_MAX_DIR];
  config_drop_dir(dirLine, drive, dir);
  dos_strupr(nameLine);
  char unusedDrive[DOS_MAX_DRIVE], unusedDir[DOS_MAX_DIR];
  char name[DOS_MAX_FNAME], ext[DOS_MAX_EXT];
  dos_split_path(nameLine, unusedDrive, unusedDir, name, ext);
  dos_join_path(dropPath, drive, dir, name, ext);
}

// Every drop file ends here: its time capped and counted from now.
static void config_start_call() {
  call_start_clock(dos_time());
  call_note_end_time(DoorSession.endTime);
}

static int config_install_driver() {
  // A caller on a line the command line names is remote whatever the drop
  // file says: boards write COM0 or speed 0 for a telnet node.
  if (options_line_given()) {
    if (DoorSession.comPort < 1 || DoorSession.comPort > 4) DoorSession.comPort = 1;
    if (!call_is_remote()) call_set_speed(REMOTE_BAUD);
  }
  if (DoorSession.comPort == 0) return 0;
  // Speed 0 is a local session on any port: nothing goes to its line, so
  // the line is not opened either (a stdio line would take the sysop's
  // terminal for the caller's, a tcp-listen one wait for a caller).
  if (!call_is_remote()) uart_line_local(DoorSession.comPort - 1);
  int installed = com_install(DoorSession.comPort);
  if (installed != COM_INSTALL_OK) {
    char why[400];
    if (installed == COM_INSTALL_NO_PORT)
      std::snprintf(why, sizeof why, "COM%d is no port (1-4)", int(DoorSession.comPort));
    else if (uart_line_trouble()[0])
      std::snprintf(why, sizeof why, "%s", uart_line_trouble());
    else
      std::snprintf(why, sizeof why, "the line behind COM%d cannot be opened",
                    int(DoorSession.comPort));
    config_fail("Can't install comm driver.\n", why);
    if (options_line_given()) door_end_call(CALL_END_COMMAND_LINE);
    return 1;
  }
  dos_atexit(config_remove_driver);
  return 0;
}

// The drop-file failure, with the reason when the reader gave one; the
// call ends there (its row ends the program).
static void config_drop_failed(const char *path, const char *why) {
  config_print("Trouble reading file %s\n", path, why);
  dos_close_all();
  door_end_call(CALL_END_DROP_FILE);
}

// A DOOR32.SYS handle puts the caller on that descriptor (or on standard
// input and output); the command line's -H or --line wins over it.
static void config_wire_door32(const char *path) {
  char setting[32];
  LineNeed need = LineNeed::Any;
  if (options_line_given()) return;
  if (!config_door32_line(setting, sizeof setting, &need)) return;
  // Comm type 0 read as the caller on standard input and output: remote.
  if (DoorSession.comPort == 0) {
    DoorSession.comPort = 1;
    call_set_speed(REMOTE_BAUD);
  }
  char why[OPTIONS_ERROR_SIZE];
  if (uart_wire(DoorSession.comPort - 1, setting, need, why, sizeof why)) return;
  char message[size_t(DOS_MAX_PATH) + OPTIONS_ERROR_SIZE + 32];
  std::snprintf(message, sizeof message, "Trouble reading file %s: %s\n", path, why);
  // The usual cause: a board that relays the caller on the door's
  // terminal yet writes its own socket into DOOR32.SYS.
  config_fail(message,
              "line 2: expected a descriptor open for the caller (when the board puts the "
              "caller on standard input and output, start the door with --line stdio)");
  dos_close_all();
  door_end_call(CALL_END_DROP_FILE);
}

static void config_read_or_exit(const DropFormat *format, const char *path) {
  configDoor32 = format->read == read_door32_sys;
  if (format->read(path) != 0) {
    config_drop_failed(path, format->read == read_bbsdev_drp ? bbsdev_refusal() : drop_failure());
  }
  call_note_drop_file(path);
  if (configDoor32) config_wire_door32(path);
  // The drop file may name the node: the log and the attach socket follow it.
  char why[OPTIONS_ERROR_SIZE];
  if (format->read == read_bbsdev_drp && !bbsdev_wire(why, sizeof why)) config_drop_failed(path, why);
  call_note_node(options_node());
  call_note_caller(DoorSession.callerName);
  config_warn_node();
}

// -D: the drop file or its directory; the configuration is not needed.
static int config_from_option() {
  char path[DOS_MAX_PATH];
  const DropFormat *format = nullptr;
  char why[DOS_MAX_PATH + 96];
  if (!drop_find(DoorOptions.dropPath, options_node(), path, sizeof path, &format, why,
                 sizeof why)) {
    config_print("Trouble reading file %s\n", DoorOptions.dropPath, why);
    door_end_call(CALL_END_DROP_FILE);
  }
  config_read_or_exit(format, path);
  config_start_call();
  return config_install_driver();
}

// --guest: the caller the command line names, with ANSI and the minutes it
// gives, remote on COM1 (the line the command line names, else
// PELLORA_COM1's); no drop file and no configuration are read.
static int config_from_guest() {
  std::strcpy(DoorSession.callerName, DoorOptions.guest);
  call_set_ansi(1);
  call_set_seconds_left(options_guest_minutes() * 60);
  DoorSession.comPort = 1;
  call_set_speed(REMOTE_BAUD);
  call_note_node(options_node());
  call_note_caller(DoorSession.callerName);
  config_warn_node();
  config_start_call();
  return config_install_driver();
}

// What each content line of the configuration file holds, for the sysop.
static const char *const configLineMeaning[4] = {
    "the board's name", "the sysop's name", "the drop file's directory",
    "the drop file's name"};

// BBSDEV_DRP: the board wrote this file for this call, so it stands over
// what PELLORA.CFG names, and the configuration is not needed.
static int config_from_bbsdev(const char *path) {
  if (std::strlen(path) >= DOS_MAX_PATH) config_drop_failed(path, "the path is too long");
  config_read_or_exit(drop_format("BBSDEV.DRP"), path);
  config_start_call();
  return config_install_driver();
}

int load_config(const char *path) {
  configDoor32 = false;
  if (DoorOptions.guest[0]) return config_from_guest();
  if (DoorOptions.dropPath[0]) return config_from_option();
  const char *bbsdev = std::getenv("BBSDEV_DRP");
  if (bbsdev && bbsdev[0]) return config_from_bbsdev(bbsdev);
  int handle = dos_open(path);
  if (handle < 0) {
    char trouble[DOS_MAX_PATH], full[DOS_MAX_PATH * 2], why[sizeof trouble + sizeof full + 8];
    dos_open_trouble(trouble, sizeof trouble);
    // The board chose the working directory: the sysop needs to see which.
    dos_open_trouble_path(full, sizeof full);
    if (full[0])
      std::snprintf(why, sizeof why, "%s (%s)", trouble, full);
    else
      std::snprintf(why, sizeof why, "%s", trouble);
    config_print("Can't open config file %s\n", path, why);
    return 1;
  }
  char dirLine[CONFIG_LINE_SIZE];
  char *line = nullptr;
  ConfigPlace place;
  for (int number = 1; number <= 4; number++) {
    line = read_config_line(handle, &place);
    if (!line) {  // the reader has closed the file
      char why[128];
      std::snprintf(why, sizeof why, "line %d: expected content line %d of 4 (%s), but the file ends",
                    place.next, number, configLineMeaning[number - 1]);
      config_print("Error reading %s\n", path, why);
      return 1;
    }
    if (number == 3) std::memcpy(dirLine, line, CONFIG_LINE_SIZE);
  }
  char dropPath[DOS_MAX_PATH];
  int nameLine = place.line;
  config_drop_path(dirLine, line, dropPath);

  const DropFormat *format = drop_format(line);
  if (!format) {
    char why[CONFIG_LINE_SIZE + 160];
    std::snprintf(why, sizeof why,
                  "%s line %d: expected " DROP_FILE_NAMES ", not \"%s\"",
                  path, nameLine, line);
    config_fail("Unknown BBS type.\n", why);
    dos_close(handle);
    return 1;
  }
  config_read_or_exit(format, dropPath);
  config_start_call();
  dos_close(handle);
  return config_install_driver();
}
