/*
 * Starts the real binary as a child process wired to a loopback TCP port and plays the one caller
 * on the other end. The constructor lays out the board directory, picks a port, forks and then
 * retries the connection until the child listens. Received bytes pile up in received_, which the
 * read methods search, while exitCode_ stays -1 until alive() has collected the child. Destruction
 * kills a child not yet collected and removes the directory.
 */
#include "e2e_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace e2e {

int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so the kernel picks an unused one, which getsockname then
  // reads back.
  bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

int connect_loopback(int port, int attempts) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  for (int attempt = 0; attempt < attempts; attempt++) {
    // Each try takes a new socket, as one whose connect failed is not reused. 500 attempts with 10
    // ms pauses give up after about five seconds.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return s;
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void write_files(const std::filesystem::path &dir, const Files &files) {
  for (const auto &[name, content] : files) {
    std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (path.extension() == ".sh")
      std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
  }
}

Door::Door(const Files &files, const std::string &suffix) {
  char dirTemplate[] = "/tmp/pellora-e2e-XXXXXX";
  dir_ = mkdtemp(dirTemplate);
  write_files(dir_, files);
  int port = free_port();
  std::string wiring = "tcp-listen:127.0.0.1:" + std::to_string(port) + suffix;
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (chdir(dir_.c_str()) != 0) _exit(120);
    setenv("PELLORA_SCREEN", "none", 1);
    setenv("PELLORA_COM1", wiring.c_str(), 1);
    // The pending alarm carries over execl, so a hung door is ended even if the test never reaches
    // the destructor.
    alarm(60);
    execl(PELLORA_BINARY, PELLORA_BINARY, static_cast<char *>(nullptr));
    _exit(121);
  }
  sock_ = connect_loopback(port);
}

Door::~Door() {
  if (sock_ >= 0) close(sock_);
  // Once collected, the pid may belong to another process, so kill runs only while exitCode_ is
  // still -1.
  if (pid_ > 0 && exitCode_ == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Door::send(const std::string &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(sock_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += size_t(n);
  }
}

const std::string &Door::read_until(const std::string &text, size_t from, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received_.find(text, from) == std::string::npos && !closed_) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd fd{sock_, POLLIN, 0};
    if (poll(&fd, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(sock_, buf, sizeof buf, 0);
    if (n <= 0)
      closed_ = true;
    else
      received_.append(buf, size_t(n));
  }
  return received_;
}

bool Door::closed_by_door(int timeoutMs) {
  // Starting at the current size skips what came before, and the explicit length 6 keeps the
  // leading NUL, which would otherwise end the literal.
  read_until(std::string("\0never", 6), received_.size(), timeoutMs);
  return closed_;
}

void Door::hang_up() {
  close(sock_);
  sock_ = -1;
}

bool Door::alive() {
  // A child's status can be collected only once, so later calls answer from exitCode_.
  if (exitCode_ != -1) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return false;
}

int Door::wait_exit(int timeoutMs) {
  for (int waited = 0; alive() && waited < timeoutMs; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return alive() ? -2 : exitCode_;
}

}  // namespace e2e
