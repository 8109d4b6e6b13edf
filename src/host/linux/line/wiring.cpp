// What PELLORA_COMn, the command line or a DOOR32.SYS handle puts behind a
// port: the line setting (text/line_setting.cpp) with --utf8 and --telnet/--raw
// over it, an inherited descriptor checked before it is taken.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/text/line_setting.h"
#include "host/linux/node/node.h"

// --utf8: every line's caller speaks UTF-8, whatever its wiring says.
static bool wiringAllUtf8;

void host_set_utf8_callers() { wiringAllUtf8 = true; }

bool wiring_parse(const char *text, LineSpec *spec) {
  if (!line_setting_parse(text, spec)) return false;
  spec->utf8 = spec->utf8 || wiringAllUtf8;
  return true;
}

void host_line_utf8(int port) {
  for (int p = 0; p < int(LINE_COUNT); p++)
    if (port < 0 || p == port) line_become_utf8(*line_at(p));
}

static int telnetChoice = -1;

int wiring_telnet_choice() { return telnetChoice; }

void host_line_telnet(int on) { telnetChoice = on < 0 ? -1 : on != 0; }

static bool wire_fail(char *why, int size, const char *text, const char *what) {
  snprintf(why, size_t(size), "%s: %s", text, what);
  return false;
}

bool host_line_wire(int port, const char *setting, LineNeed need, char *why,
                    int size) {
  LineSpec spec;
  if (!wiring_parse(setting, &spec))
    return wire_fail(why, size, setting, "not a line setting (see --help)");
  if (spec.kind == LineKind::Fd) {
    struct stat st {};
    int flags = fcntl(spec.fd, F_GETFD);
    if (flags < 0 || fstat(spec.fd, &st) != 0)
      return wire_fail(why, size, setting, "no such descriptor is open");
    // Whatever survived the exec is the board's; close-on-exec marks one
    // the door opened itself (its signal pipe, its log).
    if (flags & FD_CLOEXEC)
      return wire_fail(why, size, setting, "the descriptor is the door's own");
    if (need == LineNeed::Socket && !S_ISSOCK(st.st_mode))
      return wire_fail(why, size, setting, "the descriptor is not a socket");
    if (need == LineNeed::Terminal && !isatty(spec.fd))
      return wire_fail(why, size, setting, "the descriptor is not a terminal");
    // A board that sets SBBSNODE hands over a socket it has already
    // stripped of telnet.
    if (!spec.telnetGiven && getenv("SBBSNODE") != nullptr) spec.telnet = false;
  }
  for (int p = 0; p < int(LINE_COUNT); p++) {
    if (port >= 0 && p != port) continue;
    Line &line = *line_at(p);
    if (line.open) return wire_fail(why, size, setting, "the port is already open");
    line.spec = spec;
    line.wired = true;
  }
  // Before the line opens, so a start-up message on the way is not the
  // caller's (none is moved before the door has started: see host_start).
  if (spec.kind == LineKind::Stdio) error_channel_caller_on_stdio();
  return true;
}
