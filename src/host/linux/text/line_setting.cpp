// A line setting as PELLORA_COMn and --line write it: stdio, fd:N,
// tcp-listen:[HOST:]PORT, tcp:HOST:PORT, unix:PATH or a serial device
// path, with optional suffixes ",telnet" or ",raw", ",utf8", ",probe" and
// (a serial device) ",clocal". Pure text work, so the tests take it on its own.
#include "host/linux/text/line_setting.h"
#include "kit/number.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  int64_t port = 0;
  if (!kit_digits(portText, 1, 65535, &port)) return false;
  spec->port = uint16_t(port);
  return true;
}

bool line_setting_parse(const char *text, LineSpec *spec) {
  *spec = LineSpec{};
  if (strlen(text) >= LINE_TEXT_MAX) return false;
  snprintf(spec->text, sizeof spec->text, "%s", text);
  char body[LINE_TEXT_MAX];
  snprintf(body, sizeof body, "%s", text);

  int telnet = -1;  // -1: the kind's default
  for (char *comma; (comma = strrchr(body, ',')) != nullptr; *comma = 0) {
    if (strcmp(comma + 1, "telnet") == 0 && telnet < 0)
      telnet = 1;
    else if (strcmp(comma + 1, "raw") == 0 && telnet < 0)
      telnet = 0;
    else if (strcmp(comma + 1, "utf8") == 0)
      spec->utf8 = true;
    else if (strcmp(comma + 1, "clocal") == 0)
      spec->clocal = true;
    else if (strcmp(comma + 1, "probe") == 0)
      spec->probe = true;
    else
      return false;
  }

  if (strcmp(body, "stdio") == 0) {
    spec->kind = LineKind::Stdio;
  } else if (strncmp(body, "fd:", 3) == 0) {
    int64_t fd = 0;
    if (!kit_digits(body + 3, 0, 1 << 20, &fd)) return false;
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

// Whether the list (RUN targets separated by blanks) names the command:
// the word as the menu writes it, or its file name.
static bool list_names(const char *list, const char *command) {
  if (list == nullptr || command == nullptr || *command == 0) return false;
  const char *slash = strrchr(command, '/');
  const char *name = slash ? slash + 1 : command;
  size_t commandLength = strlen(command), nameLength = strlen(name);
  while (*list) {
    list += strspn(list, " \t");
    size_t n = strcspn(list, " \t");
    if (n > 0 && ((n == commandLength && strncmp(list, command, n) == 0) ||
                  (n == nameLength && strncmp(list, name, n) == 0)))
      return true;
    list += n;
  }
  return false;
}

LineCharset line_charset_from(const char *command, const char *cp437List,
                              const char *rawList) {
  if (list_names(rawList, command)) return LineCharset::Raw;
  if (list_names(cp437List, command)) return LineCharset::Cp437;
  return LineCharset::Guess;
}
