// The pellora binary: the door on the emulated PC, wired to Linux; with
// --check the menu checker over a board directory; with --attach and
// --nodes the sysop's view of the nodes running, with --web the same in a
// browser (pellora-web, a program of its own that this one hands the
// command line to, so a call loads no HTTP server). The command line is read
// first, so a mistake in it is reported before the local screen or the
// caller's line is touched.
#include <cstdio>
#include <cstdlib>

#include "tools/check/check.h"
#include "host/host.h"
#include "session/options.h"
#include "session/session.h"
#include "tools/sysop/web_handover.h"
#include "tools/play/play.h"

// The caller's line that -H or --line names replaces PELLORA_COMn behind
// every port: the drop file's port number no longer matters.
static bool wire_caller_line() {
  if (DoorOptions.utf8) host_set_utf8_callers();
  host_line_telnet(DoorOptions.telnet);
  char why[OPTIONS_ERROR_SIZE];
  if (DoorOptions.socketFd >= 0) {
    char setting[32];
    std::snprintf(setting, sizeof setting, "fd:%d", int(DoorOptions.socketFd));
    if (host_line_wire(-1, setting, LineNeed::Socket, why, sizeof why)) return true;
    std::fprintf(stderr, "pellora: --socket: %s\n", why);
    return false;
  }
  if (DoorOptions.line[0] == '\0' ||
      host_line_wire(-1, DoorOptions.line, LineNeed::Any, why, sizeof why))
    return true;
  std::fprintf(stderr, "pellora: --line: %s\n", why);
  return false;
}

int main(int argc, char **argv) {
  char error[OPTIONS_ERROR_SIZE];
  if (!options_parse(argc, argv, error, sizeof error)) {
    std::fprintf(stderr, "pellora: %s\n", error);
    return EXIT_COMMAND_LINE;
  }
  if (DoorOptions.help) {
    char text[OPTIONS_HELP_SIZE];
    options_help(text, sizeof text);
    std::fputs(text, stdout);
    return 0;
  }
  if (DoorOptions.version) {
    std::fputs(options_version(), stdout);
    return 0;
  }
  if (DoorOptions.check) {
    if (!host_start_tool(DoorOptions.checkDir[0] ? DoorOptions.checkDir : nullptr)) return 1;
    return check_board();
  }
  if (DoorOptions.attach) return host_attach(DoorOptions.attachTo[0] ? DoorOptions.attachTo : nullptr);
  if (DoorOptions.nodes) return host_list_nodes();
  if (DoorOptions.web[0]) return web_handover(argv);
  if (DoorOptions.play[0]) return play_run(DoorOptions.play);
  if (DoorOptions.logTo[0]) host_set_call_log(DoorOptions.logTo);
  if (DoorOptions.record[0]) host_set_recording(DoorOptions.record, DoorOptions.recordKeys);
  else if (DoorOptions.recordKeys) host_set_recording(getenv("PELLORA_RECORD"), true);
  if (DoorOptions.node > 0) host_set_node(DoorOptions.node);
  if (DoorOptions.runDirect) host_set_run_direct(true);
  if (!wire_caller_line()) return EXIT_COMMAND_LINE;
  host_start();
  door_main();
}
