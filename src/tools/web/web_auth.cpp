// The token that makes a request the sysop's: 256 random bits made at
// start, written to a file only the sysop's user can read and printed once.
// A browser gives it once in the query and then holds it in a cookie; a
// script gives it as a bearer token.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/web/web_internal.h"

static char token[2 * WEB_TOKEN_BYTES + 1];
static char tokenPath[400];
static ino_t tokenInode;

static bool make_token(char *reason, size_t size) {
  uint8_t bytes[WEB_TOKEN_BYTES];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      snprintf(reason, size, "no random bytes for the token: %s", strerror(errno));
      return false;
    }
    got += size_t(n);
  }
  for (size_t i = 0; i < sizeof bytes; i++) snprintf(token + 2 * i, 3, "%02x", bytes[i]);
  return true;
}

bool web_auth_start(const char *socketDir, char *reason, size_t size) {
  if (!make_token(reason, size)) return false;
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  const char *dir = runtime && *runtime == '/' ? runtime : socketDir;
  if (snprintf(tokenPath, sizeof tokenPath, "%s/pellora-web.token", dir) >= int(sizeof tokenPath)) {
    snprintf(reason, size, "the token file's path is too long");
    return false;
  }
  // A file left by an earlier server is replaced, never written through:
  // whatever was there (a link included) goes first.
  unlink(tokenPath);
  int fd = open(tokenPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    snprintf(reason, size, "cannot write the token to %s: %s", tokenPath, strerror(errno));
    return false;
  }
  fchmod(fd, 0600);
  char line[sizeof token + 1];
  int n = snprintf(line, sizeof line, "%s\n", token);
  struct stat st {};
  bool ok = write(fd, line, size_t(n)) == n && fstat(fd, &st) == 0;
  close(fd);
  if (!ok) {
    snprintf(reason, size, "cannot write the token to %s", tokenPath);
    unlink(tokenPath);
    return false;
  }
  tokenInode = st.st_ino;
  return true;
}

const char *web_auth_token() { return token; }
const char *web_auth_token_path() { return tokenPath; }

bool web_auth_token_is(const char *given) {
  if (given == nullptr || strlen(given) != sizeof token - 1) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < sizeof token - 1; i++) differ |= (unsigned char)(given[i] ^ token[i]);
  return differ == 0;
}

void web_auth_stop() {
  // Only our own file: a server started after us may have put its own there.
  struct stat st {};
  if (tokenPath[0] && lstat(tokenPath, &st) == 0 && st.st_ino == tokenInode) unlink(tokenPath);
}
