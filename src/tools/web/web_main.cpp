// `pellora --web`: where it listens, the token, and the wait until a
// signal ends it. Loopback unless the sysop says --web-public; a Unix
// socket (unix:PATH) for a board whose own web server stands in front.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/web/web.h"
#include "tools/web/web_internal.h"
#include "kit/number.h"
#include "kit/posix/unix_address.h"

struct Listener {
  int fd = -1;
  bool unixSocket = false;
  int port = 0;
  char host[90] = "";  // as the URL names it
  char path[sizeof(sockaddr_un::sun_path)] = "";
};

static bool fail(const char *what) {
  fprintf(stderr, "pellora: --web: %s\n", what);
  return false;
}

static bool listen_unix(const char *path, Listener &l) {
  sockaddr_un addr;
  if (path[0] == 0 || !kit_unix_address(path, &addr))
    return fail("unix:PATH wants a path of at most 107 bytes");
  struct stat st {};
  if (lstat(path, &st) == 0) {
    // A socket nobody answers on is a server's that ended; anything else stays.
    int probe = node_connect(path);
    if (!S_ISSOCK(st.st_mode) || probe >= 0 || errno != ECONNREFUSED) {
      if (probe >= 0) close(probe);
      char text[200];
      snprintf(text, sizeof text, "%s is in use or is not a socket", path);
      return fail(text);
    }
    unlink(path);
  }
  l.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  mode_t oldMask = umask(0177);  // owner-only from the start
  int bound = l.fd >= 0 ? bind(l.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) : -1;
  umask(oldMask);
  if (bound != 0 || listen(l.fd, 64) != 0) {
    char text[200];
    snprintf(text, sizeof text, "%s: %s", path, strerror(errno));
    return fail(text);
  }
  l.unixSocket = true;
  snprintf(l.path, sizeof l.path, "%s", path);
  snprintf(l.host, sizeof l.host, "localhost");
  return true;
}

// [ADDR:]PORT with ADDR an IPv4 address, [IPv6] or localhost.
static bool listen_tcp(const char *spec, bool isPublic, Listener &l) {
  char address[80] = "127.0.0.1";
  const char *portText = spec;
  const char *colon = strrchr(spec, ':');
  if (colon) {
    size_t n = size_t(colon - spec);
    if (n == 0 || n >= sizeof address) return fail("wants [ADDR:]PORT or unix:PATH");
    memcpy(address, spec, n);
    address[n] = 0;
    portText = colon + 1;
  }
  int64_t port = 0;
  if (!kit_digits(portText, 0, 65535, &port))
    return fail("wants a port number (0-65535), as [ADDR:]PORT");
  if (strcmp(address, "localhost") == 0) snprintf(address, sizeof address, "127.0.0.1");
  sockaddr_storage addr{};
  socklen_t length = 0;
  bool loopback = false;
  size_t alen = strlen(address);
  if (address[0] == '[' && address[alen - 1] == ']') {
    address[alen - 1] = 0;
    auto *six = reinterpret_cast<sockaddr_in6 *>(&addr);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(uint16_t(port));
    if (inet_pton(AF_INET6, address + 1, &six->sin6_addr) != 1)
      return fail("not an IPv6 address between the brackets");
    loopback = IN6_IS_ADDR_LOOPBACK(&six->sin6_addr);
    length = sizeof *six;
    snprintf(l.host, sizeof l.host, "[%s]", address + 1);
  } else {
    auto *four = reinterpret_cast<sockaddr_in *>(&addr);
    four->sin_family = AF_INET;
    four->sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address, &four->sin_addr) != 1)
      return fail("ADDR is an IPv4 address, [IPv6] or localhost");
    loopback = (ntohl(four->sin_addr.s_addr) >> 24) == 127;
    length = sizeof *four;
    snprintf(l.host, sizeof l.host, "%s", address);
  }
  if (!loopback && !isPublic)
    return fail("an address beyond loopback needs --web-public (and TLS in front)");
  l.fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int yes = 1;
  if (l.fd >= 0) setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (l.fd < 0 || bind(l.fd, reinterpret_cast<sockaddr *>(&addr), length) != 0 ||
      listen(l.fd, 64) != 0) {
    char text[200];
    snprintf(text, sizeof text, "cannot listen on %s: %s", spec, strerror(errno));
    return fail(text);
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(l.fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
  l.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
  if (!loopback)
    fprintf(stderr,
            "pellora: warning: --web listens on %s beyond this machine, without TLS: put a "
            "TLS-terminating proxy in front, or the token and the screens cross the network "
            "in the clear\n", l.host);
  return true;
}

// A thousand nodes and a few hundred browsers want more descriptors than
// the usual soft limit.
static void raise_file_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int web_run(const WebSettings &settings) {
  Listener l;
  bool listening = strncmp(settings.listen, "unix:", 5) == 0
                       ? listen_unix(settings.listen + 5, l)
                       : listen_tcp(settings.listen, settings.isPublic, l);
  if (!listening) return 1;
  char reason[500];
  if (!web_nodes_start(settings.dir, reason, sizeof reason) ||
      !web_auth_start(web_nodes_dir(), reason, sizeof reason)) {
    fprintf(stderr, "pellora: --web: %s\n", reason);
    if (l.unixSocket) unlink(l.path);
    return 1;
  }
  web_recordings_start(settings.recordings);
  raise_file_limit();
  web_loop_start();
  WebHttpSettings http{settings.keys, l.unixSocket, l.port};
  if (!web_http_start(l.fd, http, reason, sizeof reason)) {
    fprintf(stderr, "pellora: --web: %s\n", reason);
    web_auth_stop();
    if (l.unixSocket) unlink(l.path);
    return 1;
  }
  if (l.unixSocket) {
    printf("http://localhost/?token=%s\n", web_auth_token());
    fprintf(stderr, "pellora: --web serves on unix:%s; the token is in %s\n", l.path,
            web_auth_token_path());
  } else {
    printf("http://%s:%d/?token=%s\n", l.host, l.port, web_auth_token());
  }
  fflush(stdout);
  while (web_loop_once()) {
  }
  web_http_stop();
  web_watch_stop();
  web_nodes_stop();
  web_auth_stop();
  if (l.unixSocket) unlink(l.path);
  return 0;
}
