// What PELLORA_COMn says stands behind a port: stdio, fd:N,
// tcp-listen:[HOST:]PORT, tcp:HOST:PORT, unix:PATH or a serial device
// path, with optional suffixes ",telnet" or ",raw", ",utf8" and (a serial
// device) ",clocal".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "host/host.h"
#include "host/linux/line.h"

// --utf8: every line's caller speaks UTF-8, whatever its wiring says.
static bool wiringAllUtf8;

void host_set_utf8_callers() { wiringAllUtf8 = true; }

static bool parse_number(const char *text, long low, long high, long *value) {
  if (*text < '0' || *text > '9') return false;
  char *end = nullptr;
  long n = strtol(text, &end, 10);
  if (*end != 0 || n < low || n > high) return false;
  *value = n;
  return true;
}

static bool parse_listen(char *where, LineSpec *spec) {
  char *colon = strrchr(where, ':');
  const char *portText = where;
  snprintf(spec->host, sizeof spec->host, "127.0.0.1");
  if (colon) {
    *colon = 0;
    portText = colon + 1;
    if (*where == 0 || strlen(where) >= sizeof spec->host) return false;
    snprintf(spec->host, sizeof spec->host, "%s", where);
  }
  long port = 0;
  if (!parse_number(portText, 1, 65535, &port)) return false;
  spec->port = uint16_t(port);
  return true;
}

bool wiring_parse(const char *text, LineSpec *spec) {
  *spec = LineSpec{};
  if (strlen(text) >= LINE_TEXT_MAX) return false;
  snprintf(spec->text, sizeof spec->text, "%s", text);
  char body[LINE_TEXT_MAX];
  snprintf(body, sizeof body, "%s", text);

  int telnet = -1;  // -1: the kind's default
  spec->utf8 = wiringAllUtf8;
  for (char *comma; (comma = strrchr(body, ',')) != nullptr; *comma = 0) {
    if (strcmp(comma + 1, "telnet") == 0 && telnet < 0)
      telnet = 1;
    else if (strcmp(comma + 1, "raw") == 0 && telnet < 0)
      telnet = 0;
    else if (strcmp(comma + 1, "utf8") == 0)
      spec->utf8 = true;
    else if (strcmp(comma + 1, "clocal") == 0)
      spec->clocal = true;
    else
      return false;
  }

  if (strcmp(body, "stdio") == 0) {
    spec->kind = LineKind::Stdio;
  } else if (strncmp(body, "fd:", 3) == 0) {
    long fd = 0;
    if (!parse_number(body + 3, 0, 1 << 20, &fd)) return false;
    spec->kind = LineKind::Fd;
    spec->fd = int(fd);
  } else if (strncmp(body, "tcp-listen:", 11) == 0) {
    spec->kind = LineKind::TcpListen;
    if (!parse_listen(body + 11, spec)) return false;
  } else if (strncmp(body, "tcp:", 4) == 0) {
    spec->kind = LineKind::TcpConnect;
    if (strchr(body + 4, ':') == nullptr || !parse_listen(body + 4, spec)) return false;
  } else if (strncmp(body, "unix:", 5) == 0) {
    if (body[5] == 0) return false;
    spec->kind = LineKind::UnixConnect;
    snprintf(spec->path, sizeof spec->path, "%s", body + 5);
  } else if (body[0] == '/') {
    spec->kind = LineKind::Device;
    snprintf(spec->path, sizeof spec->path, "%s", body);
  } else {
    return false;
  }
  if (spec->clocal && spec->kind != LineKind::Device) return false;
  spec->telnetGiven = telnet >= 0;
  // The board owns telnet on stdio; doubling 0xFF twice corrupts data. A
  // board the door connects out to has already dealt with telnet.
  spec->telnet = telnet >= 0 ? telnet == 1 : spec->kind == LineKind::Fd ||
                                                 spec->kind == LineKind::TcpListen;
  return true;
}

static int telnetChoice = -1;

int wiring_telnet_choice() { return telnetChoice; }

void host_line_telnet(int on) { telnetChoice = on < 0 ? -1 : on != 0; }

static bool wire_fail(char *why, int size, const char *text, const char *what) {
  snprintf(why, size_t(size), "%s: %s", text, what);
  return false;
}

bool host_line_wire(int port, const char *setting, bool socketOnly, char *why,
                    int size) {
  LineSpec spec;
  if (!wiring_parse(setting, &spec))
    return wire_fail(why, size, setting, "not a line setting (see --help)");
  if (spec.kind == LineKind::Fd) {
    struct stat st {};
    if (fcntl(spec.fd, F_GETFD) < 0 || fstat(spec.fd, &st) != 0)
      return wire_fail(why, size, setting, "no such descriptor is open");
    if (socketOnly && !S_ISSOCK(st.st_mode))
      return wire_fail(why, size, setting, "the descriptor is not a socket");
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
  return true;
}
